// The printed Z, day-end and filtered sales documents from gathered figures.
#include "core/pos/day/report_prints.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tavolin::day {
namespace {

using Lines = std::vector<std::string>;

// Matches a whole line, so spacing and the number format count too.
bool has(const Lines& lines, std::string_view line) { return std::ranges::find(lines, line) != lines.end(); }
// For lines whose amount is not the point, mostly to show that a line is absent whatever figure it
// would carry.
bool has_prefix(const Lines& lines, std::string_view prefix) {
    return std::ranges::any_of(lines, [&](const std::string& l) { return l.starts_with(prefix); });
}
// Builds a 32-column line with the right part flush to the edge: "  Cesit" (7) and "2 urun" (6)
// get 19 spaces between them. Sizes are in bytes and the subtraction is unsigned, so both parts
// together must not exceed 32.
std::string pad(std::string_view left, std::string_view right) {
    return std::string(left) + std::string(32 - left.size() - right.size(), ' ') + std::string(right);
}

// Opened 08:00, closed 20:00 (the business zone is UTC here), 50.00 cash taken.
ZPrintInput closed_day() {
    // Holds just the day's identity, times and cash takings. Each test adds the counts and figures
    // it is about, so a block that appears can be traced to what that test set.
    ZPrintInput in;
    in.day.id = 1;
    in.day.z_no = 1;
    in.day.opened_at = "2026-03-01T08:00:00+00:00";
    in.day.closed_at = "2026-03-01T20:00:00+00:00";
    in.report.day = "2026-03-01";
    in.report.cash_revenue = 50;
    in.report.total_revenue = 50;
    return in;
}

TEST(ZReportLines, AClosedDayCountedExactly) {
    // With no float, 50.00 of cash sales is also the expected cash. Account cash and cash
    // movements are zero and get no line, whereas refunds print even as -0.00.
    auto in = closed_day();
    in.day.counted_cash = 50;
    in.day.expected_cash = 50;
    in.day.over_short = 0;
    EXPECT_EQ(z_report_lines(in),
              (Lines{"Z RAPORU No: 1", "Acilis : 01.03.2026 08:00", "Kapanis: 01.03.2026 20:00", "", "KASA MUTABAKATI",
                     "Acilis Kasasi : 0.00 TL", "Nakit Satis   : 50.00 TL", "Nakit Iade    : -0.00 TL",
                     "Beklenen Kasa : 50.00 TL", "Sayilan Kasa  : 50.00 TL", "Fark (Tam)   : 0.00 TL", ""}));
}

TEST(ZReportLines, OpenAndReopenedDaysShowTheLiveExpectedCashAndNoCount) {
    // Without a closing time the expected cash comes from live_expected_cash, here 100 float + 30
    // sales = 130, and the counted and difference lines are left out.
    auto open = closed_day();
    open.day.closed_at.reset();
    open.day.opening_float = 100;
    open.report.cash_revenue = 30;
    open.live_expected_cash = 130;
    auto reopened = open;
    // What the withdrawn close left on the row.
    reopened.day.counted_cash = 20;
    // These leftovers are deliberately far from the live 130, so printing any of them would break
    // the comparison. The card counts below would also bring in the card block if the closing time
    // were not looked at first.
    reopened.day.expected_cash = 999;
    reopened.day.over_short = -979;
    reopened.day.counted_card = 5;
    reopened.day.counted_meal_card = 5;
    // Both inputs are held to the same list, which proves that a reopened day prints exactly like
    // one that was never closed.
    for (const auto* in : {&open, &reopened}) {
        EXPECT_EQ(z_report_lines(*in),
                  (Lines{"Z RAPORU No: 1", "Acilis : 01.03.2026 08:00", "Kapanis: - (acik)", "", "KASA MUTABAKATI",
                         "Acilis Kasasi : 100.00 TL", "Nakit Satis   : 30.00 TL", "Nakit Iade    : -0.00 TL",
                         "Beklenen Kasa : 130.00 TL", ""}));
    }
}

TEST(ZReportLines, ExpectedCashAndDifference) {
    struct Case {
        std::string name;
        // When empty, the expected cash is worked out from the report's figures. When set, it
        // replaces them: with 80 stored and 80 counted the day is exact, though the figures alone
        // would make it 3.50 over.
        std::optional<double> stored_expected;
        // When empty, the difference is counted minus expected, so 64 - 76.50 gives -12.50. A
        // stored value is printed instead, even where the count matches the expected cash, as with
        // -1.00 at 76.50.
        std::optional<double> stored_diff;
        double counted;
        std::string want_expected;
        std::string want_diff;
    };
    // The report's own figures: 10 float + 62.5 cash + 2 account cash + 1 cash tip + 4 movements - 3 refunded.
    const std::vector<Case> cases = {
        {"short, from the figures", std::nullopt, std::nullopt, 64, "Beklenen Kasa : 76.50 TL",
         "Fark (Eksik)   : -12.50 TL"},
        {"over", std::nullopt, std::nullopt, 80, "Beklenen Kasa : 76.50 TL", "Fark (Fazla)   : 3.50 TL"},
        {"the stored expected cash wins", 80.0, std::nullopt, 80, "Beklenen Kasa : 80.00 TL", "Fark (Tam)   : 0.00 TL"},
        {"the stored difference wins", std::nullopt, -1.0, 76.5, "Beklenen Kasa : 76.50 TL",
         "Fark (Eksik)   : -1.00 TL"},
        {"within a tenth of a kurus is exact", std::nullopt, 0.0004, 76.5, "Beklenen Kasa : 76.50 TL",
         "Fark (Tam)   : 0.00 TL"},
        {"a tiny shortfall is not -0.00", std::nullopt, -0.0004, 76.5, "Beklenen Kasa : 76.50 TL",
         "Fark (Tam)   : 0.00 TL"},
    };
    // The label follows the sign of the difference: Eksik below zero, Fazla above and Tam for
    // anything too small to matter. The tiny negative case guards the amount as well, since
    // -0.0004 formatted to two decimals would otherwise read -0.00.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto in = closed_day();
        // Every part of the expected cash gets its own value, so one that is left out or added
        // with the wrong sign changes the 76.50.
        in.day.opening_float = 10;
        in.report.cash_revenue = 62.5;
        in.report.ar_cash_collected = 2;
        in.report.tip_cash = 1;
        in.report.cash_movements_net = 4;
        in.report.refund_cash = 3;
        in.day.expected_cash = c.stored_expected;
        in.day.over_short = c.stored_diff;
        in.day.counted_cash = c.counted;
        const auto lines = z_report_lines(in);
        EXPECT_TRUE(has(lines, c.want_expected));
        EXPECT_TRUE(has(lines, c.want_diff));
        // These parts are nonzero now, so account cash and movements get their lines, and the
        // refund is printed as a negative amount.
        EXPECT_TRUE(has(lines, "Nakit Cari    : 2.00 TL"));
        EXPECT_TRUE(has(lines, "Kasa Hareketi : 4.00 TL"));
        EXPECT_TRUE(has(lines, "Nakit Iade    : -3.00 TL"));
    }
}

