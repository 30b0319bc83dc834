/*
 * Runs the loyalty stamp, lookup and redeem commands through a dispatcher against a scripted fake
 * cloud, and checks three things: the exact answer or refusal text, the request bodies the cloud
 * received, and the rows left in loyalty_cache and sync_queue. A test begins unpaired, so pair()
 * has to come before a command that should reach the cloud. Together the tests fix how a cloud
 * answer is sorted: a usable one is returned, a JSON refusal fails the command, and an unusable or
 * absent one sends a stamp to the queue and a lookup to the cache. Redemption has neither
 * fallback. The fake clock supplies the expected times, and the counted sync passes show when a
 * command asked for a sync.
 */
#include "app/pos_commands/loyalty_commands.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatch/command_access.hpp"
#include "app/dispatch/command_helpers.hpp"
#include "app/pos_commands/direct_cloud.hpp"
#include "core/agent/agent_handle.hpp"
#include "core/pos/outbox/outbox.hpp"
#include "core/pos/sync/outbox_push.hpp"
#include "tests/app/pos_commands/command_fixture.hpp"
#include "tests/support/fake_cloud.hpp"

namespace tavolin::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::Answer;

constexpr const char* kStamp = "/api/v1/pos/loyalty/stamp";
constexpr const char* kLookup = "/api/v1/pos/loyalty/lookup";
constexpr const char* kRedeem = "/api/v1/pos/loyalty/redeem";
constexpr const char* kPhone = "05321234567";
constexpr const char* kOffline = "Cihaz çevrimdışı ve bu telefon için önbellekte kayıt yok";
// Answers are compared as raw text, so the field order here matters. This is the card shown when
// there is none to report: for a queued stamp, and for a cloud answer that carries no card.
constexpr const char* kZeroCard =
    R"("card":{"stamp_count":0,"total_rewards":0,"target_stamps":0,"reward_earned":false,"available_rewards":0})";
constexpr const char* kThreeStamps =
    R"("card":{"stamp_count":3,"total_rewards":0,"target_stamps":10,"reward_earned":false,"available_rewards":0})";

// The card of kThreeStamps as the cloud sends it. nlohmann::json sorts object keys, so it goes out
// starting with available_rewards, while the expected answer starts with stamp_count: a match
// shows that the command writes its own field order instead of passing the body through.
const json kCard = {{"stamp_count", 3},
                    {"total_rewards", 0},
                    {"target_stamps", 10},
                    {"available_rewards", 0},
                    {"reward_earned", false}};

// A queued stamp is a successful command whose body says ok false and queued true, with a null
// error. The phone comes from the request, because no usable cloud answer supplied one.
std::string queued_answer(const char* phone = kPhone) {
    return std::string(R"({"ok":false,"throttled":false,"queued":true,"cached":false,"cached_at":null,"phone":")") +
           phone + R"(","reward":null,)" + kZeroCard + R"(,"error":null})";
}
// A cached card is reported with ok true. cached_at is the time stored in the row, not the time of
// the lookup, so a caller can tell how old the card is.
std::string cached_answer(const char* cached_at, const char* card = kThreeStamps) {
    return std::string(R"({"ok":true,"throttled":false,"queued":false,"cached":true,"cached_at":")") + cached_at +
           R"(","phone":")" + kPhone + R"(","reward":null,)" + card + R"(,"error":null})";
}

// The stamp card through the dispatcher, with a print agent whose configuration a test pairs with the fake cloud
// and a sync pass that only counts the times it is asked for.
class LoyaltyCommandsTest : public testing::CommandFixture {
protected:
    void SetUp() override {
        app.state().put(agent);
        // Stands in for the real sync pass: it pushes nothing, so a queued row stays in sync_queue
        // until a test pushes it.
        app.state().put(std::make_shared<BackgroundSyncPass>(BackgroundSyncPass{[this](App&, const config::Config&) {
            ++sync_passes;
            return Status{};
        }}));
        start(&register_loyalty_commands);
        ASSERT_TRUE(store->with_unit([](store::Connection& c) { return outbox::ensure_outbox_columns(c); }));
        // paired_config() copies base, so the cloud must be listening before a test calls pair().
        base = cloud.start();
        ASSERT_FALSE(base.empty());
    }
    void TearDown() override {
        // The fixture goes down first, while the cloud is still up; the cloud is stopped last, the
        // reverse of SetUp.
        CommandFixture::TearDown();
        cloud.stop();
    }
    config::Config paired_config() {
        config::Config c = config::default_config();
        c.api_base = base;
        c.device_token = "cihaz-belirteci";
        return c;
    }
    // Reads base anew on each call, so a test that restarts the cloud must pair again to give the
    // agent the new address.
    void pair() { agent::agent_set_config(*agent, paired_config()); }

