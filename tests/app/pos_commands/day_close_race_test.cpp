// Counter sales and a table's bills that go on while the day closes (normally and carrying the open bill over) and
// the next one opens, through the dispatcher on a real database file and the wall clock: every money row lands in
// exactly one day, and each day's figures add up to the kuruş.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/pos_commands/backup_commands.hpp"
#include "app/pos_commands/closing_commands.hpp"
#include "app/pos_commands/counter_commands.hpp"
#include "app/pos_commands/day_commands.hpp"
#include "app/pos_commands/order_commands.hpp"
#include "app/pos_commands/table_commands.hpp"
#include "core/pos/outbox/outbox.hpp"
#include "core/pos/reports/end_of_day_report.hpp"
#include "tests/app/pos_commands/command_fixture.hpp"

namespace tavolin::app {
namespace {

using nlohmann::json;

class DayCloseRace : public testing::CommandFixture {
protected:
    void SetUp() override {
        start([](CommandTable& t) {
            register_closing_commands(t);
            register_counter_commands(t);
            register_day_commands(t);
            register_order_commands(t);
            register_table_commands(t);
        });
        auto wall = std::make_shared<SystemClock>();
        app.state().put<Clock>(wall);
        // The backups after each close go into the test's own folder.
        app.state().put(std::make_shared<BackupEnvironment>(BackupEnvironment{dir.path(), wall, nullptr, {}}));
        sql("INSERT OR REPLACE INTO meta (key, value) VALUES ('drawer_auto_open', '0'); "
            "INSERT INTO tables (id, table_no, label, capacity, sort_order, updated_at) "
            "VALUES (5, '5', 'Bahçe 5', 4, 1, '2026-01-01T00:00:00+00:00')");
        auto columns = store->with_unit([](store::Connection& c) { return outbox::ensure_outbox_columns(c); });
        ASSERT_TRUE(columns) << columns.error().full();
    }
};

TEST_F(DayCloseRace, sale_during_close_counts_in_exactly_one_day) {
    ASSERT_EQ(err("pos_day_open", {{"openingFloat", 100}}).substr(0, 3), "ok:");

    std::atomic<bool> stop{false};
    std::mutex refused_mutex;
    std::vector<std::string> refused;
    std::atomic<int> sold{0};
    std::vector<std::thread> sellers;
    for (int t = 0; t < 3; ++t) {
        sellers.emplace_back([&, t] {
            for (int i = 0; !stop; ++i) {
                const std::string request = "r" + std::to_string(t) + "-" + std::to_string(i);
                // Prices with odd kuruş, so a sale counted twice or lost shows in the sums.
                const double price = 1.01 + 0.37 * ((i * 7 + t) % 23);
                const json input = {{"payment_method", "nakit"},
                                    {"items", {{{"name", "Çay"}, {"qty", 1}, {"unit_price", price}}}},
                                    {"client_request_id", request}};
                auto answer = call("pos_create_order_counter", {{"input", input}});
                const std::string error = answer ? "" : answer.error();
                if (answer || error.starts_with("POS_ERR:PRINT_FAILED_ORDER_SAVED")) {
                    ++sold;
                } else if (error.starts_with("POS_ERR:DAY_CLOSED")) {
                    std::lock_guard<std::mutex> lock(refused_mutex);
                    refused.push_back(request);
                } else {
                    ADD_FAILURE() << error;
                    return;
                }
            }
        });
    }

    // A waiter's table: a bill opened, an order sent, the bill paid in cash, again and again. A step the closed day
    // refuses is tried again.
    std::atomic<int> bills_paid{0};
    std::thread waiter([&] {
        std::int64_t bill = 0;  // none open
        bool ordered = false;
        for (int i = 0; !stop; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (bill == 0) {
                auto opened = call("pos_open_session", {{"tableId", 5}, {"guestCount", 2}});
                if (opened) bill = (*opened)["local_id"].get<std::int64_t>();
                ordered = false;
                continue;
            }
            if (!ordered) {
                const json input = {
                    {"session_id", bill},
                    {"items", {{{"name", "Köfte"}, {"qty", 1}, {"unit_price", 2.03 + 0.41 * (i % 17)}}}}};
                auto sent = call("pos_send_order", {{"input", input}});
                ordered = sent || sent.error().starts_with("Siparis kaydedildi");
                continue;
            }
            auto paid =
                call("pos_close_session", {{"sessionId", bill}, {"serviceCharge", 0}, {"paymentMethod", "nakit"}});
            if (paid || count("SELECT COUNT(*) FROM sessions WHERE local_id = " + std::to_string(bill) +
                              " AND status = 'closed'") == 1) {
                ++bills_paid;
                bill = 0;
            }
        }
    });

    // Three closes, each followed at once by the next opening, while the sellers go on: the first two carry the
    // open bill over, the third waits for a moment without one.
    for (int round = 0; round < 3; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        // Whatever the drawer should hold: the count is the expected cash read under the close's own hold.
        const json args = {{"countedCash", 0}, {"varianceReason", "test sayımı"}, {"note", "test sayımı"}};
        CommandAnswer closed = std::unexpected(std::string("not tried"));
        if (round < 2) {
            closed = call("pos_day_close_carry", {{"countedCash", 0}, {"note", "test sayımı"}});
        } else {
            for (int attempt = 0; attempt < 2000; ++attempt) {
                closed = call("pos_day_close", args);
                if (closed || !closed.error().starts_with("Açık masa adisyonu var")) break;
            }
        }
        ASSERT_TRUE(closed) << closed.error();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        auto opened = call("pos_day_open", {{"openingFloat", 10 * (round + 1)}});
        ASSERT_TRUE(opened) << opened.error();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop = true;
    for (auto& s : sellers) s.join();
    waiter.join();
    auto last = call("pos_day_close_carry", {{"countedCash", 0}, {"note", "test sayımı"}});
    ASSERT_TRUE(last) << last.error();

    EXPECT_GT(sold.load(), 10);
    EXPECT_GT(bills_paid.load(), 0);
    // Every table payment lies in exactly one day's window.
    EXPECT_EQ(count("SELECT COUNT(*) FROM session_payments p WHERE (SELECT COUNT(*) FROM day_sessions d "
                    "WHERE p.created_at >= d.opened_at AND p.created_at < d.closed_at) <> 1"),
              0);
    // One cloud record per day, every opening row gone with its close.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE operation = 'day.close'"), 4);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE operation = 'day.open'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM orders WHERE queue_no IS NOT NULL"), sold.load());
    EXPECT_EQ(count("SELECT COUNT(*) FROM day_sessions WHERE closed_at IS NOT NULL"), 4);
    // Every counter order lies in exactly one day's window.
    EXPECT_EQ(
        count("SELECT COUNT(*) FROM orders o WHERE o.queue_no IS NOT NULL AND (SELECT COUNT(*) FROM day_sessions d "
              "WHERE COALESCE(o.paid_at, o.created_at) >= d.opened_at "
              "AND COALESCE(o.paid_at, o.created_at) < d.closed_at) <> 1"),
        0);
    // Each day's expected cash is its float and its window's cash, counter and table, to the kuruş.
    EXPECT_EQ(count("SELECT COUNT(*) FROM day_sessions d WHERE expected_cash_cents <> opening_float_cents + "
                    "(SELECT COALESCE(SUM(CAST(ROUND(o.total * 100) AS INTEGER)), 0) FROM orders o "
                    "WHERE o.queue_no IS NOT NULL AND COALESCE(o.paid_at, o.created_at) >= d.opened_at "
                    "AND COALESCE(o.paid_at, o.created_at) < d.closed_at) + "
                    "(SELECT COALESCE(SUM(CAST(ROUND(p.amount * 100) AS INTEGER)), 0) FROM session_payments p "
                    "WHERE p.created_at >= d.opened_at AND p.created_at < d.closed_at)"),
              0);
    // The snapshots' cash adds up to the cash taken.
    std::int64_t snapshot_cents = 0;
    auto snapshots = store->with_unit([&](store::Connection& c) -> Status {
        auto stmt = c.prepare("SELECT z_snapshot_json FROM day_sessions ORDER BY id");
        if (!stmt) return fail(std::move(stmt.error()));
        while (true) {
            auto more = stmt->step();
            if (!more) return fail(std::move(more.error()));
            if (!*more) return {};
            auto text = stmt->get<std::string>(0);
            if (!text) return fail(std::move(text.error()));
            auto report = reports::de_end_of_day_report(*text);
            if (!report) return fail(std::move(report.error()));
            snapshot_cents += std::llround(report->cash_revenue * 100);
        }
    });
    ASSERT_TRUE(snapshots) << snapshots.error().full();
    EXPECT_EQ(snapshot_cents,
              count("SELECT (SELECT SUM(CAST(ROUND(total * 100) AS INTEGER)) FROM orders WHERE queue_no IS NOT NULL) + "
                    "(SELECT COALESCE(SUM(CAST(ROUND(amount * 100) AS INTEGER)), 0) FROM session_payments)"));
    // The closes started their backups in the background, into the test's folder.
    bool backed_up = false;
    for (int i = 0; i < 600 && !backed_up; ++i) {
        std::error_code ec;
        backed_up = !std::filesystem::is_empty(dir / "backups", ec) && !ec;
        if (!backed_up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(backed_up);
    // A refused sale left nothing behind.
    for (const auto& request : refused) {
        EXPECT_EQ(count("SELECT COUNT(*) FROM orders WHERE client_request_id = '" + request + "'"), 0) << request;
    }
}

}  // namespace
}  // namespace tavolin::app
