/*
 * Builds the printed bill and the pieces that other documents reuse. For VAT, rate_amounts reads
 * the lines of an order or a bill as one row per order and rate, has the order discounts taken off
 * and merges the rows by rate. receipt_vat_totals then settles the bill-wide amounts into them,
 * and vat_lines_of splits the result into base and VAT, so these steps must keep their order.
 * build_bill computes no VAT: the caller passes the lines in, and they are set beside the items,
 * discount and totals drawn from the session view.
 */
#include "core/pos/documents/bill_documents.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <set>
#include <string_view>
#include <utility>

#include "core/pos/menu/records.hpp"
#include "core/pos/orders/bundles.hpp"
#include "core/pos/reports/report_rows.hpp"
#include "core/pos/reports/vat.hpp"
#include "core/pos/store/meta.hpp"
#include "core/util/json.hpp"
#include "core/util/money.hpp"

namespace tavolin::documents {

namespace {

// An empty setting becomes an absent one, so the header has a single "nothing to print" case.
std::optional<std::string> non_empty(std::optional<std::string> value) {
    if (value && value->empty()) return std::nullopt;
    return value;
}

struct AllergenName {
    std::string_view code;
    std::string_view name;
};
// allergen_names scans this table from the start and compares codes byte for byte, so the order
// has no effect but the spelling and case of a code do.
constexpr AllergenName kAllergenNames[] = {
    {"gluten", "Gluten"},
    {"crustaceans", "Kabuklu deniz"},
    {"eggs", "Yumurta"},
    {"fish", "Balik"},
    {"peanuts", "Yer fistigi"},
    {"soybeans", "Soya"},
    {"milk", "Sut"},
    {"nuts", "Sert kabuklu"},
    {"celery", "Kereviz"},
    {"mustard", "Hardal"},
    {"sesame", "Susam"},
    {"sulphites", "Sulfit"},
    {"lupin", "Aci bakla"},
    {"molluscs", "Yumusakca"},
};

// Lines of one order per rate. The filter picks the orders: a bill's (?1 = bill) or one order's (?1 = order).
constexpr std::string_view kRateRows = R"sql(
WITH li AS (
    SELECT oi.order_local_id AS oid, COALESCE(oi.vat_rate, ?2) AS rate, oi.line_total AS lt,
           COALESCE(oi.campaign_discount_cents, 0) AS cc
    FROM order_items oi JOIN orders o ON o.local_id = oi.order_local_id
    WHERE oi.status != 'void' AND o.status != 'void' AND {} = ?1
),
ord AS (
    SELECT oid, SUM(lt) AS order_sub, SUM(lt / (1.0 + rate / 100.0)) AS order_matrah, SUM(cc) AS order_cc
    FROM li GROUP BY oid
)
SELECT li.oid, o.session_local_id, li.rate, SUM(li.lt), SUM(li.lt / (1.0 + li.rate / 100.0)), SUM(li.cc),
       ord.order_sub, ord.order_matrah, ord.order_cc, COALESCE(o.discount_applied, 0)
FROM li JOIN ord ON ord.oid = li.oid JOIN orders o ON o.local_id = li.oid
GROUP BY li.oid, li.rate ORDER BY li.oid, li.rate
)sql";
// These column names fill the {} in kRateRows. They become part of the SQL text itself, while the
// id is bound as ?1, so a filter has to be a column name fixed in the code.
constexpr std::string_view kBillFilter = "o.session_local_id";
constexpr std::string_view kOrderFilter = "o.local_id";

// Discounted gross per rate, rates ascending; none on a failed read.
std::optional<std::pair<std::vector<double>, std::vector<double>>> rate_amounts(store::Connection& conn,
                                                                                std::string_view filter,
                                                                                std::int64_t id, bool is_net) {
    // A stored line without a rate counts at the quick-sale rate.
    const double default_rate = menu::item_vat_rate(conn, std::nullopt);
    auto stmt = conn.prepare(fmt::format(fmt::runtime(kRateRows), filter));
    // The bind order follows the parameter numbers: the id is ?1 and the fallback rate is ?2.
    if (!stmt || !stmt->bind_all(id, default_rate)) return std::nullopt;
    std::vector<reports::OrderRateRow> rows;
    for (;;) {
        auto more = stmt->step();
        // step gives no value on an error and false at the end of the rows. An error midway drops
        // the rows already read, because a partial set would give VAT lines that look complete but
        // are too low.
        if (!more) return std::nullopt;
        if (!*more) break;
        auto row = reports::vat_order_rate_from_row(*stmt);
        if (!row) return std::nullopt;
        rows.push_back(*row);
    }
    // amounts[i] belongs to rows[i], so rows must not be reordered or filtered between this call
    // and the loop below. Two orders with 110.00 and 55.00 at rate 10 end up as one entry of
    // 165.00.
    const std::vector<double> amounts = reports::discounted_rate_amounts(rows, is_net);
    std::vector<std::pair<double, double>> acc;  // rate, amount; rates matched exactly
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto it = std::find_if(acc.begin(), acc.end(), [&](const auto& e) { return e.first == rows[i].rate; });
        if (it == acc.end()) {
            acc.emplace_back(rows[i].rate, amounts[i]);
        } else {
            it->second += amounts[i];
        }
    }
    // The query sorts rates only within an order: an order at rate 20 followed by one at rate 10
    // leaves acc as 20, 10 until this sort.
    std::stable_sort(acc.begin(), acc.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // The two vectors stay parallel: second[i] is the amount of the rate in first[i].
    std::pair<std::vector<double>, std::vector<double>> out;
    for (const auto& [rate, amount] : acc) {
        out.first.push_back(rate);
        out.second.push_back(amount);
    }
    return out;
}

std::optional<std::vector<printer::VatLine>> vat_lines_of(const std::vector<double>& rates,
                                                          const std::vector<double>& amounts) {
    // No rates means that no line counted; the caller gets an absent value instead of an empty
    // list.
    if (rates.empty()) return std::nullopt;
    std::vector<printer::VatLine> lines;
    for (std::size_t i = 0; i < rates.size(); ++i) {
        printer::VatLine line;
        line.rate = rates[i];
        // The amounts include VAT, so the tax is rate / (100 + rate) of them: 100.00 at rate 20
        // gives 2000 / 120 = 16.67.
        line.vat = rates[i] > 0 ? round2(rates[i] * amounts[i] / (rates[i] + 100)) : 0.0;
        // The base is what remains after the rounded VAT, not a second division, so the two add up
        // to the amount: 100.00 - 16.67 = 83.33.
        line.base = round2(amounts[i] - line.vat);
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

printer::PayloadHeader receipt_header(store::Connection& conn) {
    printer::PayloadHeader header;
    header.restaurant = non_empty(store::meta_get(conn, "restaurant_name"));
    header.address = non_empty(store::meta_get(conn, "restaurant_address"));
    return header;
}

printer::PayloadHeader receipt_header(const store::StoreHandle& store) {
    // The lambda calls the Connection overload; calling the StoreHandle one here would ask for the
    // lock again while it is held.
    return store.with_unit([](store::Connection& conn) { return receipt_header(conn); });
}

std::string receipt_timestamp(SysTime now) {
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    // localtime_r fills the caller's own struct, so threads do not share a result buffer. If the
    // conversion fails the timestamp is empty.
    if (::localtime_r(&t, &local) == nullptr) return {};
    char buf[32];
    // strftime returns the length written, 16 for a four-digit year, which leaves room in buf.
    const std::size_t n = std::strftime(buf, sizeof buf, "%d.%m.%Y %H:%M", &local);
    return std::string(buf, n);
}

std::string receipt_timestamp() { return receipt_timestamp(std::chrono::system_clock::now()); }

std::string format_local_datetime(std::string_view rfc3339) {
    auto t = parse_rfc3339(rfc3339);
    if (!t) return std::string(rfc3339);
    return receipt_timestamp(*t);
}

std::vector<std::string> allergen_names(const std::optional<std::string>& allergens_json) {
    std::vector<std::string> out;
    if (!allergens_json) return out;
    auto parsed = json::parse_strict(*allergens_json);
    if (!parsed || !parsed->is_array()) return out;
    for (const auto& code : *parsed) {
        // One element that is not a string discards the names collected before it: ["milk", 3]
        // gives an empty list, not "Sut".
        if (!code.is_string()) return {};
        const auto& text = code.get_ref<const std::string&>();
        const auto* known = std::find_if(std::begin(kAllergenNames), std::end(kAllergenNames),
                                         [&](const AllergenName& a) { return a.code == text; });
        out.emplace_back(known != std::end(kAllergenNames) ? std::string(known->name) : text);
    }
    return out;
}

printer::PayloadItem receipt_line(const orders::OrderItemRecord& line) {
    printer::PayloadItem item;
    // split_customer_slip groups the lines by this id, so it has to survive the copy.
    item.business_id = line.business_id;
    item.qty = line.qty;
    item.name = line.name_snapshot;
    item.unit_price = line.unit_price;
    item.line_total = line.line_total;
    item.allergens = allergen_names(line.allergens);
    item.allergy_note = line.allergy_note;
    for (const auto& m : line.modifiers) item.modifiers.push_back({m.name, m.price_delta, m.qty});
    item.note = line.line_note;
    item.service_type = line.service_type;
    return item;
}

std::vector<printer::PayloadItem> receipt_items(std::span<const orders::OrderItemRecord> lines) {
    std::vector<printer::PayloadItem> out;
    out.reserve(lines.size());
    for (const auto& line : lines) out.push_back(receipt_line(line));
    return out;
}

printer::PayloadItem remote_receipt_line(const orders::RemoteOrderItem& line) {
    printer::PayloadItem item;
    item.qty = line.qty;
    item.name = line.name_snapshot;
    item.unit_price = line.unit_price;
    item.line_total = line.line_total;
    item.note = line.line_note;
    // Any service type other than "paket" prints as "dinein". A remote line gets no business id,
    // allergens or modifiers.
    item.service_type = line.service_type == "paket" ? "paket" : "dinein";
    return item;
}

std::optional<std::vector<printer::VatLine>> receipt_vat_totals(store::Connection& conn,
                                                                std::int64_t session_local_id) {
    // Read once and handed to both steps, so that the order discounts and the bill-wide amounts
    // are spread on the same basis.
    const bool is_net = reports::vat_discount_is_net(conn);
    auto amounts = rate_amounts(conn, kBillFilter, session_local_id, is_net);
    if (!amounts) return std::nullopt;
    auto& [rates, values] = *amounts;
    // values refers into amounts. The settlement has to come before vat_lines_of, which takes the
    // VAT out of the amounts as they stand at that moment.
    reports::settle_bill_rate_amounts(conn, session_local_id, values, rates, is_net);
    return vat_lines_of(rates, values);
}

std::optional<std::vector<printer::VatLine>> receipt_vat_totals(const store::StoreHandle& store,
                                                                std::int64_t session_local_id) {
    return store.with_unit([&](store::Connection& conn) { return receipt_vat_totals(conn, session_local_id); });
}

std::optional<std::vector<printer::VatLine>> order_vat_totals(store::Connection& conn, std::int64_t order_local_id) {
    auto amounts = rate_amounts(conn, kOrderFilter, order_local_id, reports::vat_discount_is_net(conn));
    if (!amounts) return std::nullopt;
    return vat_lines_of(amounts->first, amounts->second);
}

printer::Payload build_bill(const store::StoreHandle& store, const orders::SessionView& bill,
                            std::optional<std::vector<printer::VatLine>> vat_lines) {
    printer::Payload p;
    p.kind = "bill";
    p.header = receipt_header(store);
    p.meta.table_no = json::Json(bill.table_no);
    p.meta.table_label = bill.table_label;
    p.meta.datetime = receipt_timestamp();
    p.meta.session_id = bill.server_id;
    std::int64_t order_count = static_cast<std::int64_t>(bill.orders.size());
    for (const auto& remote : bill.remote_orders) {
        if (remote.status != "void") ++order_count;
    }
    p.meta.order_count = order_count;

    double order_discounts = 0;
    std::set<std::string> campaigns;
    for (const auto& order : bill.orders) {
        if (order.status == "void") continue;
        order_discounts += order.discount_applied;
        // The set counts a campaign once however many orders used it, and an order whose discount
        // is nil does not lend its name to the label.
        if (order.discount_applied > 0.001 && order.campaign_name) campaigns.insert(*order.campaign_name);
        for (const auto& line : order.items) {
            if (line.status != "void") p.items.push_back(receipt_line(line));
        }
    }
    for (const auto& remote : bill.remote_orders) {
        if (remote.status == "cancelled" || remote.status == "voided") continue;
        for (const auto& line : remote.items) {
            if (line.status == "void" || line.status == "voided" || line.status == "cancelled") continue;
            p.items.push_back(remote_receipt_line(line));
        }
    }

    // This is a second, separate lock after the one in receipt_header. An absent result counts as
    // no credit, so the bill still prints.
    const double credit = store.with_unit(
        [&](store::Connection& conn) { return orders::session_item_totals(conn, bill.local_id).value_or(0.0); });
    // The sum of the order discounts is rounded before the credit is added and again after, which
    // keeps binary fractions such as 0.1 + 0.2 from reaching the totals.
    const double discount = round_cents_plain(round_cents_plain(order_discounts) + credit);

    std::optional<std::string> label;
    // One campaign prints its own name, several share the general word, and a discount without a
    // campaign leaves the label absent. With a credit on top, a campaign "Yaz" becomes "Yaz +
    // Paket", and a credit alone reads "Paket indirimi".
    if (campaigns.size() == 1) {
        label = *campaigns.begin();
    } else if (campaigns.size() > 1) {
        label = "Kampanya";
    }
    if (credit > 0.001) label = label ? *label + " + Paket" : std::string("Paket indirimi");

    printer::PayloadTotals totals;
    // The discount is added back so that the printed subtotal stands before it: 85.00 on the view,
    // 15.00 discount and 20.00 of remote orders print as 120.00.
    totals.subtotal = round_cents_plain(bill.subtotal + discount + bill.remote_total);
    if (bill.service_charge != 0) totals.service_charge = bill.service_charge;
    if (discount > 0.001) totals.discount = discount;
    totals.discount_label = std::move(label);
    // Taken from the view as it is, not recomputed from the figures above.
    totals.total = bill.total;
    totals.currency = "TL";
    totals.vat_lines = vat_lines.value_or(std::vector<printer::VatLine>{});
    p.totals = std::move(totals);
    return p;
}

}  // namespace tavolin::documents
