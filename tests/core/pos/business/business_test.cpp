/*
 * Tests how businesses are read, how a default is picked, how order lines are assigned to a
 * business, and how a recorded number conflict locks one. Rows are written with plain SQL, so odd
 * states such as a dropped table or an is_active of 2 can be set up. With a single active
 * business, assignment decides nothing; a second one switches it on. Several tests check that
 * unreadable data leads to a plain fallback rather than an error.
 */
#include "core/pos/business/business.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "tests/core/pos/store/meta/fixture.hpp"

namespace tavolin::business {
namespace {

class BusinessTest : public store::testing::StoreFixture {
protected:
    void sql(std::string_view text) {
        auto s = conn().exec(text);
        ASSERT_TRUE(s) << s.error().full() << "\n" << text;
    }
    // Writing straight to the table passes by the checks made when a business is created, so
    // several rows can share the code "B". A row with the same id is replaced.
    void add(std::int64_t id, bool active, std::int64_t sort, std::string_view code = "B") {
        auto s = conn().execute(
            "INSERT OR REPLACE INTO businesses (id, name, short_code, color, is_active, sort_order, updated_at) "
            "VALUES (?1, 'İşletme', ?4, '#112233', ?2, ?3, '2026-01-01T00:00:00+00:00')",
            id, active, sort, code);
        ASSERT_TRUE(s) << s.error().full();
    }
    void category(std::int64_t id, std::string_view name, std::optional<std::string> station) {
        auto s =
            conn().execute("INSERT INTO menu_categories (id, name, station) VALUES (?1, ?2, ?3)", id, name, station);
        ASSERT_TRUE(s) << s.error().full();
    }
    void item(std::int64_t id, std::optional<std::int64_t> cat, std::int64_t biz) {
        auto s = conn().execute("INSERT INTO menu_items (id, category_id, name, business_id) VALUES (?1, ?2, 'x', ?3)",
                                id, cat, biz);
        ASSERT_TRUE(s) << s.error().full();
    }
    // Answers come back in the order of the lines, one for each; nullopt means that no business
    // was decided.
    std::vector<LineBusiness> assign(std::vector<LineBusinessInput> lines) {
        return assign_line_businesses(conn(), lines);
    }
};

TEST_F(BusinessTest, DefaultBusinessAndCount) {
    EXPECT_EQ(active_business_count(conn()), 1);
    EXPECT_EQ(default_business(conn()), 1);
    sql("UPDATE businesses SET is_active = 0 WHERE id = 1");
    add(2, true, 5);
    // Of the two active ones, business 3 has the lower sort order, 1 against 5, and so becomes the
    // default.
    add(3, true, 1);
    EXPECT_EQ(default_business(conn()), 3);
    EXPECT_EQ(active_business_count(conn()), 2);
    // With nobody active the default falls back to business 1, even though that one is inactive
    // too.
    sql("UPDATE businesses SET is_active = 0");
    EXPECT_EQ(default_business(conn()), 1);
    sql("UPDATE businesses SET is_active = 2 WHERE id = 2");
    EXPECT_EQ(active_business_count(conn()), 0) << "only is_active = 1 counts";
    // Without the table both readers answer 1, the same as a store with a single business.
    sql("DROP TABLE businesses");
    EXPECT_EQ(active_business_count(conn()), 1);
    EXPECT_EQ(default_business(conn()), 1);
}

TEST_F(BusinessTest, ReadersMapRows) {
    add(2, false, 3, "K");
    // A blank target reads as none and a NULL uid as an empty string, while the padded target of
    // business 1 loses its blanks.
    sql("UPDATE businesses SET printer_target = '   ', uid = NULL WHERE id = 2");
    sql("UPDATE businesses SET printer_target = ' bar-yazici ', server_id = 44 WHERE id = 1");
    // Called without the second argument, the list includes inactive businesses: business 2 is off
    // and still appears.
    auto list = list_businesses(conn());
    ASSERT_TRUE(list) << list.error().full();
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].id, 1);
    EXPECT_EQ((*list)[0].printer_target, "bar-yazici");
    EXPECT_EQ((*list)[0].server_id, 44);
    EXPECT_EQ((*list)[0].name, "İşletme 1");
    EXPECT_FALSE((*list)[1].is_active);
    EXPECT_FALSE((*list)[1].printer_target);
    EXPECT_EQ((*list)[1].uid, "");
    EXPECT_FALSE(get_business(conn(), 9));
    // The label is the short code; an id without a row is shown as its number.
    EXPECT_EQ(business_label(conn(), 2), "K");
    EXPECT_EQ(business_label(conn(), 9), "9");
}

