/*
 * Runs orders through the add-order path against a database prepared by the fixture, then reads
 * back the stored rows or compares the refusal text. Tests build an input with `order_of` and
 * `line`, and pass it to `send` when they need the stored order or to `refusal` when the outcome
 * is enough. `refusal` really sends: an answer of "ok" has stored an order, which counts in later
 * checks of the same test. Line validation and the id lookups are also called directly. The day,
 * the cashier and business conflicts are set through SQL or `put` before sending.
 */
#include "core/pos/bills/add_order.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/util/ids.hpp"
#include "tests/core/pos/bills/bills_fixture.hpp"

namespace tavolin::bills {
namespace {

using testing::BillsFixture;

// Locks business 1. A line without a menu item is caught by it too, as the rolled-back order test
// shows, and storing "[]" under the same key lifts the lock.
constexpr std::string_view kConflict =
    R"([{"device_local_id":1,"name":"Merkez","message":"numara çakıştı","detected_at":"2026-03-01T09:00:00+00:00"}])";

class AddOrderTest : public BillsFixture {};

// Starting from a world in which every check would refuse, each step mends the one refusal reported so far; the
// next refusal seen shows the order in which the checks run.
TEST_F(AddOrderTest, RefusalsComeInTheirOrder) {
    add_menu_item(1, "Çay", 20);
    // Tests that add no staff send without any cashier login. Here a staff row exists and nobody
    // is active, which brings out the login refusal further down.
    const std::int64_t staff = add_staff("Ayşe");
    // Two refusals are planted in one item: it is not on sale, and its daily limit is 0. They
    // surface apart, with the day and login checks between them.
    sql("UPDATE menu_items SET is_available = 0, daily_qty_limit = 0 WHERE id = 1");
    sql("UPDATE sessions SET status = 'closed' WHERE local_id = ?1", bill);
    sql("DELETE FROM day_sessions");
    put("business_conflict_json", kConflict);

    SendOrderInput input = order_of({});
    struct Step {
        std::function<void()> mend;
        std::string expected;
    };
    // The steps hold `input` and `bill` by reference and build on each other: the step that sets
    // the quantity to 1 writes to `items[0]`, which exists only because the step before put a line
    // there. A new check needs its step at the place where the check runs, with its obstacle set
    // up above.
    const std::vector<Step> steps = {
        {[] {}, "adisyon acik degil (kapali adisyona siparis eklenemez)"},
        {[&] { sql("UPDATE sessions SET status = 'open' WHERE local_id = ?1", bill); }, "bos siparis gonderilemez"},
        {[&] { input.items = {line(1, "Çay", 0, 20)}; }, "kalem adedi 1-9999 araliginda olmali: Çay"},
        {[&] { input.items[0].qty = 1; }, "urun su an satista degil (taslak/stok-disi): Çay"},
        {[&] { sql("UPDATE menu_items SET is_available = 1"); }, "POS_ERR:DAY_CLOSED:Önce günü açın (gün açık değil)"},
        {[&] { open_day("2026-03-01T06:00:00+00:00"); },
         "POS_ERR:LOGIN_REQUIRED:Önce kasiyer girişi yapın (aktif kasiyer yok)"},
        {[&] { put("active_staff_id", std::to_string(staff)); }, "gunluk satis limiti doldu (urun 1: kalan 0)"},
        {[&] { sql("UPDATE menu_items SET daily_qty_limit = NULL"); },
         "POS_ERR:BUSINESS_CONFLICT:Merkez işletmesi (1) numara çakışması nedeniyle KİLİTLİ"},
        {[&] { put("business_conflict_json", "[]"); }, "ok"},
    };
    for (const auto& step : steps) {
        step.mend();
        const std::string got = refusal(input);
        // Only the start is compared, because the conflict text goes on after the part given here.
        // Its full wording is checked in the mixed order test.
        EXPECT_EQ(got.substr(0, step.expected.size()), step.expected);
    }
    // Eight attempts were refused and the ninth was stored, so a refusal that left its row behind
    // would raise this count.
    EXPECT_EQ(count("SELECT COUNT(*) FROM orders"), 1);
}

TEST_F(AddOrderTest, MissingBillIsNotFound) {
    auto input = order_of({line(std::nullopt, "Su", 1, 5)});
    input.session_id = 99;
    EXPECT_EQ(refusal(input), "adisyon bulunamadi: 99");
}

TEST_F(AddOrderTest, ClosedWrittenOffAndMergedBillsRefuse) {
    // The three states share one text, so a caller cannot tell a merged bill from a closed one by
    // the message.
    for (const char* status : {"closed", "written_off", "merged"}) {
        sql("UPDATE sessions SET status = ?1 WHERE local_id = ?2", status, bill);
        EXPECT_EQ(refusal(order_of({line(std::nullopt, "Su", 1, 5)})),
                  "adisyon acik degil (kapali adisyona siparis eklenemez)")
            << status;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM orders"), 0);
}

// Needs no fixture, since the validator judges the lines alone, without a database.
TEST(ValidateOrderLines, BoundsOfQuantitiesPricesAndModifiers) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::int64_t qty;
        double price;
        std::vector<SelectedModifier> modifiers;
        std::string expected;  // empty: passes
    };
    // Quantities run from 1 to 9999 and prices from 0 to 1,000,000, both ends included. Negative
    // zero passes because it compares equal to zero. NaN must be refused although it is neither
    // below 0 nor above the maximum, so a check that only looks for those two would let it in. A
    // modifier may lower the price, but not below nothing: 10 - 5 passes, while 1 - 5 makes the
    // line total -4 and is refused.
    const std::vector<Case> cases = {
        {1, 10, {}, ""},
        {9999, 10, {}, ""},
        {0, 10, {}, "kalem adedi 1-9999 araliginda olmali: X"},
        {10000, 10, {}, "kalem adedi 1-9999 araliginda olmali: X"},
        {-1, 10, {}, "kalem adedi 1-9999 araliginda olmali: X"},
        {1, 1'000'000, {}, ""},
        {1, 1'000'000.01, {}, "kalem fiyati gecersiz: X"},
        {1, -0.0, {}, ""},
        {1, -0.01, {}, "kalem fiyati gecersiz: X"},
        {1, nan, {}, "kalem fiyati gecersiz: X"},
        {1, 10, {{"az", -5, std::nullopt, std::nullopt, 1}}, ""},
        {1, 10, {{"çok", 1'000'000.5, std::nullopt, std::nullopt, 1}}, "kalem ek-secim fiyati gecersiz: X"},
        {1, 10, {{"çok", inf, std::nullopt, std::nullopt, 1}}, "kalem ek-secim fiyati gecersiz: X"},
        {1, 10, {{"a", 1, std::nullopt, std::nullopt, 999}}, ""},
        {1, 10, {{"a", 1, std::nullopt, std::nullopt, 1000}}, "kalem ek-secim adedi gecersiz: X"},
        {1, 10, {{"a", 1, std::nullopt, std::nullopt, -1}}, "kalem ek-secim adedi gecersiz: X"},
        {1, 1, {{"indirim", -5, std::nullopt, std::nullopt, 1}}, "kalem satir toplami negatif olamaz: X"},
    };
    for (const auto& c : cases) {
        NewOrderItemInput l;
        l.name = "X";
        l.qty = c.qty;
        l.unit_price = c.price;
        l.modifiers = c.modifiers;
        const std::vector<NewOrderItemInput> lines{l};
        auto s = validate_order_lines(lines);
        EXPECT_EQ(s ? std::string() : s.error().full(), c.expected) << c.qty << " " << c.price;
    }
}

TEST_F(AddOrderTest, CouponReplacesCampaignsAndIsCappedAtTheSubtotal) {
    struct Case {
        std::int64_t cents;
        double discount;
        double total;
        std::optional<std::string> type;
    };
    // The subtotal is 2 × 20 = 40 in each case. A coupon of 250 cents takes 2.5 off and leaves
    // 37.5; one of 10,000 cents would take 100, so it is cut to 40 and the total stops at 0. With
    // 0 cents the discount type stays NULL, yet the coupon's id and name are still written to the
    // campaign columns.
    const std::vector<Case> cases = {
        {250, 2.5, 37.5, "coupon"},
        {10'000, 40, 0, "coupon"},  // over the subtotal
        {0, 0, 40, std::nullopt},   // the coupon is kept, the discount is none
    };
    for (const auto& c : cases) {
        auto input = order_of({line(std::nullopt, "Tost", 2, 20)});
        input.coupon = AppliedCoupon{7, "Hoş geldin", c.cents};
        auto out = send(input);
        ASSERT_TRUE(out) << out.error().full();
        const auto id = out->order_local_id;
        EXPECT_DOUBLE_EQ(value<double>("SELECT subtotal FROM orders WHERE local_id = ?1", id), 40);
        EXPECT_DOUBLE_EQ(value<double>("SELECT discount_applied FROM orders WHERE local_id = ?1", id), c.discount);
        EXPECT_DOUBLE_EQ(value<double>("SELECT discount_value FROM orders WHERE local_id = ?1", id), c.discount);
        EXPECT_DOUBLE_EQ(value<double>("SELECT total FROM orders WHERE local_id = ?1", id), c.total);
        EXPECT_EQ(value<std::int64_t>("SELECT campaign_id FROM orders WHERE local_id = ?1", id), 7);
        EXPECT_EQ(value<std::string>("SELECT campaign_name FROM orders WHERE local_id = ?1", id), "Hoş geldin");
        // Three layers must be told apart: whether the query worked, whether a row was found, and
        // whether the column is NULL. Only the last one is allowed to be empty here, which is why
        // the value is unwrapped twice before comparing.
        auto type =
            conn().query_value<std::optional<std::string>>("SELECT discount_type FROM orders WHERE local_id = ?1", id);
        ASSERT_TRUE(type && *type);
        EXPECT_EQ(**type, c.type) << c.cents;
        // A coupon is kept on the order alone. Its amount is not shared out over the lines, unlike
        // a campaign discount.
        EXPECT_EQ(
            value<std::int64_t>("SELECT SUM(campaign_discount_cents) FROM order_items WHERE order_local_id = ?1", id),
            0);
    }
}

TEST_F(AddOrderTest, LineColumnsFollowTheirRules) {
    struct Case {
        std::optional<std::int64_t> course;
        std::optional<std::string> pay_method;
        std::string service_type;
        std::int64_t stored_course;
        std::optional<std::string> stored_pay;
        std::string stored_service;
    };
    // Courses are held within 1 to 9, so 12 becomes 9 and -3 becomes 1, and a missing course
    // counts as 1. The two texts are matched exactly: "Kart" and "NAKIT" are stored as NULL, and
    // "Paket" or "paket " with its trailing space falls back to "dinein". None of these odd values
    // refuses the order; they are replaced silently.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, "dinein", 1, std::nullopt, "dinein"},
        {0, "kart", "paket", 1, "kart", "paket"},
        {12, "nakit", "Paket", 9, "nakit", "dinein"},
        {5, "Kart", "gel-al", 5, std::nullopt, "dinein"},
        {-3, "NAKIT", "paket ", 1, std::nullopt, "dinein"},
    };
    std::vector<NewOrderItemInput> lines;
    for (const auto& c : cases) {
        auto l = line(std::nullopt, "Kek", 1, 10);
        l.course = c.course;
        l.pay_method = c.pay_method;
        l.service_type = c.service_type;
        lines.push_back(l);
    }
    auto out = send(order_of(lines));
    ASSERT_TRUE(out) << out.error().full();
    // Sorting by `local_id` returns the lines in the order they were inserted, which lets the loop
    // below pair each row with its case.
    auto stmt = conn().prepare(
        "SELECT course, pay_method, service_type FROM order_items WHERE order_local_id = ?1 ORDER BY local_id");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind(1, out->order_local_id));
    for (const auto& c : cases) {
        auto row = stmt->step();
        ASSERT_TRUE(row && *row);
        EXPECT_EQ(*stmt->get<std::int64_t>(0), c.stored_course);
        EXPECT_EQ(*stmt->get<std::optional<std::string>>(1), c.stored_pay);
        EXPECT_EQ(*stmt->get<std::string>(2), c.stored_service);
    }
}

