// The kitchen board, the reservations, the coupon check, the campaign quote and the stamp card as an operator meets
// them after scripts/run: the built program over IPC, paired with the cloud stand-in that the script started.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

#include "core/config/pairing.hpp"
#include "core/pos/store/open.hpp"
#include "core/pos/store/sqlite.hpp"
#include "tests/support/headless_process.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using tavolin::test::HeadlessProcess;
using tavolin::test::TempHome;

// scripts/run on the built binaries, without a display: the program's address line comes on its standard output.
// Always ended with SIGTERM, so that the script stops the program and the stand-in it started.
class RunScript {
public:
    explicit RunScript(const TempHome& home)
        : process_(TAVOLIN_RUN_SCRIPT, home.path(),
                   {{"TAVOLIN_RUN_NO_BUILD", "1"},
                    {"TAVOLIN_BUILD_DIR", TAVOLIN_BUILD_DIR},
                    {"CLOUD_SIM_AUTO_APPROVE", "1"}}) {}
    ~RunScript() { (void)stop(); }
    RunScript(const RunScript&) = delete;
    RunScript& operator=(const RunScript&) = delete;
    HeadlessProcess& program() { return process_; }
    // The script's exit status; once only, so that a reused pid is never signalled.
    std::optional<int> stop() {
        if (stopped_) return std::nullopt;
        stopped_ = true;
        return process_.stop(SIGTERM);
    }

    // The stand-in's process: the script's child whose command line names it.
    [[nodiscard]] std::optional<pid_t> stand_in() const {
        std::error_code ec;
        // Processes come and go while the folder is read: an entry that vanished is only skipped.
        for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
            const auto& entry = *it;
            const std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            if (!std::getline(stat, line)) continue;
            // pid (comm) state ppid …: the command may hold blanks and parentheses, so read after the last ')'.
            const auto close = line.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream rest(line.substr(close + 1));
            std::string state;
            pid_t parent = 0;
            rest >> state >> parent;
            if (parent != process_.pid()) continue;
            std::ifstream cmdline(entry.path() / "cmdline");
            std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
            if (args.find("tavolin-cloud-sim") != std::string::npos) return static_cast<pid_t>(std::stoi(name));
        }
        return std::nullopt;
    }

private:
    HeadlessProcess process_;
    bool stopped_ = false;
};

json ok_of(const nlohmann::ordered_json& answer) {
    EXPECT_TRUE(answer.contains("ok")) << answer.dump();
    return answer.contains("ok") ? json(answer["ok"]) : json();
}

