/*
 * Tests the customer account functions against the SQLite database of the store fixture: payments,
 * manual debits, deletion, credit limits, editing and statement pages. Test accounts are inserted
 * with plain SQL, so the sync queue and the audit log hold only what the calls under test wrote.
 * Two rules run through the tests: a stored balance equals the account's debits less its credits,
 * and a refused or failed change leaves nothing behind. The helper error_of() turns a result into
 * one string, so that a table of cases can hold successes and refusals alike.
 */
#include "core/pos/accounts/accounts.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/util/json.hpp"
#include "tests/core/pos/store/meta/fixture.hpp"

namespace tavolin::accounts {
namespace {

using store::testing::at;
using store::testing::run;

// The refusal for a key that already belongs to a record with a different account, amount or kind.
// It is compared as a whole, so its wording is part of the test.
const char* const kClash = "idempotency anahtari cakisti: bu anahtarla FARKLI bir kayit zaten islendi";

class AccountsTest : public store::testing::StoreFixture {
protected:
    std::int64_t account(const std::string& name = "Ayşe", double balance = 0, bool deleted = false) {
        // Goes past create_account(), so nothing is queued and the revision stays at its starting
        // value. The counter keeps the uid distinct when a test uses one name several times, as
        // DeleteOnlyAtZero does.
        auto s = conn().execute(
            "INSERT INTO ar_accounts (name, balance, created_at, updated_at, uid, deleted) "
            "VALUES (?1, ?2, '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00', ?3, ?4)",
            name, balance, "uid-" + name + std::to_string(++accounts_), deleted);
        EXPECT_TRUE(s) << s.error().full();
        const std::int64_t id = conn().last_insert_rowid();
        // An opening balance is a carried-over row of its own, so the balance rule holds from the start.
        if (balance != 0) {
            // The sign moves into kind and the amount stays positive: a balance of -3.1 becomes a
            // credit of 3.1.
            run(conn(), fmt::format("INSERT INTO ar_transactions (account_local_id, kind, amount, created_at, uid) "
                                    "VALUES ({}, '{}', {}, '2026-01-01T00:00:00+00:00', 'devir-{}')",
                                    id, balance > 0 ? "debit" : "credit", std::abs(balance), id));
        }
        return id;
    }
    // Cash payments need this row; card payments and those without a method go through with no
    // open day.
    void open_day() { run(conn(), "INSERT INTO day_sessions (z_no, opened_at) VALUES (1, '2026-03-01T06:00:00Z')"); }
    double balance(std::int64_t id) {
        // The value -1 marks a missing row, which no test here expects as a balance.
        return conn().query_value<double>("SELECT balance FROM ar_accounts WHERE local_id = ?1", id)->value_or(-1);
    }
    std::int64_t count(std::string_view q) { return conn().query_value<std::int64_t>(q)->value_or(-1); }
    // The balance rule: the stored balance is the account's debits less its credits.
    void expect_balance_rule(std::int64_t id) {
        // An account without rows sums to null, which COALESCE turns into 0. Rounding to two
        // decimals removes the small drift that comes from adding binary fractions.
        auto sum = conn().query_value<double>(
            "SELECT ROUND(COALESCE(SUM(CASE kind WHEN 'debit' THEN amount ELSE -amount END), 0), 2) "
            "FROM ar_transactions WHERE account_local_id = ?1",
            id);
        // The query gives a result that holds an optional, so both levels are checked. A failed
        // ASSERT leaves this helper alone; the calling test goes on.
        ASSERT_TRUE(sum && *sum);
        EXPECT_DOUBLE_EQ(balance(id), **sum) << "account " << id;
    }
    // The defaults describe a card payment without a key, which needs no open day. The parameters
    // put idem before note, while PaymentInput takes note before idem, so the two change places in
    // the braces below.
    Result<ArAccount> pay(std::int64_t id, double amount, std::optional<std::string> method = "kart",
                          std::optional<std::string> idem = std::nullopt, std::optional<std::string> note = "") {
        return record_payment(conn(), PaymentInput{id, amount, std::move(method), std::move(note), std::move(idem)},
                              now_);
    }
    std::string error_of(const auto& r) { return r ? std::string("ok") : r.error().full(); }
    // PIN mode on: a manager (1) and a cashier (2); `who` logged in, or nobody.
    void staff(std::optional<std::int64_t> who) {
        // Having staff rows is what brings the manager guard into play: the tests that do not call
        // this are never asked for a PIN.
        run(conn(),
            "INSERT INTO staff (id, name, pin_hash, role, is_active, created_at) VALUES "
            "(1, 'Müdür', 'h', 'yonetici', 1, 'x'), (2, 'Can', 'h', 'kasiyer', 1, 'x')");
        if (who) put("active_staff_id", std::to_string(*who));
    }

