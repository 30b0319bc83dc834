/*
 * Runs sync_menu against a scripted cloud and checks what each round leaves in the local database.
 * A round posts queued menu changes with the stored cursor, then works through the answer:
 * verdicts and conflicts settle or deny queue rows, the delta updates the menu tables, and the
 * cursor and pull time are stored. These steps stand or fall together, while the campaign list is
 * replaced afterwards on its own, so its failure leaves the menu changes in place. The tests share
 * the queue, the menu tables and the meta keys, and clear them by hand where one test plays
 * several rounds.
 */
#include "core/pos/sync/menu_sync.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/pos/sync/sync_state.hpp"
#include "tests/core/pos/sync/sync_test_support.hpp"

namespace tavolin::sync {
namespace {

using json::Json;
using test::Answer;
using testing::PairedDb;

class MenuSyncTest : public PairedDb {
protected:
    // An unsent menu.upsert row of the item `entity` with the payload's uid.
    void queue(std::string_view uid, std::int64_t entity, int seconds = 0) {
        const Json payload{{"uid", uid}, {"kind", "item"}, {"rev", 2}, {"data", {{"name", "Çay"}}}};
        // The text built from the uid ends in 2 to match the rev in the payload, and it differs
        // for each uid queued.
        auto s = outbox::outbox_upsert(conn(), "item", entity, "menu.upsert", payload.dump(), fmt::format("{}:2", uid),
                                       testing::at(seconds));
        ASSERT_TRUE(s) << s.error().full();
    }
    void answer(const Json& body) { cloud.script("POST", kMenuSyncPath, Answer::json(200, body)); }
    Status run() { return sync_menu(*handle, paired); }
    void run_ok() {
        auto s = run();
        ASSERT_TRUE(s) << s.error().full();
    }
    // With no recorded request this gives a null Json instead of dereferencing an empty result.
    Json last_body() {
        auto last = cloud.last("POST", kMenuSyncPath);
        return last ? last->json() : Json();
    }
};

// One answer with a verdict, a delta, a cursor and campaigns. The item is listed before the
// category it names, so the right category id in the result also depends on the order of applying.
const Json kFullAnswer = {
    {"applied", {{{"uid", "i-1"}, {"accepted", true}, {"new_rev", 3}}}},
    {"delta",
     {{{"kind", "item"}, {"uid", "i-2"}, {"rev", 1}, {"data", {{"name", "Simit"}, {"category_uid", "c-1"}}}},
      {{"kind", "category"}, {"uid", "c-1"}, {"rev", 1}, {"data", {{"name", "Fırın"}}}}}},
    {"next_cursor", 17},
    {"campaigns", {{{"id", 1}, {"name", "Sabah"}, {"rule", {{"discount", {{"kind", "percent"}, {"value", 10}}}}}}}},
};

TEST_F(MenuSyncTest, AnAnswerInDataAndTheSameAnswerBareGiveOneResult) {
    std::vector<std::string> outcomes;
    for (const bool wrapped : {true, false}) {
        SCOPED_TRACE(wrapped ? "data" : "bare");
        // The id counters are cleared along with the rows; otherwise the second round could hand
        // out other ids and the two outcomes would differ for that reason alone.
        exec(
            "DELETE FROM menu_items; DELETE FROM menu_categories; DELETE FROM sync_queue; DELETE FROM campaigns; "
            "DELETE FROM meta WHERE key LIKE 'next_id_seq:%'");
        exec("INSERT INTO menu_items (id, name, uid, rev) VALUES (10, 'Çay', 'i-1', 2)");
        queue("i-1", 10);
        answer(wrapped ? Json{{"data", kFullAnswer}} : kFullAnswer);
        run_ok();
        // Five parts joined by bars: items with rev and category, categories, unsent rows, cursor,
        // campaign. A dash stands for an item without a category.
        outcomes.push_back(text("SELECT group_concat(uid || ':' || rev || ':' || COALESCE(category_id, '-'), ',') FROM "
                                "(SELECT * FROM menu_items ORDER BY id)") +
                           "|" + text("SELECT group_concat(id || name, ',') FROM menu_categories") + "|" +
                           std::to_string(unsent()) + "|" + meta_or_none("menu_cursor") + "|" +
                           text("SELECT id || name || rule_json FROM campaigns"));
    }
    // The verdict lifts i-1 from rev 2 to 3, i-2 points at the new category 1, no row is left
    // unsent, and the rule is stored as compact JSON.
    EXPECT_EQ(outcomes[0], R"(i-1:3:-,i-2:1:1|1Fırın|0|17|1Sabah{"discount":{"kind":"percent","value":10}})");
    EXPECT_EQ(outcomes[0], outcomes[1]);
}

TEST_F(MenuSyncTest, TheRequestCarriesTheCursorAndThePayloadsInBatchOrder) {
    struct Case {
        std::optional<const char*> cursor;
        std::int64_t since;
    };
    // A missing or unreadable cursor asks from 0, and the leading space in " 5" already makes it
    // unreadable. A negative number is sent as it stands.
    const Case cases[] = {{std::nullopt, 0}, {"17", 17}, {"-3", -3}, {"abc", 0}, {" 5", 0}};
    // i-1 gets the later second and still goes out first, so the batch does not follow these
    // times.
    queue("i-1", 10, 1);
    queue("i-2", 11, 0);
    // An empty answer settles nothing, so both changes are still queued in each of the five
    // rounds.
    answer(Json::object());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cursor.value_or("<none>"));
        exec("DELETE FROM meta WHERE key = 'menu_cursor'");
        if (c.cursor) set_meta("menu_cursor", *c.cursor);
        run_ok();
        const Json body = last_body();
        EXPECT_EQ(body["since"], c.since);
        ASSERT_EQ(body["changes"].size(), 2u);
        EXPECT_EQ(body["changes"][0]["uid"], "i-1");
        EXPECT_EQ(body["changes"][1]["uid"], "i-2");
    }
    auto request = cloud.last("POST", kMenuSyncPath);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->header("Authorization"), "Bearer device-token");
}