// Paired with the stand-in through the build's default address, which scripts/run points at it; the stand-in's
// address, or "" when pairing did not finish.
std::string pair_with_stand_in(HeadlessProcess& program) {
    const auto started =
        program.invoke("pos_device_login_start",
                       {{"host", std::string(tavolin::config::build_cloud_url())}, {"deviceName", "Kasa 1"}});
    EXPECT_TRUE(started.contains("ok")) << started.dump();
    nlohmann::ordered_json done;
    for (int i = 0; i < 600; ++i) {
        done = program.invoke("pos_device_login_poll");
        if (!done.contains("ok") || done["ok"]["status"] != "pending") break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(done["ok"]["status"], "done") << done.dump();
    if (!done.contains("ok") || done["ok"]["status"] != "done") return "";
    return ok_of(program.invoke("get_config"))["api_base"];
}

// Ends the stand-in that the script started and waits until its address no longer answers.
bool stop_stand_in(RunScript& run, const std::string& sim_url) {
    const auto sim = run.stand_in();
    if (!sim || ::kill(*sim, SIGTERM) != 0) return false;
    for (int i = 0; i < 300; ++i) {
        httplib::Client probe(sim_url);
        probe.set_connection_timeout(1);
        if (!probe.Get("/")) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

TEST(DirectCloudIpc, KitchenReservationsCouponAndQuoteAgainstTheStandIn) {
    TempHome home;
    RunScript run(home);
    HeadlessProcess& program = run.program();
    ASSERT_TRUE(program.wait_ready(60s)) << program.line() << program.read_stderr(1s);

    const std::string sim_url = pair_with_stand_in(program);
    ASSERT_FALSE(sim_url.empty());

    // A kitchen order started, made ready and read back.
    EXPECT_EQ(ok_of(program.invoke("pos_kds_set_prepping", {{"orderServerId", 501}, {"currentStatus", "confirmed"}})),
              nullptr);
    EXPECT_EQ(ok_of(program.invoke("pos_kds_prepared_ids")).dump(), R"({"prepared_ids":[],"prepping_ids":[501]})");
    EXPECT_EQ(ok_of(program.invoke("pos_kds_set_prepared", {{"orderServerId", 501}, {"prepared", true}})), nullptr);
    EXPECT_EQ(program.invoke("pos_kds_set_prepared", {{"orderServerId", 501}, {"prepared", true}}).dump(),
              R"({"err":"Geçersiz KDS geçişi: ready → ready"})");
    EXPECT_EQ(ok_of(program.invoke("pos_kds_prepared_ids")).dump(), R"({"prepared_ids":[501],"prepping_ids":[]})");
    EXPECT_EQ(ok_of(program.invoke("pos_kds_set_remote_prepared", {{"orderId", 77}, {"prepared", true}})), nullptr);

    EXPECT_EQ(ok_of(program.invoke("pos_upcoming_reservations")), json::array());
    const json cart = json::array({{{"name", "Çay"}, {"qty", 4}, {"unit_price", 25}}});
    EXPECT_EQ(program.invoke("pos_coupon_validate", {{"code", "YAZ10"}, {"items", cart}, {"posRef", "ref-1"}}).dump(),
              R"({"ok":{"ok":false,"coupon":null,"error":"Kupon bulunamadı"}})");
    EXPECT_EQ(program.invoke("pos_customer_lookup", {{"phone", "05321234567"}}).dump(),
              R"({"ok":{"phone":"05321234567","name":null,"order_count":0,"last_orders":[],"flags":null}})");

    // The stand-in's guard covers these routes: a token it never handed out is refused.
    httplib::Client stranger(sim_url);
    stranger.set_connection_timeout(5);
    stranger.set_read_timeout(5);
    const httplib::Headers nope = {{"Authorization", "Bearer sim-nope"}};
    for (const char* path : {"/api/v1/pos/orders/kds-prepared", "/api/v1/pos/reservations/upcoming"}) {
        const auto refused = stranger.Get(path, nope);
        ASSERT_TRUE(refused) << path;
        EXPECT_EQ(refused->status, 401) << path;
    }
    for (const char* path : {"/api/v1/pos/orders/501/status", "/api/v1/pos/remote-orders/7/prepared",
                             "/api/v1/pos/customer-lookup", "/api/v1/pos/coupon/validate"}) {
        const auto refused = stranger.Post(path, nope, R"({"status":"ready"})", "application/json");
        ASSERT_TRUE(refused) << path;
        EXPECT_EQ(refused->status, 401) << path;
    }

    // An order status that is no kitchen change stays the outbox's: an order the stand-in never got is unknown.
    const auto authorized = stranger.Post("/api/v1/device/authorize", R"({"deviceName":"Kasa 2"})", "application/json");
    ASSERT_TRUE(authorized);
    const auto code = json::parse(authorized->body)["deviceCode"].get<std::string>();
    const auto token_answer =
        stranger.Post("/api/v1/device/token", json{{"deviceCode", code}}.dump(), "application/json");
    ASSERT_TRUE(token_answer);
    const httplib::Headers device = {
        {"Authorization", "Bearer " + json::parse(token_answer->body)["deviceToken"].get<std::string>()}};
    const auto outbox = stranger.Post(
        "/api/v1/pos/orders/999/status", device,
        R"({"idempotency_key":"k-1","order_local_id":3,"queue_status":"void","status":"void"})", "application/json");
    ASSERT_TRUE(outbox);
    EXPECT_EQ(outbox->status, 404) << outbox->body;
    const auto kitchen =
        stranger.Post("/api/v1/pos/orders/999/status", device, R"({"status":"prepping"})", "application/json");
    ASSERT_TRUE(kitchen);
    EXPECT_EQ(kitchen->status, 200) << kitchen->body;

    // A campaign of the head office, then the stand-in goes away: the quote still answers, the coupon cannot.
    {
        auto db = tavolin::store::Connection::open((program.data_dir() / tavolin::store::kPosDbFileName).string(),
                                                   tavolin::store::kPosDbOpenFlags);
        ASSERT_TRUE(db) << db.error().full();
        ASSERT_TRUE(db->set_busy_timeout(10000));
        const auto made = db->exec(
            "INSERT INTO campaigns (id, name, priority, rule_json) VALUES "
            "(3, 'Çay saati', 0, '{\"discount\":{\"kind\":\"percent\",\"value\":20}}')");
        ASSERT_TRUE(made) << made.error().full();
    }
    ASSERT_TRUE(stop_stand_in(run, sim_url));
    EXPECT_EQ(program.invoke("pos_campaign_quote", {{"items", cart}}).dump(),
              R"({"ok":{"campaign_id":3,"campaign_name":"Çay saati","discount_cents":2000}})");
    const auto offline =
        program.invoke("pos_coupon_validate", {{"code", "YAZ10"}, {"items", cart}, {"posRef", "ref-1"}});
    EXPECT_TRUE(offline.value("err", "").starts_with("Kupon doğrulanamadı (çevrimiçi olmalısınız): "))
        << offline.dump();
    EXPECT_EQ(ok_of(program.invoke("pos_kds_prepared_ids")), nullptr);
    EXPECT_EQ(ok_of(program.invoke("pos_upcoming_reservations")), json::array());

    const auto status = run.stop();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) || WIFSIGNALED(*status));
}

// The stand-in's switchable number conflict: switched on, it locks the lines of business 2 once the operator asks
// the cloud again; switched off, the next ask frees them.
TEST(DirectCloudIpc, ANumberConflictSwitchedAtTheStandInLocksAndFreesABusiness) {
    TempHome home;
    RunScript run(home);
    HeadlessProcess& program = run.program();
    ASSERT_TRUE(program.wait_ready(60s)) << program.line() << program.read_stderr(1s);
    const std::string sim_url = pair_with_stand_in(program);
    ASSERT_FALSE(sim_url.empty());
    ASSERT_TRUE(program.invoke("pos_day_open", {{"openingFloat", 0}}).contains("ok"));
    const json created =
        ok_of(program.invoke("pos_business_create", {{"name", "Pastane"}, {"shortCode", "PS"}, {"color", "#123456"}}));
    ASSERT_EQ(created["id"], 2) << created.dump();

    httplib::Client sim(sim_url);
    sim.set_connection_timeout(5);
    sim.set_read_timeout(5);
    const auto switch_conflict = [&](const char* taken) {
        const auto answer = sim.Post("/businesses/conflict", httplib::Params{{"number", "2"}, {"taken", taken}});
        return answer && answer->status == 303;
    };
    const json sale = {{"payment_method", "nakit"},
                       {"items", {{{"name", "Börek"}, {"qty", 1}, {"unit_price", 60}, {"business_id", 2}}}}};

    ASSERT_TRUE(switch_conflict("1"));
    const json locked = ok_of(program.invoke("pos_business_conflict_resolve"));
    ASSERT_EQ(locked.size(), 1u) << locked.dump();
    EXPECT_EQ(locked[0]["name"], "Pastane");
    EXPECT_EQ(locked[0]["message"], "başka bir cihaz aynı tenant'ta 2 numaralı işletmeyi zaten tutuyor");
    const auto refused = program.invoke("pos_create_order_counter", {{"input", sale}});
    EXPECT_TRUE(refused.value("err", "").starts_with("POS_ERR:BUSINESS_CONFLICT:Pastane işletmesi (2) numara"))
        << refused.dump();
    const auto page = sim.Get("/businesses");
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find("AÇIK"), std::string::npos) << page->body;

    ASSERT_TRUE(switch_conflict("0"));
    EXPECT_EQ(ok_of(program.invoke("pos_business_conflict_resolve")), json::array());
    const auto sold = program.invoke("pos_create_order_counter", {{"input", sale}});
    EXPECT_TRUE(sold.contains("ok") || sold.value("err", "").starts_with("POS_ERR:PRINT_FAILED_ORDER_SAVED"))
        << sold.dump();

    const auto status = run.stop();
    ASSERT_TRUE(status);
}