    // Leaves out posStaffName, so requests and payloads built from it have no pos_staff_name field
    // at all.
    json stamp_args(bool force = false) { return {{"phone", kPhone}, {"force", force}}; }
    // Joins the row into one string such as "3,10,0,2026-03-01T10:00:00+00:00". In SQL, || gives
    // NULL as soon as one operand is NULL, so a match also proves that all four columns are
    // filled.
    std::string cache_row(const char* phone = kPhone) {
        return text(std::string("SELECT stamp_count || ',' || target_stamps || ',' || reward_earned || ',' || "
                                "cached_at FROM loyalty_cache WHERE phone = '") +
                    phone + "'");
    }
    // The requested passes once the runtime has run them; a pass that was never asked for stays uncounted.
    int passes_after_a_while() {
        // Polls for up to 100 x 20 ms, about two seconds, and stops at the first pass. An expected
        // zero therefore costs the whole wait, and tests that expect a pass check for at least one
        // instead of an exact number.
        for (int i = 0; i < 100 && sync_passes.load() == 0; ++i) std::this_thread::sleep_for(20ms);
        return sync_passes.load();
    }

    std::shared_ptr<agent::AgentHandle> agent = std::make_shared<agent::AgentHandle>();
    test::FakeCloud cloud;
    std::string base;
    // Atomic because a pass may run on another thread while the test polls the count.
    std::atomic<int> sync_passes{0};
};

TEST_F(LoyaltyCommandsTest, AStampIsAnsweredAndCachedAndTheLookupFallsBackToThatCard) {
    pair();
    cloud.script("POST", kStamp, Answer::json(200, {{"ok", true}, {"phone", kPhone}, {"card", kCard}}));
    EXPECT_EQ(ok("pos_loyalty_stamp", {{"phone", kPhone}, {"force", true}, {"posStaffName", "Ayşe"}}),
              std::string(R"({"ok":true,"throttled":false,"queued":false,"cached":false,"cached_at":null,)") +
                  R"("phone":"05321234567","reward":null,)" + kThreeStamps + R"(,"error":null})");
    // The body is matched as text, which fixes the field order and the renaming of posStaffName to
    // pos_staff_name. The stamp id is new in each run, so only its version 4 UUID shape can be
    // checked.
    const auto sent = cloud.last("POST", kStamp);
    ASSERT_TRUE(sent);
    // stamped_at is the fake clock's 2026-03-01T10:00:00Z in whole seconds, as a JSON integer.
    EXPECT_TRUE(std::regex_match(sent->body, std::regex(R"(\{"phone":"05321234567","force":true,"client_stamp_id":")"
                                                        R"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-)"
                                                        R"([0-9a-f]{12}","stamped_at":1772359200,)"
                                                        R"("pos_staff_name":"Ayşe"\})")))
        << sent->body;
    EXPECT_EQ(cache_row(), "3,10,0,2026-03-01T10:00:00+00:00");
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue"), 0);

    // The cloud goes away: the lookup shows the first write's card and time, whatever its age.
    clock->advance(48h);
    cloud.script("POST", kLookup, Answer::text(503, ""));
    // Two days have passed on the clock, yet the row is still served: the 503 turns into an ok
    // answer marked as cached.
    EXPECT_EQ(ok("pos_loyalty_lookup", {{"phone", kPhone}}), cached_answer("2026-03-01T10:00:00+00:00"));
    EXPECT_EQ(err("pos_loyalty_lookup", {{"phone", "05329999999"}}), kOffline);
    // The row is stored under "05321234567", so the same number with a leading space finds
    // nothing.
    EXPECT_EQ(err("pos_loyalty_lookup", {{"phone", " 05321234567"}}), kOffline) << "phones are kept as received";
    EXPECT_EQ(passes_after_a_while(), 0) << "no sync is asked for after a stamp the cloud took or a lookup";
    const auto lookup = cloud.last("POST", kLookup);
    ASSERT_TRUE(lookup);
    // The lookup was called without force, and its body still carries the field as false.
    EXPECT_EQ(lookup->body, R"({"phone":" 05321234567","force":false})");
}

