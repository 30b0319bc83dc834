/*
 * Stores, cancels and lists the venue's expenses, with the drawer movement kept in step.
 * create_expense runs its checks, answers a repeated key from the stored row, and otherwise writes
 * the movement and the expense under one transaction. cancel_expense runs cancel_unit through the
 * manager verification; that stamps the row as deleted and may write an opposite movement. The
 * lists and expense_by_id go through read_expenses, whose fixed select leaves out cancelled rows,
 * so a cancelled expense is gone from all of them.
 */
#include "core/pos/day/expenses.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <utility>
#include <variant>

#include "core/pos/business/windows.hpp"
#include "core/pos/day/cash_movements.hpp"
#include "core/pos/staff/audit.hpp"
#include "core/pos/staff/guards.hpp"
#include "core/pos/staff/login.hpp"
#include "core/pos/store/business_day.hpp"
#include "core/pos/store/day_records.hpp"
#include "core/pos/store/meta.hpp"
#include "core/util/ids.hpp"
#include "core/util/json.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"

namespace tavolin::day {

namespace {

// The column order is a contract with the numbers 0 to 16 in read_expenses: a column added in the
// middle shifts every field after it. The text ends inside the WHERE clause, so callers append
// "AND ..." and then an ORDER BY if they need one.
constexpr std::string_view kSelect =
    "SELECT e.local_id, e.uid, e.day_session_id, e.business_id, e.supplier, e.invoice_no, e.category, "
    "e.amount_cents, e.vat_cents, e.payment_method, e.from_drawer, e.paid_to, e.cash_movement_id, e.staff_id, "
    "s.name, e.note, e.created_at FROM expenses e LEFT JOIN staff s ON s.id = e.staff_id WHERE e.deleted_at IS NULL ";

template <class... Args>
Result<std::vector<Expense>> read_expenses(Connection& conn, std::string_view where, const Args&... args) {
    // The where text is joined into the SQL as it is, so it must be fixed text from this file;
    // values go in through the ?n parameters.
    auto stmt = conn.prepare(std::string(kSelect) + std::string(where));
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto b = stmt->bind_all(args...); !b) return fail(std::move(b.error()));
    std::vector<Expense> out;
    while (true) {
        auto more = stmt->step();
        if (!more) return fail(std::move(more.error()));
        if (!*more) return out;
        Expense e;
        auto read = [&]<class T>(int col, T& field) -> Status {
            auto v = stmt->get<T>(col);
            if (!v) return fail(std::move(v.error()));
            field = std::move(*v);
            return {};
        };
        for (Status s : {read(0, e.local_id), read(1, e.uid), read(2, e.day_session_id), read(3, e.business_id),
                         read(4, e.supplier), read(5, e.invoice_no), read(6, e.category), read(7, e.amount_cents),
                         read(8, e.vat_cents), read(9, e.payment_method), read(10, e.from_drawer), read(11, e.paid_to),
                         read(12, e.cash_movement_id), read(13, e.staff_id), read(14, e.staff_name), read(15, e.note),
                         read(16, e.created_at)}) {
            if (!s) return fail(std::move(s.error()));
        }
        out.push_back(std::move(e));
    }
}

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& codes, std::string_view code) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// The checks that need no store, in the screen's order after the manager's login.
Status check_input(const ExpenseInput& in) {
    if (trim(in.supplier).empty()) return fail("tedarikçi/firma adı boş olamaz");
    if (!one_of(kExpenseCategories, in.category)) return fail(fmt::format("geçersiz kategori: {}", in.category));
    if (!one_of(kExpenseMethods, in.payment_method)) {
        return fail(fmt::format("geçersiz ödeme yöntemi: {}", in.payment_method));
    }
    if (in.amount_cents <= 0) return fail("tutar pozitif olmalı");
    // A missing VAT counts as 0, and VAT equal to the whole amount still passes: for 12000 cents,
    // 0 to 12000 are accepted and 12001 is refused. The amount is already known to be positive
    // here, so the range is never empty.
    const std::int64_t vat = in.vat_cents.value_or(0);
    if (vat < 0 || vat > in.amount_cents) return fail("KDV 0 ile toplam tutar arasında olmalı");
    if (in.from_drawer.value_or(false)) {
        if (in.payment_method != "nakit") return fail("kasadan ödeme yalnız nakit için geçerlidir");
        if (!trimmed_or_none(in.paid_to)) return fail("kasadan para alındıysa parayı alan kişi yazılmalıdır");
    }
    return {};
}

