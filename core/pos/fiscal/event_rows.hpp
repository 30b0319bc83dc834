#pragma once

// The row readers of the fiscal ledger's queries, as strict as the report readers: each takes one result row by
// column position with a strict storage type and gives its record or the error of the first column that fails.

#include "core/pos/fiscal/events.hpp"
#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"
#include "core/util/json.hpp"

namespace tavolin::fiscal {

// Columns: name (text), quantity (integer), unit price, line total (REAL, to kuruş), VAT rate (REAL or null).
// Gives {"line_total_kurus","name","qty","unit_price_kurus","vat"}.
Result<json::Json> fiscal_line_from_row(const store::Statement& row);
// Columns: id, kind, order id (or null), day session id (or null), payload, created at, exported at (or null),
// export status, business id, business Z number (or null), group uid (or null), business short code.
Result<FiscalEvent> fiscal_event_from_row(const store::Statement& row);

}  // namespace tavolin::fiscal
