#include "app/pos_commands/table_commands.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/dispatch/command_helpers.hpp"
#include "core/agent/agent_handle.hpp"
#include "core/pos/outbox/outbox.hpp"
#include "core/util/json.hpp"
#include "tests/app/pos_commands/command_fixture.hpp"
#include "tests/support/fake_cloud.hpp"

namespace tavolin::app {
namespace {

using nlohmann::json;
using test::Answer;

constexpr std::string_view kClaimPath = "/api/v1/pos/sessions/claim";
constexpr std::string_view kDayClosed = "POS_ERR:DAY_CLOSED:Önce günü açın (gün açık değil)";

// The table commands on the fixture's dispatcher, with a print agent whose configuration a test may pair with the
// fake cloud, and a sync pass that only counts its runs.
class TableCommandsTest : public testing::CommandFixture {
protected:
    void SetUp() override {
        app.state().put(agent);
        app.state().put(std::make_shared<BackgroundSyncPass>(BackgroundSyncPass{[this](App&, const config::Config&) {
            ++sync_passes;
            return Status{};
        }}));
        start(&register_table_commands);
        ASSERT_TRUE(store->with_unit([](store::Connection& c) { return outbox::ensure_outbox_columns(c); }));
        base = cloud.start();
        ASSERT_FALSE(base.empty());
    }
    void TearDown() override {
        CommandFixture::TearDown();
        cloud.stop();
    }

    void pair(std::string api_base) {
        config::Config c = config::default_config();
        c.api_base = std::move(api_base);
        c.device_token = "cihaz-belirteci";
        agent::agent_set_config(*agent, std::move(c));
    }

    // The answer as a value in its member order, so that a test reads its members.
    nlohmann::ordered_json ok(const std::string& name, json args = json::object()) {
        auto a = call(name, std::move(args));
        EXPECT_TRUE(a) << name << ": " << (a ? "" : a.error());
        return a ? *a : nlohmann::ordered_json();
    }
    void open_day() { sql("INSERT INTO day_sessions (z_no, opened_at) VALUES (1, '2026-03-01T06:00:00+00:00')"); }
    void table(std::int64_t id) {
        auto s = store->with_unit([&](store::Connection& c) {
            return c.execute(
                "INSERT INTO tables (id, table_no, updated_at) VALUES (?1, ?2, '2026-03-01T06:00:00+00:00')", id,
                std::to_string(id));
        });
        ASSERT_TRUE(s) << s.error().full();
    }

