/*
 * Writes the debits and credits of customer accounts and keeps each stored balance in step with
 * them. A debit or credit goes through the same three steps: insert the row under a uid, move the
 * balance by the signed amount, then queue the row for the outbox. The uid makes a repeat
 * harmless, because an ignored insert skips the other two steps. Reversals are credits whose uid
 * is derived from the debit they take back. No function here opens or rolls back a transaction, so
 * the caller needs one around each call and must roll it back on failure, or a row could stay
 * without its balance change.
 */
#include "core/pos/accounts/ledger.hpp"

#include <fmt/format.h>

#include <cmath>
#include <vector>

#include "core/pos/outbox/outbox.hpp"
#include "core/pos/store/row_read.hpp"
#include "core/util/bounds.hpp"
#include "core/util/ids.hpp"
#include "core/util/json.hpp"
#include "core/util/money.hpp"

namespace tavolin::accounts {

namespace {

using store::col;

std::string not_found(std::int64_t id) { return fmt::format("cari hesap bulunamadı: {}", id); }

// Keeps the key in the payload with a JSON null instead of leaving it out.
json::Json text_or_null(const std::optional<std::string>& v) {
    if (!v) return nullptr;
    return *v;
}

// What a reversal needs from a debit row. read_debit reads the columns by position, so each SELECT
// that feeds it must list local_id, account_local_id and amount in this order.
struct Debit {
    std::int64_t local_id = 0;
    std::int64_t account_id = 0;
    double amount = 0;
};

Result<Debit> read_debit(const store::Statement& stmt) {
    auto id = stmt.get<std::int64_t>(0);
    auto account = stmt.get<std::int64_t>(1);
    auto amount = stmt.get<double>(2);
    if (!id) return fail(std::move(id.error()));
    if (!account) return fail(std::move(account.error()));
    if (!amount) return fail(std::move(amount.error()));
    return Debit{*id, *account, *amount};
}

// Writes the reversal credit of one debit; false when it was written before.
Result<bool> reverse_debit(Connection& conn, const Debit& debit, std::string_view link_column, std::int64_t link_id,
                           std::string_view note, const std::string& now) {
    // The credit goes to the account named on the debit row, for the whole debit amount, so a
    // caller cannot reverse to another account or in part.
    return ar_credit_once(conn, debit.account_id, debit.amount, link_column, link_id, note,
                          ar_reverse_uid(debit.local_id), now);
}

}  // namespace

// Reads by position, so a query must select the columns of kArAccountColumns in that order. The
// failure is checked once after all the reads, and the balance is rounded to hide floating-point
// residue.
Result<ArAccount> read_ar_account(const store::Statement& row) {
    ArAccount a;
    std::optional<Error> failure;
    col(row, 0, a.local_id, failure);
    col(row, 1, a.name, failure);
    col(row, 2, a.phone, failure);
    col(row, 3, a.balance, failure);
    col(row, 4, a.note, failure);
    col(row, 5, a.created_at, failure);
    col(row, 6, a.updated_at, failure);
    col(row, 7, a.uid, failure);
    col(row, 8, a.credit_limit, failure);
    if (failure) return fail(std::move(*failure));
    a.balance = round2(a.balance);
    return a;
}

// Does not filter on deleted, so a deleted account is returned too. Every failure, a database
// error included, is answered with the not-found message.
Result<ArAccount> ar_account_row(Connection& conn, std::int64_t account_id) {
    auto stmt = conn.prepare(fmt::format("SELECT {} FROM ar_accounts WHERE local_id = ?1", kArAccountColumns));
    if (!stmt || !stmt->bind(1, account_id)) return fail(not_found(account_id));
    auto row = stmt->step();
    if (!row || !*row) return fail(not_found(account_id));
    auto account = read_ar_account(*stmt);
    if (!account) return fail(not_found(account_id));
    return account;
}

// Only answers the question: ar_debit_account does not call it, so a caller that enforces the
// limit has to ask before it charges.
Result<bool> ar_would_exceed_limit(Connection& conn, std::int64_t account_id, double charge) {
    auto account = ar_account_row(conn, account_id);
    if (!account) return fail(std::move(account.error()));
    // No limit, or one that is zero, negative or NaN, means the account is unlimited.
    if (!account->credit_limit || !(*account->credit_limit > 0)) return false;
    // The half cent absorbs floating-point error. With a limit of 500 and a balance of 450, a
    // charge of 50 passes and one of 50.01 exceeds.
    return charge + account->balance > *account->credit_limit + 0.005;
}

// Charges an account that exists and is not deleted. With an order_uid the call can be repeated:
// the same account and amount succeed without a second charge, while a different account or amount
// under that key is an error. Without one, each call is a new charge.
Status ar_debit_account(Connection& conn, std::int64_t account_id, double amount, std::optional<std::int64_t> order_id,
                        std::optional<std::string> order_uid, std::optional<std::int64_t> session_id,
                        std::string_view note, SysTime now) {
    // The finite test is needed beside the sign test because NaN is not less than zero.
    if (!std::isfinite(amount) || amount < 0) return fail("cari borç tutarı negatif/geçersiz olamaz");
    amount = round2(amount) + 0.0;  // a negative zero is stored as zero
    const std::string at = format_rfc3339(now);
    // The same order_uid gives the same uid on every call, which is how a retry meets its earlier
    // row. Without an order_uid the uid is new each time.
    const std::string uid = order_uid ? uuid_v5(kLedgerNamespace, *order_uid) : new_uuid();

    // The EXISTS test puts the account check into the insert itself, so no row is written for a
    // missing or deleted account.
    auto inserted = conn.execute(
        "INSERT OR IGNORE INTO ar_transactions(account_local_id, kind, amount, order_local_id, note, created_at, uid, "
        "order_uid, session_local_id) SELECT ?1, 'debit', ?2, ?3, ?4, ?5, ?6, ?7, ?8 "
        "WHERE EXISTS(SELECT 1 FROM ar_accounts WHERE local_id = ?1 AND deleted = 0)",
        account_id, amount, order_id, note, at, uid, order_uid, session_id);
    if (!inserted) return inserted;
    // changes() speaks of the latest write, so it has to be read before ar_move_balance runs its
    // UPDATE.
    if (conn.changes() > 0) {
        if (auto s = ar_move_balance(conn, account_id, amount, at); !s) return s;
        return ar_tx_outbox(conn, uid);
    }

    // Reached only when the insert wrote nothing; this finds out whether the account is missing,
    // deleted or neither. An aggregate gives one row even when no account matches, and COALESCE
    // turns the NULL maximum of that case into 0.
    auto stmt = conn.prepare("SELECT COUNT(*), COALESCE(MAX(deleted), 0) FROM ar_accounts WHERE local_id = ?1");
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto b = stmt->bind(1, account_id); !b) return b;
    auto row = stmt->step();
    if (!row) return fail(std::move(row.error()));
    auto count = stmt->get<std::int64_t>(0);
    auto deleted = stmt->get<std::int64_t>(1);
    if (!count) return fail(std::move(count.error()));
    if (!deleted) return fail(std::move(deleted.error()));
    if (*count == 0) return fail(not_found(account_id));
    if (*deleted == 1) return fail(fmt::format("silinmiş cari hesaba borç yazılamaz: {}", account_id));
    if (!order_uid) return {};