TEST_F(LoyaltyCommandsTest, AStampTheCloudCannotTakeIsQueuedUnderItsIdAndPushedWithIt) {
    pair();
    cloud.script("POST", kStamp, Answer::text(503, "busy"));
    EXPECT_EQ(ok("pos_loyalty_stamp", stamp_args()), queued_answer());
    const auto direct = cloud.last("POST", kStamp);
    ASSERT_TRUE(direct);
    // The id is read from the failed direct attempt, so the checks below prove that the queue
    // reuses it instead of drawing a second one. The cloud can then recognise both deliveries as
    // one stamp.
    const std::string stamp_id = direct->json()["client_stamp_id"];
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue"), 1);
    EXPECT_EQ(text("SELECT entity_type || '/' || entity_local_id || '/' || operation || '/' || idempotency_key "
                   "FROM sync_queue"),
              "loyalty/0/loyalty.stamp/loyalty:" + stamp_id);
    // The stored payload has its keys in alphabetical order, unlike the direct request, which
    // starts with phone.
    EXPECT_EQ(
        text("SELECT payload_json FROM sync_queue"),
        R"({"client_stamp_id":")" + stamp_id + R"(","force":false,"phone":"05321234567","stamped_at":1772359200})");
    EXPECT_EQ(count("SELECT COUNT(*) FROM loyalty_cache"), 0) << "the cached card is not touched";
    EXPECT_GE(passes_after_a_while(), 1) << "a queued stamp asks for a sync pass";

    // The next push delivers the same stamp id to the same path.
    cloud.script("POST", kStamp, Answer::json(200, {{"ok", true}}));
    // The fixture's sync pass only counts, so the push is run by hand, with the same configuration
    // the agent was given.
    auto pushed = sync::push_outbox(*store, paired_config(), *clock);
    ASSERT_TRUE(pushed) << pushed.error().full();
    const auto delivered = cloud.last("POST", kStamp);
    ASSERT_TRUE(delivered);
    EXPECT_EQ(delivered->json()["client_stamp_id"], stamp_id);
    EXPECT_EQ(delivered->json()["stamped_at"], 1772359200);
    // A delivered row stays in the table and is marked through synced_at, so counting all rows
    // would not show whether the push worked.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE synced_at IS NOT NULL"), 1);
}

TEST_F(LoyaltyCommandsTest, TheCloudsRefusalFailsTheStampAndTheLookupWithoutQueueingOrCaching) {
    pair();
    // A 4xx status with a JSON body is the cloud's decision, so the stamp is not kept for later.
    // Without an error field the text is built from the status and its reason phrase; with one, as
    // in the next case, the cloud's own text is shown.
    cloud.script("POST", kStamp, Answer::json(422, {{"ok", false}}));
    EXPECT_EQ(err("pos_loyalty_stamp", stamp_args(true)), "Sadakat hatası (422 Unprocessable Entity)");
    cloud.script("POST", kStamp, Answer::json(400, {{"ok", false}, {"error", "Kart dondurulmuş"}}));
    EXPECT_EQ(err("pos_loyalty_stamp", stamp_args()), "Kart dondurulmuş");
    // The refusal carries a card on purpose: the empty loyalty_cache below shows that a card in a
    // refused answer is not stored.
    cloud.script("POST", kLookup, Answer::json(404, {{"ok", false}, {"card", kCard}}));
    EXPECT_EQ(err("pos_loyalty_lookup", {{"phone", kPhone}}), "Sadakat hatası (404 Not Found)");
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM loyalty_cache"), 0);
    EXPECT_EQ(passes_after_a_while(), 0);
}

