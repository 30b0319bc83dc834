// Reopening, correcting and writing off against the closes, checked on the takings they leave: what the bills,
// the table money, the accounts, the fiscal record and the outbox say must agree after every step.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <random>
#include <set>

#include "core/pos/accounts/ledger.hpp"
#include "core/pos/closing/change_payment.hpp"
#include "core/pos/closing/close.hpp"
#include "core/pos/closing/partial.hpp"
#include "core/pos/closing/payments.hpp"
#include "core/pos/closing/reopen.hpp"
#include "core/pos/outbox/outbox.hpp"
#include "tests/core/pos/closing/closing_fixture.hpp"

namespace tavolin::closing {
namespace {

using namespace std::chrono_literals;

// Shared by both tests: check_takings compares the stored rows of each bill with one another and
// with the QR money the test handed in, and snapshot turns whole tables into text to show that a
// refused change left no trace.
class BillTakings : public testing::ClosingFixture {
protected:
    void SetUp() override {
        ClosingFixture::SetUp();
        ASSERT_TRUE(outbox::ensure_outbox_columns(conn()));
    }

    // Every row of the tables a change may touch, as text.
    std::string snapshot() {
        std::string out;
        for (const char* table : {"sessions", "session_payments", "tables", "ar_accounts", "ar_transactions",
                                  "pos_audit_log", "sync_queue", "fiscal_events"}) {
            // The fixed row order makes equal contents give equal text, so two snapshots can be
            // compared as strings.
            auto stmt = conn().prepare(std::string("SELECT * FROM ") + table + " ORDER BY rowid");
            EXPECT_TRUE(stmt);
            out += std::string(table) + ":";
            while (*stmt->step()) {
                for (int c = 0; c < stmt->column_count(); ++c) {
                    switch (stmt->type(c)) {
                        case store::ColumnType::Null:
                            out += "NULL";
                            break;
                        case store::ColumnType::Integer:
                            out += std::to_string(*stmt->get<std::int64_t>(c));
                            break;
                        case store::ColumnType::Real:
                            // Seventeen significant digits tell any two different doubles apart,
                            // so the smallest change of an amount shows.
                            out += fmt::format("{:.17g}", *stmt->get<double>(c));
                            break;
                        default:
                            out += *stmt->get<std::string>(c);
                            break;
                    }
                    out += "|";
                }
                out += "\n";
            }
        }
        return out;
    }

    // A failed query is recorded with its text and then counts as 0, so the caller goes on with
    // its comparisons.
    double sum(std::string_view q, std::int64_t id) {
        auto v = conn().query_value<double>(q, id);
        EXPECT_TRUE(v) << q;
        return v && *v ? **v : 0.0;
    }

