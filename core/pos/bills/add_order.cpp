/*
 * Records a new order on an open bill and offers its steps as separate functions. add_order first
 * looks for an order already stored under the same request id, then checks the bill, lines, day,
 * cashier and daily limits, and only then takes a number, works out the discount and writes. The
 * orders row comes first because each line needs its id, and recipe stock is deducted last. Each
 * step returns its error at once, and add_order itself undoes no earlier write, so that rests with
 * the caller. The map lookups at the end serve callers that hold several ids at once.
 */
#include "core/pos/bills/add_order.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string_view>

#include "core/pos/business/business.hpp"
#include "core/pos/menu/records.hpp"
#include "core/pos/orders/campaigns.hpp"
#include "core/pos/orders/numbering.hpp"
#include "core/pos/orders/session_view.hpp"
#include "core/pos/orders/stock_deduction.hpp"
#include "core/pos/orders/totals.hpp"
#include "core/pos/staff/guards.hpp"
#include "core/pos/store/business_day.hpp"
#include "core/pos/store/day_records.hpp"
#include "core/pos/store/identity.hpp"
#include "core/pos/store/meta.hpp"
#include "core/util/ids.hpp"
#include "core/util/json.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"

namespace tavolin::bills {
namespace {

using Json = nlohmann::json;

// Validation, the order's subtotal and the stored line_total all go through here, so the three
// cannot drift apart.
double line_total_of(const NewOrderItemInput& line) {
    return orders::line_total(line.unit_price, line.modifiers, line.qty);
}

// The menu row's values that a sold line keeps. Each falls back on its own when it cannot be read; a row that
// cannot be read at all leaves every one at its fallback.
struct MenuSnapshot {
    std::optional<std::string> allergens;
    std::optional<std::int64_t> rev;
    std::optional<std::int64_t> business_id;
    std::int64_t cost_cents = 0;
    bool no_solo_ticket = false;
};

// Never reports an error: each early return hands back the fallbacks, so an unreadable menu row
// does not stop the sale.
MenuSnapshot menu_snapshot(Connection& conn, std::int64_t menu_item_id) {
    MenuSnapshot out;
    auto stmt =
        conn.prepare("SELECT allergens, rev, business_id, cost_cents, no_solo_ticket FROM menu_items WHERE id = ?1");
    if (!stmt) return out;
    if (!stmt->bind(1, menu_item_id)) return out;
    auto row = stmt->step();
    if (!row || !*row) return out;
    if (auto a = stmt->get<std::optional<std::string>>(0); a && *a) {
        // Blank text and an empty JSON list both count as no allergens and are stored as NULL. The
        // trimmed copy serves only this test; the text is kept as it was.
        const auto trimmed = trim(**a);
        if (!trimmed.empty() && trimmed != "[]") out.allergens = std::move(**a);
    }
    if (auto r = stmt->get<std::optional<std::int64_t>>(1); r) out.rev = *r;
    if (auto b = stmt->get<std::int64_t>(2); b) out.business_id = *b;
    if (auto c = stmt->get<std::int64_t>(3); c) out.cost_cents = *c;
    if (auto n = stmt->get<std::optional<std::int64_t>>(4); n) out.no_solo_ticket = n->value_or(0) != 0;
    return out;
}

// The cost of one unit: the live recipe's ingredients at their unit costs when that comes to more than 0, else
// the item's own cost.
std::int64_t unit_cost_cents(Connection& conn, std::int64_t menu_item_id, std::int64_t item_cost_cents) {
    // The sum is rounded once, after adding: 0.5 × 301 + 0.25 × 302 = 150.5 + 75.5 = 226 cents,
    // where rounding each ingredient would give 227.
    auto cost = conn.query_value<std::int64_t>(
        "SELECT COALESCE(CAST(ROUND(SUM(r.qty_per_unit * si.unit_cost_cents)) AS INTEGER), 0) FROM recipes r "
        "JOIN stock_items si ON si.local_id = r.stock_item_id "
        "WHERE r.menu_item_id = ?1 AND r.deleted = 0 AND si.deleted = 0",
        menu_item_id);
    // A failed query is treated like a missing recipe and falls through to the item's own cost.
    if (cost && *cost && **cost > 0) return **cost;
    return item_cost_cents;
}

// The modifiers' stored text; "[]" when the text cannot be written (invalid UTF-8 in a name).
std::string modifiers_text(const std::vector<SelectedModifier>& modifiers) {
    try {
        return orders::write_selected_modifiers(modifiers);
    } catch (const std::exception&) {
        return "[]";
    }
}

// Expects one placeholder per id, the id in column 0 and the value in column 1. An id without a
// row is absent from the map, and a repeated id still gives one entry. A value that cannot be read
// as V fails the whole lookup.
template <class V>
Result<std::map<std::int64_t, V>> read_id_map(store::Statement& stmt, std::span<const std::int64_t> ids) {
    std::map<std::int64_t, V> out;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (auto b = stmt.bind(static_cast<int>(i + 1), ids[i]); !b) return fail(std::move(b.error()));
    }
    while (true) {
        auto row = stmt.step();
        if (!row) return fail(std::move(row.error()));
        if (!*row) break;
        auto id = stmt.get<std::int64_t>(0);
        if (!id) return fail(std::move(id.error()));
        auto value = stmt.get<V>(1);
        if (!value) return fail(std::move(value.error()));
        out.emplace(*id, std::move(*value));
    }
    return out;
}

// One placeholder per id: the connection's pool of statements keeps the texts of the usual order sizes.
template <class V>
Result<std::map<std::int64_t, V>> id_map(Connection& conn, std::string_view select_from,
                                         std::span<const std::int64_t> ids) {
    if (ids.empty()) return std::map<std::int64_t, V>{};
    // `select_from` has to end with the column to be matched, since only the list is added: "…
    // WHERE id" with three ids becomes "… WHERE id IN (?,?,?)".
    std::string sql = fmt::format("{} IN (", select_from);
    for (std::size_t i = 0; i < ids.size(); ++i) sql += i == 0 ? "?" : ",?";
    sql += ")";
    auto stmt = conn.prepare(sql);
    if (!stmt) return fail(std::move(stmt.error()));
    return read_id_map<V>(*stmt, ids);
}

Status coupon_from_json(const Json& v, AppliedCoupon& out) {
    if (!v.is_object()) return fail(fmt::format("alan \"coupon\": nesne bekleniyordu, {} geldi", json::kind_name(v)));
    auto id = json::get_int(v, "campaign_id");
    if (!id) return fail(std::move(id.error()));
    auto name = json::get_string(v, "campaign_name");
    if (!name) return fail(std::move(name.error()));
    auto cents = json::get_int(v, "discount_cents");
    if (!cents) return fail(std::move(cents.error()));
    // Assigned only after all three fields were read, so a failure leaves `out` untouched.
    out = AppliedCoupon{*id, std::move(*name), *cents};
    return {};
}

// A coupon shuts campaigns out: they are not evaluated at all when one is given, even if it comes
// to 0. The type is set only for an amount above 0, so a discount without effect carries no type
// although its campaign id and name are kept.
Result<OrderDiscount> order_discount(Connection& conn, const SendOrderInput& input, double subtotal, SysTime now) {
    if (input.coupon) {
        auto d = coupon_order_discount(*input.coupon, subtotal);
        if (d.amount > 0) d.type = "coupon";
        return d;
    }
    auto found = campaign_order_discount(conn, input.items, true, input.session_id, now);
    if (!found) return fail(std::move(found.error()));
    if (!*found) return OrderDiscount{};
    if ((*found)->amount > 0) (*found)->type = "kampanya";
    return std::move(**found);
}

}  // namespace

