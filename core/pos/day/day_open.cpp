/*
 * Opens a business day in two separately committed steps: open_day checks the request, insert_day
 * numbers and writes the session, and enqueue_day_open then queues the event for the cloud. The
 * instant passed in may be moved forward once, and from there on both steps use the same value.
 * The result is read back from the table, so the caller sees the row as stored.
 */
#include "core/pos/day/day_open.hpp"

#include <fmt/format.h>

#include <cstdint>

#include "core/config/logging.hpp"
#include "core/pos/outbox/outbox.hpp"
#include "core/pos/staff/guards.hpp"
#include "core/util/json.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"

namespace tavolin::day {
namespace {

constexpr std::string_view kLogTarget = "sorvata_agent_core::pos::day";

struct NewDay {
    std::int64_t id = 0;
    std::int64_t z_no = 0;
    std::string opened_at;
};

Result<NewDay> insert_day(Connection& conn, double opening_float, const std::optional<std::string>& note, SysTime now) {
    // The write lock is taken before MAX(z_no) is read, so no other connection can claim the same
    // number between the read and the insert. With 41 as the highest number the day gets 42; an
    // empty table gives 0 + 1 = 1.
    auto tx = store::Transaction::begin(conn, store::Transaction::Mode::Immediate);
    if (!tx) return fail(std::move(tx.error()));
    // Over every day, open or closed: a reopened and re-closed day keeps its own number.
    auto z_no = conn.query_value<std::int64_t>("SELECT COALESCE(MAX(z_no), 0) + 1 FROM day_sessions");
    if (!z_no) return fail(std::move(z_no.error()));
    NewDay day{0, z_no->value_or(1), format_rfc3339(now)};
    std::optional<std::string> trimmed;
    if (note) {
        trimmed = trim(*note);
        if (trimmed->empty()) trimmed.reset();
    }
    if (auto s = conn.execute(
            "INSERT INTO day_sessions (z_no, opened_at, opening_float_cents, note) VALUES (?1, ?2, ?3, ?4)", day.z_no,
            day.opened_at, to_cents(opening_float), trimmed);
        !s) {
        return fail(std::move(s.error()));
    }
    // Must be read before another insert on this connection replaces it.
    day.id = conn.last_insert_rowid();
    if (auto c = tx->commit(); !c) return fail(std::move(c.error()));
    return day;
}

Status enqueue_day_open(Connection& conn, const NewDay& day, SysTime now) {
    json::Json payload = {{"local_day_id", day.id}, {"opened_at", day.opened_at}, {"z_no", day.z_no}};
    auto tx = store::Transaction::begin(conn, store::Transaction::Mode::Immediate);
    if (!tx) return fail(std::move(tx.error()));
    // Day 7 gets the key day-open:7, the same on every attempt for that day.
    if (auto s = outbox::outbox_enqueue(conn, "day", day.id, "day.open", json::write_compact_sorted(payload),
                                        fmt::format("day-open:{}", day.id), now);
        !s) {
        return s;
    }
    return tx->commit();
}

}  // namespace

Result<store::DaySession> open_day(Connection& conn, double opening_float, const std::optional<std::string>& note,
                                   SysTime now) {
    if (opening_float < 0) return fail("acilis kasasi negatif olamaz");
    auto open = store::open_day_session(conn);
    if (!open) return fail(std::move(open.error()));
    if (*open) return fail("zaten acik bir gun var — once mevcut gunu kapatin");
    if (auto s = staff::require_cashier_login(conn); !s) return fail(std::move(s.error()));

    // Never before the last close: the windows of consecutive days meet and do not overlap.
    auto last_close = conn.query_value<std::optional<std::string>>("SELECT MAX(closed_at) FROM day_sessions");
    if (!last_close) return fail(std::move(last_close.error()));
    // Three layers: the query result, its row, and a value that is NULL until some day has closed.
    // If the last close was 23:10 and the clock now says 23:08, the day opens at 23:10; a close
    // that cannot be parsed leaves now as it was.
    if (*last_close && **last_close) {
        if (auto closed = parse_rfc3339(***last_close); closed && *closed > now) now = *closed;
    }

    auto day = insert_day(conn, opening_float, note, now);
    if (!day) return fail(std::move(day.error()));

    // The cloud hears of the day with the next pass; the day is open whether or not the row could be written.
    if (auto s = enqueue_day_open(conn, *day, now); !s) {
        log::warn(kLogTarget, "gün açılışı outbox'a yazılamadı (açılış etkilenmedi): {:#}", s.error());
    }
    return store::day_session_by_id(conn, day->id);
}

}  // namespace tavolin::day