TEST_F(AddOrderTest, DailyLimitCountsTodaysLiveSalesAndEarlierLines) {
    add_menu_item(1, "Künefe", 90);
    sql("UPDATE menu_items SET daily_qty_limit = 10 WHERE id = 1");
    // Sold today: 8 on a live order; a voided order and yesterday's sale do not count.
    const auto live = add_order(bill, 720, 720);
    add_line(live, 1, 8, 90, 720);
    const auto voided = add_order(bill, 90, 90, "void");
    add_line(voided, 1, 5, 90, 450);
    // Written by hand so that `created_at` can lie on the evening before. The following `add_line`
    // takes the order's id from the last insert, so no other insert may come between them.
    sql("INSERT INTO orders (session_local_id, table_id, local_order_no, local_order_ref, subtotal, total, "
        "created_at) VALUES (?1, 3, 2, 'A-2', 0, 0, '2026-02-28T20:00:00+00:00')",
        bill);
    add_line(conn().last_insert_rowid(), 1, 9, 90, 810);

    // Lines of one order share the limit: 10 - 8 leaves 2, the first line takes 1, and the second
    // asks for 2 with 1 left. If the voided 5 or yesterday's 9 counted, the first line would
    // already fail and the message would say 0.
    EXPECT_EQ(refusal(order_of({line(1, "Künefe", 1, 90), line(1, "Künefe", 2, 90)})),
              "gunluk satis limiti doldu (urun 1: kalan 1)");
    // Two more fill the limit exactly, which is allowed. This order is stored, so the next attempt
    // finds 10 sold and nothing left.
    EXPECT_EQ(refusal(order_of({line(1, "Künefe", 1, 90), line(1, "Künefe", 1, 90)})), "ok");
    EXPECT_EQ(refusal(order_of({line(1, "Künefe", 1, 90)})), "gunluk satis limiti doldu (urun 1: kalan 0)");
}