Status from_json_strict(const nlohmann::json& value, AppliedCoupon& out) { return coupon_from_json(value, out); }

// Held between 0 and the subtotal, so a coupon cannot push the total below zero: 5000 cents on a
// subtotal of 32.50 gives 32.50, and a negative coupon gives 0.
double coupon_discount(const AppliedCoupon& coupon, double subtotal) {
    return std::max(0.0, std::min(round2(cents_to_lira(coupon.discount_cents)), subtotal));
}

// Keeps one entry per line in the same order, because the campaign's shares come back keyed by
// line position.
std::vector<orders::CampaignLineInput> campaign_lines(std::span<const NewOrderItemInput> lines) {
    std::vector<orders::CampaignLineInput> out;
    out.reserve(lines.size());
    for (const auto& line : lines) out.push_back({line.menu_item_id, line.qty, line.unit_price, line.modifiers});
    return out;
}

Status insert_order_items(Connection& conn, std::int64_t order_local_id, std::span<const NewOrderItemInput> lines,
                          std::span<const std::pair<std::size_t, std::int64_t>> campaign_shares) {
    // Businesses are assigned for the whole order in one call, before the first insert, as the
    // function takes all the lines together.
    const auto businesses = assign_order_line_businesses(conn, lines);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // A position beyond the end of the result counts as unassigned; insert_order_item then
        // picks the business from the menu row or the line.
        const std::optional<std::int64_t> business = i < businesses.size() ? businesses[i] : std::nullopt;
        if (auto s =
                insert_order_item(conn, order_local_id, lines[i], campaign_line_share(campaign_shares, i), business);
            !s) {
            return fail(std::move(s.error()));
        }
    }
    return {};
}