    auto prior = conn.prepare("SELECT account_local_id, amount FROM ar_transactions WHERE uid = ?1");
    if (!prior) return fail(std::move(prior.error()));
    if (auto b = prior->bind(1, uid); !b) return b;
    auto found = prior->step();
    if (!found) return fail(std::move(found.error()));
    if (!*found) return {};
    auto prior_account = prior->get<std::int64_t>(0);
    auto prior_amount = prior->get<double>(1);
    if (!prior_account) return fail(std::move(prior_account.error()));
    if (!prior_amount) return fail(std::move(prior_amount.error()));
    // The tolerance is below one cent, so it forgives floating-point noise but no real difference.
    // After a debit of 120.00, a repeat of 120.00 succeeds and one of 120.01 is refused.
    if (*prior_account != account_id || std::abs(round2(*prior_amount) - amount) > 0.004) {
        return fail("idempotency anahtari cakisti: bu anahtarla FARKLI bir borç kaydı zaten islendi");
    }
    return {};
}

// Takes back the order's debit with the lowest local_id. False means that there was no debit or
// that its reversal had already been written.
Result<bool> ar_reverse_order_debit(Connection& conn, std::int64_t order_id, std::string_view note, SysTime now) {
    auto stmt = conn.prepare(
        "SELECT local_id, account_local_id, amount FROM ar_transactions WHERE order_local_id = ?1 AND kind = 'debit' "
        "ORDER BY local_id LIMIT 1");
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto b = stmt->bind(1, order_id); !b) return fail(std::move(b.error()));
    auto row = stmt->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) return false;
    auto debit = read_debit(*stmt);
    if (!debit) return fail(std::move(debit.error()));
    return reverse_debit(conn, *debit, "order_local_id", order_id, note, format_rfc3339(now));
}

