#pragma once

// Kitchen and bar tickets of an order: the order's lines split by station, one ticket per printer target that the
// lines name, and the helpers of the counter sale's slips (per-line flags, per-business targets, settings).
//
// Builders never fail and lock the store only for each of their own reads. The print functions run after the
// caller's change is committed and must be called WITHOUT the store lock held: they lock it for their reads and
// the print log's rows, and take the printer cache lock for each send.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/agent/agent_handle.hpp"
#include "core/config/config.hpp"
#include "core/pos/orders/records.hpp"
#include "core/pos/orders/session_view.hpp"
#include "core/pos/printing/printing.hpp"
#include "core/pos/store/pos_settings.hpp"
#include "core/pos/store/sqlite.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/printer/payload.hpp"
#include "core/util/error.hpp"

namespace tavolin::documents {

// The targets of the configured printers, in list order, and the target the device's own `target` prints on
// (select_printer's choice, or the configuration's target when no printer is configured).
struct TicketTargets {
    std::vector<std::string> known;
    std::string default_target;
};
TicketTargets ticket_targets(const config::Config& config);

// One printer target and the lines that go to it, in stored order.
struct StationGroup {
    std::string target;
    std::vector<orders::OrderItemRecord> lines;

    friend bool operator==(const StationGroup&, const StationGroup&) = default;
};

// Groups lines by their trimmed station when it names a known target exactly (case-sensitive), else under the
// default target; groups in the order their target first appears.
std::vector<StationGroup> group_lines_by_station(std::span<const orders::OrderItemRecord> lines,
                                                 std::span<const std::string> known_targets,
                                                 std::string_view default_target);

// A counter order's subtotal, discount (above 0.001) with its campaign label, and total in TL; no VAT lines.
printer::PayloadTotals counter_order_totals(const orders::OrderRecord& order);

// The counter form (kind "order_ticket"): queue number, source "paket" or "counter", customer and payment,
// the delivery block or customer note, totals, and the VAT lines of this order alone.
printer::Payload build_order_ticket(const store::StoreHandle& store, const orders::OrderRecord& order);
// The table form: the order's reference, the bill's table, "pos" source, the customer note; no totals.
printer::Payload build_station_ticket(const store::StoreHandle& store, const orders::SessionView& bill,
                                      const orders::OrderRecord& order);

// Puts "*** <label> ***" on the first line of the note; a missing or blank note is replaced.
void add_ticket_banner(printer::Payload& payload, std::string_view label);

// With two or more active businesses, tags each line whose business is known with its short code and name.
// Lines stay as they are when fewer are active or a read fails. The Connection form runs on a locked connection.
void business_printer_targets(const store::StoreHandle& store, std::vector<printer::PayloadItem>& lines);
void business_printer_targets(store::Connection& conn, std::vector<printer::PayloadItem>& lines);

// The banner when a label is given, then the business tags (store locked for that step).
printer::Payload finish_ticket(const std::optional<std::string>& banner_label, const store::StoreHandle& store,
                               printer::Payload payload);

// Prints an order's tickets, one per station group, each awaited before the next. Success when every ticket
// printed. On failure the error is the text print_payload gave (the transport's message with its causes) of the
// FIRST ticket that failed; the rest are still printed, and each failed group also writes one diagnostic line to
// standard error. The caller's change stays committed either way: the caller turns a failure into its own
// "saved but not printed" answer.
//   print_order_tickets: counter tickets (build_order_ticket); diagnostic "istasyon fişi basılamadı (<target>): ..."
//   print_station_tickets: table tickets; diagnostic "masa istasyon fişi basılamadı (<target>): ..."
printing::PrintResult print_order_tickets(const std::optional<std::string>& banner_label, agent::AgentHandle& agent,
                                          const store::StoreHandle& store, const config::Config& config,
                                          const orders::OrderRecord& order);
printing::PrintResult print_station_tickets(const std::optional<std::string>& banner_label, agent::AgentHandle& agent,
                                            const store::StoreHandle& store, const config::Config& config,
                                            const orders::SessionView& bill, const orders::OrderRecord& order);

// The local id of the order's bill (0 for a counter order); a missing order or failed read is the store's error.
Result<std::int64_t> order_session_of(const store::StoreHandle& store, std::int64_t order_local_id);
Result<std::int64_t> order_session_of(store::Connection& conn, std::int64_t order_local_id);

// Per stored line, in order: marked no_solo_ticket, and status exactly "void".
struct LineTicketFlags {
    bool no_solo_ticket = false;
    bool is_void = false;

    friend bool operator==(const LineTicketFlags&, const LineTicketFlags&) = default;
};
std::vector<LineTicketFlags> line_ticket_flags(std::span<const orders::OrderItemRecord> lines);

// One printer target per document, in order: the business of the document's first line (1 when it has none) when
// that business's printer_target, as stored, is a known target; else the default target.
std::vector<std::string> business_receipt_targets(const store::StoreHandle& store,
                                                  std::span<const printer::Payload> documents,
                                                  std::span<const std::string> known_targets,
                                                  std::string_view default_target);

// The settings as read, or every setting at its default when the read failed (the failure is dropped).
store::PosSettings pos_settings_or_default(const Result<store::PosSettings>& read);

}  // namespace tavolin::documents