// The value equals the applied amount, so a coupon cut down to the subtotal is recorded at the
// reduced figure. `type` is left for the caller to set, and `line_cents` stays unfilled, so the
// lines get a campaign share of 0.
OrderDiscount coupon_order_discount(const AppliedCoupon& coupon, double subtotal) {
    OrderDiscount d;
    d.amount = coupon_discount(coupon, subtotal);
    d.value = d.amount;
    d.campaign_id = coupon.campaign_id;
    d.campaign_name = coupon.campaign_name;
    return d;
}

// No matching campaign is an empty optional, not an error. As with coupons, the type is left to
// the caller; unlike them, the discount brings its split over the lines.
Result<std::optional<OrderDiscount>> campaign_order_discount(Connection& conn, std::span<const NewOrderItemInput> lines,
                                                             bool count_bill, std::int64_t session_local_id,
                                                             SysTime now) {
    auto found = orders::evaluate_campaigns(conn, campaign_lines(lines), count_bill, session_local_id,
                                            orders::CampaignClock{now, nullptr});
    if (!found) return fail(std::move(found.error()));
    if (!*found) return std::optional<OrderDiscount>{};
    OrderDiscount d;
    d.amount = (*found)->discount;
    d.value = (*found)->discount;
    d.campaign_id = (*found)->campaign_id;
    d.campaign_name = (*found)->campaign_name;
    d.line_cents = std::move((*found)->lines);
    return std::optional<OrderDiscount>(std::move(d));
}

// A line the campaign does not touch has no pair and gets 0; with two pairs for one index the
// first counts.
std::int64_t campaign_line_share(std::span<const std::pair<std::size_t, std::int64_t>> shares, std::size_t index) {
    for (const auto& [i, cents] : shares) {
        if (i == index) return cents;
    }
    return 0;
}

// A missing or null coupon means none, but a coupon of the wrong shape fails the whole order
// instead of being dropped. `out` is written only once every field was read.
Status from_json_strict(const nlohmann::json& value, SendOrderInput& out) {
    if (!value.is_object()) return fail(fmt::format("nesne bekleniyordu, {} geldi", json::kind_name(value)));
    auto session = json::get_int(value, "session_id");
    if (!session) return fail(std::move(session.error()));
    auto items_it = value.find("items");
    if (items_it == value.end()) return fail("eksik alan \"items\"");
    auto items = read_new_order_items(*items_it);
    if (!items) return fail(std::move(items.error()));
    std::optional<AppliedCoupon> coupon;
    if (auto c = value.find("coupon"); c != value.end() && !c->is_null()) {
        AppliedCoupon read;
        if (auto s = coupon_from_json(*c, read); !s) return s;
        coupon = std::move(read);
    }
    auto note = json::get_opt_string(value, "customer_note");
    if (!note) return fail(std::move(note.error()));
    out = SendOrderInput{*session, std::move(*items), std::move(coupon), std::move(*note)};
    return {};
}

// Looks at the numbers only and needs no database. The limits on single values come first; the
// last two tests then catch what values within their limits can still add up to.
Status validate_order_lines(std::span<const NewOrderItemInput> lines) {
    for (const auto& line : lines) {
        if (line.qty < 1 || line.qty > 9999) return fail("kalem adedi 1-9999 araliginda olmali: " + line.name);
        // The finite test is needed beside the range: every comparison with NaN is false, so NaN
        // would pass both bounds.
        if (!std::isfinite(line.unit_price) || line.unit_price < 0 || line.unit_price > 1'000'000) {
            return fail("kalem fiyati gecersiz: " + line.name);
        }
        for (const auto& m : line.modifiers) {
            // A delta may be negative, which is how a choice can lower the price; only its size is
            // limited here.
            if (!std::isfinite(m.price_delta) || std::fabs(m.price_delta) > 1'000'000) {
                return fail("kalem ek-secim fiyati gecersiz: " + line.name);
            }
        }
        for (const auto& m : line.modifiers) {
            // Zero is accepted for a modifier, unlike for the line itself, which needs at least 1.
            if (m.qty < 0 || m.qty > 999) return fail("kalem ek-secim adedi gecersiz: " + line.name);
        }
        const double total = line_total_of(line);
        if (!std::isfinite(total)) return fail("kalem satir toplami gecersiz (tasma): " + line.name);
        // Reached when negative deltas outweigh the price, such as a unit price of 10 with a
        // modifier of -15, each of which passes its own check.
        if (total < 0) return fail("kalem satir toplami negatif olamaz: " + line.name);
    }
    return {};
}