// Supplier Manav, invoice A-17 and receiver kurye give "Manav / A-17 — alan: kurye"; a blank
// invoice number drops the middle part. The number is trimmed for the blank test only and joined
// in as typed.
std::string drawer_note(const ExpenseInput& in) {
    std::string note = trim(in.supplier);
    if (in.invoice_no && !trim(*in.invoice_no).empty()) note += " / " + *in.invoice_no;
    note += " — alan: " + trim(in.paid_to.value_or(""));
    return note;
}

// The expense already stored under the key: read back when it is the same one, a refusal when it is another.
Result<std::optional<Expense>> replay(Connection& conn, const std::string& key, const ExpenseInput& in) {
    // This lookup also sees cancelled rows, while expense_by_id below does not: repeating the key
    // of a cancelled expense ends in "gider bulunamadı" and writes no second expense.
    auto rows = conn.query_rows<std::int64_t, std::string, std::int64_t, std::string, bool>(
        "SELECT local_id, supplier, amount_cents, payment_method, from_drawer FROM expenses WHERE idem_uid = ?1", key);
    if (!rows) return fail(std::move(rows.error()));
    if (rows->empty()) return std::optional<Expense>{};
    const auto& [id, supplier, amount, method, from_drawer] = rows->front();
    // The stored supplier was trimmed on insert, so the new one is trimmed before comparing;
    // otherwise a repeat with a trailing space would look like a different expense. Category, VAT
    // and note take no part: a repeat that differs only there gets the stored expense back
    // unchanged.
    if (supplier != trim(in.supplier) || amount != in.amount_cents || method != in.payment_method ||
        from_drawer != in.from_drawer.value_or(false)) {
        return fail(std::string(kIdemConflict));
    }
    auto stored = expense_by_id(conn, id);
    if (!stored) return fail(std::move(stored.error()));
    return std::optional(std::move(*stored));
}

