/*
 * Runs the stock exchange against a scripted cloud and checks both directions of it. Queued stock
 * and recipe changes and unsent movements go out in one POST together with the cursor; the answer
 * marks them as taken or refused, may bring changed items, recipes and bundles, and moves the
 * cursor. The tests seed the store by SQL, script an answer, run sync_stock and then read the
 * request bodies and the tables. Links whose menu item is not known yet are parked in a table and
 * followed across several exchanges.
 */
#include "core/pos/sync/stock_sync.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/pos/sync/menu_links.hpp"
#include "core/pos/sync/menu_sync.hpp"
#include "core/pos/sync/sync_state.hpp"
#include "tests/core/pos/store/log_capture.hpp"
#include "tests/core/pos/sync/sync_test_support.hpp"

namespace tavolin::sync {
namespace {

using json::Json;
using test::Answer;
using testing::PairedDb;

// Fixture with one helper for each side of the exchange: rows to send, answers to script and
// request bodies to read back.
class StockSyncTest : public PairedDb {
protected:
    // An unsent stock.upsert (or recipe.upsert) row of entity `entity` with the payload's uid.
    void queue(std::string_view operation, std::string_view uid, std::int64_t entity, int seconds = 0) {
        // The revision in the payload and the one at the end of the key are both 2: stock.upsert
        // with uid s-1 gets the key stock.upsert:s-1:2. Operations other than stock.upsert are
        // queued as recipes.
        const Json payload{{"uid", uid}, {"rev", 2}, {"data", {{"name", "Süt"}}}};
        auto s = outbox::outbox_upsert(conn(), operation == "stock.upsert" ? "stock_item" : "recipe", entity, operation,
                                       payload.dump(), fmt::format("{}:{}:2", operation, uid), testing::at(seconds));
        ASSERT_TRUE(s) << s.error().full();
    }
    void queue_many(std::string_view operation, int n) {
        // One transaction for all rows instead of one for each. Every row gets its own entity
        // (1000, 1001, ...), so that no upsert replaces an earlier row; n = 0 just commits an
        // empty transaction.
        exec("BEGIN");
        for (int i = 0; i < n; ++i) queue(operation, fmt::format("u{}", i), 1000 + i, i);
        exec("COMMIT");
    }
    // Item 30 must exist and have a uid, because a movement travels under the uid of its item.
    void movements(int n, std::int64_t item = 30) {
        exec("BEGIN");
        for (int i = 0; i < n; ++i) {
            auto s = conn().execute(
                "INSERT INTO stock_movements (uid, stock_item_id, delta, reason, created_at) VALUES (?1, ?2, -1, "
                "'sale', ?3)",
                fmt::format("m{}", i), item, testing::text_at(i));
            ASSERT_TRUE(s) << s.error().full();
        }
        exec("COMMIT");
    }
    void answer(const Json& body) { cloud.script("POST", kStockSyncPath, Answer::json(200, body)); }
    // For tests that expect a failure; run_ok is for the others. Its ASSERT leaves only the
    // helper, so the test goes on after a failed run.
    Status run() { return sync_stock(*handle, paired); }
    void run_ok() {
        auto s = run();
        ASSERT_TRUE(s) << s.error().full();
    }
    std::vector<Json> bodies() {
        std::vector<Json> out;
        // In the order the cloud logged them, which lets a test compare one exchange with the
        // next.
        for (const auto& r : cloud.requests("POST", kStockSyncPath)) out.push_back(r.json());
        return out;
    }
    void item(std::string_view values) {
        // `values` is one or more tuples in exactly this column order.
        exec(fmt::format(
            "INSERT INTO stock_items (local_id, uid, name, unit, qty_on_hand, rev, server_id, unit_cost_cents, "
            "updated_at) VALUES {}",
            values));
    }
};

// Takes every change and movement; refuses the stock changes with `refusal` when it is given. The cursor is one
// more than the one sent.
test::FakeCloud::Responder taking_all(std::optional<std::string> refusal = std::nullopt) {
    // `refusal` is captured by value because the responder outlives this call.
    return [refusal](const test::RecordedRequest& req) -> std::optional<Answer> {
        const Json body = req.json();
        Json stock = Json::array();
        for (const auto& change : body["stock_changes"]) {
            // An accepted change is answered with its uid alone, as a missing `accepted` counts as
            // yes.
            stock.push_back(refusal ? Json{{"uid", change["uid"]}, {"accepted", false}, {"reason", *refusal}}
                                    : Json{{"uid", change["uid"]}});
        }
        Json taken = Json::array();
        for (const auto& m : body["movements"]) taken.push_back(m["uid"]);
        // The answer is wrapped in a data envelope, and since + 1 lets the test see which exchange
        // stored the cursor.
        return Answer::json(200, {{"data",
                                   {{"stock_applied", stock},
                                    {"movements_applied", taken},
                                    {"next_cursor", body["since"].get<std::int64_t>() + 1}}}});
    };
}

// A full list is 200 stock changes or 500 movements; a shorter one ends the run.
TEST_F(StockSyncTest, AFullListStartsTheNextExchangeUpToFivePerPass) {
    exec("INSERT INTO stock_items (local_id, uid, name, updated_at) VALUES (30, 's-1', 'Süt', 'x')");
    struct Case {
        const char* label;
        int stock_rows;
        int movements;
        std::optional<std::string> refusal;
        // One entry per exchange, so the length of the list is also the expected number of
        // requests.
        std::vector<std::size_t> stock_sizes;
        std::vector<std::size_t> movement_sizes;
        std::int64_t left_unsent;
        const char* last_error;
    };
    // 450 changes go as 200, 200 and 50, and the short third list ends the run. Denied rows stay
    // unsent, so the same 200 fill the list each time and only the limit of five exchanges stops
    // the loop. 600 movements go as 500 and 100.
    const std::vector<Case> cases = {
        {"450 taken", 450, 0, std::nullopt, {200, 200, 50}, {0, 0, 0}, 0, ""},
        {"200 denied",
         200,
         0,
         "cap_stock_denied",
         {200, 200, 200, 200, 200},
         {0, 0, 0, 0, 0},
         200,
         "yetki:stok yetkisi kapalı — işletme panelinden açın"},
        {"600 movements", 0, 600, std::nullopt, {0, 0}, {500, 100}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The cursor returns to 0 because the loop below expects exchange i to send exactly i.
        exec(
            "DELETE FROM sync_queue; DELETE FROM stock_movements; UPDATE meta SET value = '0' WHERE key = "
            "'stock_cursor'");
        cloud.clear_log();
        queue_many("stock.upsert", c.stock_rows);
        movements(c.movements);
        cloud.set_responder(taking_all(c.refusal));
        // Made anew for each case, so the lines counted below belong to this run.
        store::testing::LogCapture log;
        run_ok();

        const auto sent = bodies();
        ASSERT_EQ(sent.size(), c.stock_sizes.size());
        for (std::size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i]["stock_changes"].size(), c.stock_sizes[i]) << i;
            EXPECT_EQ(sent[i]["movements"].size(), c.movement_sizes[i]) << i;
            // Each exchange sends the cursor the one before stored.
            EXPECT_EQ(sent[i]["since"], static_cast<std::int64_t>(i)) << i;
        }
        EXPECT_EQ(unsent(), c.left_unsent);
        // DISTINCT folds the equal errors of 200 rows into one text, and rows without an error add
        // nothing to it.
        EXPECT_EQ(text("SELECT COALESCE(group_concat(DISTINCT last_error), '') FROM sync_queue"), c.last_error);
        EXPECT_EQ(count("SELECT COUNT(*) FROM stock_movements WHERE synced_at IS NULL"), 0);
        std::vector<std::string> drained;
        for (const auto& line : log.lines()) {
            if (line.find("sync_stock: pass") != std::string::npos) drained.push_back(line);
        }
        // A line is logged only when another exchange follows: three exchanges give two lines,
        // five give four, two give one.
        ASSERT_EQ(drained.size(), sent.size() - 1);
        EXPECT_NE(drained[0].find("sync_stock: pass 1 drain edildi, devam ediliyor"), std::string::npos);
    }
}

TEST_F(StockSyncTest, TheRequestCarriesTheCursorTheBatchesAndTheMovementsOfItemsWithAUid) {
    // Four movements, of which two travel. m-2 belongs to item 31, which has no uid, and m-4 is
    // already marked as sent. The delta of m-3 is too large for a double, so SQLite stores
    // infinity, which JSON cannot express.
    exec(
        "INSERT INTO stock_items (local_id, uid, name, updated_at) VALUES (30, 's-1', 'Süt', 'x'), (31, NULL, 'Un', "
        "'x');"
        "INSERT INTO stock_movements (local_id, uid, stock_item_id, delta, reason, ref_order_uid, created_at, "
        "synced_at) VALUES "
        "(1, 'm-1', 30, -0.25, 'sale', 'o-1', '2026-03-01T10:00:00+00:00', NULL),"
        "(2, 'm-2', 31, 5, 'adjust', NULL, '2026-03-01T10:01:00+00:00', NULL),"
        "(3, 'm-3', 30, 9e999, 'adjust', NULL, '2026-03-01T10:02:00+00:00', NULL),"
        "(4, 'm-4', 30, 1, 'adjust', NULL, '2026-03-01T10:03:00+00:00', '2026-03-01T10:04:00+00:00')");
    queue("stock.upsert", "s-1", 30);
    queue("recipe.upsert", "r-1", 7);
    // Stored as text but sent as a number.
    set_meta("stock_cursor", "41");
    // An empty object is a valid answer: no verdicts, no delta and no cursor.
    answer(Json::object());
    run_ok();
    const Json body = bodies().at(0);
    EXPECT_EQ(body["since"], 41);
    ASSERT_EQ(body["stock_changes"].size(), 1u);
    EXPECT_EQ(body["stock_changes"][0]["uid"], "s-1");
    ASSERT_EQ(body["recipe_changes"].size(), 1u);
    EXPECT_EQ(body["recipe_changes"][0]["uid"], "r-1");
    // The infinite delta of m-3 goes out as null instead of holding the movement back, and a
    // missing order reference is sent as null, not left out.
    const Json expected = Json::parse(R"([
        {"uid": "m-1", "stock_item_uid": "s-1", "delta": -0.25, "reason": "sale", "ref_order_uid": "o-1",
         "created_at": "2026-03-01T10:00:00+00:00"},
        {"uid": "m-3", "stock_item_uid": "s-1", "delta": null, "reason": "adjust", "ref_order_uid": null,
         "created_at": "2026-03-01T10:02:00+00:00"}])");
    EXPECT_EQ(body["movements"], expected);
    auto request = cloud.last("POST", kStockSyncPath);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->header("Authorization"), "Bearer device-token");
}

