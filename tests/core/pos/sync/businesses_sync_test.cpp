/*
 * Drives the exchange of the business list with a scripted cloud: a pass posts the local list,
 * merges the answer into the businesses table and turns refused numbers into a conflict list kept
 * in meta. Two more meta keys decide whether a pass asks at all: the signature of the last list a
 * 2xx answer accepted, and the time of the last pull. A changed signature asks at once, an
 * unchanged one after a minute, so tests set the pull time to "0" to force a request. A scripted
 * answer serves repeated requests until another replaces it.
 */
#include "core/pos/sync/businesses_sync.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/pos/business/conflicts.hpp"
#include "core/pos/store/meta.hpp"
#include "tests/core/pos/store/log_capture.hpp"
#include "tests/core/pos/sync/sync_test_support.hpp"
#include "tests/support/fake_cloud.hpp"

namespace tavolin::sync {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using test::Answer;
using Json = nlohmann::json;

// Starts each test with two active businesses, numbers 1 and 2, and with neither a signature nor a
// pull time, so the first pass counts as the first exchange.
class BusinessesSyncTest : public PairedDb {
public:
    void SetUp() override {
        PairedDb::SetUp();
        // Business 1 already exists after the base SetUp, so it is updated and not inserted. Fixed
        // values are needed because the expected bodies and signatures spell them out.
        exec("UPDATE businesses SET uid = 'u-1', name = 'Merkez', short_code = 'MRK', color = '#111111' WHERE id = 1");
        exec(
            "INSERT INTO businesses (id, uid, name, short_code, color, is_active, sort_order, updated_at) VALUES "
            "(2, 'u-2', 'Pastane', 'PST', '#222222', 1, 2, 'x')");
    }

    Status pass() { return sync_businesses(*handle, paired, clock); }
    // Counts the requests so far, which is how the tests tell a pass that asked from one that
    // found nothing due.
    std::size_t asked() { return cloud.count("POST", kBusinessesSyncPath); }
    std::optional<std::string> meta(std::string_view key) { return store::meta_get(conn(), key); }
    std::string text(std::string_view sql) {
        auto v = conn().query_value<std::string>(sql);
        return v && *v ? **v : "<none>";
    }
    static Json entry(std::string uid, std::int64_t number, std::string name, std::string code) {
        return {{"uid", uid},         {"device_local_id", number}, {"name", name},
                {"short_code", code}, {"color", "#333333"},        {"is_active", true}};
    }
    // The refusal that leads to a conflict; with any other reason an entry only causes a warning.
    static Json taken(std::int64_t number) {
        return {{"reason", "device_local_id_taken"}, {"device_local_id", number}};
    }