Result<bool> ar_reverse_session_debits(Connection& conn, std::int64_t session_id, std::string_view note, SysTime now) {
    return ar_reverse_session_debits_since(conn, session_id, "", note, now);
}

// Reverses the session's debits dated created_from or later. Dates are compared as text, so
// created_from must have the form in which created_at is stored. Each debit has its own reversal
// key, so a second run writes only the credits still missing; true means at least one was new.
Result<bool> ar_reverse_session_debits_since(Connection& conn, std::int64_t session_id, std::string_view created_from,
                                             std::string_view note, SysTime now) {
    // The debits are collected first and the statement leaves its scope before any write, because
    // reverse_debit inserts into the table being read.
    std::vector<Debit> debits;
    {
        auto stmt = conn.prepare(
            "SELECT local_id, account_local_id, amount FROM ar_transactions WHERE session_local_id = ?1 "
            "AND kind = 'debit' AND created_at >= ?2 ORDER BY local_id");
        if (!stmt) return fail(std::move(stmt.error()));
        if (auto b = stmt->bind(1, session_id); !b) return fail(std::move(b.error()));
        if (auto b = stmt->bind(2, created_from); !b) return fail(std::move(b.error()));
        while (true) {
            auto row = stmt->step();
            if (!row) return fail(std::move(row.error()));
            if (!*row) break;
            auto debit = read_debit(*stmt);
            if (!debit) return fail(std::move(debit.error()));
            debits.push_back(*debit);
        }
    }
    const std::string at = format_rfc3339(now);
    bool any = false;
    for (const auto& debit : debits) {
        auto done = reverse_debit(conn, debit, "session_local_id", session_id, note, at);
        if (!done) return fail(std::move(done.error()));
        any = any || *done;
    }
    return any;
}

// Adds a signed delta to the stored balance: debits pass a positive amount, credits a negative
// one. It reads and then writes, so no other writer may come between the two.
Status ar_move_balance(Connection& conn, std::int64_t account_id, double delta, const std::string& at) {
    auto balance = conn.query_value<double>("SELECT balance FROM ar_accounts WHERE local_id = ?1", account_id);
    if (!balance) return fail(std::move(balance.error()));
    if (!*balance) return fail(not_found(account_id));
    // Rounding at each move keeps small binary errors from building up over many transactions.
    const double after = round2(**balance + delta);
    // The bound applies on both sides, since credits may take a balance below zero: 100 with a
    // delta of -150 becomes -50. NaN needs its own tests because it would pass the comparison with
    // the maximum.
    if (!std::isfinite(delta) || !std::isfinite(after) || std::abs(after) > kMaxAmountLira) {
        return fail(
            "cari bakiye sınırı aşılır: bakiye -99.999.999,99 ile 99.999.999,99 TL arasında kalmalı; daha küçük bir "
            "tutar girin");
    }
    // Stores the computed result instead of adding in SQL, so the value that was checked is the
    // value written.
    return conn.execute("UPDATE ar_accounts SET balance = ?2, updated_at = ?3 WHERE local_id = ?1", account_id, after,
                        at);
}