// An empty result means the approval is still open, and monostate means the cancellation is done.
// The empty one returns before the transaction starts, so the unit can be run again from the top
// with verified filled in.
Result<std::optional<std::monostate>> cancel_unit(Connection& conn, const ExpenseCancelInput& in,
                                                  const std::optional<staff::Staff>& verified, const Clock& clock) {
    if (auto s = staff::require_manager_session(conn); !s) return fail(std::move(s.error()));
    if (auto s = staff::require_cashier_login(conn); !s) return fail(std::move(s.error()));
    auto expense = expense_by_id(conn, in.id);
    if (!expense) return fail(std::move(expense.error()));
    bool day_closed = false;
    std::optional<std::int64_t> approver;
    // An expense written with no day open has no session to look up and is treated like one of an
    // open day: no approval is asked for.
    if (expense->day_session_id) {
        auto day = store::day_session_by_id(conn, *expense->day_session_id);
        if (!day) return fail(std::move(day.error()));
        day_closed = day->closed_at.has_value();
    }
    if (day_closed) {
        auto approval = staff::approval_in_unit(conn, in.approver_pin, verified, clock);
        if (!approval) return fail(std::move(approval.error()));
        if (!*approval) return std::optional<std::monostate>{};
        approver = (*approval)->approved_by;
        // Approval may come without a named approver; the logged-in cashier then goes on the audit
        // row, and with nobody logged in approver stays empty.
        if (!approver) {
            auto who = staff::current_cashier(conn);
            if (!who) return fail(std::move(who.error()));
            if (*who) approver = (*who)->id;
        }
    }

    const SysTime now = clock.now();
    auto tx = store::Transaction::begin(conn, store::Transaction::Mode::Immediate);
    if (!tx) return fail(std::move(tx.error()));
    // Money moves back only for drawer expenses. On an open day this happens whatever
    // cash_returned_today says; on a closed day only when that flag is set. A bank expense, or a
    // closed day's drawer expense without the flag, leaves the drawer alone.
    const bool reverse = expense->from_drawer && (!day_closed || in.cash_returned_today);
    if (reverse) {
        std::string note = "gider iptali: " + expense->supplier;
        if (in.reason && !in.reason->empty()) note += " — " + *in.reason;
        if (day_closed) note += " (kapalı günün gideri, para bugün kasaya geri kondu)";
        // A paid_out for 4500 cents is met by a paid_in of 45.00. No key is passed; a second
        // cancel stops earlier, because expense_by_id no longer finds the row.
        auto movement =
            add_cash_movement(conn, kPaidIn, "diger", cents_to_lira(expense->amount_cents), note, std::nullopt, now);
        if (!movement) return fail(std::move(movement.error()));
    }
    const std::string stamp = format_rfc3339(now);
    // updated_at moves together with deleted_at: the sync pass finds changed rows by updated_at,
    // so without it the cancellation would go unnoticed there.
    if (auto s = conn.execute("UPDATE expenses SET deleted_at = ?1, updated_at = ?1 WHERE local_id = ?2 AND "
                              "deleted_at IS NULL",
                              stamp, in.id);
        !s) {
        return fail(std::move(s.error()));
    }
    // This row is part of the cancellation, not a best-effort log: if it cannot be written, the
    // function returns before the commit.
    auto audit = staff::insert_audit_log(
        conn, "expense_cancel", expense->uid, expense->local_id, money_text(cents_to_lira(expense->amount_cents)),
        std::string(reverse ? "kasa: ters giriş yazıldı" : "kasa: dokunulmadı"), in.reason, approver, now);
    if (!audit) return fail(std::move(audit.error()));
    if (auto s = tx->commit(); !s) return fail(std::move(s.error()));
    return std::optional(std::monostate{});
}

}  // namespace

Status from_json_strict(const nlohmann::json& value, ExpenseInput& out) {
    if (!value.is_object()) return fail(fmt::format("input bir nesne olmalı, {} geldi", json::kind_name(value)));
    // Filled aside and moved to out only after every field has parsed, so a failed call leaves the
    // caller's object as it was.
    ExpenseInput in;
    auto take = [&]<class T>(Result<T> r, T& field) -> Status {
        if (!r) return fail(std::move(r.error()));
        field = std::move(*r);
        return {};
    };
    for (Status s :
         {take(json::get_opt_int(value, "business_id"), in.business_id),
          take(json::get_string(value, "supplier"), in.supplier),
          take(json::get_opt_string(value, "invoice_no"), in.invoice_no),
          take(json::get_string(value, "category"), in.category),
          take(json::get_int(value, "amount_cents"), in.amount_cents),
          take(json::get_opt_int(value, "vat_cents"), in.vat_cents),
          take(json::get_string(value, "payment_method"), in.payment_method),
          take(json::get_opt_bool(value, "from_drawer"), in.from_drawer),
          take(json::get_opt_string(value, "paid_to"), in.paid_to), take(json::get_opt_string(value, "note"), in.note),
          take(json::get_opt_string(value, "idem_uid"), in.idem_uid)}) {
        if (!s) return s;
    }
    out = std::move(in);
    return {};
}

Result<Expense> expense_by_id(Connection& conn, std::int64_t id) {
    auto rows = read_expenses(conn, "AND e.local_id = ?1", id);
    if (!rows) return fail(std::move(rows.error()));
    if (rows->empty()) return fail(fmt::format("gider bulunamadı: {}", id));
    return std::move(rows->front());
}

