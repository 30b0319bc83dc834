/*
 * Checks how stored orders, sessions and settings become the parts of a printed bill: allergen
 * names, times, item lines, the header, the VAT table and the whole bill payload. The plain tests
 * call pure conversions, while the fixture tests write rows through the store and read the result
 * back. VAT totals are worked out from the database rows of a session. build_bill mixes two
 * sources: it takes orders and sums from the SessionView in memory, but the bundle credit from the
 * rows under its local_id. A test that wants no credit therefore uses an id without rows, and one
 * that wants it must fill both.
 */
#include "core/pos/documents/bill_documents.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/core/pos/documents/documents_fixture.hpp"

namespace tavolin::documents {
namespace {

using printer::VatLine;
using ::testing::ElementsAre;

// Compares with exact equality and no tolerance, so a result matches only when it is the same
// double as the literal, such as 98.77; a sum left unrounded would fail. Order counts too: the
// same rates in another order are not equal.
bool same_lines(const std::vector<VatLine>& a, const std::vector<VatLine>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].rate != b[i].rate || a[i].base != b[i].base || a[i].vat != b[i].vat) return false;
    }
    return true;
}

// Prints "none" for a missing list and an empty string for an empty one, so the two can be told
// apart in a failure message. Some tests compare this text directly, and they rely on whole
// numbers printing without decimals, as in "(18 100 18)".
std::string text_of(const std::optional<std::vector<VatLine>>& lines) {
    if (!lines) return "none";
    std::string out;
    for (const auto& l : *lines) out += fmt::format("({} {} {})", l.rate, l.base, l.vat);
    return out;
}

