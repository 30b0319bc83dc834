/*
 * Pins the JSON text of an end-of-day report from both sides: what serialize_end_of_day_report
 * writes and what de_end_of_day_report accepts. The writer's tests start from small_report(),
 * compare or search the text, and read it back to check that nothing changed on the way. The
 * reader's tests start from report_text(), which holds the required keys and lets a case add,
 * replace or drop members. Optional keys fall back to zeros, nulls or empty lists, while wrong
 * types, repeated known keys and absent required keys are refused with the path of the offending
 * key.
 */
#include "core/pos/reports/end_of_day_report.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "tests/core/pos/store/log_capture.hpp"

namespace tavolin::reports {
namespace {

using ::testing::HasSubstr;

// One entry in every list; an open shift, a refund without a queue number.
EndOfDayReport small_report() {
    // Fields not assigned below keep their defaults, so several totals stay 0 although their lists
    // have entries. For example, refund_total is 0 beside a refund of 19.99. The golden text
    // relies on this to show that the writer copies totals and does not derive them from the
    // lists.
    EndOfDayReport r;
    r.day = "2026-03-01";
    // These entries are filled by position, so reordering members in the struct would move values
    // to other keys. The whole number 25 lands in a double and is therefore written as 25.0, while
    // the quantity 3 stays an integer.
    r.products = {{"Çay", 3, 25}};
    r.total_revenue = 100.5;
    r.cash_revenue = 60.25;
    r.card_revenue = 40.25;
    r.meal_card_providers = {{"", 12.5, 1}};
    r.online = 1250;
    r.order_count = 4;
    r.personnel_items = {{"Su", 1, 5}};
    r.bedelsiz_items = {{"Ayran", 2, 0}};
    r.refunds = {{"A-7", std::nullopt, 19.99, "nakit", std::nullopt, "full", "2026-03-01T12:00:00+00:00"}};
    r.cross_day_refunds = {{7, 3, "Tost", 40, true, std::nullopt, "2026-03-01T13:00:00+00:00", false}};
    // The shift is filled by name because it leaves seven optional members empty, from closed_at
    // to approved_by_staff_id. Each of them must appear in the text as an explicit null and not be
    // dropped.
    Shift open;
    open.id = 2;
    open.day_session_id = 9;
    open.staff_id = 4;
    open.opened_at = "2026-03-01T08:00:00+00:00";
    open.opening_float = 200;
    r.shifts = {open};
    r.vat_breakdown = {{10, 90.91, 9.09, 100}};
    r.tips_by_staff = {{std::nullopt, "Bilinmiyor", 1, 5.5}};
    r.waste_items = {{11, "Süt", "lt", 0.34, 3.35}};
    r.write_offs = {{"5", 30, "", std::nullopt, std::nullopt, "2026-03-01T22:00:00+00:00"}};
    r.seating = {2, 5, 42.5, 0.25};
    r.unverified_payments = {{"-", "kart", 80, "2026-03-01T20:00:00+00:00"}};
    return r;
}

TEST(SerializeEndOfDayReport, GoldenTextOfASmallReport) {
    // The comparison is byte for byte, so key order, the lack of blanks, unescaped Turkish letters
    // and the ".0" on whole doubles are all part of the format. The adjacent raw strings join into
    // one, which is why each piece carries its own commas.
    const std::string want =
        R"({"day":"2026-03-01","products":[{"name":"Çay","qty":3,"revenue":25.0}],"total_revenue":100.5,)"
        R"("cash_revenue":60.25,"card_revenue":40.25,"meal_card_revenue":0.0,)"
        R"("meal_card_providers":[{"provider":"","revenue":12.5,"count":1}],"account_revenue":0.0,"account_count":0,)"
        R"("ar_cash_collected":0.0,"cash_movements_net":0.0,"online":1250,"order_count":4,)"
        R"("personnel_items":[{"name":"Su","qty":1,"revenue":5.0}],)"
        R"("bedelsiz_items":[{"name":"Ayran","qty":2,"revenue":0.0}],)"
        R"("refunds":[{"order_local_ref":"A-7","queue_no":null,"amount":19.99,"method":"nakit","reason":null,)"
        R"("scope":"full","created_at":"2026-03-01T12:00:00+00:00"}],"refund_total":0.0,"refund_cash":0.0,)"
        R"("refund_card":0.0,"refund_meal_card":0.0,"refund_account":0.0,"refund_count":0,)"
        R"("cross_day_refund_total":0.0,"cross_day_refund_cash":0.0,"cross_day_refund_count":0,)"
        R"("cross_day_refunds":[{"id":7,"ref_day_id":3,"item_name":"Tost","amount":40.0,"is_cash":true,)"
        R"("note":null,"created_at":"2026-03-01T13:00:00+00:00","is_tip":false}],"net_revenue":0.0,)"
        R"("paket_revenue":0.0,"paket_count":0,)"
        R"("shifts":[{"id":2,"day_session_id":9,"staff_id":4,"opened_at":"2026-03-01T08:00:00+00:00",)"
        R"("closed_at":null,"opening_float":200.0,"counted_cash":null,"expected_cash":null,"over_short":null,)"
        R"("note":null,"variance_reason":null,"approved_by_staff_id":null}],)"
        R"("vat_breakdown":[{"rate":10.0,"base":90.91,"vat":9.09,"gross":100.0}],"unfiscalized_count":0,)"
        R"("unfiscalized_total":0.0,"tip_total":0.0,"tip_cash":0.0,"tip_card":0.0,)"
        R"("tips_by_staff":[{"staff_id":null,"staff_name":"Bilinmiyor","session_count":1,"tip_total":5.5}],)"
        R"("waste_cost":0.0,"waste_items":[{"stock_item_id":11,"name":"Süt","unit":"lt","qty":0.34,"cost":3.35}],)"
        R"("loss_total":0.0,"loss_count":0,)"
        R"("write_offs":[{"table_no":"5","amount":30.0,"reason":"","staff_id":null,"staff_name":null,)"
        R"("closed_at":"2026-03-01T22:00:00+00:00"}],)"
        R"("seating":{"closed_sessions":2,"total_guests":5,"avg_seating_min":42.5,"turnover_per_table":0.25},)"
        R"("unverified_payments":[{"table_no":"-","method":"kart","amount":80.0,)"
        R"("created_at":"2026-03-01T20:00:00+00:00"}],"unverified_total":0.0,"cash_rounding_diff":0.0})";
    const std::string text = serialize_end_of_day_report(small_report());
    EXPECT_EQ(text, want);
    // Reading the same text back catches a key that the writer and the reader spell differently,
    // and shows that nulls return as empty optionals.
    auto back = de_end_of_day_report(text);
    ASSERT_TRUE(back) << back.error().full();
    EXPECT_EQ(*back, small_report());
}

TEST(SerializeEndOfDayReport, EveryFieldSetReadsBackEqual) {
    EndOfDayReport r = small_report();
    // Each double gets its own value, starting 1.01, 2.11, 3.21, so two fields swapped between
    // writer and reader would make the final comparison fail. Equal values would hide such a swap.
    // A new top-level double has to be added to this list to be covered here.
    double next = 1.01;
    for (double* v : {&r.total_revenue,
                      &r.cash_revenue,
                      &r.card_revenue,
                      &r.meal_card_revenue,
                      &r.account_revenue,
                      &r.ar_cash_collected,
                      &r.cash_movements_net,
                      &r.refund_total,
                      &r.refund_cash,
                      &r.refund_card,
                      &r.refund_meal_card,
                      &r.refund_account,
                      &r.cross_day_refund_total,
                      &r.cross_day_refund_cash,
                      &r.net_revenue,
                      &r.paket_revenue,
                      &r.unfiscalized_total,
                      &r.tip_total,
                      &r.tip_cash,
                      &r.tip_card,
                      &r.waste_cost,
                      &r.loss_total,
                      &r.unverified_total,
                      &r.cash_rounding_diff}) {
        *v = next;
        next += 1.1;
    }
    // The integers get 1 to 8 for the same reason: account_count is 1, online is 2 and loss_count
    // is 8.
    std::int64_t count = 1;
    for (std::int64_t* v : {&r.account_count, &r.online, &r.order_count, &r.refund_count, &r.cross_day_refund_count,
                            &r.paket_count, &r.unfiscalized_count, &r.loss_count}) {
        *v = count++;
    }
    // This replaces the 7.61 or so that the loop gave the field, so a negative amount is covered
    // too. It has to come after the loop or it would be overwritten.
    r.cash_movements_net = -12.3;  // paid out more than in
    r.refunds[0].queue_no = 17;
    // Quotes and a line break need escaping in JSON, so this text checks that escapes are written
    // and undone correctly.
    r.refunds[0].reason = "yanlış ürün \"sıcak\"\n";
    r.cross_day_refunds[0].note = "dün";
    r.cross_day_refunds[0].is_tip = true;
    // This reference points into the vector's storage. The push_back on r.shifts further down may
    // reallocate and leave it dangling, so the shift must be filled completely before that call.
    Shift& s = r.shifts[0];
    s.closed_at = "2026-03-01T16:00:00+00:00";
    s.counted_cash = 480.5;
    s.expected_cash = 500;
    // The figure agrees with the two above it: 480.5 counted minus 500 expected is -19.5, a
    // shortage.
    s.over_short = -19.5;
    s.note = "not";
    s.variance_reason = "bozuk para";
    s.approved_by_staff_id = 1;
    r.tips_by_staff[0].staff_id = 3;
    r.write_offs[0].staff_id = 3;
    r.write_offs[0].staff_name = "Ayşe";
    // The second shift is still open, so one list holds an entry with its optionals set next to
    // one with them empty. A value carried over from the first entry to the second would show up
    // as a difference.
    r.shifts.push_back(small_report().shifts[0]);
    r.vat_breakdown.push_back({20, 1e-7, 0.1 + 0.2, 1e17});  // exponent forms and a long fraction

    auto back = de_end_of_day_report(serialize_end_of_day_report(r));
    ASSERT_TRUE(back) << back.error().full();
    // Exact equality on doubles is intended: the written digits must be enough to restore the same
    // value, including 0.1 + 0.2, which is not exactly 0.3.
    EXPECT_EQ(*back, r);
}

TEST(SerializeEndOfDayReport, ValuesThatAreNotFiniteAreWrittenAsZeroWithAWarning) {
    // The capture has to exist before the report is serialized, otherwise the warnings would be
    // gone by the time they are counted.
    store::testing::LogCapture log;
    EndOfDayReport r = small_report();
    // JSON has no form for NaN or infinity. One bad value sits at the top level and one inside a
    // list, so both kinds of path are checked in the log.
    r.total_revenue = std::numeric_limits<double>::quiet_NaN();
    r.products[0].revenue = std::numeric_limits<double>::infinity();
    const std::string text = serialize_end_of_day_report(r);
    EXPECT_THAT(text, HasSubstr(R"("total_revenue":0.0,)"));
    EXPECT_THAT(text, HasSubstr(R"({"name":"Çay","qty":3,"revenue":0.0})"));
    // Two bad values must give exactly two warnings, so neither a repeated warning nor one for a
    // finite field would pass.
    int warnings = 0;
    for (const auto& line : log.lines()) {
        if (line.find("sonlu olmayan") != std::string::npos) ++warnings;
    }
    EXPECT_EQ(warnings, 2);
    EXPECT_TRUE(log.has("total_revenue"));
    EXPECT_TRUE(log.has("products[0].revenue"));

    // The zeros keep the text readable, since the reader refuses null for a plain number. The
    // fields are checked one by one because the original report holds a NaN, which never equals
    // anything, itself included.
    auto back = de_end_of_day_report(text);
    ASSERT_TRUE(back) << back.error().full();
    EXPECT_EQ(back->total_revenue, 0.0);
    EXPECT_EQ(back->products[0].revenue, 0.0);
}

// The eight required keys, as the oldest snapshots hold them.
const std::vector<std::pair<std::string, std::string>> kRequired = {
    {"day", R"("2026-03-01")"}, {"products", "[]"},   {"total_revenue", "1.5"},  {"cash_revenue", "1"},
    {"card_revenue", "0.5"},    {"order_count", "2"}, {"personnel_items", "[]"}, {"bedelsiz_items", "[]"},
};

// The required keys with `extra` members after them, leaving out `without`.
std::string report_text(const std::string& extra = "", const std::string& without = "") {
    std::string out = "{";
    for (const auto& [key, value] : kRequired) {
        if (key == without) continue;
        // A length above 1 means a member already follows the brace. Testing the length and not
        // the loop position keeps the commas right when the first key, "day", is the one left out.
        if (out.size() > 1) out += ',';
        out += '"' + key + "\":" + value;
    }
    // To replace a required key, name it in both arguments: `without` drops the old member and
    // `extra` brings the new one. Passing it only in `extra` makes the key appear twice, which the
    // repeated-key case uses on purpose.
    if (!extra.empty()) out += ',' + extra;
    return out + '}';
}

TEST(DeEndOfDayReport, OnlyTheRequiredKeysReadWithZerosAndEmptyLists) {
    auto r = de_end_of_day_report(report_text());
    ASSERT_TRUE(r) << r.error().full();
    // Only the five scalar fields are set, so the comparison also proves that everything else
    // reads as the struct's defaults. The text "1" for cash_revenue shows that a whole number is
    // accepted for a double.
    EndOfDayReport want;
    want.day = "2026-03-01";
    want.total_revenue = 1.5;
    want.cash_revenue = 1;
    want.card_revenue = 0.5;
    want.order_count = 2;
    EXPECT_EQ(*r, want);
    EXPECT_EQ(r->seating, SeatingStats{});
}

TEST(DeEndOfDayReport, EachRequiredKeyMissingIsRefusedWithItsName) {
    for (const auto& [key, value] : kRequired) {
        auto r = de_end_of_day_report(report_text("", key));
        // The assertion ends the test at the first key that is wrongly accepted, before error() is
        // asked of a successful result.
        ASSERT_FALSE(r) << key;
        EXPECT_THAT(r.error().full(), HasSubstr("\"" + key + "\": eksik")) << key;
    }
}

TEST(DeEndOfDayReport, ReadingRules) {
    struct Case {
        const char* name;
        std::string text;
        const char* refused_with;  // nullptr: accepted
    };
    // The name comes twice within one product, with other members between, so a check that
    // compared only neighbouring keys would miss it.
    const std::string product = R"("products":[{"name":"Su","qty":1,"revenue":2,"name":"Su 1L"}])";
    // Types are strict in one direction: a double may be written as 1, but an integer may not be
    // written as 3.0 or 3e0, and 9223372036854775808 is one past the largest signed 64-bit value.
    // Repeats matter only for known keys, and an unknown key spelled "products[0].name" must not
    // be confused with the real member at that path. Null suits optional members, not refund_total
    // or seating.
    const std::vector<Case> cases = {
        {"unknown key with an object value", report_text(R"("later":{"a":[1,{"b":null}],"a":2})"), nullptr},
        {"unknown key twice", report_text(R"("later":1,"later":"x")"), nullptr},
        {"unknown keys named like a member's path",
         report_text(R"("products[0].name":1,"products[0].name":2,"products":[{"name":"Su","qty":1,"revenue":2}])",
                     "products"),
         nullptr},
        {"known key twice at the top", report_text(R"("day":"2026-03-02")"), "\"day\": yinelenen anahtar"},
        {"known key twice in a product", "{" + product + "," + report_text("", "products").substr(1),
         "\"products[0].name\": yinelenen anahtar"},
        {"order_count 3.0", report_text(R"("order_count":3.0)", "order_count"), "\"order_count\""},
        {"order_count 3e0", report_text(R"("order_count":3e0)", "order_count"), "\"order_count\""},
        {"integer beyond 64 bits", report_text(R"("online":9223372036854775808)"), "\"online\""},
        {"refund_total null", report_text(R"("refund_total":null)"), "\"refund_total\""},
        {"queue_no null",
         report_text(R"("refunds":[{"order_local_ref":"A","queue_no":null,"amount":1,"method":"kart",)"
                     R"("scope":"full","created_at":"t"}])"),
         nullptr},
        {"reason absent reads as none",
         report_text(
             R"("refunds":[{"order_local_ref":"A","amount":1,"method":"kart","scope":"full","created_at":"t"}])"),
         nullptr},
        {"member key missing",
         report_text(R"("refunds":[{"order_local_ref":"A","amount":1,"method":"kart","scope":"full"}])"),
         "\"refunds[0].created_at\": eksik"},
        {"seating without avg_seating_min",
         report_text(R"("seating":{"closed_sessions":1,"total_guests":2,"turnover_per_table":0.5})"),
         "\"seating.avg_seating_min\": eksik"},
        {"seating null", report_text(R"("seating":null)"), "\"seating\""},
        {"a list that is not an array", report_text(R"("waste_items":{})"), "\"waste_items\""},
        {"a boolean written as 1",
         report_text(R"("cross_day_refunds":[{"id":1,"ref_day_id":1,"item_name":"x","amount":1,"is_cash":1,)"
                     R"("created_at":"t","is_tip":false}])"),
         "\"cross_day_refunds[0].is_cash\""},
        {"text where a number belongs", report_text(R"("tip_total":"5")"), "\"tip_total\""},
        {"the array form of a member", report_text(R"("vat_breakdown":[[10,9,1,10]])"), "\"vat_breakdown[0]\""},
        {"the array form of the report", R"(["2026-03-01",[],1,1,0,2,[],[]])", "nesne bekleniyordu"},
        {"blanks around", " " + report_text() + " \n", nullptr},
        {"text after the object", report_text() + "x", "geçersiz JSON"},
        {"two objects", report_text() + report_text(), "geçersiz JSON"},
        {"not JSON", "gün", "geçersiz JSON"},
    };
    for (const auto& c : cases) {
        auto r = de_end_of_day_report(c.text);
        // Accepted cases are checked only for success; the values read are left to the
        // neighbouring tests.
        if (c.refused_with == nullptr) {
            EXPECT_TRUE(r) << c.name << ": " << r.error().full();
        } else {
            ASSERT_FALSE(r) << c.name;
            EXPECT_THAT(r.error().full(), HasSubstr(c.refused_with)) << c.name;
            // Each refusal carries this general message as well as the specific one, so full() has
            // to keep both parts of the error.
            EXPECT_THAT(r.error().full(), HasSubstr("gün sonu raporu okunamadı")) << c.name;
        }
    }
}

TEST(DeEndOfDayReport, NumbersByTheirType) {
    // total_revenue is left out and supplied again as the integer 3, to show that a double field
    // takes a whole number; avg_seating_min does the same with 30.
    auto ok = de_end_of_day_report(report_text(R"("online":1250,"seating":{"closed_sessions":1,"total_guests":3,)"
                                               R"("avg_seating_min":30,"turnover_per_table":0.5},"total_revenue":3)",
                                               "total_revenue"));
    ASSERT_TRUE(ok) << ok.error().full();
    EXPECT_EQ(ok->total_revenue, 3.0);
    EXPECT_EQ(ok->online, 1250);  // kuruş: 12.50 lira
    EXPECT_EQ(ok->seating, (SeatingStats{1, 3, 30.0, 0.5}));
}

}  // namespace
}  // namespace tavolin::reports