// Refuses only an item whose row says 0. Lines without a menu item and ids without a row pass;
// check_items_exist is the one that refuses the latter.
Status check_items_available(Connection& conn, std::span<const NewOrderItemInput> lines) {
    for (const auto& line : lines) {
        if (!line.menu_item_id) continue;
        auto available =
            conn.query_value<std::int64_t>("SELECT is_available FROM menu_items WHERE id = ?1", *line.menu_item_id);
        if (!available) return fail(std::move(available.error()));
        if (*available && **available == 0) return fail("urun su an satista degil (taslak/stok-disi): " + line.name);
    }
    return {};
}

Status check_items_exist(Connection& conn, std::span<const NewOrderItemInput> lines) {
    for (const auto& line : lines) {
        if (!line.menu_item_id) continue;
        auto found = conn.query_value<std::int64_t>("SELECT 1 FROM menu_items WHERE id = ?1", *line.menu_item_id);
        if (!found) return fail(std::move(found.error()));
        if (!*found) return fail(fmt::format("urun bulunamadi: {}", *line.menu_item_id));
    }
    return {};
}

// Counts what was sold since the open day began, leaving out void orders, and adds the lines of
// this order as it goes. With no day open there is nothing to count from and the check passes;
// add_order has by then already required an open day.
Status check_daily_qty_limits(Connection& conn, std::span<const NewOrderItemInput> lines) {
    auto opened_at = store::open_day_opened_at(conn);
    if (!opened_at) return fail(std::move(opened_at.error()));
    if (!*opened_at) return {};
    std::map<std::int64_t, std::int64_t> earlier;
    for (const auto& line : lines) {
        if (!line.menu_item_id) continue;
        const std::int64_t id = *line.menu_item_id;
        auto limit =
            conn.query_value<std::optional<std::int64_t>>("SELECT daily_qty_limit FROM menu_items WHERE id = ?1", id);
        if (!limit) return fail(std::move(limit.error()));
        // Two levels of optional: the outer is empty when the item has no row, the inner when its
        // limit is NULL. Both mean unlimited, whereas a limit of 0 refuses every sale.
        if (!*limit || !**limit) continue;
        // The day's orders drive the join (CROSS JOIN keeps that order) and each order's lines are found by the
        // order (the unary + keeps the item's index out): through the item's own lines the check would read the
        // item's whole history on every send.
        auto sold = conn.query_value<std::int64_t>(
            "SELECT COALESCE(SUM(oi.qty), 0) FROM orders o CROSS JOIN order_items oi "
            "ON oi.order_local_id = o.local_id "
            "WHERE o.created_at >= ?2 AND o.status != 'void' AND +oi.menu_item_id = ?1",
            id, **opened_at);
        if (!sold) return fail(std::move(sold.error()));
        const std::int64_t cap = ***limit;
        const std::int64_t already = sold->value_or(0);
        // Earlier lines of this same order are not in the database yet, so they are counted here.
        // With a limit of 20 and 15 sold, a line of 3 passes (18) and a second line of 4 for the
        // same item is refused (22), reporting 2 left.
        const std::int64_t before = earlier[id];
        if (already + before + line.qty > cap) {
            return fail(fmt::format("gunluk satis limiti doldu (urun {}: kalan {})", id,
                                    std::max<std::int64_t>(0, cap - already - before)));
        }
        earlier[id] = before + line.qty;
    }
    return {};
}

Result<std::int64_t> session_tenant_id(Connection& conn, std::int64_t session_local_id) {
    auto tenant =
        conn.query_value<std::int64_t>("SELECT tenant_id FROM sessions WHERE local_id = ?1", session_local_id);
    if (!tenant) return fail(std::move(tenant.error()));
    if (!*tenant) return fail(orders::session_not_found(session_local_id));
    return **tenant;
}