// The match is exact: "Milk" with a capital and " milk" with a leading space are unknown codes and
// come back unchanged, and so does "soja". Null, empty text, broken JSON and a JSON object all
// give an empty list instead of an error.
TEST(AllergenNames, KnownCodesByNameOthersAsStored) {
    struct Case {
        std::optional<std::string> text;
        std::vector<std::string> want;
    };
    const std::vector<Case> cases = {
        {R"(["milk","Milk","soja"])", {"Sut", "Milk", "soja"}},
        {R"(["gluten","crustaceans","eggs","fish","peanuts","soybeans","nuts"])",
         {"Gluten", "Kabuklu deniz", "Yumurta", "Balik", "Yer fistigi", "Soya", "Sert kabuklu"}},
        {R"(["celery","mustard","sesame","sulphites","lupin","molluscs"," milk"])",
         {"Kereviz", "Hardal", "Susam", "Sulfit", "Aci bakla", "Yumusakca", " milk"}},
        {std::nullopt, {}},
        {"", {}},
        {"not json", {}},
        {R"({"a":"milk"})", {}},
        {R"(["milk", 3])", {}},  // not a list of texts: nothing at all
        {"[]", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(allergen_names(c.text), c.want) << c.text.value_or("<null>");
}

// The zone is fixed first because the result depends on the process's local time, and tzset makes
// the C library read the changed TZ. The setting outlives the test, so later tests in the same
// process see it as well.
TEST(ReceiptTimestamp, LocalTimeDayMonthYearHourMinute) {
    ::setenv("TZ", "Europe/Istanbul", 1);
    ::tzset();
    // Istanbul is three hours ahead of UTC, so 11:07 becomes 14:07. The 59 seconds are cut off,
    // not rounded up to 14:08.
    EXPECT_EQ(receipt_timestamp(store::testing::at("2025-03-05T11:07:59Z")), "05.03.2025 14:07");
    // Without an argument the function uses the current time, so only the shape of the text can be
    // checked.
    EXPECT_THAT(receipt_timestamp(), ::testing::MatchesRegex("[0-9]{2}\\.[0-9]{2}\\.[0-9]{4} [0-9]{2}:[0-9]{2}"));
}

// A text that reads as an instant is moved to local time; one that does not is returned untouched,
// so a bad value still prints. In the third case 23:59:59.999 at +02:00 is 21:59:59.999 UTC, which
// is 00:59 the next day in Istanbul.
TEST(FormatLocalDatetime, StoredInstantsInTheComputersZoneOtherTextsAsTheyWere) {
    ::setenv("TZ", "Europe/Istanbul", 1);
    ::tzset();
    const std::pair<std::string, std::string> cases[] = {
        {"2025-03-01T21:05:00Z", "02.03.2025 00:05"},           // across midnight into the next day
        {"2025-03-01T21:05:00+00:00", "02.03.2025 00:05"},      // the store's own form
        {"2025-03-01T23:59:59.999+02:00", "02.03.2025 00:59"},  // an offset of its own, seconds dropped
        {"2025-02-30T10:00:00Z", "2025-02-30T10:00:00Z"},       // no such day
        {"dün akşam", "dün akşam"},
        {"", ""},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(format_local_datetime(text), want) << text;
}

// Sets each source field to a value of its own, so that two swapped fields would show. The line
// total is given as 126, that is 3 times 40 plus the 2 for the modifier, and it is expected as
// stored.
TEST(ReceiptLine, EveryFieldFromTheStoredLine) {
    orders::OrderItemRecord line;
    line.business_id = 2;
    line.qty = 3;
    line.name_snapshot = "Tost";
    line.unit_price = 40;
    line.line_total = 126;
    line.allergens = R"(["milk"])";
    line.allergy_note = "fıstık yok";
    // The 2 is the price change and the last 1 the quantity, as the checks on the converted
    // modifier show.
    line.modifiers = {{"kaşar", 2, 5, std::nullopt, 1}};
    line.line_note = "az pişmiş";
    line.service_type = "paket";
    line.status = "void";
    const printer::PayloadItem item = receipt_line(line);
    EXPECT_EQ(item.business_id, 2);
    // The conversion sees only the line, which holds a business id but no code or name, so these
    // two stay empty.
    EXPECT_FALSE(item.business_code);
    EXPECT_FALSE(item.business_name);
    EXPECT_EQ(item.qty, 3);
    EXPECT_EQ(item.name, "Tost");
    EXPECT_EQ(item.unit_price, 40);
    EXPECT_EQ(item.line_total, 126);
    EXPECT_THAT(item.allergens, ElementsAre("Sut"));
    EXPECT_EQ(item.allergy_note, "fıstık yok");
    ASSERT_EQ(item.modifiers.size(), 1u);
    EXPECT_EQ(item.modifiers[0].name, "kaşar");
    EXPECT_EQ(item.modifiers[0].price_delta, 2);
    EXPECT_EQ(item.modifiers[0].qty, 1);
    EXPECT_EQ(item.note, "az pişmiş");
    EXPECT_EQ(item.service_type, "paket");
    // receipt_items converts what it is given and filters nothing. Leaving void lines out is up to
    // the caller, as build_bill does.
    EXPECT_EQ(receipt_items(std::vector<orders::OrderItemRecord>{line, line}).size(), 2u);  // void lines too

    orders::RemoteOrderItem remote;
    remote.name_snapshot = "Kola";
    remote.qty = 2;
    remote.unit_price = 30;
    remote.line_total = 60;
    remote.line_note = "buzsuz";
    remote.service_type = "dine_in";
    // Remote lines go through a conversion of their own. It leaves the business empty and rewrites
    // the service type "dine_in" as "dinein", the spelling the payload uses, while "paket" passes
    // through unchanged.
    const printer::PayloadItem r = remote_receipt_line(remote);
    EXPECT_FALSE(r.business_id);
    EXPECT_EQ(r.unit_price, 30);
    EXPECT_EQ(r.note, "buzsuz");
    EXPECT_EQ(r.service_type, "dinein");
    remote.service_type = "paket";
    EXPECT_EQ(remote_receipt_line(remote).service_type, "paket");
}

class BillDocumentsTest : public testing::DocumentsFixture {};

// A name that was never stored and one stored as an empty text both read as no name. The address
// keeps its outer spaces, so nothing is trimmed on the way to the header.
TEST_F(BillDocumentsTest, HeaderFromSettingsAsStored) {
    EXPECT_FALSE(receipt_header(store()).restaurant);
    put("restaurant_name", "");
    put("restaurant_address", " Moda Cad. 12 ");
    auto h = receipt_header(store());
    EXPECT_FALSE(h.restaurant);
    EXPECT_EQ(h.address, " Moda Cad. 12 ");
    put("restaurant_name", "Köşe");
    EXPECT_EQ(receipt_header(store()).restaurant, "Köşe");
}

// The charge of 10 is shared by line total, 100 to 50, which adds 6.67 and 3.33. The prices
// include VAT: 106.67 / 1.08 gives the base 98.77, and the remaining 7.90 is the VAT.
TEST_F(BillDocumentsTest, VatTotalsSpreadServiceChargeOverRates) {
    const auto bill = add_session(add_table(1));
    sql("UPDATE sessions SET service_charge = 10 WHERE local_id = ?1", bill);
    const auto o = order({.session = bill});
    line(o, {.total = 100, .rate = 8});
    line(o, {.total = 50, .rate = 18});
    // Void is tested at both levels: a void line inside a live order, and a live line inside a
    // void order. Neither may enter the totals or take a share of the charge; counting either one
    // would change both expected rows.
    line(o, {.total = 70, .rate = 8, .status = "void"});
    line(order({.session = bill, .status = "void"}), {.total = 500, .rate = 8});
    // 106.67 and 53.33 after the charge.
    EXPECT_TRUE(same_lines(receipt_vat_totals(store(), bill).value_or(std::vector<VatLine>{}),
                           {{8, 98.77, 7.90}, {18, 45.19, 8.14}}))
        << text_of(receipt_vat_totals(store(), bill));
}

// The setting picks the weights for sharing an order's discount. By gross, 60 and 40 lose 6 and 4,
// so 54 / 1.08 gives 50 and 4. By net, the weights are the amounts without VAT. The value " NET "
// shows that outer spaces and capitals in the setting do not matter.
TEST_F(BillDocumentsTest, VatTotalsOrderDiscountByMethodAndCampaign) {
    struct Case {
        const char* method;
        // Holds cents, unlike the discount in the order: 1000 takes 10.00 off the 8 % line and
        // leaves 50, hence 46.30 and 3.70. The 18 % line keeps its full 40, because the order
        // discount of 10 is not taken a second time.
        double campaign_cents;
        std::vector<VatLine> want;
    };
    // 60 at 8 % and 40 at 18 % with a discount of 10: gross weights give 54 and 36.
    const std::vector<Case> cases = {
        {"gross", 0, {{8, 50, 4}, {18, 30.51, 5.49}}},
        // net weights 55.56 and 33.90: 60 − 6.21 = 53.79, 40 − 3.79 = 36.21
        {" NET ", 0, {{8, 49.81, 3.98}, {18, 30.69, 5.52}}},
        // campaign cents on the 8 % line replace the order discount
        {"gross", 1000, {{8, 46.30, 3.70}, {18, 33.90, 6.10}}},
    };
    std::int64_t table = 0;
    for (const auto& c : cases) {
        // Each case gets a new table and a new session, because the clean-up below removes orders
        // and lines but leaves the sessions.
        const auto bill = add_session(add_table(++table));
        put("vat_discount_method", c.method);
        const auto o = order({.session = bill, .discount = 10});
        line(o, {.total = 60, .rate = 8, .campaign_cents = static_cast<std::int64_t>(c.campaign_cents)});
        line(o, {.total = 40, .rate = 18});
        const auto got = receipt_vat_totals(store(), bill);
        EXPECT_TRUE(same_lines(got.value_or(std::vector<VatLine>{}), c.want)) << c.method << " " << text_of(got);
        // Lines are deleted before the orders they point to through order_local_id.
        sql("DELETE FROM order_items");
        sql("DELETE FROM orders");
    }
}

TEST_F(BillDocumentsTest, VatTotalsDiscountCappedAtTheOrder) {
    // A discount above an order's gross empties that order and touches no other order of the bill.
    const auto bill = add_session(add_table(1));
    // The order is worth 100 and its discount is 150. Without the cap, the 50 left over would come
    // off the second order's 118.
    const auto big = order({.session = bill, .discount = 150});
    line(big, {.total = 60, .rate = 8});
    line(big, {.total = 40, .rate = 18});
    line(order({.session = bill}), {.total = 118, .rate = 18});
    // The 8 % rate stays in the list with zeros although nothing is left of it. The 18 % row adds
    // the emptied 40 and the untouched 118, and 118 / 1.18 gives 100 and 18.
    EXPECT_EQ(text_of(receipt_vat_totals(store(), bill)), "(8 0 0)(18 100 18)");
}

// A bill without lines gives no value at all, not an empty list. A line stored without a rate
// takes the one from quick_sale_vat_rate, or 10 when that setting is missing, is no number or is
// negative. Zero is a valid rate and turns the whole 110 into base.
TEST_F(BillDocumentsTest, VatTotalsFallbackRateAndNoLines) {
    const auto bill = add_session(add_table(1));
    EXPECT_EQ(receipt_vat_totals(store(), bill), std::nullopt);
    line(order({.session = bill}), {.total = 110, .rate = std::nullopt});
    struct Case {
        std::optional<std::string> setting;
        std::vector<VatLine> want;
    };
    const std::vector<Case> cases = {
        {std::nullopt, {{10, 100, 10}}}, {"abc", {{10, 100, 10}}}, {"-1", {{10, 100, 10}}}, {"0", {{0, 110, 0}}},
        {"8", {{8, 101.85, 8.15}}},
    };
    for (const auto& c : cases) {
        // Nothing removes the setting between cases, so the unset case tests what it says only
        // because it comes first.
        if (c.setting) put("quick_sale_vat_rate", *c.setting);
        const auto got = receipt_vat_totals(store(), bill);
        EXPECT_TRUE(same_lines(got.value_or(std::vector<VatLine>{}), c.want))
            << c.setting.value_or("unset") << " " << text_of(got);
    }
}

// The bundle includes one Kola, so the Kola sold for 20 on the same order is credited in full.
// Shared by gross over 100 and 20, the credit takes 16.67 and 3.33. That leaves 83.33 at 10 % and
// 16.67 at 20 %, which split into 75.75 + 7.58 and 13.89 + 2.78.
TEST_F(BillDocumentsTest, VatTotalsTakeTheBundleCredit) {
    sql("INSERT INTO menu_items (id, name) VALUES (100, 'Kutu menü'), (200, 'Kola')");
    sql("INSERT INTO menu_item_bundles (bundle_item_id, included_item_id, qty_limit, deleted, updated_at) "
        "VALUES (100, 200, 1, 0, '2026-03-01T09:00:00+00:00')");
    const auto bill = add_session(add_table(1));
    const auto o = order({.session = bill});
    // The rows are written by hand because the credit depends on menu_item_id, which must match
    // the ids in menu_item_bundles.
    sql("INSERT INTO order_items (order_local_id, menu_item_id, name_snapshot, qty, unit_price, line_total, vat_rate) "
        "VALUES (?1, 100, 'Kutu menü', 1, 100, 100, 10), (?1, 200, 'Kola', 1, 20, 20, 20)",
        o);
    // A credit of 20 spread by gross over 100 and 20.
    EXPECT_EQ(text_of(receipt_vat_totals(store(), bill)), "(10 75.75 7.58)(20 13.89 2.78)");
}

// Builds an order in memory only; nothing is stored. Each line is named after its own status, so a
// test can read from the printed names which lines got through. The order's status does not touch
// its lines: a "void" order still holds a "sent" line, which lets a test see that the order's
// status is checked too.
orders::OrderRecord bill_order(std::string status, double discount, std::optional<std::string> campaign,
                               std::vector<std::string> line_statuses = {"sent"}) {
    orders::OrderRecord o;
    o.status = std::move(status);
    o.discount_applied = discount;
    o.campaign_name = std::move(campaign);
    for (auto& s : line_statuses) {
        orders::OrderItemRecord l;
        l.name_snapshot = "line-" + s;
        l.status = s;
        l.qty = 1;
        l.line_total = 10;
        o.items.push_back(l);
    }
    return o;
}

// Puts live and void orders, own and remote, on one bill and checks which of them reach the lines,
// the count and the sums. The three do not follow the same rule: an order can be counted without
// printing a line.
TEST_F(BillDocumentsTest, BillLinesCountAndTotals) {
    orders::SessionView bill;
    bill.local_id = 999;  // no rows: no bundle credit
    bill.table_no = "12";
    bill.table_label = "Bahçe";
    // The payload's session_id comes from this server id, not from local_id; without it the
    // payload has none, as the last part of the test shows.
    bill.server_id = 55;
    bill.subtotal = 80;
    bill.total = 95;
    bill.remote_total = 15;
    bill.service_charge = 0;
    // The void order carries a discount of 3 and a "sent" line. Neither may appear, so the
    // discount is 5 and not 8, and "line-sent" prints once.
    bill.orders = {bill_order("void", 3, "A"), bill_order("sent", 5, "A", {"sent", "void"})};
    orders::RemoteOrderRow remote;
    remote.status = "new";
    orders::RemoteOrderItem ok, cancelled;
    ok.name_snapshot = "remote-ok";
    cancelled.name_snapshot = "remote-cancelled";
    cancelled.status = "cancelled";
    remote.items = {ok, cancelled};
    orders::RemoteOrderRow voided = remote;
    // "voided" and "void" are treated differently in the count: an order marked "voided" is
    // counted but its line does not print, while "void" is not counted at all.
    voided.status = "voided";
    voided.items = {ok};
    orders::RemoteOrderRow void_status = remote;
    void_status.status = "void";
    void_status.items = {};
    bill.remote_orders = {remote, voided, void_status};

    // The VAT lines are handed in ready-made and are not checked against the bill, so a row that
    // does not fit its total will do here.
    const printer::Payload p = build_bill(store(), bill, std::vector<VatLine>{{10, 1, 0.1}});
    EXPECT_EQ(p.kind, "bill");
    EXPECT_EQ(p.meta.table_no, json::Json("12"));
    EXPECT_EQ(p.meta.table_label, "Bahçe");
    EXPECT_EQ(p.meta.session_id, 55);
    EXPECT_EQ(p.meta.order_count, 4);  // both own orders, the remote ones not exactly "void"
    EXPECT_FALSE(p.meta.order_no);
    EXPECT_FALSE(p.meta.source);
    EXPECT_TRUE(p.meta.datetime);
    std::vector<std::string> names;
    for (const auto& i : p.items) names.push_back(i.name);
    EXPECT_THAT(names, ElementsAre("line-sent", "remote-ok"));
    ASSERT_TRUE(p.totals);
    EXPECT_EQ(p.totals->subtotal, 100);  // 80 + 5 + 15
    EXPECT_EQ(p.totals->discount, 5);
    EXPECT_EQ(p.totals->discount_label, "A");
    // A charge of exactly 0 is left out of the totals instead of printing as 0.00.
    EXPECT_FALSE(p.totals->service_charge);
    EXPECT_EQ(p.totals->total, 95);
    EXPECT_EQ(p.totals->currency, "TL");
    EXPECT_EQ(p.totals->vat_lines.size(), 1u);
    EXPECT_FALSE(p.note);

    bill.service_charge = 7.5;
    // No VAT result becomes an empty list in the payload.
    const printer::Payload with_charge = build_bill(store(), bill, std::nullopt);
    EXPECT_EQ(with_charge.totals->service_charge, 7.5);
    EXPECT_TRUE(with_charge.totals->vat_lines.empty());

    orders::SessionView only_void;
    only_void.local_id = 999;
    only_void.orders = {bill_order("void", 0, std::nullopt)};
    const printer::Payload empty = build_bill(store(), only_void, std::nullopt);
    EXPECT_TRUE(empty.items.empty());
    // A bill whose only order is void prints no items, yet the order still counts.
    EXPECT_EQ(empty.meta.order_count, 1);
    EXPECT_FALSE(empty.meta.session_id);
}

// One distinct campaign name labels the discount with that name, several become "Kampanya", and a
// bundle credit adds " + Paket" or stands alone as "Paket indirimi". Repeats count once, so A and
// A stay "A". A discount with neither a campaign nor a bundle has no label.
TEST_F(BillDocumentsTest, DiscountLabels) {
    struct Case {
        std::vector<std::optional<std::string>> campaigns;
        bool bundle;
        std::optional<std::string> want;
    };
    const std::vector<Case> cases = {
        {{"A", "B", "A"}, false, "Kampanya"},     {{"A", "A"}, false, "A"},     {{"A", "B"}, true, "Kampanya + Paket"},
        {{"A", std::nullopt}, true, "A + Paket"}, {{}, true, "Paket indirimi"}, {{std::nullopt}, false, std::nullopt},
    };
    sql("INSERT INTO menu_items (id, name) VALUES (100, 'Kutu menü'), (200, 'Kola')");
    sql("INSERT INTO menu_item_bundles (bundle_item_id, included_item_id, qty_limit, deleted, updated_at) "
        "VALUES (100, 200, 1, 0, '2026-03-01T09:00:00+00:00')");
    const auto with_bundle = add_session(add_table(1));
    // This stored order exists only to give the session a bundle credit of 5: the menu costs 0 and
    // its included Kola 5. The orders carrying the campaign names are built in memory and never
    // reach the database.
    const auto o = order({.session = with_bundle});
    sql("INSERT INTO order_items (order_local_id, menu_item_id, name_snapshot, qty, unit_price, line_total) "
        "VALUES (?1, 100, 'Kutu menü', 1, 0, 0), (?1, 200, 'Kola', 1, 5, 5)",
        o);
    for (const auto& c : cases) {
        orders::SessionView bill;
        bill.local_id = c.bundle ? with_bundle : 999;
        bill.subtotal = 20;
        // Each order has a discount of 1, so there is a discount to label even when no bundle is
        // involved.
        for (const auto& name : c.campaigns) bill.orders.push_back(bill_order("sent", 1, name));
        const auto p = build_bill(store(), bill, std::nullopt);
        EXPECT_EQ(p.totals->discount_label, c.want);
        if (c.bundle && c.campaigns.empty()) {
            EXPECT_EQ(p.totals->discount, 5);   // only the bundle credit
            EXPECT_EQ(p.totals->subtotal, 25);  // raised by it
        }
    }
}

// A rounded discount of 0.00 is left out of the payload, while 0.005 rounds up to 0.01 and shows.
// The value 0.0011 separates rounding first from comparing the raw amount with 0.001, which would
// let it through.
TEST_F(BillDocumentsTest, DiscountThreshold) {
    for (const auto& [discount, shown] :
         std::vector<std::pair<double, bool>>{{0.001, false}, {0.0011, false}, {0.005, true}, {0, false}}) {
        orders::SessionView bill;
        bill.local_id = 999;
        bill.orders = {bill_order("sent", discount, "A")};
        const auto p = build_bill(store(), bill, std::nullopt);
        // The discount is rounded to cents first, so 0.0011 is no discount on a bill.
        EXPECT_EQ(p.totals->discount.has_value(), shown) << discount;
    }
}

}  // namespace
}  // namespace tavolin::documents