    // The invariants of the takings over every bill.
    void check_takings(const std::map<std::int64_t, double>& qr_given, const std::string& step) {
        SCOPED_TRACE(step);
        for (const auto& [s, given] : qr_given) {
            const std::string status = value<std::string>("SELECT status FROM sessions WHERE local_id = ?1", s);
            const double total = value<double>("SELECT total FROM sessions WHERE local_id = ?1", s);
            const double paid =
                sum("SELECT COALESCE(SUM(amount), 0) FROM session_payments WHERE session_local_id = ?1", s);
            if (status == "closed") {
                // Cash rounding may move the payments off the total by exactly the stored
                // difference: 101.37 with a difference of -0.12 needs payments of 101.25.
                const double diff = value<double>("SELECT cash_rounding_diff FROM sessions WHERE local_id = ?1", s);
                EXPECT_NEAR(paid, total + diff, 0.005) << "bill " << s;
            }
            // The QR money is on the table or recorded on the bill, never both and never lost.
            const double on_table = value<double>(
                "SELECT online_paid FROM tables WHERE id = (SELECT table_id FROM sessions WHERE local_id = ?1)", s);
            const double recorded =
                sum("SELECT COALESCE(SUM(amount), 0) FROM session_payments WHERE session_local_id = ?1 AND method = "
                    "'online'",
                    s);
            // The money is read from the bill's table, so two bills with QR money must not share
            // one. With 20 given, an open bill has 20 + 0 and a bill closed with it has 0 + 20.
            EXPECT_NEAR(on_table + recorded, given, 0.005) << "bill " << s;
            if (status == "open") {
                // With the sum above, this requires all QR money of an open bill to be on its
                // table again after a reopen.
                EXPECT_NEAR(recorded, 0, 0.005) << "bill " << s;
            }

            // The account charges still standing are those of the bill's account rows.
            auto debits = conn().query_rows<std::int64_t, double>(
                "SELECT local_id, amount FROM ar_transactions WHERE session_local_id = ?1 AND kind = 'debit'", s);
            // ASSERT_TRUE returns from this helper only, not from the test, which is why the
            // caller looks for failures after each call.
            ASSERT_TRUE(debits);
            double standing = 0;
            for (const auto& [debit, amount] : *debits) {
                auto credits = conn().query_value<std::int64_t>(
                    "SELECT COUNT(*) FROM ar_transactions WHERE kind = 'credit' AND uid = ?1",
                    accounts::ar_reverse_uid(debit));
                ASSERT_TRUE(credits && *credits);
                EXPECT_LE(**credits, 1);
                // A debit counts until a credit with its reversal uid exists. Charged 80, reversed
                // and charged 80 again, the rows give 0 + 80, which must match the one account
                // payment left on the bill.
                if (**credits == 0) standing += amount;
            }
            EXPECT_NEAR(standing,
                        sum("SELECT COALESCE(SUM(amount), 0) FROM session_payments WHERE session_local_id = ?1 AND "
                            "method = 'account'",
                            s),
                        0.005)
                << "bill " << s;

            // The fiscal events net to the last close or write-off.
            const double net =
                sum("SELECT COALESCE(SUM(CASE kind WHEN 'void_sale' THEN -1 ELSE 1 END * json_extract(payload_json, "
                    "'$.total')), 0) FROM fiscal_events WHERE json_extract(payload_json, '$.table_no') = "
                    "(SELECT table_no FROM sessions WHERE local_id = ?1)",
                    s);
            // Each void_sale event counts as minus its total and any other kind as plus: sale 80,
            // void 80, sale 80 nets to 80. Events are found by table number, so each bill here
            // needs a number of its own. A written-off bill must net to its total just like a
            // closed one.
            EXPECT_NEAR(net, status == "open" ? 0.0 : total, 0.005) << "bill " << s;

            // Exactly one close may wait for sending, however often the bill was closed; a
            // reopened or written-off bill must have none waiting.
            EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE entity_local_id = ?1 AND operation = "
                            "'session.close' AND synced_at IS NULL",
                            s),
                      status == "closed" ? 1 : 0)
                << "bill " << s;
        }
        auto accounts = conn().query_rows<std::int64_t, double>("SELECT local_id, balance FROM ar_accounts");
        ASSERT_TRUE(accounts);
        for (const auto& [id, balance] : *accounts) {
            // The balance is a stored figure, so it is rebuilt from the ledger rows to catch a
            // change that wrote one without the other.
            const double ledger =
                sum("SELECT COALESCE(SUM(CASE kind WHEN 'debit' THEN amount ELSE -amount END), 0) FROM ar_transactions "
                    "WHERE account_local_id = ?1",
                    id);
            EXPECT_NEAR(balance, ledger, 0.005) << "account " << id;
        }
    }
};

