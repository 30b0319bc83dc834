/*
 * Reads business day rows from day_sessions and writes them out as JSON. The queries share one
 * column list and one row reader, so they differ in their WHERE clause alone. Amounts are read as
 * whole kuruş and turned into lira while the record is built. Nothing here changes the table.
 */
#include "core/pos/store/day_records.hpp"

#include <fmt/format.h>

#include <string_view>
#include <utility>

#include "core/pos/store/record_rows.hpp"
#include "core/util/money.hpp"

namespace tavolin::store {
namespace {

using detail::col;
using detail::lira;
using detail::or_null;
using OJson = nlohmann::ordered_json;

// read_day picks these up by position, so a column added or moved here needs the matching index
// changed there.
constexpr std::string_view kDayColumns =
    "id, z_no, opened_at, closed_at, opening_float_cents, counted_cash_cents, expected_cash_cents, "
    "over_short_cents, note, counted_card_cents, counted_meal_card_cents, variance_reason, variance_approved_by";

Result<DaySession> read_day(const store::Statement& row) {
    // The col calls share this slot, and it is looked at once after the last column; the record is
    // returned only if it is still empty.
    std::optional<Error> failure;
    const auto get = [&](int index, auto& out) { col(row, index, out, failure); };
    DaySession d;
    // Amounts go through integer locals because the record holds lira: 12550 kuruş becomes 125.5.
    // The optional ones can be NULL in the table.
    std::int64_t opening = 0;
    std::optional<std::int64_t> counted, expected, over_short, card, meal_card;
    get(0, d.id);
    get(1, d.z_no);
    get(2, d.opened_at);
    get(3, d.closed_at);
    get(4, opening);
    get(5, counted);
    get(6, expected);
    get(7, over_short);
    get(8, d.note);
    get(9, card);
    get(10, meal_card);
    get(11, d.variance_reason);
    get(12, d.variance_approved_by);
    if (failure) return fail(std::move(*failure));
    d.opening_float = lira(opening);
    d.counted_cash = lira(counted);
    d.expected_cash = lira(expected);
    d.over_short = lira(over_short);
    d.counted_card = lira(card);
    d.counted_meal_card = lira(meal_card);
    return d;
}

// `where` is pasted into the SQL as it stands, so it must be fixed text; values belong in `args`,
// which are bound.
template <class... Args>
Result<std::vector<DaySession>> read_days(Connection& conn, std::string_view where, const Args&... args) {
    return detail::read_all<DaySession>(conn, fmt::format("SELECT {} FROM day_sessions {}", kDayColumns, where),
                                        read_day, args...);
}

}  // namespace

// Ordered JSON keeps the members in the order they are assigned here.
void to_json(OJson& j, const DaySession& d) {
    j = OJson::object();
    j["id"] = d.id;
    j["z_no"] = d.z_no;
    j["opened_at"] = d.opened_at;
    j["closed_at"] = or_null(d.closed_at);
    j["opening_float"] = d.opening_float;
    j["counted_cash"] = or_null(d.counted_cash);
    j["expected_cash"] = or_null(d.expected_cash);
    j["over_short"] = or_null(d.over_short);
    j["note"] = or_null(d.note);
    j["counted_card"] = or_null(d.counted_card);
    j["counted_meal_card"] = or_null(d.counted_meal_card);
    j["variance_reason"] = or_null(d.variance_reason);
    j["variance_approved_by"] = or_null(d.variance_approved_by);
}

Result<std::optional<DaySession>> open_day_session(Connection& conn) {
    return detail::first_row(read_days(conn, "WHERE closed_at IS NULL LIMIT 1"));
}

// A failed read is passed on before the test for an open day, so a database error is not reported
// as a closed day.
Status require_day_open(Connection& conn) {
    auto day = open_day_session(conn);
    if (!day) return fail(std::move(day.error()));
    if (!*day) return fail("POS_ERR:DAY_CLOSED:Önce günü açın (gün açık değil)");
    return {};
}

Result<DaySession> day_session_by_id(Connection& conn, std::int64_t id) {
    auto days = read_days(conn, "WHERE id = ?1", id);
    if (!days) return fail(std::move(days.error()));
    if (days->empty()) return fail(fmt::format("gun oturumu bulunamadi: {}", id));
    return std::move(days->front());
}

Result<std::vector<DaySession>> closed_day_sessions(Connection& conn, std::int64_t limit) {
    // Newest is judged by id, not by closing time.
    return read_days(conn, "WHERE closed_at IS NOT NULL ORDER BY id DESC LIMIT ?1", limit);
}

}  // namespace tavolin::store