    std::shared_ptr<agent::AgentHandle> agent = std::make_shared<agent::AgentHandle>();
    std::atomic<int> sync_passes{0};
    test::FakeCloud cloud;
    std::string base;
};

// An unpaired device: the whole road of a table's bill, and never a request to the cloud.
TEST_F(TableCommandsTest, OpenReadAndChangeABill) {
    open_day();
    table(5);
    EXPECT_EQ(ok("pos_list_tables")[0]["open_session_id"], nullptr);

    const auto opened = ok("pos_open_session", {{"tableId", 5}, {"guestCount", 3}});
    EXPECT_EQ(opened["local_id"], 1);
    EXPECT_EQ(opened["guest_count"], 3);
    EXPECT_EQ(opened["opened_at"], "2026-03-01T10:00:00+00:00");
    EXPECT_EQ(ok("pos_open_session", {{"tableId", 5}, {"guestCount", 9}}), opened);
    EXPECT_EQ(ok("pos_get_session", {{"sessionId", 1}}), opened);
    const auto floor = ok("pos_list_tables");
    EXPECT_EQ(floor[0]["status"], "occupied");
    EXPECT_EQ(floor[0]["open_session_id"], 1);

    // A member who has left can still be named; no active member means no login is asked for.
    sql("INSERT INTO staff (id, name, pin_hash, role, is_active, created_at) VALUES (4, 'Deniz', '', 'cashier', 0, "
        "'x')");
    EXPECT_EQ(ok("pos_assign_session_waiter", {{"sessionId", 1}, {"staffId", 4}})["waiter_staff_id"], 4);
    EXPECT_EQ(ok("pos_assign_session_waiter", {{"sessionId", 1}, {"staffId", nullptr}})["waiter_staff_id"], nullptr);
    EXPECT_EQ(ok("pos_update_session_guests", {{"sessionId", 1}, {"guestCount", 150}})["guest_count"], 99);
    const auto noted = ok("pos_set_session_note", {{"sessionId", 1}, {"note", " pencere "}, {"remindAt", nullptr}});
    EXPECT_EQ(noted["note"], "pencere");
    EXPECT_EQ(noted["note_remind_at"], nullptr);
    EXPECT_EQ(ok("pos_set_session_note", {{"sessionId", 1}, {"note", nullptr}})["note"], nullptr);

    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE idempotency_key = 'session.create:1'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue"), 1) << "the attributes queue nothing";
    EXPECT_TRUE(cloud.requests().empty());
}

// The table map polls the list while a sync pass writes in units of its own: the list answers beside a unit that
// holds the store, with what is committed.
TEST_F(TableCommandsTest, TheTableListAnswersWhileAUnitHoldsTheStore) {
    open_day();
    table(5);
    ok("pos_open_session", {{"tableId", 5}, {"guestCount", 2}});
    std::atomic<bool> holding{false};
    std::atomic<bool> listed{false};
    std::atomic<bool> released{false};
    std::thread holder([&] {
        (void)store->transaction([&](store::Connection& c) -> Status {
            if (auto s = c.execute("UPDATE tables SET status = 'available'"); !s) return s;
            holding = true;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!listed && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return fail("geri alınır");
        });
        released = true;
    });
    while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto floor = ok("pos_list_tables");
    const bool answered_while_held = !released;
    listed = true;
    holder.join();
    EXPECT_TRUE(answered_while_held);
    EXPECT_EQ(floor[0]["status"], "occupied");
    EXPECT_EQ(floor[0]["open_session_id"], 1);
}

TEST_F(TableCommandsTest, RefusalsAndArguments) {
    table(5);
    sql("INSERT INTO sessions (table_id, table_no, status, opened_at) VALUES (5, '5', 'closed', "
        "'2026-03-01T08:00:00+00:00')");
    struct Case {
        std::string name;
        json args;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"pos_open_session", {{"tableId", 5}, {"guestCount", 2}}, std::string(kDayClosed)},
        {"pos_open_session", {{"tableId", 5}}, invalid_argument_error("pos_open_session", "guestCount", "eksik")},
        {"pos_get_session", {{"sessionId", 41}}, "adisyon bulunamadi: 41"},
        {"pos_assign_session_waiter", {{"sessionId", 1}, {"staffId", 2}}, "açık adisyon bulunamadı: 1"},
        {"pos_set_session_note", {{"sessionId", 41}, {"note", "x"}}, "açık adisyon bulunamadı: 41"},
        {"pos_update_session_guests",
         {{"sessionId", 1}, {"guestCount", 2}},
         "yalnız açık adisyonun kişi sayısı değiştirilebilir"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(err(c.name, c.args), c.error) << c.name << " " << c.args.dump();
    }
    // Not integers: refused by the argument layer, whatever its detail says.
    EXPECT_TRUE(err("pos_open_session", {{"tableId", "5"}, {"guestCount", 2}})
                    .starts_with(invalid_argument_error("pos_open_session", "tableId", "")));
    EXPECT_TRUE(err("pos_update_session_guests", {{"sessionId", 1}, {"guestCount", 2.5}})
                    .starts_with(invalid_argument_error("pos_update_session_guests", "guestCount", "")));
    open_day();
    EXPECT_EQ(err("pos_open_session", {{"tableId", 77}, {"guestCount", 2}}), "masa bulunamadi: 77");
}

// A paired device claims a free table first; only the cloud's refusal stops the opening.
TEST_F(TableCommandsTest, TheClaimDecidesOnlyWhenItRefuses) {
    pair(base + "/");
    open_day();
    struct Case {
        std::int64_t table_id;
        Answer answer;
        std::string error;  // empty: the bill opens
    };
    const std::vector<Case> cases = {
        {1, Answer::json(409, {{"message", "Masa 1 kasa 2'de açık"}}), "Masa 1 kasa 2'de açık"},
        {2, Answer::text(409, ""), "Bu masa başka bir terminalde açık."},
        {3, Answer::json(200, json::object()), ""},
        {4, Answer::text(404, ""), ""},
        {5, Answer::json(500, {{"message", "iç hata"}}), ""},
    };
    for (const auto& c : cases) {
        table(c.table_id);
        cloud.script("POST", std::string(kClaimPath), c.answer);
        const auto answer = call("pos_open_session", {{"tableId", c.table_id}, {"guestCount", 2}});
        if (c.error.empty()) {
            ASSERT_TRUE(answer) << c.table_id << ": " << answer.error();
            EXPECT_EQ((*answer)["table_id"], c.table_id);
        } else {
            EXPECT_EQ(answer ? answer->dump() : answer.error(), c.error) << c.table_id;
        }
        const auto sent = cloud.last("POST", kClaimPath);
        ASSERT_TRUE(sent) << c.table_id;
        EXPECT_EQ(sent->json(), json({{"table_id", c.table_id}}));
        EXPECT_EQ(sent->header("Authorization"), "Bearer cihaz-belirteci");
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE table_id IN (1, 2)"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE table_id IN (3, 4, 5)"), 3);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue"), 3);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tables WHERE status = 'occupied'"), 3);

    // A table with an open bill is not claimed again.
    cloud.clear_log();
    EXPECT_EQ(ok("pos_open_session", {{"tableId", 3}, {"guestCount", 7}})["guest_count"], 2);
    EXPECT_EQ(cloud.count("POST", kClaimPath), 0u);

    // Every opened bill asked for a sync pass, the refused ones did not.
    runtime.stop();
    EXPECT_EQ(sync_passes.load(), 4);
}

// A day that is not open or a table that does not exist refuse before any claim is made.
TEST_F(TableCommandsTest, LocalRefusalsComeBeforeTheClaim) {
    pair(base);
    table(5);
    EXPECT_EQ(err("pos_open_session", {{"tableId", 5}, {"guestCount", 2}}), kDayClosed);
    open_day();
    EXPECT_EQ(err("pos_open_session", {{"tableId", 6}, {"guestCount", 2}}), "masa bulunamadi: 6");
    EXPECT_EQ(cloud.count("POST", kClaimPath), 0u);
}

// A cloud that does not answer at all never blocks the venue.
TEST_F(TableCommandsTest, AnUnreachableCloudOpensLocally) {
    cloud.stop();
    pair(base);
    open_day();
    table(5);
    EXPECT_EQ(ok("pos_open_session", {{"tableId", 5}, {"guestCount", 2}})["status"], "open");
}

}  // namespace
}  // namespace tavolin::app
