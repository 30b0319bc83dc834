/*
 * Maintains customer credit accounts and the ledger of debits and payments against them, along
 * with their JSON forms and paged statements. Each change runs in one transaction that also queues
 * the outbox rows, so stored state and queued state commit together. A ledger row is inserted
 * first and the balance is then moved by the same rounded amount, up for a debit and down for a
 * payment. A payment's uid doubles as its idempotency key, so a repeated request answers with the
 * account instead of posting twice. Permission and input checks come before the transaction
 * begins.
 */
#include "core/pos/accounts/accounts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/pos/staff/audit.hpp"
#include "core/pos/staff/guards.hpp"
#include "core/pos/store/day_records.hpp"
#include "core/pos/store/record_rows.hpp"
#include "core/util/bounds.hpp"
#include "core/util/field_text.hpp"
#include "core/util/ids.hpp"
#include "core/util/json.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"

namespace tavolin::accounts {

namespace {

using OJson = nlohmann::ordered_json;
using store::Transaction;
using store::detail::col;
using store::detail::or_null;
using store::detail::read_all;

std::string not_found(std::int64_t id) { return fmt::format("cari hesap bulunamadı: {}", id); }

// Surrounding white space removed; nothing left is no value.
std::optional<std::string> trimmed(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string t = trim(*text);
    if (t.empty()) return std::nullopt;
    return t;
}

// NaN already fails `v > 0`, but positive infinity would pass without the isfinite test.
bool is_positive_amount(double v) { return std::isfinite(v) && v > 0; }

// Trimmed and checked copies of an account's texts; a blank phone or note is nullopt, while the
// name is never blank.
struct AccountFields {
    std::string name;
    std::optional<std::string> phone;
    std::optional<std::string> note;
};

// Checked on views of what came, and copied only once they pass: a refused text of a mebibyte costs no copy.
Result<AccountFields> account_fields(const ArAccountInput& input) {
    // Views of the input's own strings: a temporary optional made from the name would leave its view dangling.
    const auto view = [](std::string_view text) -> std::optional<std::string_view> {
        const auto t = trim_view(text);
        if (t.empty()) return std::nullopt;
        return t;
    };
    const auto view_of = [&](const std::optional<std::string>& text) {
        return text ? view(*text) : std::optional<std::string_view>{};
    };
    const auto name = view(input.name);
    const auto phone = view_of(input.phone);
    const auto note = view_of(input.note);
    // The name is the one required text; a name of spaces only has been trimmed to nothing and is
    // refused here.
    if (!name) return fail("cari kart adı gerekli");
    if (auto refused = text_refusal("Cari kart adı", *name, TextKind::name)) return fail(std::move(*refused));
    if (phone) {
        if (auto refused = text_refusal("Telefon", *phone, TextKind::phone)) return fail(std::move(*refused));
    }
    if (note) {
        if (auto refused = text_refusal("Not", *note, TextKind::note)) return fail(std::move(*refused));
    }
    const auto owned = [](const std::optional<std::string_view>& v) {
        return v ? std::optional<std::string>(*v) : std::nullopt;
    };
    return AccountFields{std::string(*name), owned(phone), owned(note)};
}

// The column numbers follow the SELECT list in list_transactions, so the two must change together.
// A column that cannot be read is recorded in `failure`, and the row is then refused as a whole.
Result<ArTransaction> read_transaction(const store::Statement& row) {
    ArTransaction t;
    std::optional<Error> failure;
    col(row, 0, t.local_id, failure);
    col(row, 1, t.account_local_id, failure);
    col(row, 2, t.kind, failure);
    col(row, 3, t.amount, failure);
    col(row, 4, t.order_local_id, failure);
    col(row, 5, t.note, failure);
    col(row, 6, t.method, failure);
    col(row, 7, t.created_at, failure);
    col(row, 8, t.uid, failure);
    if (failure) return fail(std::move(*failure));
    // Removes floating-point residue, so a stored 12.340000000000002 is answered as 12.34.
    t.amount = round2(t.amount);
    return t;
}

// Queues the account, commits and answers the account as it now stands.
Result<ArAccount> queue_and_commit(Connection& conn, Transaction& tx, std::int64_t account_id, SysTime now) {
    // The outbox row has to be written before the commit: queued afterwards, a failure in between
    // would leave a committed change that is not queued. The account is read back last, so the
    // answer shows the committed state.
    if (auto s = ar_save_account_outbox(conn, account_id, now); !s) return fail(std::move(s.error()));
    if (auto c = tx.commit(); !c) return fail(std::move(c.error()));
    return ar_account_row(conn, account_id);
}

// The transaction already stored under a payment's key decides between a repeat and a clash.
Result<ArAccount> replayed_payment(Connection& conn, const PaymentInput& input, double amount, const std::string& uid) {
    auto stmt = conn.prepare("SELECT account_local_id, amount, kind FROM ar_transactions WHERE uid = ?1");
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto b = stmt->bind(1, uid); !b) return fail(std::move(b.error()));
    auto row = stmt->step();
    if (!row) return fail(std::move(row.error()));
    // No row under this uid means that the insert was held back by its account check and not by
    // the key, so the account is missing or deleted.
    if (!*row) return fail(not_found(input.account_id));
    std::int64_t account = 0;
    double stored = 0;
    std::string kind;
    std::optional<Error> failure;
    col(*stmt, 0, account, failure);
    col(*stmt, 1, stored, failure);
    col(*stmt, 2, kind, failure);
    if (failure) return fail(std::move(*failure));
    // A repeat must name the same account and amount and must have been stored as a payment. A
    // stored 25.50 matches a request for 25.5, while 25.51 is off by 0.01 and counts as a clash.
    // The tolerance is below one kuruş and absorbs floating-point error only.
    if (account == input.account_id && kind == "credit" && std::abs(round2(stored) - amount) <= 0.004) {
        return ar_account_row(conn, account);
    }
    return fail("idempotency anahtari cakisti: bu anahtarla FARKLI bir kayit zaten islendi");
}

}  // namespace