// Writes one line with copies of the menu values at the time of sale, so later menu edits do not
// change it. Unknown choices are replaced by defaults rather than refused; the errors that can
// come back are those of the business lock and the insert.
Status insert_order_item(Connection& conn, std::int64_t order_local_id, const NewOrderItemInput& line,
                         std::int64_t campaign_discount_cents, std::optional<std::int64_t> line_business) {
    const double total = line_total_of(line);
    const std::string modifiers = modifiers_text(line.modifiers);
    const double vat_rate = menu::item_vat_rate(conn, line.menu_item_id);
    MenuSnapshot menu;
    if (line.menu_item_id) menu = menu_snapshot(conn, *line.menu_item_id);

    std::optional<std::string> pay_method;
    // Any other text is stored as NULL, not reported.
    if (line.pay_method && (*line.pay_method == "kart" || *line.pay_method == "nakit")) pay_method = line.pay_method;
    // A missing course becomes 1, and values outside the range move to the nearest end: 0 gives 1
    // and 12 gives 9.
    const std::int64_t course = std::clamp<std::int64_t>(line.course.value_or(1), 1, 9);
    const std::string_view service_type = line.service_type == "paket" ? "paket" : "dinein";

    // The first source that has a value wins: the business assigned for the order, the menu row's,
    // the line's own if it is at least 1, and last 1.
    std::int64_t business = 1;
    if (line_business) {
        business = *line_business;
    } else if (menu.business_id) {
        business = *menu.business_id;
    } else if (line.business_id && *line.business_id >= 1) {
        business = *line.business_id;
    }
    // Checked on the final choice and before the insert, so a locked business gets no row.
    if (auto s = business::require_business_unlocked(conn, business); !s) return s;

    // Stored for the whole line, not per unit: a unit cost of 226 cents at quantity 3 is kept as
    // 678. A line without a menu item costs 0.
    std::int64_t cost = 0;
    if (line.menu_item_id && line.qty >= 1)
        cost = unit_cost_cents(conn, *line.menu_item_id, menu.cost_cents) * line.qty;

    // The status is a literal in the middle of the list, so from pay_method on each parameter
    // number is one behind its column's position. A new column needs both lists and the arguments
    // kept in step.
    return conn.execute(
        "INSERT INTO order_items (order_local_id, menu_item_id, name_snapshot, qty, unit_price, modifiers_json, "
        "line_total, line_note, station, status, pay_method, vat_rate, allergens, menu_rev, course, "
        "campaign_discount_cents, service_type, business_id, cost_cents, no_solo_ticket, allergy_note) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 'pending', ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20)",
        order_local_id, line.menu_item_id, line.name, line.qty, line.unit_price, modifiers, total, line.line_note,
        line.station, pay_method, vat_rate, menu.allergens, menu.rev, course, campaign_discount_cents, service_type,
        business, cost, menu.no_solo_ticket, line.allergy_note);
}