    // Fixed, so that expected time stamps can be written out as text.
    SysTime now_ = at("2026-03-01T10:00:00Z");
    int accounts_ = 0;
};

TEST_F(AccountsTest, PaymentUnderOneKeyIsWrittenOnce) {
    auto a = account("Ayşe", 100);
    auto b = account("Bora", 100);
    // The key is trimmed before use and becomes the uid of the transaction row, which ties a later
    // repeat to this payment.
    auto first = pay(a, 30, "kart", "  key-1 ");
    ASSERT_TRUE(first) << error_of(first);
    EXPECT_DOUBLE_EQ(first->balance, 70);
    EXPECT_EQ(conn().query_value<std::string>("SELECT uid FROM ar_transactions WHERE kind = 'credit'")->value(),
              "key-1");

    // Method and note are not compared; amounts within 0.004 are the same payment.
    auto repeat = pay(a, 30.004, std::nullopt, "key-1", "başka not");
    ASSERT_TRUE(repeat) << error_of(repeat);
    EXPECT_DOUBLE_EQ(repeat->balance, 70);
    auto again = pay(a, 29.996, "kart", "key-1");
    ASSERT_TRUE(again) << error_of(again);
    // Both repeats were answered from the first payment: there is still one credit row and one
    // queued row, so the payment is not sent on twice either.
    EXPECT_EQ(count("SELECT COUNT(*) FROM ar_transactions WHERE kind = 'credit'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE entity_type = 'ar_tx'"), 1);

    ASSERT_TRUE(record_debit(conn(), a, 5, "manuel", now_));
    const auto debit_uid =
        conn().query_value<std::string>("SELECT uid FROM ar_transactions WHERE kind = 'debit'")->value();
    // The last case gives the debit's own account and amount, so the kind is the one difference. A
    // key must therefore be looked up among debits as well as credits, not just among earlier
    // payments.
    const struct {
        const char* name;
        std::int64_t account;
        double amount;
        std::string key;
    } clashes[] = {
        {"a cent more", a, 30.01, "key-1"},
        {"another account", b, 30, "key-1"},
        {"a debit's key", a, 5, debit_uid},
    };
    for (const auto& c : clashes) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error_of(pay(c.account, c.amount, "kart", c.key)), kClash);
    }
    // This is 100 - 30 + 5; the two repeats and the three clashes changed nothing.
    EXPECT_DOUBLE_EQ(balance(a), 75);
    EXPECT_DOUBLE_EQ(balance(b), 100);
    expect_balance_rule(a);
    expect_balance_rule(b);

    // A blank key is no key: every call is a payment of its own.
    ASSERT_TRUE(pay(a, 10, "kart", "   "));
    ASSERT_TRUE(pay(a, 10, "kart", ""));
    // This is 75 - 10 - 10: two equal payments in a row both count when they carry no key. Each
    // gets a uid of its own, as the distinct count below confirms.
    EXPECT_DOUBLE_EQ(balance(a), 55);
    EXPECT_EQ(count("SELECT COUNT(*) FROM ar_transactions WHERE kind = 'credit'"), 3);
    EXPECT_EQ(count("SELECT COUNT(DISTINCT uid) FROM ar_transactions WHERE kind = 'credit'"), 3);
    expect_balance_rule(a);
}

