/*
 * Stores the tip of an open bill and applies a tip pool over a range of days. The audit log is the
 * memory of what was applied: each share becomes a row whose ref is the distribution key, and a
 * later application reads those keys back to refuse a range with a day in common. The overlap
 * check, the shares and the open day are settled before the transaction begins; the audit rows and
 * the single cash movement are then committed together.
 */
#include "core/pos/tips/tips.hpp"

#include <fmt/format.h>

#include <cmath>
#include <utility>
#include <vector>

#include "core/pos/day/shifts.hpp"
#include "core/pos/reports/tip_pool.hpp"
#include "core/pos/staff/audit.hpp"
#include "core/pos/store/cashier_login.hpp"
#include "core/pos/store/day_records.hpp"
#include "core/pos/store/meta.hpp"
#include "core/util/money.hpp"

namespace tavolin::tips {
namespace {

// Written with each share and used to look the earlier keys up again; if the two uses differed,
// applied_overlap would miss earlier distributions.
constexpr std::string_view kAction = "tip_distribution";

// Both days belong to the range. They are compared as text, which is date order only for a
// fixed-width, year-first form such as 2024-05-01.
struct DayRange {
    std::string first;
    std::string last;
};

// The days of a stored key; none for a text that is not one.
std::optional<DayRange> key_days(std::string_view key) {
    // Only the first two colons split the key, so the days must contain none, while the mode may.
    const auto a = key.find(':');
    if (a == std::string_view::npos) return std::nullopt;
    const auto b = key.find(':', a + 1);
    if (b == std::string_view::npos) return std::nullopt;
    return DayRange{std::string(key.substr(0, a)), std::string(key.substr(a + 1, b - a - 1))};
}

// The key of an applied distribution that this one would pay again, none when there is none.
Result<std::optional<std::string>> applied_overlap(store::Connection& conn, const TipApplication& input,
                                                   const std::string& key) {
    // DISTINCT because a distribution writes one row per share, all with the same ref.
    auto refs = conn.query_rows<std::string>(
        "SELECT DISTINCT ref FROM pos_audit_log WHERE action = ?1 AND ref IS NOT NULL ORDER BY ref", kAction);
    if (!refs) return fail(std::move(refs.error()));
    for (auto& [ref] : *refs) {
        // Equality is tested first, so a repeated key is found even where the range test below
        // would not match, as with a first day after the last.
        if (ref == key) return std::optional<std::string>(ref);
        auto days = key_days(ref);
        // Two ranges meet when each begins no later than the other ends: 05-01..05-07 and
        // 05-07..05-10 share a day and clash, 05-08..05-10 does not.
        if (days && days->first <= input.last_day && input.first_day <= days->last) {
            return std::optional<std::string>(ref);
        }
    }
    return std::optional<std::string>{};
}

std::string movement_note(const TipApplication& input, const std::vector<reports::TipShare>& shares) {
    std::string list;
    for (const auto& s : shares) {
        if (!list.empty()) list += ", ";
        list += fmt::format("{} {}", s.name, money_text(s.amount));
    }
    return fmt::format("bahşiş dağıtımı {}..{} ({}) — {} kişi: {}", input.first_day, input.last_day, input.mode,
                       shares.size(), list);
}

}  // namespace

Status set_session_tip(store::Connection& conn, std::int64_t session_id, double tip) {
    auto active = store::count_active_staff(conn);
    if (!active) return fail(std::move(active.error()));
    // A login is asked for only when there is active staff; with a count of 0 the tip is accepted
    // without one.
    if (*active > 0 && !store::load_active_staff_id(conn)) {
        return fail("bahşiş girmek için aktif kasiyer oturumu gerekli");
    }
    // The finite test is needed besides the sign test: not-a-number compares false with 0 and
    // would pass as non-negative.
    if (!std::isfinite(tip) || tip < 0) return fail("bahşiş negatif/geçersiz olamaz");
    const double rounded = round2(tip) + 0.0;  // negative zero is stored as zero
    if (auto s =
            conn.execute("UPDATE sessions SET tip = ?1 WHERE local_id = ?2 AND status = 'open'", rounded, session_id);
        !s) {
        return s;
    }
    // SQLite counts a matched row even when its value stays the same, so typing the same tip twice
    // is no error; 0 means no open bill has this id.
    if (conn.changes() == 0) return fail(fmt::format("açık adisyon bulunamadı: {}", session_id));
    return {};
}

std::string distribution_key(std::string_view first, std::string_view last, std::string_view mode) {
    return fmt::format("{}:{}:{}", first, last, mode);
}

Result<std::int64_t> apply_tip_distribution(store::Connection& conn, const TipApplication& input, SysTime now) {
    const std::string key = distribution_key(input.first_day, input.last_day, input.mode);
    auto earlier = applied_overlap(conn, input, key);
    if (!earlier) return fail(std::move(earlier.error()));
    if (*earlier) {
        return fail(fmt::format("bu tarih araligi ({}) icin bahsis dagitimi zaten uygulanmis", **earlier));
    }
    auto shares = reports::distribute_tip_pool(conn, input.first_day, input.last_day, input.mode);
    if (!shares) return fail(std::move(shares.error()));
    if (shares->empty()) return fail("dagitilacak bahsis havuzu yok");

    std::optional<store::DaySession> open_day;
    // The day is looked up before anything is written, so a payout on a closed day leaves no audit
    // rows behind.
    if (input.paid_from_drawer) {
        auto read = store::open_day_session(conn);
        if (!read) return fail(std::move(read.error()));
        if (!*read) {
            return fail(
                "POS_ERR:DAY_CLOSED:Gün kapalı — bahşiş kasadan ödenecekse önce günü açın (ya da 'kasadan "
                "ödenmedi' seçeneğiyle uygulayın)");
        }
        open_day = std::move(*read);
    }
    // The cash-out is the sum of the shares actually written, rounded again to drop binary
    // residue: 0.1 + 0.2 adds up to slightly more than 0.3.
    double sum = 0;
    for (const auto& s : *shares) sum += s.amount;
    const double total = round2(sum);

    // Immediate takes SQLite's write lock at the start instead of at the first insert.
    auto tx = store::Transaction::begin(conn, store::Transaction::Mode::Immediate);
    if (!tx) return fail(std::move(tx.error()));
    for (const auto& s : *shares) {
        auto row = staff::insert_audit_log(conn, kAction, key, s.staff_id, std::string(),
                                           fmt::format("{}|{}", money_text(s.amount), s.name), input.mode,
                                           input.approved_by, now);
        if (!row) return fail(std::move(row.error()));
    }
    // open_day is set only for a payout from the drawer. A zero total still leaves its audit rows
    // but makes no cash movement.
    if (open_day && total > 0) {
        auto shift = store::open_shift(conn);
        if (!shift) return fail(std::move(shift.error()));
        // The movement needs an open day but not an open shift; without one its shift_id is null.
        const std::optional<std::int64_t> shift_id = *shift ? std::optional((*shift)->id) : std::nullopt;
        if (auto s = conn.execute(
                "INSERT INTO cash_movements (kind, amount, reason, note, staff_id, day_session_id, shift_id, "
                "created_at) VALUES ('paid_out', ?1, 'tip_distribution', ?2, ?3, ?4, ?5, ?6)",
                total, movement_note(input, *shares), input.approved_by, open_day->id, shift_id, format_rfc3339(now));
            !s) {
            return fail(std::move(s.error()));
        }
    }
    if (auto c = tx->commit(); !c) return fail(std::move(c.error()));
    return static_cast<std::int64_t>(shares->size());
}

}  // namespace tavolin::tips
