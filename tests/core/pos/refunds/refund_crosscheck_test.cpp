/*
 * Drives a long seeded run of random refunds over mixed sales and checks that money, stock,
 * account credits, outbox rows and fiscal events stay consistent. build fills sold with orders and
 * their lines, random_refund draws its inputs from that list, and the test loop passes each input
 * to refund. check_accepted follows an accepted refund, while check_invariants re-reads the totals
 * from the database after accepted and refused steps alike. last_event is carried from one
 * accepted refund to the next, so check_accepted has to run once per accepted refund, in order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/pos/accounts/ledger.hpp"
#include "core/pos/refunds/refund.hpp"
#include "core/util/json.hpp"
#include "core/util/money.hpp"
#include "tests/core/pos/refunds/refunds_fixture.hpp"

namespace tavolin::refunds {
namespace {

using testing::RefundsFixture;

class RefundCrossCheck : public RefundsFixture {
protected:
    // Keeps what random_refund needs to form plausible input: the lines as they were sold, and
    // whether the sale went on an account, which fixes the refund method.
    struct Sold {
        std::int64_t id = 0;
        std::int64_t bill = 0;  // 0 for a counter order
        bool account = false;
        std::vector<Line> lines;
    };

    // Closed bills with discounts, service charge, cash rounding and QR orders, and paid counter orders (some on
    // an account), over two businesses.
    void build(std::mt19937& rng) {
        sql("INSERT INTO businesses (id, name, short_code, color, updated_at) VALUES (2, 'Bar', 'B', '#112233', 'x')");
        add_item(13, "Ayran", 7.5, 20);
        add_item(14, "Tatlı", 12.25, std::nullopt);
        // Moving item 13 to business 2 gives orders that mix it with other lines a refund to split
        // between two businesses.
        sql("UPDATE menu_items SET business_id = 2 WHERE id = 13");
        sql("INSERT INTO ar_accounts (name, balance, created_at, updated_at, uid) VALUES ('Kemal', 0, 'x', 'x', 'a')");
        const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        const auto some_lines = [&] {
            std::vector<Line> lines;
            for (int n = pick(1, 3); n > 0; --n) {
                switch (pick(0, 3)) {
                    case 0:
                        lines.push_back({12, pick(1, 4), 20});
                        break;
                    case 1:
                        lines.push_back({13, pick(1, 4), 7.5, 20, 2});
                        break;
                    case 2:
                        lines.push_back({14, pick(1, 2), 12.25, std::nullopt});
                        break;
                    default:
                        // A line without a menu item, in either business, takes refunds through
                        // the weighted split that check_accepted tests for exactness.
                        lines.push_back({std::nullopt, 1, 3.35, 10, pick(1, 2)});
                        break;
                }
            }
            return lines;
        };
        int uid_no = 0;
        const auto next_uid = [&] { return "o-" + std::to_string(++uid_no); };
        for (int b = 0; b < 12; ++b) {
            // The bill starts with a total of 0 because its orders need the session id first; the
            // UPDATE below sets the real figures once their sum is known.
            const auto session = closed_bill(0, "nakit");
            double own = 0;
            for (int o = pick(1, 3); o > 0; --o) {
                Sold s{0, session, false, some_lines()};
                s.id = table_order(session, s.lines, next_uid());
                own += real("SELECT total FROM orders WHERE local_id = " + std::to_string(s.id));
                sold.push_back(std::move(s));
            }
            // Discount or service charge on the bill, then QR orders and the cash rounding.
            const double adjusted = round2(own * (0.8 + 0.05 * pick(0, 8)));
            const double remote = pick(0, 2) == 0 ? 25.5 : 0;
            const double rounding = 0.1 * pick(-4, 4);
            // The stored total includes the remote part, so the bill collected total -
            // remote_total + cash_rounding_diff for its own orders. With own orders of 40, a
            // factor of 0.90, a remote part of 25.5 and rounding of -0.10, the total is 61.50 and
            // the collected amount 35.90.
            sql("UPDATE sessions SET total = ?2, remote_total = ?3, cash_rounding_diff = ?4 WHERE local_id = ?1",
                session, adjusted + remote, remote, round2(rounding));
        }
        for (int c = 0; c < 8; ++c) {
            const bool on_account = c % 3 == 0;
            Sold s{0, 0, on_account, some_lines()};
            const std::string uid = next_uid();
            s.id = table_order(0, s.lines, uid, "counter", on_account ? "account" : "nakit");
            if (on_account) {
                const double total = real("SELECT total FROM orders WHERE local_id = " + std::to_string(s.id));
                // Without this debit an account refund is refused, because the refund looks up the
                // account through the debit of the sale.
                EXPECT_TRUE(
                    accounts::ar_debit_account(conn(), 1, total, s.id, uid, std::nullopt, "satış", clock.now()));
            }
            sold.push_back(std::move(s));
        }
    }

    RefundInput random_refund(std::mt19937& rng) {
        const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        // Needs build to have run: with sold empty the range would be 0 to -1, which the
        // distribution does not allow.
        const Sold& s = sold[pick(0, static_cast<int>(sold.size()) - 1)];
        static const std::vector<std::optional<std::string>> dispositions = {std::nullopt, "restock", "waste"};
        RefundInput in = partial(s.id, {}, dispositions[pick(0, 2)]);
        // An account sale can be given back just to the account; cash or card would be refused and
        // waste the step.
        in.method = s.account ? "account" : (pick(0, 1) ? "nakit" : "kart");
        if (pick(0, 3) == 0) {
            in.full = true;
            return in;
        }
        for (int n = pick(1, 2); n > 0; --n) {
            const Line& l = s.lines[pick(0, static_cast<int>(s.lines.size()) - 1)];
            // Zero units is a valid draw: a price reduction with nothing returned. The amount is
            // then a share of one unit's value. At 7.5 a unit and a draw of 4 tenths, 2 units give
            // 6.00 and 0 units give 3.00. The same sold line may be drawn twice, so two lines can
            // compete for one item.
            const std::int64_t qty = pick(0, static_cast<int>(l.qty));
            in.lines.push_back({"x", qty, round2(l.unit * std::max<std::int64_t>(qty, 1) * 0.1 * pick(1, 10)), l.item});
        }
        return in;
    }

    void check_invariants() {
        for (const Sold& s : sold) {
            const std::string id = std::to_string(s.id);
            const double total = real("SELECT total FROM orders WHERE local_id = " + id);
            const double refundable = *order_refundable_total(conn(), s.id, total);
            const double refunded = real(
                "SELECT COALESCE(SUM(amount_cents), 0) / 100.0 FROM refunds WHERE "
                "order_local_id = " +
                id);
            // Refunds are sums of whole cents while the refundable total is a double, hence half a
            // kuruş of slack.
            EXPECT_LE(refunded, refundable + 0.005) << "order " << id;
            // No stock item of the order comes back above its sale, nor goes out beyond it.
            auto nets = conn().query_rows<double, double>(
                "SELECT COALESCE(SUM(delta), 0), COALESCE(SUM(CASE WHEN reason = 'sale' THEN delta END), 0) "
                "FROM stock_movements WHERE ref_order_uid = (SELECT uid FROM orders WHERE local_id = ?1) "
                "GROUP BY stock_item_id",
                s.id);
            ASSERT_TRUE(nets);
            for (const auto& [net, sale] : *nets) {
                // Sale movements are negative, so the net must lie between the sale and zero:
                // after a sale of -0.50 and a restock of 0.25 it is -0.25. The 1e-9 absorbs
                // floating point error in the sums.
                EXPECT_LE(net, 1e-9) << "order " << id;
                EXPECT_GE(net, sale - 1e-9) << "order " << id;
            }
        }
        // No bill gives back more than it collected for its own orders, to a kuruş per order.
        auto bills = conn().query_rows<std::int64_t, double, std::int64_t>(
            "SELECT s.local_id, s.total - s.remote_total + s.cash_rounding_diff, "
            "(SELECT COUNT(*) FROM orders o WHERE o.session_local_id = s.local_id) FROM sessions s");
        ASSERT_TRUE(bills);
        for (const auto& [bill_id, collected, orders] : *bills) {
            const double back =
                conn()
                    .query_value<double>(
                        "SELECT COALESCE(SUM(r.amount_cents), 0) / 100.0 FROM refunds r JOIN orders o ON o.local_id = "
                        "r.order_local_id WHERE o.session_local_id = ?1",
                        bill_id)
                    ->value_or(0);
            // The share of each order may round up by itself, so a bill of 3 orders that collected
            // 35.90 may give back up to 35.93.
            EXPECT_LE(back, collected + 0.01 * orders + 1e-9) << "bill " << bill_id;
        }
    }

    void check_accepted(const RefundResult& r, const RefundInput& in) {
        const std::string id = std::to_string(r.refund_local_id);
        const std::int64_t cents = count("SELECT amount_cents FROM refunds WHERE local_id = " + id);
        EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE operation = 'refund.create' AND idempotency_key = "
                        "'refund:" +
                        id + "'"),
                  1);
        EXPECT_LE(count("SELECT COUNT(*) FROM ar_transactions WHERE uid = 'ar-refund:" + id + "'"), 1);
        EXPECT_EQ(count("SELECT COUNT(*) FROM ar_transactions WHERE uid = 'ar-refund:" + id + "'"),
                  in.method == "account" ? 1 : 0);
        // The fiscal events of the refund add up to its cents, whatever the businesses.
        auto events = conn().query_rows<std::string>(
            "SELECT payload_json FROM fiscal_events WHERE kind = 'refund' AND id > ?1 ORDER BY id", last_event);
        ASSERT_TRUE(events);
        std::int64_t fiscal = 0;
        for (const auto& [payload] : *events) {
            auto j = json::parse_strict(payload);
            ASSERT_TRUE(j);
            // Two payload shapes occur: with a business block the event carries that business's
            // share in kuruş, without one it carries the whole amount in lira.
            fiscal += j->contains("business") ? (*j)["business"]["share_kurus"].get<std::int64_t>()
                                              : to_cents((*j)["amount"].get<double>());
        }
        EXPECT_EQ(fiscal, cents) << "refund " << id;
        // Moved on after the sum, so the next accepted refund adds up just its own events. An
        // event left behind by a refused refund would land in that next sum and break it.
        last_event = count("SELECT COALESCE(MAX(id), 0) FROM fiscal_events");
        // A weighted split (a full refund, or lines not all naming an item) adds up exactly.
        bool weighted = in.full || in.lines.empty();
        for (const auto& l : in.lines) weighted = weighted || !l.menu_item_id;
        if (weighted) {
            auto payload = json::parse_strict(
                text("SELECT payload_json FROM sync_queue WHERE idempotency_key = 'refund:" + id + "'"));
            ASSERT_TRUE(payload);
            std::int64_t split = 0;
            for (const auto& e : (*payload)["splits"]) split += e["amount_cents"].get<std::int64_t>();
            EXPECT_EQ(split, cents) << "refund " << id;
        }
    }

    std::vector<Sold> sold;
    std::int64_t last_event = 0;
};

TEST_F(RefundCrossCheck, RefundsNeverPayBackMoreThanWasPaid) {
    // The fixed seed makes a failing step repeatable, though the distributions may draw
    // differently under another standard library.
    std::mt19937 rng(20260301);
    build(rng);
    int accepted = 0;
    for (int step = 0; step < 200; ++step) {
        const RefundInput in = random_refund(rng);
        auto done = refund(in);
        if (done) {
            ++accepted;
            check_accepted(*done, in);
        }
        check_invariants();
        // An ASSERT inside a helper leaves just that helper, so the loop has to look for failures
        // itself. Stopping at the first one keeps the reported step the one that broke the rule.
        if (HasFailure()) {
            ADD_FAILURE() << "at step " << step;
            return;
        }
    }
    // A floor on accepted refunds, since a run in which nearly everything was refused would
    // satisfy the invariants without testing much.
    EXPECT_GT(accepted, 40);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE operation = 'refund.create'"),
              count("SELECT COUNT(*) FROM refunds"));
}

}  // namespace
}  // namespace tavolin::refunds
