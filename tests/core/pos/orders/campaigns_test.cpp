/*
 * Checks which campaign applies to a set of cart lines and how its discount is divided among them.
 * The Campaigns tests store a rule as JSON text, run it through eval with a fixed clock, and
 * compare the discount as pairs of line index and cents. The CampaignRules tests call the helpers
 * for lenient numbers, clock times and cent spreading directly, without a database. Rule amounts
 * are in cents, while unit prices are in whole currency units.
 */
#include "core/pos/orders/campaigns.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/core/pos/orders/orders_fixture.hpp"
#include "tests/core/pos/store/log_capture.hpp"

namespace tavolin::orders {
namespace {

using store::testing::at;
using Alloc = std::vector<std::pair<std::size_t, std::int64_t>>;
using nlohmann::json;

class Campaigns : public testing::OrdersFixture {
protected:
    void SetUp() override {
        OrdersFixture::SetUp();
        // Baklava's category has no uid and Ayran has none of its own, so a uid scope can reach
        // Baklava only through the item and Ayran only through its category.
        sql("INSERT INTO menu_categories (id, name, uid) VALUES (1, 'İçecek', 'cat-icecek'), (2, 'Tatlı', NULL)");
        sql("INSERT INTO menu_items (id, name, uid, category_id) VALUES (1, 'Kola', 'u-kola', 1), "
            "(2, 'Baklava', 'u-baklava', 2), (3, 'Ayran', NULL, 1)");
    }
    // The rule is stored as plain text without being parsed, which lets a test insert one that is
    // not JSON.
    void campaign(std::int64_t id, std::int64_t priority, std::string_view rule, std::string_view name = "Kampanya") {
        sql("INSERT INTO campaigns (id, name, priority, rule_json) VALUES (?1, ?2, ?3, ?4)", id, name, priority, rule);
    }
    // Without a clock the evaluation runs at Wednesday noon in the business zone. A failed
    // evaluation is reported here and then returned as nullopt, the same value as no discount.
    std::optional<CampaignDiscount> eval(const std::vector<CampaignLineInput>& lines, bool count_bill = false,
                                         std::int64_t session = 0, std::optional<CampaignClock> clock = std::nullopt) {
        auto r = evaluate_campaigns(conn(), lines, count_bill, session,
                                    clock.value_or(CampaignClock{wednesday_noon_, nullptr}));
        EXPECT_TRUE(r) << r.error().full();
        // Every discount that passes through here must keep two rules: the line shares add up to
        // exactly discount_cents, and discount is that same sum in currency units, so 200 cents
        // read 2.00.
        if (r && *r) {
            std::int64_t sum = 0;
            for (const auto& [_, c] : (*r)->lines) sum += c;
            EXPECT_EQ(sum, (*r)->discount_cents) << "the allocation adds up to the discount";
            EXPECT_DOUBLE_EQ((*r)->discount, static_cast<double>((*r)->discount_cents) / 100);
        }
        return r ? *r : std::nullopt;
    }
    static CampaignLineInput line(std::optional<std::int64_t> item, std::int64_t qty, double unit_price) {
        return CampaignLineInput{item, qty, unit_price, {}};
    }

