/*
 * Reads rows of the shifts table into Shift records and writes a record out as a JSON object. The
 * four queries differ only in the clause they hand to read_shifts, which selects one fixed column
 * list and decodes each row with read_shift. A query or decoding error passes through to the
 * caller, and no partly read list is returned.
 */
#include "core/pos/store/shift_records.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/pos/store/record_rows.hpp"
#include "core/pos/store/row_read.hpp"

namespace tavolin::store {
namespace {

using detail::col;
using detail::lira;
using detail::or_null;
using OJson = nlohmann::ordered_json;

// The position of each name here is the index read_shift uses, so a column added or moved must
// change in both places.
constexpr std::string_view kShiftColumns =
    "id, day_session_id, staff_id, opened_at, closed_at, opening_float_cents, counted_cash_cents, "
    "expected_cash_cents, over_short_cents, note, variance_reason, approved_by_staff_id";

Result<Shift> read_shift(const Statement& row) {
    std::optional<Error> failure;
    const auto get = [&](int index, auto& out) { col(row, index, out, failure); };
    Shift s;
    // A plain integer makes a NULL opening_float_cents an error, while the three optionals below
    // read NULL as empty.
    std::int64_t opening = 0;
    std::optional<std::int64_t> counted, expected, over_short;
    get(0, s.id);
    get(1, s.day_session_id);
    get(2, s.staff_id);
    get(3, s.opened_at);
    get(4, s.closed_at);
    get(5, opening);
    get(6, counted);
    get(7, expected);
    get(8, over_short);
    get(9, s.note);
    get(10, s.variance_reason);
    get(11, s.approved_by_staff_id);
    if (failure) return fail(std::move(*failure));
    s.opening_float = lira(opening);
    s.counted_cash = lira(counted);
    s.expected_cash = lira(expected);
    s.over_short = lira(over_short);
    return s;
}

// `where` is spliced into the SQL text, so it has to be fixed text, with values passed as ?n
// parameters through `args`.
template <class... Args>
Result<std::vector<Shift>> read_shifts(Connection& conn, std::string_view where, const Args&... args) {
    return detail::read_all<Shift>(conn, fmt::format("SELECT {} FROM shifts {}", kShiftColumns, where), read_shift,
                                   args...);
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const Shift& s) {
    j = OJson::object();
    j["id"] = s.id;
    j["day_session_id"] = s.day_session_id;
    j["staff_id"] = or_null(s.staff_id);
    j["opened_at"] = s.opened_at;
    j["closed_at"] = or_null(s.closed_at);
    j["opening_float"] = finite_or_null(s.opening_float);
    j["counted_cash"] = finite_or_null(s.counted_cash);
    j["expected_cash"] = finite_or_null(s.expected_cash);
    j["over_short"] = finite_or_null(s.over_short);
    j["note"] = or_null(s.note);
    j["variance_reason"] = or_null(s.variance_reason);
    j["approved_by_staff_id"] = or_null(s.approved_by_staff_id);
}

Result<std::optional<Shift>> open_shift(Connection& conn) {
    return detail::first_row(read_shifts(conn, "WHERE closed_at IS NULL LIMIT 1"));
}

Result<Shift> shift_by_id(Connection& conn, std::int64_t id) {
    auto rows = read_shifts(conn, "WHERE id = ?1", id);
    if (!rows) return fail(std::move(rows.error()));
    if (rows->empty()) return fail(fmt::format("vardiya bulunamadi: {}", id));
    return std::move(rows->front());
}

Result<std::vector<Shift>> day_shifts(Connection& conn, std::int64_t day_session_id) {
    return read_shifts(conn, "WHERE day_session_id = ?1 ORDER BY id", day_session_id);
}

Result<std::vector<Shift>> shifts_opened_between(Connection& conn, std::string_view start,
                                                 const std::optional<std::string>& end) {
    // Times compare as text. Without an end, ?2 is NULL and COALESCE gives '~', which sorts after
    // any digit a timestamp starts with, so the range has no upper limit.
    return read_shifts(conn, "WHERE opened_at >= ?1 AND opened_at < COALESCE(?2, '~') ORDER BY id", start, end);
}

}  // namespace tavolin::store
