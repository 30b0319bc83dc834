#pragma once

// Which business sells an item, for the menu editor.

#include <cstdint>
#include <optional>

#include "core/pos/business/business.hpp"
#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"

namespace tavolin::menu {

// The number of active businesses; 1 when it cannot be read.
using business::active_business_count;

// The business to store on a new or edited item. A given id above 0 must name an active business, else (also when
// the check cannot run) "işletme bulunamadı veya pasif: <id>". None, 0 or below means business 1, unless two or
// more businesses are active: then the sale screen could not choose either, so the item must say which.
Result<std::int64_t> require_business_for_item(store::Connection& conn, std::optional<std::int64_t> business_id);

}  // namespace tavolin::menu
