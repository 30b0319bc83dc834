/*
 * Picks at most one discount for a set of order lines by testing JSON rules read from the
 * campaigns table. evaluate_campaigns loads the rules, turns the inputs into Line records priced
 * in cents, sums the base for the minimum subtotal and hands one rule after another to
 * try_campaign until a discount comes back. There the time window, minimum subtotal and scope are
 * checked before the discount is computed, capped and allocated. Positions in the input span serve
 * as line identity from matched_lines through to the result, so build_lines must neither drop nor
 * reorder a line. Cent sums saturate at the 64-bit limits instead of wrapping.
 */
#include "core/pos/orders/campaigns.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <system_error>

#include "core/config/logging.hpp"
#include "core/pos/orders/totals.hpp"
#include "core/pos/store/business_day.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"

namespace tavolin::orders {
namespace {

constexpr std::string_view kLogTarget = "sorvata_agent_core::pos::orders";

using Json = nlohmann::json;
using Allocation = std::vector<std::pair<std::size_t, std::int64_t>>;
// Holds the product of two 64-bit values in full, so shares and totals can be multiplied first and
// divided afterwards without losing cents.
__extension__ typedef __int128 Wide;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Truncated toward zero and held to the 64-bit range; not a number gives 0.
std::int64_t saturate(double v) {
    // NaN fails both range tests below and would reach the cast, which is undefined for it.
    if (std::isnan(v)) return 0;
    // As a double this literal is 2^63, one past kMax, so equality must saturate too; casting 2^63
    // would be undefined.
    if (v >= 9223372036854775807.0) return kMax;
    if (v <= -9223372036854775808.0) return kMin;
    return static_cast<std::int64_t>(v);
}

std::int64_t saturate(Wide v) {
    if (v > kMax) return kMax;
    if (v < kMin) return kMin;
    return static_cast<std::int64_t>(v);
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) { return saturate(static_cast<Wide>(a) + b); }

// A decimal floating-point text, white space around it ignored; a decimal comma is no decimal point.
std::optional<double> parse_decimal(std::string_view raw) {
    const std::string text = trim(raw);
    std::string_view s = text;
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    // from_chars takes a leading minus but no plus, hence the plus removed by hand. Without the
    // second test "+-5" would then read as -5.
    if (s.empty() || (s.front() == '-' && text.front() == '+')) return std::nullopt;
    double v = 0;
    // Exponents such as "1e3" are accepted, and so are "inf" and "nan", so callers must cope with
    // values that are not finite.
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    // The whole text has to be used up: "12,5" stops at the comma and gives none, not 12.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// Null stands for a missing key as well as for a value that is no object, so lookups on a
// malformed rule need no type checks of their own. The pointer refers into obj and is valid only
// as long as obj is.
const Json* member(const Json& obj, std::string_view key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

// The non-empty texts of an array; anything else is ignored.
std::vector<std::string> text_list(const Json* v) {
    std::vector<std::string> out;
    if (v == nullptr || !v->is_array()) return out;
    for (const auto& e : *v) {
        if (e.is_string() && !e.get_ref<const std::string&>().empty()) out.push_back(e.get<std::string>());
    }
    return out;
}

bool non_empty_array(const Json* v) { return v != nullptr && v->is_array() && !v->empty(); }

struct Campaign {
    std::int64_t id = 0;
    std::string name;
    // JSON null when the stored text did not parse.
    Json rule;
};

// The working record of one input line.
struct Line {
    // Empty when the item was not found or has no uid.
    std::string item_uid;
    std::optional<std::string> category_uid;
    std::int64_t qty = 0;
    // The line total averaged over its units and rounded; stays 0 when the quantity is below 1.
    std::int64_t unit_cents = 0;
    std::int64_t line_cents = 0;
};

Result<std::vector<Campaign>> load_campaigns(store::Connection& conn) {
    auto rows = conn.query_rows<std::int64_t, std::string, std::string>(
        "SELECT id, name, rule_json FROM campaigns ORDER BY priority ASC, id ASC");
    if (!rows) return fail(std::move(rows.error()));
    std::vector<Campaign> out;
    out.reserve(rows->size());
    for (auto& [id, name, rule_text] : *rows) {
        // With exceptions switched off, bad JSON comes back as a discarded value instead of
        // throwing, so one broken rule does not stop the others.
        Json rule = Json::parse(rule_text, nullptr, false);
        // A null rule stays in the list but yields nothing, because raw_discount finds no
        // "discount" in it.
        if (rule.is_discarded()) rule = nullptr;
        out.push_back(Campaign{id, std::move(name), std::move(rule)});
    }
    return out;
}

// Gives one Line per input in the same order, even when the item lookup fails, so an index into
// the result is also an index into the inputs.
std::vector<Line> build_lines(store::Connection& conn, std::span<const CampaignLineInput> inputs) {
    std::vector<Line> out;
    out.reserve(inputs.size());
    std::optional<store::Statement> item_read;
    for (const auto& in : inputs) {
        Line line;
        line.qty = in.qty;
        line.line_cents = to_cents(line_total(in.unit_price, in.modifiers, in.qty));
        // Adding half the quantity before the division rounds a non-negative total to the nearest
        // cent: 500 cents over 3 units is 501 / 3 = 167. The quantity test keeps zero out of the
        // divisor.
        if (in.qty >= 1) line.unit_cents = saturate((static_cast<Wide>(line.line_cents) + in.qty / 2) / in.qty);
        // Prepared at the first line that has an item id, then reused; an order without item ids
        // runs no query here.
        if (in.menu_item_id && !item_read) {
            auto stmt = conn.prepare(
                "SELECT COALESCE(mi.uid, ''), mc.uid FROM menu_items mi "
                "LEFT JOIN menu_categories mc ON mc.id = mi.category_id WHERE mi.id = ?1");
            if (stmt) item_read.emplace(std::move(*stmt));
        }
        // A missing or unreadable item leaves the line without uids: it matches only scope-free campaigns.
        if (in.menu_item_id && item_read) {
            // SQLite refuses new bindings on a statement that still stands on a row, so the
            // previous line's read is ended first.
            item_read->reset();
            if (item_read->bind_all(*in.menu_item_id)) {
                auto row = item_read->step();
                if (row && *row) {
                    auto uid = item_read->get<std::string>(0);
                    auto category = item_read->get<std::optional<std::string>>(1);
                    // Both columns must be readable before either is stored. A null category still
                    // counts as read, so such an item can match by its own uid.
                    if (uid && category) {
                        line.item_uid = std::move(*uid);
                        line.category_uid = std::move(*category);
                    }
                }
            }
        }
        out.push_back(std::move(line));
    }
    return out;
}

// Local day number (1 = Monday … 7 = Sunday) and minute of the day.
std::pair<unsigned, int> local_day_and_minute(SysTime now, const date::time_zone* zone) {
    // Day and minute are taken from local wall time; flooring the UTC instant would put late
    // evening or early morning on the wrong day.
    const auto local = date::zoned_time<std::chrono::nanoseconds>(zone, now).get_local_time();
    const auto day = date::floor<date::days>(local);
    const auto since_midnight = date::floor<std::chrono::minutes>(local - day);
    return {date::weekday(day).iso_encoding(), static_cast<int>(since_midnight.count())};
}

// Restrictions that are absent, empty or unreadable do not restrict. Only a non-empty day list
// without today, or a readable window that excludes the minute, refuses the campaign.
bool time_allows(const Json& rule, unsigned today, int minute) {
    const Json* time = member(rule, "time");
    if (time == nullptr || !time->is_object() || time->empty()) return true;
    // The day compared is the calendar day of the evaluation, also for a window that passes
    // midnight: at 01:00 on a Saturday, day 6 has to be listed.
    if (const Json* days = member(*time, "days"); non_empty_array(days)) {
        const bool listed = std::any_of(days->begin(), days->end(), [&](const Json& d) {
            // The lenient read lets a day be written as 5, 5.0 or "5".
            return json_lenient_i64(&d) == static_cast<std::int64_t>(today);
        });
        if (!listed) return false;
    }
    const Json* start_v = member(*time, "start");
    const Json* end_v = member(*time, "end");
    if (start_v == nullptr || end_v == nullptr || !start_v->is_string() || !end_v->is_string()) return true;
    const auto start = parse_hhmm(start_v->get_ref<const std::string&>());
    const auto end = parse_hhmm(end_v->get_ref<const std::string&>());
    // Equal start and end put no limit on the hours, rather than making an empty window.
    if (!start || !end || *start == *end) return true;
    // The end is exclusive: 12:00 to 14:00 admits minutes 720 to 839. With 22:00 to 02:00 the
    // start 1320 exceeds the end 120, and the last return accepts either side of midnight.
    if (*start < *end) return *start <= minute && minute < *end;
    // The window passes midnight.
    return minute >= *start || minute < *end;
}

// The input indexes of the lines in scope, in input order.
std::vector<std::size_t> matched_lines(const Json& rule, const std::vector<Line>& lines) {
    std::vector<std::size_t> all(lines.size());
    std::iota(all.begin(), all.end(), std::size_t{0});
    const Json* scope = member(rule, "scope");
    if (scope == nullptr) return all;
    const auto item_uids = text_list(member(*scope, "menu_item_uids"));
    const auto category_uids = text_list(member(*scope, "category_uids"));
    if (item_uids.empty() && category_uids.empty()) {
        // Here the scope names targets only through id lists, which are not matched against lines.
        // Falling through would treat the rule as scope-free and discount the whole order, so it
        // matches nothing.
        if (non_empty_array(member(*scope, "menu_item_ids")) || non_empty_array(member(*scope, "category_ids"))) {
            log::warn(kLogTarget, "kampanya kapsami cozulemedi, indirim uygulanmiyor: rule={}", rule.dump());
            return {};
        }
        return all;
    }
    auto listed = [](const std::vector<std::string>& list, const std::string& v) {
        return std::find(list.begin(), list.end(), v) != list.end();
    };
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto& l = lines[i];
        const bool by_item = !l.item_uid.empty() && listed(item_uids, l.item_uid);
        const bool by_category = l.category_uid && !l.category_uid->empty() && listed(category_uids, *l.category_uid);
        // Either list is enough, and a line named by both is still added once.
        if (by_item || by_category) out.push_back(i);
    }
    return out;
}

Allocation weights_of(const std::vector<Line>& lines, const std::vector<std::size_t>& matched) {
    Allocation w;
    w.reserve(matched.size());
    for (std::size_t i : matched) w.emplace_back(i, lines[i].line_cents);
    return w;
}

// The discount before the cap and its allocation; none when the rule gives nothing.
std::optional<std::pair<std::int64_t, Allocation>> raw_discount(const Json& rule, const std::vector<Line>& lines,
                                                                const std::vector<std::size_t>& matched,
                                                                std::int64_t in_scope) {
    // A missing or mistyped discount, and a kind other than the three below, give none, which lets
    // the evaluation go on to the next campaign.
    const Json* discount = member(rule, "discount");
    if (discount == nullptr || !discount->is_object()) return std::nullopt;
    const Json* kind = member(*discount, "kind");
    if (kind == nullptr || !kind->is_string()) return std::nullopt;
    const auto& k = kind->get_ref<const std::string&>();
    const Json* value = member(*discount, "value");

    if (k == "amount") {
        const std::int64_t v = json_lenient_i64(value);
        if (v <= 0) return std::nullopt;
        // The value is in cents and cannot exceed the lines in scope: 5000 against 3200 gives
        // 3200.
        const std::int64_t d = std::min(in_scope, v);
        return std::pair{d, spread_cents(d, weights_of(lines, matched))};
    }
    if (k == "percent") {
        std::optional<double> p;
        // Read as a double and not through json_lenient_i64, which would cut 12.5 percent to 12.
        if (value != nullptr && value->is_number()) {
            p = value->get<double>();
        } else if (value != nullptr && value->is_string()) {
            p = parse_decimal(value->get_ref<const std::string&>());
        }
        // Written as a negated comparison so that NaN is refused as well.
        if (!p || !(*p > 0)) return std::nullopt;
        // Rates above 100 count as 100, and half a cent rounds up: 10 percent of 1255 is 125.5, so
        // 126.
        const std::int64_t d = saturate(std::round(static_cast<double>(in_scope) * std::min(*p, 100.0) / 100.0));
        // A tiny scope can round to nothing, as 10 percent of 4 cents does; such a rule must not
        // win with a zero discount.
        if (d < 1) return std::nullopt;
        return std::pair{d, spread_cents(d, weights_of(lines, matched))};
    }
    if (k == "bogo") {
        const std::int64_t buy = json_lenient_i64(member(*discount, "buy_qty"));
        const std::int64_t free = json_lenient_i64(member(*discount, "free_qty"));
        // buy_qty is the size of the whole group, free units included: 3 and 1 make one unit in
        // every three free. It therefore has to be larger than free_qty, and this test also keeps
        // zero out of the division below.
        if (!(buy > free && free > 0)) return std::nullopt;
        // The units of a line are alike, so the matched lines stand for their units: a stable sort of the lines by
        // unit price orders the units as a stable sort of the expanded units would, without expanding a quantity.
        struct Group {
            std::int64_t price;
            std::int64_t units;
            std::size_t index;
        };
        std::vector<Group> groups;
        std::int64_t count = 0;
        for (std::size_t i : matched) {
            if (lines[i].qty <= 0) continue;
            // A negative unit price counts as zero, so that it cannot reduce the discount.
            groups.push_back(Group{std::max<std::int64_t>(lines[i].unit_cents, 0), lines[i].qty, i});
            count = saturating_add(count, lines[i].qty);
        }
        if (count < buy) return std::nullopt;
        // Only full groups count: 7 units with 3 and 1 give 7 / 3 = 2 free units.
        std::int64_t left = std::min(count, saturate(static_cast<Wide>(free) * (count / buy)));
        // The cheapest units go free; equal prices keep line order.
        std::stable_sort(groups.begin(), groups.end(),
                         [](const Group& a, const Group& b) { return a.price < b.price; });
        std::int64_t d = 0;
        Allocation allocation;
        for (const auto& g : groups) {
            if (left <= 0) break;
            // A line may be taken in part. With 2 free units over one at 400, five at 900 and one
            // at 1500, the 400 and a single 900 go free, 1300 in all. A unit priced at zero uses
            // up a free unit too.
            const std::int64_t taken = std::min(left, g.units);
            left -= taken;
            const std::int64_t cents = saturate(static_cast<Wide>(taken) * g.price);
            d = saturating_add(d, cents);
            allocation.emplace_back(g.index, cents);
        }
        if (d < 1) return std::nullopt;
        return std::pair{d, std::move(allocation)};
    }
    return std::nullopt;
}

// The base decides whether the rule applies at all; the size of the discount depends on in_scope,
// the total of the matched lines among the new ones.
std::optional<CampaignDiscount> try_campaign(const Campaign& c, const std::vector<Line>& lines, std::int64_t base,
                                             unsigned today, int minute) {
    if (base < 1 || lines.empty()) return std::nullopt;
    if (!time_allows(c.rule, today, minute)) return std::nullopt;
    // A missing minimum reads as 0, which a base of at least 1 passes.
    if (base < json_lenient_i64(member(c.rule, "min_subtotal"))) return std::nullopt;

    const auto matched = matched_lines(c.rule, lines);
    std::int64_t in_scope = 0;
    for (std::size_t i : matched) in_scope = saturating_add(in_scope, lines[i].line_cents);
    if (matched.empty() || in_scope <= 0) return std::nullopt;

    auto raw = raw_discount(c.rule, lines, matched, in_scope);
    if (!raw) return std::nullopt;
    auto& [d, allocation] = *raw;

    // Missing, zero or negative means that the rule sets no maximum.
    const std::int64_t m = json_lenient_i64(member(c.rule, "max_discount"));
    std::int64_t cap = (m > 0 && m < d) ? m : d;
    // Rounded unit prices can push a bogo discount past the real total: 5 units worth 3 cents
    // together get a unit price of 1, and 4 free units would then give 4 cents.
    cap = std::min(cap, in_scope);
    if (cap <= 0) return std::nullopt;
    // The old allocation serves as the weights, which keeps its proportions and makes the parts
    // add up to the cap: 400 and 900 capped at 650 become 200 and 450.
    if (cap < d) allocation = spread_cents(cap, allocation);

    CampaignDiscount out;
    out.campaign_id = c.id;
    out.campaign_name = c.name;
    out.discount_cents = cap;
    out.discount = cents_to_lira(cap);
    out.lines = std::move(allocation);
    return out;
}

}  // namespace

std::int64_t json_lenient_i64(const nlohmann::json* value) {
    if (value == nullptr) return 0;
    // Tested before the signed case because is_number_integer is true for unsigned numbers too,
    // and reading one above kMax as signed would wrap.
    if (value->is_number_unsigned()) {
        const auto u = value->get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(u);
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    if (value->is_number_float()) return saturate(value->get<double>());
    if (value->is_string()) {
        // The fraction is cut, not rounded: "250.9" gives 250.
        const auto v = parse_decimal(value->get_ref<const std::string&>());
        return v ? saturate(*v) : 0;
    }
    return 0;
}

std::optional<int> parse_hhmm(std::string_view raw) {
    const std::string text = trim(raw);
    const auto colon = text.find(':');
    if (colon == std::string::npos) return std::nullopt;
    const std::string_view hour_text = std::string_view(text).substr(0, colon);
    const std::string_view minute_text = std::string_view(text).substr(colon + 1);
    // The minutes need both digits, so "9:5" is refused while "9:05" passes.
    if (hour_text.empty() || hour_text.size() > 2 || minute_text.size() != 2) return std::nullopt;
    auto read = [](std::string_view s) -> std::optional<int> {
        int v = 0;
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        if (ec != std::errc() || end != s.data() + s.size() || v < 0) return std::nullopt;
        return v;
    };
    const auto hour = read(hour_text);
    const auto minute = read(minute_text);
    // "18:30" gives 1110. "24:00" is refused; a window up to midnight ends at "00:00", which
    // time_allows handles as one that passes midnight.
    if (!hour || !minute || *hour > 23 || *minute >= 60) return std::nullopt;
    return *hour * 60 + *minute;
}

// Each part first gets its floored share, then the leftover cents go one by one to the largest
// remainders. 100 over three equal weights gives 33 each with one cent left, so 34, 33, 33. Parts
// with a share of 0 stay in the result.
std::vector<std::pair<std::size_t, std::int64_t>> spread_cents(
    std::int64_t amount, std::span<const std::pair<std::size_t, std::int64_t>> weights) {
    Wide total = 0;
    for (const auto& w : weights) total += w.second;
    // Also keeps a zero total out of the divisions below.
    if (weights.empty() || amount <= 0 || total <= 0) return {};

    // Exact shares and remainders (the remainders share the denominator), so ties are real ties and the parts
    // always add up to the amount.
    struct Part {
        std::size_t index;
        Wide share;
        Wide remainder;
    };
    std::vector<Part> parts;
    parts.reserve(weights.size());
    Wide given = 0;
    for (const auto& [index, weight] : weights) {
        const Wide product = static_cast<Wide>(weight) * amount;
        Wide share = product / total;
        Wide remainder = product % total;
        // Division truncates toward zero, so a negative weight leaves a negative remainder. Moving
        // to the floor makes remainders comparable: -10 / 3 goes from -3 remainder -1 to -4
        // remainder 2.
        if (remainder < 0) {
            share -= 1;
            remainder += total;
        }
        parts.push_back(Part{index, share, remainder});
        given += share;
    }
    // Flooring loses less than one cent per part, so fewer cents are left than there are parts and
    // a single pass hands them all out.
    Wide left = static_cast<Wide>(amount) - given;
    if (left >= 1) {
        std::vector<std::size_t> order(parts.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return parts[a].remainder > parts[b].remainder; });
        for (std::size_t i = 0; i < order.size() && left > 0; ++i, --left) parts[order[i]].share += 1;
    }
    std::vector<std::pair<std::size_t, std::int64_t>> out;
    out.reserve(parts.size());
    for (const auto& p : parts) out.emplace_back(p.index, saturate(p.share));
    return out;
}

Result<std::optional<CampaignDiscount>> evaluate_campaigns(store::Connection& conn,
                                                           std::span<const CampaignLineInput> inputs, bool count_bill,
                                                           std::int64_t session_local_id, CampaignClock clock) {
    auto campaigns = load_campaigns(conn);
    if (!campaigns) return fail(std::move(campaigns.error()));
    if (campaigns->empty()) return std::optional<CampaignDiscount>{};

    const auto lines = build_lines(conn, inputs);
    std::int64_t base = 0;
    // The base takes in every new line, in scope or not.
    for (const auto& l : lines) base = saturating_add(base, l.line_cents);
    if (count_bill) {
        // The bill's earlier orders before their discounts; a failed read counts as nothing.
        auto earlier = conn.query_value<double>(
            "SELECT COALESCE(SUM(subtotal), 0) FROM orders WHERE session_local_id = ?1 AND status != 'void'",
            session_local_id);
        // Earlier orders only raise the base; the discount is still computed on the new lines and
        // capped by them.
        if (earlier && *earlier) base = saturating_add(base, to_cents(**earlier));
    }

    const date::time_zone* zone = clock.zone != nullptr ? clock.zone : store::business_tz();
    // Taken once, so all campaigns are judged at the same moment.
    const auto [today, minute] = local_day_and_minute(clock.now, zone);
    for (const auto& c : *campaigns) {
        if (auto found = try_campaign(c, lines, base, today, minute)) return found;
    }
    return std::optional<CampaignDiscount>{};
}

}  // namespace tavolin::orders
