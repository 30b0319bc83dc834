/*
 * Fixes the exact JSON that goes out for a new table order and for a changed order. Each test
 * fills the records by hand, calls the builder and compares the result, mostly as sorted compact
 * text, so a renamed, missing or extra member or a changed number format fails the comparison. No
 * database is involved: what the menu knows reaches table_order_sync_payload as maps keyed by id.
 */
#include "core/pos/bills/order_payload.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/util/json.hpp"

namespace tavolin::bills {
namespace {

TEST(TableOrderSyncPayload, MembersSortedEveryMemberPresentAndTheFallbacks) {
    // server_id stays unset, as for a bill the server has not numbered yet, so session_id and
    // session_ref.server both come out null while the local id is still sent.
    orders::SessionView bill;
    bill.local_id = 4;
    bill.table_id = 3;
    orders::OrderRecord order;
    order.local_order_ref = "POS-0002";
    order.source = "pos";
    order.subtotal = 150;
    order.total = 150;
    order.created_at = "2026-03-01T10:30:00+00:00";

    NewOrderItemInput known;
    known.menu_item_id = 1;
    known.name = "Mantı";
    known.qty = 2;
    known.unit_price = 70;
    known.business_id = 9;  // the menu's business wins
    known.course = 2;
    // The two modifiers differ in what they point to. The first has modifier id 11, which is
    // looked up for its uid. The second has only a companion item id, 3, which is not sent: its id
    // and modifier_uid are both null.
    known.modifiers = {{"Yoğurt", 5, 11, std::nullopt, 1}, {"Acı", 0, std::nullopt, 3, 1}};
    NewOrderItemInput gone;  // its menu item has no row any more
    // Id 2 is in none of the maps passed below, so uid is null and the business falls back to 1,
    // yet the id itself is still sent.
    gone.menu_item_id = 2;
    gone.name = "Eski";
    gone.qty = 1;
    gone.unit_price = 10;
    gone.station = "bar";
    // With no menu item there is no menu business to win, so the line's own business 3 is kept.
    // The qty of 1 and the price of 0.0 in the expected text are the defaults of the fields left
    // unset.
    NewOrderItemInput adhoc;
    adhoc.name = "Özel";
    adhoc.business_id = 3;
    const std::vector<NewOrderItemInput> lines{known, gone, adhoc};

    // The three maps are, in order, item id to uid, modifier id to uid and item id to business.
    // Item 1 therefore gets u-1 and business 2 in place of the 9 on its line, and modifier 11 gets
    // m-11.
    const auto body =
        table_order_sync_payload(bill, order, lines, "key-1", {{1, "u-1"}}, {{11, "m-11"}}, {{1, 2}}, "2026-03-01");
    // Members are sorted at every level, not just the outermost, and whole amounts keep a decimal
    // part (150.0) while counts and ids do not. Unset fields appear as null instead of being
    // dropped; discount_total is 0.0 here.
    EXPECT_EQ(
        json::write_compact_sorted(body),
        R"({"campaign_id":null,"campaign_name":null,"created_at":"2026-03-01T10:30:00+00:00","customer_note":null,)"
        R"("day":"2026-03-01","discount_total":0.0,"discount_type":null,"idempotency_key":"key-1",)"
        R"("local_session_id":4,"order":{"customer_note":null,"items":[)"
        R"({"business_id":2,"course":2,"line_note":null,"menu_item_id":1,"modifiers":[)"
        R"({"id":11,"modifier_uid":"m-11","name":"Yoğurt","price_delta":5.0,"qty":1},)"
        R"({"id":null,"modifier_uid":null,"name":"Acı","price_delta":0.0,"qty":1}],)"
        R"("name":"Mantı","qty":2,"service_type":"dinein","station":"kitchen","uid":"u-1","unit_price":70.0},)"
        R"({"business_id":1,"course":null,"line_note":null,"menu_item_id":2,"modifiers":[],"name":"Eski","qty":1,)"
        R"("service_type":"dinein","station":"bar","uid":null,"unit_price":10.0},)"
        R"({"business_id":3,"course":null,"line_note":null,"menu_item_id":null,"modifiers":[],"name":"Özel",)"
        R"("qty":1,"service_type":"dinein","station":"kitchen","uid":null,"unit_price":0.0}],)"
        R"("local_order_ref":"POS-0002","subtotal":150.0,"total":150.0},"payment_status":null,)"
        R"("session_id":null,"session_ref":{"local":4,"server":null},"source":"pos","table_id":3})");
}

// A menu item without a uid still takes its business from the menu; a free line without a business of its own
// goes to business 1; a known bill carries its server id twice; a price that is no number goes null.
TEST(TableOrderSyncPayload, ItemWithoutUidFreeLineWithoutBusinessAndAKnownBill) {
    orders::SessionView bill;
    bill.local_id = 6;
    bill.server_id = 501;
    bill.table_id = 2;
    orders::OrderRecord order;
    order.local_order_ref = "POS-0007";
    order.source = "pos";
    // The amounts are copied from the order and not added up from the lines: 12.5 is sent although
    // the free line alone costs 15.
    order.subtotal = 12.5;
    order.total = std::nan("");
    order.discount_type = "pct";
    // Goes out under another name, as discount_total.
    order.discount_applied = 2.5;
    order.created_at = "2026-03-02T09:00:00+00:00";
    // Expected twice in the text, once at the top level and once inside order.
    order.customer_note = "az tuzlu";
    order.payment_status = "unpaid";

    NewOrderItemInput no_uid;
    // Item 5 is only in the last map, which gives it business 4; the two uid maps are empty.
    no_uid.menu_item_id = 5;
    no_uid.name = "Çay";
    no_uid.qty = 3;
    // JSON has no way to write infinity or NaN as a number.
    no_uid.unit_price = std::numeric_limits<double>::infinity();
    no_uid.line_note = "demli";
    NewOrderItemInput free_line;
    free_line.name = "Servis";
    free_line.qty = 1;
    free_line.unit_price = 15;
    const std::vector<NewOrderItemInput> lines{no_uid, free_line};

    const auto body = table_order_sync_payload(bill, order, lines, "key-7", {}, {}, {{5, 4}}, "2026-03-02");
    EXPECT_EQ(json::write_compact_sorted(body),
              R"({"campaign_id":null,"campaign_name":null,"created_at":"2026-03-02T09:00:00+00:00",)"
              R"("customer_note":"az tuzlu","day":"2026-03-02","discount_total":2.5,"discount_type":"pct",)"
              R"("idempotency_key":"key-7","local_session_id":6,"order":{"customer_note":"az tuzlu","items":[)"
              R"({"business_id":4,"course":null,"line_note":"demli","menu_item_id":5,"modifiers":[],"name":"Çay",)"
              R"("qty":3,"service_type":"dinein","station":"kitchen","uid":null,"unit_price":null},)"
              R"({"business_id":1,"course":null,"line_note":null,"menu_item_id":null,"modifiers":[],"name":"Servis",)"
              R"("qty":1,"service_type":"dinein","station":"kitchen","uid":null,"unit_price":15.0}],)"
              R"("local_order_ref":"POS-0007","subtotal":12.5,"total":null},"payment_status":"unpaid",)"
              R"("session_id":501,"session_ref":{"local":6,"server":501},"source":"pos","table_id":2})");
}

// A payment method change sends no lines; an edit of the lines passes them in. Amounts that are no number go null.
TEST(OrderUpdatePayload, EveryMemberInNameOrderAndTheLinesOnlyWhenGiven) {
    orders::OrderRecord order;
    // This is the order's local id and goes out as order_local_id; the 3 passed below becomes rev.
    order.local_id = 12;
    order.subtotal = 40;
    order.total = std::nan("");
    order.card_amount = 40;
    order.payment_method = "kart";
    order.customer_name = "Ali";
    // No items argument is given, and the text has no items member at all, not a null one.
    EXPECT_EQ(json::write_compact_sorted(order_update_payload(order, "k-1", 3)),
              R"({"card_amount":40.0,"cash_amount":null,"customer_name":"Ali","customer_note":null,)"
              R"("idempotency_key":"k-1","meal_card_amount":null,"meal_card_provider":null,"order_local_id":12,)"
              R"("payment_method":"kart","rev":3,"subtotal":40.0,"total":null})");
    const auto with_items = order_update_payload(order, "k-2", 4, nlohmann::json::array({{{"qty", 1}}}));
    EXPECT_EQ(with_items["items"], nlohmann::json::parse(R"([{"qty":1}])"));
    // The 12 members of the text above plus items. The count would catch a member that items had
    // pushed out.
    EXPECT_EQ(with_items.size(), 13u);
}

}  // namespace
}  // namespace tavolin::bills