    FakeClock clock{at(0)};
};

// Missing values leave their place empty, so the second business still has all six fields: no uid,
// 2, Pastane, no code, no colour, 0 for inactive. Otherwise two different lists could give the
// same text.
TEST(BusinessesSignature, SixFieldsPerBusinessJoinedByOneBar) {
    std::vector<business::Business> list(2);
    list[0].id = 1;
    list[0].name = "Merkez";
    list[0].short_code = "MRK";
    list[0].color = "#111111";
    list[0].uid = "u-1";
    list[1].id = 2;
    list[1].name = "Pastane";
    list[1].is_active = false;
    EXPECT_EQ(businesses_signature(list), "u-1:1:Merkez:MRK:#111111:1|:2:Pastane:::0");
    EXPECT_EQ(businesses_signature({}), "");
}

TEST_F(BusinessesSyncTest, TheListGoesInSortOrderAndItsSignatureIsKeptAfterA2xx) {
    // Business 2 has sort order 2 and now comes before business 1, in the body as well as in the
    // signature. Sorting by id would fail here.
    exec("UPDATE businesses SET sort_order = 5 WHERE id = 1");
    cloud.script("POST", kBusinessesSyncPath, Answer::json(200, {{"businesses", Json::array()}}));
    ASSERT_TRUE(pass());
    const auto request = cloud.last("POST", kBusinessesSyncPath);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->header("Authorization"), "Bearer device-token");
    EXPECT_EQ(
        request->body,
        R"({"businesses":[{"uid":"u-2","device_local_id":2,"name":"Pastane","short_code":"PST","color":"#222222",)"
        R"("is_active":true},{"uid":"u-1","device_local_id":1,"name":"Merkez","short_code":"MRK",)"
        R"("color":"#111111","is_active":true}]})");
    EXPECT_EQ(meta("businesses_pushed_sig"), "u-2:2:Pastane:PST:#222222:1|u-1:1:Merkez:MRK:#111111:1");
    // The changed signature alone made this pass ask, so the pull time was not touched. That is
    // why the next unchanged pass is due at once.
    EXPECT_EQ(meta("businesses_pulled_at"), std::nullopt);
}

// Each step moves the clock, applies its change and runs one pass; `asked` is the running total of
// requests after it.
TEST_F(BusinessesSyncTest, AnUnchangedListAsksOnceAMinuteAndAChangedOneAtOnce) {
    cloud.script("POST", kBusinessesSyncPath, Answer::json(200, {{"businesses", Json::array()}}));
    ASSERT_TRUE(pass());  // the first exchange: no signature yet
    ASSERT_EQ(asked(), 1u);
    struct Step {
        const char* name;
        std::chrono::seconds advance;
        const char* change;  // SQL run first, or none
        std::size_t asked;
    };
    // The pull times fall at seconds 0, 60 and 62. The rename at second 61 asks because of the
    // signature and leaves the pull time at 60, so at second 62 only two seconds have passed and
    // nothing is asked.
    const std::vector<Step> steps = {
        {"unchanged, no pull time yet: due", 0s, nullptr, 2},
        {"30 s later: not due", 30s, nullptr, 2},
        {"59 s after the pull: not due", 29s, nullptr, 2},
        {"60 s after the pull: due", 1s, nullptr, 3},
        {"a rename asks at once", 1s, "UPDATE businesses SET name = 'Fırın' WHERE id = 2", 4},
        {"then the minute again", 1s, nullptr, 4},
        {"\"0\" makes it due at once", 0s,
         "INSERT OR REPLACE INTO meta (key, value) VALUES ('businesses_pulled_at', '0')", 5},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        clock.advance(step.advance);
        if (step.change != nullptr) exec(step.change);
        ASSERT_TRUE(pass());
        EXPECT_EQ(asked(), step.asked);
    }
    // The steps add up to 30 + 29 + 1 + 1 + 1 = 62 seconds, and the last request, forced by "0",
    // stored that time.
    EXPECT_EQ(meta("businesses_pulled_at"),
              fmt::format("{}", std::chrono::duration_cast<std::chrono::seconds>(at(62).time_since_epoch()).count()));
}

// A stored value that cannot be read as a time must make the pull due; otherwise a damaged entry
// could stop the exchange for good.
TEST_F(BusinessesSyncTest, ThePullTimeReadsOnlyPlainDigits) {
    const auto now_s = std::chrono::duration_cast<std::chrono::seconds>(at(0).time_since_epoch()).count();
    struct Case {
        std::optional<std::string> stored;
        bool due;
    };
    // A leading plus is accepted, while a blank, a trailing letter or a number too large for the
    // type is not. At the border, 59 seconds are too few and 60 are enough.
    const std::vector<Case> cases = {
        {std::nullopt, true},
        {"", true},
        {"+", true},
        {"-", true},
        {"-5", true},
        {"12a", true},
        {" 1", true},
        {"99999999999999999999999", true},
        {fmt::format("{}", now_s - 59), false},
        {fmt::format("+{}", now_s - 59), false},
        {fmt::format("{}", now_s - 60), true},
        {fmt::format("{}", now_s + 3600), false},  // a later time than now: nothing elapsed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.value_or("<none>"));
        // The check writes the key itself when it answers yes, so the value left by the previous
        // case has to go first.
        exec("DELETE FROM meta WHERE key = 'businesses_pulled_at'");
        if (c.stored) set_meta("businesses_pulled_at", *c.stored);
        // Asking is not a pure read: a due answer stores the current second straight away, and one
        // that is not due leaves the stored text as it was, even "+" and digits.
        auto due = businesses_pull_due(conn(), at(0));
        ASSERT_TRUE(due);
        EXPECT_EQ(*due, c.due);
        if (c.due)
            EXPECT_EQ(meta("businesses_pulled_at"), fmt::format("{}", now_s));
        else
            EXPECT_EQ(meta("businesses_pulled_at"), c.stored);
    }
}

TEST_F(BusinessesSyncTest, FailedAnswersChangeNothing) {
    struct Case {
        const char* name;
        Answer answer;
        std::optional<std::string> error;  // none: success
    };
    // A 404 counts as success but stores nothing. The 500 carries a well-formed business on
    // purpose: its status must keep it from being merged.
    const std::vector<Case> cases = {
        {"404", Answer::json(404, {{"error", "yok"}}), std::nullopt},
        {"500", Answer::json(500, {{"businesses", {entry("u-9", 9, "X", "X")}}}), "isletme senkron hatasi: HTTP 500"},
        {"a proxy's HTML page", Answer::text(200, "<html><body>bakim</body></html>", "text/html"), "<parse error>"},
    };
    // A conflict from earlier, to show that a failed answer does not clear the list as a good
    // answer without refusals would.
    set_meta("business_conflict_json",
             R"([{"device_local_id":2,"name":"Pastane","detected_at":"2026-03-01T00:00:00+00:00","message":"m"}])");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cloud.script("POST", kBusinessesSyncPath, c.answer);
        const std::size_t before = asked();
        const Status done = pass();
        if (!c.error) {
            EXPECT_TRUE(done) << done.error().full();
        } else if (*c.error == "<parse error>") {
            ASSERT_FALSE(done);
            // Only the word JSON is required here, so the test does not depend on the exact
            // wording of the parse error.
            EXPECT_NE(done.error().message().find("JSON"), std::string::npos) << done.error().full();
        } else {
            ASSERT_FALSE(done);
            EXPECT_EQ(done.error().message(), *c.error);
        }
        EXPECT_EQ(asked(), before + 1);  // no signature stored: every pass asks again
        EXPECT_EQ(meta("businesses_pushed_sig"), std::nullopt);
        EXPECT_EQ(count("SELECT COUNT(*) FROM businesses"), 2);
        EXPECT_EQ(business::read_business_conflicts(conn()).size(), 1u);
    }
}

