/*
 * Sums the tips of closed bills per closing cashier and divides that pool into whole-kuruş shares.
 * distribute_tip_pool calls tips_by_staff first, turns the result or the staff list into weighted
 * recipients, and lets split_cents do the division. Both bill queries use the same range
 * condition, so tips and turnover are measured over the same days. Amounts are lira doubles at the
 * edges and integer kuruş during the split, which is what keeps the shares adding up. The two
 * serializers turn the results into JSON.
 */
#include "core/pos/reports/tip_pool.hpp"

#include <algorithm>
#include <numeric>
#include <tuple>

#include "core/pos/staff/staff.hpp"
#include "core/pos/store/business_day.hpp"
#include "core/pos/store/row_read.hpp"
#include "core/util/money.hpp"

namespace tavolin::reports {
namespace {

// Weights in kuruş times a pool in kuruş can pass 64 bits.
__extension__ typedef __int128 Wide;

constexpr const char* kUnknownStaff = "Bilinmiyor";

// A bill in the range: settled on one of the days, or closed in the window when it carries no settled day.
constexpr const char* kInRange =
    "((s.settled_day IS NOT NULL AND s.settled_day <> '' AND s.settled_day BETWEEN ?1 AND ?2) "
    "OR ((s.settled_day IS NULL OR s.settled_day = '') AND s.closed_at >= ?3 AND s.closed_at < ?4))";

// Weights are relative: 1 for everyone gives equal shares, and turnover in kuruş gives
// proportional ones.
struct Recipient {
    std::optional<std::int64_t> staff_id;
    std::string name;
    std::int64_t weight = 1;
};

// Whole kuruş by largest remainder; equal remainders go to the later recipient.
std::vector<std::int64_t> split_cents(std::int64_t pool, const std::vector<Recipient>& recipients) {
    // The weights must not sum to zero when there are recipients, since the total is a divisor
    // below; distribute_tip_pool ensures this.
    Wide total = 0;
    for (const auto& r : recipients) total += r.weight;
    std::vector<std::int64_t> shares(recipients.size(), 0);
    std::vector<Wide> rest(recipients.size(), 0);
    std::int64_t given = 0;
    for (std::size_t i = 0; i < recipients.size(); ++i) {
        // Multiplying before dividing keeps the exact remainder. Weights 30000 and 10000 with a
        // pool of 1001 give 750 remainder 30000 and 250 remainder 10000, so the one kuruş left
        // goes to the first: 751 and 250.
        const Wide part = static_cast<Wide>(recipients[i].weight) * pool;
        shares[i] = static_cast<std::int64_t>(part / total);
        rest[i] = part % total;
        given += shares[i];
    }
    std::vector<std::size_t> order(recipients.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // The index tie-break makes the order total, so the unstable sort still gives the same result
    // every time.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (rest[a] != rest[b]) return rest[a] > rest[b];
        return a > b;
    });
    // Rounding down loses less than one kuruş per recipient, so one pass is enough. A pool of 100
    // over three equal weights gives 33 each, and the last recipient gets the extra one: 33, 33,
    // 34.
    for (std::size_t k = 0; given < pool && k < order.size(); ++k, ++given) ++shares[order[k]];
    return shares;
}

}  // namespace

Result<std::vector<TipEntry>> tips_by_staff(store::Connection& conn, std::string_view first, std::string_view last) {
    auto window = day_range_window(first, last);
    if (!window) return fail(std::move(window.error()));
    auto rows = conn.query_rows<std::optional<std::int64_t>, std::optional<std::string>, std::int64_t, double>(
        std::string("SELECT s.closed_by_staff_id, st.name, COUNT(*), SUM(s.tip) FROM sessions s "
                    "LEFT JOIN staff st ON st.id = s.closed_by_staff_id "
                    "WHERE s.status = 'closed' AND s.tip > 0 AND ") +
            kInRange + " GROUP BY s.closed_by_staff_id, st.name",
        first, last, window->first, window->second);
    if (!rows) return fail(std::move(rows.error()));
    std::vector<TipEntry> out;
    out.reserve(rows->size());
    for (auto& [id, name, count, sum] : *rows) {
        // An id whose staff row is gone keeps its id and only the name falls back, so its turnover
        // can still be looked up.
        out.push_back(TipEntry{id, id && name ? std::move(*name) : std::string(kUnknownStaff), count, round2(sum)});
    }
    std::stable_sort(out.begin(), out.end(), [](const TipEntry& a, const TipEntry& b) {
        if (a.tip_total != b.tip_total) return a.tip_total > b.tip_total;
        if (a.staff_id.has_value() != b.staff_id.has_value()) return a.staff_id.has_value();
        return a.staff_id.value_or(0) < b.staff_id.value_or(0);
    });
    return out;
}