TEST_F(LoyaltyCommandsTest, UnpairedTheStampIsQueuedWithoutTrafficAndTheLookupUsesTheCache) {
    // There is no pair() in this test. With no row yet the lookup can only fail; the same call
    // succeeds further down, once a row exists.
    EXPECT_EQ(err("pos_loyalty_lookup", {{"phone", kPhone}}), kOffline);
    EXPECT_EQ(ok("pos_loyalty_stamp", {{"phone", kPhone}, {"force", false}, {"posStaffName", "Ali"}}), queued_answer());
    EXPECT_EQ(text("SELECT json_extract(payload_json, '$.pos_staff_name') FROM sync_queue"), "Ali");
    // total_rewards and reward_earned are left to the table's defaults, which must read back as 0
    // and false to match kThreeStamps. The row is over a year older than the fake clock, so its
    // age does not rule it out.
    sql("INSERT INTO loyalty_cache (phone, stamp_count, target_stamps, cached_at) "
        "VALUES ('05321234567', 3, 10, '2025-01-01T00:00:00+00:00')");
    EXPECT_EQ(ok("pos_loyalty_lookup", {{"phone", kPhone}}), cached_answer("2025-01-01T00:00:00+00:00"));
    // Although a cached card exists at this point, the redemption is refused, since it works only
    // online.
    EXPECT_EQ(err("pos_loyalty_redeem", {{"phone", kPhone}, {"clientRedemptionId", "r-1"}}),
              "Cihaz buluta bağlı değil (ödül kullanımı çevrimiçi gerektirir)");
    EXPECT_TRUE(cloud.requests().empty());
    EXPECT_EQ(passes_after_a_while(), 0) << "the sync request does nothing while the device is not paired";
}

TEST_F(LoyaltyCommandsTest, AnHtmlPageOrARefusedTokenQueuesTheStampAndTheLookupUsesTheCache) {
    pair();
    // Seeded with a time earlier than the clock's, so a row rewritten by one of the cases would
    // show up as a changed cached_at.
    sql("INSERT INTO loyalty_cache (phone, stamp_count, target_stamps, cached_at) "
        "VALUES ('05321234567', 3, 10, '2026-02-01T08:00:00+00:00')");
    struct Case {
        const char* name;
        Answer answer;
    };
    // The status alone does not decide. A 404 with an HTML page is not the loyalty service's
    // refusal, unlike the JSON 404 of the refusal test; a 401 is not believed even when its JSON
    // says ok and brings a card; and a 200 is worthless if its body is not JSON.
    const std::vector<Case> cases = {
        {"404 page", Answer::text(404, "<html><body>Not Found</body></html>", "text/html")},
        {"401", Answer::json(401, {{"ok", true}, {"card", kCard}})},
        {"200 not JSON", Answer::text(200, "<html>", "text/html")},
    };
    std::int64_t queued = 0;
    for (const auto& c : cases) {
        cloud.script("POST", kStamp, c.answer);
        cloud.script("POST", kLookup, c.answer);
        EXPECT_EQ(ok("pos_loyalty_stamp", stamp_args()), queued_answer()) << c.name;
        // Rows pile up over the cases, so the expected count goes 1, 2, 3: each stamp gets a row
        // of its own.
        EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue"), ++queued) << c.name;
        EXPECT_EQ(ok("pos_loyalty_lookup", {{"phone", kPhone}}), cached_answer("2026-02-01T08:00:00+00:00")) << c.name;
    }

    // The redemption reads the same 401 as a body.
    cloud.script("POST", kRedeem, Answer::text(401, "<html>Unauthorized</html>", "text/html"));
    // A redemption has no queue or cache to fall back on, so the HTML body goes to the JSON reader
    // and the command fails with a reading error instead of a status text.
    const std::string redeemed = err("pos_loyalty_redeem", {{"phone", kPhone}, {"clientRedemptionId", "r-1"}});
    EXPECT_TRUE(redeemed.starts_with("Sadakat yanıtı okunamadı: ")) << redeemed;
}

