// The sync pass in the running program. The outbox push: killed while the cloud holds the answer to an order it has
// taken, and started again in the same home, it sends the order once more under its key and is answered with the
// first id. And no command waits behind a pass that waits on the cloud.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "core/pos/store/open.hpp"
#include "tests/app/pos_commands/staff_rows.hpp"
#include "tests/support/cloud_capabilities.hpp"
#include "tests/support/headless_process.hpp"
#include "tests/support/outbox_cloud.hpp"

namespace {

using namespace std::chrono_literals;
using tavolin::test::Answer;
using tavolin::test::FakeCloud;
using tavolin::test::Fault;
using tavolin::test::HeadlessProcess;
using tavolin::test::OutboxCloud;
using tavolin::test::TempHome;

constexpr char kOrders[] = "/api/v1/pos/orders";

// The device pairing as the cloud answers it, approved at once.
void script_pairing(FakeCloud& cloud) {
    const std::string page = cloud.base_url() + "/device";
    cloud.script("POST", "/api/v1/device/authorize",
                 Answer::json(200, {{"deviceCode", "dc-1"},
                                    {"userCode", "ABCD-1234"},
                                    {"verificationUri", page},
                                    {"verificationUriComplete", page + "?code=ABCD-1234"},
                                    {"interval", 1},
                                    {"expiresIn", 600}}));
    cloud.script("POST", "/api/v1/device/token",
                 Answer::json(200, {{"deviceToken", "fake-device-token"},
                                    {"apiBase", cloud.base_url()},
                                    {"tenantId", 1},
                                    {"target", "kitchen"}}));
}

bool pair(HeadlessProcess& program, const std::string& host) {
    const auto started = program.invoke("pos_device_login_start", {{"host", host}, {"deviceName", "Kasa 1"}});
    if (!started.contains("ok")) return false;
    for (int i = 0; i < 100; ++i) {
        const auto answer = program.invoke("pos_device_login_poll");
        if (!answer.contains("ok")) return false;
        if (answer["ok"]["status"] == "done") return true;
        if (answer["ok"]["status"] != "pending") return false;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// Pairs the program with the fake, logs the cashier in and opens the day and a bill on table 5: the bill's id, 0 when
// a step failed.
std::int64_t open_paired_bill(HeadlessProcess& program, const std::string& base, std::int64_t cashier) {
    EXPECT_TRUE(program.wait_ready()) << program.line();
    if (!pair(program, base)) return 0;
    EXPECT_TRUE(program.invoke("pos_staff_login", {{"staffId", cashier}, {"pin", "1357"}}).contains("ok"));
    EXPECT_TRUE(program.invoke("pos_day_open", {{"openingFloat", 0}}).contains("ok"));
    const auto bill = program.invoke("pos_open_session", {{"tableId", 5}, {"guestCount", 2}});
    EXPECT_TRUE(bill.contains("ok")) << bill.dump();
    return bill.contains("ok") ? bill["ok"]["local_id"].get<std::int64_t>() : 0;
}

TEST(SyncPushIpc, AnOrderTakenByTheCloudBeforeAKillIsMarkedWithItsFirstIdAfterTheRestart) {
    FakeCloud cloud;
    const std::string base = cloud.start();
    ASSERT_FALSE(base.empty());
    tavolin::test::script_capabilities(cloud, {});
    script_pairing(cloud);
    // The answer to the order is held back far beyond the kill.
    OutboxCloud outbox(cloud, 60s);

    TempHome home;
    const auto data = home.path() / ".config/Tavolin/Vodadez/config";
    std::filesystem::create_directories(data);
    {
        auto db = tavolin::store::open_pos_db(data / tavolin::store::kPosDbFileName);
        ASSERT_TRUE(db) << db.error().full();
        auto made = db->with_unit([](tavolin::store::Connection& c) {
            return c.exec(
                "INSERT INTO sessions (local_id, table_id, table_no, opened_at) "
                "VALUES (1, 5, '5', '2026-01-01T10:00:00+00:00');"
                "UPDATE sessions SET server_id = 400 WHERE local_id = 1;"
                "INSERT INTO orders (local_id, session_local_id, table_id, local_order_no, local_order_ref, "
                "created_at) "
                "VALUES (1, 1, 5, 1, 'R1', '2026-01-01T10:01:00+00:00');"
                "INSERT INTO sync_queue (entity_type, entity_local_id, operation, payload_json, idempotency_key, "
                "created_at) VALUES ('order', 1, 'order.create', '{\"idempotency_key\":\"order:1\",\"total\":120}', "
                "'order:1', '2026-01-01T10:01:00+00:00')");
        });
        ASSERT_TRUE(made) << made.error().full();
    }

    {
        HeadlessProcess program(TAVOLIN_HEADLESS_PATH, home.path(), {{"TAVOLIN_CLOUD_URL", base}});
        ASSERT_TRUE(program.wait_ready()) << program.line();
        outbox.plan({Fault::late});
        ASSERT_TRUE(pair(program, base));
        // The pass waits for the held answer: ask from another thread and kill the program meanwhile.
        auto asked = std::async(std::launch::async, [&] { return program.invoke("pos_sync_now"); });
        ASSERT_TRUE(cloud.wait_for_requests("POST", kOrders, 1, 20s));
        // Logged first, then taken by the model.
        for (int i = 0; i < 200 && !outbox.model().record("order:1"); ++i) std::this_thread::sleep_for(10ms);
        ASSERT_TRUE(outbox.model().record("order:1"));
        EXPECT_TRUE(program.stop(SIGKILL).has_value());
        asked.wait();
    }

    HeadlessProcess again(TAVOLIN_HEADLESS_PATH, home.path(), {{"TAVOLIN_CLOUD_URL", base}});
    ASSERT_TRUE(again.wait_ready()) << again.line();
    const auto synced = again.invoke("pos_sync_now");
    ASSERT_TRUE(synced.contains("ok")) << synced.dump();
    EXPECT_EQ(synced["ok"]["pending"], 0) << synced.dump();
    EXPECT_EQ(synced["ok"]["online"], true) << synced.dump();
    ASSERT_TRUE(again.stop(SIGTERM).has_value());

    const auto rec = outbox.model().record("order:1");
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->repeats, 1);
    EXPECT_EQ(cloud.count("POST", kOrders), 2u);
    EXPECT_EQ(outbox.model().records().size(), 1u);
    auto db = tavolin::store::open_pos_db(data / tavolin::store::kPosDbFileName);
    ASSERT_TRUE(db) << db.error().full();
    auto row = db->with_unit([](tavolin::store::Connection& c) {
        return c.query_rows<std::optional<std::string>, std::int64_t>(
            "SELECT q.synced_at, o.server_id FROM sync_queue q JOIN orders o ON o.local_id = q.entity_local_id "
            "WHERE q.idempotency_key = 'order:1'");
    });
    ASSERT_TRUE(row) << row.error().full();
    ASSERT_EQ(row->size(), 1u);
    EXPECT_TRUE(std::get<0>((*row)[0]).has_value());
    EXPECT_EQ(std::get<1>((*row)[0]), rec->record_id);
    cloud.stop();
}

// The capabilities answer held back for `hold`, so that a pass stands waiting on the cloud.
void hold_capabilities(FakeCloud& cloud, std::chrono::milliseconds hold) {
    cloud.script("GET", tavolin::test::kCapabilitiesRoute, tavolin::test::capabilities_answer({}).with_delay(hold));
}

TEST(SyncPassIpc, ASecondSyncNowWhileAPassWaitsOnTheCloudAnswersWithoutWaiting) {
    FakeCloud cloud;
    const std::string base = cloud.start();
    ASSERT_FALSE(base.empty());
    script_pairing(cloud);
    TempHome home;
    HeadlessProcess program(TAVOLIN_HEADLESS_PATH, home.path(), {{"TAVOLIN_CLOUD_URL", base}});
    ASSERT_TRUE(program.wait_ready()) << program.line();
    ASSERT_TRUE(pair(program, base));
    // Whatever passes pairing started are over before the capabilities are held.
    tavolin::test::script_capabilities(cloud, {});
    ASSERT_TRUE(program.invoke("pos_sync_now").contains("ok"));
    hold_capabilities(cloud, 3s);

    const std::size_t before = cloud.count("GET", tavolin::test::kCapabilitiesRoute);
    auto first = std::async(std::launch::async, [&] { return program.invoke("pos_sync_now"); });
    ASSERT_TRUE(cloud.wait_for_requests("GET", tavolin::test::kCapabilitiesRoute, before + 1, 20s));
    const auto second = program.invoke("pos_sync_now");
    // The second answers with the status as it stands while the first still waits for the held answer.
    EXPECT_EQ(first.wait_for(0s), std::future_status::timeout);
    ASSERT_TRUE(second.contains("ok")) << second.dump();
    EXPECT_TRUE(second["ok"].contains("pending")) << second.dump();
    EXPECT_EQ(cloud.count("GET", tavolin::test::kCapabilitiesRoute), before + 1);
    EXPECT_TRUE(first.get().contains("ok"));
    ASSERT_TRUE(program.stop(SIGTERM).has_value());
    cloud.stop();
}

TEST(SyncPassIpc, ABillAnswersWhileThePassAnOrderStartedWaitsOnTheCloud) {
    TempHome home;
    const std::int64_t cashier = tavolin::test::seed_staff(
        TAVOLIN_HEADLESS_PATH, home.path(),
        "INSERT INTO tables (id, table_no, label, capacity, sort_order, updated_at) VALUES (5, '5', 'Bahçe 5', 4, 1, "
        "'x'); INSERT INTO menu_items (id, name, price, uid) VALUES (1, 'Adana', 100, 'u-1')");
    ASSERT_NE(cashier, 0);
    FakeCloud cloud;
    const std::string base = cloud.start();
    ASSERT_FALSE(base.empty());
    script_pairing(cloud);
    tavolin::test::script_capabilities(cloud, {});
    // The pushes are taken at once, so that the passes of the bill's opening end quickly.
    OutboxCloud outbox(cloud);
    HeadlessProcess program(TAVOLIN_HEADLESS_PATH, home.path(), {{"TAVOLIN_CLOUD_URL", base}});
    const std::int64_t session = open_paired_bill(program, base, cashier);
    ASSERT_NE(session, 0);
    // The earlier changes' passes are over once nothing but the print agent has asked the cloud for a second.
    const auto sync_requests = [&] {
        return cloud.requests_if([](const auto& r) { return r.path.starts_with("/api/v1/pos/"); }).size();
    };
    bool settled = false;
    for (int i = 0; i < 100 && !settled; ++i) {
        const std::size_t seen = sync_requests();
        std::this_thread::sleep_for(1s);
        settled = sync_requests() == seen;
    }
    ASSERT_TRUE(settled);
    hold_capabilities(cloud, 60s);
    const std::size_t before = cloud.count("GET", tavolin::test::kCapabilitiesRoute);
    const std::size_t orders_before = cloud.count("POST", kOrders);

    const nlohmann::json order = {
        {"input",
         {{"session_id", session},
          {"items", {{{"menu_item_id", 1}, {"name", "Adana"}, {"qty", 1}, {"unit_price", 100}}}}}}};
    // No printer is set up: the order is kept and only its ticket is missing.
    const auto sent = program.invoke("pos_send_order", order);
    ASSERT_TRUE(sent.contains("ok") || sent.value("err", "").starts_with("Siparis kaydedildi")) << sent.dump();
    ASSERT_TRUE(cloud.wait_for_requests("GET", tavolin::test::kCapabilitiesRoute, before + 1, 20s))
        << "the order started no background pass";
    const auto view = program.invoke("pos_get_session", {{"sessionId", session}});
    ASSERT_TRUE(view.contains("ok")) << view.dump();
    EXPECT_EQ(view["ok"]["orders"].size(), 1u) << view.dump();
    // The pass has not got past the held answer: the bill did not wait for it.
    EXPECT_EQ(cloud.count("POST", kOrders), orders_before);
    cloud.stop();
    ASSERT_TRUE(program.stop(SIGTERM).has_value());
}

// The businesses exchange in the running program: a number the cloud reports as taken locks that business's lines
// once the conflict is resolved against the cloud, and a later answer without the refusal frees them.
TEST(BusinessConflictIpc, ATakenNumberLocksItsLinesUntilTheCloudNoLongerReportsIt) {
    TempHome home;
    const std::int64_t cashier = tavolin::test::seed_staff(
        TAVOLIN_HEADLESS_PATH, home.path(),
        "INSERT INTO tables (id, table_no, label, capacity, sort_order, updated_at) VALUES (5, '5', 'Bahçe 5', 4, 1, "
        "'x'); INSERT INTO businesses (id, uid, name, short_code, color, is_active, sort_order, updated_at) VALUES "
        "(2, 'b-2', 'Pastane', 'PST', '#123456', 1, 2, 'x'); INSERT INTO menu_items (id, name, price, uid, "
        "business_id) VALUES (1, 'Çay', 20, 'u-1', 1), (2, 'Börek', 60, 'u-2', 2)");
    ASSERT_NE(cashier, 0);
    FakeCloud cloud;
    const std::string base = cloud.start();
    ASSERT_FALSE(base.empty());
    script_pairing(cloud);
    tavolin::test::script_capabilities(cloud, {});
    OutboxCloud outbox(cloud);
    constexpr char kBusinesses[] = "/api/v1/pos/businesses/sync";
    cloud.script("POST", kBusinesses,
                 Answer::json(200, {{"businesses", nlohmann::json::array()},
                                    {"skipped", {{{"reason", "device_local_id_taken"}, {"device_local_id", 2}}}}}));
    HeadlessProcess program(TAVOLIN_HEADLESS_PATH, home.path(), {{"TAVOLIN_CLOUD_URL", base}});
    const std::int64_t session = open_paired_bill(program, base, cashier);
    ASSERT_NE(session, 0);

    const auto resolved = program.invoke("pos_business_conflict_resolve");
    ASSERT_TRUE(resolved.contains("ok")) << resolved.dump();
    ASSERT_EQ(resolved["ok"].size(), 1u) << resolved.dump();
    EXPECT_EQ(resolved["ok"][0]["device_local_id"], 2);
    EXPECT_EQ(resolved["ok"][0]["name"], "Pastane");
    EXPECT_EQ(program.invoke("pos_business_conflict_status"), resolved);

    const nlohmann::json tea = {{"menu_item_id", 1}, {"name", "Çay"}, {"qty", 1}, {"unit_price", 20}};
    const nlohmann::json borek = {{"menu_item_id", 2}, {"name", "Börek"}, {"qty", 1}, {"unit_price", 60}};
    const auto order_of = [&](nlohmann::json items) {
        return nlohmann::json{{"input", {{"session_id", session}, {"items", std::move(items)}}}};
    };
    const std::string locked =
        "POS_ERR:BUSINESS_CONFLICT:Pastane işletmesi (2) numara çakışması nedeniyle KİLİTLİ — bu cihazın satışları "
        "buluta YAZILMAYABİLİR. Ayarlar > İşletmeler'den \"Çakışmayı Çöz\" ile yeniden kontrol edin ya da teknik "
        "desteği arayın: başka bir cihaz aynı tenant'ta 2 numaralı işletmeyi zaten tutuyor";
    EXPECT_EQ(program.invoke("pos_send_order", order_of({borek})).value("err", ""), locked);
    EXPECT_EQ(program.invoke("pos_send_order", order_of({tea, borek})).value("err", ""), locked);
    const auto view = program.invoke("pos_get_session", {{"sessionId", session}});
    ASSERT_TRUE(view.contains("ok")) << view.dump();
    EXPECT_EQ(view["ok"]["orders"].size(), 0u) << view.dump();

    cloud.script("POST", kBusinesses, Answer::json(200, {{"businesses", nlohmann::json::array()}}));
    EXPECT_EQ(program.invoke("pos_business_conflict_resolve").dump(), R"({"ok":[]})");
    const auto sent = program.invoke("pos_send_order", order_of({borek}));
    ASSERT_TRUE(sent.contains("ok") || sent.value("err", "").starts_with("POS_ERR:PRINT_FAILED_ORDER_SAVED"))
        << sent.dump();
    ASSERT_TRUE(program.stop(SIGTERM).has_value());
    cloud.stop();

    auto db = tavolin::store::open_pos_db(program.data_dir() / tavolin::store::kPosDbFileName);
    ASSERT_TRUE(db) << db.error().full();
    auto counts = db->with_unit([](tavolin::store::Connection& c) {
        return c.query_value<std::string>(
            "SELECT (SELECT COUNT(*) FROM pos_audit_log WHERE action = 'business_conflict_detected' AND entity_id = 2 "
            "AND new_value = 'Pastane') || '|' || (SELECT COUNT(*) FROM orders)");
    });
    ASSERT_TRUE(counts && *counts) << (counts ? "no row" : counts.error().full());
    EXPECT_EQ(**counts, "1|1");
}

}  // namespace