Result<double> staff_closed_total(store::Connection& conn, std::optional<std::int64_t> staff_id, std::string_view first,
                                  std::string_view last, std::string_view start, std::string_view end) {
    // NULL never equals NULL in SQL, so both sides map a missing cashier to -1 to match bills
    // closed by nobody. Bills without a tip count here too.
    auto sum = conn.query_value<double>(
        std::string("SELECT COALESCE(SUM(s.total), 0) FROM sessions s WHERE s.status = 'closed' "
                    "AND COALESCE(s.closed_by_staff_id, -1) = COALESCE(?5, -1) AND ") +
            kInRange,
        first, last, start, end, staff_id);
    if (!sum) return fail(std::move(sum.error()));
    return round2(sum->value_or(0));
}

Result<std::vector<TipShare>> distribute_tip_pool(store::Connection& conn, std::string_view first,
                                                  std::string_view last, std::string_view mode) {
    auto tips = tips_by_staff(conn, first, last);
    if (!tips) return fail(std::move(tips.error()));
    double sum = 0;
    for (const auto& t : *tips) sum += t.tip_total;
    // The pool is the sum of the already rounded cashier totals, so it agrees with the list
    // tips_by_staff returns.
    const std::int64_t pool = to_cents(round2(sum));
    if (pool <= 0) return std::vector<TipShare>{};

    std::vector<Recipient> recipients;
    if (mode == "esit") {
        auto staff = staff::list_staff(conn, false);
        if (!staff) return fail(std::move(staff.error()));
        for (const auto& s : *staff) recipients.push_back(Recipient{s.id, s.name, 1});
    } else {
        for (const auto& t : *tips) recipients.push_back(Recipient{t.staff_id, t.staff_name, 1});
    }
    if (mode == "ciro") {
        // The window is worked out once here and reused for each recipient's turnover query.
        auto window = day_range_window(first, last);
        if (!window) return fail(std::move(window.error()));
        std::int64_t total = 0;
        for (auto& r : recipients) {
            auto turnover = staff_closed_total(conn, r.staff_id, first, last, window->first, window->second);
            // A failed read counts as no turnover; a negative one as none, so no share goes below zero.
            r.weight = turnover ? std::max<std::int64_t>(0, to_cents(*turnover)) : 0;
            total += r.weight;
        }
        // Without any turnover the pool is split equally, which also keeps split_cents from
        // dividing by zero.
        if (total <= 0) {
            for (auto& r : recipients) r.weight = 1;
        }
    }
    // Only "esit" can get here with nobody, when the staff list is empty although there are tips.
    if (recipients.empty()) return std::vector<TipShare>{};

    const auto cents = split_cents(pool, recipients);
    std::vector<TipShare> out;
    out.reserve(recipients.size());
    for (std::size_t i = 0; i < recipients.size(); ++i) {
        out.push_back(TipShare{recipients[i].staff_id, std::move(recipients[i].name), cents_to_lira(cents[i])});
    }
    return out;
}

nlohmann::ordered_json serialize_tip_entry(const TipEntry& entry) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["staff_id"] = store::or_null(entry.staff_id);
    out["staff_name"] = entry.staff_name;
    out["session_count"] = entry.session_count;
    out["tip_total"] = entry.tip_total;
    return out;
}

nlohmann::ordered_json serialize_tip_share(const TipShare& share) {
    return nlohmann::ordered_json::array({store::or_null(share.staff_id), share.name, share.amount});
}

}  // namespace tavolin::reports