Result<Expense> create_expense(Connection& conn, const ExpenseInput& in, SysTime now) {
    if (auto s = staff::require_manager_session(conn); !s) return fail(std::move(s.error()));
    if (auto s = check_input(in); !s) return fail(std::move(s.error()));
    const auto key = idem_key(in.idem_uid);
    // The replay comes before the business, cashier login and open day checks, so a repeat of a
    // request that went through still gets its expense after the day has been closed.
    if (key) {
        auto stored = replay(conn, *key, in);
        if (!stored) return fail(std::move(stored.error()));
        if (*stored) return std::move(**stored);
    }
    const std::int64_t business_id = in.business_id.value_or(1);
    if (in.business_id) {
        auto found = conn.query_value<std::int64_t>("SELECT COUNT(*) FROM businesses WHERE id = ?1", business_id);
        if (!found) return fail(std::move(found.error()));
        if (found->value_or(0) == 0) return fail(fmt::format("geçersiz işletme: {}", business_id));
    }

    // From here on the write lock is held, so the day found open, the active staff and the rows
    // written all belong to the same state of the database.
    auto tx = store::Transaction::begin(conn, store::Transaction::Mode::Immediate);
    if (!tx) return fail(std::move(tx.error()));
    if (auto s = staff::require_cashier_login(conn); !s) return fail(std::move(s.error()));
    auto open = store::open_day_session(conn);
    if (!open) return fail(std::move(open.error()));
    const bool from_drawer = in.from_drawer.value_or(false);
    if (from_drawer && !*open) return fail("gün kapalı — kasadan ödeme kaydedilemez");
    const auto staff_id = store::load_active_staff_id(conn);
    std::optional<std::int64_t> movement_id;
    if (from_drawer) {
        const std::optional<std::string> movement_key = key ? std::optional("expense-cash-" + *key) : std::nullopt;
        // The movement comes first because the expense row stores its id.
        auto movement = add_cash_movement(conn, kPaidOut, "gider_fatura", cents_to_lira(in.amount_cents),
                                          drawer_note(in), movement_key, now);
        if (!movement) return fail(std::move(movement.error()));
        movement_id = *movement;
    }
    const std::string stamp = format_rfc3339(now);
    // Without an open day a non-drawer expense is still saved, with a NULL session;
    // business_day_expenses later finds it by its creation time.
    std::optional<std::int64_t> day_id;
    if (*open) day_id = (*open)->id;
    if (auto s = conn.execute(
            "INSERT INTO expenses (uid, day_session_id, business_id, supplier, invoice_no, category, amount_cents, "
            "vat_cents, payment_method, from_drawer, cash_movement_id, staff_id, note, created_at, paid_to, idem_uid, "
            "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?14)",
            new_uuid(), day_id, business_id, trim(in.supplier), trimmed_or_none(in.invoice_no), in.category,
            in.amount_cents, in.vat_cents.value_or(0), in.payment_method, from_drawer, movement_id, staff_id,
            trimmed_or_none(in.note), stamp, trimmed_or_none(in.paid_to), key);
        !s) {
        return fail(std::move(s.error()));
    }
    // Must be read after the expense insert: a movement's insert would have set this value before
    // it.
    const std::int64_t id = conn.last_insert_rowid();
    if (auto s = tx->commit(); !s) return fail(std::move(s.error()));
    return expense_by_id(conn, id);
}

Status cancel_expense(const store::StoreHandle& store, const ExpenseCancelInput& input, const Clock& clock) {
    auto done = staff::with_verified_manager<std::monostate>(
        store, input.approver_pin, clock, [&](Connection& conn, const std::optional<staff::Staff>& verified) {
            // The unit captures only the input and the clock; whatever it needs from the store is
            // read afresh on each call, so no stale row survives from one call to the next.
            return cancel_unit(conn, input, verified, clock);
        });
    if (!done) return fail(std::move(done.error()));
    return {};
}

Status require_expense_view(Connection& conn) {
    if (auto s = staff::require_staff_permission(conn, "reports", "gider görüntüleme"); !s) return s;
    return staff::require_capability(conn, staff::CapabilityKind::reports);
}