// ordered_json writes keys in the order of these assignments. The optional fields keep their key
// even when they have no value.
void to_json(nlohmann::ordered_json& j, const ArAccount& a) {
    j = OJson::object();
    j["local_id"] = a.local_id;
    j["uid"] = a.uid;
    j["name"] = a.name;
    j["phone"] = or_null(a.phone);
    j["balance"] = a.balance;
    j["note"] = or_null(a.note);
    j["created_at"] = a.created_at;
    j["updated_at"] = a.updated_at;
    j["credit_limit"] = or_null(a.credit_limit);
}

void to_json(nlohmann::ordered_json& j, const ArTransaction& t) {
    j = OJson::object();
    j["local_id"] = t.local_id;
    j["account_local_id"] = t.account_local_id;
    j["kind"] = t.kind;
    j["amount"] = t.amount;
    j["order_local_id"] = or_null(t.order_local_id);
    j["note"] = or_null(t.note);
    j["method"] = or_null(t.method);
    j["created_at"] = t.created_at;
    j["uid"] = or_null(t.uid);
}

// `out` is assigned only after all three fields have been read, so a refused input leaves it
// untouched.
Status from_json_strict(const nlohmann::json& v, ArAccountInput& out) {
    auto name = json::get_string(v, "name");
    if (!name) return fail(std::move(name.error()));
    auto phone = json::get_opt_string(v, "phone");
    if (!phone) return fail(std::move(phone.error()));
    auto note = json::get_opt_string(v, "note");
    if (!note) return fail(std::move(note.error()));
    out = ArAccountInput{std::move(*name), std::move(*phone), std::move(*note)};
    return {};
}

// Accounts marked deleted are left out. NOCASE folds ASCII letters only, so `ali` and `Ali`
// compare as equal.
Result<std::vector<ArAccount>> list_accounts(Connection& conn) {
    return read_all<ArAccount>(
        conn,
        fmt::format("SELECT {} FROM ar_accounts WHERE deleted = 0 ORDER BY name COLLATE NOCASE", kArAccountColumns),
        read_ar_account);
}

Result<ArAccount> create_account(Connection& conn, const ArAccountInput& input, SysTime now) {
    auto fields = account_fields(input);
    if (!fields) return fail(std::move(fields.error()));
    const std::string at = format_rfc3339(now);
    auto tx = Transaction::begin(conn);
    if (!tx) return fail(std::move(tx.error()));
    // A new account starts with balance 0 and revision 1, and ?4 gives both timestamps the same
    // moment.
    if (auto s = conn.execute(
            "INSERT INTO ar_accounts (name, phone, balance, note, created_at, updated_at, uid, rev, source) "
            "VALUES (?1, ?2, 0, ?3, ?4, ?4, ?5, 1, 'pos')",
            fields->name, fields->phone, fields->note, at, new_uuid());
        !s) {
        return fail(std::move(s.error()));
    }
    // last_insert_rowid is read before the call queues anything, because a later insert on this
    // connection could replace it.
    return queue_and_commit(conn, *tx, conn.last_insert_rowid(), now);
}

Result<ArAccount> update_account(Connection& conn, std::int64_t account_id, const ArAccountInput& input, SysTime now) {
    auto fields = account_fields(input);
    if (!fields) return fail(std::move(fields.error()));
    auto tx = Transaction::begin(conn);
    if (!tx) return fail(std::move(tx.error()));
    if (auto s =
            conn.execute("UPDATE ar_accounts SET name = ?2, phone = ?3, note = ?4, updated_at = ?5 WHERE local_id = ?1",
                         account_id, fields->name, fields->phone, fields->note, format_rfc3339(now));
        !s) {
        return fail(std::move(s.error()));
    }
    // SQLite counts matched rows even when the new values equal the old ones, so 0 means that no
    // row has this id, not that nothing differed.
    if (conn.changes() == 0) return fail(not_found(account_id));
    return queue_and_commit(conn, *tx, account_id, now);
}