TEST_F(LoyaltyCommandsTest, WhatTheCacheKeepsOfThrottledEmptyAndCardlessAnswers) {
    pair();
    // A throttled stamp still carries the card: returned unchanged and cached.
    cloud.script("POST", kStamp, Answer::json(200, {{"ok", false}, {"throttled", true}, {"card", kCard}}));
    // ok false does not fail the command here: a throttled answer with status 200 is handed to the
    // caller. phone is null because the cloud sent none, whereas a queued answer fills it from the
    // request.
    EXPECT_EQ(ok("pos_loyalty_stamp", stamp_args()),
              std::string(R"({"ok":false,"throttled":true,"queued":false,"cached":false,"cached_at":null,)") +
                  R"("phone":null,"reward":null,)" + kThreeStamps + R"(,"error":null})");
    EXPECT_EQ(cache_row(), "3,10,0,2026-03-01T10:00:00+00:00");

    // A throttled lookup with an empty card says nothing of the card: returned, the old row kept.
    clock->advance(1h);
    cloud.script("POST", kLookup, Answer::json(200, {{"ok", false}, {"throttled", true}}));
    EXPECT_EQ(ok("pos_loyalty_lookup", {{"phone", kPhone}}),
              std::string(R"({"ok":false,"throttled":true,"queued":false,"cached":false,"cached_at":null,)") +
                  R"("phone":null,"reward":null,)" + kZeroCard + R"(,"error":null})");
    // The clock stood at 11:00 during that lookup, so the 10:00 in the row proves that nothing was
    // written.
    EXPECT_EQ(cache_row(), "3,10,0,2026-03-01T10:00:00+00:00");
    // A throttled lookup with stamps is cached.
    cloud.script("POST", kLookup,
                 Answer::json(200, {{"ok", false}, {"throttled", true}, {"card", {{"stamp_count", 4}}}}));
    (void)ok("pos_loyalty_lookup", {{"phone", kPhone}});
    // The row is replaced, not merged: the cloud sent only stamp_count 4, so target_stamps drops
    // from 10 to 0 and the time moves to 11:00.
    EXPECT_EQ(cache_row(), "4,0,0,2026-03-01T11:00:00+00:00");

    // A stamp answered without a card writes the zero card; the answer says queued, so a sync is asked for.
    clock->advance(1h);
    cloud.script("POST", kStamp, Answer::json(200, {{"ok", true}, {"queued", true}, {"reward", "Kahve"}}));
    EXPECT_EQ(ok("pos_loyalty_stamp", stamp_args()),
              std::string(R"({"ok":true,"throttled":false,"queued":true,"cached":false,"cached_at":null,)") +
                  R"("phone":null,"reward":"Kahve",)" + kZeroCard + R"(,"error":null})");
    // Here a missing card does overwrite the row, unlike in the throttled lookup above: the stamp
    // count of 4 becomes 0, with the time 12:00.
    EXPECT_EQ(cache_row(), "0,0,0,2026-03-01T12:00:00+00:00");
    // The queued flag came from the cloud, so there is no local row to send, yet the flag alone is
    // enough to ask for a sync.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue"), 0);
    EXPECT_GE(passes_after_a_while(), 1);
}

