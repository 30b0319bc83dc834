#pragma once

// SQL shared by the outbox and the sync status; not for other modules.

#include <string>
#include <string_view>

namespace tavolin::outbox {

// An SQL expression, 1 or 0: whether the text in `column` begins with one of kFinancialPrefixes. `column` is
// SQL written here, never outside input.
std::string financial_sql(std::string_view column);

}  // namespace tavolin::outbox
