/*
 * Builds the ticket payloads of an order and sends them to the printers. An order goes through
 * print_grouped, which splits its lines by station, has a builder make a payload for each group,
 * lets finish_ticket add the banner and business tags, and hands the result to print_payload for
 * that group's target. The counter and table forms differ only in the builder and the text logged
 * on failure. Reads go through the store handle in short separate steps, and nothing is kept
 * between calls. The remaining helpers resolve an order's bill, flag lines and choose a printer
 * for each business receipt.
 */
#include "core/pos/documents/tickets.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <utility>

#include "core/config/logging.hpp"
#include "core/pos/business/business.hpp"
#include "core/pos/documents/bill_documents.hpp"
#include "core/util/json.hpp"
#include "core/util/text.hpp"

namespace tavolin::documents {

namespace {

constexpr std::string_view kLogTarget = "sorvata_agent_core::pos::documents";

// Compares the whole text, case included and without trimming, so a caller that wants to tolerate
// stray spaces trims first, as group_lines_by_station does.
bool is_known(std::span<const std::string> known, std::string_view target) {
    return std::find(known.begin(), known.end(), target) != known.end();
}

// Gives the customer note untouched when the order has no delivery part. With one, the heading
// line comes first, then each field that is set and not blank after trimming, then the customer
// note. A delivery note of " zil yok " becomes "Not: zil yok", and a delivery with all fields
// blank still yields the heading.
std::optional<std::string> delivery_note(const orders::OrderRecord& order) {
    if (!order.delivery) return order.customer_note;
    std::vector<std::string> lines{"--- PAKET SERVİS ---"};
    // Pointers to the order's own optionals, so nothing is copied before the blank check; `order`
    // outlives the array.
    const std::pair<std::string_view, const std::optional<std::string>*> fields[] = {
        {"Ad", &order.delivery->name},
        {"Tel", &order.delivery->phone},
        {"Adres", &order.delivery->address},
        {"Not", &order.delivery->note},
    };
    for (const auto& [label, value] : fields) {
        if (!*value) continue;
        std::string text = trim(**value);
        if (!text.empty()) lines.push_back(fmt::format("{}: {}", label, text));
    }
    if (order.customer_note) {
        std::string note = trim(*order.customer_note);
        if (!note.empty()) lines.push_back(std::move(note));
    }
    return fmt::format("{}", fmt::join(lines, "\n"));
}

// A counter order (bill 0) carries the VAT lines of its own order: bill 0 holds every counter order ever sold.
std::vector<printer::VatLine> order_ticket_vat_lines(const store::StoreHandle& store, std::int64_t order_local_id) {
    // This lookup finishes its own store access before with_unit starts below, so the two never
    // nest. A failed lookup means no VAT lines rather than a failed ticket.
    auto session = order_session_of(store, order_local_id);
    if (!session) return {};
    return store.with_unit([&](store::Connection& conn) {
        auto lines = *session == 0 ? order_vat_totals(conn, order_local_id) : receipt_vat_totals(conn, *session);
        return lines.value_or(std::vector<printer::VatLine>{});
    });
}

// One ticket per station group, each printed before the next is built; the first failure is the answer.
template <class Build>
printing::PrintResult print_grouped(const std::optional<std::string>& banner_label, agent::AgentHandle& agent,
                                    const store::StoreHandle& store, const config::Config& config,
                                    const orders::OrderRecord& order, std::string_view failure_line, Build build) {
    // The targets are read once, so all groups of the order are routed against the same printer
    // list.
    const TicketTargets targets = ticket_targets(config);
    const auto groups = group_lines_by_station(order.items, targets.known, targets.default_target);
    // With no group or a single one the order needs no split: the original record is built as it
    // is. An order without lines still prints one ticket, on the default target. A failure here is
    // returned directly and the failure line is not logged.
    if (groups.size() < 2) {
        const std::string& target = groups.empty() ? targets.default_target : groups.front().target;
        printer::Payload payload = finish_ticket(banner_label, store, build(order));
        return printing::print_payload(agent, &store, config, payload, target);
    }
    // Starts as success and is replaced only while it still holds success, so with failures on the
    // second and third tickets the second one's error is returned.
    printing::PrintResult first = {};
    for (const auto& group : groups) {
        // Only the lines are replaced in the copy. The order's id, note, customer and totals stay,
        // so each counter ticket of a split order shows the totals of the whole order, not those
        // of its own lines.
        orders::OrderRecord part = order;
        part.items = group.lines;
        printer::Payload payload = finish_ticket(banner_label, store, build(part));
        auto printed = printing::print_payload(agent, &store, config, payload, group.target);
        if (printed) continue;
        // Logged before the move below, which may take the error text out of `printed`.
        log::warn(kLogTarget, "{} ({}): {}", failure_line, group.target, printed.error());
        if (first) first = std::move(printed);
    }
    return first;
}

}  // namespace

TicketTargets ticket_targets(const config::Config& config) {
    TicketTargets out;
    for (const auto& entry : config.printers) out.known.push_back(entry.target);
    out.default_target = printing::default_slot(config);
    return out;
}

// With known targets "bar" and "kasa" and default "kasa", lines stationed "bar", "" and "bar "
// give two groups: "bar" with the first and third lines, then "kasa" with the second. The linear
// search over a vector keeps groups in order of first appearance, which a sorted map would lose.
std::vector<StationGroup> group_lines_by_station(std::span<const orders::OrderItemRecord> lines,
                                                 std::span<const std::string> known_targets,
                                                 std::string_view default_target) {
    std::vector<StationGroup> groups;
    for (const auto& line : lines) {
        std::string key = trim(line.station);
        if (key.empty() || !is_known(known_targets, key)) key = std::string(default_target);
        auto it = std::find_if(groups.begin(), groups.end(), [&](const StationGroup& g) { return g.target == key; });
        if (it == groups.end()) {
            groups.push_back({std::move(key), {}});
            // The push may have reallocated the vector and invalidated the iterator, so it is
            // taken again from the end.
            it = std::prev(groups.end());
        }
        it->lines.push_back(line);
    }
    return groups;
}

printer::PayloadTotals counter_order_totals(const orders::OrderRecord& order) {
    printer::PayloadTotals totals;
    totals.subtotal = order.subtotal;
    // The threshold keeps floating-point residue from printing as a discount: 0.0005 leaves the
    // field unset, 5.0 fills it. The campaign name below is copied in either case.
    if (order.discount_applied > 0.001) totals.discount = order.discount_applied;
    totals.discount_label = order.campaign_name;
    totals.total = order.total;
    totals.currency = "TL";
    return totals;
}

printer::Payload build_order_ticket(const store::StoreHandle& store, const orders::OrderRecord& order) {
    printer::Payload p;
    p.kind = "order_ticket";
    p.header = receipt_header(store);
    if (order.queue_no) p.meta.order_no = json::Json(*order.queue_no);
    p.meta.datetime = receipt_timestamp();
    // Any source other than exactly "paket" is printed as "counter".
    p.meta.source = order.source == "paket" ? "paket" : "counter";
    p.meta.customer_name = order.customer_name;
    p.meta.payment_method = order.payment_method;
    p.items = receipt_items(order.items);
    p.note = delivery_note(order);

    printer::PayloadTotals totals = counter_order_totals(order);
    // counter_order_totals leaves the VAT lines out, so they are added here before the totals move
    // into the payload. They are looked up by the order's local id, not summed from `order.items`,
    // and so cover the whole order even when it holds one station's lines.
    totals.vat_lines = order_ticket_vat_lines(store, order.local_id);
    p.totals = std::move(totals);
    return p;
}

printer::Payload build_station_ticket(const store::StoreHandle& store, const orders::SessionView& bill,
                                      const orders::OrderRecord& order) {
    printer::Payload p;
    p.kind = "order_ticket";
    p.header = receipt_header(store);
    p.meta.order_no = json::Json(order.local_order_ref);
    p.meta.table_no = json::Json(bill.table_no);
    p.meta.table_label = bill.table_label;
    p.meta.datetime = receipt_timestamp();
    p.meta.source = "pos";
    p.meta.session_id = bill.server_id;
    p.items = receipt_items(order.items);
    // The customer note goes in as stored; unlike the counter form, no delivery block is built
    // here.
    p.note = order.customer_note;
    return p;
}

// A label of "EK" over the note "acele" gives "*** EK ***" on the first line and "acele" on the
// second. The blank check trims, but a note that is kept is kept with its own spacing.
void add_ticket_banner(printer::Payload& payload, std::string_view label) {
    const std::string banner = fmt::format("*** {} ***", label);
    if (!payload.note || trim(*payload.note).empty()) {
        payload.note = banner;
    } else {
        payload.note = fmt::format("{}\n{}", banner, *payload.note);
    }
}

void business_printer_targets(store::Connection& conn, std::vector<printer::PayloadItem>& lines) {
    if (business::active_business_count(conn) < 2) return;
    auto all = business::list_businesses(conn);
    if (!all) return;
    // The map holds pointers into `all`, which must stay alive and unchanged until the loop below
    // is done.
    std::map<std::int64_t, const business::Business*> by_id;
    for (const auto& b : *all) by_id.emplace(b.id, &b);
    for (auto& line : lines) {
        // A line with no business, or with one that is not in the list, keeps the code and name it
        // already had.
        if (!line.business_id) continue;
        auto it = by_id.find(*line.business_id);
        if (it == by_id.end()) continue;
        line.business_code = it->second->short_code;
        line.business_name = it->second->name;
    }
}

void business_printer_targets(const store::StoreHandle& store, std::vector<printer::PayloadItem>& lines) {
    // Takes the connection once for the whole list, so the active count and the business list are
    // read in the same unit.
    store.with_unit([&](store::Connection& conn) { business_printer_targets(conn, lines); });
}

// The banner changes only the note and the tagging only the items, so neither step depends on the
// other. Each station's ticket passes through here separately, which puts the banner on every
// ticket of a split order.
printer::Payload finish_ticket(const std::optional<std::string>& banner_label, const store::StoreHandle& store,
                               printer::Payload payload) {
    if (banner_label) add_ticket_banner(payload, *banner_label);
    business_printer_targets(store, payload.items);
    return payload;
}

printing::PrintResult print_order_tickets(const std::optional<std::string>& banner_label, agent::AgentHandle& agent,
                                          const store::StoreHandle& store, const config::Config& config,
                                          const orders::OrderRecord& order) {
    return print_grouped(banner_label, agent, store, config, order, "istasyon fişi basılamadı",
                         [&](const orders::OrderRecord& o) { return build_order_ticket(store, o); });
}

printing::PrintResult print_station_tickets(const std::optional<std::string>& banner_label, agent::AgentHandle& agent,
                                            const store::StoreHandle& store, const config::Config& config,
                                            const orders::SessionView& bill, const orders::OrderRecord& order) {
    return print_grouped(banner_label, agent, store, config, order, "masa istasyon fişi basılamadı",
                         [&](const orders::OrderRecord& o) { return build_station_ticket(store, bill, o); });
}

Result<std::int64_t> order_session_of(const store::StoreHandle& store, std::int64_t order_local_id) {
    return store.with_unit([&](store::Connection& conn) { return order_session_of(conn, order_local_id); });
}

Result<std::int64_t> order_session_of(store::Connection& conn, std::int64_t order_local_id) {
    auto session =
        conn.query_value<std::int64_t>("SELECT session_local_id FROM orders WHERE local_id = ?1", order_local_id);
    // Two layers are unwrapped: the outer result tells whether the query ran, the inner optional
    // whether a row was found. A missing order therefore gives the no-row error and is not
    // mistaken for bill 0, the counter order.
    if (!session) return fail(std::move(session.error()));
    if (!*session) return store::no_row_error();
    return **session;
}

// Void lines get an entry too, so the flags at index i belong to the line at index i.
std::vector<LineTicketFlags> line_ticket_flags(std::span<const orders::OrderItemRecord> lines) {
    std::vector<LineTicketFlags> out;
    out.reserve(lines.size());
    for (const auto& line : lines) out.push_back({line.no_solo_ticket, line.status == "void"});
    return out;
}

// Each document adds exactly one target, the default included, so the caller can pair targets with
// documents by index. Only the first line decides a document's business; later lines are not
// looked at.
std::vector<std::string> business_receipt_targets(const store::StoreHandle& store,
                                                  std::span<const printer::Payload> documents,
                                                  std::span<const std::string> known_targets,
                                                  std::string_view default_target) {
    std::vector<std::string> out;
    out.reserve(documents.size());
    for (const auto& doc : documents) {
        std::int64_t business_id = 1;
        if (!doc.items.empty() && doc.items.front().business_id) business_id = *doc.items.front().business_id;
        // The stored text itself: the business reader trims it, but only an exact printer name routes here.
        auto stored = store.with_unit([&](store::Connection& conn) {
            return conn.query_value<std::optional<std::string>>("SELECT printer_target FROM businesses WHERE id = ?1",
                                                                business_id);
        });
        // A failed query, a missing business row and a NULL column all end as no target, and so on
        // the default printer.
        const std::optional<std::string> target = stored && *stored ? **stored : std::nullopt;
        // Trimming serves only to rule out blank text. The comparison uses the stored text, so "
        // bar" does not match a printer named "bar" and its document goes to the default target.
        if (target && !trim(*target).empty() && is_known(known_targets, *target)) {
            out.push_back(*target);
        } else {
            out.emplace_back(default_target);
        }
    }
    return out;
}

store::PosSettings pos_settings_or_default(const Result<store::PosSettings>& read) {
    return read ? *read : store::default_pos_settings();
}

}  // namespace tavolin::documents