TEST_F(MenuSyncTest, AVerdictIsReadLeniently) {
    struct Case {
        const char* label;
        Json verdict;
        bool synced;
        const char* last_error;
    };
    // A missing accepted counts as yes, and so do the text yes and the number 1. A refusal keeps
    // the row unsent with the prefix yetki: and a message, which is a general one unless the
    // reason code has its own.
    const Case cases[] = {
        {"accepted missing", {{"uid", "i-1"}}, true, ""},
        {"accepted yes", {{"uid", "i-1"}, {"accepted", "yes"}}, true, ""},
        {"accepted 1", {{"uid", "i-1"}, {"accepted", 1}}, true, ""},
        {"accepted no",
         {{"uid", "i-1"}, {"accepted", "no"}},
         false,
         "yetki:sunucu bu değişikliği yetki nedeniyle reddetti"},
        {"menu edit denied",
         {{"uid", "i-1"}, {"accepted", false}, {"reason", "cap_menu_edit_denied"}},
         false,
         "yetki:menü düzenleme yetkisi kapalı — işletme panelinden açın"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        exec("DELETE FROM sync_queue");
        queue("i-1", 10);
        answer({{"applied", {c.verdict}}});
        run_ok();
        EXPECT_EQ(unsent(), c.synced ? 0 : 1);
        EXPECT_EQ(text("SELECT COALESCE(last_error, '') FROM sync_queue"), c.last_error);
    }
    // This reads the state left by the last case, so the case with the known reason has to stay at
    // the end. The reported reason comes without the prefix.
    auto state = sync_status(*handle);
    ASSERT_TRUE(state) << state.error().full();
    EXPECT_EQ(state->blocked, 1);
    EXPECT_EQ(state->blocked_reason, "menü düzenleme yetkisi kapalı — işletme panelinden açın");
}

TEST_F(MenuSyncTest, AVerdictRevNeverMovesTheLocalRevBack) {
    exec(
        "INSERT INTO menu_items (id, name, uid, rev) VALUES (10, 'Çay', 'i-1', 4);"
        "INSERT INTO menu_categories (id, name, uid, rev) VALUES (4, 'İçecek', 'i-1', 1);"
        "INSERT INTO menu_modifiers (id, group_id, name, uid, rev) VALUES (6, 5, 'Büyük', 'm-1', 1);");
    // Nothing is queued here: a verdict can raise a rev without a matching queue row. Rev 3 is
    // below the local 4 and is ignored, the text "7" is read as a number, and a uid found in no
    // table is passed over.
    answer({{"applied",
             {{{"uid", "i-1"}, {"new_rev", 3}},
              {{"uid", "m-1"}, {"new_rev", "7"}},
              {{"uid", "nowhere"}, {"new_rev", 9}}}}});
    run_ok();
    EXPECT_EQ(count("SELECT rev FROM menu_items WHERE id = 10"), 4);
    // Rev 3 would have raised this category from 1, but the search for i-1 stops at the item.
    EXPECT_EQ(count("SELECT rev FROM menu_categories WHERE id = 4"), 1) << "only the first table with the uid";
    EXPECT_EQ(count("SELECT rev FROM menu_modifiers WHERE id = 6"), 7);
}

TEST_F(MenuSyncTest, AnUnknownKindIsSkippedAndTheCursorStillMoves) {
    // The cursor comes as text here and is accepted like a number. The skipped entry leaves only a
    // note of its kind and uid.
    answer({{"delta", {{{"kind", "table"}, {"uid", "t-9"}, {"data", {{"name", "x"}}}}}}, {"next_cursor", "17"}});
    run_ok();
    EXPECT_EQ(meta_or_none("menu_unknown_delta"), "table:t-9");
    EXPECT_EQ(meta_or_none("menu_cursor"), "17");
}

TEST_F(MenuSyncTest, AConflictAppliesTheServersVersionUnderTheRevRuleAndMarksTheRow) {
    struct Case {
        std::int64_t server_rev;
        const char* name;
    };
    // The local rev is 4: server rev 3 loses, an equal 4 already wins, and so does 5. The queued
    // change counts as settled in all three cases, even when the local name is kept.
    const Case cases[] = {{3, "Yerel"}, {4, "Sunucu"}, {5, "Sunucu"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server_rev);
        exec(
            "DELETE FROM menu_items; DELETE FROM sync_queue;"
            "INSERT INTO menu_items (id, name, uid, rev) VALUES (10, 'Yerel', 'i-1', 4)");
        queue("i-1", 10);
        // The body has no uid of its own; the one beside it in the conflict names the item.
        const Json current = {{"kind", "item"}, {"rev", c.server_rev}, {"data", {{"name", "Sunucu"}}}};
        const Json conflict = {{"uid", "i-1"}, {"current", current}};
        answer({{"conflicts", Json::array({conflict})}});
        run_ok();
        EXPECT_EQ(text("SELECT name FROM menu_items WHERE id = 10"), c.name);
        EXPECT_EQ(unsent(), 0);
    }
}

TEST_F(MenuSyncTest, AConflictWithoutAUsableBodyLeavesTheRowDenied) {
    // The body is missing, has no kind, or has a kind that cannot be stored. Settling the row in
    // these cases would lose the local change without a server version to replace it, so it stays
    // queued.
    const Json conflicts[] = {
        {{"uid", "i-1"}},
        {{"uid", "i-1"}, {"current", {{"rev", 2}}}},
        {{"uid", "i-1"}, {"current", {{"kind", "table"}}}},
    };
    for (const Json& conflict : conflicts) {
        SCOPED_TRACE(conflict.dump());
        exec("DELETE FROM sync_queue");
        queue("i-1", 10);
        answer({{"conflicts", {conflict}}});
        run_ok();
        EXPECT_EQ(unsent(), 1);
        EXPECT_EQ(text("SELECT last_error FROM sync_queue"),
                  "yetki:sunucu çakışma bildirdi ama güncel veri gövdesi eksik — tekrar denenecek");
    }
}

TEST_F(MenuSyncTest, ChildrenListedBeforeTheirParentsFindThem) {
    // The list runs from the link up to the category, the reverse of what the lookups need.
    // Applying it in the given order would leave the first entries without their parents.
    answer({{"delta",
             {{{"kind", "item_modifier_group"}, {"uid", "l-1"}, {"data", {{"item_uid", "i-1"}, {"group_uid", "g-1"}}}},
              {{"kind", "modifier"}, {"uid", "m-1"}, {"data", {{"name", "Büyük"}, {"group_uid", "g-1"}}}},
              {{"kind", "item"}, {"uid", "i-1"}, {"data", {{"name", "Çay"}, {"category_uid", "c-1"}}}},
              {{"kind", "modifier_group"}, {"uid", "g-1"}, {"data", {{"name", "Boy"}}}},
              {{"kind", "category"}, {"uid", "c-1"}, {"data", {{"name", "İçecek"}}}}}}});
    run_ok();
    // The joins give a name only if the stored parent id belongs to a real row, so they check the
    // link and not just that both rows exist.
    EXPECT_EQ(text("SELECT c.name FROM menu_items i JOIN menu_categories c ON c.id = i.category_id"), "İçecek");
    EXPECT_EQ(text("SELECT g.name FROM menu_modifiers m JOIN menu_modifier_groups g ON g.id = m.group_id"), "Boy");
    EXPECT_EQ(count("SELECT COUNT(*) FROM menu_item_modifier_groups"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM menu_items WHERE id = 0") +
                  count("SELECT COUNT(*) FROM menu_categories WHERE id = 0"),
              0);
}

TEST_F(MenuSyncTest, ALinkWhoseItemComesAnAnswerLaterIsParkedThenApplied) {
    exec("INSERT INTO menu_modifier_groups (id, name, uid) VALUES (5, 'Boy', 'g-1')");
    // The group is known but the item is not, so the link cannot be written yet. The parked row is
    // what carries it into the next round.
    answer(
        {{"delta",
          {{{"kind", "item_modifier_group"}, {"uid", "l-1"}, {"data", {{"item_uid", "i-1"}, {"group_uid", "g-1"}}}}}},
         {"next_cursor", 1}});
    run_ok();
    EXPECT_EQ(count("SELECT COUNT(*) FROM pending_menu_links WHERE uid = 'l-1'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM menu_item_modifier_groups"), 0);

    // This answer does not repeat the link. It is applied because the round replays parked group
    // links once the item is stored.
    answer({{"delta", {{{"kind", "item"}, {"uid", "i-1"}, {"data", {{"name", "Çay"}}}}}}, {"next_cursor", 2}});
    run_ok();
    EXPECT_EQ(count("SELECT COUNT(*) FROM menu_item_modifier_groups WHERE group_id = 5"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM pending_menu_links"), 0);
}

// An answer without next_cursor must not reset the position, and an empty delta still counts as a
// completed pull.
TEST_F(MenuSyncTest, NoCursorKeepsTheCursorAndStillStampsThePull) {
    set_meta("menu_cursor", "5");
    answer({{"delta", Json::array()}});
    run_ok();
    EXPECT_EQ(meta_or_none("menu_cursor"), "5");
    EXPECT_NE(meta_or_none("menu_synced_at"), "<none>");
    EXPECT_TRUE(parse_rfc3339(meta_or_none("menu_synced_at")));
}

TEST_F(MenuSyncTest, TheCampaignListIsReplacedWholeOrNotAtAll) {
    exec("INSERT INTO campaigns (id, name, priority, rule_json) VALUES (9, 'Eski', 0, '{}')");
    answer({{"next_cursor", 1}});
    run_ok();
    EXPECT_EQ(text("SELECT group_concat(id) FROM campaigns"), "9") << "no list: kept";

    // Ids and priorities may be text. The fractional id and the entry without an id are dropped. A
    // missing name becomes Kampanya while an empty one stays empty, and a missing rule becomes {}.
    answer({{"campaigns",
             {{{"id", "4"}, {"priority", "2"}}, {{"id", 2.5}}, {{"name", "kimliksiz"}}, {{"id", 5}, {"name", ""}}}}});
    run_ok();
    EXPECT_EQ(text("SELECT group_concat(id || ':' || name || ':' || priority || ':' || rule_json, ',') FROM "
                   "(SELECT * FROM campaigns ORDER BY id)"),
              "4:Kampanya:2:{},5::0:{}");
    EXPECT_EQ(count("SELECT COUNT(*) FROM campaigns WHERE updated_at IS NULL"), 0);

    // The second id 1 breaks the replacement after the old list was due to go, so 4 and 5 must
    // come back. The item and cursor 8 were stored before that step and are kept.
    answer({{"delta", {{{"kind", "item"}, {"uid", "i-7"}, {"data", {{"name", "Sahlep"}}}}}},
            {"next_cursor", 8},
            {"campaigns", {{{"id", 1}, {"name", "A"}}, {{"id", 1}, {"name", "B"}}}}});
    EXPECT_FALSE(run()) << "a repeated id fails the replacement";
    EXPECT_EQ(text("SELECT group_concat(id) FROM (SELECT id FROM campaigns ORDER BY id)"), "4,5");
    EXPECT_EQ(count("SELECT COUNT(*) FROM menu_items WHERE uid = 'i-7'"), 1) << "the menu changes stay";
    EXPECT_EQ(meta_or_none("menu_cursor"), "8");

    // An empty list is still a list and clears the table, unlike an answer that has none.
    answer({{"campaigns", Json::array()}});
    run_ok();
    EXPECT_EQ(count("SELECT COUNT(*) FROM campaigns"), 0);
}

TEST_F(MenuSyncTest, TwoHundredAndFiftyRowsGoAsTwoHundredThenFifty) {
    // One transaction around the inserts spares a commit for each of the 250 rows.
    exec("BEGIN");
    for (int i = 0; i < 250; ++i) queue(fmt::format("u{}", i), 1000 + i, i);
    exec("COMMIT");
    // The reply confirms just the uids in the request, so rows that were not sent cannot be
    // settled by accident. It gives no accepted field, which counts as yes.
    cloud.set_responder([](const test::RecordedRequest& req) -> std::optional<Answer> {
        Json applied = Json::array();
        const Json body = req.json();
        for (const auto& change : body["changes"]) applied.push_back({{"uid", change["uid"]}});
        return Answer::json(200, {{"data", {{"applied", applied}}}});
    });
    run_ok();
    // A round sends one batch of at most 200 and does not loop, so 250 - 200 = 50 rows wait for
    // the next call.
    EXPECT_EQ(unsent(), 50);
    run_ok();
    EXPECT_EQ(unsent(), 0);
    const auto requests = cloud.requests("POST", kMenuSyncPath);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].json()["changes"].size(), 200u);
    EXPECT_EQ(requests[0].json()["changes"][0]["uid"], "u0");
    EXPECT_EQ(requests[1].json()["changes"].size(), 50u);
    EXPECT_EQ(requests[1].json()["changes"][0]["uid"], "u200");
}

TEST_F(MenuSyncTest, TwoHundredDeniedRowsDoNotHoldANewChangeBack) {
    exec("BEGIN");
    // Exactly one full batch is denied. If denied rows kept their place at the front, they would
    // fill every later batch and the new change would not get out.
    for (int i = 0; i < 200; ++i) queue(fmt::format("u{}", i), 1000 + i, i);
    exec("COMMIT");
    cloud.set_responder([](const test::RecordedRequest& req) -> std::optional<Answer> {
        Json applied = Json::array();
        const Json body = req.json();
        for (const auto& change : body["changes"]) {
            applied.push_back({{"uid", change["uid"]}, {"accepted", false}, {"reason", "cap_menu_edit_denied"}});
        }
        return Answer::json(200, {{"applied", applied}});
    });
    run_ok();
    queue("yeni", 5000, 900);
    run_ok();
    const auto requests = cloud.requests("POST", kMenuSyncPath);
    ASSERT_EQ(requests.size(), 2u);
    // The new change leads although it was queued last. Denied rows are still retried behind it: 1
    // new and 199 denied make up the 200.
    EXPECT_EQ(requests[1].json()["changes"][0]["uid"], "yeni");
    EXPECT_EQ(requests[1].json()["changes"].size(), 200u);
}

TEST_F(MenuSyncTest, AFailingIdAllocationRollsTheWholeAnswerBack) {
    exec("INSERT INTO menu_categories (id, name, uid, rev) VALUES (4, 'İçecek', 'c-1', 1)");
    queue("c-1", 4);
    set_meta("menu_cursor", "3");
    // The counter stands at the largest 64-bit signed integer, so no further item id can be given
    // out and storing the new item fails.
    set_meta("next_id_seq:menu_items", "9223372036854775807");
    answer({{"applied", {{{"uid", "c-1"}, {"new_rev", 5}}}},
            {"delta",
             {{{"kind", "category"}, {"uid", "c-1"}, {"rev", 6}, {"data", {{"name", "Sıcak"}}}},
              {{"kind", "item"}, {"uid", "i-1"}, {"data", {{"name", "Çay"}}}}}},
            {"next_cursor", 9},
            {"campaigns", {{{"id", 1}}}}});
    // The category had a verdict with rev 5 and a delta with rev 6, yet it stays at rev 1 with its
    // old name. The queue, cursor and pull time are unchanged too, so the next round can start
    // from the same point.
    EXPECT_FALSE(run());
    EXPECT_EQ(unsent(), 1);
    EXPECT_EQ(text("SELECT name || ':' || rev FROM menu_categories"), "İçecek:1");
    EXPECT_EQ(count("SELECT COUNT(*) FROM menu_items"), 0);
    EXPECT_EQ(meta_or_none("menu_cursor"), "3");
    EXPECT_EQ(meta_or_none("menu_synced_at"), "<none>");
    EXPECT_EQ(count("SELECT COUNT(*) FROM campaigns"), 0);
}

TEST_F(MenuSyncTest, StatusesOtherThanSuccessWriteNothing) {
    queue("i-1", 10);
    // A 404 is not an error for the caller, but its body is not used either: the verdict for i-1
    // leaves the row unsent.
    cloud.script("POST", kMenuSyncPath, Answer::json(404, {{"applied", {{{"uid", "i-1"}}}}}));
    run_ok();
    EXPECT_EQ(unsent(), 1);

    cloud.script("POST", kMenuSyncPath, Answer::json(500, Json::object()));
    auto failed = run();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "menu sync hatasi: HTTP 500");

    // A success status with a body that is not JSON fails the round, and neither the queue nor the
    // pull time changes.
    cloud.script("POST", kMenuSyncPath, Answer::text(200, "not json"));
    EXPECT_FALSE(run());
    EXPECT_EQ(unsent(), 1);
    EXPECT_EQ(meta_or_none("menu_synced_at"), "<none>");
}

TEST_F(MenuSyncTest, AnUnpairedDeviceSendsNothing) {
    // A token of blanks counts as no token. The round then succeeds without a request, so an
    // unpaired device does not report an error.
    paired.device_token = "  ";
    run_ok();
    EXPECT_EQ(cloud.count("POST", kMenuSyncPath), 0u);
}

}  // namespace
}  // namespace tavolin::sync