TEST(ZReportLines, CardBlockOnlyWithCounts) {
    auto in = closed_day();
    // Card and meal card takings alone do not open the block; it takes at least one counted
    // amount.
    in.report.card_revenue = 40;
    in.report.meal_card_revenue = 12;
    EXPECT_FALSE(has(z_report_lines(in), "KART MUTABAKATI"));
    EXPECT_FALSE(has_prefix(z_report_lines(in), "Kart Ciro"));
    in.day.counted_card = 40;
    auto lines = z_report_lines(in);
    const auto at = std::ranges::find(lines, "KART MUTABAKATI");
    ASSERT_NE(at, lines.end());
    // The four lines are compared as a run, which fixes their order. The meal card takings are
    // listed although only the card was counted.
    EXPECT_EQ(Lines(at, at + 4), (Lines{"KART MUTABAKATI", "Sayilan Kart   : 40.00 TL", "Kart Ciro      : 40.00 TL",
                                        "Yem.Karti Ciro : 12.00 TL"}));
    // The other way round: a meal card count alone also opens the block, and the uncounted card
    // has no counted line rather than a zero.
    in.day.counted_card.reset();
    in.day.counted_meal_card = 11;
    lines = z_report_lines(in);
    EXPECT_TRUE(has(lines, "Sayilan Yem.K. : 11.00 TL"));
    EXPECT_FALSE(has_prefix(lines, "Sayilan Kart"));
}

