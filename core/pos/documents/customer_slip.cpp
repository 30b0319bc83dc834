/*
 * Builds the slip of a counter sale and, where receipts are split, cuts it into one slip per
 * business. customer_slip fills the lines, printers and totals first; split_customer_slip then
 * works on that finished slip alone and reads only settings and business data. Money is split in
 * whole cents, so the parts can be added up without fractions.
 */
#include "core/pos/documents/customer_slip.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "core/pos/business/business.hpp"
#include "core/pos/documents/bill_documents.hpp"
#include "core/pos/documents/tickets.hpp"
#include "core/pos/store/meta.hpp"
#include "core/util/money.hpp"

namespace tavolin::documents {
namespace {

// Venue "Kafe" with business "Bar" gives "Kafe — Bar", and equal names print once. Without a venue
// the business stands alone, and with neither the header line is absent.
std::optional<std::string> business_header(const std::optional<std::string>& venue,
                                           const std::optional<std::string>& business) {
    std::string out;
    if (venue && !venue->empty()) {
        out = business && *business != *venue ? fmt::format("{} — {}", *venue, *business) : *venue;
    } else if (business) {
        out = *business;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

}  // namespace

printer::Payload customer_slip(store::Connection& conn, const orders::OrderRecord& order) {
    printer::Payload slip;
    slip.kind = "customer_slip";
    slip.header = receipt_header(conn);
    slip.items = receipt_items(order.items);
    business_printer_targets(conn, slip.items);
    if (order.queue_no) slip.meta.order_no = json::Json(*order.queue_no);
    slip.meta.datetime = receipt_timestamp();
    slip.meta.source = "counter";
    slip.meta.customer_name = order.customer_name;
    slip.meta.payment_method = order.payment_method;
    slip.totals = counter_order_totals(order);
    return slip;
}

std::vector<printer::Payload> split_customer_slip(store::Connection& conn, printer::Payload slip) {
    const auto flag = store::meta_get(conn, "receipt_per_business");
    if (business::active_business_count(conn) < 2 || flag != "1") return {std::move(slip)};
    std::set<std::int64_t> ids;
    // A line without a business counts as business 1. The weights and the item filter below use
    // the same default; if they differed, a line could vanish from the parts or miss its share of
    // the discount.
    for (const auto& item : slip.items) ids.insert(item.business_id.value_or(1));
    if (ids.size() < 2) return {std::move(slip)};

    std::vector<BusinessWeight> weights;
    for (const auto& item : slip.items) weights.emplace_back(item.business_id.value_or(1), to_cents(item.line_total));
    // From here on the slip must carry totals, as customer_slip sets them. A discount of 10.00
    // over lines of 60.00 and 40.00 becomes 600 and 400 cents, so the parts total 54.00 and 36.00.
    const std::int64_t discount_cents = slip.totals->discount ? to_cents(*slip.totals->discount) : 0;
    const auto shares = alloc_cents_by_weight(discount_cents, weights);
    std::map<std::int64_t, std::string> names;
    // If the list cannot be read, names stays empty and the parts carry the venue name alone.
    if (auto list = business::list_businesses(conn)) {
        for (const auto& b : *list) names.emplace(b.id, b.name);
    }

    std::vector<printer::Payload> out;
    for (const std::int64_t id : ids) {
        // Copying the whole slip gives each part the same order number, time, customer and payment
        // method; only the items, the header name and the totals are replaced.
        printer::Payload part = slip;
        part.items.clear();
        std::int64_t cents = 0;
        for (const auto& item : slip.items) {
            if (item.business_id.value_or(1) != id) continue;
            part.items.push_back(item);
            cents += to_cents(item.line_total);
        }
        const auto name = names.find(id);
        part.header.restaurant = business_header(
            slip.header.restaurant, name == names.end() ? std::nullopt : std::optional<std::string>(name->second));
        const auto share = shares.contains(id) ? shares.at(id) : 0;
        part.totals->subtotal = cents_to_lira(cents);
        part.totals->discount = share >= 1 ? std::optional<double>(cents_to_lira(share)) : std::optional<double>();
        part.totals->total = cents_to_lira(cents - share);
        out.push_back(std::move(part));
    }
    return out;
}

}  // namespace tavolin::documents
