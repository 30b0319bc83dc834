/*
 * Exchanges customer accounts and their transactions with the cloud and writes the answer into the
 * local store. A pass pushes a batch of outbox rows, then applies the answer in a fixed order
 * inside one transaction: outcomes of the pushed rows, account and transaction deltas, parked
 * transactions, balances, and the cursor last. Transactions are only inserted, and each new one
 * puts its account on a list that the balance step works through at the end. The uid ties it all
 * together: it finds the pushed rows, the accounts and transactions already written.
 */
#include "core/pos/sync/ar_sync.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/config/logging.hpp"
#include "core/pos/store/disk_sync.hpp"
#include "core/pos/store/meta.hpp"
#include "core/pos/sync/domain_exchange.hpp"
#include "core/pos/sync/lenient_json.hpp"
#include "core/pos/sync/menu_links.hpp"
#include "core/pos/sync/sync_client.hpp"
#include "core/util/money.hpp"
#include "core/util/time.hpp"

namespace tavolin::sync {
namespace {

constexpr std::string_view kLogTarget = "sorvata_agent_core::pos::sync";

using store::Connection;

constexpr std::string_view kAccountKind = "ar_account";
constexpr std::string_view kTxKind = "ar_tx";

// One transaction of the cloud as it is written.
struct TxDelta {
    std::string uid;
    std::string account_uid;
    std::string kind;  // "debit" or "credit"
    // In lira; the sign is not taken from the kind here but in the balance sum, where a credit is
    // subtracted.
    double amount = 0;
    std::optional<std::string> method;
    std::optional<std::string> note;
    std::optional<std::string> order_uid;
    // Time as text: rewritten in the store's own format when it parses, otherwise kept as the
    // cloud sent it.
    std::string created_at;
};

// None for a transaction that names no account or has no valid type: it can never be written.
std::optional<TxDelta> read_tx(const std::string& uid, const json::Json& data) {
    TxDelta tx;
    tx.uid = uid;
    tx.account_uid = outbox::json_str(data, "account_uid");
    tx.kind = outbox::json_str(data, "type");
    if (tx.account_uid.empty() || (tx.kind != "debit" && tx.kind != "credit")) return std::nullopt;
    // Only a JSON integer is an amount of kuruş: a fraction or a text is none.
    tx.amount = round2(cents_to_lira(answer_int(data, "amount_cents").value_or(0)));
    tx.method = json_opt_string(json_member(data, "method"));
    tx.note = json_opt_string(json_member(data, "note"));
    tx.order_uid = json_opt_string(json_member(data, "order_uid"));
    const auto at = json_opt_string(json_member(data, "created_at"));
    if (!at) {
        // A parked transaction is read again from its data when it is replayed, so without a time
        // of its own it gets the time of the replay.
        tx.created_at = now_rfc3339();
    } else if (const auto parsed = parse_rfc3339(*at)) {
        tx.created_at = format_rfc3339(*parsed);
    } else {
        tx.created_at = *at;
    }
    return tx;
}

// None when no account has the uid. An account marked deleted is found too, so its transactions
// are still written.
Result<std::optional<std::int64_t>> account_by_uid(Connection& conn, std::string_view uid) {
    return conn.query_value<std::int64_t>("SELECT local_id FROM ar_accounts WHERE uid = ?1", uid);
}

// The account's id when the transaction was written now; none when its uid was here already.
Result<std::optional<std::int64_t>> insert_tx(Connection& conn, std::int64_t account_id, const TxDelta& tx) {
    // OR IGNORE turns a repeated delivery into no row instead of an error, so the cloud may send a
    // transaction twice. The order is known only by its uid here, hence the NULL local id, and
    // origin_local 0 marks the row as not made on this device.
    if (auto s = conn.execute(
            "INSERT OR IGNORE INTO ar_transactions (account_local_id, kind, amount, order_local_id, note, method, "
            "created_at, uid, order_uid, origin_local) VALUES (?1, ?2, ?3, NULL, ?4, ?5, ?6, ?7, ?8, 0)",
            account_id, tx.kind, tx.amount, tx.note, tx.method, tx.created_at, tx.uid, tx.order_uid);
        !s) {
        return fail(std::move(s.error()));
    }
    // No changed row means the insert was ignored: the caller then leaves the account off the
    // recompute list, as its sum is unchanged.
    if (conn.changes() == 0) return std::optional<std::int64_t>();
    return std::optional(account_id);
}

// Accounts whose balance is recomputed at the end of the answer.
using Recompute = std::vector<std::int64_t>;

// A transaction whose account is not here waits for it, parked with its data.
Status apply_tx(Connection& conn, const std::string& uid, std::int64_t rev, bool deleted, const json::Json& data,
                Recompute& recompute) {
    const auto tx = read_tx(uid, data);
    // Success rather than an error, because a failure would roll back the whole answer and leave
    // the cursor in place, and the next pass would meet the same transaction again.
    if (!tx) return {};
    auto account = account_by_uid(conn, tx->account_uid);
    if (!account) return fail(std::move(account.error()));
    if (!*account) return park_pending_link(conn, kTxKind, uid, rev, deleted, data);
    auto written = insert_tx(conn, **account, *tx);
    if (!written) return fail(std::move(written.error()));
    // Also when the uid was already written: a copy parked by an earlier answer has nothing left
    // to wait for.
    drop_pending_link(conn, uid);
    if (*written) recompute.push_back(**written);
    return {};
}

// Runs with every answer, after its deltas, so an account that has just arrived releases its
// waiting transactions at once. Those whose account is still absent stay parked.
Status replay_parked_tx(Connection& conn, Recompute& recompute) {
    constexpr std::array<std::string_view, 1> kKinds = {kTxKind};
    auto parked = parked_links(conn, kKinds);
    if (!parked) return fail(std::move(parked.error()));
    for (const ParkedLink& link : *parked) {
        const auto tx = read_tx(link.uid, link.data);
        if (!tx) {
            // Data that can never be written is dropped, or it would be read again with every
            // answer.
            drop_pending_link(conn, link.uid);
            continue;
        }
        auto account = account_by_uid(conn, tx->account_uid);
        if (!account) return fail(std::move(account.error()));
        if (!*account) continue;
        auto written = insert_tx(conn, **account, *tx);
        if (!written) return fail(std::move(written.error()));
        drop_pending_link(conn, link.uid);
        if (*written) recompute.push_back(**written);
    }
    return {};
}

// Sums each listed account afresh instead of adding to the old balance, so an earlier deviation
// does not carry on. Debits of 100 and 20 with a credit of 30.50 give 89.50; an account without
// transactions gets 0 through the COALESCE.
Status recompute_balances(Connection& conn, Recompute ids) {
    // An account is listed once for each new transaction; sorting brings the repeats together so
    // that unique can remove them and each account is updated once.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    auto stmt = conn.prepare(
        "UPDATE ar_accounts SET balance = COALESCE((SELECT ROUND(SUM(CASE WHEN kind = 'debit' THEN amount "
        "ELSE -amount END), 2) FROM ar_transactions WHERE account_local_id = ?1), 0) WHERE local_id = ?1");
    if (!stmt) return fail(std::move(stmt.error()));
    for (const std::int64_t id : ids) {
        // SQLite refuses new bindings on a statement that has been stepped and not reset.
        stmt->reset();
        if (auto b = stmt->bind_all(id); !b) return b;
        if (auto s = stmt->run(); !s) return s;
    }
    return {};
}

// Settles pushed rows the cloud did not take as sent. A conflict with a reason marks its rows
// refused; one without a reason lets the cloud's version win, and its rows count as sent. With
// nothing pushed there is nothing to settle.
Status apply_conflicts(Connection& conn, const json::Json* conflicts, const outbox::UidIndex& groups) {
    if (conflicts == nullptr || groups.empty()) return {};
    for (const json::Json& conflict : *conflicts) {
        const std::string uid = outbox::json_str(conflict, "uid");
        if (uid.empty()) continue;
        const auto rows = outbox::uid_rows(groups, uid);
        // Only uids pushed in this exchange are settled; the cloud's version of another uid is not
        // written from here.
        if (rows.empty()) continue;
        if (const auto reason = json_opt_string(json_member(conflict, "reason"))) {
            if (auto s = outbox::mark_outbox_refused(conn, rows, *reason); !s) return s;
            continue;
        }
        const json::Json* current = json_member(conflict, "current");
        // Only an account is written as one: the server's version of a transaction names no account fields.
        if (current != nullptr && current->is_object() &&
            (!current->contains("kind") || outbox::json_str(*current, "kind") == kAccountKind)) {
            const json::Json* data = json_member(*current, "data");
            // The account fields stand either under "data" or directly in "current". A missing rev
            // counts as 1, so it does not overwrite an account stored at a higher one.
            if (auto s = upsert_platform_ar_account(conn, uid, json_i64(json_member(*current, "rev")).value_or(1),
                                                    json_bool(*current, "deleted", false),
                                                    data != nullptr ? *data : *current);
                !s) {
                return s;
            }
        }
        // Reached only after the cloud's version was written without error; marked earlier, the
        // local change would count as settled without its replacement.
        if (auto s = outbox::mark_outbox_synced(conn, rows); !s) return s;
    }
    return {};
}

// Accounts before transactions, so a transaction listed before its new account still finds it.
Status apply_deltas(Connection& conn, const json::Json* delta, Recompute& recompute) {
    if (delta == nullptr) return {};
    // The whole list is walked twice, and each pass skips the other kind. For a list of
    // transaction T, then its account A, the first pass writes A and the second T.
    for (const bool accounts : {true, false}) {
        for (const json::Json& element : *delta) {
            const std::string uid = outbox::json_str(element, "uid");
            const std::string kind = outbox::json_str(element, "kind");
            if (uid.empty() || kind.empty()) continue;
            const std::int64_t rev = json_i64(json_member(element, "rev")).value_or(1);
            const bool deleted = json_bool(element, "deleted", false);
            const json::Json& data = json_data_of(element);
            if (kind == kAccountKind) {
                if (!accounts) continue;
                if (auto s = upsert_platform_ar_account(conn, uid, rev, deleted, data); !s) return s;
            } else if (kind == kTxKind) {
                if (accounts) continue;
                // Even in the second pass an account can be missing, when it is not part of this
                // answer; the transaction is then parked.
                if (auto s = apply_tx(conn, uid, rev, deleted, data, recompute); !s) return s;
            } else if (accounts) {
                // Logged in the first pass only, so an unknown kind is reported once and not
                // twice.
                log::warn(kLogTarget, "bilinmeyen AR delta kind — atlaniyor kind={} uid={}", kind, uid);
            }
        }
    }
    return {};
}

// Replay follows the deltas so that it sees their accounts, and the balances follow both so that
// one recompute covers new and parked transactions.
Status apply_ar_answer(Connection& conn, const json::Json& answer, const outbox::UidIndex& groups) {
    if (auto s = mark_by_verdicts(conn, json_array_member(answer, "applied"), groups, ConflictVerdict::denied); !s) {
        return s;
    }
    if (auto s = apply_conflicts(conn, json_array_member(answer, "conflicts"), groups); !s) return s;
    Recompute recompute;
    if (auto s = apply_deltas(conn, json_array_member(answer, "delta"), recompute); !s) return s;
    if (auto s = replay_parked_tx(conn, recompute); !s) return s;
    if (auto s = recompute_balances(conn, std::move(recompute)); !s) return s;
    // The cursor is written only after everything before it succeeded. An answer without a
    // readable one keeps the old cursor, and the next pass asks from the same point.
    if (const auto cursor = json_i64(json_member(answer, "next_cursor"))) {
        if (auto s = store::meta_set(conn, "ar_cursor", std::to_string(*cursor)); !s) return s;
    }
    return store::meta_set(conn, "ar_synced_at", now_rfc3339());
}

}  // namespace