TEST(ZReportLines, BusinessSections) {
    auto in = closed_day();
    EXPECT_FALSE(has(z_report_lines(in), "ISLETME KIRILIMI"));
    // Gross and net get the same amount, so these rows cannot show which of the two is printed.
    const auto business = [](std::int64_t id, std::string name, std::string code, std::int64_t net, std::int64_t qty,
                             std::int64_t orders) {
        business::BusinessBreakdownRow b;
        b.business_id = id;
        b.name = std::move(name);
        b.short_code = std::move(code);
        b.gross_cents = net;
        b.net_cents = net;
        b.qty = qty;
        b.order_count = orders;
        return b;
    };
    const auto product = [](std::string name, std::int64_t qty, std::int64_t revenue_cents) {
        reports::ProductProfitRow p;
        p.name = std::move(name);
        // Each product belongs to business 1, which leaves business 2 with no products to list.
        p.business_id = 1;
        p.qty = qty;
        p.revenue_cents = revenue_cents;
        return p;
    };
    // The second business sold nothing. It still gets its heading with zero pieces and takings,
    // but no product-count line and no part in the product section.
    in.businesses = {business(1, "Kafe", "K", 6100, 4, 2), business(2, "Bar", "B", 0, 0, 0)};
    const auto tea = product("Cay", 2, 3000);
    const auto cake = product("Kek", 2, 3100);
    in.business_products = {tea, cake};
    const auto lines = z_report_lines(in);
    const auto at = std::ranges::find(lines, "ISLETME KIRILIMI");
    ASSERT_NE(at, lines.end());
    // The unit price is revenue divided by quantity: 3000 / 2 cents prints as 15 and 3100 / 2 as
    // 15.50, so whole prices lose their decimals. The subtotal adds up to 6100 cents over 4
    // pieces. Comparing up to the end also proves that nothing follows.
    EXPECT_EQ(Lines(at, lines.end()),
              (Lines{"ISLETME KIRILIMI", "[K] Kafe", pad("  Cesit", "2 urun"), pad("  Adet", "4 (2 fis)"),
                     pad("  Ciro", "61.00 TL"), "[B] Bar", pad("  Adet", "0 (0 fis)"), pad("  Ciro", "0.00 TL"), "",
                     "ISLETME x URUN", "[K] Kafe", pad("  Cay 2x15", "30.00"), pad("  Kek 2x15.50", "31.00"),
                     pad("  ARA TOPLAM (4 adet)", "61.00 TL"), ""}));
}

