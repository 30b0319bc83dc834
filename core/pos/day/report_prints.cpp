/*
 * Turns gathered report figures into printer payloads. z_report_lines writes the Z text in a fixed
 * order of blocks, z_report_document joins it into one note and passes it to end_of_day_document,
 * which adds product items and totals; filtered_report_document builds its own note and fills
 * items and a total in a similar way. Both paths start from end_of_day_shell. Amounts are compared
 * as lira doubles, so presence and sign are tested against 0.001, a tenth of a kuruş, rather than
 * against zero.
 */
#include "core/pos/day/report_prints.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cmath>
#include <string_view>
#include <utility>

#include "core/pos/documents/bill_documents.hpp"
#include "core/pos/documents/day_report_text.hpp"
#include "core/util/money.hpp"

namespace tavolin::day {
namespace {

std::string tl(double lira) { return money_text(lira) + " TL"; }

// A sum that should be zero may come out as 0.0000001 and must not print a line, while 0.01, the
// smallest real amount, passes. Negative values give false, so lines that must also show those
// test std::abs instead.
bool above(double v) { return v > 0.001; }

// E: the close's stored figure, else the live one, else what the report's own cash figures give.
double z_expected_cash(const ZPrintInput& in) {
    // A reopened day may still carry expected_cash from the withdrawn close, so the stored figure
    // counts only when closed_at is set.
    const bool open = !in.day.closed_at;
    if (!open && in.day.expected_cash) return *in.day.expected_cash;
    if (in.live_expected_cash) return *in.live_expected_cash;
    const auto& r = in.report;
    // With a float of 500, cash revenue 1200.50, ar_cash_collected 100, cash tips 20, movements
    // -50 and refunds 30 this gives 1740.50. Refunds are held positive and subtracted; movements
    // carry their own sign.
    return round2(in.day.opening_float + r.cash_revenue + r.ar_cash_collected + r.tip_cash + r.cash_movements_net -
                  r.refund_cash);
}

printer::Payload end_of_day_shell(printer::PayloadHeader header, std::string datetime, std::int64_t order_count,
                                  std::optional<std::string> note) {
    printer::Payload p;
    p.kind = "end_of_day";
    p.header = std::move(header);
    p.meta.datetime = std::move(datetime);
    p.meta.order_count = order_count;
    p.note = std::move(note);
    return p;
}

printer::PayloadItem item(const std::string& name, std::int64_t qty, double line_total) {
    printer::PayloadItem out;
    out.name = name;
    out.qty = qty;
    out.line_total = line_total;
    return out;
}

}  // namespace

std::vector<std::string> z_report_lines(const ZPrintInput& in) {
    const auto& d = in.day;
    const auto& r = in.report;
    const bool open = !d.closed_at;
    const double expected = z_expected_cash(in);
    std::vector<std::string> lines = {
        fmt::format("Z RAPORU No: {}", d.z_no),
        fmt::format("Acilis : {}", documents::format_local_datetime(d.opened_at)),
        fmt::format("Kapanis: {}", open ? std::string("- (acik)") : documents::format_local_datetime(*d.closed_at)),
        "",
        "KASA MUTABAKATI",
        fmt::format("Acilis Kasasi : {}", tl(d.opening_float)),
        fmt::format("Nakit Satis   : {}", tl(r.cash_revenue)),
    };
    if (std::abs(r.ar_cash_collected) > 0.001)
        lines.push_back(fmt::format("Nakit Cari    : {}", tl(r.ar_cash_collected)));
    // Movements can net out below zero, so the test is on the size and an outflow gets its line
    // too.
    if (std::abs(r.cash_movements_net) > 0.001) {
        lines.push_back(fmt::format("Kasa Hareketi : {}", tl(r.cash_movements_net)));
    }
    lines.push_back(fmt::format("Nakit Iade    : -{}", tl(r.refund_cash)));
    lines.push_back(fmt::format("Beklenen Kasa : {}", tl(expected)));
    // A reopened day still holds the withdrawn close's count: it is not this day's count.
    if (!open && d.counted_cash) {
        // The stored difference wins, so a reprint agrees with the close. Without one, a count of
        // 1735.50 against 1740.50 gives -5.00 and the label "Eksik".
        const double diff = d.over_short ? *d.over_short : round2(*d.counted_cash - expected);
        const char* label = diff > 0.001 ? "Fazla" : diff < -0.001 ? "Eksik" : "Tam";
        lines.push_back(fmt::format("Sayilan Kasa  : {}", tl(*d.counted_cash)));
        lines.push_back(fmt::format("Fark ({})   : {}", label, tl(diff)));
    }
    // One count is enough to open the block; both revenue lines are then printed, while a missing
    // count is left out.
    if (!open && (d.counted_card || d.counted_meal_card)) {
        lines.push_back("KART MUTABAKATI");
        if (d.counted_card) lines.push_back(fmt::format("Sayilan Kart   : {}", tl(*d.counted_card)));
        lines.push_back(fmt::format("Kart Ciro      : {}", tl(r.card_revenue)));
        if (d.counted_meal_card) lines.push_back(fmt::format("Sayilan Yem.K. : {}", tl(*d.counted_meal_card)));
        lines.push_back(fmt::format("Yem.Karti Ciro : {}", tl(r.meal_card_revenue)));
        lines.push_back("");
    }
    documents::report_sales_table(lines, in.businesses, in.business_products);
    lines.push_back("");
    // Gated on the number of refunds, not their amount. The net figure belongs to this block, so a
    // day without refunds prints none.
    if (r.refund_count > 0) {
        lines.push_back("IADELER");
        lines.push_back(fmt::format("Toplam Iade   : {} ({} adet)", tl(r.refund_total), r.refund_count));
        lines.push_back(fmt::format("  Nakit: {}  Kart: {}", tl(r.refund_cash), tl(r.refund_card)));
        if (above(r.refund_meal_card) || above(r.refund_account)) {
            lines.push_back(fmt::format("  Yemek Kartı: {}  Cari: {}", tl(r.refund_meal_card), tl(r.refund_account)));
        }
        lines.push_back(fmt::format("NET CIRO      : {}", tl(r.net_revenue)));
        lines.push_back("");
    }
    if (above(r.tip_total)) {
        lines.push_back("BAHSIS");
        lines.push_back(
            fmt::format("Toplam Bahsis : {} (Nakit: {}  Kart: {})", tl(r.tip_total), tl(r.tip_cash), tl(r.tip_card)));
        lines.push_back("");
    }
    if (!r.bedelsiz_items.empty()) {
        lines.push_back("IKRAM / BEDELSIZ (ciro disi)");
        for (const auto& item : r.bedelsiz_items) lines.push_back(fmt::format("{} x{}", item.name, item.qty));
        lines.push_back("");
    }
    if (!r.personnel_items.empty()) {
        lines.push_back("PERSONEL TUKETIM (ciro disi)");
        for (const auto& item : r.personnel_items) lines.push_back(fmt::format("{} x{}", item.name, item.qty));
    }
    if (!r.waste_items.empty()) {
        // The refund, tip and complimentary blocks end with a blank line but the personnel block
        // doesn't, so the gap is added only after that one. The blocks below put their blank line
        // first.
        if (!r.personnel_items.empty()) lines.push_back("");
        lines.push_back("ZAYI / FIRE (maliyet, ciro degil)");
        for (const auto& w : r.waste_items) {
            lines.push_back(fmt::format("{} {:.2f} {} -{}", w.name, w.qty, w.unit, tl(w.cost)));
        }
        lines.push_back(fmt::format("Zayi Maliyeti : -{}", tl(r.waste_cost)));
    }
    if (!r.unverified_payments.empty()) {
        lines.push_back("");
        lines.push_back("REFERANSSIZ TAHSILAT (dogrulanacak)");
        for (const auto& p : r.unverified_payments) {
            // Every method other than "meal_card" is printed as a card.
            lines.push_back(fmt::format("Masa {} {} {}", p.table_no, p.method == "meal_card" ? "Yemek karti" : "Kart",
                                        tl(p.amount)));
        }
        lines.push_back(fmt::format("Toplam        : {}", tl(r.unverified_total)));
    }
    if (r.unfiscalized_count > 0) {
        lines.push_back("");
        // The text already holds "TL", so money_text is used here instead of tl.
        lines.push_back(fmt::format("*** OKC FISI KESILMEMIS: {} adisyon / {} TL ***", r.unfiscalized_count,
                                    money_text(r.unfiscalized_total)));
    }
    return lines;
}

// The lines are joined, so the join adds no line feed at the end of the note. The document's
// datetime is the day's opening, not the time of printing.
printer::Payload z_report_document(const ZPrintInput& in, printer::PayloadHeader header) {
    return end_of_day_document(in.report, std::move(header), documents::format_local_datetime(in.day.opened_at),
                               fmt::format("{}", fmt::join(z_report_lines(in), "\n")));
}

printer::Payload end_of_day_document(const reports::EndOfDayReport& report, printer::PayloadHeader header,
                                     std::string datetime, std::optional<std::string> note) {
    printer::Payload p = end_of_day_shell(std::move(header), std::move(datetime), report.order_count, std::move(note));
    for (const auto& product : report.products) p.items.push_back(item(product.name, product.qty, product.revenue));
    printer::PayloadTotals t;
    // The renderer prints these two of an end-of-day document as the cash and card lines.
    t.subtotal = report.cash_revenue;
    t.service_charge = report.card_revenue;
    if (above(report.meal_card_revenue)) t.meal_card = report.meal_card_revenue;
    if (above(report.account_revenue)) t.account = report.account_revenue;
    // online is converted from cents, unlike the other takings: 12345 becomes 123.45 before the
    // test. Fields that fail their test keep the default of PayloadTotals.
    if (const double online = round2(cents_to_lira(report.online)); above(online)) t.online = online;
    for (const auto& bucket : report.vat_breakdown) t.vat_lines.push_back({bucket.rate, bucket.base, bucket.vat});
    t.total = report.total_revenue;
    p.totals = std::move(t);
    return p;
}

printer::Payload filtered_report_document(const reports::FilteredReport& report, printer::PayloadHeader header) {
    std::string note = fmt::format("FILTRELI RAPOR\nKirilim: {}\n", report.group_title);
    for (const auto& line : report.filter_lines) note += line + "\n";
    note += std::string(32, '-') + "\n";
    note += fmt::format("Fis sayisi   : {}\n", report.order_count);
    note += fmt::format("Toplam adet  : {}\n", report.total_qty);
    note += fmt::format("Brut satir cirosu (indirim/iade oncesi): {} TL\n", money_text(report.total_revenue));
    // An empty result still gives a document: this line in the note, no items, and the total from
    // the report.
    if (report.rows.empty()) note += "\nBu filtreye uyan satis YOK.\n";

    // A single day is printed once; two different days become "from - to". The comparison uses the
    // day values as they stand in the report, before parsing.
    const std::string from = reports::parse_report_day(report.from_day);
    printer::Payload p = end_of_day_shell(std::move(header),
                                          report.from_day == report.to_day
                                              ? from
                                              : fmt::format("{} - {}", from, reports::parse_report_day(report.to_day)),
                                          report.order_count, std::move(note));
    for (const auto& row : report.rows) p.items.push_back(item(row.label, row.qty, row.revenue));
    printer::PayloadTotals t;
    // The same figure the note labels as gross, so the two agree on paper.
    t.total = report.total_revenue;
    p.totals = std::move(t);
    return p;
}

}  // namespace tavolin::day