Result<AddOrderOutcome> add_order(Connection& conn, const SendOrderInput& input,
                                  const std::optional<std::string>& client_request_id, SysTime now) {
    const bool has_request_id = client_request_id && !client_request_id->empty();
    // Comes before every check, so a repeated request gets its first order back even if the bill
    // or the day has been closed since, and nothing is written twice. An empty id counts as none.
    if (has_request_id) {
        auto existing = conn.query_value<std::int64_t>("SELECT local_id FROM orders WHERE client_request_id = ?1",
                                                       *client_request_id);
        if (!existing) return fail(std::move(existing.error()));
        if (*existing) return AddOrderOutcome{AddOrderOutcome::Kind::existing, **existing};
    }

    // Only the bill's status and table are needed here: the row, not the whole bill view.
    auto session = conn.query_rows<std::string, std::int64_t>(
        "SELECT status, table_id FROM sessions WHERE local_id = ?1", input.session_id);
    if (!session) return fail(std::move(session.error()));
    if (session->empty()) return fail(orders::session_not_found(input.session_id));
    // These are references into `session`, which must stay alive until `table_id` is bound in the
    // insert below.
    const auto& [status, table_id] = session->front();
    if (status != "open") return fail("adisyon acik degil (kapali adisyona siparis eklenemez)");
    if (input.items.empty()) return fail("bos siparis gonderilemez");

    const std::span<const NewOrderItemInput> lines(input.items);
    // The line checks come before any database lookup, and the limits come last because they read
    // the day's sales.
    if (auto s = validate_order_lines(lines); !s) return fail(std::move(s.error()));
    if (auto s = check_items_available(conn, lines); !s) return fail(std::move(s.error()));
    if (auto s = store::require_day_open(conn); !s) return fail(std::move(s.error()));
    if (auto s = staff::require_cashier_login(conn); !s) return fail(std::move(s.error()));
    if (auto s = check_daily_qty_limits(conn, lines); !s) return fail(std::move(s.error()));

    auto tenant = session_tenant_id(conn, input.session_id);
    if (!tenant) return fail(std::move(tenant.error()));
    // Asked for only after the checks above, so an order they refuse never gets as far as a
    // number.
    auto order_no = orders::next_order_no(conn, *tenant);
    if (!order_no) return fail(std::move(order_no.error()));
    auto prefix = store::ensure_device_prefix(conn);
    if (!prefix) return fail(std::move(prefix.error()));
    const std::string order_ref = orders::format_order_ref(*prefix, *order_no);

    const std::string created_at = format_rfc3339(now);
    double sum = 0;
    for (const auto& line : lines) sum += line_total_of(line);
    // Lines are added unrounded and the sum is rounded once; the discount is then measured against
    // this figure.
    const double subtotal = round2(sum);
    const std::string uid = new_uuid();
    const std::optional<std::int64_t> staff_id = store::load_active_staff_id(conn);

    auto discount = order_discount(conn, input, subtotal, now);
    if (!discount) return fail(std::move(discount.error()));
    // For a subtotal of 100.00 and a coupon of 15.50 the total is 84.50. The subtotal is stored
    // beside it, before discount.
    const double total = round2(subtotal - discount->amount);

    // An empty id is stored as NULL, matching the lookup at the top, which skips empty ids.
    const std::optional<std::string> request_id = has_request_id ? client_request_id : std::nullopt;
    // ?13 is used twice on purpose of the columns: discount_value and discount_applied both
    // receive the applied amount.
    if (auto s = conn.execute(
            "INSERT INTO orders (tenant_id, session_local_id, table_id, local_order_no, local_order_ref, status, "
            "source, subtotal, total, currency, customer_note, created_at, uid, staff_id, discount_type, "
            "discount_value, discount_applied, campaign_id, campaign_name, client_request_id) "
            "VALUES (?1, ?2, ?3, ?4, ?5, 'sent', 'pos', ?6, ?7, 'TRY', ?8, ?9, ?10, ?11, ?12, ?13, ?13, ?14, ?15, ?16)",
            *tenant, input.session_id, table_id, *order_no, order_ref, subtotal, total, input.customer_note, created_at,
            uid, staff_id, discount->type, discount->amount, discount->campaign_id, discount->campaign_name,
            request_id);
        !s) {
        return fail(std::move(s.error()));
    }
    // Must be read before the lines are inserted, since each of those inserts changes the
    // connection's last row id.
    const std::int64_t order_id = conn.last_insert_rowid();

    if (auto s = insert_order_items(conn, order_id, lines, discount->line_cents); !s) return fail(std::move(s.error()));

    std::vector<orders::StockLine> stock;
    stock.reserve(lines.size());
    for (const auto& line : lines) stock.push_back({line.menu_item_id, line.qty});
    // Runs after the order and its lines are written and is tied to the order by its uid. A
    // failure here fails add_order as a whole, although the rows above were already inserted.
    if (auto s = orders::deduct_recipe_stock(conn, uid, stock, "sale", -1.0, now); !s) {
        return fail(std::move(s.error()));
    }
    return AddOrderOutcome{AddOrderOutcome::Kind::created, order_id};
}

// Items without a uid are filtered out in the query, because the value is read as plain text and a
// NULL has no place in the map. Callers must expect ids to be missing from the result.
Result<std::map<std::int64_t, std::string>> menu_item_uids(Connection& conn, std::span<const std::int64_t> ids) {
    return id_map<std::string>(conn, "SELECT id, uid FROM menu_items WHERE uid IS NOT NULL AND id", ids);
}

Result<std::map<std::int64_t, std::string>> modifier_uids(Connection& conn, std::span<const std::int64_t> ids) {
    return id_map<std::string>(conn, "SELECT id, uid FROM menu_modifiers WHERE uid IS NOT NULL AND id", ids);
}

// Has no NULL filter, unlike the two uid lookups; an id without a menu row is absent from the map
// here as well.
Result<std::map<std::int64_t, std::int64_t>> menu_item_businesses(Connection& conn, std::span<const std::int64_t> ids) {
    return id_map<std::int64_t>(conn, "SELECT id, business_id FROM menu_items WHERE id", ids);
}

}  // namespace tavolin::bills