// The day's window starts at its opening, here midnight of the business zone (Istanbul, 21:00 UTC): each case
// sells 3 of its own item (limit 3) in one way, then sends `qty` more.
TEST_F(AddOrderTest, DailyLimitWindowEdgesAndWhatCounts) {
    sql("UPDATE day_sessions SET opened_at = '2026-02-28T21:00:00+00:00'");
    add_menu_item(1, "Çay", 20);
    // A sale at the very second of opening counts, one a second earlier does not. The order's
    // status decides, not the line's: a voided order frees its quantity, but a voided line on a
    // live order still uses up the limit. The latest sale lies one second before 10:30:00, the
    // time the tests' new orders carry.
    const struct {
        const char* what;
        const char* created_at;
        const char* order_status;
        const char* line_status;
        bool other_item;
        std::int64_t qty;
        std::string expected;
    } cases[] = {
        {"23:59:59 the evening before", "2026-02-28T20:59:59+00:00", "sent", "pending", false, 3, "ok"},
        {"00:00:00 of the day", "2026-02-28T21:00:00+00:00", "sent", "pending", false, 1, "kalan 0"},
        {"late in the day", "2026-03-01T10:29:59+00:00", "sent", "pending", false, 1, "kalan 0"},
        {"a voided order", "2026-03-01T09:00:00+00:00", "void", "pending", false, 3, "ok"},
        {"a voided line of a live order", "2026-03-01T09:00:00+00:00", "sent", "void", false, 1, "kalan 0"},
        {"another item", "2026-03-01T09:00:00+00:00", "sent", "pending", true, 3, "ok"},
        {"an earlier day", "2026-02-27T12:00:00+00:00", "served", "pending", false, 3, "ok"},
    };
    // Each case gets an item of its own, starting at 101, so sales stored by earlier cases cannot
    // touch its limit.
    std::int64_t item = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ++item;
        add_menu_item(item, "Künefe", 90);
        sql("UPDATE menu_items SET daily_qty_limit = 3 WHERE id = ?1", item);
        sql("INSERT INTO orders (session_local_id, table_id, local_order_no, local_order_ref, status, subtotal, "
            "total, created_at) VALUES (?1, 3, 1, 'A-1', ?2, 270, 270, ?3)",
            bill, c.order_status, c.created_at);
        // The order inserted just above must still be the last insert here. For the case of
        // another item the sale goes to item 1, which has no limit.
        const auto sold = add_line(conn().last_insert_rowid(), c.other_item ? 1 : item, 3, 90, 270);
        sql("UPDATE order_items SET status = ?1 WHERE local_id = ?2", c.line_status, sold);

        // The quantities are chosen to be decisive: sending 3 succeeds only if none of the earlier
        // sale counts, and sending 1 fails only if all 3 of it do.
        const std::string got = refusal(order_of({line(item, "Künefe", c.qty, 90)}));
        if (c.expected == "ok") {
            EXPECT_EQ(got, "ok");
        } else {
            EXPECT_EQ(got, fmt::format("gunluk satis limiti doldu (urun {}: {})", item, c.expected));
        }
    }
}

