#include "core/pos/store/store_handle.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <numeric>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "core/pos/store/migrations.hpp"
#include "core/pos/store/open.hpp"
#include "tests/core/pos/store/store_test_support.hpp"

namespace tavolin::store {
namespace {

using namespace std::chrono_literals;

// The report snapshot on a database file, and its fallback for a database in memory, run the same cases.
class ReportSnapshotTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (on_file()) {
            auto opened = open_pos_db(dir_ / "sorvata_pos.db");
            ASSERT_TRUE(opened) << opened.error().full();
            handle_.emplace(std::move(*opened));
        } else {
            auto conn = Connection::open(":memory:", kPosDbOpenFlags);
            ASSERT_TRUE(conn) << conn.error().full();
            ASSERT_TRUE(init_schema(*conn));
            ASSERT_TRUE(run_migrations(*conn));
            handle_.emplace(std::move(*conn));
        }
    }
    bool on_file() const { return GetParam(); }
    const StoreHandle& store() const { return *handle_; }

    // One counter sale of three lines, in one transaction.
    void commit_sale() const {
        auto s = store().transaction([](Connection& c) -> Status {
            if (auto s = c.execute("INSERT INTO orders (session_local_id, table_id, local_order_no, local_order_ref, "
                                   "created_at, total) VALUES (0, 0, 1, 'A-1', '2026-03-01T10:00:00+00:00', 60)");
                !s) {
                return s;
            }
            const std::int64_t order = c.last_insert_rowid();
            for (int i = 0; i < 3; ++i) {
                if (auto s = c.execute("INSERT INTO order_items (order_local_id, name_snapshot, qty, unit_price, "
                                       "line_total) VALUES (?1, 'Çay', 1, 20, 20)",
                                       order);
                    !s) {
                    return s;
                }
            }
            return {};
        });
        ASSERT_TRUE(s) << s.error().full();
    }

    testing::TempDir dir_;
    std::optional<StoreHandle> handle_;
};

Result<std::int64_t> line_count(Connection& c) {
    auto n = c.query_value<std::int64_t>("SELECT COUNT(*) FROM order_items");
    if (!n) return fail(std::move(n.error()));
    return n->value_or(-1);
}

