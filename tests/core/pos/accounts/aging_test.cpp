/*
 * Checks how account_aging spreads an account's unpaid debits over four age buckets and a total,
 * counted back from a given now. One test stores hand-made rows through write(), another builds
 * them with the ledger's own debit and reversal calls, so both sides must agree on how a reversal
 * is recognised. The tests share account 1 and the constant clock now_, which keeps ages exact to
 * the second.
 */
#include "core/pos/accounts/aging.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/pos/accounts/ledger.hpp"
#include "core/util/ids.hpp"
#include "tests/core/pos/store/meta/fixture.hpp"

namespace tavolin::accounts {

// GoogleTest finds this by argument-dependent lookup, so a failed comparison prints the buckets
// from youngest to oldest, then the total.
void PrintTo(const ArAging& a, std::ostream* os) {
    *os << "{" << a.d0_30 << ", " << a.d31_60 << ", " << a.d61_90 << ", " << a.d90_plus << ", " << a.total << "}";
}

namespace {

using store::testing::at;
using store::testing::run;

constexpr std::int64_t kDay = 86'400;

struct Row {
    const char* kind;
    double amount;
    std::optional<std::int64_t> order;
    std::int64_t age_s = 0;                                // how long before now it was written
    std::optional<std::string> uid = std::nullopt;         // a fresh one unless given
    std::optional<std::string> created_at = std::nullopt;  // in place of the age
};

class AgingTest : public store::testing::StoreFixture {
protected:
    // write() inserts for account 1, so that account has to exist before a test body runs.
    void SetUp() override {
        StoreFixture::SetUp();
        run(conn(),
            "INSERT INTO ar_accounts (local_id, name, created_at, updated_at, uid) VALUES "
            "(1, 'Ayşe', 'x', 'x', 'acc-1')");
    }
    // Bypasses the ledger, so ar_accounts.balance stays as it was and negative amounts or unknown
    // kinds can be stored. A given created_at is written word for word, even when it is no date.
    void write(const Row& r) {
        const std::string created = r.created_at.value_or(format_rfc3339(now_ - std::chrono::seconds(r.age_s)));
        auto s = conn().execute(
            "INSERT INTO ar_transactions (account_local_id, kind, amount, order_local_id, created_at, uid) "
            "VALUES (1, ?1, ?2, ?3, ?4, ?5)",
            r.kind, r.amount, r.order, created, r.uid.value_or(new_uuid()));
        ASSERT_TRUE(s) << s.error().full();
    }
    // ASSERT_TRUE cannot be used in a function that returns a value, so a failed call is recorded
    // by EXPECT_TRUE and zeros are returned.
    ArAging aging() {
        auto a = account_aging(conn(), 1, now_);
        EXPECT_TRUE(a) << a.error().full();
        return a.value_or(ArAging{});
    }
    SysTime now_ = at("2026-03-01T10:00:00Z");
};

TEST_F(AgingTest, SettlesAndBuckets) {
    // The larger debit is the newer one, so the result tells which rule ran: a credit of 60 tied
    // to order 8 leaves the old 40, while a general one clears the 40 first and leaves 40 of order
    // 8.
    const std::vector<Row> two_orders = {{"debit", 40, 7, 100 * kDay}, {"debit", 60, 8, 5 * kDay}};
    auto with = [&](Row credit) {
        auto rows = two_orders;
        rows.push_back(std::move(credit));
        return rows;
    };
    // An edge belongs to the older bucket: 31 days is 2,678,400 seconds, and one second less still
    // counts as 0-30. In the offset case 11:00+01:00 is 10:00Z, exactly 31 days before now_; read
    // as 11:00Z it would land in the youngest bucket. In the rounding case 1.1 - 1.0 - 0.1 leaves
    // a tiny binary remainder, which must vanish together with the 0.004.
    const struct {
        const char* name;
        std::vector<Row> rows;
        ArAging expected;
    } cases[] = {
        {"nothing", {}, {}},
        {"35 days, 30 paid", {{"debit", 100, {}, 35 * kDay}, {"credit", 30, {}, 1 * kDay}}, {0, 70, 0, 0, 70}},
        {"payments settle the oldest first",
         {{"debit", 100, {}, 95 * kDay}, {"debit", 50, {}, 10 * kDay}, {"credit", 120, {}, 0}},
         {30, 0, 0, 0, 30}},
        {"an ar-rev: credit settles its own order", with({"credit", 60, 8, 0, "ar-rev:8"}), {0, 0, 0, 40, 40}},
        {"a general payment settles the oldest", with({"credit", 60, {}, 0}), {40, 0, 0, 0, 40}},
        {"an ar-rev: credit without debits of its order joins the pool",
         with({"credit", 50, 9, 0, "ar-rev:9"}),
         {50, 0, 0, 0, 50}},
        {"an ar-rev: credit without an order joins the pool",
         with({"credit", 50, {}, 0, "ar-rev:8"}),
         {50, 0, 0, 0, 50}},
        {"ar-rev without the colon is general", with({"credit", 60, 8, 0, "ar-rev8"}), {40, 0, 0, 0, 40}},
        {"another uid is general", with({"credit", 60, 8, 0, "rev:8"}), {40, 0, 0, 0, 40}},
        {"credits above the debits",
         {{"debit", 10, {}, 40 * kDay}, {"debit", 20, {}, 100 * kDay}, {"credit", 50, {}, 0}},
         {}},
        {"31 days exactly", {{"debit", 10, {}, 2'678'400}}, {0, 10, 0, 0, 10}},
        {"a second under 31 days", {{"debit", 10, {}, 2'678'399}}, {10, 0, 0, 0, 10}},
        {"61 days", {{"debit", 10, {}, 5'270'400}, {"debit", 5, {}, 5'270'399}}, {0, 5, 10, 0, 15}},
        {"91 days", {{"debit", 10, {}, 7'862'400}, {"debit", 5, {}, 7'862'399}}, {0, 0, 5, 10, 15}},
        {"dated in the future", {{"debit", 10, {}, -5 * kDay}}, {10, 0, 0, 0, 10}},
        {"an unparsable date is today", {{"debit", 10, {}, 0, {}, "dün"}}, {10, 0, 0, 0, 10}},
        {"an offset in the date is honoured",
         {{"debit", 10, {}, 0, {}, "2026-01-29T11:00:00+01:00"}, {"debit", 7, {}, 0, {}, "2026-01-29T11:00:01+01:00"}},
         {7, 10, 0, 0, 17}},
        {"amounts not above 0 count as 0",
         {{"debit", -10, {}, 0}, {"debit", 10, {}, 50 * kDay}, {"credit", -5, {}, 0}},
         {0, 10, 0, 0, 10}},
        {"other kinds are ignored", {{"debit", 10, {}, 0}, {"refund", 10, {}, 0}}, {10, 0, 0, 0, 10}},
        {"a residue left by the ledger's rounding is dropped",
         {{"debit", 1.1, 3, 0}, {"credit", 1.0, 3, 0, "ar-rev:3"}, {"credit", 0.1, {}, 0}, {"debit", 0.004, {}, 0}},
         {}},
        {"a kuruş is not a residue", {{"debit", 0.01, {}, 0}}, {0.01, 0, 0, 0, 0.01}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one account, so rows of the previous case would otherwise be counted in
        // this one.
        run(conn(), "DELETE FROM ar_transactions");
        for (const auto& r : c.rows) write(r);
        EXPECT_EQ(aging(), c.expected);
    }
}

// Reversals the ledger writes carry the reversed debit's key in UUID form and settle that debit, not the oldest.
TEST_F(AgingTest, LedgerReversalsSettleTheirOwnDebits) {
    const auto old = now_ - std::chrono::seconds(95 * kDay);
    ASSERT_TRUE(ar_debit_account(conn(), 1, 100, std::nullopt, std::nullopt, std::nullopt, "devir", old));

    // A counter sale of today on account, then voided.
    ASSERT_TRUE(ar_debit_account(conn(), 1, 50, 5, "order-5", std::nullopt, "Tezgah satış 5", now_));
    ASSERT_TRUE(ar_reverse_order_debit(conn(), 5, "tezgah satış iptali (cari geri)", now_).value());
    // The total is 100 under either rule; the buckets make the difference. Settling the oldest
    // first would give {50, 0, 0, 50, 100}.
    EXPECT_EQ(aging(), (ArAging{0, 0, 0, 100, 100}));

    // A table bill of today on account, reopened.
    ASSERT_TRUE(ar_debit_account(conn(), 1, 30, std::nullopt, std::nullopt, 9, "Masa 4 adisyon", now_));
    // Two debits on one session and without an order: each has to be matched by its own reversal.
    ASSERT_TRUE(ar_debit_account(conn(), 1, 20, std::nullopt, std::nullopt, 9, "Masa 4 adisyon", now_));
    ASSERT_TRUE(ar_reverse_session_debits(conn(), 9, "Masa 4 adisyon geri açıldı — x", now_).value());
    EXPECT_EQ(aging(), (ArAging{0, 0, 0, 100, 100}));

    // Orders 7 (40, 100 days) and 8 (60, 5 days); order 8 voided settles order 8.
    run(conn(), "DELETE FROM ar_transactions; UPDATE ar_accounts SET balance = 0");
    ASSERT_TRUE(ar_debit_account(conn(), 1, 40, 7, "order-7", std::nullopt, "Tezgah satış 7",
                                 now_ - std::chrono::seconds(100 * kDay)));
    ASSERT_TRUE(ar_debit_account(conn(), 1, 60, 8, "order-8", std::nullopt, "Tezgah satış 8",
                                 now_ - std::chrono::seconds(5 * kDay)));
    ASSERT_TRUE(ar_reverse_order_debit(conn(), 8, "tezgah satış iptali (cari geri)", now_).value());
    // Had the 60 gone to the oldest debit, 40 would be left in the youngest bucket instead.
    EXPECT_EQ(aging(), (ArAging{0, 0, 0, 40, 40}));

    // A payment on top still settles the oldest.
    run(conn(), fmt::format("INSERT INTO ar_transactions (account_local_id, kind, amount, created_at, uid) "
                            "VALUES (1, 'credit', 15, '{}', 'pay-1')",
                            format_rfc3339(now_)));
    EXPECT_EQ(aging(), (ArAging{0, 0, 0, 25, 25}));
}

// An id without transactions is a success with zeros, not an error, and the 10 owed by account 1
// must not show up under another id.
TEST_F(AgingTest, OtherAccountsAndMissingAccountsGiveZeros) {
    write({"debit", 10, {}, 0});
    auto other = account_aging(conn(), 2, now_);
    ASSERT_TRUE(other);
    EXPECT_EQ(*other, ArAging{});
    auto missing = account_aging(conn(), 999, now_);
    ASSERT_TRUE(missing);
    EXPECT_EQ(*missing, ArAging{});
}

}  // namespace
}  // namespace tavolin::accounts