// A payment recorded before the account was deleted still answers as a repeat; a new one is refused.
TEST_F(AccountsTest, RepeatReachesADeletedAccount) {
    auto a = account("Ayşe", 30);
    // Pays the balance down to 0, without which the deletion on the next line would be refused.
    ASSERT_TRUE(pay(a, 30, "kart", "key-7"));
    ASSERT_TRUE(delete_account(conn(), a, now_));
    // The key has to be looked up before the account is checked. In the other order, a client that
    // lost the first answer and asked again would be told that its payment had failed.
    auto repeat = pay(a, 30, "kart", "key-7");
    ASSERT_TRUE(repeat) << error_of(repeat);
    EXPECT_EQ(repeat->local_id, a);
    EXPECT_DOUBLE_EQ(repeat->balance, 0);
    EXPECT_EQ(error_of(pay(a, 30, "kart", "key-8")), "cari hesap bulunamadı: " + std::to_string(a));
    // Twice: the refusal kept nothing under its key.
    EXPECT_EQ(error_of(pay(a, 30, "kart", "key-8")), "cari hesap bulunamadı: " + std::to_string(a));
    expect_balance_rule(a);
}

TEST_F(AccountsTest, PaymentChecksInOrder) {
    auto a = account("Ayşe", 50);
    auto gone = account("Eski", 0, true);
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<double>::infinity();
    // Zero cash with the day closed breaks two rules and must report the amount, so that check
    // comes before the one for the day. NaN compares false with everything, so a test for amount
    // <= 0 alone would let it pass, and infinity as well. The method is trimmed but its case is
    // kept: " nakit " is cash, "Nakit" is unknown.
    const struct {
        const char* name;
        std::int64_t account;
        double amount;
        std::optional<std::string> method;
        std::string expected;
    } cases[] = {
        {"zero", a, 0, "nakit", "tahsilat tutarı pozitif olmalı"},
        {"negative zero", a, -0.0, "kart", "tahsilat tutarı pozitif olmalı"},
        {"negative", a, -5, "kart", "tahsilat tutarı pozitif olmalı"},
        {"nan", a, nan, "kart", "tahsilat tutarı pozitif olmalı"},
        {"infinite", a, inf, "kart", "tahsilat tutarı pozitif olmalı"},
        {"cash with the day closed", a, 5, " nakit ", "POS_ERR:DAY_CLOSED:Önce günü açın (gün açık değil)"},
        {"case matters", a, 5, "Nakit", "gecersiz tahsilat yontemi: Nakit"},
        {"unknown method, trimmed", a, 5, " havale ", "gecersiz tahsilat yontemi: havale"},
        {"missing account", 999, 5, "kart", "cari hesap bulunamadı: 999"},
        {"deleted account", gone, 5, "kart", "cari hesap bulunamadı: " + std::to_string(gone)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error_of(pay(c.account, c.amount, c.method)), c.expected);
    }
    // Counts credits only, because the opening balance of 50 is itself a debit row.
    EXPECT_EQ(count("SELECT COUNT(*) FROM ar_transactions WHERE kind = 'credit'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue"), 0);

    // Card and no method need no open day; cash does.
    EXPECT_DOUBLE_EQ(pay(a, 5, "kart")->balance, 45);
    // A blank method is stored as null, the same as no method at all; index 1 of the rows read
    // back below is this payment.
    EXPECT_DOUBLE_EQ(pay(a, 5, "  ")->balance, 40);
    EXPECT_DOUBLE_EQ(pay(a, 5, std::nullopt)->balance, 35);
    open_day();
    // The amount is rounded to 12.35 before it is booked, so the balance goes from 35 to 22.65.
    // Rounding the balance alone would leave the row and the balance apart.
    auto cash = pay(a, 12.345, "nakit", std::nullopt, "  ");
    ASSERT_TRUE(cash) << error_of(cash);
    EXPECT_DOUBLE_EQ(cash->balance, 22.65);
    auto stored = conn().query_rows<double, std::optional<std::string>, std::optional<std::string>>(
        "SELECT amount, method, note FROM ar_transactions WHERE kind = 'credit' ORDER BY local_id");
    ASSERT_EQ(stored->size(), 4u);
    EXPECT_EQ(std::get<1>((*stored)[1]), std::nullopt);
    // The rows come in booking order, so index 3 is the cash payment, with its rounded amount and
    // its blank note stored as null.
    EXPECT_EQ((*stored)[3], std::make_tuple(12.35, std::optional<std::string>("nakit"), std::optional<std::string>()));
    expect_balance_rule(a);
}

