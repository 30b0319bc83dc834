/*
 * Checks the text of the day-end report: which sections appear, what their lines look like at 32
 * characters, and in which order they follow each other. A table of cases fills an otherwise empty
 * report and gives the exact lines expected from it. The same table serves the later tests, which
 * look cases up by name and combine them into a whole day or into a note for the renderer. The
 * sales table per business is also tested alone, because it can append to lines that another
 * document has begun.
 */
#include "core/pos/documents/day_report_text.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/printer/payload.hpp"
#include "core/printer/printer_text.hpp"
#include "core/printer/renderer.hpp"

namespace tavolin::documents {
namespace {

using reports::EndOfDayReport;

// Puts line breaks between lines and none after the last, the form the report text has. An empty
// entry in the list becomes the empty line between two sections.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
    return text;
}

// The label goes left, the value right, and spaces fill up to 32. "NET CIRO" has 8 characters and
// "1234.50 TL" has 10, so 14 spaces go between. A pair that is too long is neither cut nor wrapped
// here: 20 and 15 characters with one space make 36.
TEST(ReportPair, PadsToThirtyTwoCodePointsOrJoinsWithOneSpace) {
    struct Case {
        const char* label;
        const char* value;
        std::string expected;
    };
    const Case cases[] = {
        {"NET CIRO", "1234.50 TL", "NET CIRO" + std::string(14, ' ') + "1234.50 TL"},
        // Ş and ı are one character each, as the paper counts them.
        {"  Ayşe Işık (2)", "30.00 TL", "  Ayşe Işık (2)" + std::string(9, ' ') + "30.00 TL"},
        {"ABCDEFGHIJKLMNOPQRST", "123456789012345", "ABCDEFGHIJKLMNOPQRST 123456789012345"},
        // 31 characters and one space fill the line exactly.
        {"ABCDEFGHIJKLMNOPQRSTU", "1234567890", "ABCDEFGHIJKLMNOPQRSTU 1234567890"},
    };
    for (const auto& c : cases) {
        const std::string line = report_pair(c.label, c.value);
        EXPECT_EQ(line, c.expected) << c.label;
    }
    // The letters ş and ı take two bytes each in UTF-8, so this label is three bytes longer than
    // its 15 characters. Padding by bytes would leave the line three columns short.
    EXPECT_EQ(printer::count_chars(report_pair("  Ayşe Işık (2)", "30.00 TL")), 32u);
    EXPECT_EQ(report_pair("ABCDEFGHIJKLMNOPQRST", "123456789012345").size(), 36u);
}

// The rows besides the report, owned by the case.
struct Rows {
    std::vector<business::BusinessBreakdownRow> businesses;
    std::vector<reports::ProductProfitRow> products;
    std::vector<reports::CompanionUsageRow> usage;
    std::vector<store::Expense> expenses;

