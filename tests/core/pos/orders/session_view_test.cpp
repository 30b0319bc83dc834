/*
 * Checks the view that session_view builds of one bill from its own row, its table, its orders
 * with their lines, and the table's open remote orders. Each test inserts rows through the fixture
 * and reads them back with view(), passing a chosen now. That time matters for server_closed_hint,
 * which depends on the age of the bill, its status, its server id and the status the cloud gave
 * for the table.
 */
#include "core/pos/orders/session_view.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/core/pos/orders/orders_fixture.hpp"

namespace tavolin::orders {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using store::testing::at;

// The bills below open at this moment, apart from the one with a fraction, so kOpened plus a
// duration is a bill of that age.
const SysTime kOpened = at("2026-03-01T10:00:00Z");

class BillView : public testing::OrdersFixture {
protected:
    // The remote session id is fixed at 900 and matches no bill here. The golden bill has no
    // server id and still lists its remote order, so the link between the two is the table id.
    void add_remote(std::int64_t server_id, std::int64_t table_id, std::string_view status,
                    std::string_view session_status = "open") {
        sql("INSERT INTO remote_orders (server_id, table_id, session_server_id, session_status, order_no, status, "
            "source, total, items_json, created_at) VALUES (?1, ?2, 900, ?3, 4, ?4, 'qr', 55.5, "
            "'[{\"name_snapshot\":\"Tost\",\"qty\":1,\"unit_price\":55.5,\"line_total\":55.5}]', "
            "'2026-03-01T10:01:00+00:00')",
            server_id, table_id, session_status, status);
    }
    // The default age of 30 s lies below the 90 s limit of the closed hint, so tests about other
    // fields do not trip it. A failed read is reported and gives an empty view, which lets the
    // caller go on without dereferencing an error.
    SessionView view(std::int64_t session, SysTime now = kOpened + 30s) {
        auto v = session_view(conn(), session, now);
        EXPECT_TRUE(v) << v.error().full();
        return v ? *v : SessionView{};
    }
};

// A fresh bill on a table with a remote order: every key in order, the defaults of a new row, the order's lines
// and refunded_total 0 even where refunds exist.
TEST_F(BillView, GoldenJson) {
    const auto table = add_table(7);
    // The online payment fields of the view come from the table's row, not from the bill, so they
    // are set here.
    sql("UPDATE tables SET online_paid = 20, payment_lock = 1, payment_lock_since = '2026-03-01T10:02:00+00:00' "
        "WHERE id = ?1",
        table);
    const auto s = add_session(table);
    const auto o = add_order(s, 12.5, 12.5);
    add_line(o, 3, 1, 12.5, 12.5);
    sql("INSERT INTO refunds (order_local_id, day, created_at, amount_cents, method, scope) "
        "VALUES (?1, '2026-03-01', '2026-03-01T11:00:00+00:00', 500, 'nakit', 'partial')",
        o);
    add_remote(31, table, "new");

    // Comparing the dumped text also pins the key order, which ordered_json keeps as inserted, and
    // the number form, such as 0.0 rather than 0. The bill's subtotal stays 0.0 beside an order of
    // 12.5, and remote_total stays 0.0 beside a remote order of 55.5: the view shows the stored
    // sums and does not recalculate them.
    EXPECT_EQ(Json(view(s)).dump(),
              R"({"local_id":1,"server_id":null,"table_id":7,"table_no":"7","table_label":null,"status":"open",)"
              R"("guest_count":0,"subtotal":0.0,"service_charge":0.0,"total":0.0,)"
              R"("opened_at":"2026-03-01T10:00:00+00:00","closed_at":null,"orders":[)"
              R"({"local_id":1,"server_id":null,"local_order_no":1,"local_order_ref":"A-1","status":"sent",)"
              R"("subtotal":12.5,"total":12.5,"currency":"TRY","customer_note":null,)"
              R"("created_at":"2026-03-01T10:05:00+00:00","printed_at":null,"customer_name":null,)"
              R"("payment_method":null,"payment_status":null,"queue_status":"beklemede","queue_no":null,)"
              R"("day":null,"cash_amount":null,"card_amount":null,"meal_card_amount":null,)"
              R"("meal_card_provider":null,"discount_type":null,"discount_value":0.0,"discount_applied":0.0,)"
              R"("source":"pos","delivery":null,"campaign_id":null,"campaign_name":null,"refunded_total":0.0,)"
              R"("items":[{"local_id":1,"menu_item_id":3,"no_solo_ticket":false,"name_snapshot":"Çay","qty":1,)"
              R"("unit_price":12.5,"modifiers":[],"line_total":12.5,"line_note":null,"station":"kitchen",)"
              R"("status":"pending","pay_method":null,"allergens":null,"allergy_note":null,"course":1,)"
              R"("service_type":"dinein","business_id":1,"cost_cents":0}]}],)"
              R"("remote_total":0.0,"remote_orders":[{"server_id":31,"table_id":7,"session_server_id":900,)"
              R"("session_status":"open","order_no":4,"status":"new","source":"qr","total":55.5,)"
              R"("customer_note":null,"created_at":"2026-03-01T10:01:00+00:00","updated_at":null,)"
              R"("kds_prepared":false,"items":[{"name_snapshot":"Tost","qty":1,"unit_price":55.5,)"
              R"("line_total":55.5,"line_note":null,"station":null,"status":null,"menu_item_uid":null,)"
              R"("modifiers":[],"service_type":"dine_in"}]}],"server_closed_hint":false,"online_paid":20.0,)"
              R"("payment_lock":true,"payment_lock_since":"2026-03-01T10:02:00+00:00","bill_printed_at":null,)"
              R"("note":null,"note_remind_at":null,"waiter_staff_id":null,"cash_rounding_diff":0.0,)"
              R"("transfer_rev":0,"reopen_rev":0})");
}

TEST_F(BillView, MissingBillAndMissingTable) {
    auto missing = session_view(conn(), 41);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().full(), "adisyon bulunamadi: 41");