TEST(ZReportLines, TheOtherBlocks) {
    auto in = closed_day();
    // First pass with none of these figures set: a block without data leaves out its heading as
    // well, not just its rows.
    auto lines = z_report_lines(in);
    for (const char* absent : {"IADELER", "BAHSIS", "IKRAM / BEDELSIZ (ciro disi)", "PERSONEL TUKETIM (ciro disi)",
                               "ZAYI / FIRE (maliyet, ciro degil)", "REFERANSSIZ TAHSILAT (dogrulanacak)"}) {
        EXPECT_FALSE(has(lines, absent)) << absent;
    }
    EXPECT_FALSE(has_prefix(lines, "NET CIRO"));
    EXPECT_FALSE(has_prefix(lines, "*** OKC"));

    // A reference into the input, so each change below is seen by the next call to z_report_lines.
    auto& r = in.report;
    r.refund_count = 2;
    r.refund_total = 15;
    r.refund_cash = 5;
    r.refund_card = 10;
    // Fits the takings from closed_day: 50 - 15 refunded = 35. The net line goes with the refunds
    // and was absent in the first pass.
    r.net_revenue = 35;
    r.tip_total = 3;
    r.tip_cash = 1;
    r.tip_card = 2;
    r.bedelsiz_items = {{"Su", 2, 0}};
    r.personnel_items = {{"Tost", 1, 0}};
    // Waste is a cost, so the positive 30 set here is printed as -30.00, both on the item and in
    // its total.
    r.waste_items = {{.stock_item_id = 1, .name = "Sut", .unit = "lt", .qty = 1.5, .cost = 30}};
    r.waste_cost = 30;
    // The method codes are turned into labels: "meal_card" prints as "Yemek karti" and "kart" as
    // "Kart". A "-" for the table is printed as it stands. The total below is 20 + 7.50 = 27.50.
    r.unverified_payments = {{"5", "meal_card", 20, ""}, {"-", "kart", 7.5, ""}};
    r.unverified_total = 27.5;
    r.unfiscalized_count = 3;
    r.unfiscalized_total = 120.5;
    lines = z_report_lines(in);
    const auto at = std::ranges::find(lines, "IADELER");
    ASSERT_NE(at, lines.end());
    // The slice runs to the end, so this fixes the order of the blocks, the blank line after each
    // one, and the unfiscalised warning as the very last line with no blank after it.
    EXPECT_EQ(Lines(at, lines.end()), (Lines{"IADELER",
                                             "Toplam Iade   : 15.00 TL (2 adet)",
                                             "  Nakit: 5.00 TL  Kart: 10.00 TL",
                                             "NET CIRO      : 35.00 TL",
                                             "",
                                             "BAHSIS",
                                             "Toplam Bahsis : 3.00 TL (Nakit: 1.00 TL  Kart: 2.00 TL)",
                                             "",
                                             "IKRAM / BEDELSIZ (ciro disi)",
                                             "Su x2",
                                             "",
                                             "PERSONEL TUKETIM (ciro disi)",
                                             "Tost x1",
                                             "",
                                             "ZAYI / FIRE (maliyet, ciro degil)",
                                             "Sut 1.50 lt -30.00 TL",
                                             "Zayi Maliyeti : -30.00 TL",
                                             "",
                                             "REFERANSSIZ TAHSILAT (dogrulanacak)",
                                             "Masa 5 Yemek karti 20.00 TL",
                                             "Masa - Kart 7.50 TL",
                                             "Toplam        : 27.50 TL",
                                             "",
                                             "*** OKC FISI KESILMEMIS: 3 adisyon / 120.50 TL ***"}));
    // A refund to an account adds a second line of refund methods. It names the meal card too,
    // although that amount is zero.
    r.refund_account = 4;
    EXPECT_TRUE(has(z_report_lines(in), "  Yemek Kartı: 0.00 TL  Cari: 4.00 TL"));
}

