/*
 * Matches the incoming cashier's PIN outside the store lock, then closes the running shift and
 * opens the next one under a single hold. shift_handover reads the PIN holders and salt, keeps the
 * match, and loops: a pass checks the lock, the match and the member, plans the close, and either
 * finishes through hand_over or leaves the hold to have the manager's PIN verified and comes back.
 * The order inside hand_over is fixed, since the new shift can open only after the old one is
 * closed and the active cashier changed.
 */
#include "core/pos/day/handover.hpp"

#include <utility>
#include <variant>
#include <vector>

#include "core/config/logging.hpp"
#include "core/pos/staff/audit.hpp"
#include "core/pos/staff/login.hpp"
#include "core/pos/staff/staff.hpp"
#include "core/pos/store/meta.hpp"
#include "core/util/money.hpp"
#include "core/util/time.hpp"

namespace tavolin::day {
namespace {

constexpr std::string_view kLogTarget = "sorvata_agent_core::pos::day";

struct PinRead {
    std::vector<staff::PinHolder> holders;
    std::string salt;
};

// Steps after the new cashier's PIN matched, under one hold.
Result<Shift> hand_over(store::Connection& conn, const HandoverInput& in, const ShiftClosePlan& plan,
                        std::optional<std::int64_t> approver, std::int64_t new_staff_id, const Clock& clock) {
    auto closed = write_shift_close(conn, plan, approver, clock.now());
    if (!closed) return fail(std::move(closed.error()));
    // The id changes after the close was planned, so the plan's login check ran against the
    // outgoing cashier, and before open_shift_store, which stores the active staff id in the new
    // row.
    if (auto s = store::meta_set(conn, "active_staff_id", std::to_string(new_staff_id)); !s) {
        return fail(std::move(s.error()));
    }
    if (auto s = store::meta_set(conn, "active_staff_since", format_rfc3339(clock.now())); !s) {
        return fail(std::move(s.error()));
    }
    // Needs the close above: open_shift_store refuses while a shift is still open.
    auto opened = open_shift_store(conn, in.counted_cash, in.note, clock.now());
    if (!opened) return fail(std::move(opened.error()));
    auto audit = staff::insert_audit_log(conn, "shift_handover", std::nullopt, opened->id,
                                         money_text(closed->counted_cash.value_or(0)), money_text(in.counted_cash),
                                         in.note, std::nullopt, clock.now());
    // By now the new shift is stored, so a failed audit row is only logged and the handover still
    // succeeds.
    if (!audit) log::warn(kLogTarget, "shift_handover audit_log yazılamadı: {:#}", audit.error());
    return opened;
}

}  // namespace

Result<Shift> shift_handover(const store::StoreHandle& store, const HandoverInput& in, const Clock& clock) {
    // plan_shift_close checks this too, but only after the PIN was judged; here a negative amount
    // costs no PIN attempt.
    if (in.counted_cash < 0) return fail("sayilan nakit negatif olamaz");
    auto read = store.with_unit([&](store::Connection& conn) -> Result<PinRead> {
        if (auto s = staff::check_pin_lock(conn, clock); !s) return fail(std::move(s.error()));
        auto salt = staff::device_pin_salt(conn);
        if (!salt) return fail(std::move(salt.error()));
        auto holders = staff::active_pin_holders(conn);
        if (!holders) return fail(std::move(holders.error()));
        return PinRead{std::move(*holders), std::move(*salt)};
    });
    if (!read) return fail(std::move(read.error()));
    const auto match = staff::match_pin(read->holders, read->salt, in.new_staff_pin);

    ShiftCloseInput close{in.counted_cash, in.note, true, in.variance_reason, in.approver_pin};
    struct NeedsPin {};
    std::optional<std::int64_t> approver;
    while (true) {
        auto step = store.with_unit([&](store::Connection& conn) -> Result<std::variant<Shift, NeedsPin>> {
            if (auto s = staff::check_pin_lock(conn, clock); !s) return fail(std::move(s.error()));
            // A mismatch is counted here, not where it was found, because counting works on the
            // connection and so needs the hold.
            if (!match) return fail(staff::count_pin_failure(conn, staff::PinPath::login, clock));
            // The member may have been switched off while the PIN was checked.
            auto member = staff::staff_row(conn, *match);
            if (!member) return fail(std::move(member.error()));
            if (!member->is_active) return fail(staff::count_pin_failure(conn, staff::PinPath::login, clock));
            if (auto s = staff::reset_pin_failures(conn, staff::PinPath::login); !s) {
                return fail(std::move(s.error()));
            }
            auto plan = plan_shift_close(conn, close);
            if (!plan) return fail(std::move(plan.error()));
            // A plan needs approval only if approver_pin was given, which makes the dereference
            // below valid. Once approver is set this branch can't be taken, so the loop ends by
            // the second pass.
            if (plan->needs_approval && !approver) return NeedsPin{};
            auto opened = hand_over(conn, in, *plan, approver, *match, clock);
            if (!opened) return fail(std::move(opened.error()));
            return std::move(*opened);
        });
        if (!step) return fail(std::move(step.error()));
        if (auto* opened = std::get_if<Shift>(&*step)) return std::move(*opened);
        auto manager = staff::verify_manager_pin_unlocked(store, *in.approver_pin, clock);
        if (!manager) return fail(std::move(manager.error()));
        approver = manager->id;
    }
}

}  // namespace tavolin::day