TEST(DirectCloudIpc, TheStampCardAgainstTheStandInAndFromTheCacheWithoutIt) {
    TempHome home;
    RunScript run(home);
    HeadlessProcess& program = run.program();
    ASSERT_TRUE(program.wait_ready(60s)) << program.line() << program.read_stderr(1s);
    const std::string sim_url = pair_with_stand_in(program);
    ASSERT_FALSE(sim_url.empty());

    // Ten stamps earn a reward; the card starts again.
    const json stamp = {{"phone", "05321234567"}, {"force", false}, {"posStaffName", "Ayşe"}};
    for (int i = 1; i < 10; ++i) {
        const json answer = ok_of(program.invoke("pos_loyalty_stamp", stamp));
        EXPECT_EQ(answer["card"]["stamp_count"], i) << answer.dump();
        EXPECT_EQ(answer["queued"], false);
    }
    EXPECT_EQ(ok_of(program.invoke("pos_loyalty_stamp", stamp)).dump(),
              R"({"cached":false,"cached_at":null,"card":{"available_rewards":1,"reward_earned":true,)"
              R"("stamp_count":0,"target_stamps":10,"total_rewards":1},"error":null,"ok":true,"phone":"05321234567",)"
              R"("queued":false,"reward":"Ücretsiz kahve","throttled":false})");
    EXPECT_EQ(ok_of(program.invoke("pos_loyalty_lookup", {{"phone", "05321234567"}}))["card"]["available_rewards"], 1);

    // A redemption takes the reward, once per redemption id.
    const json redeem = {{"phone", "05321234567"}, {"clientRedemptionId", "r-1"}, {"posStaffName", "Ayşe"}};
    EXPECT_EQ(program.invoke("pos_loyalty_redeem", redeem).dump(),
              R"({"ok":{"ok":true,"redeemed":true,"already":false,"available_rewards":0,"reward":"Ücretsiz kahve",)"
              R"("reward_item_id":null,"error":null}})");
    const json again = ok_of(program.invoke("pos_loyalty_redeem", redeem));
    EXPECT_EQ(again["already"], true) << again.dump();
    EXPECT_EQ(again["redeemed"], false);
    EXPECT_EQ(program.invoke("pos_loyalty_redeem", {{"phone", "05321234567"}, {"clientRedemptionId", "r-2"}}).dump(),
              R"({"err":"Kullanılabilir ödül yok"})");

    // The stand-in's guard covers the loyalty routes too.
    httplib::Client stranger(sim_url);
    stranger.set_connection_timeout(5);
    stranger.set_read_timeout(5);
    for (const char* path : {"/api/v1/pos/loyalty/lookup", "/api/v1/pos/loyalty/stamp", "/api/v1/pos/loyalty/redeem"}) {
        const auto refused =
            stranger.Post(path, {{"Authorization", "Bearer sim-nope"}},
                          R"({"phone":"05321234567","client_redemption_id":"r-3"})", "application/json");
        ASSERT_TRUE(refused) << path;
        EXPECT_EQ(refused->status, 401) << path;
    }

    // Without the stand-in a stamp waits in the outbox and the lookup shows the last card the cloud gave.
    ASSERT_TRUE(stop_stand_in(run, sim_url));
    const json queued = ok_of(program.invoke("pos_loyalty_stamp", stamp));
    EXPECT_EQ(queued["queued"], true) << queued.dump();
    EXPECT_EQ(queued["ok"], false);
    const json cached = ok_of(program.invoke("pos_loyalty_lookup", {{"phone", "05321234567"}}));
    EXPECT_EQ(cached["cached"], true) << cached.dump();
    EXPECT_EQ(cached["ok"], true);
    EXPECT_EQ(cached["card"]["total_rewards"], 1);
    EXPECT_TRUE(cached["cached_at"].is_string());
    EXPECT_EQ(program.invoke("pos_loyalty_lookup", {{"phone", "05320000000"}}).dump(),
              R"({"err":"Cihaz çevrimdışı ve bu telefon için önbellekte kayıt yok"})");
    {
        auto db = tavolin::store::Connection::open((program.data_dir() / tavolin::store::kPosDbFileName).string(),
                                                   tavolin::store::kPosDbOpenFlags);
        ASSERT_TRUE(db) << db.error().full();
        ASSERT_TRUE(db->set_busy_timeout(10000));
        const auto rows = db->query_value<std::int64_t>(
            "SELECT COUNT(*) FROM sync_queue WHERE operation = 'loyalty.stamp' AND synced_at IS NULL");
        ASSERT_TRUE(rows) << rows.error().full();
        EXPECT_EQ(rows->value_or(-1), 1);
    }

    const auto status = run.stop();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) || WIFSIGNALED(*status));
}

}  // namespace
