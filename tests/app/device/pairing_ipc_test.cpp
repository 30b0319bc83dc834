// Pairing as the set-up wizard meets it: the real program in a private home, paired over loopback against the
// local cloud stand-in.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/agent/agent_api.hpp"
#include "core/config/pairing.hpp"
#include "core/pos/staff/staff.hpp"
#include "core/pos/store/open.hpp"
#include "tests/support/cloud_sim_process.hpp"
#include "tests/support/fake_printer.hpp"
#include "tests/support/headless_process.hpp"

namespace {

using namespace std::chrono_literals;
using tavolin::test::HeadlessProcess;
using tavolin::test::TempHome;

// tools/cloud-sim as this build made it.
class CloudSim : public tavolin::test::CloudSimProcess {
public:
    explicit CloudSim(std::vector<std::string> env) : CloudSimProcess(TAVOLIN_CLOUD_SIM_PATH, std::move(env)) {}
};

// Polls as the wizard does, without its pauses, until an answer other than pending (bounded).
nlohmann::ordered_json poll_until_final(HeadlessProcess& program) {
    // Holds the latest answer. If all 50 rounds stay pending, after at least a second of pauses,
    // that pending answer is returned and the caller's check on the status fails with it.
    nlohmann::ordered_json answer;
    for (int i = 0; i < 50; ++i) {
        answer = program.invoke("pos_device_login_poll");
        // An error answer has no "ok" and ends the loop as well. The contains() test has to come
        // first: operator[] on a non-const JSON value inserts a missing key, which would make an
        // error look like an "ok" answer to the caller.
        if (!answer.contains("ok") || answer["ok"]["status"] != "pending") break;
        std::this_thread::sleep_for(20ms);
    }
    return answer;
}

TEST(PairingIpcTest, AutoApprovedPairingLeavesAConfiguredDeviceWithoutTheTokenInSight) {
    CloudSim sim({"CLOUD_SIM_AUTO_APPROVE=1"});
    // The address goes into the program's environment below, so an empty one ends the test here.
    ASSERT_FALSE(sim.url().empty());
    TempHome home;
    HeadlessProcess program(TAVOLIN_HEADLESS_PATH, home.path(), {{"TAVOLIN_CLOUD_URL", sim.url()}});
    ASSERT_TRUE(program.wait_ready()) << program.line();
    // Baseline in a fresh home. Without it the "true" expected after pairing could come from a
    // configuration that was there before.
    EXPECT_EQ(program.invoke("has_config"), nlohmann::ordered_json({{"ok", false}}));

    // The wizard knows only the build's default address; the run-time setting sends it to the stand-in.
    const auto started =
        program.invoke("pos_device_login_start",
                       {{"host", std::string(tavolin::config::build_cloud_url())}, {"deviceName", "Kasa 1"}});
    // Has to be an ASSERT: the answer is const, and operator[] on a const JSON object must not be
    // given a missing key, so the lines below rely on "ok" being there.
    ASSERT_TRUE(started.contains("ok")) << started.dump();
    EXPECT_EQ(started["ok"]["verificationUri"], sim.url() + "/device");
    // The device code is what a token is fetched with. The wizard polls without sending it, so the
    // program has to keep it between the start and the polls.
    EXPECT_FALSE(started["ok"].contains("deviceCode"));

    const auto done = poll_until_final(program);
    ASSERT_TRUE(done.contains("ok")) << done.dump();
    EXPECT_EQ(done["ok"]["status"], "done");
    EXPECT_EQ(done["ok"]["target"], "kitchen");
    EXPECT_EQ(done["ok"]["config"]["api_base"], sim.url());
    // Searches the whole serialized answer, so a token would be found under any key and at any
    // depth.
    EXPECT_EQ(done.dump().find("sim-"), std::string::npos) << "no token in the answer";

    EXPECT_EQ(program.invoke("has_config"), nlohmann::ordered_json({{"ok", true}}));
    const auto got = program.invoke("get_config");
    ASSERT_TRUE(got.contains("ok")) << got.dump();
    EXPECT_EQ(got["ok"]["api_base"], sim.url());
    EXPECT_EQ(got["ok"]["tenant_id"], 1);
    // The key is checked here and the token's text below, so a token stored under another name
    // would be noticed too.
    EXPECT_FALSE(got["ok"].contains("device_token"));
    EXPECT_EQ(got.dump().find("sim-"), std::string::npos);

    // The paired device syncs with the stand-in; a token it never handed out is refused.
    const auto synced = program.invoke("pos_sync_now");
    ASSERT_TRUE(synced.contains("ok")) << synced.dump();
    // An "ok" shows that the command answered. Whether the sync itself worked is read from the
    // fields inside it.
    EXPECT_EQ(synced["ok"]["online"], true) << synced.dump();
    EXPECT_EQ(synced["ok"]["last_error"], nullptr) << synced.dump();
    EXPECT_TRUE(synced["ok"]["last_sync_at"].is_string()) << synced.dump();
    EXPECT_TRUE(synced["ok"]["clock_skew_seconds"].is_number()) << synced.dump();
    httplib::Client stranger(sim.url());
    stranger.set_connection_timeout(5);
    stranger.set_read_timeout(5);
    const auto refused = stranger.Get("/api/v1/pos/capabilities", {{"Authorization", "Bearer sim-nope"}});
    // A result is false when no response came at all and must not be dereferenced then. A 401 is a
    // response and passes this check.
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);