TEST_F(BusinessesSyncTest, AnUnpairedDeviceOrAnEmptyTableAsksNothing) {
    // A configuration without pairing ends in success and not in an error, so an unpaired till
    // does not report a failing sync.
    ASSERT_TRUE(sync_businesses(*handle, config::default_config(), clock));
    exec("DELETE FROM businesses");
    ASSERT_TRUE(pass());
    // Counts requests to any path, not just to this endpoint.
    EXPECT_EQ(cloud.requests().size(), 0u);
}

TEST_F(BusinessesSyncTest, TheCloudListIsMergedEntryByEntry) {
    // Business 5 shares its uid with an entry that the cloud lists under number 7, so matching by
    // uid and matching by number give different results.
    exec(
        "INSERT INTO businesses (id, uid, name, short_code, color, is_active, sort_order, updated_at) VALUES "
        "(5, 'u-5', 'Kafe', 'KF', '#555555', 1, 5, 'x')");
    // The first five entries must be passed over: blank name, empty code, number 0, fractional
    // number, no uid. The last three are applied, which gives the n=3 in the log.
    const Json list = {
        {{"uid", "u-blank"}, {"device_local_id", 11}, {"name", "   "}, {"short_code", "B"}},
        {{"uid", "u-nocode"}, {"device_local_id", 12}, {"name", "N"}, {"short_code", ""}},
        {{"uid", "u-zero"}, {"device_local_id", 0}, {"name", "Z"}, {"short_code", "Z"}},
        {{"uid", "u-frac"}, {"device_local_id", 13.5}, {"name", "F"}, {"short_code", "F"}},
        {{"device_local_id", 14}, {"name", "No uid"}, {"short_code", "NU"}},
        {{"uid", "u-5"},
         {"device_local_id", 7},
         {"name", " Kafe Yeni "},
         {"short_code", "KY"},
         {"is_active", false},
         {"color", "#777777"}},
        {{"uid", "u-3"}, {"device_local_id", 3}, {"name", "Büfe"}, {"short_code", "BF"}, {"is_active", "no"}},
        {{"uid", "u-cloud-1"}, {"device_local_id", 1}, {"name", "Bulut Merkez"}, {"short_code", "BM"}},
    };
    store::testing::LogCapture log;
    cloud.script("POST", kBusinessesSyncPath, Answer::json(200, {{"businesses", list}}));
    ASSERT_TRUE(pass());
    EXPECT_EQ(count("SELECT COUNT(*) FROM businesses"), 4);  // 1, 2, 3, 5
    // Matched by uid, the business keeps its local number 5 and its sort order. The name is
    // trimmed, and the code, colour and active flag come from the cloud.
    EXPECT_EQ(text("SELECT name || '/' || short_code || '/' || color || '/' || is_active || '/' || sort_order FROM "
                   "businesses WHERE id = 5"),
              "Kafe Yeni/KY/#777777/0/5");
    EXPECT_EQ(count("SELECT COUNT(*) FROM businesses WHERE id = 7"), 0);
    // A new business without a colour gets #888888, and an is_active that is not a boolean reads
    // as active. Its sort order is its number.
    EXPECT_EQ(text("SELECT uid || '/' || name || '/' || short_code || '/' || color || '/' || is_active || '/' || "
                   "sort_order FROM businesses WHERE id = 3"),
              "u-3/Büfe/BF/#888888/1/3");
    // The first exchange: business 1 follows the cloud's record.
    EXPECT_EQ(text("SELECT uid || '/' || name FROM businesses WHERE id = 1"), "u-cloud-1/Bulut Merkez");
    EXPECT_TRUE(log.has("buluttan isletme listesi uygulandi n=3 virgin=true"));

    // A later exchange leaves a number held locally under another uid as it is, and says so.
    exec("UPDATE businesses SET uid = 'u-1', name = 'Merkez' WHERE id = 1");
    // Number 1 belongs to u-1 here and to u-other in the answer. In the first exchange the cloud's
    // record won; now the local one must stay.
    cloud.script("POST", kBusinessesSyncPath,
                 Answer::json(200, {{"businesses", {entry("u-other", 1, "Başkası", "BK")}}}));
    ASSERT_TRUE(pass());
    EXPECT_EQ(text("SELECT uid || '/' || name FROM businesses WHERE id = 1"), "u-1/Merkez");
    EXPECT_TRUE(
        log.has("isletme numarasi yerelde BASKA bir kimlige ait — bu cihaz kendi isletmelerini push etmis, "
                "bulut kaydi uygulanmadi uid=u-other no=1 sahip_uid=u-1"));
}