// Needs staff admin rights and a balance that rounds to zero: 0.004 may be deleted, 0.01 may not.
// The row is only flagged as deleted.
Status delete_account(Connection& conn, std::int64_t account_id, SysTime now) {
    if (auto s = staff::require_staff_admin(conn); !s) return s;
    auto balance =
        conn.query_value<double>("SELECT balance FROM ar_accounts WHERE local_id = ?1 AND deleted = 0", account_id);
    if (!balance) return fail(std::move(balance.error()));
    // The outer result carries a query error and the inner optional a missing row; an account
    // already deleted is reported as not found.
    if (!*balance) return fail(not_found(account_id));
    // A NaN balance compares unequal to zero, so it is refused too.
    if (!(round2(**balance) == 0)) {
        return fail(
            fmt::format("bakiyesi sıfır olmayan cari kart silinemez (bakiye: {:.2f}). Önce tahsil edin.", **balance));
    }
    auto tx = Transaction::begin(conn);
    if (!tx) return fail(std::move(tx.error()));
    // The row stays in the table, so its ledger rows keep their account and the account can still
    // be queued below.
    if (auto s = conn.execute("UPDATE ar_accounts SET deleted = 1, updated_at = ?2 WHERE local_id = ?1", account_id,
                              format_rfc3339(now));
        !s) {
        return s;
    }
    if (auto s = ar_save_account_outbox(conn, account_id, now); !s) return s;
    return tx->commit();
}

Result<ArAccount> set_credit_limit(Connection& conn, std::int64_t account_id, std::optional<double> limit,
                                   SysTime now) {
    if (auto s = staff::require_staff_admin(conn); !s) return fail(std::move(s.error()));
    // Limits above the maximum are refused rather than lowered to it.
    if (limit && std::isfinite(*limit) && *limit > kMaxAmountLira) {
        return fail(*amount_refusal("Kredi limiti", *limit));
    }
    // An absent, zero or negative limit leaves this empty, which clears the account's limit. A
    // limit of 1500.456 is stored as 1500.46.
    std::optional<double> stored;
    if (limit && is_positive_amount(*limit)) stored = round2(*limit);
    auto tx = Transaction::begin(conn);
    if (!tx) return fail(std::move(tx.error()));
    if (auto s = conn.execute(
            "UPDATE ar_accounts SET credit_limit = ?2, updated_at = ?3 WHERE local_id = ?1 AND deleted = 0", account_id,
            stored, format_rfc3339(now));
        !s) {
        return fail(std::move(s.error()));
    }
    if (conn.changes() == 0) return fail(not_found(account_id));
    return queue_and_commit(conn, *tx, account_id, now);
}

Result<ArAccount> record_debit(Connection& conn, std::int64_t account_id, double amount,
                               const std::optional<std::string>& note, SysTime now) {
    if (auto s = staff::require_staff_admin(conn); !s) return fail(std::move(s.error()));
    if (!is_positive_amount(amount)) return fail("borç tutarı pozitif olmalı");
    // A manual debit has no order behind it, so a reason is compulsory; it goes into both the
    // ledger row and the audit log.
    const auto reason = trimmed(note);
    if (!reason) return fail("manuel borç için gerekçe (not) zorunludur");
    // Rounded once here, so the ledger row, the balance and the audit text all carry the same
    // amount.
    const double value = round2(amount);
    const std::string at = format_rfc3339(now);
    const std::string uid = new_uuid();

    auto tx = Transaction::begin(conn);
    if (!tx) return fail(std::move(tx.error()));
    // The account check and the insert are one statement: for a missing or deleted account the
    // SELECT yields no row and nothing is inserted.
    if (auto s = conn.execute(
            "INSERT INTO ar_transactions (account_local_id, kind, amount, order_local_id, note, method, created_at, "
            "uid) SELECT ?1, 'debit', ?2, NULL, ?3, NULL, ?4, ?5 "
            "WHERE EXISTS(SELECT 1 FROM ar_accounts WHERE local_id = ?1 AND deleted = 0)",
            account_id, value, *reason, at, uid);
        !s) {
        return fail(std::move(s.error()));
    }
    // changes() reports on the latest statement, so it has to be read before the balance is moved.
    if (conn.changes() == 0) return fail(not_found(account_id));
    // A debit raises what the customer owes: a balance of 100 becomes 125.50 after a debit of
    // 25.50.
    if (auto s = ar_move_balance(conn, account_id, value, at); !s) return fail(std::move(s.error()));
    if (auto s = ar_tx_outbox(conn, uid); !s) return fail(std::move(s.error()));
    // Written inside the transaction, so a debit whose audit entry cannot be stored is not
    // committed.
    if (auto id = staff::insert_audit_log(conn, "ar_debit", uid, account_id, std::nullopt, money_text(value), reason,
                                          std::nullopt, now);
        !id) {
        return fail(std::move(id.error()));
    }
    if (auto c = tx->commit(); !c) return fail(std::move(c.error()));
    return ar_account_row(conn, account_id);
}

