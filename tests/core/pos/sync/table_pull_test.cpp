/*
 * Checks how pull_tables and pull_remote_orders copy the cloud's table list and remote orders into
 * the local database. Each test scripts the fake cloud's answers, runs a pull through the fixture,
 * and reads the result back with SQL or from the cloud's request log. The cases cover lenient
 * field reading, local changes that are still waiting in the outbox, the stored paging cursor, and
 * what a failed write or HTTP status leaves behind.
 */
#include "core/pos/sync/table_pull.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/pos/store/meta.hpp"
#include "core/pos/tables/tables.hpp"
#include "tests/core/pos/store/log_capture.hpp"
#include "tests/core/pos/sync/sync_test_support.hpp"
#include "tests/support/fake_cloud.hpp"

namespace tavolin::sync {
namespace {

using namespace testing;
using test::Answer;
using Json = nlohmann::json;

class TablePullTest : public PairedDb {
public:
    void SetUp() override { PairedDb::SetUp(); }

    // A scripted answer stays in force for later requests, so a test can pull twice without
    // scripting the cloud again.
    void tables_answer(const Json& body) { cloud.script("GET", kTablesPath, Answer::json(200, body)); }
    Status tables() { return pull_tables(*handle, paired); }
    Status orders() { return pull_remote_orders(*handle, paired); }
    // Joins a whole row into one string for comparison. In SQLite a single NULL operand makes the
    // whole || result NULL, so queries wrap columns that may be null in COALESCE. A failed query
    // gives "?" and an empty result gives "NULL".
    std::string text(std::string_view sql) {
        auto v = conn().query_value<std::string>(sql);
        if (!v) {
            ADD_FAILURE() << v.error().full();
            return "?";
        }
        return v->value_or("NULL");
    }
    // Opens the bill directly in the local store, without the cloud. On failure it records the
    // error and returns 0.
    std::int64_t open_bill(std::int64_t table_id) {
        auto id = tables::open_session_row(conn(), table_id, 2, "M", std::nullopt, 0, at(0));
        EXPECT_TRUE(id) << id.error().full();
        return id.value_or(0);
    }
};

TEST_F(TablePullTest, TheListIsMirroredLeniently) {
    // Three entries with mixed types: ids and capacity may arrive as numeric text, and the entry
    // without an id is skipped, which leaves two rows.
    tables_answer(
        {{"data",
          {{{"id", "12"},
            {"table_no", "12"},
            {"label", "Pencere"},
            {"capacity", "4"},
            {"sort_order", 3},
            {"zone", "Salon"},
            {"online_paid", "5"},
            {"payment_lock", 1},
            {"tenant_id", 9}},
           {{"table_no", "kimliksiz"}},
           {{"id", 13}, {"table_no", 7}, {"status", "reserved"}, {"online_paid", 12.5}, {"payment_lock", true}}}}});
    ASSERT_TRUE(tables());
    EXPECT_EQ(count("SELECT COUNT(*) FROM tables"), 2);
    // The missing status becomes "available". Payment fields are read strictly: the text "5" gives
    // 0.0 and the number 1 does not count as a lock, so neither can mark a table as paid or
    // locked.
    EXPECT_EQ(text("SELECT table_no || '|' || label || '|' || capacity || '|' || status || '|' || server_status || "
                   "'|' || sort_order || '|' || zone || '|' || online_paid || '|' || payment_lock || '|' || tenant_id "
                   "FROM tables WHERE id = 12"),
              "12|Pencere|4|available|available|3|Salon|0.0|0|9");
    // A table_no sent as the number 7 is stored as empty text, while a numeric online_paid and a
    // boolean payment_lock are taken as sent.
    EXPECT_EQ(text("SELECT table_no || '|' || COALESCE(label, 'NULL') || '|' || status || '|' || online_paid || '|' "
                   "|| payment_lock || '|' || COALESCE(zone, 'NULL') FROM tables WHERE id = 13"),
              "|NULL|reserved|12.5|1|NULL");
    const auto request = cloud.last("GET", kTablesPath);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->header("Authorization"), "Bearer device-token");
}

TEST_F(TablePullTest, AnOpenBillKeepsTheTableOccupiedWhileTheCloudStatusIsKept) {
    // The list is accepted as a bare array as well as under "data".
    tables_answer(Json::array({{{"id", 12}, {"table_no", "12"}}}));
    ASSERT_TRUE(tables());
    open_bill(12);
    tables_answer(Json::array({{{"id", 12}, {"table_no", "12"}, {"status", "reserved"}}}));
    ASSERT_TRUE(tables());
    // The two columns part here: status shows "occupied" because of the local bill, and
    // server_status keeps the cloud's "reserved".
    EXPECT_EQ(text("SELECT status || '|' || server_status FROM tables WHERE id = 12"), "occupied|reserved");
}

TEST_F(TablePullTest, AReleasedLockClearsItsTimeAndAHeldOneKeepsIt) {
    tables_answer(Json::array({{{"id", 12}, {"table_no", "12"}, {"payment_lock", true}}}));
    ASSERT_TRUE(tables());
    // Puts a known time on the lock. The next pull brings the same held lock and must not restart
    // that time.
    exec("UPDATE tables SET payment_lock_since = '2026-01-01T10:00:00+00:00' WHERE id = 12");
    ASSERT_TRUE(tables());
    EXPECT_EQ(text("SELECT payment_lock_since FROM tables WHERE id = 12"), "2026-01-01T10:00:00+00:00");
    tables_answer(Json::array({{{"id", 12}, {"table_no", "12"}, {"payment_lock", false}}}));
    ASSERT_TRUE(tables());
    EXPECT_EQ(text("SELECT payment_lock || '|' || COALESCE(payment_lock_since, 'NULL') FROM tables WHERE id = 12"),
              "0|NULL");
}

TEST_F(TablePullTest, AnswersWithoutAListChangeNothing) {
    // The marker 'eski' in updated_at reveals any write to the row, even one that would store the
    // same values.
    exec("INSERT INTO tables (id, table_no, status, updated_at) VALUES (1, '1', 'available', 'eski')");
    struct Case {
        Answer answer;
        std::optional<std::string> error;
    };
    // In the first case "data" is an object and not a list, so it is ignored without an error. An
    // empty list also succeeds and must not delete the tables already stored. A 404 counts as
    // nothing to pull, while a 500 and a body that is not JSON are errors; "?" accepts any
    // message.
    const std::vector<Case> cases = {
        {Answer::json(200, {{"data", {{"id", 1}, {"table_no", "yeni"}}}}), std::nullopt},
        {Answer::json(200, Json::array()), std::nullopt},
        {Answer::json(200, {{"data", Json::array()}}), std::nullopt},
        {Answer::json(404, {}), std::nullopt},
        {Answer::json(500, {}), "masalar cekilemedi: HTTP 500"},
        {Answer::text(200, "<html>"), "?"},
    };
    for (const Case& c : cases) {
        cloud.script("GET", kTablesPath, c.answer);
        const Status done = tables();
        if (!c.error) {
            EXPECT_TRUE(done) << c.answer.body;
        } else {
            ASSERT_FALSE(done) << c.answer.body;
            if (*c.error != "?") {
                EXPECT_EQ(done.error().message(), *c.error);
            }
        }
        EXPECT_EQ(text("SELECT table_no || '|' || updated_at FROM tables WHERE id = 1"), "1|eski") << c.answer.body;
    }
}

TEST_F(TablePullTest, AnUnpushedLocalChangeWinsUntilItIsSent) {
    // The cloud still shows the state before an offline merge: the order on table 2, no lock on table 1.
    tables_answer(Json::array(
        {{{"id", 1}, {"table_no", "1"}, {"online_paid", 0}, {"payment_lock", false}}, {{"id", 2}, {"table_no", "2"}}}));
    cloud.script("GET", kRemoteOrdersPath,
                 Answer::json(200, {{"orders", {{{"id", 50}, {"table_id", 2}, {"total", 10}, {"status", "new"}}}}}));
    ASSERT_TRUE(tables());
    ASSERT_TRUE(orders());
    const std::int64_t bill = open_bill(1);
    // Imitates the merge locally: order 50 moves from table 2 to table 1, and table 1 takes over a
    // paid amount and a lock the cloud does not know about yet.
    exec("UPDATE remote_orders SET table_id = 1 WHERE server_id = 50");
    exec("UPDATE tables SET online_paid = 30, payment_lock = 1, payment_lock_since = 'kilit' WHERE id = 1");
    enqueue("session.merge", "session.merge:1", bill);
    // Marks the queued row as being about a session; the id given to enqueue above is the bill's,
    // and that bill stands on table 1.
    exec("UPDATE sync_queue SET entity_type = 'session'");

    ASSERT_TRUE(tables());
    ASSERT_TRUE(orders());
    // The cloud sent 0 and no lock, yet 30 and the lock survive, because the unsent row protects
    // the table the bill stands on.
    EXPECT_EQ(text("SELECT online_paid || '|' || payment_lock || '|' || payment_lock_since FROM tables WHERE id = 1"),
              "30.0|1|kilit");
    EXPECT_EQ(count("SELECT table_id FROM remote_orders WHERE server_id = 50"), 1);
    // The moved order's total of 10 is counted for the bill on table 1, so the total follows the
    // local table_id and not the cloud's.
    EXPECT_EQ(text("SELECT '' || remote_total FROM sessions WHERE local_id = 1"), "10.0");

    // Any non-null synced_at ends the protection. The same cloud answers are then applied in full:
    // the payment fields are reset and the order goes back to table 2.
    exec("UPDATE sync_queue SET synced_at = 'x'");
    ASSERT_TRUE(tables());
    ASSERT_TRUE(orders());
    EXPECT_EQ(text("SELECT online_paid || '|' || payment_lock || '|' || COALESCE(payment_lock_since, 'NULL') "
                   "FROM tables WHERE id = 1"),
              "0.0|0|NULL");
    EXPECT_EQ(count("SELECT table_id FROM remote_orders WHERE server_id = 50"), 2);
}

TEST_F(TablePullTest, AnOrderOfTheBillsOrdersHoldsTheTableToo) {
    tables_answer(Json::array({{{"id", 1}, {"table_no", "1"}, {"online_paid", 8}}}));
    ASSERT_TRUE(tables());
    const std::int64_t bill = open_bill(1);
    exec(
        fmt::format("INSERT INTO orders (local_id, session_local_id, table_id, local_order_no, local_order_ref, "
                    "created_at) VALUES (77, {}, 1, 1, 'r1', 'x')",
                    bill));
    // The queued row names order 77, not the bill. The table is found through the order, so the
    // local 3 must survive a cloud that still says 8.
    enqueue("order.update", "order.update:77", 77);
    exec("UPDATE tables SET online_paid = 3 WHERE id = 1");
    ASSERT_TRUE(tables());
    EXPECT_EQ(text("SELECT '' || online_paid FROM tables WHERE id = 1"), "3.0");
}

// Without a cursor argument the key is left out of the body altogether, which is a different case
// from sending an empty string.
Answer page(Json orders_list, bool has_more, std::optional<std::string> cursor = std::nullopt) {
    Json body = {{"orders", std::move(orders_list)}, {"has_more", has_more}};
    if (cursor) body["cursor"] = *cursor;
    return Answer::json(200, body);
}

TEST_F(TablePullTest, PagingEndsOnAnEmptyPageAndNeverPassesTen) {
    // The empty second page ends the pull although it says has_more, so the third page is never
    // requested. Its cursor is still stored, which is why "c2" is expected after two requests.
    cloud.script("GET", kRemoteOrdersPath,
                 {page({{{"id", 1}}}, true, "c1"), page(Json::array(), true, "c2"), page({{{"id", 2}}}, true)});
    ASSERT_TRUE(orders());
    EXPECT_EQ(cloud.count("GET", kRemoteOrdersPath), 2u);
    EXPECT_EQ(store::meta_get(conn(), "remote_orders_cursor"), "c2");

    cloud.clear_log();
    // This one page repeats and always promises more, so only the limit of ten requests ends the
    // loop.
    cloud.script("GET", kRemoteOrdersPath, page({{{"id", 3}}}, true, "c3"));
    ASSERT_TRUE(orders());
    EXPECT_EQ(cloud.count("GET", kRemoteOrdersPath), 10u);
}

TEST_F(TablePullTest, TheCursorIsPercentEncodedAndAnEmptyOneKeepsTheStoredOne) {
    set_meta("remote_orders_cursor", "2026-01-01T10:00:00+03:00");
    // The first answer carries an empty cursor and the second none. Neither may replace the stored
    // value, or the next pull would lose its starting point.
    cloud.script("GET", kRemoteOrdersPath, {page({{{"id", 1}}}, false, ""), page({{{"id", 1}}}, false)});
    ASSERT_TRUE(orders());
    auto request = cloud.last("GET", kRemoteOrdersPath);
    ASSERT_TRUE(request);
    // The colon becomes %3A and the plus %2B. A bare plus in a query is commonly read as a space,
    // which would spoil the time zone offset.
    EXPECT_EQ(request->query, "limit=200&since=2026-01-01T10%3A00%3A00%2B03%3A00");
    EXPECT_EQ(store::meta_get(conn(), "remote_orders_cursor"), "2026-01-01T10:00:00+03:00");
    ASSERT_TRUE(orders());
    EXPECT_EQ(store::meta_get(conn(), "remote_orders_cursor"), "2026-01-01T10:00:00+03:00");

    set_meta("remote_orders_cursor", "");
    ASSERT_TRUE(orders());
    request = cloud.last("GET", kRemoteOrdersPath);
    ASSERT_TRUE(request);
    // An empty stored cursor is treated like a missing one, so no "since" parameter is sent.
    EXPECT_EQ(request->query, "limit=200");
    // Letters, digits and - . _ ~ pass unchanged; everything else is encoded byte by byte, so "ğ"
    // becomes its two UTF-8 bytes C4 and 9F.
    EXPECT_EQ(percent_encode("aZ09-._~ /ğ"), "aZ09-._~%20%2F%C4%9F");
}

TEST_F(TablePullTest, AnOrderIsStoredWithItsLinesReadLeniently) {
    cloud.script(
        "GET", kRemoteOrdersPath,
        page({{{"id", "9"},
               {"table_id", "4"},
               {"session_id", 70},
               {"order_no", 3},
               {"status", "new"},
               {"source", "qr"},
               {"total", "42.5"},
               {"customer_note", "acele"},
               {"kds_prepared", "yes"},
               {"created_at", "t1"},
               {"items",
                {{{"name_snapshot", "Çay"}, {"unit_price", "10"}, {"line_total", 10}, {"service_type", "PAKET"}},
                 {{"name_snapshot", "Simit"},
                  {"qty", 2},
                  {"line_note", "sıcak"},
                  {"service_type", "paket"},
                  {"modifiers", {{{"name", "susam"}}}}}}}}},
             false));
    ASSERT_TRUE(orders());
    // Numeric text is accepted for id, table_id and total. Missing fields are filled in: subtotal
    // takes the total of 42.5, currency is TRY, tenant_id is 0 and session_status is "open". The
    // text "yes" counts as prepared.
    EXPECT_EQ(text("SELECT tenant_id || '|' || table_id || '|' || session_server_id || '|' || session_status || '|' "
                   "|| order_no || '|' || status || '|' || source || '|' || subtotal || '|' || total || '|' || "
                   "currency || '|' || customer_note || '|' || created_at || '|' || COALESCE(updated_at, 'NULL') || "
                   "'|' || kds_prepared FROM remote_orders WHERE server_id = 9"),
              "0|4|70|open|3|new|qr|42.5|42.5|TRY|acele|t1|NULL|1");
    // Lines are stored in one fixed shape, with absent fields written as null, a quantity of 1, a
    // price of 0.0 or an empty list. The service type is matched with case, so "PAKET" falls back
    // to "dinein" while "paket" is kept.
    EXPECT_EQ(text("SELECT items_json FROM remote_orders WHERE server_id = 9"),
              R"([{"name_snapshot":"Çay","qty":1,"unit_price":10.0,"line_total":10.0,"line_note":null,)"
              R"("station":null,"status":null,"menu_item_uid":null,"modifiers":[],"service_type":"dinein"},)"
              R"({"name_snapshot":"Simit","qty":2,"unit_price":0.0,"line_total":0.0,"line_note":"sıcak",)"
              R"("station":null,"status":null,"menu_item_uid":null,"modifiers":[{"name":"susam"}],)"
              R"("service_type":"paket"}])");
}

TEST_F(TablePullTest, OrdersRaiseTheOpenBillsRemoteTotal) {
    exec("INSERT INTO tables (id, table_no, status, updated_at) VALUES (5, '5', 'available', 'x')");
    const std::int64_t bill = open_bill(5);
    cloud.script("GET", kRemoteOrdersPath,
                 page({{{"id", 1}, {"table_id", 5}, {"total", 40.5}, {"status", "new"}},
                       {{"id", 2}, {"table_id", 5}, {"total", 99}, {"status", "cancelled"}}},
                      false));
    ASSERT_TRUE(orders());
    // Only order 1 counts; the 99 of the cancelled order is left out of the bill's total.
    EXPECT_EQ(text(fmt::format("SELECT '' || remote_total FROM sessions WHERE local_id = {}", bill)), "40.5");
    // The same order again, changed: upserted by server_id.
    cloud.script("GET", kRemoteOrdersPath, page({{{"id", 1}, {"table_id", 5}, {"total", 20}}}, false));
    ASSERT_TRUE(orders());
    EXPECT_EQ(count("SELECT COUNT(*) FROM remote_orders"), 2);
    // The total is worked out again from the stored orders and not added to, so the result is 20.0
    // and not 60.5.
    EXPECT_EQ(text(fmt::format("SELECT '' || remote_total FROM sessions WHERE local_id = {}", bill)), "20.0");
}

TEST_F(TablePullTest, AnOrderThatCannotBeWrittenHoldsThePageForTheNextPass) {
    store::testing::LogCapture log;
    // Makes the database refuse exactly one order of the page, which shows that its neighbours 6
    // and 8 are still written.
    exec(
        "CREATE TEMP TRIGGER refuse_seven BEFORE INSERT ON remote_orders WHEN NEW.server_id = 7 "
        "BEGIN SELECT RAISE(ABORT, 'bozuk kayit'); END");
    cloud.script("GET", kRemoteOrdersPath, page({{{"id", 6}}, {{"id", 7}}, {{"id", 8}}}, true, "c1"));
    const Status failed = orders();
    ASSERT_FALSE(failed);
    // The page promises more, but the pull stops after it. The cursor is not stored either, since
    // moving past this page would lose order 7 for good.
    EXPECT_EQ(cloud.count("GET", kRemoteOrdersPath), 1u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM remote_orders"), 2);
    EXPECT_EQ(store::meta_get(conn(), "remote_orders_cursor"), std::nullopt);
    EXPECT_TRUE(log.has("pull_remote_orders: siparis 7 (server_id) uygulanamadi, atlanip devam edildi: "));

    exec("DROP TRIGGER refuse_seven");
    cloud.clear_log();
    cloud.script("GET", kRemoteOrdersPath, page({{{"id", 6}}, {{"id", 7}}, {{"id", 8}}}, false, "c1"));
    ASSERT_TRUE(orders());
    // No cursor was stored, so the whole page is asked for again. Orders 6 and 8 are updated in
    // place, 7 is added, and only now does the cursor move to "c1".
    EXPECT_EQ(cloud.last("GET", kRemoteOrdersPath)->query, "limit=200");
    EXPECT_EQ(count("SELECT COUNT(*) FROM remote_orders"), 3);
    EXPECT_EQ(store::meta_get(conn(), "remote_orders_cursor"), "c1");
}

TEST_F(TablePullTest, TheOrderPullStopsQuietlyOnA404AndFailsOnOtherStatuses) {
    // A 404 counts as nothing to pull and succeeds; the 503 below is reported as an error with its
    // status.
    cloud.script("GET", kRemoteOrdersPath, Answer::json(404, {}));
    EXPECT_TRUE(orders());
    cloud.script("GET", kRemoteOrdersPath, Answer::json(503, {}));
    const Status failed = orders();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "remote siparisler cekilemedi: HTTP 503");
    cloud.clear_log();
    // The default configuration is not paired with a cloud, so both pulls succeed at once and the
    // cleared log stays empty.
    EXPECT_TRUE(pull_remote_orders(*handle, config::default_config()));
    EXPECT_TRUE(pull_tables(*handle, config::default_config()));
    EXPECT_EQ(cloud.requests().size(), 0u);
}

}  // namespace
}  // namespace tavolin::sync