// Reads the stored row first, since its rev decides whether the update is taken and its balance
// whether a deletion is. Missing or mistyped fields fall back to defaults: name "Cari", active,
// and no phone, note or limit.
Status upsert_platform_ar_account(Connection& conn, std::string_view uid, std::int64_t rev, bool deleted,
                                  const json::Json& data) {
    auto found = conn.query_rows<std::int64_t, std::int64_t, double>(
        "SELECT local_id, COALESCE(rev, 1), balance FROM ar_accounts WHERE uid = ?1", uid);
    if (!found) return fail(std::move(found.error()));

    const json::Json* name_member = json_member(data, "name");
    const std::string name =
        name_member != nullptr && name_member->is_string() ? name_member->get<std::string>() : std::string("Cari");
    const auto phone = json_opt_string(json_member(data, "phone"));
    const auto note = json_opt_string(json_member(data, "note"));
    const json::Json* active_member = json_member(data, "is_active");
    const bool active = active_member != nullptr && active_member->is_boolean() ? active_member->get<bool>() : true;
    // Three cases: no key leaves the stored limit alone, a number sets it, and null or another
    // type clears it. The two UPDATE statements below exist for this difference.
    const json::Json* limit_member = json_member(data, "credit_limit");
    const std::optional<double> limit = limit_member != nullptr && limit_member->is_number()
                                            ? std::optional(limit_member->get<double>())
                                            : std::nullopt;
    const std::string now = now_rfc3339();

    if (found->empty()) {
        return conn.execute(
            "INSERT INTO ar_accounts (name, phone, balance, note, created_at, updated_at, uid, rev, source, "
            "is_active, deleted, credit_limit) VALUES (?1, ?2, 0, ?3, ?4, ?4, ?5, ?6, 'platform', ?7, ?8, ?9)",
            name, phone, note, now, uid, rev, active, deleted, limit);
    }
    const auto [local_id, stored_rev, balance] = found->front();
    // With rev 5 stored, an incoming 4 is skipped without an error, while another 5 is written
    // again.
    if (rev < stored_rev) return {};
    // An account that still owes money, or is owed, stays: only its other fields follow the head office.
    const bool removed = deleted && round2(balance) == 0;
    if (limit_member == nullptr) {
        return conn.execute(
            "UPDATE ar_accounts SET name = ?2, phone = ?3, note = ?4, is_active = ?5, deleted = ?6, rev = ?7, "
            "source = 'platform', updated_at = ?8 WHERE local_id = ?1",
            local_id, name, phone, note, active, removed, rev, now);
    }
    return conn.execute(
        "UPDATE ar_accounts SET name = ?2, phone = ?3, note = ?4, is_active = ?5, deleted = ?6, rev = ?7, "
        "source = 'platform', updated_at = ?8, credit_limit = ?9 WHERE local_id = ?1",
        local_id, name, phone, note, active, removed, rev, now, limit);
}