// An amount of 0 serves as a probe here. While a guard refuses the call, its message hides the one
// about the amount; once the guards let the call through, the amount is what gets reported.
TEST_F(AccountsTest, PaymentGuards) {
    auto a = account("Ayşe", 50);
    staff(std::nullopt);
    // The manager guard comes before the amount.
    EXPECT_EQ(error_of(pay(a, 0)), "önce yönetici PIN'i ile giriş yapın");
    put("active_staff_id", "2");
    EXPECT_EQ(error_of(pay(a, 5)), "bu işlem için yönetici yetkisi gerekir");
    put("active_staff_id", "1");
    // Being logged in as a manager is not enough: with cap_void set to 0 the payment is still
    // refused.
    put("cap_void", "0");
    EXPECT_EQ(error_of(pay(a, 5)), "Kasiyer yönetimi için yetkiniz yok (cap_void kapalı)");
    put("cap_void", "1");
    EXPECT_EQ(error_of(pay(a, 0)), "tahsilat tutarı pozitif olmalı");
    EXPECT_DOUBLE_EQ(pay(a, 5)->balance, 45);
}

TEST_F(AccountsTest, ManualDebit) {
    auto a = account();
    auto gone = account("Eski", 0, true);
    // A manual debit needs a reason, and white space alone is no reason. The first case breaks two
    // rules and must report the amount, so the amount is checked before the note.
    const struct {
        const char* name;
        std::int64_t account;
        double amount;
        std::optional<std::string> note;
        std::string expected;
    } refusals[] = {
        {"zero without a note: the amount first", a, 0, std::nullopt, "borç tutarı pozitif olmalı"},
        {"negative", a, -1, "x", "borç tutarı pozitif olmalı"},
        {"nan", a, std::nan(""), "x", "borç tutarı pozitif olmalı"},
        {"no note", a, 5, std::nullopt, "manuel borç için gerekçe (not) zorunludur"},
        {"blank note", a, 5, " \t ", "manuel borç için gerekçe (not) zorunludur"},
        {"missing account", 999, 5, "x", "cari hesap bulunamadı: 999"},
        {"deleted account", gone, 5, "x", "cari hesap bulunamadı: " + std::to_string(gone)},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error_of(record_debit(conn(), c.account, c.amount, c.note, now_)), c.expected);
    }
    // Both accounts start at 0 and have no opening row, so a row found here could only come from a
    // refused debit.
    EXPECT_EQ(count("SELECT COUNT(*) FROM ar_transactions"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM pos_audit_log"), 0);

    // Rounded to 12.35 like a payment, and booked with the note trimmed.
    auto charged = record_debit(conn(), a, 12.345, "  eski borç ", now_);
    ASSERT_TRUE(charged) << error_of(charged);
    EXPECT_DOUBLE_EQ(charged->balance, 12.35);
    ASSERT_TRUE(record_debit(conn(), a, 150, "devir", now_));
    // This is 12.35 + 150, from the rounded first debit and not from 12.345.
    EXPECT_DOUBLE_EQ(balance(a), 162.35);
    expect_balance_rule(a);

    auto audit =
        conn().query_rows<std::string, std::string, std::int64_t, std::optional<std::string>, std::string, std::string>(
            "SELECT action, ref, entity_id, old_value, new_value, reason FROM pos_audit_log ORDER BY local_id");
    ASSERT_TRUE(audit) << audit.error().full();
    ASSERT_EQ(audit->size(), 2u);
    auto uids = conn().query_rows<std::string, std::optional<std::string>, std::optional<std::int64_t>>(
        "SELECT uid, method, order_local_id FROM ar_transactions ORDER BY local_id");
    // ref holds the uid of the transaction and entity_id the account, which ties an audit row to
    // its debit. The reason is the trimmed note, new_value is the rounded amount of this debit as
    // text, and old_value stays null.
    EXPECT_EQ((*audit)[0],
              std::make_tuple(std::string("ar_debit"), std::get<0>((*uids)[0]), a, std::optional<std::string>(),
                              std::string("12.35"), std::string("eski borç")));
    // The amount has two decimals even when it is whole. It is the debit's own 150, not the new
    // balance of 162.35.
    EXPECT_EQ(std::get<4>((*audit)[1]), "150.00");
    EXPECT_EQ(std::get<1>((*uids)[0]), std::nullopt);
    // A manual debit belongs to no order, and the line before shows that it has no payment method
    // either.
    EXPECT_EQ(std::get<2>((*uids)[0]), std::nullopt);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE entity_type = 'ar_tx'"), 2);
}

// The balance is judged after rounding to two decimals: 0.004 counts as zero, while 0.005 becomes
// 0.01 and blocks the deletion. The message shows that rounded figure, so a refusal never gives
// 0.00 as the balance.
TEST_F(AccountsTest, DeleteOnlyAtZero) {
    const struct {
        const char* name;
        double balance;
        std::string expected;
    } cases[] = {
        {"zero", 0, "ok"},
        {"a rounding residue", 0.004, "ok"},
        {"a negative residue", -0.004, "ok"},
        {"a kuruş credit", -0.01, "bakiyesi sıfır olmayan cari kart silinemez (bakiye: -0.01). Önce tahsil edin."},
        {"one decimal", -3.1, "bakiyesi sıfır olmayan cari kart silinemez (bakiye: -3.10). Önce tahsil edin."},
        {"owing", 0.005, "bakiyesi sıfır olmayan cari kart silinemez (bakiye: 0.01). Önce tahsil edin."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = account("Ayşe", c.balance);
        EXPECT_EQ(error_of(delete_account(conn(), a, now_)), c.expected);
        // Deleting sets a flag and keeps the row, so the account can still be queried here.
        EXPECT_EQ(count(fmt::format("SELECT deleted FROM ar_accounts WHERE local_id = {}", a)),
                  c.expected == "ok" ? 1 : 0);
        if (c.expected == "ok") {
            // A deleted account is treated as missing, so a second deletion is refused and queues
            // nothing more.
            EXPECT_EQ(error_of(delete_account(conn(), a, now_)), "cari hesap bulunamadı: " + std::to_string(a));
        }
    }
    EXPECT_EQ(error_of(delete_account(conn(), 999, now_)), "cari hesap bulunamadı: 999");
    // One row for each of the three deletions that went through. The refusals, the second attempts
    // and the unknown id added none.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE entity_type = 'ar_account'"), 3);
    auto payload = json::Json::parse(
        conn().query_value<std::string>("SELECT payload_json FROM sync_queue ORDER BY id LIMIT 1")->value());
    // The deletion is passed on as the account's data with its flag set.
    EXPECT_EQ(payload.at("deleted"), true);

    auto owner = account("Sahip");
    // Has to come after the cases above: once staff exist and a cashier is logged in, those
    // deletions would be refused as well.
    staff(2);
    EXPECT_EQ(error_of(delete_account(conn(), owner, now_)), "bu işlem için yönetici yetkisi gerekir");
}

TEST_F(AccountsTest, CreditLimitSetAndCleared) {
    auto a = account();
    auto gone = account("Eski", 0, true);
    auto set = set_credit_limit(conn(), a, 250.555, now_);
    ASSERT_TRUE(set) << error_of(set);
    // Rounded to two decimals, as payment and debit amounts are.
    EXPECT_EQ(set->credit_limit, 250.56);
    const struct {
        const char* name;
        std::optional<double> limit;
    } clearing[] = {{"zero", 0.0},
                    {"negative", -50.0},
                    {"null", std::nullopt},
                    {"nan", std::nan("")},
                    {"infinite", std::numeric_limits<double>::infinity()}};
    for (const auto& c : clearing) {
        SCOPED_TRACE(c.name);
        // Sets a limit first, so that there is something to clear in each pass. Zero, negative,
        // missing and non-finite values all end as null in the table, which means that there is no
        // limit.
        ASSERT_TRUE(set_credit_limit(conn(), a, 100, now_));
        auto cleared = set_credit_limit(conn(), a, c.limit, now_);
        ASSERT_TRUE(cleared) << error_of(cleared);
        EXPECT_EQ(cleared->credit_limit, std::nullopt);
        EXPECT_EQ(count(fmt::format("SELECT credit_limit IS NULL FROM ar_accounts WHERE local_id = {}", a)), 1);
    }
    EXPECT_EQ(error_of(set_credit_limit(conn(), gone, 10, now_)), "cari hesap bulunamadı: " + std::to_string(gone));
    // Every change leaves one pending row carrying the latest revision.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE entity_type = 'ar_account'"), 1);
    // One set and five rounds of set and clear make 11 changes, on a row that started at revision
    // 1. The refused call on the deleted account does not count.
    EXPECT_EQ(count(fmt::format("SELECT rev FROM ar_accounts WHERE local_id = {}", a)), 12);

    // Without a limit no charge exceeds.
    auto open = account("Limitsiz", 1e9);
    for (double charge : {0.0, 1.0, 1e12}) {
        // The balance is already 1e9, so a missing limit must not be taken for a limit of 0, which
        // even a charge of 0 would then exceed.
        EXPECT_EQ(ar_would_exceed_limit(conn(), open, charge), false);
    }
}

TEST_F(AccountsTest, CreateUpdateAndList) {
    // White space alone is no name, and the phone number given beside it does not help.
    EXPECT_EQ(error_of(create_account(conn(), {"  \t", "555", std::nullopt}, now_)), "cari kart adı gerekli");
    // Name and note are trimmed, and a phone made of blanks becomes null instead of an empty
    // string.
    auto made = create_account(conn(), {"  Zeynep Kaya ", "   ", " iyi müşteri "}, now_);
    ASSERT_TRUE(made) << error_of(made);
    EXPECT_EQ(made->name, "Zeynep Kaya");
    EXPECT_EQ(made->phone, std::nullopt);
    EXPECT_EQ(made->note, "iyi müşteri");
    EXPECT_EQ(made->balance, 0);
    EXPECT_EQ(made->created_at, "2026-03-01T10:00:00+00:00");
    // 36 characters is the length of a UUID written with its hyphens.
    EXPECT_EQ(made->uid.size(), 36u);
    // A new account already stands at revision 2, while a row inserted by the account() helper
    // starts at 1.
    EXPECT_EQ(count("SELECT COUNT(*) FROM ar_accounts WHERE phone IS NULL AND source = 'pos' AND rev = 2"), 1);

    auto lower = create_account(conn(), {"ahmet", "0555 111 22 33", std::nullopt}, now_)->local_id;
    auto upper = create_account(conn(), {"Bora", std::nullopt, std::nullopt}, now_)->local_id;
    EXPECT_EQ(error_of(update_account(conn(), lower, {" ", std::nullopt, std::nullopt}, now_)),
              "cari kart adı gerekli");
    EXPECT_EQ(error_of(update_account(conn(), 999, {"X", std::nullopt, std::nullopt}, now_)),
              "cari hesap bulunamadı: 999");

    // A phone or note sent as none clears it.
    auto later = at("2026-03-02T08:00:00Z");
    auto edited = update_account(conn(), lower, {"Ahmet", std::nullopt, "not"}, later);
    ASSERT_TRUE(edited) << error_of(edited);
    EXPECT_EQ(edited->phone, std::nullopt);
    // The time given to the update is stored, not the one from the creation a day earlier.
    EXPECT_EQ(edited->updated_at, "2026-03-02T08:00:00+00:00");

    // A deleted account can be renamed but stays out of the list.
    ASSERT_TRUE(delete_account(conn(), upper, now_));
    auto renamed = update_account(conn(), upper, {"Bora Yeni", std::nullopt, std::nullopt}, later);
    ASSERT_TRUE(renamed) << error_of(renamed);
    EXPECT_EQ(renamed->name, "Bora Yeni");
    auto list = list_accounts(conn());
    ASSERT_TRUE(list);
    std::vector<std::string> names;
    for (const auto& a : *list) names.push_back(a.name);
    // The order is by name and not by creation, since Zeynep was made first. Bora is missing
    // because the new name did not bring the deleted account back.
    EXPECT_EQ(names, (std::vector<std::string>{"Ahmet", "Zeynep Kaya"}));
}

TEST_F(AccountsTest, StatementPages) {
    auto a = account();
    auto other = account("Başka");
    // 1,200 rows over 600 distinct times, so that pairs share a created_at.
    run(conn(), fmt::format("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1200) "
                            "INSERT INTO ar_transactions (account_local_id, kind, amount, created_at, uid) "
                            "SELECT {}, 'debit', 1, printf('2026-02-01T%04d', (i - 1) / 2), "
                            "'u' || i FROM n",
                            a));
    // 'z' sorts after the other times, which start with a digit, so this row would head the page
    // if the account filter let it through.
    run(conn(), fmt::format("INSERT INTO ar_transactions (account_local_id, kind, amount, created_at, uid) "
                            "VALUES ({}, 'credit', 1, 'z', 'other')",
                            other));
    // The limit is held between 1 and 1000 and defaults to 200. Of the 1200 rows an offset of 1100
    // leaves 100, although 1000 were asked for.
    const struct {
        const char* name;
        std::optional<std::int64_t> limit;
        std::optional<std::int64_t> offset;
        std::size_t rows;
    } pages[] = {
        {"default", std::nullopt, std::nullopt, 200},
        {"zero is one", 0, std::nullopt, 1},
        {"negative is one", -3, std::nullopt, 1},
        {"capped", 5000, std::nullopt, 1000},
        {"near the end", 1000, 1100, 100},
        {"past the end", 10, 5000, 0},
    };
    for (const auto& p : pages) {
        SCOPED_TRACE(p.name);
        auto rows = list_transactions(conn(), a, p.limit, p.offset);
        ASSERT_TRUE(rows) << rows.error().full();
        EXPECT_EQ(rows->size(), p.rows);
    }
    auto from_start = list_transactions(conn(), a, 4, std::nullopt);
    // A negative offset must count as 0, so this page has to match the one from the start row by
    // row.
    auto negative_offset = list_transactions(conn(), a, 4, -5);
    ASSERT_TRUE(from_start && negative_offset);
    ASSERT_EQ(from_start->size(), 4u);
    std::vector<std::int64_t> ids;
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ((*negative_offset)[i].local_id, (*from_start)[i].local_id);
        ids.push_back((*from_start)[i].local_id);
    }
    // Newest created_at first; equal times newest local_id first.
    EXPECT_EQ((*from_start)[0].created_at, (*from_start)[1].created_at);
    // Rows 1200 and 1199 share the time 0599, and 1198 has the one before it, so the id alone
    // decides between the first two. Without it, a page that ends between equal times could repeat
    // or skip a row.
    EXPECT_GT(ids[0], ids[1]);
    EXPECT_GT((*from_start)[1].created_at, (*from_start)[2].created_at);
    // An unknown account gives an empty statement and not an error.
    EXPECT_EQ(list_transactions(conn(), 999, std::nullopt, std::nullopt)->size(), 0u);
}

// A queueing or audit failure rolls the whole change back: no row, no balance change.
TEST_F(AccountsTest, FailedOutboxOrAuditWriteRollsBack) {
    auto a = account("Ayşe", 40);
    // The deletion needs an account of its own at zero; the one with 40 would be refused for its
    // balance before any write was tried.
    auto zero = account("Sıfır", 0);
    // Without an open day the cash payment below would be refused early and never reach the
    // trigger.
    open_day();
    const struct {
        const char* name;
        const char* trigger_table;
        // Runs one change and tells whether it succeeded, which must be false while the triggers
        // stand.
        std::function<bool()> change;
    } cases[] = {
        {"create", "sync_queue",
         [&] {
             return !!create_account(conn(), {"Yeni", "1", "n"}, now_);
         }},
        {"update", "sync_queue",
         [&] {
             return !!update_account(conn(), a, {"Yeni ad", "1", "n"}, now_);
         }},
        {"debit", "sync_queue", [&] { return !!record_debit(conn(), a, 10, "not", now_); }},
        {"payment", "sync_queue", [&] { return !!pay(a, 10, "nakit", "key-9"); }},
        {"limit", "sync_queue", [&] { return !!set_credit_limit(conn(), a, 500, now_); }},
        {"delete", "sync_queue", [&] { return !!delete_account(conn(), zero, now_); }},
        {"debit's audit", "pos_audit_log", [&] { return !!record_debit(conn(), a, 10, "not", now_); }},
    };
    // Joins account columns that the changes would alter, with rev and updated_at among them, so
    // that one comparison of strings shows whether a part of a change stayed.
    const std::string before = conn()
                                   .query_value<std::string>(
                                       "SELECT group_concat(local_id || name || COALESCE(phone,'') || balance || "
                                       "COALESCE(credit_limit,'') || deleted || rev || updated_at, '|') "
                                       "FROM ar_accounts")
                                   ->value();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // RAISE(ABORT) undoes just the failing statement and leaves the transaction open, so the
        // rollback has to come from the function under test. Updates are blocked as well as
        // inserts, because a change may refresh a pending row in the queue instead of adding one.
        run(conn(), fmt::format("CREATE TRIGGER fail_write BEFORE INSERT ON {0} BEGIN SELECT RAISE(ABORT, 'disk "
                                "dolu'); END; CREATE TRIGGER fail_update BEFORE UPDATE ON {0} BEGIN SELECT "
                                "RAISE(ABORT, 'disk dolu'); END;",
                                c.trigger_table));
        EXPECT_FALSE(c.change());
        // Dropped within the pass, since the next one creates triggers with the same names.
        run(conn(), "DROP TRIGGER fail_write; DROP TRIGGER fail_update;");
        // A transaction left open would carry this pass's changes into the next one.
        EXPECT_FALSE(conn().in_transaction());
        EXPECT_EQ(conn()
                      .query_value<std::string>(
                          "SELECT group_concat(local_id || name || COALESCE(phone,'') || balance || "
                          "COALESCE(credit_limit,'') || deleted || rev || updated_at, '|') FROM ar_accounts")
                      ->value(),
                  before);
        EXPECT_EQ(count("SELECT COUNT(*) FROM ar_transactions"), 1) << "only the opening balance";
        EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue"), 0);
        EXPECT_EQ(count("SELECT COUNT(*) FROM pos_audit_log"), 0);
    }
    // The same changes go through once the writes work again, and a retried create makes one account.
    EXPECT_TRUE(create_account(conn(), {"Yeni", "1", "n"}, now_));
    // This key was used in the failed attempt above and must still be free, so the payment is
    // booked as a first one and takes the balance from 40 to 30.
    EXPECT_TRUE(pay(a, 10, "nakit", "key-9"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM ar_accounts WHERE name = 'Yeni'"), 1);
    expect_balance_rule(a);
}

// The decoder needs a name and checks types. A null phone is the same as none, and a field it does
// not know, such as "extra", is ignored.
TEST(ArAccountInputTest, DecodesNameAndOptionalFields) {
    const struct {
        const char* text;
        std::string expected;  // "ok" or the start of the error
    } cases[] = {
        {R"({"name":"Ayşe","phone":null,"extra":1})", "ok"},
        {R"({"phone":"555"})", "eksik"},
        {R"({"name":5})", "metin bekleniyordu"},
        {R"({"name":"A","phone":7})", "metin bekleniyordu"},
        {R"([1])", "JSON nesnesi değil"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Made anew in each pass, so a value decoded for one case cannot pass for the result of
        // the next.
        ArAccountInput input;
        auto s = from_json_strict(json::Json::parse(c.text), input);
        if (c.expected == "ok") {
            ASSERT_TRUE(s) << s.error().full();
            EXPECT_EQ(input.name, "Ayşe");
            EXPECT_EQ(input.phone, std::nullopt);
        } else {
            ASSERT_FALSE(s);
            // The expected words may stand anywhere in the full text of the error, which is
            // printed when they are not found.
            EXPECT_NE(s.error().full().find(c.expected), std::string::npos) << s.error().full();
        }
    }
    // A repeated key never reaches the decoder: the argument text is refused as it is read.
    EXPECT_FALSE(json::parse_strict(R"({"input":{"name":"A","name":"B"}})"));
}

}  // namespace
}  // namespace tavolin::accounts