TEST_F(AddOrderTest, RepeatedRequestIdReturnsTheFirstOrderEvenOnAClosedBill) {
    auto first = send(order_of({line(std::nullopt, "Su", 1, 5)}), "istek-1");
    ASSERT_TRUE(first) << first.error().full();
    EXPECT_EQ(first->kind, AddOrderOutcome::Kind::created);

    // With the bill and the day both closed, a new order would be refused. The repeat still
    // succeeds, so the request id has to be looked up before those checks; a client that lost the
    // first answer can then ask again at any time.
    sql("UPDATE sessions SET status = 'closed' WHERE local_id = ?1", bill);
    sql("UPDATE day_sessions SET closed_at = '2026-03-01T23:00:00+00:00'");
    auto again = send(order_of({line(std::nullopt, "Su", 1, 5)}), "istek-1");
    ASSERT_TRUE(again) << again.error().full();
    EXPECT_EQ(again->kind, AddOrderOutcome::Kind::existing);
    EXPECT_EQ(again->order_local_id, first->order_local_id);
    EXPECT_EQ(count("SELECT COUNT(*) FROM orders"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM order_items"), 1);
}

TEST_F(AddOrderTest, EmptyRequestIdCountsAsNone) {
    for (int i = 0; i < 2; ++i) ASSERT_EQ(refusal(order_of({line(std::nullopt, "Su", 1, 5)}), ""), "ok");
    // If the empty text were stored as an id, the second send would be taken for a repeat of the
    // first and only one order would exist.
    EXPECT_EQ(count("SELECT COUNT(*) FROM orders WHERE client_request_id IS NULL"), 2);
}

TEST_F(AddOrderTest, RolledBackOrderGivesItsNumberBack) {
    // The conflict is the last refusal to be reported, so this attempt gets past the other checks
    // before it fails.
    put("business_conflict_json", kConflict);
    EXPECT_NE(refusal(order_of({line(std::nullopt, "Su", 1, 5)})), "ok");
    EXPECT_EQ(count("SELECT COUNT(*) FROM orders"), 0);
    put("business_conflict_json", "[]");
    auto out = send(order_of({line(std::nullopt, "Su", 1, 5)}));
    ASSERT_TRUE(out) << out.error().full();
    // The refused attempt must not use up a number, or the first stored order would be 2 and its
    // reference "POS-0002".
    EXPECT_EQ(value<std::int64_t>("SELECT local_order_no FROM orders WHERE local_id = ?1", out->order_local_id), 1);
    EXPECT_EQ(value<std::string>("SELECT local_order_ref FROM orders WHERE local_id = ?1", out->order_local_id),
              "POS-0001");
}

TEST_F(AddOrderTest, OrderRowAndLineSnapshots) {
    add_menu_item(1, "Mantı", 150);
    sql("UPDATE menu_items SET allergens = '[\"gluten\"]', rev = 7, business_id = 2, cost_cents = 900, "
        "no_solo_ticket = 1, vat_rate = 8 WHERE id = 1");
    add_menu_item(2, "Ayran", 30);
    // An empty list with blanks around it must count as no allergens, so the stored line is
    // expected to hold NULL and not this text.
    sql("UPDATE menu_items SET allergens = '  [] ', cost_cents = 40 WHERE id = 2");
    // This stock item and its recipe give the first menu item a cost that differs from its own
    // `cost_cents` of 900, so the test can tell which of the two was used.
    sql("INSERT INTO stock_items (local_id, name, unit_cost_cents, qty_on_hand, updated_at) VALUES (5, 'Hamur', 40, "
        "100, "
        "'2026-01-01T00:00:00+00:00')");
    sql("INSERT INTO recipes (menu_item_id, stock_item_id, qty_per_unit, updated_at) VALUES (1, 5, 2.5, "
        "'2026-01-01T00:00:00+00:00')");
    const std::int64_t staff = add_staff("Ayşe");
    put("active_staff_id", std::to_string(staff));
    put("device_prefix", "K2");

    // With no menu item behind it, this line has nothing to copy from, so its business and notes
    // must come from the input itself.
    auto adhoc = line(std::nullopt, "Özel", 1, 12.5);
    adhoc.business_id = 3;
    adhoc.line_note = "acısız";
    adhoc.allergy_note = "fıstık";
    auto manti = line(1, "Mantı", 2, 150);
    // The modifier's price applies to each piece, so the line comes to 2 × (150 + 10) = 320.
    manti.modifiers = {{"Yoğurt", 10, std::nullopt, std::nullopt, 1}};
    auto input = order_of({manti, line(2, "Ayran", 3, 30), adhoc});
    input.customer_note = "çabuk";
    auto out = send(input, "r-9");
    ASSERT_TRUE(out) << out.error().full();
    const auto id = out->order_local_id;

    auto order = orders::order_by_id(conn(), id);
    ASSERT_TRUE(order) << order.error().full();
    EXPECT_EQ(order->local_order_ref, "K2-0001");
    EXPECT_EQ(order->status, "sent");
    EXPECT_EQ(order->source, "pos");
    EXPECT_EQ(order->currency, "TRY");
    // The three lines add up to 320 + 90 + 12.5, and with no coupon or campaign the total is the
    // same.
    EXPECT_DOUBLE_EQ(order->subtotal, 422.5);
    EXPECT_DOUBLE_EQ(order->total, 422.5);
    EXPECT_EQ(order->customer_note, "çabuk");
    EXPECT_EQ(order->created_at, "2026-03-01T10:30:00+00:00");
    EXPECT_EQ(order->discount_type, std::nullopt);
    EXPECT_EQ(order->campaign_id, std::nullopt);
    EXPECT_EQ(value<std::int64_t>("SELECT staff_id FROM orders WHERE local_id = ?1", id), staff);
    EXPECT_EQ(value<std::int64_t>("SELECT table_id FROM orders WHERE local_id = ?1", id), 3);
    EXPECT_EQ(value<std::string>("SELECT client_request_id FROM orders WHERE local_id = ?1", id), "r-9");
    const std::string uid = value<std::string>("SELECT uid FROM orders WHERE local_id = ?1", id);
    EXPECT_TRUE(is_uuid(uid)) << uid;

    ASSERT_EQ(order->items.size(), 3u);
    const auto& m = order->items[0];
    EXPECT_DOUBLE_EQ(m.line_total, 320);
    EXPECT_EQ(m.allergens, "[\"gluten\"]");
    EXPECT_EQ(m.business_id, 2);
    EXPECT_EQ(m.cost_cents, 200);  // recipe: 2.5 × 40 per unit, over the item's own cost
    EXPECT_TRUE(m.no_solo_ticket);
    EXPECT_EQ(m.status, "pending");
    EXPECT_EQ(m.modifiers.size(), 1u);
    const auto& a = order->items[1];
    EXPECT_EQ(a.allergens, std::nullopt);
    EXPECT_EQ(a.cost_cents, 120);  // no recipe: the item's cost
    EXPECT_EQ(a.business_id, 1);
    const auto& x = order->items[2];
    EXPECT_EQ(x.menu_item_id, std::nullopt);
    EXPECT_EQ(x.cost_cents, 0);
    EXPECT_EQ(x.business_id, 3);  // no menu item: the line's own business
    EXPECT_EQ(x.line_note, "acısız");
    EXPECT_EQ(x.allergy_note, "fıstık");
    EXPECT_FALSE(x.no_solo_ticket);

    // The menu's revision and tax rate are copied to the line when it is sold. The line without a
    // menu item has no revision and is stored with a rate of 10.
    EXPECT_EQ(value<std::int64_t>("SELECT menu_rev FROM order_items WHERE local_id = ?1", m.local_id), 7);
    EXPECT_DOUBLE_EQ(value<double>("SELECT vat_rate FROM order_items WHERE local_id = ?1", m.local_id), 8);
    EXPECT_DOUBLE_EQ(value<double>("SELECT vat_rate FROM order_items WHERE local_id = ?1", x.local_id), 10);
    auto rev = conn().query_value<std::optional<std::int64_t>>("SELECT menu_rev FROM order_items WHERE local_id = ?1",
                                                               x.local_id);
    ASSERT_TRUE(rev && *rev);
    EXPECT_EQ(**rev, std::nullopt);

    // The recipe's stock leaves with the sale, under the order's uid.
    EXPECT_DOUBLE_EQ(value<double>("SELECT SUM(delta) FROM stock_movements WHERE ref_order_uid = (SELECT uid FROM "
                                   "orders WHERE local_id = ?1) AND reason = 'sale'",
                                   id),
                     -5);
    // The movement and the quantity on hand must change together: 2 sold × 2.5 per piece takes 5
    // from the 100 at the start.
    EXPECT_DOUBLE_EQ(value<double>("SELECT qty_on_hand FROM stock_items WHERE local_id = ?1", 5), 95);
}

TEST_F(AddOrderTest, IdLookups) {
    add_menu_item(1, "Çay", 20);
    add_menu_item(2, "Kahve", 40);
    // Clearing the uid leaves an item that exists but has none. It must be missing from the uid
    // map, while the business map still lists it.
    sql("UPDATE menu_items SET uid = NULL, business_id = 4 WHERE id = 2");
    sql("INSERT INTO menu_modifier_groups (id, name) VALUES (1, 'Şeker')");
    sql("INSERT INTO menu_modifiers (id, group_id, name, uid) VALUES (11, 1, 'Az', 'mod-11')");
    // Id 99 matches no row. Unknown ids are left out of the result and do not make the lookup
    // fail, so callers must be ready for a missing key.
    const std::vector<std::int64_t> items{1, 2, 99};
    auto uids = menu_item_uids(conn(), items);
    ASSERT_TRUE(uids);
    EXPECT_EQ(*uids, (std::map<std::int64_t, std::string>{{1, "uid-item-1"}}));
    auto businesses = menu_item_businesses(conn(), items);
    ASSERT_TRUE(businesses);
    EXPECT_EQ(*businesses, (std::map<std::int64_t, std::int64_t>{{1, 1}, {2, 4}}));
    const std::vector<std::int64_t> mods{11, 12};
    auto mod = modifier_uids(conn(), mods);
    ASSERT_TRUE(mod);
    EXPECT_EQ(*mod, (std::map<std::int64_t, std::string>{{11, "mod-11"}}));
    // An empty list of ids is a valid question with an empty answer, not an error.
    auto none = menu_item_uids(conn(), {});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace tavolin::bills

namespace tavolin::bills {
namespace {

TEST_F(AddOrderTest, CampaignDiscountIsStoredWithItsShareOnEachLine) {
    // The value is in cents, so 500 takes 5.00 off the 40 ordered. The input names no campaign;
    // being in the table is enough for it to apply.
    sql("INSERT INTO campaigns (id, name, priority, rule_json) VALUES (4, 'Öğle', 1, "
        "'{\"discount\":{\"kind\":\"amount\",\"value\":500}}')");
    auto out = send(order_of({line(std::nullopt, "Tost", 1, 30), line(std::nullopt, "Çay", 1, 10)}));
    ASSERT_TRUE(out) << out.error().full();
    const auto id = out->order_local_id;
    EXPECT_EQ(value<std::string>("SELECT discount_type FROM orders WHERE local_id = ?1", id), "kampanya");
    EXPECT_DOUBLE_EQ(value<double>("SELECT discount_applied FROM orders WHERE local_id = ?1", id), 5);
    EXPECT_DOUBLE_EQ(value<double>("SELECT total FROM orders WHERE local_id = ?1", id), 35);
    EXPECT_EQ(value<std::int64_t>("SELECT campaign_id FROM orders WHERE local_id = ?1", id), 4);
    // The shares on the lines must add up to the order's discount to the cent. The exact split is
    // left open: the test asks only that both lines carry a part.
    EXPECT_EQ(value<std::int64_t>("SELECT SUM(campaign_discount_cents) FROM order_items WHERE order_local_id = ?1", id),
              500);
    EXPECT_EQ(count("SELECT COUNT(*) FROM order_items WHERE campaign_discount_cents > 0"), 2);
}

// A conflict of business 2 refuses an order with lines of businesses 1 and 2 as a whole: no order, no line.
TEST_F(AddOrderTest, AConflictRefusesAMixedOrderAsAWhole) {
    sql("INSERT INTO businesses (id, name, short_code, color, is_active, sort_order, updated_at) VALUES "
        "(2, 'Pastane', 'PST', '#112233', 1, 2, '2026-01-01T00:00:00+00:00')");
    add_menu_item(1, "Çay", 20);
    add_menu_item(2, "Börek", 50);
    sql("UPDATE menu_items SET business_id = 2 WHERE id = 2");
    // The JSON is split over two raw strings that the compiler joins. The name and message stored
    // here come back in the refusal below, so the two texts must be changed together.
    put("business_conflict_json", R"([{"device_local_id":2,"name":"Pastane","detected_at":"2026-03-01T09:00:00+00:00",)"
                                  R"("message":"başka bir cihaz aynı tenant'ta 2 numaralı işletmeyi zaten tutuyor"}])");
    const std::string locked =
        "POS_ERR:BUSINESS_CONFLICT:Pastane işletmesi (2) numara çakışması nedeniyle KİLİTLİ — bu cihazın satışları "
        "buluta YAZILMAYABİLİR. Ayarlar > İşletmeler'den \"Çakışmayı Çöz\" ile yeniden kontrol edin ya da teknik "
        "desteği arayın: başka bir cihaz aynı tenant'ta 2 numaralı işletmeyi zaten tutuyor";
    // The line of business 1 comes first and would pass by itself, so this shows that nothing of
    // it is kept when a later line is refused.
    EXPECT_EQ(refusal(order_of({line(1, "Çay", 1, 20), line(2, "Börek", 1, 50)})), locked);
    EXPECT_EQ(refusal(order_of({line(2, "Börek", 1, 50)})), locked);
    EXPECT_EQ(count("SELECT COUNT(*) FROM orders"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM order_items"), 0);
    // The lock holds for business 2 alone; business 1 can go on selling from the same bill.
    EXPECT_EQ(refusal(order_of({line(1, "Çay", 1, 20)})), "ok");
}

}  // namespace
}  // namespace tavolin::bills