TEST_F(BusinessTest, DrinkCategories) {
    struct Case {
        const char* name;
        std::optional<std::string> station;
        bool drink;
    };
    // Either the name or the station makes a drink category. Names match with or without Turkish
    // letters, in either case and inside a longer name, while the station must be exactly "bar":
    // "Bar" and "bar " do not count.
    const std::vector<Case> cases = {
        {"İçecekler", std::nullopt, true},       {"Soğuk İçecekler", std::nullopt, true},
        {"İÇECEK", std::nullopt, true},          {"ICECEK", std::nullopt, true},
        {"Meşrubatlar", std::nullopt, true},     {"MEŞRUBAT", std::nullopt, true},
        {"mesrubat", std::nullopt, true},        {"Tatlılar", std::nullopt, false},
        {"Kokteyl", std::string("bar"), true},   {"Kokteyl", std::string("Bar"), false},
        {"Kokteyl", std::string("bar "), false}, {"", std::nullopt, false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_drink_category(c.name, c.station), c.drink) << c.name;
}

TEST_F(BusinessTest, LineAssignment) {
    category(1, "Ana Yemek", std::nullopt);
    category(2, "İçecekler", std::nullopt);
    category(3, "Kokteyl", std::string("bar"));
    item(10, 1, 1);             // food of 1
    item(20, 1, 2);             // food of 2
    item(11, 2, 1);             // drink of 1
    item(21, 2, 2);             // drink of 2
    item(22, 3, 2);             // bar drink of 2
    item(30, std::nullopt, 2);  // no category: food

    // single business mode decides nothing
    EXPECT_EQ(assign({{20, std::nullopt}, {std::nullopt, 3}}), (std::vector<LineBusiness>{std::nullopt, std::nullopt}));

    add(2, true, 1);
    struct Case {
        const char* name;
        std::vector<LineBusinessInput> lines;
        std::vector<LineBusiness> want;
    };
    // Item 20 is food of business 2, so drink 11, which belongs to 1, moves to 2 with it. With
    // food from both, 11 stays with 1. Drinks alone go to the default, even those of business 2. A
    // line without an item keeps its own business if that is positive, so 3 stays while 0 and -4
    // become 1.
    const std::vector<Case> cases = {
        {"drink follows the food", {{20, {}}, {11, {}}}, {2, 2}},
        {"food of two businesses leaves drinks alone", {{10, {}}, {20, {}}, {11, {}}}, {1, 2, 1}},
        {"drinks only go to the default", {{21, {}}, {22, {}}}, {1, 1}},
        {"no item: own business or default",
         {{std::nullopt, 0}, {std::nullopt, -4}, {std::nullopt, {}}, {std::nullopt, 3}},
         {1, 1, 1, 3}},
        {"vanished item is treated as no item", {{999, 5}, {999, {}}}, {5, 1}},
        {"item without category is food", {{30, {}}, {11, {}}}, {2, 2}},
        {"duplicate items", {{20, {}}, {20, {}}, {22, {}}}, {2, 2, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(assign(c.lines), c.want);
    }
    EXPECT_TRUE(assign({}).empty());

    // When the items cannot be read, no line is decided, not even the one that names business 3
    // itself.
    sql("DROP TABLE menu_items");
    EXPECT_EQ(assign({{20, {}}, {std::nullopt, 3}}), (std::vector<LineBusiness>{std::nullopt, std::nullopt}));
}

TEST_F(BusinessTest, ConflictLock) {
    EXPECT_TRUE(require_business_unlocked(conn(), 2));
    put("business_conflict_json",
        R"([{"device_local_id":2,"name":"Kafe","detected_at":"2026-01-01T00:00:00Z","message":"başka bir cihaz aynı tenant'ta 2 numaralı işletmeyi zaten tutuyor"}])");
    EXPECT_TRUE(require_business_unlocked(conn(), 1));
    auto locked = require_business_unlocked(conn(), 2);
    ASSERT_FALSE(locked);
    // The text starts with a code part, then gives the stored name and number, and ends with the
    // stored message.
    EXPECT_EQ(locked.error().message(),
              "POS_ERR:BUSINESS_CONFLICT:Kafe işletmesi (2) numara çakışması nedeniyle KİLİTLİ — bu cihazın satışları "
              "buluta YAZILMAYABİLİR. Ayarlar > İşletmeler'den \"Çakışmayı Çöz\" ile yeniden kontrol edin ya da teknik "
              "desteği arayın: başka bir cihaz aynı tenant'ta 2 numaralı işletmeyi zaten tutuyor");
    // Text that does not parse locks nothing, so a damaged entry does not stop sales.
    put("business_conflict_json", "not json");
    EXPECT_TRUE(require_business_unlocked(conn(), 2));
}

TEST_F(BusinessTest, ColourForm) {
    for (auto good : {"#C2612D", "#000000", "#abcdef"}) EXPECT_TRUE(is_valid_business_color(good)) << good;
    // The form is # and exactly six hex digits. The last case has the right length but a blank
    // among its digits.
    for (auto bad : {"C2612D", "#C2612", "#C2612DD", "#GGGGGG", "red", "", "#c26 2d"})
        EXPECT_FALSE(is_valid_business_color(bad)) << bad;
}

}  // namespace
}  // namespace tavolin::business