    // 2026-03-04 is a Wednesday; Istanbul is three hours ahead of UTC.
    static inline const SysTime wednesday_noon_ = at("2026-03-04T09:00:00Z");
};

TEST_F(Campaigns, NoCampaignsGiveNone) { EXPECT_FALSE(eval({line(1, 2, 10)})); }

// Ids 7 and 3 share priority 0, so the lower id wins although it was inserted later. The campaigns
// at -1 and -2 yield nothing and must not stop the search. The lines are worth 1000 and 3000
// cents, so the 200 cents split into 50 and 150.
TEST_F(Campaigns, PriorityThenIdAndTheFirstPositiveResultWins) {
    campaign(7, 0, R"({"discount":{"kind":"amount","value":100}})", "Yedi");
    campaign(3, 0, R"({"discount":{"kind":"amount","value":200}})", "Üç");
    campaign(9, -1, R"({"discount":{"kind":"amount","value":0}})", "Sıfır");  // tried first, gives nothing
    campaign(8, -2, "not json");                                              // a rule with no keys
    auto d = eval({line(1, 1, 10), line(2, 1, 30)});
    ASSERT_TRUE(d);
    EXPECT_EQ(d->campaign_id, 3);
    EXPECT_EQ(d->campaign_name, "Üç");
    EXPECT_EQ(d->discount_cents, 200);
    EXPECT_EQ(d->lines, (Alloc{{0, 50}, {1, 150}}));

    // Nothing to discount: no line, or lines worth nothing.
    EXPECT_FALSE(eval({}));
    // A line with a price of zero has no value to carry a share, so even a positive amount gives
    // no discount.
    EXPECT_FALSE(eval({line(1, 1, 0)}));
}

TEST_F(Campaigns, DiscountKinds) {
    struct Case {
        std::string_view name;
        std::string_view rule;
        std::vector<CampaignLineInput> lines;
        // Pairs of line index and cents; nullopt means the rule must give no discount at all,
        // which differs from an empty allocation.
        std::optional<Alloc> want;
    };
    // Some cases worked out: 10 percent of 999 cents is 99.9, rounded to 100, and each line's 33.3
    // leaves one cent over for the first. Buy 3 with 1 free over 5 + 2 units makes two full
    // groups, so two units are free, both from the 25.00 line: 5000 cents. Buy 2 with 1 free over
    // four units also frees two, taken from the first two lines at 10.00. A cap of 2000 over lines
    // of 1800 and 1200 cents gives 1200 and 800. A rate of 0.001 percent on 1000 cents rounds to
    // 0.
    const std::vector<Case> cases = {
        {"amount spread by line value",
         R"({"discount":{"kind":"amount","value":1000}})",
         {line(1, 1, 15), line(2, 1, 5)},
         Alloc{{0, 750}, {1, 250}}},
        {"amount held to the lines",
         R"({"discount":{"kind":"amount","value":5000}})",
         {line(1, 3, 10)},
         Alloc{{0, 3000}}},
        {"amount as text", R"({"discount":{"kind":"amount","value":" 300.9 "}})", {line(1, 1, 10)}, Alloc{{0, 300}}},
        {"amount not above 0", R"({"discount":{"kind":"amount","value":-5}})", {line(1, 1, 10)}, std::nullopt},
        {"percent: the first line takes the extra cent",
         R"({"discount":{"kind":"percent","value":10}})",
         {line(1, 1, 3.33), line(2, 1, 3.33), line(3, 1, 3.33)},
         Alloc{{0, 34}, {1, 33}, {2, 33}}},
        {"percent above 100 counts as 100",
         R"({"discount":{"kind":"percent","value":150}})",
         {line(1, 2, 10)},
         Alloc{{0, 2000}}},
        {"percent as text with a point",
         R"({"discount":{"kind":"percent","value":"12.5"}})",
         {line(1, 1, 10)},
         Alloc{{0, 125}}},
        {"percent as text with a comma does not parse",
         R"({"discount":{"kind":"percent","value":"12,5"}})",
         {line(1, 1, 10)},
         std::nullopt},
        {"percent as a boolean", R"({"discount":{"kind":"percent","value":true}})", {line(1, 1, 10)}, std::nullopt},
        {"percent rounding to nothing",
         R"({"discount":{"kind":"percent","value":0.001}})",
         {line(1, 1, 10)},
         std::nullopt},
        {"bogo: the cheapest units go free",
         R"({"discount":{"kind":"bogo","buy_qty":3,"free_qty":1}})",
         {line(1, 5, 40), line(2, 2, 25)},
         Alloc{{1, 5000}}},
        {"bogo: equal prices keep line order",
         R"({"discount":{"kind":"bogo","buy_qty":2,"free_qty":1}})",
         {line(1, 1, 10), line(2, 2, 10), line(3, 1, 30)},
         Alloc{{0, 1000}, {1, 1000}}},
        {"bogo: a huge quantity is not expanded unit by unit",
         R"({"discount":{"kind":"bogo","buy_qty":2,"free_qty":1}})",
         {line(1, 1'000'000'000'000, 0.01)},
         Alloc{{0, 500'000'000'000}}},
        {"bogo: free must be below buy",
         R"({"discount":{"kind":"bogo","buy_qty":2,"free_qty":2}})",
         {line(1, 4, 10)},
         std::nullopt},
        {"bogo: fewer units than a group",
         R"({"discount":{"kind":"bogo","buy_qty":3,"free_qty":1}})",
         {line(1, 2, 10)},
         std::nullopt},
        {"cap re-spreads the allocation",
         R"({"discount":{"kind":"amount","value":3000},"max_discount":2000})",
         {line(1, 1, 18), line(2, 1, 12)},
         Alloc{{0, 1200}, {1, 800}}},
        {"a cap of 0 is no cap",
         R"({"discount":{"kind":"amount","value":300},"max_discount":0})",
         {line(1, 1, 10)},
         Alloc{{0, 300}}},
        {"unknown kind", R"({"discount":{"kind":"hediye","value":300}})", {line(1, 1, 10)}, std::nullopt},
        {"kind not text", R"({"discount":{"kind":1,"value":300}})", {line(1, 1, 10)}, std::nullopt},
        {"no discount object", R"({"discount":"amount"})", {line(1, 1, 10)}, std::nullopt},
    };
    std::int64_t id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case's campaign has the same priority and a lower id, so if it stayed it
        // would be tried first and could decide this case.
        sql("DELETE FROM campaigns");
        campaign(++id, 0, c.rule);
        auto d = eval(c.lines);
        // Stopping here on a mismatch also protects the comparison below, which reads c.want only
        // when both sides hold a value.
        ASSERT_EQ(d.has_value(), c.want.has_value());
        if (d) {
            EXPECT_EQ(d->lines, *c.want);
        }
    }
}

// The 1000 cents are shared only among lines in scope, so the pairs show which lines matched. A
// scope that names only numeric ids must give nothing instead of falling back to the whole cart,
// while an empty or malformed scope covers every line, including the one without an item.
TEST_F(Campaigns, ScopeByUidsOnly) {
    struct Case {
        std::string_view name;
        std::string_view scope;
        std::optional<Alloc> want;
    };
    // Lines: Kola (u-kola, İçecek), Baklava (no category uid), Ayran (no uid, İçecek), a line without an item.
    const std::vector<Case> cases = {
        {"item uid", R"({"menu_item_uids":["u-baklava"]})", Alloc{{1, 1000}}},
        {"category uid", R"({"category_uids":["cat-icecek", ""]})", Alloc{{0, 500}, {2, 500}}},
        {"matching is case-sensitive", R"({"menu_item_uids":["U-KOLA"]})", std::nullopt},
        {"non-text elements ignored", R"({"menu_item_uids":[1, null, "u-kola"]})", Alloc{{0, 1000}}},
        {"numeric ids cannot be resolved", R"({"menu_item_ids":[1]})", std::nullopt},
        {"empty lists: every line", R"({"menu_item_uids":[],"category_ids":[]})",
         Alloc{{0, 250}, {1, 250}, {2, 250}, {3, 250}}},
        {"scope not an object: every line", R"("x")", Alloc{{0, 250}, {1, 250}, {2, 250}, {3, 250}}},
    };
    std::int64_t id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sql("DELETE FROM campaigns");
        // Doubled braces come out of fmt as single ones, and the scope is inserted as raw JSON.
        // That is why the case with a plain string carries its own quotes.
        campaign(++id, 0, fmt::format(R"({{"scope":{},"discount":{{"kind":"amount","value":1000}}}})", c.scope));
        auto d = eval({line(1, 1, 20), line(2, 1, 20), line(3, 1, 20), line(std::nullopt, 1, 20)});
        ASSERT_EQ(d.has_value(), c.want.has_value());
        if (d) {
            EXPECT_EQ(d->lines, *c.want);
        }
    }
}

TEST_F(Campaigns, UnresolvableScopeIsLoggedWithItsRule) {
    // The capture has to exist before the evaluation, or the line logged there would be missed.
    store::testing::LogCapture log;
    campaign(1, 0, R"({"scope":{"category_ids":[4]},"discount":{"kind":"amount","value":100}})");
    EXPECT_FALSE(eval({line(1, 1, 10)}));
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    // The rule is stored with scope first but logged with discount first: the text comes from the
    // parsed JSON, whose keys are sorted, not from the stored string.
    EXPECT_NE(lines[0].find("kampanya kapsami cozulemedi, indirim uygulanmiyor: "
                            R"(rule={"discount":{"kind":"amount","value":100},"scope":{"category_ids":[4]}})"),
              std::string::npos)
        << lines[0];
}

TEST_F(Campaigns, MinimumSubtotalCountsTheBillOnlyWhenAsked) {
    // The minimum is 10000 cents. The cart lines come to 2 x 30.00 = 6000, which falls short
    // alone; adding the earlier order, whether by its subtotal of 50 or its total of 45, takes the
    // sum past the minimum.
    campaign(1, 0, R"({"min_subtotal":10000,"discount":{"kind":"amount","value":100}})");
    const auto s = add_session(add_table(4));
    add_order(s, 50, 45);
    add_order(s, 400, 400, "void");  // a void order counts for nothing
    const std::vector<CampaignLineInput> lines = {line(1, 2, 30)};
    EXPECT_TRUE(eval(lines, true, s));
    EXPECT_FALSE(eval(lines, false, s));
}

// Instants are given in UTC and judged on the local clock of the zone. At 20:30Z it is 23:30 in
// Istanbul, inside 22:00 to 02:00, but in UTC the same instant falls outside. The end minute is
// excluded: 23:00Z is 02:00 local and no longer applies.
TEST_F(Campaigns, DaysAndWindowsInTheBusinessZone) {
    const auto* utc = date::locate_zone("UTC");
    struct Case {
        std::string_view name;
        std::string_view time;
        std::string_view instant;
        const date::time_zone* zone;  // null: the business zone (Europe/Istanbul)
        bool applies;
    };
    // Days run from 1 for Monday to 7 for Sunday, so Wednesday is 3 and Thursday 4. The whole-day
    // cases use 02:00Z, which is 05:00 local and before the 12:00 start, so they pass only if the
    // window is dropped entirely. An unreadable or missing end therefore widens a campaign to the
    // full day instead of switching it off.
    const std::vector<Case> cases = {
        {"window past midnight: 23:30", R"({"start":"22:00","end":"02:00"})", "2026-03-04T20:30:00Z", nullptr, true},
        {"window past midnight: 01:59", R"({"start":"22:00","end":"02:00"})", "2026-03-04T22:59:00Z", nullptr, true},
        {"window past midnight: 02:00", R"({"start":"22:00","end":"02:00"})", "2026-03-04T23:00:00Z", nullptr, false},
        {"window past midnight: 21:59", R"({"start":"22:00","end":"02:00"})", "2026-03-04T18:59:00Z", nullptr, false},
        {"the same instant in UTC is 20:30", R"({"start":"22:00","end":"02:00"})", "2026-03-04T20:30:00Z", utc, false},
        {"one-digit hour", R"({"start":"9:30","end":"10:00"})", "2026-03-04T06:45:00Z", nullptr, true},
        {"one-digit hour, outside", R"({"start":"9:30","end":"10:00"})", "2026-03-04T07:00:00Z", nullptr, false},
        {"invalid end: whole day", R"({"start":"12:00","end":"09:5"})", "2026-03-04T02:00:00Z", nullptr, true},
        {"24:00 invalid: whole day", R"({"start":"12:00","end":"24:00"})", "2026-03-04T02:00:00Z", nullptr, true},
        {"equal ends: whole day", R"({"start":"12:00","end":"12:00"})", "2026-03-04T02:00:00Z", nullptr, true},
        {"only a start: whole day", R"({"start":"12:00"})", "2026-03-04T02:00:00Z", nullptr, true},
        {"weekend only, on a Wednesday", R"({"days":[6,7]})", "2026-03-04T09:00:00Z", nullptr, false},
        {"no days listed", R"({"days":[]})", "2026-03-04T09:00:00Z", nullptr, true},
        {"day as text", R"({"days":["3"]})", "2026-03-04T09:00:00Z", nullptr, true},
        // 22:30 UTC on Wednesday is already Thursday in Istanbul.
        {"Thursday in Istanbul", R"({"days":[4]})", "2026-03-04T22:30:00Z", nullptr, true},
        {"still Wednesday in UTC", R"({"days":[4]})", "2026-03-04T22:30:00Z", utc, false},
        {"day and window together", R"({"days":[4],"start":"01:00","end":"02:00"})", "2026-03-04T22:30:00Z", nullptr,
         true},
        {"an empty time object", R"({})", "2026-03-04T09:00:00Z", nullptr, true},
    };
    std::int64_t id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sql("DELETE FROM campaigns");
        campaign(++id, 0, fmt::format(R"({{"time":{},"discount":{{"kind":"amount","value":100}}}})", c.time));
        // The case's own instant and zone replace the default clock, and no bill is counted, so
        // only the time part of the rule can decide the outcome.
        EXPECT_EQ(eval({line(1, 1, 10)}, false, 0, CampaignClock{at(c.instant), c.zone}).has_value(), c.applies);
    }
}

TEST(CampaignRules, LenientIntegers) {
    // The largest unsigned value does not fit a signed 64-bit integer and must be held at the
    // signed maximum, not wrap to -1.
    const json big = std::numeric_limits<std::uint64_t>::max();
    // Fractions are cut toward zero, so -2.9 gives -2. Text is trimmed and read as a number with a
    // point; a comma, a double sign or letters make it 0, as do booleans, null and arrays.
    const std::vector<std::pair<json, std::int64_t>> cases = {
        {5, 5},
        {-5, -5},
        {big, std::numeric_limits<std::int64_t>::max()},
        {2.9, 2},
        {-2.9, -2},
        {1e300, std::numeric_limits<std::int64_t>::max()},
        {" 42.7 ", 42},
        {"4,2", 0},
        {"abc", 0},
        {"+7", 7},
        {"+-7", 0},
        {true, 0},
        {nullptr, 0},
        {json::array({1}), 0},
    };
    for (const auto& [v, want] : cases) EXPECT_EQ(json_lenient_i64(&v), want) << v.dump();
    // A null pointer is a different input from the JSON null in the table above: there is no value
    // to look at, and the result is still 0.
    EXPECT_EQ(json_lenient_i64(nullptr), 0);
}

TEST(CampaignRules, HoursAndMinutes) {
    // Results are minutes since midnight: 9:30 is 9 x 60 + 30 = 570 and 23:59 is 1439. The hour
    // may have one digit but the minutes need two, and 24:00 is rejected instead of being read as
    // 1440.
    const std::vector<std::pair<std::string_view, std::optional<int>>> cases = {
        {"9:30", 570},          {" 09:30 ", 570},        {"23:59", 1439},         {"0:00", 0},
        {"09:5", std::nullopt}, {"24:00", std::nullopt}, {"12:60", std::nullopt}, {"123:00", std::nullopt},
        {"1200", std::nullopt}, {":30", std::nullopt},   {"ab:cd", std::nullopt},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(parse_hhmm(text), want) << text;
}

TEST(CampaignRules, SpreadByLargestRemainder) {
    struct Case {
        std::int64_t amount;
        Alloc weights;
        Alloc want;
    };
    // Each share is rounded down and the cents left over go to the largest fractions. For 5 cents
    // over weights 1, 1, 2 the exact shares are 1.25, 1.25 and 2.5; rounding down gives 1, 1, 2,
    // and the remaining cent goes to the third. On a tie the earlier line gets it, as with 100
    // over three equal weights. The first number in a pair is a line index carried through, not a
    // position, hence 4 and 9.
    const std::vector<Case> cases = {
        {100, {{0, 333}, {1, 333}, {2, 333}}, {{0, 34}, {1, 33}, {2, 33}}},
        {2000, {{4, 1800}, {9, 1200}}, {{4, 1200}, {9, 800}}},
        {5, {{0, 1}, {1, 1}, {2, 2}}, {{0, 1}, {1, 1}, {2, 3}}},
        {0, {{0, 1}}, {}},
        {5, {}, {}},
        {5, {{0, 0}}, {}},
    };
    for (const auto& c : cases) {
        const auto got = spread_cents(c.amount, c.weights);
        EXPECT_EQ(got, c.want) << c.amount;
        // An empty result means there was nothing to spread or no weight to spread it on, so its
        // sum need not match the amount.
        if (!got.empty()) {
            std::int64_t sum = 0;
            for (const auto& [_, v] : got) sum += v;
            EXPECT_EQ(sum, c.amount);
        }
    }
}

}  // namespace
}  // namespace tavolin::orders
