#pragma once

// Cash put into or taken out of the drawer outside sales and sale refunds. Every movement belongs to the day that
// was open when it was written; the drawer reckoning adds paid_in and subtracts every other kind by `created_at`.
// Other flows write into the same table with reasons of their own (cross-day refunds and corrections, tips): those
// rows are special records that the day screen lists but never changes. Amounts are lira.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"
#include "core/util/time.hpp"

namespace tavolin::day {

using store::Connection;

inline constexpr std::string_view kPaidIn = "paid_in";
inline constexpr std::string_view kPaidOut = "paid_out";
inline constexpr std::string_view kIdemConflict =
    "idempotency anahtari cakisti: bu anahtarla FARKLI bir kayit zaten islendi";

// The reasons an operator may choose, per kind, in the order the screen offers them.
inline constexpr std::string_view kPaidInReasons[] = {"kasa_takviye", "iade_gelir", "diger"};
inline constexpr std::string_view kPaidOutReasons[] = {"tedarikci_odeme", "personel_avans", "gider_fatura",
                                                       "kasa_transfer",   "bahsis_odeme",   "diger"};

// "gecersiz hareket tipi: <kind>" for a kind other than paid_in / paid_out (exactly), "gecersiz gerekce: '<r>'"
// for a reason outside the kind's list.
Status check_cash_reason(std::string_view kind, std::string_view reason);

// The bound of the add and edit screens: finite and above zero ("tutar pozitif olmali"), at most 1,000,000.
Status check_movement_amount(double amount);

// The key as stored: trimmed, none when empty.
std::optional<std::string> idem_key(const std::optional<std::string>& key);

// Writes one movement into the open day with the logged-in cashier and the open shift. A key already stored
// answers its row at once (even of a day closed since) when kind, rounded amount and reason agree, and refuses
// with kIdemConflict when they do not. Opens no transaction: inside the caller's it commits or rolls back with it.
Result<std::int64_t> add_cash_movement(Connection& conn, std::string_view kind, std::string_view reason, double amount,
                                       const std::optional<std::string>& note,
                                       const std::optional<std::string>& idem_uid, SysTime now);

// The day screen's add: the amount bound, for paid_out the void capability and permission, then the writer.
Result<std::int64_t> add_cash_movement_checked(Connection& conn, std::string_view kind, double amount,
                                               std::string_view reason, const std::optional<std::string>& note,
                                               const std::optional<std::string>& idem_uid, SysTime now);

struct CashMovement {
    std::int64_t local_id = 0;
    std::string kind;
    double amount = 0;
    std::string reason;
    std::optional<std::string> note;
    std::optional<std::int64_t> staff_id;
    std::string staff_name;  // empty when the row names no member
    std::string created_at;

    friend bool operator==(const CashMovement&, const CashMovement&) = default;
};

void to_json(nlohmann::ordered_json& j, const CashMovement& m);

// Every movement of the open day, newest id first; empty when no day is open.
Result<std::vector<CashMovement>> open_day_movements(Connection& conn);

// "{sign}{amount} TL · {reason} · {note or —}", the sign "-" for paid_out and "+" for any other kind.
std::string movement_summary(std::string_view kind, double amount, std::string_view reason,
                             const std::optional<std::string>& note);

struct MovementEdit {
    std::int64_t local_id = 0;
    std::string kind;
    double amount = 0;
    std::string reason;
    std::optional<std::string> note;
    std::string edit_reason;
};

// A manager's change of an operator's movement of the open day; the audit row is best-effort.
Status edit_cash_movement(Connection& conn, const MovementEdit& edit, SysTime now);
// The same for removing one.
Status delete_cash_movement(Connection& conn, std::int64_t local_id, std::string_view delete_reason, SysTime now);

}  // namespace tavolin::day
