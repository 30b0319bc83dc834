/*
 * Runs fetch_capabilities against a scripted local cloud and a fake clock, then reads the meta
 * table to see what the answer changed. A test that depends on stored state seeds its rows first,
 * scripts the answer, fetches, and compares either single keys or a dump of the whole table. The
 * fixture's config and clock feed every fetch, so tests vary the outcome by changing the config,
 * the seeded rows or the scripted body. The last test needs no cloud and checks the address,
 * envelope and tenant readers directly.
 */
#include "core/pos/sync/capabilities.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "core/pos/store/business_day.hpp"
#include "core/pos/store/meta.hpp"
#include "core/pos/sync/sync_client.hpp"
#include "tests/core/pos/store/log_capture.hpp"
#include "tests/core/pos/sync/sync_test_support.hpp"
#include "tests/support/cloud_capabilities.hpp"

namespace tavolin::sync {
namespace {

using namespace testing;
using test::Answer;
using test::CapabilitiesBody;
using test::kCapabilitiesRoute;
using ::testing::HasSubstr;

// The fixed tail of the warning without its number, so one constant tells whether a warning was
// logged at all; the text with the seconds is checked apart.
constexpr char kSkewWarning[] = "sn sapmış (server-local)";

class CapabilitiesTest : public OutboxDb {
public:
    // The cloud has to be running before the config is filled, because its address is only known
    // from start(). A failed assertion here keeps the test body from running.
    void SetUp() override {
        OutboxDb::SetUp();
        base = cloud.start();
        ASSERT_FALSE(base.empty());
        // The two extra slashes make every routed request depend on the base address being trimmed
        // before the route is added.
        config.api_base = base + "//";
        config.device_token = "device-token";
        // The business time zone is not tied to this fixture's objects and a fetch can change it,
        // so it is reset both before and after each test.
        store::set_business_tz("Europe/Istanbul");
    }
    void TearDown() override {
        cloud.stop();
        store::set_business_tz("Europe/Istanbul");
    }

    Status fetch() { return fetch_capabilities(*handle, config, clock); }
    // The assertion leaves only this helper when it fails; the calling test carries on with its
    // own checks.
    void fetch_ok() {
        auto s = fetch();
        ASSERT_TRUE(s) << s.error().full();
    }
    std::optional<std::string> meta(std::string_view key) { return store::meta_get(conn(), key); }
    // Dumps the table as key=value pairs joined by semicolons, sorted by key so that two dumps can
    // be compared as text. An empty table makes group_concat return NULL, which becomes an empty
    // string here.
    std::string all_meta() {
        auto text = conn().query_value<std::string>(
            "SELECT group_concat(key || '=' || value, ';') FROM (SELECT key, value FROM meta ORDER BY key)");
        return text && *text ? **text : std::string();
    }
    // The server time equals the fake clock, so an accepted answer built from this body would
    // store a skew of 0.
    CapabilitiesBody at_clock() {
        CapabilitiesBody body;
        body.server_time = format_rfc3339(clock.now());
        return body;
    }