// Writes a credit at most once per uid and answers whether this call wrote it. The amount is given
// as positive and lowers the balance. Unlike a debit, it has no test for a deleted account, so a
// charge can still be taken back after the account was deleted.
Result<bool> ar_credit_once(Connection& conn, std::int64_t account_id, double amount, std::string_view link_column,
                            std::int64_t link_id, std::string_view note, const std::string& uid,
                            const std::string& now) {
    amount = round2(amount);
    // A column name cannot be bound as a parameter, so it is chosen from two fixed names; anything
    // but session_local_id links the credit to an order.
    auto inserted = conn.execute(
        fmt::format("INSERT OR IGNORE INTO ar_transactions(account_local_id, kind, amount, {}, note, created_at, uid) "
                    "VALUES(?1, 'credit', ?2, ?3, ?4, ?5, ?6)",
                    link_column == "session_local_id" ? "session_local_id" : "order_local_id"),
        account_id, amount, link_id, note, now, uid);
    if (!inserted) return fail(std::move(inserted.error()));
    // A repeat stops here, before the balance is moved a second time.
    if (conn.changes() == 0) return false;
    if (auto s = ar_move_balance(conn, account_id, -amount, now); !s) return fail(std::move(s.error()));
    if (auto s = ar_tx_outbox(conn, uid); !s) return fail(std::move(s.error()));
    return true;
}

// Debit 42 is hashed from the text ar-rev:42. account_aging uses the same function to find the
// debit behind a credit, so changing the text or the namespace would cut existing reversals off
// from their debits and let them be written again.
std::string ar_reverse_uid(std::int64_t debit_local_id) {
    return uuid_v5(kLedgerNamespace, fmt::format("ar-rev:{}", debit_local_id));
}

// Builds the payload from the stored row, not from the caller's values, so it must run after the
// insert. A uid without a row queues nothing and still succeeds.
Status ar_tx_outbox(Connection& conn, std::string_view tx_uid) {
    auto stmt = conn.prepare(
        "SELECT t.local_id, t.kind, t.amount, t.method, t.note, t.order_uid, t.created_at FROM ar_transactions t "
        "WHERE t.uid = ?1");
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto b = stmt->bind(1, tx_uid); !b) return b;
    auto row = stmt->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) return {};
    auto id = stmt->get<std::int64_t>(0);
    auto kind = stmt->get<std::string>(1);
    auto amount = stmt->get<double>(2);
    auto method = stmt->get<std::optional<std::string>>(3);
    auto note = stmt->get<std::optional<std::string>>(4);
    auto order_uid = stmt->get<std::optional<std::string>>(5);
    auto created = stmt->get<std::string>(6);
    if (!id) return fail(std::move(id.error()));
    if (!kind) return fail(std::move(kind.error()));
    if (!amount) return fail(std::move(amount.error()));
    if (!method) return fail(std::move(method.error()));
    if (!note) return fail(std::move(note.error()));
    if (!order_uid) return fail(std::move(order_uid.error()));
    if (!created) return fail(std::move(created.error()));

    // The payload names the account by its uid, not by its local id, so a transaction whose
    // account row is missing cannot be queued.
    auto account_uid = conn.query_value<std::string>(
        "SELECT a.uid FROM ar_accounts a JOIN ar_transactions t ON t.account_local_id = a.local_id WHERE t.uid = ?1",
        tx_uid);
    if (!account_uid) return fail(std::move(account_uid.error()));
    if (!*account_uid) return fail(fmt::format("cari hareketin hesabı bulunamadı: {}", tx_uid));

    // The amount carries no sign for the direction; type tells a debit from a credit. The
    // transaction's uid serves as the idempotency key as well, and rev is fixed at 1.
    json::Json payload = {{"created_at", *created},
                          {"data",
                           {{"account_uid", **account_uid},
                            {"amount_cents", to_cents(round2(*amount))},
                            {"method", text_or_null(*method)},
                            {"note", text_or_null(*note)},
                            {"order_uid", text_or_null(*order_uid)},
                            {"type", *kind}}},
                          {"deleted", false},
                          {"idempotency_key", std::string(tx_uid)},
                          {"kind", "ar_tx"},
                          {"rev", 1},
                          {"uid", std::string(tx_uid)}};
    return outbox::outbox_upsert(conn, "ar_tx", *id, "ar.upsert", json::write_compact_sorted(payload), tx_uid);
}

