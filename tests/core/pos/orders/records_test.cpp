/*
 * Checks how orders and their lines are read back from the database and how the JSON kept with
 * them is parsed and written. Rows are added with the fixture's helpers, adjusted by SQL where a
 * column needs an odd value, and then read through order_by_id or order_items_of. Two kinds of bad
 * data are kept apart: broken JSON text falls back to an empty or absent value, whereas a plain
 * column of the wrong type fails the whole read. Two tests work on JSON text alone and need no
 * database.
 */
#include "core/pos/orders/records.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/core/pos/orders/orders_fixture.hpp"

namespace tavolin::orders {
namespace {

using Json = nlohmann::ordered_json;

class OrderRecords : public testing::OrdersFixture {};

// The order as the database makes it with its defaults, and one full line: every key, in order, with the null
// and 0 defaults of the record.
TEST_F(OrderRecords, OrderByIdGoldenJson) {
    const auto s = add_session(add_table(3));
    const auto o = add_order(s, 43.5, 43.5);
    // The numbers fit together: (12.5 + 2) × 3 = 43.5. The unknown modifier key x must vanish on
    // reading, the missing menu_item_id must come out as null, and no_solo_ticket stored as 2 must
    // read as true.
    sql("INSERT INTO order_items (order_local_id, menu_item_id, name_snapshot, qty, unit_price, modifiers_json, "
        "line_total, line_note, station, allergens, course, business_id, cost_cents, no_solo_ticket) VALUES "
        "(?1, 12, 'Köfte', 3, 12.5, '[{\"name\":\"Ekstra\",\"price_delta\":2,\"id\":4,\"qty\":1,\"x\":true}]', "
        "43.5, 'az pişmiş', 'grill', 'gluten', 2, 3, 1850, 2)",
        o);
    // Refunds are stored in cents but reported in lira, so 1050 becomes a refunded_total of 10.5.
    sql("INSERT INTO refunds (order_local_id, day, created_at, amount_cents, method, scope) "
        "VALUES (?1, '2026-03-01', '2026-03-01T11:00:00+00:00', 1050, 'nakit', 'partial')",
        o);

    auto order = order_by_id(conn(), o);
    ASSERT_TRUE(order) << order.error().full();
    // An ordered JSON object keeps its keys as inserted, so this comparison also fails when a
    // field merely moves.
    EXPECT_EQ(Json(*order).dump(),
              R"({"local_id":1,"server_id":null,"local_order_no":1,"local_order_ref":"A-1","status":"sent",)"
              R"("subtotal":43.5,"total":43.5,"currency":"TRY","customer_note":null,)"
              R"("created_at":"2026-03-01T10:05:00+00:00","printed_at":null,"customer_name":null,)"
              R"("payment_method":null,"payment_status":null,"queue_status":"beklemede","queue_no":null,"day":null,)"
              R"("cash_amount":null,"card_amount":null,"meal_card_amount":null,"meal_card_provider":null,)"
              R"("discount_type":null,"discount_value":0.0,"discount_applied":0.0,"source":"pos","delivery":null,)"
              R"("campaign_id":null,"campaign_name":null,"refunded_total":10.5,"items":[)"
              R"({"local_id":1,"menu_item_id":12,"no_solo_ticket":true,"name_snapshot":"Köfte","qty":3,)"
              R"("unit_price":12.5,"modifiers":[{"name":"Ekstra","price_delta":2.0,"id":4,"menu_item_id":null,)"
              R"("qty":1}],"line_total":43.5,"line_note":"az pişmiş","station":"grill","status":"pending",)"
              R"("pay_method":null,"allergens":"gluten","allergy_note":null,"course":2,"service_type":"dinein",)"
              R"("business_id":3,"cost_cents":1850}]})");
}

TEST_F(OrderRecords, MissingOrderText) {
    auto order = order_by_id(conn(), 77);
    ASSERT_FALSE(order);
    // The texts use plain ASCII letters, siparis and not sipariş, and end with the id that was
    // looked up.
    EXPECT_EQ(order.error().full(), "siparis bulunamadi: 77");
    EXPECT_EQ(session_not_found(5), "adisyon bulunamadi: 5");
    EXPECT_EQ(table_not_found(9), "masa bulunamadi: 9");
}

TEST_F(OrderRecords, LinesComeBackInWrittenOrderVoidedIncluded) {
    const auto o = add_order(add_session(add_table(1)), 0, 0);
    const auto a = add_line(o, 1, 1, 5, 5);
    const auto b = add_line(o, std::nullopt, 2, 3, 6);
    // The first line is voided to show that it keeps its place in the list. Callers that want only
    // live lines must check the status themselves.
    sql("UPDATE order_items SET status = 'void' WHERE local_id = ?1", a);
    auto items = order_items_of(conn(), o);
    ASSERT_TRUE(items) << items.error().full();
    ASSERT_EQ(items->size(), 2u);
    EXPECT_EQ((*items)[0].local_id, a);
    EXPECT_EQ((*items)[0].status, "void");
    EXPECT_FALSE((*items)[0].no_solo_ticket);
    EXPECT_EQ((*items)[1].local_id, b);
    EXPECT_EQ((*items)[1].menu_item_id, std::nullopt);
}

TEST_F(OrderRecords, StoredJsonNeverFailsARead) {
    struct Case {
        const char* delivery_json;  // nullptr: NULL
        const char* modifiers_json;
        std::optional<DeliveryInfo> delivery;
        std::vector<SelectedModifier> modifiers;
    };
    // An empty object still gives a delivery record, with no fields set, while NULL, broken text
    // and an array give none. For modifiers only the name is needed: price falls back to 0,
    // quantity to 1 and the ids to none. The quantity 2.5 isn't a whole number and empties the
    // list, just as a missing name does.
    const Case cases[] = {
        {"{}", "[{\"name\":\"Sos\"}]", DeliveryInfo{}, {{"Sos", 0, std::nullopt, std::nullopt, 1}}},
        {"not json", "not json", std::nullopt, {}},
        {nullptr, "{\"name\":\"Sos\"}", std::nullopt, {}},
        {"[1]", "[{\"price_delta\":1}]", std::nullopt, {}},  // a modifier without a name spoils the whole list
        {R"({"name":"Ayşe","phone":"555","address":null,"extra":1})",
         "[{\"name\":\"A\",\"qty\":2.5}]",
         DeliveryInfo{"Ayşe", "555", std::nullopt, std::nullopt},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.modifiers_json);
        // The position of the case in the array, 0 to 4, plus 10 gives each case a table number of
        // its own, 10 to 14.
        const auto o = add_order(add_session(add_table(static_cast<std::int64_t>(&c - cases) + 10)), 1, 1);
        // The null pointer is turned into an empty optional so that SQL NULL is bound and no
        // string is built from it.
        sql("UPDATE orders SET delivery_json = ?1, discount_value = 0 WHERE local_id = ?2",
            c.delivery_json ? std::optional<std::string>(c.delivery_json) : std::nullopt, o);
        const auto line = add_line(o, 1, 1, 1, 1);
        sql("UPDATE order_items SET modifiers_json = ?1 WHERE local_id = ?2", c.modifiers_json, line);
        auto order = order_by_id(conn(), o);
        ASSERT_TRUE(order) << order.error().full();
        EXPECT_EQ(order->delivery, c.delivery);
        ASSERT_EQ(order->items.size(), 1u);
        EXPECT_EQ(order->items[0].modifiers, c.modifiers);
    }
    EXPECT_TRUE(DeliveryInfo{}.is_empty());
    // Blank fields count as empty, and blank includes the no-break space as well as spaces and
    // tabs.
    EXPECT_TRUE((DeliveryInfo{" \t", "\u00a0", std::nullopt, ""}).is_empty());
    EXPECT_FALSE((DeliveryInfo{std::nullopt, std::nullopt, "Kadıköy", std::nullopt}).is_empty());
}

TEST_F(OrderRecords, AValueOfTheWrongTypeFailsTheRead) {
    const auto o = add_order(add_session(add_table(2)), 1, 1);
    // SQLite keeps text that it can't convert even in an integer column, so such a row can exist.
    // The read must fail and not pass the value off as null or 0.
    sql("UPDATE orders SET queue_no = 'yedi' WHERE local_id = ?1", o);
    EXPECT_FALSE(order_by_id(conn(), o));
    // An integer where a number is read counts as that number.
    sql("UPDATE orders SET queue_no = 7, subtotal = 12, cash_amount = 5 WHERE local_id = ?1", o);
    auto order = order_by_id(conn(), o);
    ASSERT_TRUE(order) << order.error().full();
    EXPECT_DOUBLE_EQ(order->subtotal, 12.0);
    EXPECT_EQ(order->cash_amount, 5.0);
}

TEST(SelectedModifiers, WriteAndReadBack) {
    const std::vector<SelectedModifier> modifiers = {{"Patates", 0, 3, 41, 1},
                                                     {"Ekstra sos", 1.5, std::nullopt, std::nullopt, 2}};
    // Missing ids are written as null and not dropped, and a whole price gets a decimal point, so
    // every modifier has the same five keys.
    const std::string text = write_selected_modifiers(modifiers);
    EXPECT_EQ(text, R"([{"name":"Patates","price_delta":0.0,"id":3,"menu_item_id":41,"qty":1},)"
                    R"({"name":"Ekstra sos","price_delta":1.5,"id":null,"menu_item_id":null,"qty":2}])");
    EXPECT_EQ(read_selected_modifier(text), modifiers);
}

TEST(RemoteOrderItems, RequiredFieldsAndDefaults) {
    // The nested modifiers have no names, yet they come back unchanged: here they are carried as
    // raw JSON and not parsed into modifier records. The unknown key z is dropped.
    const auto items = read_remote_order_items(
        R"([{"name_snapshot":"Çorba","qty":2,"unit_price":40,"line_total":80,"modifiers":[{"a":2},3],"z":0}])");
    ASSERT_EQ(items.size(), 1u);
    // The default is spelled dine_in, unlike the dinein that a local order line carries.
    EXPECT_EQ(items[0].service_type, "dine_in");
    EXPECT_EQ(Json(items[0]).dump(),
              R"({"name_snapshot":"Çorba","qty":2,"unit_price":40.0,"line_total":80.0,"line_note":null,)"
              R"("station":null,"status":null,"menu_item_uid":null,"modifiers":[{"a":2},3],)"
              R"("service_type":"dine_in"})");
    // One item without qty empties the whole list.
    EXPECT_TRUE(read_remote_order_items(R"([{"name_snapshot":"A","qty":1,"unit_price":1,"line_total":1},)"
                                        R"({"name_snapshot":"B","unit_price":1,"line_total":1}])")
                    .empty());
    // Malformed text gives an empty list as well, so a caller can't tell it from a list that had
    // no items.
    EXPECT_TRUE(read_remote_order_items("{").empty());
}

}  // namespace
}  // namespace tavolin::orders