    test::FakeCloud cloud;
    std::string base;
    FakeClock clock{at(0)};
    config::Config config = config::default_config();
};

TEST_F(CapabilitiesTest, TheRequestReportsTheOutboxAndCarriesTheToken) {
    fetch_ok();
    auto first = cloud.last("GET", kCapabilitiesRoute);
    ASSERT_TRUE(first);
    // With an empty outbox the counters are sent as zeros, while sync_oldest_pending_at is left
    // out altogether.
    EXPECT_EQ(first->query, "sync_pending=0&sync_dead=0&sync_dead_other=0");
    EXPECT_EQ(first->header("Authorization"), "Bearer device-token");
    EXPECT_EQ(first->header("User-Agent"), std::nullopt);

    enqueue("order.create", "k1", 1, "{}", 5);
    enqueue("order.create", "k2", 2, "{}", 1);
    // Fifty attempts make k2 count as dead. It still counts as pending too, which is why the query
    // below has two pending and one dead.
    exec("UPDATE sync_queue SET attempts = 50 WHERE idempotency_key = 'k2'");
    fetch_ok();
    // The oldest time is that of k2, queued second but stamped 1 against 5 for k1. Its colons and
    // plus sign must be percent-encoded, since a bare plus in a query can be read as a space.
    EXPECT_EQ(cloud.last("GET", kCapabilitiesRoute)->query,
              "sync_pending=2&sync_dead=1&sync_dead_other=0&sync_oldest_pending_at=2026-03-01T00%3A00%3A01%2B00%3A00");
}

TEST_F(CapabilitiesTest, AnUnpairedDeviceSendsNothing) {
    // A token of blanks counts as no token: the fetch succeeds without sending a request.
    config.device_token = "  ";
    fetch_ok();
    EXPECT_EQ(cloud.count("GET", kCapabilitiesRoute), 0u);
}

// A member that is left out keeps the stored value, or keeps the row absent if there was none.
// Present values are read loosely: 2, "yes" and "1" give 1, while "no", 0 and false give 0. A null
// does not turn a stored 0 on.
TEST_F(CapabilitiesTest, FlagsAreWrittenOnlyFromPresentMembers) {
    struct Case {
        const char* key;
        std::optional<std::string> stored;
        std::optional<json::Json> sent;  // none: left out
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"cap_void", "0", json::Json(nullptr), "0"},
        {"cap_void", "1", json::Json("no"), "0"},
        {"cap_void", "0", json::Json(2), "1"},
        {"cap_void", std::nullopt, std::nullopt, std::nullopt},
        {"cap_discount", "0", std::nullopt, "0"},
        {"cap_discount", "0", json::Json("yes"), "1"},
        {"cap_reports", "0", std::nullopt, "0"},
        {"cap_reports", "1", json::Json(false), "0"},
        {"cap_stock", std::nullopt, json::Json("1"), "1"},
        {"cap_menu_edit", "1", json::Json(0), "0"},
        {"cap_discount_void", "0", json::Json(nullptr), "0"},
        {"cap_discount_void", "0", json::Json(true), "1"},
    };
    for (const auto& c : cases) {
        // Clears what the case before wrote. The fourth case expects no cap_void row at all, yet
        // the three before it leave one behind.
        exec("DELETE FROM meta WHERE key LIKE 'cap_%'");
        if (c.stored) set_meta(c.key, *c.stored);
        CapabilitiesBody body;
        if (c.sent) body.flags[c.key] = *c.sent;
        test::script_capabilities(cloud, body);
        fetch_ok();
        EXPECT_EQ(meta(c.key), c.expected) << c.key << " sent " << (c.sent ? c.sent->dump() : "(missing)");
    }
}

// The body is a valid object without any flag, so the fetch succeeds, and flags that are off must
// stay off instead of falling back to on.
TEST_F(CapabilitiesTest, AnErrorObjectSentWithOkTurnsNothingOn) {
    set_meta("cap_void", "0");
    set_meta("cap_reports", "0");
    cloud.script("GET", kCapabilitiesRoute, Answer::json(200, {{"error", "bakimda"}}));
    fetch_ok();
    EXPECT_EQ(meta("cap_void"), "0");
    EXPECT_EQ(meta("cap_reports"), "0");
}

TEST_F(CapabilitiesTest, AnswersThatAreNoObjectFailAndWriteNothing) {
    set_meta("cap_void", "0");
    const std::string before = all_meta();
    // A bare list, a list inside data, a JSON string and text that is not JSON: each must fail.
    // Comparing the whole table also catches a write made before the failure.
    for (const char* body : {"[1,2]", R"({"data":[true]})", R"("ok")", "not json"}) {
        cloud.script("GET", kCapabilitiesRoute, Answer::text(200, body, "application/json"));
        EXPECT_FALSE(fetch()) << body;
        EXPECT_EQ(all_meta(), before) << body;
    }
}

// Unlike the flags, a missing member here does change the row. Text equal to "net" after trimming
// and ignoring case gives net; "nett", the number 1 and no member all give gross.
TEST_F(CapabilitiesTest, TheDiscountVatMethod) {
    struct Case {
        std::optional<json::Json> sent;
        const char* expected;
    };
    const Case cases[] = {
        {json::Json(" NET "), "net"},   {json::Json("net"), "net"},    {json::Json("Net"), "net"},
        {json::Json("gross"), "gross"}, {json::Json("nett"), "gross"}, {json::Json(1), "gross"},
        {std::nullopt, "gross"},
    };
    for (const auto& c : cases) {
        // Seeding net makes each gross result prove that a write took place.
        set_meta("vat_discount_method", "net");
        // The JSON is edited directly so that a number can be sent, or the member removed.
        json::Json body = test::capabilities_json({});
        if (c.sent) {
            body["data"]["vat_discount_method"] = *c.sent;
        } else {
            body["data"].erase("vat_discount_method");
        }
        cloud.script("GET", kCapabilitiesRoute, Answer::json(200, body));
        fetch_ok();
        EXPECT_EQ(meta("vat_discount_method"), c.expected) << (c.sent ? c.sent->dump() : "(missing)");
    }
}

// An accepted zone changes two places, the stored row and the zone in use, so both are checked.
// The trailing blank in the answer must not reach either.
TEST_F(CapabilitiesTest, TheTenantTimeZone) {
    CapabilitiesBody body;
    body.timezone = "Europe/Berlin ";
    body.data_envelope = false;
    test::script_capabilities(cloud, body);
    fetch_ok();
    EXPECT_EQ(meta("tenant_timezone"), "Europe/Berlin");
    EXPECT_EQ(store::business_tz()->name(), "Europe/Berlin");

    // A name that is not a known zone leaves both places on the last good one. Zone names are
    // case-sensitive here, so "europe/berlin" is unknown.
    for (const char* unknown : {"Mars/Olympus", "", "europe/berlin"}) {
        body.timezone = unknown;
        test::script_capabilities(cloud, body);
        fetch_ok();
        EXPECT_EQ(meta("tenant_timezone"), "Europe/Berlin") << unknown;
        EXPECT_EQ(store::business_tz()->name(), "Europe/Berlin") << unknown;
    }
}

// The skew is server time minus device time, so a server that is ahead gives a positive number.
// Fractions are cut towards zero: -1900 ms is stored as -1, not -2. The warning starts at exactly
// 120 seconds in either direction.
TEST_F(CapabilitiesTest, ClockSkewInWholeSecondsWithAWarningFromTwoMinutes) {
    using namespace std::chrono_literals;
    struct Case {
        std::chrono::milliseconds offset;
        const char* stored;
        bool warned;
    };
    const Case cases[] = {
        {119s, "119", false},  {120s, "120", true},    {-119s, "-119", false},
        {-120s, "-120", true}, {-1900ms, "-1", false}, {1900ms, "1", false},
    };
    for (const auto& c : cases) {
        // A new capture for each case, so that a warning from the case before is not counted
        // again.
        store::testing::LogCapture log;
        CapabilitiesBody body;
        body.server_time = format_rfc3339(clock.now() + c.offset);
        test::script_capabilities(cloud, body);
        fetch_ok();
        EXPECT_EQ(meta("clock_skew_seconds"), c.stored) << c.offset.count();
        EXPECT_EQ(log.has(kSkewWarning), c.warned) << c.offset.count();
        if (c.warned) {
            EXPECT_TRUE(log.has(fmt::format("cihaz saati sunucudan {}sn sapmış", c.stored))) << c.offset.count();
        }
    }
    // A server time that can't be read, or is absent, keeps the stored skew. The "1" expected
    // below was left by the last case above, 1900 ms, so the order of those cases matters.
    for (const std::optional<std::string>& unreadable :
         {std::optional<std::string>("dün"), std::optional<std::string>()}) {
        CapabilitiesBody body;
        body.server_time = unreadable;
        test::script_capabilities(cloud, body);
        fetch_ok();
        EXPECT_EQ(meta("clock_skew_seconds"), "1");
    }
}

TEST_F(CapabilitiesTest, NotFoundChangesNothingAndOtherRefusalsFail) {
    set_meta("cap_void", "0");
    set_meta("clock_skew_seconds", "7");
    const std::string before = all_meta();
    // The 404 body offers cap_void as true over a stored 0; the unchanged table shows that the
    // body is ignored although the fetch succeeds.
    cloud.script("GET", kCapabilitiesRoute, Answer::json(404, {{"data", {{"cap_void", true}}}}));
    fetch_ok();
    EXPECT_EQ(all_meta(), before);

    for (int status : {401, 500, 302}) {
        // The refused answer carries a usable body. If it were read despite the status, a skew of
        // 0 would replace the seeded 7.
        cloud.script("GET", kCapabilitiesRoute, Answer::json(status, test::capabilities_json(at_clock())));
        auto s = fetch();
        ASSERT_FALSE(s) << status;
        EXPECT_EQ(s.error().message(), fmt::format("capabilities hatasi: HTTP {}", status));
        EXPECT_EQ(all_meta(), before) << status;
    }

    // With the server gone there is no status at all, and this too must fail without touching the
    // table.
    cloud.stop();
    auto s = fetch();
    ASSERT_FALSE(s);
    EXPECT_EQ(all_meta(), before);
}

// Tenant 2 answers a device that belongs to tenant 1. The fetch itself succeeds, but it only arms
// the purge and records the reason; tenant_id stays 1 rather than being taken over from the
// answer.
TEST_F(CapabilitiesTest, ADifferentTenantArmsThePurgeGate) {
    set_meta("tenant_id", "1");
    set_meta("tenant_epoch", "1");
    CapabilitiesBody body;
    body.tenant_id = 2;
    body.tenant_epoch = 0;
    test::script_capabilities(cloud, body);
    fetch_ok();
    EXPECT_EQ(meta("tenant_purge_pending_armed"), "1");
    EXPECT_EQ(meta("last_error_code"), "tenant_check");
    EXPECT_EQ(meta("tenant_id"), "1");
}

// All trailing slashes go while a path such as /v stays. The envelope reader gives the data member
// if there is one, otherwise the value itself. Tenant numbers may come as text, but "4.2" is no
// id. An epoch of -3 or a missing one reads as 1.
TEST(SyncClient, BaseAddressEnvelopeAndTenantMembers) {
    config::Config c = config::default_config();
    c.api_base = "https://bulut.example///";
    EXPECT_EQ(sync_base_url(c), "https://bulut.example");
    c.api_base = "https://bulut.example/v";
    EXPECT_EQ(sync_base_url(c), "https://bulut.example/v");

    const json::Json wrapped = {{"data", {{"tenant_id", "42"}, {"tenant_epoch", -3}}}};
    EXPECT_EQ(answer_data(wrapped), wrapped["data"]);
    EXPECT_EQ(answer_data(json::Json::array()), json::Json::array());
    EXPECT_EQ(tenant_id_of(answer_data(wrapped)), 42);
    EXPECT_EQ(tenant_epoch_of(answer_data(wrapped)), 1);
    EXPECT_EQ(tenant_id_of(json::Json{{"tenant_id", "4.2"}}), std::nullopt);
    EXPECT_EQ(tenant_epoch_of(json::Json{{"tenant_epoch", "3"}}), 3);
    EXPECT_EQ(tenant_epoch_of(json::Json::object()), 1);
}

}  // namespace
}  // namespace tavolin::sync