TEST_F(StockSyncTest, VerdictsMarkTheirRowsAndAConflictCountsAsTaken) {
    struct Case {
        const char* label;
        Json verdict;
        bool synced;
        const char* last_error;
    };
    // Only the exact reason "conflict" turns a refusal into a taken row; "Conflict" stays refused
    // with the general text. An `accepted` that is the text "no" does not count as yes. A verdict
    // for x-2 says nothing about x-1, which stays unsent without an error.
    const Case cases[] = {
        {"accepted missing", {{"uid", "x-1"}}, true, ""},
        {"refused as conflict", {{"uid", "x-1"}, {"accepted", false}, {"reason", "conflict"}}, true, ""},
        {"stock denied",
         {{"uid", "x-1"}, {"accepted", "no"}, {"reason", "cap_stock_denied"}},
         false,
         "yetki:stok yetkisi kapalı — işletme panelinden açın"},
        {"other reason",
         {{"uid", "x-1"}, {"accepted", false}, {"reason", "Conflict"}},
         false,
         "yetki:sunucu bu değişikliği yetki nedeniyle reddetti"},
        {"another uid", {{"uid", "x-2"}, {"accepted", false}}, false, ""},
    };
    // Both lists must follow the same rules, so every verdict runs once for stock and once for
    // recipes.
    for (const char* list : {"stock_applied", "recipe_applied"}) {
        const std::string operation = std::string_view(list) == "stock_applied" ? "stock.upsert" : "recipe.upsert";
        for (const Case& c : cases) {
            SCOPED_TRACE(fmt::format("{} {}", list, c.label));
            exec("DELETE FROM sync_queue");
            queue(operation, "x-1", 1);
            // The same uid in the other list names no row of this batch.
            queue(operation == "stock.upsert" ? "recipe.upsert" : "stock.upsert", "x-1", 2);
            answer({{list, {c.verdict}}});
            run_ok();
            // The row counts as unsent exactly when the verdict did not take it.
            EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM sync_queue WHERE synced_at IS NULL AND operation = '{}'",
                                        operation)),
                      c.synced ? 0 : 1);
            EXPECT_EQ(
                text(fmt::format("SELECT COALESCE(last_error, '') FROM sync_queue WHERE operation = '{}'", operation)),
                c.last_error);
            // The row with the same uid under the other operation must be untouched, which shows
            // that verdicts are matched within their own list.
            EXPECT_EQ(
                count("SELECT COUNT(*) FROM sync_queue WHERE synced_at IS NULL AND operation <> '" + operation + "'"),
                1);
        }
    }
}