TEST_F(BillTakings, reopen_and_correct_keep_the_takings) {
    put("cash_rounding", "0.25");
    const auto acct = account(std::nullopt);
    // The fixed seed repeats the same steps on every run with the same standard library, so a
    // failing step can be replayed.
    std::mt19937 rng(20260301);
    auto pick = [&](int n) { return static_cast<int>(std::uniform_int_distribution<int>(0, n - 1)(rng)); };
    const char* methods[] = {"nakit", "kart", "meal_card", "account"};

    std::map<std::int64_t, double> qr_given;
    std::map<std::int64_t, double> prepaid;
    for (double amount : {101.37, 80.0, 45.55, 120.10, 64.99}) {
        const auto s = bill(amount);
        qr_given[s] = 0;
        prepaid[s] = 0;
    }
    std::vector<std::int64_t> bills;
    for (const auto& [s, _] : qr_given) bills.push_back(s);

    int changed = 0;
    for (int step = 0; step < 160; ++step) {
        clock_.advance(std::chrono::seconds(1 + pick(90)));
        const auto s = bills[static_cast<std::size_t>(pick(static_cast<int>(bills.size())))];
        const std::string status = value<std::string>("SELECT status FROM sessions WHERE local_id = ?1", s);
        const double total = value<double>("SELECT total FROM sessions WHERE local_id = ?1", s);
        std::string what = std::to_string(step) + " bill " + std::to_string(s) + " " + status + ": ";
        bool ok = false;
        if (status == "open") {
            const int op = pick(7);
            // Keeps at least 5 of the bill unpaid: 80 with nothing prepaid leaves room for 75, a
            // third of which is QR money of 25. With room of 10 or less, draws 0 and 1 fall
            // through to the plain close, as do 4 to 6.
            const double room = total - qr_given[s] - prepaid[s] - 5;
            if (op == 0 && room > 10) {
                const double qr = round2(room / 3);
                sql("UPDATE tables SET online_paid = online_paid + ?1 WHERE id = ?2", qr, table_of(s));
                qr_given[s] += qr;
                what += "qr";
                ok = true;
            } else if (op == 1 && room > 10) {
                const double part = round2(room / 4);
                if (pick(2) == 0) {
                    ok =
                        bool(add_session_payment(conn(), PartialPayment{s, "nakit", part, {}, {}, {}, {}, {}}, clock_));
                } else {
                    ok = bool(add_session_payment_account(conn(), AccountPayment{s, part, acct, {}, {}}, clock_));
                }
                // prepaid only grows, even when a later reopen or write-off changes the payments,
                // so it serves as a cautious limit, not as an expected value.
                if (ok) prepaid[s] += part;
                what += "partial";
            } else if (op == 2) {
                auto status_now = session_payment_status(conn(), s, clock_.now());
                ASSERT_TRUE(status_now);
                const double rest = status_now->remaining;
                SplitCloseRequest r;
                r.session_local_id = s;
                // The second part takes whatever the rounded half leaves, so the two add up to the
                // remainder even for an odd cent.
                const double half = round2(rest / 2);
                r.parts.push_back(SplitPart{"nakit", half, {}, {}, {}});
                SplitPart other{pick(2) == 0 ? "kart" : "account", round2(rest - half), {}, {}, {}};
                if (other.method == "account") other.account_id = acct;
                r.parts.push_back(other);
                auto done = close_session_split(conn(), r, clock_);
                ASSERT_TRUE(done) << what << done.error().full();
                what += "split close";
                ok = true;
            } else if (op == 3) {
                auto done = write_off_session(conn(), BillUndoRequest{s, "kaçtı", {}}, clock_);
                ASSERT_TRUE(done) << what << done.error().full();
                what += "write off";
                ok = true;
            } else {
                CloseRequest r;
                r.session_local_id = s;
                r.payment_method = methods[pick(4)];
                if (r.payment_method == "meal_card") r.meal_card_provider = "Sodexo";
                if (r.payment_method == "account") r.account_id = acct;
                auto done = close_session(conn(), r, clock_);
                ASSERT_TRUE(done) << what << done.error().full();
                what += "close " + r.payment_method;
                ok = true;
            }
        } else if (status == "closed" && pick(2) == 0) {
            const char* to[] = {"nakit", "kart", "meal_card"};
            const std::string method = to[pick(3)];
            auto done = change_session_payment(
                conn(),
                PaymentCorrection{
                    s,
                    method,
                    method == "meal_card" ? std::optional<std::string>(pick(2) ? "Sodexo" : "Multinet") : std::nullopt,
                    {}},
                clock_);
            // Like a partial payment, a correction may be refused without ending the test; the
            // reason goes into the trace, and the takings must hold after a refusal too.
            what += "change to " + method + (done ? "" : " (refused: " + done.error().full() + ")");
            ok = bool(done);
            changed += ok ? 1 : 0;
        } else {
            // Takes the closed bills that drew no correction and every bill that is neither open
            // nor closed, such as one written off.
            auto done = reopen_session(conn(), BillUndoRequest{s, "düzeltme", {}}, clock_);
            ASSERT_TRUE(done) << what << done.error().full();
            what += "reopen";
            ok = true;
        }
        (void)ok;
        check_takings(qr_given, what);
        // Stops at the first broken step, since each later one starts from its rows and would only
        // repeat the failure.
        if (HasFatalFailure() || HasNonfatalFailure()) return;
    }
    // Since refusals are tolerated, this proves that at least one correction was really carried
    // out.
    EXPECT_GT(changed, 0) << "no correction went through";
    // The condition on ?1 is always true and only gives count a value to bind; the real check is
    // more than five voids.
    EXPECT_GT(count("SELECT COUNT(*) FROM fiscal_events WHERE kind = 'void_sale' AND ?1 > 0", 1), 5);
}