Status apply_ar_delta(const store::StoreHandle& store, const json::Json& whole, const outbox::UidIndex& groups) {
    const json::Json& answer = answer_data(whole);
    // Without a disk sync, as every apply of a pass: an answer lost in a power cut is lost with its cursor, and
    // the next pass asks for it again.
    return store.with_unit([&](Connection& c) {
        return store::transaction_without_disk_sync(
            c, [&](Connection& conn) { return apply_ar_answer(conn, answer, groups); });
    });
}

Status sync_ar(const store::StoreHandle& store, const config::Config& config) {
    // Without a cloud call to make, the step ends as a success and the rest of the pass can go on.
    const auto call = CloudCall::open(config);
    if (!call) return {};
    // A cursor that cannot be read counts as missing: the exchange starts from the beginning. Sent also with
    // nothing to push, so that changes made elsewhere arrive.
    auto done = exchange_batch(*call, store, kArSyncPath, "ar_cursor", "ar.upsert", "cari sync hatasi");
    if (!done) return fail(std::move(done.error()));
    if (!done->answer) return {};
    // The index is built from the rows of this batch only, so the answer cannot settle a change
    // queued during the exchange.
    return apply_ar_delta(store, *done->answer, outbox::collect_uids(done->batch.rows));
}

}  // namespace tavolin::sync