TEST_F(BusinessesSyncTest, AFailingWriteStopsTheMergeButNotTheExchange) {
    // The trigger refuses only number 4, the second of three entries, so there is one entry before
    // the failure and one after it.
    exec("CREATE TRIGGER no_four BEFORE INSERT ON businesses WHEN NEW.id = 4 BEGIN SELECT RAISE(ABORT, 'dolu'); END");
    store::testing::LogCapture log;
    cloud.script(
        "POST", kBusinessesSyncPath,
        Answer::json(200,
                     {{"businesses",
                       {entry("u-3", 3, "Büfe", "BF"), entry("u-4", 4, "Dört", "D"), entry("u-6", 6, "Altı", "A")}},
                      {"skipped", {taken(2)}}}));
    // The failed merge is logged and not returned. The steps after it still run: the signature is
    // stored and the refused number 2 becomes a conflict.
    ASSERT_TRUE(pass());
    EXPECT_EQ(count("SELECT COUNT(*) FROM businesses WHERE id IN (3, 4, 6)"), 1);  // 3 stays, 6 is never reached
    EXPECT_TRUE(log.has("bulut isletme listesi uygulanamadi: "));
    EXPECT_TRUE(meta("businesses_pushed_sig").has_value());
    EXPECT_EQ(business::read_business_conflicts(conn()).size(), 1u);
}

