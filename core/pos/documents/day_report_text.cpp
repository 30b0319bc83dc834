/*
 * Lays the end-of-day report out as plain text for a narrow sheet. end_of_day_report_text runs the
 * section functions in print order over one shared list of lines; each appends its heading and
 * rows, or nothing when it has no figures to show, and the list is joined at the end. Because
 * title looks at that list to decide on a blank line, sections need no knowledge of their
 * neighbours. report_sales_table works on the same kind of list and can also be called on its own.
 */
#include "core/pos/documents/day_report_text.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "core/printer/printer_text.hpp"
#include "core/util/money.hpp"

namespace tavolin::documents {

namespace {

// Characters per line, used by report_pair for its padding; lines formatted directly are not cut
// or wrapped to it.
constexpr std::size_t kWidth = 32;
constexpr double kShown = 0.001;  // below this a figure counts as zero

std::string amount(double lira) { return money_text(lira) + " TL"; }
std::string amount_cents(std::int64_t cents) { return amount(cents_to_lira(cents)); }
std::string minus_amount(double lira) { return "-" + amount(lira); }

// A quantity that may be fractional: whole numbers without decimals.
std::string quantity(double qty) {
    const double whole = std::trunc(qty);
    // 2.0 prints as "2" and 1.5 as "1.50". The tolerance is tiny, so 2.004 is not taken as whole
    // and prints as "2.00".
    if (std::fabs(qty - whole) < std::numeric_limits<double>::epsilon()) {
        return fmt::format("{}", static_cast<std::int64_t>(whole));
    }
    return fmt::format("{:.2f}", qty);
}

// Works on the absolute value, so a negative figure is shown as well.
bool shown(double value) { return std::fabs(value) > kShown; }

void title(std::vector<std::string>& lines, std::string_view text) {
    // The blank line goes before a heading, not after a section, so the text neither starts nor
    // ends with an empty line.
    if (!lines.empty()) lines.emplace_back();
    lines.emplace_back(text);
}

void pair(std::vector<std::string>& lines, std::string_view label, std::string_view value) {
    lines.push_back(report_pair(label, value));
}

void products_section(std::vector<std::string>& lines, const reports::EndOfDayReport& r) {
    if (r.products.empty()) return;
    std::int64_t qty = 0;
    double revenue = 0;
    for (const auto& p : r.products) {
        qty += p.qty;
        revenue += p.revenue;
    }
    title(lines, "URUN OZETI");
    pair(lines, "Cesit", fmt::format("{}", r.products.size()));
    pair(lines, "Toplam Adet", fmt::format("{}", qty));
    pair(lines, "Urun Cirosu", amount(revenue));
}

void revenue_section(std::vector<std::string>& lines, const reports::EndOfDayReport& r) {
    // With no refunds and net equal to gross, the section would only repeat one figure, so it is
    // left out.
    if (!shown(r.refund_total) && !shown(r.cross_day_refund_total) && !shown(r.net_revenue - r.total_revenue)) return;
    title(lines, "CIRO OZETI");
    pair(lines, "Brut Satis", amount(r.total_revenue));
    if (shown(r.refund_total)) pair(lines, "Iade", minus_amount(r.refund_total));
    if (shown(r.cross_day_refund_total)) pair(lines, "Onceki Gun Iade", minus_amount(r.cross_day_refund_total));
    pair(lines, "NET CIRO", amount(r.net_revenue));
}

void rounding_section(std::vector<std::string>& lines, const reports::EndOfDayReport& r) {
    if (!shown(r.cash_rounding_diff)) return;
    title(lines, "YUVARLAMA");
    // The direction is told by the label, so the amount is printed without a sign: -0.35 gives
    // "Yuvarlama farki (-)" and 0.35.
    pair(lines, r.cash_rounding_diff > 0 ? "Yuvarlama farki (+)" : "Yuvarlama farki (-)",
         amount(std::fabs(r.cash_rounding_diff)));
}

void vat_section(std::vector<std::string>& lines, const reports::EndOfDayReport& r) {
    if (r.vat_breakdown.empty()) return;
    title(lines, "KDV KIRILIMI (fiyatlara dahil)");
    double vat = 0;
    for (const auto& bucket : r.vat_breakdown) {
        // The percent sign is plain text to fmt, so a rate of 20 prints as "%20". The rate shows
        // no decimals.
        lines.push_back(fmt::format("%{:.0f}  Matrah {:.2f}  KDV {:.2f}", bucket.rate, bucket.base, bucket.vat));
        vat += bucket.vat;
    }
    pair(lines, "TOPLAM KDV", amount(vat));
}

void menu_usage_section(std::vector<std::string>& lines, std::span<const reports::CompanionUsageRow> rows) {
    if (rows.empty()) return;
    title(lines, "MENU ICI / AYRI SATILAN");
    for (const auto& row : rows) {
        lines.push_back(fmt::format("[{}] {}", row.business_code, row.name));
        // Only the quantities that can be fractional go through quantity; the separately sold
        // count prints as it is.
        pair(lines, "  Menu icinde", quantity(row.in_menu_qty));
        pair(lines, "  Ayri satilan", fmt::format("{}", row.standalone_qty));
        pair(lines, "  TOPLAM", quantity(row.total_qty));
    }
}

void purchases_section(std::vector<std::string>& lines, std::span<const store::Expense> expenses) {
    if (expenses.empty()) return;
    title(lines, "BUGUN ALINANLAR");
    std::int64_t total = 0;
    std::int64_t from_drawer = 0;
    for (const auto& e : expenses) {
        // The star marks an expense paid from the drawer and ties it to the starred subtotal
        // below. Other rows get a space, so the supplier names stay aligned.
        pair(lines, std::string(e.from_drawer ? "*" : " ") + e.supplier, amount_cents(e.amount_cents));
        if (e.staff_name && !e.staff_name->empty()) {
            lines.push_back(fmt::format("   {} / {}", e.payment_method, *e.staff_name));
        }
        // Sums are kept in whole cents and turned into lira only for printing, so a long list does
        // not drift.
        total += e.amount_cents;
        if (e.from_drawer) from_drawer += e.amount_cents;
    }
    pair(lines, "TOPLAM GIDER", amount_cents(total));
    if (from_drawer >= 1) pair(lines, "* Kasadan odenen", amount_cents(from_drawer));
}

void payments_section(std::vector<std::string>& lines, const reports::EndOfDayReport& r) {
    // The rows are collected apart from lines because the heading may only be added once at least
    // one of these independent checks has given a row.
    std::vector<std::string> details;
    for (const auto& p : r.meal_card_providers) {
        details.push_back(
            report_pair(fmt::format("Yem.K. {} ({})", p.provider.empty() ? "belirtilmemis" : p.provider, p.count),
                        amount(p.revenue)));
    }
    if (r.paket_count > 0)
        details.push_back(report_pair(fmt::format("Paket ({} adet)", r.paket_count), amount(r.paket_revenue)));
    if (r.account_count > 0) {
        details.push_back(report_pair(fmt::format("Cari ({} adet)", r.account_count), amount(r.account_revenue)));
    }
    if (shown(r.ar_cash_collected)) details.push_back(report_pair("Nakit Cari Tahsilat", amount(r.ar_cash_collected)));
    if (shown(r.cash_movements_net)) details.push_back(report_pair("Kasa Hareketi", amount(r.cash_movements_net)));
    if (details.empty()) return;
    title(lines, "ODEME DETAYI");
    lines.insert(lines.end(), details.begin(), details.end());
}

void tips_section(std::vector<std::string>& lines, const reports::EndOfDayReport& r) {
    // The total alone decides: when it is nil, the cash and card split and the staff rows are
    // dropped too.
    if (!shown(r.tip_total)) return;
    title(lines, "BAHSIS (ciroya dahil degil)");
    pair(lines, "Toplam", amount(r.tip_total));
    lines.push_back(fmt::format("  Nakit {:.2f} / Kart {:.2f}", r.tip_cash, r.tip_card));
    for (const auto& tip : r.tips_by_staff) {
        pair(lines, fmt::format("  {} ({})", tip.staff_name, tip.session_count), amount(tip.tip_total));
    }
}

void refunds_section(std::vector<std::string>& lines, const reports::EndOfDayReport& r) {
    // Decided by counts, not amounts, so a refund of 0.00 is still listed. The two halves are
    // independent: a day with only refunds of earlier days prints just the last row.
    if (r.refund_count < 1 && r.cross_day_refund_count < 1) return;
    title(lines, "IADELER");
    if (r.refund_count >= 1) {
        pair(lines, fmt::format("Bugun ({} adet)", r.refund_count), amount(r.refund_total));
        lines.push_back(fmt::format("  Nakit {:.2f} / Kart {:.2f}", r.refund_cash, r.refund_card));
        if (shown(r.refund_meal_card) || shown(r.refund_account)) {
            lines.push_back(fmt::format("  Yem.K. {:.2f} / Cari {:.2f}", r.refund_meal_card, r.refund_account));
        }
    }
    if (r.cross_day_refund_count >= 1) {
        pair(lines, fmt::format("Onceki Gun ({} adet)", r.cross_day_refund_count), amount(r.cross_day_refund_total));
    }
}

void shifts_section(std::vector<std::string>& lines, const reports::EndOfDayReport& r) {
    bool any = false;
    for (const auto& shift : r.shifts) {
        // A shift without a cash difference value is skipped, while a counted difference of zero
        // is printed as "Tam". The heading waits for the first shift that has a value.
        if (!shift.over_short) continue;
        if (!any) title(lines, "VARDIYA KASA FARKI");
        any = true;
        const double v = *shift.over_short;
        // Differences within 0.001 either way count as exact: 5.00 is "Fazla", -5.00 is "Eksik".
        // The amount keeps its sign.
        const char* verdict = v > kShown ? "Fazla" : v < -kShown ? "Eksik" : "Tam";
        pair(lines, fmt::format("Vardiya #{} {}", shift.id, verdict), amount(v));
    }
}

void write_offs_section(std::vector<std::string>& lines, const reports::EndOfDayReport& r) {
    if (r.loss_count <= 0) return;
    title(lines, "KAYBA YAZILAN");
    pair(lines, fmt::format("Toplam ({} adet)", r.loss_count), minus_amount(r.loss_total));
    for (const auto& w : r.write_offs) pair(lines, fmt::format("  Masa {}", w.table_no), minus_amount(w.amount));
}

void unverified_section(std::vector<std::string>& lines, const reports::EndOfDayReport& r) {
    if (r.unverified_payments.empty()) return;
    title(lines, "DOGRULANMAMIS TAHSILAT");
    pair(lines, fmt::format("Toplam ({} adet)", r.unverified_payments.size()), amount(r.unverified_total));
}

void seating_section(std::vector<std::string>& lines, const reports::EndOfDayReport& r) {
    const auto& s = r.seating;
    // Without closed bills the averages have nothing behind them, so the whole section goes.
    if (s.closed_sessions <= 0) return;
    title(lines, "OTURMA");
    pair(lines, "Kapanan Adisyon", fmt::format("{}", s.closed_sessions));
    if (s.total_guests > 0) pair(lines, "Misafir", fmt::format("{}", s.total_guests));
    pair(lines, "Ort. Oturma", fmt::format("{:.0f} dk", s.avg_seating_min));
    pair(lines, "Masa Devri", fmt::format("{:.2f}", s.turnover_per_table));
}

void items_section(std::vector<std::string>& lines, std::string_view heading,
                   const std::vector<reports::ProductSale>& items) {
    if (items.empty()) return;
    title(lines, heading);
    for (const auto& item : items) lines.push_back(fmt::format("{} x{}", item.name, item.qty));
}

void waste_section(std::vector<std::string>& lines, const reports::EndOfDayReport& r) {
    if (r.waste_items.empty()) return;
    title(lines, "ZAYI / FIRE (maliyet)");
    for (const auto& w : r.waste_items) {
        lines.push_back(fmt::format("{} {:.2f} {} -{:.2f} TL", w.name, w.qty, w.unit, w.cost));
    }
    lines.push_back(fmt::format("Zayi Maliyeti: -{:.2f} TL", r.waste_cost));
}

void unfiscalized_line(std::vector<std::string>& lines, const reports::EndOfDayReport& r) {
    if (r.unfiscalized_count <= 0) return;
    // This warning has no heading, so it adds the separating blank line that title would otherwise
    // provide.
    if (!lines.empty()) lines.emplace_back();
    lines.push_back(
        fmt::format("*** OKC FISI KESILMEMIS: {} adisyon / {:.2f} TL ***", r.unfiscalized_count, r.unfiscalized_total));
}

// The unit price as the Z and day-end sheets show it: whole lira without decimals.
std::string unit_price(const reports::ProductProfitRow& row) {
    // Derived from revenue and quantity, so it is an average: 10000 cents over 3 pieces gives
    // "33.33", and 12000 over 3 gives "40". A quantity of zero or less gives 0 instead of a
    // division by zero.
    const double u =
        row.qty > 0 ? cents_to_lira(static_cast<double>(row.revenue_cents) / static_cast<double>(row.qty)) : 0;
    if (std::fabs(u - std::trunc(u)) < 0.005) return fmt::format("{:.0f}", u);
    return fmt::format("{:.2f}", u);
}

}  // namespace

std::string report_pair(std::string_view label, std::string_view value) {
    // Counted in characters, since a byte count would pad too little after letters that take two
    // bytes in UTF-8.
    const std::size_t used = printer::count_chars(label) + printer::count_chars(value);
    // At least one space must separate the two. "Cesit" and "12" use 7 characters and get 25
    // spaces; from 32 used characters on, the pair is joined by one space and runs past the width.
    if (used + 1 > kWidth) return fmt::format("{} {}", label, value);
    return fmt::format("{}{}{}", label, std::string(kWidth - used, ' '), value);
}

void report_sales_table(std::vector<std::string>& lines, std::span<const business::BusinessBreakdownRow> businesses,
                        std::span<const reports::ProductProfitRow> products) {
    // Returns pointers into products, in their given order, so the result must not outlive that
    // span. Both tables below use it, which keeps the product count and the listed rows in step.
    const auto products_of = [&](const business::BusinessBreakdownRow& b) {
        std::vector<const reports::ProductProfitRow*> mine;
        for (const auto& p : products) {
            if (p.business_id == b.business_id) mine.push_back(&p);
        }
        return mine;
    };
    if (!businesses.empty()) {
        title(lines, "ISLETME KIRILIMI");
        for (const auto& b : businesses) {
            lines.push_back(fmt::format("[{}] {}", b.short_code, b.name));
            if (const auto k = products_of(b).size(); k > 0) pair(lines, "  Cesit", fmt::format("{} urun", k));
            pair(lines, "  Adet", fmt::format("{} ({} fis)", b.qty, b.order_count));
            // Refunds are taken off here, whereas the product table below sums the revenue of its
            // rows as given.
            pair(lines, "  Ciro", amount_cents(b.net_cents - b.refund_cents));
        }
    }
    if (products.empty()) return;
    title(lines, "ISLETME x URUN");
    for (const auto& b : businesses) {
        const auto mine = products_of(b);
        // A business without product rows gets no empty block in this table, though it is still
        // listed in the one above.
        if (mine.empty()) continue;
        lines.push_back(fmt::format("[{}] {}", b.short_code, b.name));
        std::int64_t qty = 0;
        std::int64_t revenue = 0;
        for (const auto* p : mine) {
            // The label carries quantity and unit price, the value the row's revenue: 3 teas for
            // 45.00 read "  Cay 3x15" on the left and "45.00" on the right.
            pair(lines, fmt::format("  {} {}x{}", p->name, p->qty, unit_price(*p)),
                 fmt::format("{:.2f}", cents_to_lira(p->revenue_cents)));
            qty += p->qty;
            revenue += p->revenue_cents;
        }
        pair(lines, fmt::format("  ARA TOPLAM ({} adet)", qty), amount_cents(revenue));
    }
}

std::optional<std::string> end_of_day_report_text(const reports::EndOfDayReport& report, const DayReportRows& rows) {
    std::vector<std::string> lines;
    // The call order is the print order. Each section depends on lines only for its leading blank
    // line, so a section can be moved without changing another's content.
    products_section(lines, report);
    revenue_section(lines, report);
    rounding_section(lines, report);
    vat_section(lines, report);
    report_sales_table(lines, rows.businesses, rows.business_products);
    menu_usage_section(lines, rows.menu_usage);
    purchases_section(lines, rows.expenses);
    payments_section(lines, report);
    tips_section(lines, report);
    refunds_section(lines, report);
    shifts_section(lines, report);
    write_offs_section(lines, report);
    unverified_section(lines, report);
    seating_section(lines, report);
    items_section(lines, "PERSONEL TUKETIM", report.personnel_items);
    items_section(lines, "BEDELSIZ", report.bedelsiz_items);
    waste_section(lines, report);
    unfiscalized_line(lines, report);
    // A day on which no section had anything to print gives no text at all, which callers can tell
    // apart from a printed report.
    if (lines.empty()) return std::nullopt;
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The newline goes between lines, so the text does not end with one.
        if (i > 0) text += '\n';
        text += lines[i];
    }
    return text;
}

}  // namespace tavolin::documents
