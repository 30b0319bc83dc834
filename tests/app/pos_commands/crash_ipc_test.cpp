// The running program killed (SIGKILL) again and again while tables are opened, orders sent and bills closed:
// after each restart the file is sound, every change that committed carries its outbox row, every acknowledged
// change is there, and no order or payment is half-written.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "core/pos/store/open.hpp"
#include "tests/app/pos_commands/reliability_fixture.hpp"
#include "tests/support/headless_process.hpp"

namespace {

using namespace std::chrono_literals;
using tavolin::test::HeadlessProcess;
using tavolin::test::TempHome;

struct Acknowledged {
    std::set<std::int64_t> opened;
    std::set<std::int64_t> closed;
    std::atomic<std::int64_t> orders{0};  // also read while the seller runs
};

// Opens, sends and closes until the program stops answering.
void sell_until_killed(HeadlessProcess& program, Acknowledged& acked, int table_base) {
    for (int round = 0;; ++round) {
        const int table = (table_base + round) % 3 + 1;
        const auto bill = program.invoke("pos_open_session", {{"tableId", table}, {"guestCount", 2}});
        if (!bill.contains("ok")) return;
        const std::int64_t session = bill["ok"]["local_id"];
        acked.opened.insert(session);
        const auto sent = program.invoke("pos_send_order", tavolin::test::one_line_order(session));
        if (sent.contains("transport")) return;
        // No printer is set up: the order is kept and only its ticket is missing.
        if (sent.contains("ok") || sent.value("err", "").starts_with("Siparis kaydedildi")) ++acked.orders;
        const auto closed = program.invoke("pos_close_session",
                                           {{"sessionId", session}, {"serviceCharge", 0}, {"paymentMethod", "nakit"}});
        if (closed.contains("transport")) return;
        if (closed.contains("ok") || closed.value("err", "").starts_with("Adisyon kapatildi")) {
            acked.closed.insert(session);
        }
    }
}

// The invariants of the file, as text: empty when they hold.
std::string broken_invariants(const std::filesystem::path& db, const Acknowledged& acked) {
    auto conn = tavolin::store::Connection::open(db.string(), SQLITE_OPEN_READONLY);
    if (!conn) return "open: " + conn.error().full();
    std::string out;
    auto expect_zero = [&](const char* what, const std::string& sql) {
        auto n = conn->query_value<std::int64_t>(sql);
        if (!n) {
            out += std::string(what) + ": " + n.error().full() + "\n";
        } else if (n->value_or(0) != 0) {
            out += std::string(what) + ": " + std::to_string(n->value_or(0)) + "\n";
        }
    };
    auto check = conn->query_value<std::string>("PRAGMA integrity_check");
    if (!check || check->value_or("") != "ok") out += "integrity_check failed\n";
    expect_zero("bills without session.create",
                "SELECT COUNT(*) FROM sessions s WHERE s.local_id > 0 AND NOT EXISTS (SELECT 1 FROM sync_queue q "
                "WHERE q.operation = 'session.create' AND q.entity_local_id = s.local_id)");
    expect_zero("closed bills without session.close",
                "SELECT COUNT(*) FROM sessions s WHERE s.status = 'closed' AND NOT EXISTS (SELECT 1 FROM sync_queue q "
                "WHERE q.operation = 'session.close' AND q.entity_local_id = s.local_id)");
    expect_zero("orders without order.create",
                "SELECT COUNT(*) FROM orders o WHERE o.session_local_id > 0 AND NOT EXISTS (SELECT 1 FROM sync_queue q "
                "WHERE q.operation = 'order.create' AND q.entity_local_id = o.local_id)");
    expect_zero("orders without lines",
                "SELECT COUNT(*) FROM orders o WHERE NOT EXISTS (SELECT 1 FROM order_items i "
                "WHERE i.order_local_id = o.local_id)");
    expect_zero("closed bills not paid in full",
                "SELECT COUNT(*) FROM sessions s WHERE s.status = 'closed' AND ABS(s.total - COALESCE((SELECT "
                "SUM(amount) FROM session_payments p WHERE p.session_local_id = s.local_id), 0)) > 0.005");
    for (const auto id : acked.opened) {
        expect_zero("acknowledged bill missing",
                    "SELECT 1 - COUNT(*) FROM sessions WHERE local_id = " + std::to_string(id));
    }
    for (const auto id : acked.closed) {
        expect_zero("acknowledged close missing",
                    "SELECT 1 - COUNT(*) FROM sessions WHERE status = 'closed' AND local_id = " + std::to_string(id));
    }
    expect_zero("acknowledged orders missing",
                "SELECT MAX(0, " + std::to_string(acked.orders.load()) + " - (SELECT COUNT(*) FROM orders))");
    return out;
}

TEST(CrashIpc, KilledDuringSalesEveryCommittedChangeKeepsItsOutboxRow) {
    TempHome home;
    tavolin::test::seed_floor(home.path());
    const auto db = tavolin::test::device_data_dir(home.path()) / "sorvata_pos.db";
    {
        HeadlessProcess program(TAVOLIN_HEADLESS_PATH, home.path());
        ASSERT_TRUE(program.wait_ready()) << program.line();
        ASSERT_TRUE(program.invoke("pos_day_open", {{"openingFloat", 0}}).contains("ok"));
        ASSERT_TRUE(program.stop(SIGTERM).has_value());
    }
    // Bounded: the kills stop at 200 or when the time is used up, whichever comes first, but not before the
    // tenth: a sanitizer build under a full test run starts the program many times slower.
    constexpr int kKills = 200;
    constexpr int kAtLeast = 10;
    const auto budget_end = std::chrono::steady_clock::now() + 75s;
    std::mt19937 random(85);
    Acknowledged acked;
    int kills = 0;
    for (; kills < kKills && (kills < kAtLeast || std::chrono::steady_clock::now() < budget_end); ++kills) {
        HeadlessProcess program(TAVOLIN_HEADLESS_PATH, home.path());
        ASSERT_TRUE(program.wait_ready()) << program.line();
        std::thread a([&] { sell_until_killed(program, acked, kills); });
        const auto kill_at = std::chrono::steady_clock::now() + std::chrono::milliseconds(5 + random() % 60);
        // Until one order is through, a slow program is given the time to take one before it is killed.
        const auto first_order_by = std::chrono::steady_clock::now() + 30s;
        while (acked.orders.load() == 0 && std::chrono::steady_clock::now() < first_order_by)
            std::this_thread::sleep_for(5ms);
        std::this_thread::sleep_until(kill_at);
        ASSERT_TRUE(program.stop(SIGKILL).has_value());
        a.join();
        const std::string broken = broken_invariants(db, acked);
        ASSERT_EQ(broken, "") << "after kill " << kills + 1;
    }
    EXPECT_GT(acked.orders.load(), 0);
    RecordProperty("kills", kills);
}

}  // namespace