// The local row has revision 5, and an element is written when its revision is equal or higher.
TEST_F(StockSyncTest, AStockItemDeltaIsWrittenByRevWithItsColumnRules) {
    struct Case {
        const char* label;
        Json element;
        // name|unit|qty|low|cost|server|rev|source|deleted|sku
        const char* row;
    };
    const Json full = {{"sku", "SUT-1"},    {"name", "Süt"},        {"unit", "lt"},
                       {"qty_on_hand", 12}, {"low_threshold", 2.5}, {"unit_cost_cents", 350}};
    // The revision "6" is read from text. Fields missing from the data fall back to an empty name,
    // the unit adet, quantity 0 and no threshold, while cost 250 and server id 77 are kept. A
    // quantity is read from the text "12.5", but "12,5" gives 0; a threshold sent as text and a
    // sku sent as a number are dropped. A new uid starts at revision 1 with cost 0.
    const Case cases[] = {
        {"equal rev overwrites",
         {{"uid", "s-1"}, {"rev", 5}, {"data", full}},
         "Süt|lt|12.0|2.5|350|77|5|platform|0|SUT-1"},
        {"higher rev, server id given",
         {{"uid", "s-1"}, {"rev", "6"}, {"server_id", 9}, {"data", full}},
         "Süt|lt|12.0|2.5|350|9|6|platform|0|SUT-1"},
        {"lower rev changes nothing", {{"uid", "s-1"}, {"rev", 4}, {"data", full}}, "Yerel|kg|3.0|-|250|77|5|pos|0|-"},
        {"quantity as text",
         {{"uid", "s-1"}, {"rev", 5}, {"data", {{"qty_on_hand", "12.5"}}}},
         "|adet|12.5|-|250|77|5|platform|0|-"},
        {"quantity with a comma",
         {{"uid", "s-1"}, {"rev", 5}, {"data", {{"qty_on_hand", "12,5"}}}},
         "|adet|0.0|-|250|77|5|platform|0|-"},
        {"threshold as text",
         {{"uid", "s-1"}, {"rev", 5}, {"data", {{"low_threshold", "7"}, {"unit", ""}}}},
         "|adet|0.0|-|250|77|5|platform|0|-"},
        {"sku that is no text",
         {{"uid", "s-1"}, {"rev", 5}, {"data", {{"sku", 12}, {"name", "Un"}}}},
         "Un|adet|0.0|-|250|77|5|platform|0|-"},
        {"no data, deleted", {{"uid", "s-1"}, {"rev", 5}, {"deleted", "yes"}}, "|adet|0.0|-|250|77|5|platform|1|-"},
        {"a new uid",
         {{"uid", "s-9"}, {"deleted", true}, {"data", {{"name", "Yeni"}}}},
         "Yeni|adet|0.0|-|0|-|1|platform|1|-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        exec("DELETE FROM stock_items");
        // Name Yerel, unit kg, quantity 3, revision 5, server id 77 and cost 250, put back for
        // each case.
        item("(30, 's-1', 'Yerel', 'kg', 3, 5, 77, 250, 'x')");
        const std::string uid = c.element["uid"];
        // The second element has an empty uid and rides along in every case; it must neither be
        // written nor disturb the first.
        answer({{"delta", {{"stock_items", {c.element, {{"uid", ""}, {"data", {{"name", "boş"}}}}}}}}});
        run_ok();
        // Folds the row into one text to compare with `row`: the quantity has one decimal and NULL
        // shows as a dash.
        EXPECT_EQ(text(fmt::format("SELECT name || '|' || unit || '|' || printf('%.1f', qty_on_hand) || '|' || "
                                   "COALESCE(low_threshold, '-') || '|' || unit_cost_cents || '|' || "
                                   "COALESCE(server_id, '-') || '|' || rev || '|' || source || '|' || deleted || '|' "
                                   "|| COALESCE(sku, '-') FROM stock_items WHERE uid = '{}'",
                                   uid)),
                  c.row);
        EXPECT_EQ(count("SELECT COUNT(*) FROM stock_items WHERE name = 'boş'"), 0) << "no uid: skipped";
        EXPECT_EQ(count("SELECT COUNT(*) FROM stock_items WHERE tenant_id <> 0"), 0);
    }
}

TEST_F(StockSyncTest, AnAnswerWithoutDeltaStillMarksFlagsAndMovesTheCursorButReplaysNothing) {
    exec(
        "INSERT INTO menu_items (id, name, uid) VALUES (10, 'Latte', 'i-1');"
        "INSERT INTO stock_items (local_id, uid, name, updated_at) VALUES (30, 's-1', 'Süt', 'x');"
        "INSERT INTO stock_movements (uid, stock_item_id, delta, reason, created_at) VALUES ('m-1', 30, -1, 'sale', "
        "'x');");
    // Both ends of this link already exist in the store, so it stays parked only because no stock
    // answer with a delta has come yet.
    auto parked = park_pending_link(conn(), "recipe", "r-1", 1, false,
                                    {{"menu_item_uid", "i-1"}, {"stock_item_uid", "s-1"}, {"qty_per_unit", 0.2}});
    ASSERT_TRUE(parked) << parked.error().full();
    queue("stock.upsert", "s-1", 30);
    // There is no delta here. The number 7 and the unknown uid among the movements are passed over
    // without failing the answer, and the cursor is accepted as text.
    answer({{"data",
             {{"stock_applied", {{{"uid", "s-1"}}}},
              {"movements_applied", {"m-1", 7, "nowhere"}},
              {"next_cursor", "12"}}}});
    run_ok();
    EXPECT_EQ(unsent(), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM stock_movements WHERE synced_at IS NOT NULL"), 1);
    EXPECT_TRUE(parse_rfc3339(text("SELECT synced_at FROM stock_movements")));
    EXPECT_EQ(meta_or_none("stock_cursor"), "12");
    // The recipe could be written by now, yet it has to wait for an answer that carries a delta.
    EXPECT_EQ(count("SELECT COUNT(*) FROM recipes"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM pending_menu_links"), 1);

    // An answer with a delta, even an empty one, replays the parked lines.
    answer({{"delta", Json::object()}});
    run_ok();
    EXPECT_EQ(text("SELECT menu_item_id || ':' || stock_item_id || ':' || qty_per_unit FROM recipes"), "10:30:0.2");
    EXPECT_EQ(count("SELECT COUNT(*) FROM pending_menu_links"), 0);
    EXPECT_EQ(meta_or_none("stock_cursor"), "12") << "no next_cursor: kept";
}

// Follows a link through three exchanges: parked by a stock answer, passed over by the menu answer
// that brings its items, and written by the next stock answer.
TEST_F(StockSyncTest, ARecipeWhoseItemComesWithTheNextMenuPullIsWrittenByALaterStockAnswer) {
    exec("INSERT INTO stock_items (local_id, uid, name, updated_at) VALUES (30, 's-1', 'Süt', 'x')");
    answer({{"delta",
             {{"recipes",
               {{{"uid", "r-1"},
                 {"rev", 2},
                 {"data", {{"menu_item_uid", "i-1"}, {"stock_item_uid", "s-1"}, {"qty_per_unit", 0.2}}}}}},
              {"menu_item_bundles",
               {{{"uid", "b-1"},
                 {"data", {{"bundle_item_uid", "i-2"}, {"included_item_uid", "i-1"}, {"qty_limit", 1}}}}}}}},
            {"next_cursor", 3}});
    run_ok();
    // The inner ORDER BY settles the order of the joined text. The bundle came without a revision
    // and is parked with 1; the recipe keeps its 2.
    EXPECT_EQ(text("SELECT group_concat(kind || ':' || uid || ':' || rev, ',') FROM (SELECT * FROM pending_menu_links "
                   "ORDER BY uid)"),
              "bundle:b-1:1,recipe:r-1:2");
    EXPECT_EQ(meta_or_none("stock_cursor"), "3");

    cloud.script("POST", kMenuSyncPath,
                 Answer::json(200, {{"delta",
                                     {{{"kind", "item"}, {"uid", "i-1"}, {"data", {{"name", "Latte"}}}},
                                      {{"kind", "item"}, {"uid", "i-2"}, {"data", {{"name", "Kahvaltı menüsü"}}}}}}}));
    auto menu = sync_menu(*handle, paired);
    ASSERT_TRUE(menu) << menu.error().full();
    EXPECT_EQ(count("SELECT COUNT(*) FROM pending_menu_links"), 2) << "the menu answer replays only its own links";

    // The delta lists no items at all; its presence is enough to replay the parked links.
    answer({{"delta", {{"stock_items", Json::array()}}}, {"next_cursor", 4}});
    run_ok();
    // Revision 2 came with the first answer and has survived the parking.
    EXPECT_EQ(text("SELECT m.name || ':' || r.qty_per_unit || ':' || r.rev FROM recipes r JOIN menu_items m ON m.id = "
                   "r.menu_item_id"),
              "Latte:0.2:2");
    EXPECT_EQ(text("SELECT b.name || '>' || i.name || ':' || x.qty_limit FROM menu_item_bundles x JOIN menu_items b ON "
                   "b.id = x.bundle_item_id JOIN menu_items i ON i.id = x.included_item_id"),
              "Kahvaltı menüsü>Latte:1");
    EXPECT_EQ(count("SELECT COUNT(*) FROM pending_menu_links"), 0);
}

// The whole answer has to be applied in one transaction, or a failure halfway would leave rows
// marked as sent while the changes that came with them are missing.
TEST_F(StockSyncTest, AWriteFailingMidAnswerLeavesEverythingAsBefore) {
    exec(
        "INSERT INTO stock_items (local_id, uid, name, qty_on_hand, rev, updated_at) VALUES (30, 's-1', 'Süt', 4, 1, "
        "'x');"
        "INSERT INTO stock_movements (uid, stock_item_id, delta, reason, created_at) VALUES ('m-1', 30, -1, 'sale', "
        "'x');"
        "CREATE TRIGGER refuse_boom BEFORE INSERT ON stock_items WHEN NEW.uid = 'boom' "
        "BEGIN SELECT RAISE(ABORT, 'yazilamadi'); END;");
    // With the movement above and the cursor below, each kind of thing an answer changes has a
    // known value to return to.
    queue("stock.upsert", "s-1", 30);
    set_meta("stock_cursor", "5");
    // s-1 stands before boom and has the higher revision, so it would be written before the
    // trigger aborts the insert of boom. The verdicts and the new cursor are valid as well, which
    // leaves the trigger as the one cause of failure.
    answer({{"stock_applied", {{{"uid", "s-1"}}}},
            {"movements_applied", {"m-1"}},
            {"delta",
             {{"stock_items",
               {{{"uid", "s-1"}, {"rev", 9}, {"data", {{"name", "Tam yağlı süt"}, {"qty_on_hand", 40}}}},
                {{"uid", "boom"}, {"data", {{"name", "x"}}}}}}}},
            {"next_cursor", 9}});
    auto failed = run();
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().full().find("yazilamadi"), std::string::npos) << failed.error().full();
    // The queue row, the movement, the item and the cursor are all as they were. Had the cursor
    // moved to 9, the next exchange would no longer ask for the delta that was lost.
    EXPECT_EQ(unsent(), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM stock_movements WHERE synced_at IS NULL"), 1);
    EXPECT_EQ(text("SELECT name || ':' || qty_on_hand || ':' || rev FROM stock_items WHERE uid = 's-1'"), "Süt:4.0:1");
    EXPECT_EQ(meta_or_none("stock_cursor"), "5");
}

TEST_F(StockSyncTest, StatusesOtherThanSuccessWriteNothing) {
    queue("stock.upsert", "s-1", 30);
    // A 404 is no error, but its body is not read as an answer: the verdict for s-1 in it must not
    // mark the row.
    cloud.script("POST", kStockSyncPath, Answer::json(404, {{"stock_applied", {{{"uid", "s-1"}}}}}));
    run_ok();
    EXPECT_EQ(unsent(), 1);

    cloud.script("POST", kStockSyncPath, Answer::json(503, Json::object()));
    auto failed = run();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "stok sync hatasi: HTTP 503");

    // Status 200 with a body that is not JSON, or with none, is a failure and not an answer
    // without changes.
    for (const char* body : {"<html>proxy</html>", ""}) {
        cloud.script("POST", kStockSyncPath, Answer::text(200, body));
        EXPECT_FALSE(run()) << body;
    }
    EXPECT_EQ(unsent(), 1);
    EXPECT_EQ(meta_or_none("stock_cursor"), "0");

    cloud.clear_log();
    // A token of just a space counts as none, so the run succeeds without sending a request.
    paired.device_token = " ";
    run_ok();
    EXPECT_EQ(cloud.count("POST", kStockSyncPath), 0u);
}

}  // namespace
}  // namespace tavolin::sync