TEST_F(LoyaltyCommandsTest, TheRedemptionIsGuardedOnlineOnlyAndKeepsNothing) {
    pair();
    sql("INSERT INTO meta (key, value) VALUES ('cap_discount', '0')");
    EXPECT_EQ(err("pos_loyalty_redeem", {{"phone", kPhone}, {"clientRedemptionId", "r-1"}}),
              "Bu işlem için yetkiniz yok (indirim kapalı)");
    EXPECT_TRUE(cloud.requests().empty()) << "the capability is checked before anything is sent";
    sql("UPDATE meta SET value = '1' WHERE key = 'cap_discount'");

    // The same redemption id twice: the cloud redeems once and then answers `already`.
    cloud.script("POST", kRedeem,
                 {Answer::json(200, {{"ok", true}, {"redeemed", true}, {"available_rewards", 0}, {"reward", "Kahve"}}),
                  Answer::json(200, {{"ok", true}, {"already", true}, {"reward", "Kahve"}})});
    const json args = {{"phone", kPhone}, {"clientRedemptionId", "r-1"}, {"posStaffName", "Ayşe"}};
    EXPECT_EQ(ok("pos_loyalty_redeem", args),
              R"({"ok":true,"redeemed":true,"already":false,"available_rewards":0,"reward":"Kahve",)"
              R"("reward_item_id":null,"error":null})");
    EXPECT_EQ(ok("pos_loyalty_redeem", args),
              R"({"ok":true,"redeemed":false,"already":true,"available_rewards":0,"reward":"Kahve",)"
              R"("reward_item_id":null,"error":null})");
    const auto sent = cloud.requests("POST", kRedeem);
    ASSERT_EQ(sent.size(), 2u);
    for (const auto& r : sent) {
        // Both bodies are identical: the redemption id is the caller's and is passed on unchanged,
        // which is what lets the cloud recognise the repeat.
        EXPECT_EQ(r.body, R"({"phone":"05321234567","client_redemption_id":"r-1","pos_staff_name":"Ayşe"})");
    }

    // A 200 with ok false and no error text still fails the command, with a fixed message.
    cloud.script("POST", kRedeem, Answer::json(200, {{"ok", false}}));
    EXPECT_EQ(err("pos_loyalty_redeem", {{"phone", kPhone}, {"clientRedemptionId", "r-2"}}), "Ödül kullanılamadı");
    // The 503 outweighs the ok true in its body, so the status is looked at before the content.
    cloud.script("POST", kRedeem, Answer::json(503, {{"ok", true}}));
    EXPECT_EQ(err("pos_loyalty_redeem", {{"phone", kPhone}, {"clientRedemptionId", "r-2"}}),
              "Sadakat sunucusu geçici hata (503)");
    // The bound of 300 ms is far below the scripted delay of 120 s, so the client gives up first
    // and the test does not wait for the answer.
    app.state().put(std::make_shared<DirectCloudBound>(DirectCloudBound{300ms}));
    cloud.script("POST", kRedeem, Answer::json(200, {{"ok", true}}).with_delay(120s));
    const std::string timed_out = err("pos_loyalty_redeem", {{"phone", kPhone}, {"clientRedemptionId", "r-3"}});
    EXPECT_TRUE(timed_out.starts_with("Sadakat sunucusuna ulaşılamadı: ")) << timed_out;

    EXPECT_EQ(count("SELECT COUNT(*) FROM loyalty_cache"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue"), 0);
    EXPECT_EQ(passes_after_a_while(), 0);
    EXPECT_NE(err("pos_loyalty_redeem", {{"phone", kPhone}}).find("clientRedemptionId"), std::string::npos);
    // force has no default in the stamp command: leaving it out is an argument error that names
    // the field.
    EXPECT_NE(err("pos_loyalty_stamp", {{"phone", kPhone}}).find("force"), std::string::npos);
}

TEST_F(LoyaltyCommandsTest, NoStoreLockIsHeldWhileTheCloudIsAsked) {
    // Neither the answer nor the client's time-out comes while the probe runs: only the cloud's stop ends the call.
    app.state().put(std::make_shared<DirectCloudBound>(DirectCloudBound{600s}));
    struct Case {
        const char* command;
        const char* path;
    };
    for (const Case& c : {Case{"pos_loyalty_stamp", kStamp}, Case{"pos_loyalty_lookup", kLookup},
                          Case{"pos_loyalty_redeem", kRedeem}}) {
        SCOPED_TRACE(c.command);
        // Each round ends by stopping the cloud, so from the second round on it is started again
        // here. The address may have changed, which is why pair() is repeated in the loop.
        if (cloud.port() == 0) base = cloud.start();
        ASSERT_FALSE(base.empty());
        pair();
        cloud.clear_log();
        cloud.script("POST", c.path, Answer::json(200, {{"ok", true}}).with_delay(600s));
        // One set of arguments serves all three commands; a command accepts the ones it has no use
        // for.
        const json args = {{"phone", kPhone}, {"force", false}, {"clientRedemptionId", "r-1"}};
        // The outcome after the stop depends on the command, so the result is collected and thrown
        // away. err suits this because it also returns a text when a command succeeds.
        auto pending = std::async(std::launch::async, [&] { return err(c.command, args); });
        // The probe may start only once the request has reached the cloud; earlier, it could run
        // before the command got that far and prove nothing.
        ASSERT_TRUE(cloud.wait_for_requests("POST", c.path, 1, 60s));
        // A command that kept the lock across the request would hold the probe until the stop below.
        auto probe = std::async(std::launch::async, [&] { return count("SELECT COUNT(*) FROM loyalty_cache"); });
        EXPECT_EQ(probe.wait_for(60s), std::future_status::ready) << "the store lock was held during the request";
        // Confirms that the probe finished during the request and not after it.
        EXPECT_EQ(pending.wait_for(0s), std::future_status::timeout) << "the command still waits for the cloud";
        // Must come before the two get() calls: without it, pending.get() would sit out the 600 s
        // delay.
        cloud.stop();
        (void)pending.get();
        (void)probe.get();
    }
}

TEST_F(LoyaltyCommandsTest, AFailedCacheWriteIsIgnoredAndAFailedQueueInsertFailsTheStamp) {
    pair();
    sql("DROP TABLE loyalty_cache");
    cloud.script("POST", kStamp, Answer::json(200, {{"ok", true}, {"card", kCard}}));
    // The card still reaches the caller, because the cache is only a convenience for later
    // lookups.
    EXPECT_EQ(ok("pos_loyalty_stamp", stamp_args()),
              std::string(R"({"ok":true,"throttled":false,"queued":false,"cached":false,"cached_at":null,)") +
                  R"("phone":null,"reward":null,)" + kThreeStamps + R"(,"error":null})");
    cloud.script("POST", kLookup, Answer::text(503, ""));
    EXPECT_EQ(err("pos_loyalty_lookup", {{"phone", kPhone}}), kOffline) << "an unreadable cache is no cached card";

    cloud.script("POST", kStamp, Answer::text(503, ""));
    sql("DROP TABLE sync_queue");
    // Neither the cloud nor the queue took this stamp, so answering queued would lose it silently.
    // The command fails instead, and the store's own error, naming the table, is appended to the
    // message.
    const std::string failed = err("pos_loyalty_stamp", stamp_args());
    EXPECT_TRUE(failed.starts_with("Sadakat damgası kuyruğa alınamadı: ")) << failed;
    EXPECT_NE(failed.find("sync_queue"), std::string::npos) << failed;
}

TEST_F(LoyaltyCommandsTest, TheLockedScreenRefusesTheStampCard) {
    pair();
    // An active staff member with no active_staff_id in meta is the locked state.
    sql("INSERT INTO staff (id, name, pin_hash, role, is_active, created_at) VALUES (1, 'Can', 'x', 'kasiyer', 1, "
        "'x')");
    // The program's own dispatcher applies the lock screen.
    CommandTable table;
    register_loyalty_commands(table);
    // Replaces the dispatcher made by start(), which ok() and err() then use. It works on the same
    // app, so the pairing and the store stay as they are.
    dispatcher = std::make_unique<Dispatcher>(app, std::move(table), AccessPolicy::lock_and_suspension);
    const std::vector<std::pair<std::string, json>> all = {
        {"pos_loyalty_lookup", {{"phone", kPhone}}},
        {"pos_loyalty_stamp", stamp_args()},
        {"pos_loyalty_redeem", {{"phone", kPhone}, {"clientRedemptionId", "r-1"}}},
    };
    for (const auto& [name, args] : all) EXPECT_EQ(err(name, args), kLockedRefusal) << name;
    EXPECT_TRUE(cloud.requests().empty());

    // Recording the active staff member is all it takes to unlock; the dispatcher is not rebuilt.
    sql("INSERT INTO meta (key, value) VALUES ('active_staff_id', '1')");
    cloud.script("POST", kStamp, Answer::json(200, {{"ok", true}, {"card", kCard}}));
    // For a command that succeeds, err returns its answer behind "ok: ", so this prefix means that
    // the stamp went through.
    EXPECT_TRUE(err("pos_loyalty_stamp", stamp_args()).starts_with("ok: "));
}

}  // namespace
}  // namespace tavolin::app