// A failing fiscal or outbox write takes the whole change back.
TEST_F(BillTakings, AFailedWriteLeavesEverythingAsItWas) {
    put("cash_rounding", "0.25");
    const auto acct = account(std::nullopt);
    const struct {
        const char* op;
        const char* table;
    } cases[] = {
        {"write_off", "fiscal_events"}, {"write_off", "sync_queue"}, {"reopen", "fiscal_events"},
        {"reopen", "sync_queue"},       {"change", "fiscal_events"}, {"change", "sync_queue"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + c.table);
        const auto s = bill(101.37);
        set_online_paid(s, 20);
        if (std::string_view(c.op) != "write_off") {
            CloseRequest r;
            r.session_local_id = s;
            r.payment_method = std::string_view(c.op) == "reopen" ? "account" : "nakit";
            r.account_id = acct;
            if (std::string_view(c.op) == "change") {
                // The correction case starts from a bill paid in cash alone, so the QR money set
                // above is taken off the table before the close.
                sql("UPDATE tables SET online_paid = 0 WHERE id = ?1", table_of(s));
                r.account_id.reset();
            }
            ASSERT_TRUE(close_session(conn(), r, clock_));
        }
        clock_.advance(1min);
        // Created after the close, which has to write its own rows first. RAISE(ABORT) undoes only
        // the failing statement and leaves the transaction open, so rows written before it
        // disappear only if the change rolls itself back.
        sql(fmt::format("CREATE TRIGGER refuse BEFORE INSERT ON {} BEGIN SELECT RAISE(ABORT, 'disk dolu'); END",
                        c.table));
        const std::string before = snapshot();
        Result<orders::SessionView> done = fail("not run");
        if (std::string_view(c.op) == "write_off") {
            done = write_off_session(conn(), BillUndoRequest{s, "kaçtı", {}}, clock_);
        } else if (std::string_view(c.op) == "reopen") {
            done = reopen_session(conn(), BillUndoRequest{s, "hata", {}}, clock_);
        } else {
            done = change_session_payment(conn(), PaymentCorrection{s, "kart", {}, {}}, clock_);
        }
        ASSERT_FALSE(done);
        // The trigger's text proves that the change got as far as the failing insert; an earlier
        // refusal would also leave the snapshot equal and prove nothing.
        EXPECT_NE(done.error().full().find("disk dolu"), std::string::npos) << done.error().full();
        EXPECT_EQ(snapshot(), before);
        // Dropped before the next case, whose setup close would otherwise be refused as well.
        sql("DROP TRIGGER refuse");
    }
}

}  // namespace
}  // namespace tavolin::closing
