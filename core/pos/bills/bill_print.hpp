#pragma once

// The stamp that the bill was printed for the guest while it is still open.

#include <cstdint>

#include "core/pos/orders/session_view.hpp"
#include "core/pos/store/sqlite.hpp"
#include "core/runtime/clock.hpp"
#include "core/util/error.hpp"

namespace tavolin::bills {

// Sets `bill_printed_at` to `now` on the bill if it is still open and answers the bill as it stands; a bill that
// is no longer open (a close that ran while it printed) keeps its row and answers
// "hesap fisi basildi ancak adisyon artik ACIK degil (eszamanli kapanis): <id>".
Result<orders::SessionView> record_bill_printed(store::Connection& conn, std::int64_t session_id, SysTime now);

}  // namespace tavolin::bills