TEST(EndOfDayDocument, ProductsAsItemsAndTheTakingsAsTotals) {
    auto in = closed_day();
    in.report.products = {{"Cay", 3, 45}, {"Kek", 1, 5}};
    in.report.card_revenue = 20;
    // Less than a kuruş, so it must count as nothing: the meal card total is checked to be empty
    // further down.
    in.report.meal_card_revenue = 0.001;
    in.report.account_revenue = 7;
    // Given in kuruş, unlike the lira amounts around it, so 1250 has to come out as 12.5 in the
    // totals.
    in.report.online = 1250;
    in.report.order_count = 4;
    in.report.total_revenue = 77;
    in.report.vat_breakdown = {{.rate = 10, .base = 70, .vat = 7, .gross = 77}};
    const auto doc = z_report_document(in, printer::PayloadHeader{});
    EXPECT_EQ(doc.kind, "end_of_day");
    // The document is dated by the day's opening, not by its closing at 20:00.
    EXPECT_EQ(doc.meta.datetime, "01.03.2026 08:00");
    EXPECT_EQ(doc.meta.order_count, 4);
    ASSERT_EQ(doc.items.size(), 2u);
    EXPECT_EQ(doc.items[0].name, "Cay");
    EXPECT_EQ(doc.items[0].qty, 3);
    EXPECT_EQ(doc.items[0].line_total, 45);
    // Products carry only a line total; a unit price is left unset instead of being worked out as
    // 45 / 3.
    EXPECT_FALSE(doc.items[0].unit_price);
    EXPECT_EQ(doc.items[0].service_type, "dinein");
    ASSERT_TRUE(doc.note);
    // The text of the Z report travels as the note, with its lines joined by newlines.
    EXPECT_TRUE(doc.note->starts_with("Z RAPORU No: 1\nAcilis : "));
    ASSERT_TRUE(doc.totals);
    const auto& t = *doc.totals;
    // The totals reuse the fields of a bill: subtotal holds the cash takings of 50 from closed_day
    // and service_charge holds the card takings of 20.
    EXPECT_EQ(t.subtotal, 50);
    EXPECT_EQ(t.service_charge, 20);
    EXPECT_FALSE(t.discount);
    EXPECT_FALSE(t.meal_card);
    EXPECT_EQ(t.account, 7);
    EXPECT_EQ(t.online, 12.5);
    EXPECT_EQ(t.currency, "TL");
    ASSERT_EQ(t.vat_lines.size(), 1u);
    EXPECT_EQ(t.vat_lines[0].base, 70);
    EXPECT_EQ(t.total, 77);
}

TEST(FilteredReportDocument, TheSlip) {
    reports::FilteredReport r{.from_day = "2024-01-05",
                              .to_day = "2024-01-05",
                              .group_title = "URUN BAZLI",
                              .filter_lines = {"Tarih: 05.01.2024", "Odeme: Nakit"},
                              .rows = {{"Cay", 3, 45}},
                              .total_qty = 3,
                              .total_revenue = 45,
                              .order_count = 2};
    // Both dates are the same day, so the document shows that date once instead of a range.
    auto doc = filtered_report_document(r, printer::PayloadHeader{});
    // The title and grouping come first, then the filter lines in the order given, a rule of 32
    // dashes and the figures.
    EXPECT_EQ(doc.note,
              "FILTRELI RAPOR\nKirilim: URUN BAZLI\nTarih: 05.01.2024\nOdeme: Nakit\n"
              "--------------------------------\nFis sayisi   : 2\nToplam adet  : 3\n"
              "Brut satir cirosu (indirim/iade oncesi): 45.00 TL\n");
    EXPECT_EQ(doc.kind, "end_of_day");
    EXPECT_EQ(doc.meta.datetime, "05.01.2024");
    EXPECT_EQ(doc.meta.order_count, 2);
    ASSERT_EQ(doc.items.size(), 1u);
    EXPECT_EQ(doc.items[0].name, "Cay");
    EXPECT_EQ(doc.items[0].line_total, 45);
    ASSERT_TRUE(doc.totals);
    EXPECT_EQ(doc.totals->total, 45);
    // Only the grand total is filled in; there is no split by payment method or VAT on this slip.
    EXPECT_FALSE(doc.totals->subtotal);
    EXPECT_FALSE(doc.totals->service_charge);
    EXPECT_TRUE(doc.totals->vat_lines.empty());

    // The same report turned into a two-day range with no sales. Different dates are joined with a
    // dash, and the note keeps its zero figures and adds a closing sentence that nothing matched
    // the filter.
    r.to_day = "2024-01-07";
    r.rows.clear();
    r.total_qty = 0;
    r.total_revenue = 0;
    r.order_count = 0;
    doc = filtered_report_document(r, printer::PayloadHeader{});
    EXPECT_EQ(doc.meta.datetime, "05.01.2024 - 07.01.2024");
    EXPECT_TRUE(doc.note->ends_with("cirosu (indirim/iade oncesi): 0.00 TL\n\nBu filtreye uyan satis YOK.\n"))
        << *doc.note;
    EXPECT_TRUE(doc.items.empty());
}

}  // namespace
}  // namespace tavolin::day