Result<ArAccount> record_payment(Connection& conn, const PaymentInput& input, SysTime now) {
    if (auto s = staff::require_staff_admin(conn); !s) return fail(std::move(s.error()));
    if (!is_positive_amount(input.amount)) return fail("tahsilat tutarı pozitif olmalı");
    if (auto s = staff::require_cashier_login(conn); !s) return fail(std::move(s.error()));
    const auto method = trimmed(input.method);
    // Only cash (`nakit`) needs an open day. `kart` and an absent or blank method pass without
    // that check, and other texts are refused.
    if (method == "nakit") {
        if (auto s = store::require_day_open(conn); !s) return fail(std::move(s.error()));
    } else if (method && *method != "kart") {
        return fail(fmt::format("gecersiz tahsilat yontemi: {}", echoed(*method)));
    }
    const double amount = round2(input.amount);
    const std::string at = format_rfc3339(now);
    const auto note = trimmed(input.note);
    const auto asked_uid = trimmed(input.idem_uid);
    // It becomes the outbox row's key: a short printable id, never free text.
    if (asked_uid) {
        if (auto refused = text_refusal("idemUid", *asked_uid, TextKind::client_id)) return fail(std::move(*refused));
    }
    // Only a key supplied by the client makes a retry recognisable. Without one each call gets a
    // new uid, and a second call is recorded as a second payment.
    const std::string uid = asked_uid.value_or(new_uuid());

    auto tx = Transaction::begin(conn);
    if (!tx) return fail(std::move(tx.error()));
    // Two conditions can each hold the insert back: the account must exist and not be deleted, and
    // the uid must be unused. On a used uid the stored row is left as it was and no error is
    // raised.
    if (auto s = conn.execute(
            "INSERT INTO ar_transactions (account_local_id, kind, amount, order_local_id, note, method, created_at, "
            "uid) SELECT ?1, 'credit', ?2, NULL, ?3, ?4, ?5, ?6 "
            "WHERE EXISTS(SELECT 1 FROM ar_accounts WHERE local_id = ?1 AND deleted = 0) "
            "ON CONFLICT(uid) DO NOTHING",
            input.account_id, amount, note, method, at, uid);
        !s) {
        return fail(std::move(s.error()));
    }
    // Nothing was inserted, so the balance must not move. The transaction is closed before
    // replayed_payment finds out which condition applied. Sending a payment of 50.00 again with
    // its key returns the account with its balance lowered once.
    if (conn.changes() == 0) {
        if (auto r = tx->rollback(); !r) return fail(std::move(r.error()));
        return replayed_payment(conn, input, amount, uid);
    }
    // The sign is what makes it a payment: the ledger row holds the positive amount with kind
    // `credit`, and the balance moves by its negative.
    if (auto s = ar_move_balance(conn, input.account_id, -amount, at); !s) return fail(std::move(s.error()));
    if (auto s = ar_tx_outbox(conn, uid); !s) return fail(std::move(s.error()));
    if (auto c = tx->commit(); !c) return fail(std::move(c.error()));
    return ar_account_row(conn, input.account_id);
}

// Without a limit a page has 200 rows; 0 and negative values become 1, and 5000 becomes 1000.
std::int64_t statement_page_size(std::optional<std::int64_t> limit) {
    return limit ? std::clamp<std::int64_t>(*limit, 1, 1000) : 200;
}

Result<std::vector<ArTransaction>> list_transactions(Connection& conn, std::int64_t account_id,
                                                     std::optional<std::int64_t> limit,
                                                     std::optional<std::int64_t> offset) {
    // A negative offset is treated as none, so the statement starts at the newest row.
    const std::int64_t skip = offset && *offset > 0 ? *offset : 0;
    // Newest first, with local_id deciding between equal timestamps. Without that tiebreak the
    // order of such rows would be open, and a row could show up on two pages or on none.
    return read_all<ArTransaction>(
        conn,
        "SELECT local_id, account_local_id, kind, amount, order_local_id, note, method, created_at, uid "
        "FROM ar_transactions WHERE account_local_id = ?1 ORDER BY created_at DESC, local_id DESC LIMIT ?2 OFFSET ?3",
        read_transaction, account_id, statement_page_size(limit), skip);
}

}  // namespace tavolin::accounts