    ASSERT_TRUE(program.stop(SIGTERM));
}

TEST(PairingIpcTest, ABillOpenedSentAndClosedReachesTheStandInOnceEach) {
    CloudSim sim({"CLOUD_SIM_AUTO_APPROVE=1"});
    ASSERT_FALSE(sim.url().empty());
    TempHome home;
    // Declared outside the block because the first run's database work sets it and the second run
    // logs in with it.
    std::int64_t cashier = 0;
    {
        // This first run pairs the home and is stopped before the test opens the database itself.
        // The block also ends the test's own connection before the second program starts on the
        // same files.
        HeadlessProcess first(TAVOLIN_HEADLESS_PATH, home.path(), {{"TAVOLIN_CLOUD_URL", sim.url()}});
        ASSERT_TRUE(first.wait_ready()) << first.line();
        ASSERT_TRUE(first.invoke("pos_device_login_start", {{"host", sim.url()}}).contains("ok"));
        ASSERT_EQ(poll_until_final(first)["ok"]["status"], "done");
        ASSERT_TRUE(first.stop(SIGTERM).has_value());
        auto db = tavolin::store::open_pos_db(first.data_dir() / tavolin::store::kPosDbFileName);
        ASSERT_TRUE(db) << db.error().full();
        // The row gets the hash, while the login further down sends the plain digits 1357. Both
        // have to come from the same PIN.
        auto hash = tavolin::staff::hash_pin("1357");
        ASSERT_TRUE(hash);
        auto made = db->with_unit([&](tavolin::store::Connection& c) -> tavolin::Status {
            auto s = c.execute(
                "INSERT INTO staff (name, pin_hash, role, is_active, created_at) "
                "VALUES ('Kasa', ?1, 'kasiyer', 1, '2026-01-01T00:00:00+00:00')",
                *hash);
            // Read straight after the staff insert, because the insert into tables would replace
            // the value with its own row's. Reading it before the status check does no harm: a
            // failed insert is returned and ends the test before the id is used.
            cashier = c.last_insert_rowid();
            if (!s) return s;
            // The id is fixed at 5 so that the bill can be opened on tableId 5 without reading it
            // back.
            return c.exec(
                "INSERT INTO tables (id, table_no, label, capacity, sort_order, updated_at) "
                "VALUES (5, '5', 'Bahçe 5', 4, 1, '2026-01-01T00:00:00+00:00')");
        });
        ASSERT_TRUE(made) << made.error().full();
    }
    // Same home, no second pairing: the configuration and the seeded rows have to survive the
    // restart for the steps below to work.
    HeadlessProcess program(TAVOLIN_HEADLESS_PATH, home.path(), {{"TAVOLIN_CLOUD_URL", sim.url()}});
    ASSERT_TRUE(program.wait_ready()) << program.line();
    ASSERT_TRUE(program.invoke("pos_staff_login", {{"staffId", cashier}, {"pin", "1357"}}).contains("ok"));
    ASSERT_TRUE(program.invoke("pos_day_open", {{"openingFloat", 0}}).contains("ok"));
    const auto bill = program.invoke("pos_open_session", {{"tableId", 5}, {"guestCount", 2}});
    ASSERT_TRUE(bill.contains("ok")) << bill.dump();
    const auto session = bill["ok"]["local_id"];
    // The one order of this test, hence "order.create: 1" below. Adding a second item here may
    // change that count.
    const auto item = program.invoke("pos_quick_item_add",
                                     {{"sessionId", session}, {"name", "Çay"}, {"unitPrice", 12.5}, {"qty", 2}});
    // No printer is set up: the order and the close are kept and only the paper is missing.
    ASSERT_TRUE(item.contains("ok") || item.value("err", "").starts_with("Siparis kaydedildi")) << item.dump();
    const auto closed =
        program.invoke("pos_close_session", {{"sessionId", session}, {"serviceCharge", 0}, {"paymentMethod", "nakit"}});
    ASSERT_TRUE(closed.contains("ok") || closed.value("err", "").starts_with("Adisyon kapatildi")) << closed.dump();

    // A background pass may be running still: a request meanwhile gets the state at once.
    nlohmann::ordered_json synced;
    // Each round asks for a sync again and stops once nothing is pending. The pauses allow at
    // least five seconds in all; after that the last state goes to the checks below, which print
    // it.
    for (int i = 0; i < 100; ++i) {
        synced = program.invoke("pos_sync_now");
        ASSERT_TRUE(synced.contains("ok")) << synced.dump();
        if (synced["ok"]["pending"] == 0) break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(synced["ok"]["pending"], 0) << synced.dump();
    EXPECT_EQ(synced["ok"]["online"], true) << synced.dump();
    EXPECT_EQ(synced["ok"]["last_error"], nullptr) << synced.dump();

    httplib::Client browser(sim.url());
    const auto page = browser.Get("/");
    ASSERT_TRUE(page);
    // The line break is part of the searched text: "order.create: 1" alone would also match a
    // count of 10 or 12.
    for (const char* line :
         {"  session.create: 1\n", "  order.create: 1\n", "  session.close: 1\n", "  day.open: 1\n"}) {
        EXPECT_NE(page->body.find(line), std::string::npos) << line << page->body;
    }
    // The counts show that each operation arrived; this check covers operations that were sent
    // again.
    EXPECT_EQ(page->body.find("repeated"), std::string::npos) << page->body;
    ASSERT_TRUE(program.stop(SIGTERM));
}

TEST(PairingIpcTest, AnOperatorApprovesOrDeniesOnTheVerificationPage) {
    // Started without automatic approval, so a login stays pending until the page's form is
    // posted.
    CloudSim sim({});
    ASSERT_FALSE(sim.url().empty());
    TempHome home;
    HeadlessProcess program(TAVOLIN_HEADLESS_PATH, home.path());
    ASSERT_TRUE(program.wait_ready()) << program.line();
    httplib::Client browser(sim.url());

    // Denial comes first, so the second round also shows that a refused login does not block a new
    // one, and the approval leaves the configuration that the last check expects. The std::string
    // copy makes the comparison with "approve" go by content, not by pointer.
    for (const std::string action : {"deny", "approve"}) {
        SCOPED_TRACE(action);
        const auto started = program.invoke("pos_device_login_start", {{"host", sim.url()}});
        ASSERT_TRUE(started.contains("ok")) << started.dump();
        const std::string user_code = started["ok"]["userCode"];
        // Polled before anyone has decided. The comparison is exact, so a pending answer may carry
        // nothing besides its status.
        EXPECT_EQ(program.invoke("pos_device_login_poll"), nlohmann::ordered_json({{"ok", {{"status", "pending"}}}}));

        const std::string complete = started["ok"]["verificationUriComplete"];
        auto page = browser.Get(complete.substr(sim.url().size()));
        ASSERT_TRUE(page);
        EXPECT_NE(page->body.find("value=\"" + user_code + "\""), std::string::npos) << page->body;
        EXPECT_NE(page->body.find("value=\"approve\""), std::string::npos);
        // Sends the form as a browser would, with the code shown on the page and one of its two
        // decisions.
        auto decided = browser.Post("/device", httplib::Params{{"user_code", user_code}, {"action", action}});
        ASSERT_TRUE(decided);
        EXPECT_EQ(decided->status, 200) << decided->body;

        const auto final_answer = poll_until_final(program);
        ASSERT_TRUE(final_answer.contains("ok")) << final_answer.dump();
        EXPECT_EQ(final_answer["ok"]["status"], action == "approve" ? "done" : "denied");
    }
    EXPECT_EQ(program.invoke("has_config"), nlohmann::ordered_json({{"ok", true}}));
    ASSERT_TRUE(program.stop(SIGTERM));
}

}  // namespace

