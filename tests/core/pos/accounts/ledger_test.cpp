/*
 * Runs the ledger's debit, reversal, credit limit and outbox functions against the fixture's store
 * and reads the effects back with SQL. A posting touches three places that have to agree: the
 * balance kept on the account, the rows in ar_transactions and the payloads in sync_queue. The
 * tests therefore check refused and repeated calls for what they leave unwritten as well as for
 * their result. Accounts are seeded directly by account(), outside the ledger, so seeding queues
 * nothing.
 */
#include "core/pos/accounts/ledger.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include "core/pos/outbox/outbox.hpp"
#include "core/util/ids.hpp"
#include "core/util/json.hpp"
#include "tests/core/pos/store/meta/fixture.hpp"

namespace tavolin::accounts {
namespace {

using store::testing::at;

class LedgerTest : public store::testing::StoreFixture {
protected:
    // A preset balance has no transactions behind it, so balance() and ledger_sum() can be
    // compared just for accounts that start at 0. The returned row id serves as the account's
    // local_id.
    std::int64_t account(std::optional<double> limit = std::nullopt, double balance = 0, bool deleted = false) {
        auto s = conn().execute(
            "INSERT INTO ar_accounts (name, balance, created_at, updated_at, uid, credit_limit, deleted) "
            "VALUES ('Ayşe', ?1, '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00', ?2, ?3, ?4)",
            balance, new_uuid(), limit, deleted);
        EXPECT_TRUE(s) << s.error().full();
        return conn().last_insert_rowid();
    }
    // Gives -1 when no such account exists, a value no test here expects as a balance.
    double balance(std::int64_t id) {
        return conn().query_value<double>("SELECT balance FROM ar_accounts WHERE local_id = ?1", id)->value_or(-1);
    }
    std::int64_t count(std::string_view q) { return conn().query_value<std::int64_t>(q)->value_or(-1); }
    // The balance rule: debits minus credits.
    double ledger_sum(std::int64_t id) {
        // COALESCE turns the NULL sum of an account without rows into 0, and ROUND removes binary
        // noise so the sum can be compared with the stored balance.
        return conn()
            .query_value<double>(
                "SELECT ROUND(COALESCE(SUM(CASE kind WHEN 'debit' THEN amount ELSE -amount END), 0), 2) "
                "FROM ar_transactions WHERE account_local_id = ?1",
                id)
            ->value_or(-1);
    }
    // Takes the newest queue row by id and yields JSON null when the query fails or finds none.
    json::Json queued(std::string_view entity, std::int64_t id) {
        auto text = conn().query_value<std::string>(
            "SELECT payload_json FROM sync_queue WHERE entity_type = ?1 AND entity_local_id = ?2 ORDER BY id DESC",
            entity, id);
        if (!text || !*text) return nullptr;
        return json::Json::parse(**text);
    }
    SysTime now_ = at("2026-03-01T10:00:00Z");
};

TEST_F(LedgerTest, DebitRaisesBalanceAndQueuesTheRow) {
    auto a = account();
    // The half cent is rounded up before it is stored: 12.345 becomes 12.35 in the balance and
    // 1235 in amount_cents.
    ASSERT_TRUE(ar_debit_account(conn(), a, 12.345, 5, std::nullopt, 9, "Masa 3 adisyon", now_));
    // A debit of zero is valid and is still written and queued, which is why both counts below are
    // 2.
    ASSERT_TRUE(ar_debit_account(conn(), a, 0.0, std::nullopt, std::nullopt, std::nullopt, "sıfır", now_));
    EXPECT_DOUBLE_EQ(balance(a), 12.35);
    EXPECT_DOUBLE_EQ(ledger_sum(a), balance(a));
    EXPECT_EQ(count("SELECT COUNT(*) FROM ar_transactions"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE entity_type = 'ar_tx' AND operation = 'ar.upsert'"), 2);
    // The other row has amount 0, so this condition picks out the 12.35 debit.
    auto tx = conn().query_value<std::int64_t>("SELECT local_id FROM ar_transactions WHERE amount > 0")->value();
    auto payload = queued("ar_tx", tx);
    EXPECT_EQ(payload.at("data").at("amount_cents"), 1235);
    EXPECT_EQ(payload.at("data").at("type"), "debit");
    EXPECT_TRUE(payload.at("data").at("method").is_null());
    EXPECT_TRUE(payload.at("data").at("order_uid").is_null());
    EXPECT_EQ(payload.at("deleted"), false);
    EXPECT_EQ(payload.at("rev"), 1);
    // A transaction's key is its bare uid, unlike an account's, which also carries the revision.
    EXPECT_EQ(payload.at("uid"), payload.at("idempotency_key"));
}

TEST_F(LedgerTest, DebitRefusals) {
    auto a = account();
    auto gone = account(std::nullopt, 0, true);
    struct Case {
        const char* name;
        std::int64_t account;
        double amount;
        const char* message;
    };
    // Messages are compared as prefixes, because the text for a deleted account goes on after the
    // colon. NaN needs its own case since a plain "less than zero" test is false for it.
    const std::vector<Case> cases = {
        {"negative", a, -0.01, "cari borç tutarı negatif/geçersiz olamaz"},
        {"nan", a, std::nan(""), "cari borç tutarı negatif/geçersiz olamaz"},
        {"infinite", a, std::numeric_limits<double>::infinity(), "cari borç tutarı negatif/geçersiz olamaz"},
        {"missing account", 999, 1.0, "cari hesap bulunamadı: 999"},
        {"deleted account", gone, 1.0, "silinmiş cari hesaba borç yazılamaz: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = ar_debit_account(conn(), c.account, c.amount, std::nullopt, "ord-1", std::nullopt, "n", now_);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().message().rfind(c.message, 0), 0u) << s.error().message();
    }
    // A refusal must leave neither a ledger row nor a queue entry behind.
    EXPECT_EQ(count("SELECT COUNT(*) FROM ar_transactions"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue"), 0);
    // Negative zero compares equal to zero, so it passes the check for negative amounts. It comes
    // after the counts because it does write a row.
    EXPECT_TRUE(ar_debit_account(conn(), a, -0.0, std::nullopt, std::nullopt, std::nullopt, "n", now_));
}

TEST_F(LedgerTest, ReplayWithTheSameKeyChangesTheBalanceOnce) {
    auto a = account();
    auto b = account();
    ASSERT_TRUE(ar_debit_account(conn(), a, 10.00, 1, "order-uid-1", std::nullopt, "Tezgah satış 1", now_));
    // Amounts are compared after rounding: 10.004 is 10.00 in cents, so this is a replay that
    // succeeds without writing anything.
    ASSERT_TRUE(ar_debit_account(conn(), a, 10.004, 1, "order-uid-1", std::nullopt, "Tezgah satış 1", now_));
    EXPECT_DOUBLE_EQ(balance(a), 10.00);
    EXPECT_EQ(count("SELECT COUNT(*) FROM ar_transactions"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue"), 1);
    auto uid = conn().query_value<std::string>("SELECT uid FROM ar_transactions")->value();
    // The uid is derived from the caller's key, so the same key leads to the same uid on each call
    // and a replay can be recognised.
    EXPECT_EQ(uid, uuid_v5(kLedgerNamespace, "order-uid-1"));

    const char* clash = "idempotency anahtari cakisti: bu anahtarla FARKLI bir borç kaydı zaten islendi";
    // One cent more under the same key is a different debit, and it is refused rather than taken
    // for a replay. The same holds for another account below.
    auto other_amount = ar_debit_account(conn(), a, 10.01, 1, "order-uid-1", std::nullopt, "x", now_);
    ASSERT_FALSE(other_amount);
    EXPECT_EQ(other_amount.error().message(), clash);
    auto other_account = ar_debit_account(conn(), b, 10.00, 1, "order-uid-1", std::nullopt, "x", now_);
    ASSERT_FALSE(other_account);
    EXPECT_EQ(other_account.error().message(), clash);
    EXPECT_DOUBLE_EQ(balance(b), 0);
}

TEST_F(LedgerTest, CreditLimit) {
    struct Case {
        std::optional<double> limit;
        double balance;
        double charge;
        bool exceeds;
    };
    // The limit itself may be reached: 95 + 5.00 is exactly 100 and passes, 95 + 5.01 does not. A
    // limit that is absent, zero or negative means no limit.
    const std::vector<Case> cases = {
        {100.0, 95.0, 5.00, false},        {100.0, 95.0, 5.01, true}, {0.0, 95.0, 1000, false},
        {std::nullopt, 95.0, 1000, false}, {-5.0, 0, 1, false},
    };
    for (const auto& c : cases) {
        auto a = account(c.limit, c.balance);
        auto r = ar_would_exceed_limit(conn(), a, c.charge);
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, c.exceeds) << c.charge << " on " << c.balance;
    }
    // An unknown account is an error, so it cannot be mistaken for one without a limit.
    auto missing = ar_would_exceed_limit(conn(), 999, 1);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "cari hesap bulunamadı: 999");
}

TEST_F(LedgerTest, OrderReversalIsWrittenOnce) {
    auto a = account();
    // Nothing to reverse is a success holding false; the flag tells whether a credit was written.
    auto none = ar_reverse_order_debit(conn(), 42, "tezgah satış iptali (cari geri)", now_);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_EQ(count("SELECT COUNT(*) FROM ar_transactions"), 0);

    ASSERT_TRUE(ar_debit_account(conn(), a, 25.0, 42, "u-42", std::nullopt, "Tezgah satış 42", now_));
    auto first = ar_reverse_order_debit(conn(), 42, "tezgah satış iptali (cari geri)", now_);
    // The first call already reversed the debit, so this one succeeds, returns false and leaves
    // the balance at 0 instead of -25.
    auto second = ar_reverse_order_debit(conn(), 42, "tezgah satış iptali (cari geri)", now_);
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(*first);
    EXPECT_FALSE(*second);
    EXPECT_EQ(count("SELECT COUNT(*) FROM ar_transactions WHERE kind = 'credit'"), 1);
    EXPECT_DOUBLE_EQ(balance(a), 0);
    EXPECT_DOUBLE_EQ(ledger_sum(a), 0);
    // The credit's uid is computed from the debit's local_id, which ties each reversal to one
    // debit.
    auto debit_id = conn().query_value<std::int64_t>("SELECT local_id FROM ar_transactions WHERE kind = 'debit'");
    EXPECT_EQ(conn().query_value<std::string>("SELECT uid FROM ar_transactions WHERE kind = 'credit'")->value(),
              ar_reverse_uid(debit_id->value()));
}

TEST_F(LedgerTest, BillReversalTakesBackOnlyNewDebits) {
    auto a = account();
    auto b = account(std::nullopt, 0, false);
    ASSERT_TRUE(ar_debit_account(conn(), a, 10, std::nullopt, std::nullopt, 7, "Masa 1 adisyon", now_));
    ASSERT_TRUE(ar_debit_account(conn(), b, 20, std::nullopt, std::nullopt, 7, "Masa 1 adisyon", now_));
    // One bill can be charged to several accounts; a single call takes back the debits of both.
    auto first = ar_reverse_session_debits(conn(), 7, "Masa 1 adisyon geri açıldı — hata", at("2026-03-01T11:00:00Z"));
    ASSERT_TRUE(first);
    EXPECT_TRUE(*first);
    auto stmt = conn().prepare(
        "SELECT account_local_id, created_at FROM ar_transactions WHERE kind = 'credit' ORDER BY local_id");
    ASSERT_TRUE(stmt);
    std::vector<std::int64_t> order;
    std::set<std::string> times;
    // A failed step ends the loop just like the last row, and the comparison of the order below
    // would then show the missing entries.
    while (stmt->step().value_or(false)) {
        order.push_back(*stmt->get<std::int64_t>(0));
        times.insert(*stmt->get<std::string>(1));
    }
    // Credits follow the order in which the debits were written, and those of one call share a
    // single timestamp.
    EXPECT_EQ(order, (std::vector<std::int64_t>{a, b}));
    EXPECT_EQ(times.size(), 1u);

    // The bill is charged again after being reopened. The next reversal has to skip the two debits
    // already taken back and credit just this 5, which makes three credits in total.
    ASSERT_TRUE(ar_debit_account(conn(), a, 5, std::nullopt, std::nullopt, 7, "Masa 1 adisyon", now_));
    auto again = ar_reverse_session_debits(conn(), 7, "tekrar", now_);
    ASSERT_TRUE(again);
    EXPECT_TRUE(*again);
    EXPECT_EQ(count("SELECT COUNT(*) FROM ar_transactions WHERE kind = 'credit'"), 3);
    auto nothing = ar_reverse_session_debits(conn(), 7, "tekrar", now_);
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(*nothing);
    EXPECT_DOUBLE_EQ(balance(a), 0);
    EXPECT_DOUBLE_EQ(balance(b), 0);
}

TEST_F(LedgerTest, UnknownTransactionQueuesNothing) {
    // An unknown uid counts as success with nothing to send, whereas ar_save_account_outbox fails
    // for an unknown account.
    EXPECT_TRUE(ar_tx_outbox(conn(), "no-such-uid"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue"), 0);
}

TEST_F(LedgerTest, AccountOutboxRaisesRevAndKeepsOnePendingRow) {
    auto a = account();
    ASSERT_TRUE(ar_save_account_outbox(conn(), a, now_));
    // The second save replaces the pending payload instead of adding another. Two saves take rev
    // from 1 to 3, and the one queued row must carry that latest revision in both rev and the key.
    ASSERT_TRUE(ar_save_account_outbox(conn(), a, now_));
    EXPECT_EQ(count("SELECT rev FROM ar_accounts"), 3);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE entity_type = 'ar_account'"), 1);
    auto payload = queued("ar_account", a);
    auto uid = conn().query_value<std::string>("SELECT uid FROM ar_accounts")->value();
    EXPECT_EQ(payload.at("rev"), 3);
    EXPECT_EQ(payload.at("idempotency_key"), uid + ":3");
    EXPECT_TRUE(payload.at("data").at("credit_limit").is_null());
    // The flags have to reach the payload as JSON booleans, not as the numbers 0 and 1.
    EXPECT_TRUE(payload.at("data").at("is_active").is_boolean());
    EXPECT_TRUE(payload.at("deleted").is_boolean());
    EXPECT_EQ(payload.at("updated_at"), format_rfc3339(now_));
    auto text = conn().query_value<std::string>("SELECT payload_json FROM sync_queue")->value();
    // Parsing and rewriting must give back the same text, which proves the stored payload is
    // compact with sorted keys.
    EXPECT_EQ(text, json::write_compact_sorted(json::Json::parse(text)));
    EXPECT_FALSE(ar_save_account_outbox(conn(), 999, now_));
}

TEST_F(LedgerTest, AccountRowRoundsBalance) {
    // The seeded balance has more than two decimals, so the 3.14 below shows that rounding happens
    // when the row is read.
    auto a = account(50.0, 3.14159);
    auto row = ar_account_row(conn(), a);
    ASSERT_TRUE(row);
    EXPECT_DOUBLE_EQ(row->balance, 3.14);
    EXPECT_EQ(row->credit_limit, 50.0);
    auto missing = ar_account_row(conn(), 77);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "cari hesap bulunamadı: 77");
}

}  // namespace
}  // namespace tavolin::accounts