Result<std::vector<Expense>> day_expenses(Connection& conn, std::optional<std::int64_t> day_session_id) {
    if (!day_session_id) {
        auto open = store::open_day_session(conn);
        if (!open) return fail(std::move(open.error()));
        if (!*open) return std::vector<Expense>{};
        day_session_id = (*open)->id;
    }
    return read_expenses(conn, "AND e.day_session_id = ?1 ORDER BY e.created_at DESC, e.local_id DESC",
                         *day_session_id);
}

Result<std::vector<Expense>> range_expenses(Connection& conn, const std::optional<std::string>& day,
                                            const std::optional<std::string>& from,
                                            const std::optional<std::string>& to) {
    const business::ReportWindow window = business::business_day_windows(conn, day, from, to);
    if (window.to) {
        return read_expenses(conn,
                             "AND e.created_at >= ?1 AND e.created_at <= ?2 "
                             "ORDER BY e.created_at DESC, e.local_id DESC",
                             window.from, *window.to);
    }
    return read_expenses(conn, "AND e.created_at >= ?1 ORDER BY e.created_at DESC, e.local_id DESC", window.from);
}

Result<std::vector<Expense>> business_day_expenses(Connection& conn, std::string_view day) {
    const auto bounds = business::calendar_day_bounds(day);
    if (!bounds) return std::vector<Expense>{};
    const auto start = parse_rfc3339(bounds->first);
    const auto end = parse_rfc3339(bounds->second);
    if (!start || !end) return std::vector<Expense>{};
    // Sessions opened a day either side, then kept when their local opening date is the day.
    auto sessions = conn.query_rows<std::int64_t, std::string>(
        "SELECT id, opened_at FROM day_sessions WHERE opened_at >= ?1 AND opened_at <= ?2",
        format_rfc3339(*start - std::chrono::hours(24)), format_rfc3339(*end + std::chrono::hours(24)));
    if (!sessions) return fail(std::move(sessions.error()));
    std::vector<Expense> out;
    for (const auto& [id, opened_at] : *sessions) {
        const auto instant = parse_rfc3339(opened_at);
        // The date of the opening decides, not that of the expense: with a day opened at 18:00 on
        // the 5th, an expense entered at 01:30 on the 6th still belongs to the 5th. The wide query
        // only limits the rows; without this exact test neighbouring days would slip in.
        if (!instant || store::day_string_in_tz(*instant, store::business_tz()) != day) continue;
        auto rows = read_expenses(conn, "AND e.day_session_id = ?1", id);
        if (!rows) return fail(std::move(rows.error()));
        out.insert(out.end(), rows->begin(), rows->end());
    }
    const business::ReportWindow window =
        business::business_day_windows(conn, std::string(day), std::nullopt, std::nullopt);
    // Expenses without a session cannot be among those collected above, so none appears twice.
    auto loose = window.to ? read_expenses(conn,
                                           "AND e.day_session_id IS NULL AND e.created_at >= ?1 AND "
                                           "e.created_at <= ?2",
                                           window.from, *window.to)
                           : read_expenses(conn, "AND e.day_session_id IS NULL AND e.created_at >= ?1", window.from);
    if (!loose) return fail(std::move(loose.error()));
    out.insert(out.end(), loose->begin(), loose->end());
    // The pieces arrive session by session, so the newest-first order has to be made here; at
    // equal times the higher local_id goes first, the same rule as in the SQL of the other lists.
    std::sort(out.begin(), out.end(), [](const Expense& a, const Expense& b) {
        return a.created_at != b.created_at ? a.created_at > b.created_at : a.local_id > b.local_id;
    });
    return out;
}

nlohmann::ordered_json expense_meta() {
    nlohmann::ordered_json categories = nlohmann::ordered_json::array();
    for (std::string_view c : kExpenseCategories) categories.push_back(c);
    nlohmann::ordered_json methods = nlohmann::ordered_json::array();
    for (std::string_view m : kExpenseMethods) methods.push_back(m);
    // array() is spelled out because a plain brace list turns into an object when all its elements
    // look like key and value pairs. The position, categories first, is the only label the two
    // lists have.
    return nlohmann::ordered_json::array({categories, methods});
}

}  // namespace tavolin::day