TEST_P(ReportSnapshotTest, AReportSeesAWholeSaleOrNone) {
    std::atomic<bool> sale_done{false};
    std::optional<std::thread> writer;
    bool done_inside = false;
    auto seen = store().with_report_snapshot([&](Connection& c) -> Result<std::pair<std::int64_t, std::int64_t>> {
        auto before = line_count(c);
        if (!before) return fail(std::move(before.error()));
        writer.emplace([&] {
            commit_sale();
            sale_done = true;
        });
        // On the file the sale commits while the report reads; in memory it waits for the report.
        const auto until = std::chrono::steady_clock::now() + (on_file() ? 2000ms : 200ms);
        while (!sale_done && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
        done_inside = sale_done;
        auto after = line_count(c);
        if (!after) return fail(std::move(after.error()));
        return std::pair(*before, *after);
    });
    writer->join();
    ASSERT_TRUE(seen) << seen.error().full();
    EXPECT_EQ(seen->first, 0);
    EXPECT_EQ(seen->second, 0);  // all three lines or none: here none, the snapshot began first
    EXPECT_EQ(done_inside, on_file());

    auto later = store().with_report_snapshot(line_count);
    ASSERT_TRUE(later) << later.error().full();
    EXPECT_EQ(*later, 3);
}

TEST_P(ReportSnapshotTest, TheSnapshotConnectionIsReusedAndOnlyReads) {
    commit_sale();
    const Connection* first = nullptr;
    auto a = store().with_report_snapshot([&](Connection& c) -> Status {
        first = &c;
        return {};
    });
    ASSERT_TRUE(a);
    auto b = store().with_report_snapshot([&](Connection& c) -> Result<std::int64_t> {
        EXPECT_EQ(&c, first);
        return line_count(c);
    });
    ASSERT_TRUE(b) << b.error().full();
    EXPECT_EQ(*b, 3);
    if (!on_file()) return;  // in memory the report runs on the main connection itself
    auto write =
        store().with_report_snapshot([](Connection& c) -> Status { return c.execute("DELETE FROM order_items"); });
    EXPECT_FALSE(write);
    EXPECT_EQ(*store().with_report_snapshot(line_count), 3);
}

TEST_P(ReportSnapshotTest, TheStoreLockStaysFreeWhileAReportReads) {
    commit_sale();
    std::atomic<bool> stop{false};
    std::atomic<std::int64_t> longest_us{0};
    std::atomic<int> probes{0};
    std::thread probe([&] {
        while (!stop) {
            const auto t0 = std::chrono::steady_clock::now();
            { auto guard = store().lock(); }
            const auto waited =
                std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
            if (waited > longest_us) longest_us = waited;
            ++probes;
            std::this_thread::sleep_for(1ms);
        }
    });
    auto r = store().with_report_snapshot([&](Connection& c) -> Result<std::int64_t> {
        const auto until = std::chrono::steady_clock::now() + 200ms;
        std::int64_t reads = 0;
        while (std::chrono::steady_clock::now() < until) {
            if (auto n = line_count(c); !n) return fail(std::move(n.error()));
            ++reads;
        }
        return reads;
    });
    stop = true;
    probe.join();
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_GT(probes.load(), on_file() ? 20 : 0);
    if (on_file()) {
        // The lock is taken only while the snapshot begins (well under 5 ms); the bound leaves room for a loaded
        // machine's scheduling of the probe (over 50 ms seen under the sanitizers) and still fails at once if the
        // 200 ms report held the lock.
        EXPECT_LT(longest_us.load(), 150'000);
    } else {
        EXPECT_GT(longest_us.load(), 100'000);  // in memory the report holds the store lock by design
    }
}

// What a screen polls reads beside a unit that holds the store (a pass's write, a sale) and sees only what is
// committed; in memory there is no second connection, so it waits for the unit like any other.
TEST_P(ReportSnapshotTest, ALiveReadAnswersWhileAUnitHoldsTheStore) {
    commit_sale();
    std::atomic<bool> holding{false};
    std::atomic<bool> read_done{false};
    // The last instant the unit still held the store, taken before it lets go: a read that waited for the unit
    // answers after it, however late the holder's thread runs again.
    std::chrono::steady_clock::time_point held_until;
    std::thread holder([&] {
        (void)store().transaction([&](Connection& c) -> Status {
            if (auto s = c.execute("DELETE FROM order_items"); !s) return s;
            holding = true;
            const auto until = std::chrono::steady_clock::now() + (on_file() ? 5000ms : 200ms);
            while (!read_done && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
            held_until = std::chrono::steady_clock::now();
            return fail("geri alınır");
        });
    });
    while (!holding) std::this_thread::sleep_for(1ms);
    auto seen = store().with_live_read(line_count);
    const auto answered_at = std::chrono::steady_clock::now();
    read_done = true;
    holder.join();
    const bool answered_while_held = answered_at < held_until;
    ASSERT_TRUE(seen) << seen.error().full();
    EXPECT_EQ(*seen, 3);  // the unit's delete was never committed
    EXPECT_EQ(answered_while_held, on_file());

    auto write = store().with_live_read([](Connection& c) -> Status { return c.execute("DELETE FROM order_items"); });
    EXPECT_EQ(!write, on_file());  // the live connection only reads
}

INSTANTIATE_TEST_SUITE_P(FileAndMemory, ReportSnapshotTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "OnFile" : "InMemory"; });

// A long job of short units back to back, as a sync pass runs, and a command asking for the store once between
// them: the command goes in after the unit running when it asked (and one that had already asked), however many
// units the job still has. With a lock that is not handed over in turn, the job's thread, which lets go and asks
// again at once, wins it back from the woken command unit after unit.
TEST(StoreLockTest, AUnitAskedForWhileAJobRunsGoesInAfterTheUnitThatHolds) {
    auto conn = Connection::open(":memory:", kPosDbOpenFlags);
    ASSERT_TRUE(conn) << conn.error().full();
    const StoreHandle store(std::move(*conn));
    constexpr int kUnits = 1000;
    std::atomic<int> done{0};
    std::atomic<bool> started{false};
    std::thread job([&] {
        for (int i = 0; i < kUnits; ++i) {
            store.with_unit([&](Connection&) {
                started = true;
                const auto until = std::chrono::steady_clock::now() + 200us;
                while (std::chrono::steady_clock::now() < until) {
                }
            });
            ++done;
        }
    });
    while (!started) std::this_thread::yield();
    std::vector<int> passed_while_waiting;
    for (int call = 0; call < 20 && done < kUnits - 10; ++call) {
        const int asked = done;
        const int got = store.with_unit([&](Connection&) { return done.load(); });
        passed_while_waiting.push_back(got - asked);
        std::this_thread::sleep_for(1ms);
    }
    job.join();
    // Over all the calls: one whose thread the system set aside between reading the count and asking sees a few
    // more units, but a lock that is not handed over keeps a caller out for hundreds.
    ASSERT_GE(passed_while_waiting.size(), 10u) << "the calls were kept out until the job ended";
    const int units = std::accumulate(passed_while_waiting.begin(), passed_while_waiting.end(), 0);
    EXPECT_LE(units, 3 * static_cast<int>(passed_while_waiting.size()))
        << ::testing::PrintToString(passed_while_waiting);
}

// The write-ahead log of the program's file, checkpointed by the store itself: a commit that fills it leaves the
// copy back to a thread of the store's own, which needs no store lock (the file grows while a unit holds it), and
// however fast commits come, the log stays within a few checkpoint sizes.
class WalCheckpointTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = open_pos_db(dir_ / "sorvata_pos.db");
        ASSERT_TRUE(opened) << opened.error().full();
        handle_.emplace(std::move(*opened));
        handle_->with_unit([](Connection& c) { testing::run(c, "CREATE TABLE filler (v BLOB)"); });
    }
    // One commit of about `pages` pages.
    void commit_pages(int pages) const {
        auto s = handle_->with_unit([&](Connection& c) {
            return c.execute(
                "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) "
                "INSERT INTO filler SELECT randomblob(4000) FROM n",
                pages);
        });
        ASSERT_TRUE(s) << s.error().full();
    }
    std::uintmax_t size_of(std::string_view suffix) const {
        std::error_code ec;
        const auto n = std::filesystem::file_size(dir_.path() / fmt::format("sorvata_pos.db{}", suffix), ec);
        return ec ? 0 : n;
    }

    testing::TempDir dir_;
    std::optional<StoreHandle> handle_;
};

TEST_F(WalCheckpointTest, ACheckpointRunsWhileTheStoreLockIsHeld) {
    const std::uintmax_t before = size_of("");
    commit_pages(kWalCheckpointPages + 50);
    const auto guard = handle_->lock();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (size_of("") < before + kWalCheckpointPages * 4000ull && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_GE(size_of(""), before + kWalCheckpointPages * 4000ull) << "no checkpoint while the lock was held";
}

TEST_F(WalCheckpointTest, TheLogStaysBoundedUnderCommitsBackToBack) {
    for (int i = 0; i < 100; ++i) commit_pages(64);  // 6,400 pages, no pause between commits
    // Four checkpoint sizes when the thread keeps up; a commit's own checkpoint finds it busy while the thread's runs,
    // so a loaded machine may add some. A log that nobody checkpoints holds all 6,400.
    EXPECT_LE(size_of("-wal"), 3200 * 4200ull);
    EXPECT_GE(size_of(""), 5000 * 4000ull) << "the rows never reached the database file";
}

}  // namespace
}  // namespace tavolin::store
