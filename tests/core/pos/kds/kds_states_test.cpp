/*
 * Pins how kitchen status changes are decided, sent and remembered, using a fake cloud whose
 * answers each test scripts. The first tests take the pieces alone: the transition table, the
 * reader of order states and the per-order memory. The KdsCloud tests then follow whole calls: a
 * local order's change passes the transition test, then the pairing test, then goes out as a POST,
 * and is recorded only after an accepted answer. A start is tested against the status its caller
 * passes, a ready or back-to-confirmed change against the memory, and a remote order against
 * neither.
 */
#include "core/pos/kds/kds_states.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/fake_cloud.hpp"

namespace tavolin::kds {
namespace {

using namespace std::chrono_literals;
using test::Answer;
using test::FakeCloud;

// Compared with equality for starts, changes and remote orders alike, so a new wording in the code
// must be copied here.
constexpr const char* kOffline = "Cihaz buluta bağlı değil (mutfak onayı çevrimiçi gerektirir)";
constexpr const char* kStatus42 = "/api/v1/pos/orders/42/status";

// The defaults give a paired device. The token text returns in the Authorization checks, so the
// two must change together.
config::Config paired(std::string api_base, std::string token = "cihaz-belirteci") {
    config::Config c = config::default_config();
    c.api_base = std::move(api_base);
    c.device_token = std::move(token);
    return c;
}

// Turns success and failure into one string, so a single comparison checks both the outcome and
// the exact error text.
std::string error_of(const Status& s) { return s ? "ok" : s.error().full(); }

// Of the nine pairs of known states five are allowed. Staying in the same state is refused, and so
// is ready to prepping: a ready order has to go back to confirmed first.
TEST(KdsTransition, FollowsTheTableByteForByte) {
    struct Case {
        const char* from;
        const char* to;
        bool allowed;
    };
    // The last five rows show that names are compared exactly: another letter case, a trailing
    // space, an empty string and an unknown name are refused, not trimmed or folded.
    const std::vector<Case> cases = {
        {"confirmed", "prepping", true},  {"confirmed", "ready", true},      {"confirmed", "confirmed", false},
        {"prepping", "ready", true},      {"prepping", "confirmed", true},   {"prepping", "prepping", false},
        {"ready", "confirmed", true},     {"ready", "prepping", false},      {"ready", "ready", false},
        {"Confirmed", "prepping", false}, {"confirmed", "Ready", false},     {"", "ready", false},
        {"done", "confirmed", false},     {"confirmed ", "prepping", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kds_transition_allowed(c.from, c.to), c.allowed) << c.from << " → " << c.to;
    }
}

// A list that is absent reads as empty, but a list that is present must be an array of whole
// numbers. Null is therefore refused and not taken as absent.
TEST(KdsOrderStatesReader, MissingListsAreEmptyAndEverythingElseStrict) {
    struct Case {
        const char* body;
        // Two outcomes look alike here: nullopt means the body must be refused, while
        // KdsOrderStates{} means it was read and both lists are empty.
        std::optional<KdsOrderStates> states;
    };
    // 9223372036854775807 is the largest signed 64-bit value and is read; one more is refused
    // instead of wrapping. 2.0 is refused although it is whole, because it is written with a
    // fraction. A repeated key is refused too, where a plain nlohmann parse would quietly keep one
    // of the values.
    const std::vector<Case> cases = {
        {"{}", KdsOrderStates{}},
        {R"({"prepared_ids":[3,1],"prepping_ids":[-2],"other":"x"})", KdsOrderStates{{3, 1}, {-2}}},
        {R"({"prepping_ids":[9223372036854775807]})", KdsOrderStates{{}, {9223372036854775807}}},
        {R"({"prepared_ids":null})", std::nullopt},
        {R"({"prepared_ids":[1.5]})", std::nullopt},
        {R"({"prepared_ids":[2.0]})", std::nullopt},
        {R"({"prepared_ids":["1"]})", std::nullopt},
        {R"({"prepared_ids":[9223372036854775808]})", std::nullopt},
        {R"({"prepared_ids":5})", std::nullopt},
        {R"({"prepared_ids":[1],"prepared_ids":[2]})", std::nullopt},
        {"not json", std::nullopt},
        {"", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto read = read_kds_order_states(c.body);
        if (c.states) {
            // Must be fatal: a refused body leaves no value for the next line to dereference.
            ASSERT_TRUE(read) << c.body << ": " << read.error().full();
            EXPECT_EQ(*read, *c.states) << c.body;
        } else {
            EXPECT_FALSE(read) << c.body;
        }
    }
    // Compares the dumped text, which fixes the key names, their order and the absence of spaces.
    EXPECT_EQ(kds_order_states_json(KdsOrderStates{{1}, {2, 3}}).dump(),
              R"({"prepared_ids":[1],"prepping_ids":[2,3]})");
}

TEST(KdsStatusMemory, KeepsTheLastStatePerOrder) {
    KdsStatusMemory memory;
    // An order never recorded gives nullopt, not a default state, so callers can tell unknown from
    // confirmed.
    EXPECT_EQ(memory.lookup(1), std::nullopt);
    memory.set_kds_override(1, KdsStatus::prepping);
    memory.set_kds_override(2, KdsStatus::ready);
    memory.set_kds_override(1, KdsStatus::ready);
    EXPECT_EQ(memory.lookup(1), KdsStatus::ready);
    EXPECT_EQ(memory.lookup(2), KdsStatus::ready);
    // Equal addresses prove that one shared object is returned and not a copy. Nothing is written
    // to it, so no state leaks into other tests of the process.
    EXPECT_EQ(&process_kds_memory(), &process_kds_memory());
}

// GoogleTest builds a new fixture object for each test, so both the cloud's request log and the
// memory start afresh.
class KdsCloud : public ::testing::Test {
protected:
    void SetUp() override {
        base = cloud.start();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against an
        // empty base; TearDown still runs.
        ASSERT_FALSE(base.empty());
        // The prefix covers both the order status path and the remote order path. Tests that need
        // another answer script the same prefix again.
        cloud.script_prefix("POST", "/api/v1/pos/", {Answer::json(200, {{"ok", true}})});
    }
    void TearDown() override { cloud.stop(); }

    FakeCloud cloud;
    std::string base;
    KdsStatusMemory memory;
};

TEST_F(KdsCloud, StartIsTestedAgainstTheCallersStatusAndSentWithItsBody) {
    // The refused status is quoted as the caller gave it, so the empty one leaves two spaces
    // before the arrow.
    for (const char* current : {"ready", "prepping", "Confirmed", "CONFIRMED", ""}) {
        EXPECT_EQ(error_of(kds_set_prepping(paired(base), memory, 42, current)),
                  std::string("Geçersiz KDS geçişi: ") + current + " → prepping");
    }
    EXPECT_TRUE(cloud.requests().empty()) << "refused locally";

    // The memory is not consulted: a recorded "ready" does not stop a start from "confirmed".
    memory.set_kds_override(42, KdsStatus::ready);
    EXPECT_EQ(error_of(kds_set_prepping(paired(base), memory, 42, "confirmed")), "ok");
    EXPECT_EQ(memory.lookup(42), KdsStatus::prepping);
    const auto sent = cloud.requests("POST", kStatus42);
    // Fatal, because the lines below index the first request.
    ASSERT_EQ(sent.size(), 1u);
    // The body holds the target status alone; the order id travels in the path.
    EXPECT_EQ(sent[0].body, R"({"status":"prepping"})");
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer cihaz-belirteci");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
}

TEST_F(KdsCloud, ASecondReadyIsRefusedWithoutARequestUntilTheMemoryIsNew) {
    EXPECT_EQ(error_of(kds_set_prepared(paired(base), memory, 42, true)), "ok");
    // The first call recorded ready, so this one is tested as ready to ready and stops before the
    // network; the count stays at 1.
    EXPECT_EQ(error_of(kds_set_prepared(paired(base), memory, 42, true)), "Geçersiz KDS geçişi: ready → ready");
    EXPECT_EQ(cloud.count("POST", kStatus42), 1u);

    // A new start of the program remembers nothing: the same change goes to the cloud.
    KdsStatusMemory after_restart;
    EXPECT_EQ(error_of(kds_set_prepared(paired(base), after_restart, 42, true)), "ok");
    EXPECT_EQ(cloud.count("POST", kStatus42), 2u);

    // Back to confirmed from ready, then ready again.
    EXPECT_EQ(error_of(kds_set_prepared(paired(base), memory, 42, false)), "ok");
    // Passing false asks for confirmed, which is recorded like any other accepted state, so
    // repeating it is refused next.
    EXPECT_EQ(memory.lookup(42), KdsStatus::confirmed);
    EXPECT_EQ(error_of(kds_set_prepared(paired(base), memory, 42, false)),
              "Geçersiz KDS geçişi: confirmed → confirmed");
    EXPECT_EQ(error_of(kds_set_prepared(paired(base), memory, 42, true)), "ok");
    // Six calls were made and two were refused locally, leaving four bodies. The first two are
    // equal because one came from each memory.
    std::vector<std::string> bodies;
    for (const auto& r : cloud.requests("POST", kStatus42)) bodies.push_back(r.body);
    EXPECT_EQ(bodies, (std::vector<std::string>{R"({"status":"ready"})", R"({"status":"ready"})",
                                                R"({"status":"confirmed"})", R"({"status":"ready"})"}));
}

TEST_F(KdsCloud, ARefusalRecordsNothingAndNamesTheStatus) {
    struct Case {
        int status;
        const char* start_text;
        const char* change_text;
    };
    // A 302 counts as a refusal just like 409 and 500. A status without a standard phrase, such as
    // 599, gets a placeholder in its place.
    const std::vector<Case> cases = {
        {409, "Mutfak 'başla' onayı reddedildi (409 Conflict)", "Mutfak onayı reddedildi (409 Conflict)"},
        {500, "Mutfak 'başla' onayı reddedildi (500 Internal Server Error)",
         "Mutfak onayı reddedildi (500 Internal Server Error)"},
        {599, "Mutfak 'başla' onayı reddedildi (599 <unknown status code>)",
         "Mutfak onayı reddedildi (599 <unknown status code>)"},
        {302, "Mutfak 'başla' onayı reddedildi (302 Found)", "Mutfak onayı reddedildi (302 Found)"},
    };
    for (const auto& c : cases) {
        cloud.script_prefix("POST", "/api/v1/pos/", {Answer::json(c.status, {{"error", "x"}})});
        EXPECT_EQ(error_of(kds_set_prepping(paired(base), memory, 42, "confirmed")), c.start_text);
        // Also guards the rows after it: had a refused change been recorded, the next row would
        // fail here with ready → ready and not with the status text.
        EXPECT_EQ(error_of(kds_set_prepared(paired(base), memory, 42, true)), c.change_text);
        EXPECT_EQ(error_of(kds_set_remote_prepared(paired(base), 7, true)), c.change_text);
        EXPECT_EQ(memory.lookup(42), std::nullopt) << c.status;
    }
    // The next attempt is tested against the last accepted state: none, so it is sent.
    cloud.script_prefix("POST", "/api/v1/pos/", {Answer::json(200, {})});
    // This 200 has no "ok" member and is still accepted, so for status changes the HTTP status
    // decides and not the body.
    EXPECT_EQ(error_of(kds_set_prepared(paired(base), memory, 42, true)), "ok");
    EXPECT_EQ(memory.lookup(42), KdsStatus::ready);
}

TEST_F(KdsCloud, NoAnswerGivesTheTransportTexts) {
    cloud.script_prefix("POST", "/api/v1/pos/", {Answer::dropped()});
    // Only the start of the text is compared, since what follows the colon is the transport's own
    // detail.
    EXPECT_TRUE(error_of(kds_set_prepping(paired(base), memory, 42, "confirmed"))
                    .starts_with("Mutfak 'başla' onayı sunucuya ulaşmadı: "));
    EXPECT_TRUE(
        error_of(kds_set_prepared(paired(base), memory, 42, true)).starts_with("Mutfak onayı sunucuya ulaşmadı: "));

    // An answer held past the time-out.
    cloud.script_prefix("POST", "/api/v1/pos/", {Answer::json(200, {}).with_delay(30s)});
    // The answer is held for 30 s while the call may wait 300 ms, so the time-out has to end it.
    EXPECT_TRUE(error_of(kds_set_prepping(paired(base), memory, 42, "confirmed", 300ms))
                    .starts_with("Mutfak 'başla' onayı sunucuya ulaşmadı: "));
    EXPECT_TRUE(error_of(kds_set_prepared(paired(base), memory, 42, true, 300ms))
                    .starts_with("Mutfak onayı sunucuya ulaşmadı: "));
    EXPECT_TRUE(error_of(kds_set_remote_prepared(paired(base), 7, false, 300ms))
                    .starts_with("Mutfak onayı sunucuya ulaşmadı: "));
    // A change without an answer may still have reached the cloud. With nothing recorded, a retry
    // is sent again and not refused as ready → ready.
    EXPECT_EQ(memory.lookup(42), std::nullopt);
}

TEST_F(KdsCloud, AnUnpairedDeviceIsRefusedAfterTheTransitionTest) {
    // One blank field is enough to count as unpaired, and spaces count as blank: an empty base, a
    // token of one space, then both.
    for (const auto& config : {paired("", "t"), paired(base, " "), paired("  ", "")}) {
        EXPECT_EQ(error_of(kds_set_prepping(config, memory, 42, "confirmed")), kOffline);
        // Shows the order of the tests: the device is unpaired here too, yet the transition error
        // is the one reported.
        EXPECT_EQ(error_of(kds_set_prepping(config, memory, 42, "ready")), "Geçersiz KDS geçişi: ready → prepping");
        EXPECT_EQ(error_of(kds_set_prepared(config, memory, 42, true)), kOffline);
        EXPECT_EQ(error_of(kds_set_remote_prepared(config, 7, true)), kOffline);
        // The fetch has no error text, so an unpaired device looks the same to its caller as a
        // failed request.
        EXPECT_EQ(fetch_kds_order_states(config), std::nullopt);
    }
    EXPECT_TRUE(cloud.requests().empty());
}

TEST_F(KdsCloud, RemoteOrdersSendTheirFlagWithoutMemory) {
    // Slashes at the end of the base are dropped however many there are, so "/" and "//" reach the
    // same path. The repeated true is sent again, since no earlier state is kept for remote
    // orders.
    EXPECT_EQ(error_of(kds_set_remote_prepared(paired(base + "/"), 55, true)), "ok");
    EXPECT_EQ(error_of(kds_set_remote_prepared(paired(base + "//"), 55, true)), "ok");
    EXPECT_EQ(error_of(kds_set_remote_prepared(paired(base), 55, false)), "ok");
    std::vector<std::string> bodies;
    for (const auto& r : cloud.requests("POST", "/api/v1/pos/remote-orders/55/prepared")) {
        bodies.push_back(r.body);
        EXPECT_EQ(r.header("Authorization"), "Bearer cihaz-belirteci");
    }
    EXPECT_EQ(bodies,
              (std::vector<std::string>{R"({"prepared":true})", R"({"prepared":true})", R"({"prepared":false})"}));
    // The total matches the three bodies found under the exact path, so no request went to a path
    // with doubled slashes.
    EXPECT_EQ(cloud.requests().size(), 3u);
}

TEST_F(KdsCloud, TheStatesAreReadOrNullOnEveryFailure) {
    struct Case {
        const char* name;
        Answer answer;
        std::optional<KdsOrderStates> states;
    };
    // The 500 row carries a readable list and the 404 row an object that would read as empty
    // lists. Both must still give null, so the status has to be checked before the body is
    // believed.
    const std::vector<Case> cases = {
        {"{}", Answer::json(200, nlohmann::json::object()), KdsOrderStates{}},
        {"lists", Answer::json(200, {{"prepared_ids", {5, 4}}, {"prepping_ids", {6}}}), KdsOrderStates{{5, 4}, {6}}},
        {"500", Answer::json(500, {{"prepared_ids", {1}}}), std::nullopt},
        {"404", Answer::json(404, nlohmann::json::object()), std::nullopt},
        {"not JSON", Answer::text(200, "tamam"), std::nullopt},
        {"null list", Answer::json(200, {{"prepared_ids", nullptr}}), std::nullopt},
        {"repeated key", Answer::text(200, R"({"prepping_ids":[1],"prepping_ids":[1]})", "application/json"),
         std::nullopt},
        {"dropped", Answer::dropped(), std::nullopt},
    };
    for (const auto& c : cases) {
        cloud.script("GET", std::string(kKdsPreparedPath), c.answer);
        EXPECT_EQ(fetch_kds_order_states(paired(base + "/")), c.states) << c.name;
    }
    const auto sent = cloud.requests("GET", kKdsPreparedPath);
    // Eight rows give eight requests: the dropped one is logged as well, and no failure causes a
    // second try.
    ASSERT_EQ(sent.size(), cases.size()) << "a base ending in / gives the path without a doubled slash";
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer cihaz-belirteci");
    EXPECT_EQ(sent[0].body, "");
}

}  // namespace
}  // namespace tavolin::kds