// Queues the account's current state under a new revision. Call it after the account's own fields
// are written, since it reads them back from the row.
Status ar_save_account_outbox(Connection& conn, std::int64_t account_id, SysTime now) {
    const std::string at = format_rfc3339(now);
    // The revision is raised before the row is read, so the payload carries the new number. A NULL
    // rev counts as 1 and becomes 2. An unknown id updates no row without an error and is caught
    // by the read below.
    if (auto s = conn.execute(
            "UPDATE ar_accounts SET rev = COALESCE(rev,1) + 1, source = 'pos', updated_at = ?2 WHERE local_id = ?1",
            account_id, at);
        !s) {
        return s;
    }
    auto stmt = conn.prepare(
        "SELECT uid, COALESCE(rev,1), name, phone, note, is_active, deleted, credit_limit FROM ar_accounts "
        "WHERE local_id = ?1");
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto b = stmt->bind(1, account_id); !b) return b;
    auto row = stmt->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) return fail(not_found(account_id));
    auto uid = stmt->get<std::optional<std::string>>(0);
    auto rev = stmt->get<std::int64_t>(1);
    auto name = stmt->get<std::string>(2);
    auto phone = stmt->get<std::optional<std::string>>(3);
    auto note = stmt->get<std::optional<std::string>>(4);
    auto active = stmt->get<std::int64_t>(5);
    auto deleted = stmt->get<std::int64_t>(6);
    auto limit = stmt->get<std::optional<double>>(7);
    if (!uid) return fail(std::move(uid.error()));
    if (!*uid) return fail(fmt::format("cari hesabın uid'i yok: {}", account_id));
    if (!rev || !name || !phone || !note || !active || !deleted || !limit) {
        return fail(fmt::format("cari hesap okunamadı: {}", account_id));
    }
    // Each save gets its own key: uid abc at revision 2 gives abc:2, and the next save abc:3.
    const std::string key = fmt::format("{}:{}", **uid, *rev);
    json::Json credit = nullptr;
    // JSON has no form for infinity or NaN, so such a limit is sent as null, like an absent one.
    if (*limit && std::isfinite(**limit)) credit = **limit;
    json::Json payload = {{"data",
                           {{"credit_limit", credit},
                            {"is_active", *active != 0},
                            {"name", *name},
                            {"note", text_or_null(*note)},
                            {"phone", text_or_null(*phone)}}},
                          {"deleted", *deleted != 0},
                          {"idempotency_key", key},
                          {"kind", "ar_account"},
                          {"rev", *rev},
                          {"uid", **uid},
                          {"updated_at", at}};
    return outbox::outbox_upsert(conn, "ar_account", account_id, "ar.upsert", json::write_compact_sorted(payload), key,
                                 now);
}

}  // namespace tavolin::accounts