TEST_F(BusinessesSyncTest, RefusedNumbersBecomeConflictsThatLastAsLongAsTheCloudReportsThem) {
    const auto audit_rows = [&] {
        return count("SELECT COUNT(*) FROM pos_audit_log WHERE action = 'business_conflict_detected'");
    };
    store::testing::LogCapture log;
    // Only the first of the three refusals is a conflict: the second has another reason, and the
    // third gives its number as the string "1". The log line still counts all three.
    cloud.script("POST", kBusinessesSyncPath,
                 Answer::json(200, {{"businesses", Json::array()},
                                    {"skipped",
                                     {taken(2),
                                      {{"reason", "name_missing"}, {"device_local_id", 1}},
                                      {{"reason", "device_local_id_taken"}, {"device_local_id", "1"}}}}}));
    ASSERT_TRUE(pass());
    const std::string stored = R"([{"device_local_id":2,"name":"Pastane","detected_at":"2026-03-01T00:00:00+00:00",)"
                               R"("message":"başka bir cihaz aynı tenant'ta 2 numaralı işletmeyi zaten tutuyor"}])";
    EXPECT_EQ(meta("business_conflict_json"), stored);
    EXPECT_EQ(audit_rows(), 1);
    // The audit row names the business by its number and keeps the same message as the stored
    // list.
    EXPECT_EQ(text("SELECT entity_id || '/' || new_value || '/' || reason FROM pos_audit_log WHERE action = "
                   "'business_conflict_detected'"),
              "2/Pastane/başka bir cihaz aynı tenant'ta 2 numaralı işletmeyi zaten tutuyor");
    EXPECT_TRUE(log.has("isletme senkronu: 3 kayit REDDEDILDI -> [{\"device_local_id\":2"));
    EXPECT_TRUE(log.has("| NUMARA CAKISMASI: bu tenant'ta BASKA bir cihaz"));

    // The same answer a minute later: nothing changes, no second audit row, the first detection time stays.
    clock.advance(90s);
    set_meta("businesses_pulled_at", "0");
    ASSERT_TRUE(pass());
    // The whole text is compared, so a new detection time would show although number and name are
    // the same.
    EXPECT_EQ(meta("business_conflict_json"), stored);
    EXPECT_EQ(audit_rows(), 1);

    // A rename is carried into the kept entry; a number with no local business is named by its number.
    exec("UPDATE businesses SET name = 'Fırın' WHERE id = 2");
    // The rename changes the signature, so this pass asks without resetting the pull time. Number
    // 9 is reported twice and must give one entry.
    cloud.script("POST", kBusinessesSyncPath, Answer::json(200, {{"skipped", {taken(9), taken(2), taken(9)}}}));
    ASSERT_TRUE(pass());
    const auto list = business::read_business_conflicts(conn());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0],
              (business::BusinessConflict{2, "Fırın", "2026-03-01T00:00:00+00:00",
                                          "başka bir cihaz aynı tenant'ta 2 numaralı işletmeyi zaten tutuyor"}));
    EXPECT_EQ(list[1].name, "İşletme #9");
    // First reported in this pass, 90 seconds after the start, while the entry for number 2 keeps
    // its original time.
    EXPECT_EQ(list[1].detected_at, "2026-03-01T00:01:30+00:00");
    // One more row, for number 9 only: the renamed business 2 was already a known conflict.
    EXPECT_EQ(audit_rows(), 2);

    // Other refusals only warn; an answer without `skipped` clears the list.
    cloud.script("POST", kBusinessesSyncPath,
                 Answer::json(200, {{"skipped", {{{"reason", "name_missing"}, {"device_local_id", 2}}}}}));
    set_meta("businesses_pulled_at", "0");
    ASSERT_TRUE(pass());
    EXPECT_TRUE(log.has("isletme senkronu: sunucu 1 kaydi REDDETTI -> "));
    // The cleared list is stored as an empty array; the key is not removed.
    EXPECT_EQ(meta("business_conflict_json"), "[]");
    set_meta("business_conflict_json", stored);
    cloud.script("POST", kBusinessesSyncPath, Answer::json(200, {{"businesses", Json::array()}}));
    set_meta("businesses_pulled_at", "0");
    ASSERT_TRUE(pass());
    EXPECT_EQ(meta("business_conflict_json"), "[]");
    // Business 2 was in the stored list a moment ago, so clearing the list is also what unlocks
    // it.
    EXPECT_TRUE(business::require_business_unlocked(conn(), 2));

    // An empty body reads as null: nothing merged, the list cleared, the signature stored.
    set_meta("business_conflict_json", stored);
    // Without a signature the pass asks whatever the pull time says, and the check below can show
    // that it is written anew.
    exec("DELETE FROM meta WHERE key = 'businesses_pushed_sig'");
    cloud.script("POST", kBusinessesSyncPath, Answer::text(200, ""));
    ASSERT_TRUE(pass());
    EXPECT_EQ(meta("business_conflict_json"), "[]");
    EXPECT_TRUE(meta("businesses_pushed_sig").has_value());
}

// Text that cannot be read counts as no conflicts. With no refusal there is then nothing to clear,
// and the text stays as it is.
TEST_F(BusinessesSyncTest, ADamagedListIsRewrittenOnlyWhenAConflictIsReported) {
    set_meta("business_conflict_json", "not json");
    cloud.script("POST", kBusinessesSyncPath, Answer::json(200, Json::object()));
    ASSERT_TRUE(pass());
    EXPECT_EQ(meta("business_conflict_json"), "not json");
    cloud.script("POST", kBusinessesSyncPath, Answer::json(200, {{"skipped", {taken(2)}}}));
    set_meta("businesses_pulled_at", "0");
    ASSERT_TRUE(pass());
    // One readable entry shows that the damaged text was replaced as a whole and not added to.
    EXPECT_EQ(business::read_business_conflicts(conn()).size(), 1u);
}

}  // namespace
}  // namespace tavolin::sync