namespace {

// The stand-in's print service for a device it paired: a listed job, its acknowledgement, and the refusal of a
// token it never handed out.
TEST(PairingIpcTest, TheStandInsPrintServiceTakesSignedRequestsOfAPairedDevice) {
    CloudSim sim({"CLOUD_SIM_AUTO_APPROVE=1"});
    ASSERT_FALSE(sim.url().empty());
    httplib::Client device(sim.url());
    auto authorized = device.Post("/api/v1/device/authorize", R"({"deviceName":"Kasa 1"})", "application/json");
    ASSERT_TRUE(authorized);
    // The test plays the device here, without the program: it trades this code for a token. With
    // automatic approval the first token request succeeds, so no polling is needed.
    const auto code = nlohmann::json::parse(authorized->body)["deviceCode"].get<std::string>();
    auto token_answer =
        device.Post("/api/v1/device/token", nlohmann::json{{"deviceCode", code}}.dump(), "application/json");
    ASSERT_TRUE(token_answer);
    // A missing token would be null, and its conversion to a string throws, which fails the test
    // here.
    const std::string token = nlohmann::json::parse(token_answer->body)["deviceToken"];

    auto added = device.Post("/sim/print/jobs",
                             R"({"id":"42","type":"order_ticket","target":"bar","payload":{"kind":"order_ticket"}})",
                             "application/json");
    ASSERT_TRUE(added);
    EXPECT_EQ(added->status, 200);

    auto client = tavolin::agent::AgentApiClient::create(sim.url() + "/");
    ASSERT_TRUE(client);
    auto jobs = client->list_jobs(token);
    ASSERT_TRUE(jobs) << tavolin::agent::api_error_text(jobs.error());
    // Asserted because the next line reads the first element. The job was added with the string id
    // "42" and is expected back as the number 42.
    ASSERT_EQ(jobs->size(), 1u);
    EXPECT_EQ((*jobs)[0].id, 42);
    EXPECT_TRUE(client->send_heartbeat(token));
    EXPECT_TRUE(client->send_ack(token, 42, "printed", std::nullopt));
    jobs = client->list_jobs(token);
    ASSERT_TRUE(jobs);
    EXPECT_TRUE(jobs->empty()) << "the acknowledged job left the list";

    auto stranger = client->list_jobs("sim-nope");
    // A refusal comes back as an error value, not as an empty list, so it cannot be mistaken for
    // "no jobs".
    ASSERT_FALSE(stranger);
    EXPECT_EQ(tavolin::agent::api_error_text(stranger.error()), "Unauthorized");
}

// A waiter terminal's counter order added at the stand-in reaches the paired device's printer at its next poll (the
// task waits 45 seconds of the wall clock first) and leaves the stand-in's list once acknowledged.
TEST(PairingIpcTest, ACounterOrderAddedAtTheStandInPrintsAtTheCounterAndIsAcknowledged) {
    tavolin::test::FakePrinter printer;
    // Started before the configuration is written, since the port it returns goes into the printer
    // settings.
    const auto port = printer.start();
    ASSERT_NE(port, 0);
    CloudSim sim({"CLOUD_SIM_AUTO_APPROVE=1"});
    ASSERT_FALSE(sim.url().empty());
    TempHome home;
    HeadlessProcess program(TAVOLIN_HEADLESS_PATH, home.path(), {{"TAVOLIN_CLOUD_URL", sim.url()}});
    ASSERT_TRUE(program.wait_ready()) << program.line();
    ASSERT_TRUE(program.invoke("pos_device_login_start", {{"host", sim.url()}}).contains("ok"));
    ASSERT_EQ(poll_until_final(program)["ok"]["status"], "done");
    auto config = program.invoke("get_config");
    ASSERT_TRUE(config.contains("ok")) << config.dump();
    // The whole configuration is read, changed and sent back, so the other settings stay as they
    // were. get_config leaves the token out, so the order below can arrive only if saving without
    // it keeps the pairing.
    nlohmann::json edited = nlohmann::json::parse(config["ok"].dump());
    const nlohmann::json fake = {{"type", "network"}, {"address", "127.0.0.1"}, {"port", port}};
    edited["printer"] = fake;
    edited["printers"] = {{{"target", edited["target"]}, {"is_default", true}, {"config", fake}}};
    ASSERT_TRUE(program.invoke("save_config", {{"newConfig", edited}}).contains("ok"));

    httplib::Client client(sim.url());
    const auto added =
        client.Post("/sim/counter-orders", R"({"items":[{"name":"Ayran","qty":2,"unit_price":10}],"note":"Masa yanı"})",
                    "application/json");
    ASSERT_TRUE(added && added->status == 200) << (added ? added->body : "no answer");
    auto page = client.Get("/counter-orders");
    // Shows that the order was listed before it printed. Without this, an order that never
    // appeared would pass the later check that it is gone.
    ASSERT_TRUE(page && page->body.find("2x Ayran") != std::string::npos);

    // The limit has to cover the task's first wait of 45 seconds as well as the printing itself.
    ASSERT_TRUE(printer.wait_for_documents(1, 120s));
    const std::string slip = printer.bytes();
    EXPECT_NE(slip.find("TEZGAH FISI"), std::string::npos);
    EXPECT_NE(slip.find("2x Ayran"), std::string::npos);
    // The line total, 2 x 10, written with a decimal comma.
    EXPECT_NE(slip.find("20,00"), std::string::npos);
    bool acknowledged = false;
    // The acknowledgement may follow the paper, so the page is read for about ten seconds. A
    // failed request does not count as the order having gone.
    for (int i = 0; i < 100 && !acknowledged; ++i) {
        page = client.Get("/counter-orders");
        acknowledged = page && page->body.find("2x Ayran") == std::string::npos;
        if (!acknowledged) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(acknowledged);
    // One connection after the acknowledgement: the slip was not sent to the printer a second
    // time.
    EXPECT_EQ(printer.connection_count(), 1u);
}

}  // namespace

namespace {

// "Test işi gönder" on the stand-in's page, as an operator tries the cloud's print jobs with scripts/run: the
// ticket prints on the device's network printer and the page shows it acknowledged; so does the job queued at start.
TEST(PairingIpcTest, ATestJobFromTheStandInsPagePrintsAndShowsAcknowledged) {
    CloudSim sim({"CLOUD_SIM_AUTO_APPROVE=1", "CLOUD_SIM_PRINT_DEMO=1"});
    ASSERT_FALSE(sim.url().empty());
    tavolin::test::FakePrinter printer;
    const std::uint16_t port = printer.start();
    ASSERT_NE(port, 0);
    TempHome home;
    HeadlessProcess program(TAVOLIN_HEADLESS_PATH, home.path());
    ASSERT_TRUE(program.wait_ready()) << program.line();
    // Paused while it is paired and its printer is set up, so that the job queued at start waits for the printer.
    ASSERT_EQ(program.invoke("pause_agent").dump(), R"({"ok":null})");
    ASSERT_TRUE(program.invoke("pos_device_login_start", {{"host", sim.url()}}).contains("ok"));
    ASSERT_EQ(poll_until_final(program)["ok"]["status"], "done");
    auto config = program.invoke("get_config")["ok"];
    const nlohmann::json network = {{"type", "network"}, {"address", "127.0.0.1"}, {"port", port}};
    config["printer"] = network;
    // The target matches the one the test job is posted with below.
    config["printers"] = nlohmann::json::array({{{"target", "kitchen"}, {"is_default", true}, {"config", network}}});
    const auto saved = program.invoke("save_config", {{"newConfig", config}});
    ASSERT_TRUE(saved.contains("ok")) << saved.dump();
    ASSERT_EQ(program.invoke("resume_agent").dump(), R"({"ok":null})");
    // Waits for the job queued at start before the next is sent, so that the second document can
    // only be the page's job.
    ASSERT_TRUE(printer.wait_for_documents(1, 30s));

    httplib::Client browser(sim.url());
    auto page = browser.Get("/");
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("Test işi gönder"), std::string::npos) << page->body;
    auto sent = browser.Post("/sim/print/test-job", httplib::Params{{"target", "kitchen"}});
    ASSERT_TRUE(sent);
    // The client does not follow redirects by default, so the form's own 303 is what is seen here.
    EXPECT_EQ(sent->status, 303);
    ASSERT_TRUE(printer.wait_for_documents(2, 30s));