    // The lists are passed by position, so their order here has to follow the fields of
    // DayReportRows.
    DayReportRows view() const { return {businesses, products, usage, expenses}; }
};

// The net amount is given before refunds: with 15'000 and a refund of 1'000 the report prints
// 140.00. The last four arguments share one type, so the compiler will not notice two that are
// swapped.
business::BusinessBreakdownRow business_row(std::int64_t id, const char* name, const char* code, std::int64_t net,
                                            std::int64_t refund, std::int64_t qty, std::int64_t orders) {
    business::BusinessBreakdownRow row;
    row.business_id = id;
    row.name = name;
    row.short_code = code;
    row.net_cents = net;
    row.refund_cents = refund;
    row.qty = qty;
    row.order_count = orders;
    return row;
}

// The amount is the revenue for the whole quantity, not the price of one piece: 4'500 cents for 3
// pieces prints as 3x15.
reports::ProductProfitRow product_row(const char* name, std::int64_t business, std::int64_t qty, std::int64_t cents) {
    reports::ProductProfitRow row;
    row.name = name;
    row.business_id = business;
    row.qty = qty;
    row.revenue_cents = cents;
    return row;
}

store::Expense expense(const char* supplier, const char* method, std::int64_t cents, bool drawer,
                       std::optional<std::string> staff) {
    store::Expense e;
    e.supplier = supplier;
    e.payment_method = method;
    e.amount_cents = cents;
    e.from_drawer = drawer;
    e.staff_name = std::move(staff);
    return e;
}

// A shift without a variance stands for one that is still open, and the report leaves it out.
store::Shift shift(std::int64_t id, std::optional<double> variance) {
    store::Shift s;
    s.id = id;
    s.over_short = variance;
    return s;
}

// The fill function changes only the fields its case is about and relies on the rest being at
// their defaults. The name is also a key, since later tests pick cases by it; renaming one here
// means renaming it there.
struct Case {
    const char* name;
    std::function<void(EndOfDayReport&, Rows&)> fill;
    std::vector<std::string> expected;  // empty: no text at all
};

std::vector<Case> section_cases() {
    return {
        {"an empty day", [](EndOfDayReport&, Rows&) {}, {}},
        {"the products",
         [](EndOfDayReport& r, Rows&) {
             // Two kinds of product, 3 + 2 pieces and 30.00 + 90.50 of revenue make the three
             // summary lines. The products themselves are not listed.
             r.products = {{"Çay", 3, 30.0}, {"Tost", 2, 90.5}};
         },
         {"URUN OZETI", "Cesit                          2", "Toplam Adet                    5",
          "Urun Cirosu            120.50 TL"}},
        {"the revenue with both refunds",
         [](EndOfDayReport& r, Rows&) {
             // Refunds are given as positive numbers and printed with a minus. The net fits them:
             // 500 - 20 - 10 = 470.
             r.total_revenue = 500;
             r.refund_total = 20;
             r.cross_day_refund_total = 10;
             r.net_revenue = 470;
         },
         {"CIRO OZETI", "Brut Satis             500.00 TL", "Iade                   -20.00 TL",
          "Onceki Gun Iade        -10.00 TL", "NET CIRO               470.00 TL"}},
        {"a refund below a tenth of a kuruş with net equal to total",
         [](EndOfDayReport& r, Rows&) {
             // A refund this small counts as none, and net and total are equal. With nothing to
             // explain, the revenue section is left out although there was revenue.
             r.total_revenue = 100;
             r.net_revenue = 100;
             r.refund_total = 0.0005;
         },
         {}},
        {"a net that differs from the total alone",
         [](EndOfDayReport& r, Rows&) {
             // A difference between net and total is enough to print the section. There are no
             // refunds, so their lines are missing.
             r.total_revenue = 100;
             r.net_revenue = 95;
         },
         {"CIRO OZETI", "Brut Satis             100.00 TL", "NET CIRO                95.00 TL"}},
        {"a rounding down",
         [](EndOfDayReport& r, Rows&) { r.cash_rounding_diff = -0.02; },
         {"YUVARLAMA", "Yuvarlama farki (-)      0.02 TL"}},
        {"a rounding up",
         [](EndOfDayReport& r, Rows&) { r.cash_rounding_diff = 0.12; },
         {"YUVARLAMA", "Yuvarlama farki (+)      0.12 TL"}},
        {"the VAT buckets",
         [](EndOfDayReport& r, Rows&) {
             // The figures of a bucket are rate, base, VAT and gross. The total line adds the VAT
             // alone: 9.09 + 10.00 = 19.09.
             r.vat_breakdown = {{10, 90.91, 9.09, 100}, {20, 50, 10, 60}};
         },
         {"KDV KIRILIMI (fiyatlara dahil)", "%10  Matrah 90.91  KDV 9.09", "%20  Matrah 50.00  KDV 10.00",
          "TOPLAM KDV              19.09 TL"}},
        {"the businesses and their products",
         [](EndOfDayReport&, Rows& rows) {
             // The kitchen's revenue is 150.00 less the refund of 10.00. The third business sold
             // nothing: it still appears in the first table with zeros, but without the line for
             // kinds of product, and it has no block in the second.
             rows.businesses = {business_row(1, "Mutfak", "MT", 15'000, 1'000, 7, 3),
                                business_row(2, "Bar", "BR", 4'600, 0, 3, 2),
                                business_row(3, "Tatlıcı", "TT", 0, 0, 0, 0)};
             // The kitchen's rows stand on both sides of the bar's, so the report has to group
             // them by business. The unit price is revenue over quantity: 105.00 / 4 is 26.25,
             // 46.00 / 3 rounds to 15.33, and a whole price prints as 15. The subtotal of 150.00
             // is before refunds, unlike the 140.00 in the first table.
             rows.products = {product_row("Adana", 1, 3, 4'500), product_row("Kola", 2, 3, 4'600),
                              product_row("Lahmacun", 1, 4, 10'500)};
         },
         {"ISLETME KIRILIMI",
          "[MT] Mutfak",
          "  Cesit                   2 urun",
          "  Adet                 7 (3 fis)",
          "  Ciro                 140.00 TL",
          "[BR] Bar",
          "  Cesit                   1 urun",
          "  Adet                 3 (2 fis)",
          "  Ciro                  46.00 TL",
          "[TT] Tatlıcı",
          "  Adet                 0 (0 fis)",
          "  Ciro                   0.00 TL",
          "",
          "ISLETME x URUN",
          "[MT] Mutfak",
          "  Adana 3x15               45.00",
          "  Lahmacun 4x26.25        105.00",
          "  ARA TOPLAM (7 adet)  150.00 TL",
          "[BR] Bar",
          "  Kola 3x15.33             46.00",
          "  ARA TOPLAM (3 adet)   46.00 TL"}},
        {"the menu usage",
         [](EndOfDayReport&, Rows& rows) {
             reports::CompanionUsageRow ayran;
             ayran.name = "Ayran";
             ayran.business_code = "MT";
             ayran.standalone_qty = 4;
             // Whole amounts print without decimals, so 3.0 becomes 3, while the 2.5 below prints
             // as 2.50.
             ayran.in_menu_qty = 3.0;
             ayran.total_qty = 7.0;
             // Starts as a copy of the row above, so a field not set again would keep the values
             // of Ayran.
             reports::CompanionUsageRow kola = ayran;
             kola.name = "Kola";
             kola.business_code = "BR";
             kola.standalone_qty = 1;
             kola.in_menu_qty = 2.5;
             kola.total_qty = 3.5;
             rows.usage = {ayran, kola};
         },
         {"MENU ICI / AYRI SATILAN", "[MT] Ayran", "  Menu icinde                  3",
          "  Ayri satilan                 4", "  TOPLAM                       7", "[BR] Kola",
          "  Menu icinde               2.50", "  Ayri satilan                 1", "  TOPLAM                    3.50"}},
        {"the day's purchases",
         [](EndOfDayReport&, Rows& rows) {
             // A star marks a purchase paid from the drawer, and the last line adds up only those.
             // The second line with method and staff appears only when there is a staff name;
             // missing and empty names count the same. The purchase of 0 is still listed.
             rows.expenses = {expense("Manav", "nakit", 25'000, true, "Ali"),
                              expense("Kasap", "havale", 10'000, false, std::nullopt),
                              expense("Fırın", "kart", 0, false, "")};
         },
         {"BUGUN ALINANLAR", "*Manav                 250.00 TL", "   nakit / Ali", " Kasap                 100.00 TL",
          " Fırın                   0.00 TL", "TOPLAM GIDER           350.00 TL", "* Kasadan odenen       250.00 TL"}},
        {"purchases none of which came from the drawer",
         [](EndOfDayReport&, Rows& rows) { rows.expenses = {expense("Kasap", "havale", 10'000, false, "Ali")}; },
         {"BUGUN ALINANLAR", " Kasap                 100.00 TL", "   havale / Ali",
          "TOPLAM GIDER           100.00 TL"}},
        {"the payment details",
         [](EndOfDayReport& r, Rows&) {
             // A meal card without a provider name prints as "belirtilmemis". Its label has 24
             // characters, so with one space and the 8 of the amount the line has 33, one more
             // than the paper's 32. The rendering test below depends on that.
             r.meal_card_providers = {{"", 80, 2}, {"Sodexo", 40, 1}};
             r.paket_count = 2;
             r.paket_revenue = 150;
             r.account_count = 1;
             r.account_revenue = 60;
             r.ar_cash_collected = 30;
             r.cash_movements_net = -15;
         },
         {"ODEME DETAYI", "Yem.K. belirtilmemis (2) 80.00 TL", "Yem.K. Sodexo (1)       40.00 TL",
          "Paket (2 adet)         150.00 TL", "Cari (1 adet)           60.00 TL", "Nakit Cari Tahsilat     30.00 TL",
          "Kasa Hareketi          -15.00 TL"}},
        {"a drawer movement that rounds to zero prints no minus",
         [](EndOfDayReport& r, Rows&) { r.cash_movements_net = -0.004; },
         {"ODEME DETAYI", "Kasa Hareketi            0.00 TL"}},
        {"the tips",
         [](EndOfDayReport& r, Rows&) {
             // The split by payment, 20 + 25, and the split by staff, 30 + 15, both add up to the
             // 45 at the top.
             r.tip_total = 45;
             r.tip_cash = 20;
             r.tip_card = 25;
             r.tips_by_staff = {{1, "Ayşe", 2, 30}, {2, "Mehmet", 1, 15}};
         },
         {"BAHSIS (ciroya dahil degil)", "Toplam                  45.00 TL", "  Nakit 20.00 / Kart 25.00",
          "  Ayşe (2)              30.00 TL", "  Mehmet (1)            15.00 TL"}},
        {"the refunds of the day and of earlier days",
         [](EndOfDayReport& r, Rows&) {
             // Refunds show up in two sections: as deductions in the revenue summary and in detail
             // under their own title. The parts 20, 10 and 5 make up the 35, and the unset account
             // part prints as 0.00.
             r.refund_count = 2;
             r.refund_total = 35;
             r.refund_cash = 20;
             r.refund_card = 10;
             r.refund_meal_card = 5;
             r.cross_day_refund_count = 1;
             r.cross_day_refund_total = 12;
             // The refunds bring in the revenue section, so the case gives it matching figures:
             // 200 - 35 - 12 = 153.
             r.total_revenue = 200;
             r.net_revenue = 153;
         },
         {"CIRO OZETI", "Brut Satis             200.00 TL", "Iade                   -35.00 TL",
          "Onceki Gun Iade        -12.00 TL", "NET CIRO               153.00 TL", "", "IADELER",
          "Bugun (2 adet)          35.00 TL", "  Nakit 20.00 / Kart 10.00", "  Yem.K. 5.00 / Cari 0.00",
          "Onceki Gun (1 adet)     12.00 TL"}},
        {"the shift differences",
         [](EndOfDayReport& r, Rows&) {
             // A difference as small as 0.0004 counts as an exact drawer. Below zero is "Eksik",
             // above is "Fazla", and the shift without a value is skipped while the others keep
             // their own numbers.
             r.shifts = {shift(1, 0.0004), shift(2, std::nullopt), shift(3, -5), shift(4, 12.5)};
         },
         {"VARDIYA KASA FARKI", "Vardiya #1 Tam           0.00 TL", "Vardiya #3 Eksik        -5.00 TL",
          "Vardiya #4 Fazla        12.50 TL"}},
        {"shifts still open", [](EndOfDayReport& r, Rows&) { r.shifts = {shift(1, std::nullopt)}; }, {}},
        {"the write-offs",
         [](EndOfDayReport& r, Rows&) {
             // Write-offs are stored as positive amounts and printed with a minus, first the total
             // of 75.50 and then one line per table.
             r.loss_count = 2;
             r.loss_total = 75.5;
             r.write_offs = {{"4", 50.5, "", {}, {}, {}}, {"B2", 25, "", {}, {}, {}}};
         },
         {"KAYBA YAZILAN", "Toplam (2 adet)        -75.50 TL", "  Masa 4               -50.50 TL",
          "  Masa B2              -25.00 TL"}},
        {"the unverified collections",
         [](EndOfDayReport& r, Rows&) {
             // Only the number of payments and their total are printed, not the single payments.
             // The 2 comes from the length of the list, as no count is set.
             r.unverified_payments = {{"4", "kart", 50, "x"}, {"-", "nakit", 40, "x"}};
             r.unverified_total = 90;
         },
         {"DOGRULANMAMIS TAHSILAT", "Toplam (2 adet)         90.00 TL"}},
        {"the seating, ties to even",
         [](EndOfDayReport& r, Rows&) {
             // A tie goes to the even number, so 46.5 minutes become 46 here and 47.5 become 48 in
             // the next case. Rounding halves up would give 47 here.
             r.seating = {12, 30, 46.5, 1.5};
         },
         {"OTURMA", "Kapanan Adisyon               12", "Misafir                       30",
          "Ort. Oturma                46 dk", "Masa Devri                  1.50"}},
        {"the seating without guests",
         [](EndOfDayReport& r, Rows&) {
             // With no guests the guest line is left out instead of showing 0.
             r.seating = {1, 0, 47.5, 0.25};
         },
         {"OTURMA", "Kapanan Adisyon                1", "Ort. Oturma                48 dk",
          "Masa Devri                  0.25"}},
        {"staff consumption and complimentary items",
         [](EndOfDayReport& r, Rows&) {
             // Two separate sections, each listing name and quantity only, with no amounts.
             r.personnel_items = {{"Çay", 3, 0}};
             r.bedelsiz_items = {{"Tatlı", 1, 0}};
         },
         {"PERSONEL TUKETIM", "Çay x3", "", "BEDELSIZ", "Tatlı x1"}},
        {"the waste",
         [](EndOfDayReport& r, Rows&) {
             // The quantity keeps two decimals and its unit, and the cost is printed as a loss
             // with a minus.
             r.waste_items = {{1, "Süt", "l", 1.5, 45}};
             r.waste_cost = 45;
         },
         {"ZAYI / FIRE (maliyet)", "Süt 1.50 l -45.00 TL", "Zayi Maliyeti: -45.00 TL"}},
        {"bills without a fiscal receipt alone",
         [](EndOfDayReport& r, Rows&) {
             // This warning is a single line without a title, and when it is alone no empty line
             // comes before it.
             r.unfiscalized_count = 3;
             r.unfiscalized_total = 240.5;
         },
         {"*** OKC FISI KESILMEMIS: 3 adisyon / 240.50 TL ***"}},
        {"bills without a fiscal receipt after a section",
         [](EndOfDayReport& r, Rows&) {
             // The warning comes after the other sections, set off by an empty line, even though
             // its fields are filled first here.
             r.unfiscalized_count = 1;
             r.unfiscalized_total = 10;
             r.cash_rounding_diff = 0.25;
         },
         {"YUVARLAMA", "Yuvarlama farki (+)      0.25 TL", "", "*** OKC FISI KESILMEMIS: 1 adisyon / 10.00 TL ***"}},
    };
}

TEST(EndOfDayReportText, EachSectionWithItsConditionTitleAndLines) {
    for (const auto& c : section_cases()) {
        // Report and rows are new for each case, so nothing carries over from the one before.
        EndOfDayReport report;
        Rows rows;
        c.fill(report, rows);
        const auto text = end_of_day_report_text(report, rows.view());
        // A day with nothing to report gives no text at all, not an empty string, so the caller
        // can leave the note out.
        if (c.expected.empty()) {
            EXPECT_EQ(text, std::nullopt) << c.name;
        } else {
            EXPECT_EQ(text, joined(c.expected)) << c.name;
        }
    }
}

// A whole day: the sections in their fixed order, one empty line between them, none at the end.
TEST(EndOfDayReportText, AWholeDayPutsTheSectionsInOrderWithOneEmptyLineBetween) {
    EndOfDayReport report;
    Rows rows;
    // The cases that fill disjoint fields, in an order other than the printed one.
    const auto cases = section_cases();
    // The refunds case also sets total and net revenue, and so brings in the revenue section
    // without a case of its own.
    const char* picked[] = {"the waste",
                            "the tips",
                            "the products",
                            "the businesses and their products",
                            "the day's purchases",
                            "the VAT buckets",
                            "the seating, ties to even",
                            "bills without a fiscal receipt alone",
                            "the shift differences",
                            "the refunds of the day and of earlier days"};
    for (const char* name : picked) {
        for (const auto& c : cases) {
            // The name is turned into a std::string because comparing two char pointers would
            // compare addresses. A name that matches no case fills nothing, and the check of the
            // titles then fails.
            if (c.name == std::string(name)) c.fill(report, rows);
        }
    }
    const auto text = end_of_day_report_text(report, rows.view());
    ASSERT_TRUE(text);
    std::vector<std::string> titles;
    std::size_t start = 0;
    // Starts as a non-empty word so that the first line is not taken for one after a gap. The
    // first title is checked on its own below.
    std::string previous = "start";
    bool blank_then_title = true;
    // The condition is "<=" so that a text ending in a line break would still yield its empty last
    // line.
    while (start <= text->size()) {
        // At the last line find returns npos, and std::min turns that into the end of the text.
        const std::size_t end = std::min(text->find('\n', start), text->size());
        const std::string line = text->substr(start, end - start);
        // A title is recognised by position: it is the line straight after an empty one.
        if (previous.empty()) titles.push_back(line);
        // Two empty lines in a row mean a gap that is too wide.
        if (previous.empty() && line.empty()) blank_then_title = false;
        previous = line;
        start = end + 1;
    }
    EXPECT_TRUE(blank_then_title) << *text;
    EXPECT_FALSE(text->ends_with('\n'));
    EXPECT_TRUE(text->starts_with("URUN OZETI\n"));
    const std::vector<std::string> order = {"CIRO OZETI",
                                            "KDV KIRILIMI (fiyatlara dahil)",
                                            "ISLETME x URUN",
                                            "BUGUN ALINANLAR",
                                            "BAHSIS (ciroya dahil degil)",
                                            "IADELER",
                                            "VARDIYA KASA FARKI",
                                            "OTURMA",
                                            "ZAYI / FIRE (maliyet)",
                                            "*** OKC FISI KESILMEMIS: 3 adisyon / 240.50 TL ***"};
    // "ISLETME KIRILIMI" follows the VAT section directly after its empty line.
    std::vector<std::string> expected_titles = order;
    expected_titles.insert(expected_titles.begin() + 2, "ISLETME KIRILIMI");
    EXPECT_EQ(titles, expected_titles) << *text;
}

// The first new title is set off by an empty line because the list already holds text. The two old
// lines must stay in front, unchanged.
TEST(ReportSalesTable, AppendsToTheGivenLines) {
    std::vector<std::string> lines = {"Z RAPORU", "Z No: 7"};
    const std::vector<business::BusinessBreakdownRow> businesses = {business_row(1, "Mutfak", "MT", 4'500, 0, 3, 1)};
    const std::vector<reports::ProductProfitRow> products = {product_row("Adana", 1, 3, 4'500)};
    report_sales_table(lines, businesses, products);
    EXPECT_EQ(joined(lines),
              joined({"Z RAPORU", "Z No: 7", "", "ISLETME KIRILIMI", "[MT] Mutfak", "  Cesit                   1 urun",
                      "  Adet                 3 (1 fis)", "  Ciro                  45.00 TL", "", "ISLETME x URUN",
                      "[MT] Mutfak", "  Adana 3x15               45.00", "  ARA TOPLAM (3 adet)   45.00 TL"}));

    // Product rows without business rows: the title alone; neither: nothing.
    std::vector<std::string> only_products;
    report_sales_table(only_products, {}, products);
    // The list was empty, so no empty line comes first.
    EXPECT_EQ(only_products, std::vector<std::string>{"ISLETME x URUN"});
    std::vector<std::string> none;
    report_sales_table(none, {}, {});
    EXPECT_TRUE(none.empty());
}

// The note as the day-end document carries it: every line that fits the paper prints as laid out, in order, and
// only the longer ones are wrapped.
TEST(EndOfDayReportText, TheRenderedDocumentKeepsTheLinesThatFit) {
    EndOfDayReport report;
    Rows rows;
    // These two cases give one line that is too long for narrow paper and many that fit, among
    // them headings that occur twice.
    for (const auto& c : section_cases()) {
        if (c.name == std::string("the payment details") || c.name == std::string("the businesses and their products"))
            c.fill(report, rows);
    }
    const auto text = end_of_day_report_text(report, rows.view());
    ASSERT_TRUE(text);
    std::vector<std::string> note;
    for (std::size_t start = 0; start <= text->size();) {
        const std::size_t end = std::min(text->find('\n', start), text->size());
        note.push_back(text->substr(start, end - start));
        start = end + 1;
    }
    const std::string long_line = "Yem.K. belirtilmemis (2) 80.00 TL";
    // Makes sure the overlong line is really in the note; without it the check on wrapping would
    // prove nothing.
    ASSERT_NE(std::find(note.begin(), note.end(), long_line), note.end());

    printer::Payload payload;
    payload.kind = "end_of_day";
    payload.note = *text;
    // The overlong line has 33 characters, so the two widths cover both outcomes: wrapped at 32
    // and whole at 48.
    for (const std::uint32_t width : {32u, 48u}) {
        const std::string preview = printer::render_preview(payload, width);
        std::vector<std::string> printed;
        // Here the condition is "<", so a line break at the end of the preview does not add an
        // empty line.
        for (std::size_t start = 0; start < preview.size();) {
            const std::size_t end = std::min(preview.find('\n', start), preview.size());
            printed.push_back(preview.substr(start, end - start));
            start = end + 1;
        }
        // Each line of the note that fits is found, in order, after the one before it.
        auto at = printed.begin();
        for (const auto& line : note) {
            // Empty lines could match anywhere, and longer ones are wrapped, so neither can be
            // searched for as a whole.
            if (line.empty() || printer::count_chars(line) > width) continue;
            // The search starts where the last match ended, which is what proves the order. Lines
            // printed between two matches, such as the document's own heading, are passed over.
            at = std::find(at, printed.end(), line);
            ASSERT_NE(at, printed.end()) << "width " << width << ": " << line << "\n" << preview;
            // Moves past the match, so a repeated line such as "[MT] Mutfak" needs a second
            // printed line of its own.
            ++at;
        }
        const bool kept_whole = std::find(printed.begin(), printed.end(), long_line) != printed.end();
        EXPECT_EQ(kept_whole, width == 48u) << preview;
        // Wrapping must also keep its own output within the paper, counted in characters and not
        // in bytes.
        for (const auto& line : printed) EXPECT_LE(printer::count_chars(line), width) << line;
    }
}

}  // namespace
}  // namespace tavolin::documents
