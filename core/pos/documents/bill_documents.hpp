#pragma once

// The printed bill of a table and the pieces every document shares: the venue header, the print timestamp, the
// document line of a stored order line (allergen codes in Turkish) and the VAT lines of a bill.
//
// No builder fails: a setting, bill or VAT read that fails leaves the field it feeds empty. The builders that take
// the StoreHandle lock it only for their own reads; never call them with the lock held.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/pos/orders/records.hpp"
#include "core/pos/orders/session_view.hpp"
#include "core/pos/store/sqlite.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/printer/payload.hpp"
#include "core/util/time.hpp"

namespace tavolin::documents {

// `restaurant_name` and `restaurant_address` as stored (not trimmed); absent when missing, empty or unreadable.
printer::PayloadHeader receipt_header(const store::StoreHandle& store);
printer::PayloadHeader receipt_header(store::Connection& conn);

// The computer's local time, "%d.%m.%Y %H:%M" (05.03.2025 14:07).
std::string receipt_timestamp();
std::string receipt_timestamp(SysTime now);
// An RFC 3339 text in the computer's local time, in the same form; a text that does not parse comes back as it was.
std::string format_local_datetime(std::string_view rfc3339);

// The printed names of a line's allergen codes (a JSON array of strings), in stored order: known codes by their
// Turkish name (exact match), others as stored. Missing or unreadable text gives none.
std::vector<std::string> allergen_names(const std::optional<std::string>& allergens_json);

// A stored order line as a document line; business code and name are left for business_printer_targets.
printer::PayloadItem receipt_line(const orders::OrderItemRecord& line);
// One document line per stored line, in order (void lines too: callers pick the lines).
std::vector<printer::PayloadItem> receipt_items(std::span<const orders::OrderItemRecord> lines);
// A line of a cloud order on the bill.
printer::PayloadItem remote_receipt_line(const orders::RemoteOrderItem& line);

// The bill's VAT lines, one per rate ascending: each order's discount, the bill's box-menu credit and its service
// charge are spread over the rates before the VAT is taken out. None when the bill has no counted lines or a read
// fails. The StoreHandle form holds the lock for the whole computation; the Connection form runs on a connection
// the caller has locked.
std::optional<std::vector<printer::VatLine>> receipt_vat_totals(const store::StoreHandle& store,
                                                                std::int64_t session_local_id);
std::optional<std::vector<printer::VatLine>> receipt_vat_totals(store::Connection& conn, std::int64_t session_local_id);

// The VAT lines of the given orders only, computed like a bill's but without box-menu credit or service charge:
// the counter ticket carries those of its own order. None when nothing counts or a read fails.
std::optional<std::vector<printer::VatLine>> order_vat_totals(store::Connection& conn, std::int64_t order_local_id);

// The bill document (kind "bill"): the bill's live lines, then its remote orders' lines, the discount (order
// discounts plus box-menu credit) with its label, the service charge and `vat_lines` (empty when none). Reads
// only the box-menu credit, under the lock. The bill preview sets kind "bill_preview" on the result.
printer::Payload build_bill(const store::StoreHandle& store, const orders::SessionView& bill,
                            std::optional<std::vector<printer::VatLine>> vat_lines);

}  // namespace tavolin::documents