    // The page shows both jobs acknowledged once the device has sent the acknowledgements.
    const std::string printed = "<td>onaylandı: {&quot;result&quot;:&quot;printed&quot;}</td>";
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    std::string body;
    for (;;) {
        page = browser.Get("/");
        ASSERT_TRUE(page);
        body = page->body;
        // Id, target and acknowledgement are searched for as one string, so that one job's
        // acknowledgement cannot be taken for the other's.
        const bool both = body.find("<tr><td>1001</td><td>kitchen</td>" + printed) != std::string::npos &&
                          body.find("<tr><td>1002</td><td>kitchen</td>" + printed) != std::string::npos;
        // Checked after the page is read, so there is at least one reading. When time runs out,
        // the checks below name the row that is missing.
        if (both || std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_NE(body.find("<tr><td>1001</td><td>kitchen</td>" + printed), std::string::npos) << body;
    EXPECT_NE(body.find("<tr><td>1002</td><td>kitchen</td>" + printed), std::string::npos) << body;
    EXPECT_EQ(printer.connections().size(), 2u);
    ASSERT_TRUE(program.stop(SIGTERM));
}

// The stand-in's update feed never offers an update: the page's check on every load answers null.
TEST(PairingIpcTest, TheStandInsUpdateFeedOffersNoUpdate) {
    CloudSim sim({});
    ASSERT_FALSE(sim.url().empty());
    httplib::Client feed(sim.url());
    auto direct = feed.Get("/dozadid/updates/linux/x86_64/0.9.2");
    ASSERT_TRUE(direct);
    EXPECT_EQ(direct->status, 204);

    TempHome home;
    // TAVOLIN_UPDATE_URL points the program's own check at the same feed that was just asked
    // directly.
    HeadlessProcess program(TAVOLIN_HEADLESS_PATH, home.path(), {{"TAVOLIN_UPDATE_URL", sim.url()}});
    ASSERT_TRUE(program.wait_ready()) << program.line();
    httplib::Client client("127.0.0.1", program.port());
    // Posted straight to the program's local port with its token, where the other tests go through
    // invoke().
    auto res = client.Post("/ipc/shell/updater/check", {{"Authorization", "Bearer " + program.token()}}, "{}",
                           "application/json");
    ASSERT_TRUE(res);
    // The feed's 204 without a body has to come out as a null "ok". An error answer would not
    // compare equal.
    EXPECT_EQ(nlohmann::json::parse(res->body), nlohmann::json({{"ok", nullptr}}));
    ASSERT_TRUE(program.stop(SIGTERM));
}

}  // namespace
