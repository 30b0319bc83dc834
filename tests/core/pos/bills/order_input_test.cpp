/*
 * Pins down how JSON order lines become NewOrderItemInput values, and when a line's price needs
 * the discount capability. The reader tests work on JSON text alone, with no database: one set of
 * inputs must parse with the right defaults, the other must be refused. The price tests run on the
 * bills fixture with a small menu, and switch the capability off so that a line which needs it is
 * refused.
 */
#include "core/pos/bills/order_input.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/core/pos/bills/bills_fixture.hpp"

namespace tavolin::bills {
namespace {

using nlohmann::json;

TEST(ReadNewOrderItems, DefaultsAndTheArrayForm) {
    // The members temp_id and is_drink have no field to go to and are ignored, not refused.
    // Comparing with a default-built line that has only its name set shows that nothing else was
    // touched.
    auto only_name = read_new_order_item(json::parse(R"({"name":"Çay","temp_id":"x","is_drink":true})"));
    ASSERT_TRUE(only_name) << only_name.error().full();
    NewOrderItemInput expected;
    expected.name = "Çay";
    EXPECT_EQ(*only_name, expected);
    EXPECT_EQ(only_name->qty, 1);
    EXPECT_EQ(only_name->station, "kitchen");
    EXPECT_EQ(only_name->service_type, "dinein");

    // In the array form the position decides the field: id, name, qty, unit price, modifiers, line
    // note, station, pay method, allergy note, course, service type, business. Modifiers may mix
    // both forms in one list, and the object with only a name gets delta 0 and qty 1.
    auto full = read_new_order_item(json::parse(
        R"([5,"Tost",2,12,[["Kaşar",3.5,9,null,2],{"name":"Acı"}],null,"bar","kart","fıstık",2,"paket",3])"));
    ASSERT_TRUE(full) << full.error().full();
    EXPECT_EQ(full->menu_item_id, 5);
    EXPECT_EQ(full->qty, 2);
    EXPECT_DOUBLE_EQ(full->unit_price, 12.0);
    ASSERT_EQ(full->modifiers.size(), 2u);
    EXPECT_EQ(full->modifiers[0], (SelectedModifier{"Kaşar", 3.5, 9, std::nullopt, 2}));
    EXPECT_EQ(full->modifiers[1], (SelectedModifier{"Acı", 0, std::nullopt, std::nullopt, 1}));
    EXPECT_EQ(full->line_note, std::nullopt);
    EXPECT_EQ(full->station, "bar");
    EXPECT_EQ(full->pay_method, "kart");
    EXPECT_EQ(full->allergy_note, "fıstık");
    EXPECT_EQ(full->course, 2);
    EXPECT_EQ(full->service_type, "paket");
    EXPECT_EQ(full->business_id, 3);

    // Trailing elements may be left out: three are enough here, and the unit price falls back to
    // 0.
    auto short_array = read_new_order_item(json::parse(R"([null,"Su",3])"));
    ASSERT_TRUE(short_array);
    EXPECT_EQ(short_array->qty, 3);
    EXPECT_DOUBLE_EQ(short_array->unit_price, 0);

    auto list = read_new_order_items(json::parse(R"([{"name":"A"},{"name":"B","line_note":null}])"));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 2u);
    auto empty = read_new_order_items(json::array());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(ReadNewOrderItems, RefusesWhatDoesNotFitItsType) {
    // Some of these fail for less visible reasons. 18446744073709551615 is 2^64 - 1, above the
    // signed 64-bit range of qty. The array [5] stops before the name, and the long array has 13
    // elements where the full form has 12.
    for (const char* text : {
             R"({"qty":1})",                  // no name
             R"({"name":"Çay","qty":2.5})",   // fraction
             R"({"name":"Çay","qty":null})",  // null where no value may be empty
             R"({"name":"Çay","station":null})",
             R"({"name":"Çay","menu_item_id":"5"})",  // text for an integer
             R"({"name":"Çay","unit_price":"12"})",
             R"({"name":"Çay","qty":18446744073709551615})",
             R"({"name":"Çay","modifiers":[{"price_delta":1}]})",
             R"({"name":"Çay","modifiers":[{"name":"a","qty":null}]})",
             R"({"name":"Çay","modifiers":{}})",
             R"([5])",
             R"([1,"a",1,0,[],null,"k",null,null,null,"dinein",null,"fazla"])",
             R"("Çay")",
         }) {
        EXPECT_FALSE(read_new_order_item(json::parse(text))) << text;
    }
    EXPECT_FALSE(read_new_order_items(json::parse(R"({"name":"Çay"})")));
    // One bad element refuses the whole list; the good line before it is not returned on its own.
    EXPECT_FALSE(read_new_order_items(json::parse(R"([{"name":"A"},{"qty":1}])")));
}

class PriceOverrideTest : public testing::BillsFixture {
protected:
    // Item 1 costs 45 and its one modifier group holds modifier 11 at 7.5 and modifier 12 at 0.
    // The expected results in the case table below rest on these prices.
    void SetUp() override {
        BillsFixture::SetUp();
        add_menu_item(1, "Lahmacun", 45);
        sql("INSERT INTO menu_modifier_groups (id, name) VALUES (1, 'Ekstra')");
        sql("INSERT INTO menu_modifiers (id, group_id, name, price_delta) VALUES (11, 1, 'Peynir', 7.5)");
        sql("INSERT INTO menu_modifiers (id, group_id, name, price_delta) VALUES (12, 1, 'Limon', 0)");
        sql("INSERT INTO menu_item_modifier_groups (menu_item_id, group_id) VALUES (1, 1)");
    }
    // Whether the lines asked for the discount capability, which the head office has turned off.
    bool asks(const NewOrderItemInput& l) {
        // With the capability off, a line that needs it is refused and any other line passes, so
        // the refusal itself answers the question. With it on, both kinds would pass and look the
        // same.
        put("cap_discount", "0");
        const std::vector<NewOrderItemInput> lines{l};
        auto s = check_price_override_permission(conn(), lines);
        if (!s) {
            // Checks the text so that an unrelated failure, such as a database error, is not
            // counted as a request for the capability.
            EXPECT_EQ(s.error().full(), "Bu işlem için yetkiniz yok (indirim kapalı)");
        }
        return !s;
    }
};

TEST_F(PriceOverrideTest, LinesPricedDifferentlyFromTheMenuAskForTheDiscountCapability) {
    struct Case {
        std::optional<std::int64_t> item;
        double price;
        std::vector<SelectedModifier> modifiers;
        bool asks;
    };
    // Prices are compared with a small tolerance: 45.001 against 45 passes and 45.0011 does not,
    // and a delta of 7.5009 against 7.5 passes too. A lower price and a higher one both ask. The
    // modifier's own qty plays no part, since 7.5 taken twice still matches the menu's 7.5. A
    // modifier with no menu row behind it is measured against 0, so only one that carries a price
    // asks.
    const std::vector<Case> cases = {
        {1, 45, {}, false},
        {1, 45.001, {}, false},
        {1, 45.0011, {}, true},
        {1, 40, {}, true},
        {99, 45, {}, true},  // no menu item behind the id
        {std::nullopt, 1, {}, false},
        {1, 45, {{"Peynir", 7.5, 11, std::nullopt, 2}}, false},  // the menu's own delta
        {1, 45, {{"Peynir", 7.5009, 11, std::nullopt, 1}}, false},
        {1, 45, {{"Peynir", 5, 11, std::nullopt, 1}}, true},  // a changed delta
        {1, 45, {{"Limon", 0, 12, std::nullopt, 1}}, false},
        {1, 45, {{"Yok", 0, 77, std::nullopt, 1}}, false},  // unknown id, no delta
        {1, 45, {{"Yok", 2, 77, std::nullopt, 1}}, true},   // unknown id with a delta
        {1, 45, {{"Serbest", 3, std::nullopt, std::nullopt, 1}}, true},
        {1, 45, {{"Ayran", 0, std::nullopt, 2, 1}}, false},  // a companion item, free
        {1, 45, {{"Ayran", 4, std::nullopt, 2, 1}}, true},   // a companion item carrying a price
    };
    for (const auto& c : cases) {
        auto l = line(c.item, "Lahmacun", 1, c.price);
        l.modifiers = c.modifiers;
        EXPECT_EQ(asks(l), c.asks) << (c.item ? *c.item : 0) << " " << c.price
                                   << (c.modifiers.empty() ? "" : " " + c.modifiers[0].name);
    }
}

TEST_F(PriceOverrideTest, CapabilityOnLetsTheChangedPriceThrough) {
    // The same kind of change that is refused above, 30 against a menu price of 45, with
    // cap_discount left as the fixture has it.
    const std::vector<NewOrderItemInput> lines{line(1, "Lahmacun", 1, 30)};
    EXPECT_TRUE(check_price_override_permission(conn(), lines));
}

}  // namespace
}  // namespace tavolin::bills