    // The bill's table row is gone: no QR payment state.
    const auto s = add_session(99, "2026-03-01T10:00:00+00:00", "open", 5);
    // At one hour old, open and with a server id, this bill meets the other conditions for the
    // hint; only the cloud status is lacking, because there is no table row to hold it.
    const auto v = view(s, kOpened + 1h);
    EXPECT_DOUBLE_EQ(v.online_paid, 0.0);
    EXPECT_FALSE(v.payment_lock);
    EXPECT_EQ(v.payment_lock_since, std::nullopt);
    EXPECT_FALSE(v.server_closed_hint);
}

TEST_F(BillView, ServerClosedHint) {
    struct Case {
        const char* what;
        std::optional<std::string> server_status;
        std::optional<std::int64_t> server_id;
        std::string status;
        std::chrono::seconds age;
        bool hint;
    };
    // The row at 120 s is the base case, and the later rows without a hint each change one
    // condition of it. The age limit is strict: 90 s gives no hint, 91 s does.
    const Case cases[] = {
        {"60 s old", "available", 5, "open", 60s, false},
        {"120 s old", "available", 5, "open", 120s, true},
        {"exactly 90 s old", "available", 5, "open", 90s, false},
        {"91 s old", "available", 5, "open", 91s, true},
        {"case differs", "Available", 5, "open", 120s, false},
        {"cloud shows it occupied", "occupied", 5, "open", 120s, false},
        {"no cloud status", std::nullopt, 5, "open", 120s, false},
        {"not known to the cloud", "available", std::nullopt, "open", 120s, false},
        {"closed bill", "available", 5, "closed", 120s, false},
        {"written off", "available", 5, "written_off", 120s, false},
    };
    std::int64_t table = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new table for each case keeps one case's cloud status from reaching another's bill.
        add_table(++table, c.server_status);
        const auto s = add_session(table, "2026-03-01T10:00:00+00:00", c.status, c.server_id);
        EXPECT_EQ(view(s, kOpened + c.age).server_closed_hint, c.hint);
    }
    // An opening time with a fraction compares as text: ".5" sorts after the whole second.
    add_table(++table, "available");
    const auto s = add_session(table, "2026-03-01T10:00:00.500+00:00", "open", 5);
    // Ninety seconds before this now is 10:00:00+00:00, and '.' sorts after '+', so the opening
    // time does not count as earlier. One second later the limit reads 10:00:01 and the hint
    // appears.
    EXPECT_FALSE(view(s, kOpened + 90s).server_closed_hint);
    EXPECT_TRUE(view(s, kOpened + 91s).server_closed_hint);
}

TEST_F(BillView, RemoteOrdersOnlyOpenOnesInServerIdOrderAndOnlyWhileTheBillIsOpen) {
    const auto table = add_table(8);
    // Order 50 goes in before 20, so the expected 20, 50 shows sorting by server id rather than by
    // insertion.
    add_remote(50, table, "preparing");
    add_remote(20, table, "new");
    add_remote(30, table, "awaiting_approval");
    add_remote(31, table, "pending_payment");
    add_remote(32, table, "cancelled");
    add_remote(33, table, "voided");
    add_remote(40, table, "new", "closed");
    add_remote(60, add_table(9), "new");
    const auto s = add_session(table);

    std::vector<std::int64_t> ids;
    for (const auto& r : view(s).remote_orders) ids.push_back(r.server_id);
    EXPECT_EQ(ids, (std::vector<std::int64_t>{20, 50}));

    // The remote rows are unchanged and still open; the status of the bill alone empties the list.
    sql("UPDATE sessions SET status = 'merged' WHERE local_id = ?1", s);
    EXPECT_TRUE(view(s).remote_orders.empty());
}

TEST_F(BillView, OrdersInIdOrderVoidedIncluded) {
    const auto s = add_session(add_table(4));
    const auto a = add_order(s, 1, 1, "void");
    const auto b = add_order(s, 2, 2);
    // An order on another bill, which must not turn up in this view.
    add_order(add_session(add_table(5)), 3, 3);
    // The lines are added in the reverse order of their orders, so matching lines to orders by
    // position would show up as a mistake only if a line were lost or doubled; the counts below
    // check one line for each order.
    add_line(b, 1, 1, 1, 1);
    add_line(a, 1, 1, 1, 1);
    const auto v = view(s);
    ASSERT_EQ(v.orders.size(), 2u);
    EXPECT_EQ(v.orders[0].local_id, a);
    EXPECT_EQ(v.orders[0].status, "void");
    EXPECT_EQ(v.orders[1].local_id, b);
    EXPECT_EQ(v.orders[0].items.size(), 1u);
    EXPECT_EQ(v.orders[1].items.size(), 1u);
}

}  // namespace
}  // namespace tavolin::orders
