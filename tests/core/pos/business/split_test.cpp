#include "core/pos/business/split.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/util/json.hpp"
#include "tests/core/pos/business/split_fixture.hpp"

namespace tavolin::business {
namespace {

using namespace testing::sales_times;

class BusinessSplitTest : public testing::SalesFixture {
protected:
    void SetUp() override {
        SalesFixture::SetUp();
        business(2, "Tatlıcı", "T");
        business(3, "Kahveci", "K");
    }
    // "id:gross/discount/net/refund/cost/profit/qty/orders/unknown" per row.
    std::vector<std::string> rows(std::string_view from = kFrom, const std::optional<std::string>& to = kTo) {
        auto r = business_breakdown(conn(), from, to);
        EXPECT_TRUE(r) << r.error().full();
        std::vector<std::string> out;
        if (!r) return out;
        for (const auto& b : *r) {
            out.push_back(fmt::format("{}:{}/{}/{}/{}/{}/{}/{}/{}/{}", b.business_id, b.gross_cents, b.discount_cents,
                                      b.net_cents, b.refund_cents, b.cost_cents, b.profit_cents, b.qty, b.order_count,
                                      b.unknown_cost_qty));
        }
        return out;
    }
    BusinessVerifyResult check(std::string_view from = kFrom, const std::optional<std::string>& to = kTo) {
        auto r = check_business_invariant(conn(), from, to);
        EXPECT_TRUE(r) << r.error().full();
        return r ? *r : BusinessVerifyResult{};
    }
    std::vector<RefundShare> split(std::int64_t refund) {
        auto r = split_by_business(conn(), refund);
        EXPECT_TRUE(r) << r.error().full();
        return r ? *r : std::vector<RefundShare>{};
    }
    using V = std::vector<std::string>;
    using S = std::vector<RefundShare>;
};

TEST_F(BusinessSplitTest, OrderDiscountFallsByGross) {
    // 100.00 with 10.00 off, 60/40: the discount falls 600/400.
    counter({.id = 1, .created_at = kToday, .subtotal = 100, .discount = 10});
    line({.order = 1, .business = 1, .total = 60, .qty = 2, .cost_cents = 1500});
    line({.order = 1, .business = 2, .total = 40});
    // 0.01 over equal gross: the kuruş goes to the lower business id.
    counter({.id = 2, .created_at = kToday, .subtotal = 10, .discount = 0.01});
    line({.order = 2, .business = 3, .total = 5});
    line({.order = 2, .business = 2, .total = 5});
    EXPECT_EQ(rows(),
              (V{"1:6000/600/5400/0/1500/3900/2/1/0", "2:4500/401/4099/0/0/4099/2/2/2", "3:500/0/500/0/0/500/1/1/1"}));
    const auto ok = check();
    EXPECT_TRUE(ok.ok);
    EXPECT_EQ(ok.message, "İşletme dağıtımı tutarlı.");

    auto totals = business_order_totals(conn(), kFrom, kTo);
    ASSERT_TRUE(totals) << totals.error().full();
    ASSERT_EQ(totals->size(), 4u);
    EXPECT_EQ((*totals)[0], (OrderBusinessTotals{1, 1000, 1, 6000, 1500, 2, 0, 0}));
    EXPECT_EQ((*totals)[2], (OrderBusinessTotals{2, 1, 2, 500, 0, 1, 1, 0}));
}

TEST_F(BusinessSplitTest, CampaignDiscountsStayOnTheirLines) {
    // The order says 10.00 off, its lines carry 3.00 and 5.00 of campaign: the lines win and the check tells.
    counter({.id = 1, .created_at = kToday, .subtotal = 100, .discount = 10});
    line({.order = 1, .business = 1, .total = 60, .campaign_cents = 300});
    line({.order = 1, .business = 2, .total = 40, .campaign_cents = 500});
    EXPECT_EQ(rows(), (V{"1:6000/300/5700/0/0/5700/1/1/1", "2:4000/500/3500/0/0/3500/1/1/1"}));
    const auto r = check();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.expected_discount_cents, 1000);
    EXPECT_EQ(r.allocated_discount_cents, 800);
    EXPECT_EQ(r.message,
              "İŞLETME DAĞITIMI DOĞRULANAMADI: indirim dağıtımı tutmuyor (beklenen 1000 kuruş, dağıtılan 800 kuruş, "
              "fark -200)");
}

TEST_F(BusinessSplitTest, WhichOrdersAreTurnover) {
    // Pay-later: created yesterday and paid today counts today; still unpaid counts nowhere.
    counter({.id = 1, .created_at = kYesterday, .subtotal = 10, .paid_at = kToday, .payment_status = "paid"});
    counter({.id = 2, .created_at = kToday, .subtotal = 20, .payment_status = "unpaid"});
    // Void, staff consumption and complimentary orders, and a void line, give nothing.
    counter({.id = 3, .created_at = kToday, .subtotal = 30, .status = "void"});
    counter({.id = 4, .created_at = kToday, .subtotal = 40, .source = "personel"});
    counter({.id = 5, .created_at = kToday, .subtotal = 50, .source = "bedelsiz"});
    counter({.id = 6, .created_at = kToday, .subtotal = 7});
    for (std::int64_t id = 1; id <= 6; ++id) line({.order = id, .total = id == 6 ? 7.0 : id * 10.0});
    line({.order = 6, .business = 2, .total = 99, .status = "void"});
    // Both ends belong to the window.
    counter({.id = 7, .created_at = kFrom, .subtotal = 1});
    counter({.id = 8, .created_at = *kTo, .subtotal = 2});
    counter({.id = 9, .created_at = "2026-03-02T00:00:00+00:00", .subtotal = 4});
    line({.order = 7, .total = 1});
    line({.order = 8, .total = 2});
    line({.order = 9, .total = 4});
    EXPECT_EQ(rows(), (V{"1:2000/0/2000/0/0/2000/4/4/4"}));
    EXPECT_EQ(rows(kYesterday, kYesterday), V{}) << "paid today, so not yesterday";
    EXPECT_TRUE(check().ok);
}

TEST_F(BusinessSplitTest, TableBillsCountWhenSettled) {
    // Sent today, closed today: today.
    bill(1, "closed", "2026-03-01T20:00:00+00:00");
    table_order(1, 1, "2026-03-01T18:00:00+00:00", 30);
    line({.order = 1, .business = 2, .total = 30});
    // Sent today, still open at the end of the window and closed the next day: only the next day.
    bill(2, "closed", "2026-03-02T01:00:00+00:00");
    table_order(2, 2, "2026-03-01T22:00:00+00:00", 50);
    line({.order = 2, .total = 50});
    // Written off, or still open (carried over): no turnover at all.
    bill(3, "written_off", "2026-03-01T21:00:00+00:00");
    table_order(3, 3, kToday, 70);
    line({.order = 3, .total = 70});
    bill(4, "open", std::nullopt);
    table_order(4, 4, kToday, 90);
    line({.order = 4, .total = 90});
    EXPECT_EQ(rows(), (V{"2:3000/0/3000/0/0/3000/1/1/1"}));
    EXPECT_EQ(rows("2026-03-02T00:00:00+00:00", "2026-03-02T23:59:59+00:00"), (V{"1:5000/0/5000/0/0/5000/1/1/1"}));
    EXPECT_EQ(rows("1970-01-01T00:00:00Z", std::nullopt),
              (V{"1:5000/0/5000/0/0/5000/1/1/1", "2:3000/0/3000/0/0/3000/1/1/1"}));
    EXPECT_TRUE(check().ok);
    EXPECT_EQ(check().expected_gross_cents, 3000);
}

TEST_F(BusinessSplitTest, RefundSplits) {
    counter({.id = 1, .created_at = kToday, .subtotal = 15});
    line({.order = 1, .business = 1, .total = 10, .item = 11});
    line({.order = 1, .business = 2, .total = 5, .item = 12});
    line({.order = 1, .business = 3, .total = 8, .item = 13, .status = "void"});

    // Full: by the weight of the non-void lines.
    refund(1, 1, kToday, 1000);
    EXPECT_EQ(split(1), (S{{1, 667}, {2, 333}}));
    // Partial by lines: the refund's own amount falls over its lines, 14.99 over 10.00 and 5.00 → 999 and 500.
    refund(2, 1, kToday, 1499, "partial", R"([{"name":"a","qty":1,"amount":10.0,"menu_item_id":11},["b",1,5.0,12]])");
    EXPECT_EQ(split(2), (S{{1, 999}, {2, 500}}));
    // The item's first line counts, void or not.
    refund(3, 1, kToday, 300, "partial", R"([{"name":"c","amount":3,"menu_item_id":13}])");
    EXPECT_EQ(split(3), (S{{3, 300}}));
    // One line without an item: the whole refund by weight.
    refund(4, 1, kToday, 600, "partial", R"([{"name":"a","amount":4,"menu_item_id":11},{"name":"x","amount":2}])");
    EXPECT_EQ(split(4), (S{{1, 400}, {2, 200}}));
    // Lines that are not refund lines, or none: by weight.
    for (const char* lines : {"[]", "not json", R"([{"amount":1,"menu_item_id":11}])", R"({"a":1})"}) {
        refund(5, 1, kToday, 300, "partial", lines);
        EXPECT_EQ(split(5), (S{{1, 200}, {2, 100}})) << lines;
        sql("DELETE FROM refunds WHERE local_id = 5");
    }
    // An item that is not on the order: a share without a business, first.
    refund(6, 1, kToday, 700, "partial",
           R"([{"name":"a","amount":5,"menu_item_id":11},{"name":"z","amount":2,"menu_item_id":99}])");
    EXPECT_EQ(split(6), (S{{std::nullopt, 200}, {1, 500}}));
    EXPECT_EQ(split(42), S{}) << "no such refund";
}

TEST_F(BusinessSplitTest, RefundsFallOnTheirBusinessesInTheWindow) {
    // Yesterday's order of businesses 2 and 3, refunded today: today's rows with no turnover.
    counter({.id = 1, .created_at = kYesterday, .subtotal = 30});
    line({.order = 1, .business = 2, .total = 20, .item = 21});
    line({.order = 1, .business = 3, .total = 10, .item = 22});
    refund(1, 1, kToday, 1500);
    // Today's order of business 1 only, with a refund line of an item it does not hold: booked to business 1.
    counter({.id = 2, .created_at = kToday, .subtotal = 10});
    line({.order = 2, .business = 1, .total = 10, .item = 31});
    refund(2, 2, kToday, 300, "partial", R"([{"name":"z","amount":3,"menu_item_id":99}])");
    // Today's order of business 2 only: a refund line of an item not on it counts on business 1, though business 1
    // sold nothing in this order.
    counter({.id = 3, .created_at = kToday, .subtotal = 20});
    line({.order = 3, .business = 2, .total = 20, .item = 41});
    refund(3, 3, kToday, 250, "partial", R"([{"name":"z","amount":2.5,"menu_item_id":77}])");
    // A refund outside the window counts nowhere here.
    refund(4, 2, "2026-03-02T09:00:00+00:00", 100);

    EXPECT_EQ(rows(),
              (V{"1:1000/0/1000/550/0/450/1/1/1", "2:2000/0/2000/1000/0/1000/1/1/1", "3:0/0/0/500/0/-500/0/0/0"}));
    EXPECT_TRUE(check().ok) << "refunds are not part of the check";
}

TEST_F(BusinessSplitTest, UnknownBusinessesAndEmptyWindows) {
    counter({.id = 1, .created_at = kToday, .subtotal = 10});
    line({.order = 1, .business = 7, .total = 10});
    auto r = business_breakdown(conn(), kFrom, kTo);
    ASSERT_TRUE(r) << r.error().full();
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ(json::write_ordered(json::OrderedJson((*r)[0])),
              R"j({"business_id":7,"name":"Bilinmeyen (7)","short_code":"?","color":"#888888","gross_cents":1000,)j"
              R"j("discount_cents":0,"net_cents":1000,"refund_cents":0,"cost_cents":0,"profit_cents":1000,"qty":1,)j"
              R"j("order_count":1,"unknown_cost_qty":1})j");
    sql("UPDATE order_items SET business_id = 2");
    auto named = business_breakdown(conn(), kFrom, kTo);
    ASSERT_TRUE(named && named->size() == 1);
    EXPECT_EQ((*named)[0].name, "Tatlıcı");
    EXPECT_EQ((*named)[0].short_code, "T");
    EXPECT_EQ((*named)[0].color, "#112233");

    EXPECT_EQ(rows(kYesterday, kYesterday), V{});
    EXPECT_EQ(json::write_ordered(json::OrderedJson(check(kYesterday, kYesterday))),
              R"({"ok":true,"expected_gross_cents":0,"allocated_gross_cents":0,"expected_discount_cents":0,)"
              R"("allocated_discount_cents":0,"message":"İşletme dağıtımı tutarlı."})");
}

TEST_F(BusinessSplitTest, CheckComparesKurus) {
    // 12,345 expected against 12,300 distributed.
    counter({.id = 1, .created_at = kToday, .subtotal = 123.45});
    line({.order = 1, .total = 123});
    auto r = check();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message,
              "İŞLETME DAĞITIMI DOĞRULANAMADI: ciro dağıtımı tutmuyor (beklenen 12345 kuruş, dağıtılan 12300 kuruş, "
              "fark -45)");
    // Both parts, joined.
    sql("UPDATE orders SET discount_applied = 1");
    sql("UPDATE order_items SET campaign_discount_cents = 50");
    EXPECT_EQ(check().message,
              "İŞLETME DAĞITIMI DOĞRULANAMADI: ciro dağıtımı tutmuyor (beklenen 12345 kuruş, dağıtılan 12300 kuruş, "
              "fark -45); indirim dağıtımı tutmuyor (beklenen 100 kuruş, dağıtılan 50 kuruş, fark -50)");

    // Two orders of 20.005 each: each order is its own kuruş, as each of its lines is.
    sql("DELETE FROM orders");
    sql("DELETE FROM order_items");
    counter({.id = 1, .created_at = kToday, .subtotal = 20.005, .discount = 0.005});
    counter({.id = 2, .created_at = kToday, .subtotal = 20.005, .discount = 0.005});
    line({.order = 1, .total = 20.005});
    line({.order = 2, .total = 20.005});
    r = check();
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.expected_gross_cents, r.allocated_gross_cents);
}

}  // namespace
}  // namespace tavolin::business
