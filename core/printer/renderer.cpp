/*
 * Lays out a payload as a receipt, slip or report and returns it as printer bytes or as preview
 * text. render_document picks the layout by kind, with common_layout as the fallback, and the
 * layout fills one ReceiptBuilder from top to bottom. Both outputs are taken from that builder, so
 * paper and preview come from the same calls. The printer commands around the body are added only
 * in render_for_printer.
 */
#include "core/printer/renderer.hpp"

#include <fmt/format.h>

#include <cmath>
#include <map>
#include <optional>
#include <string_view>

#include "core/util/money.hpp"
#include "core/util/text.hpp"

namespace tavolin::printer {

namespace {

// Absent and empty count as the same, so a field sent as "" is treated like one that was not sent.
bool has_text(const std::optional<std::string>& s) { return s && !s->empty(); }

std::string number_text(const PayloadMeta& meta) {
    std::string t = json_value_text(meta.order_no);
    // The dash keeps the number line from coming out blank when there is no order number.
    return t.empty() ? std::string("-") : t;
}

std::string table_text(const PayloadMeta& meta) {
    const std::string t = json_value_text(meta.table_no);
    // A view into t, so t has to live until the text is formatted.
    const std::string_view shown = t.empty() ? std::string_view("-") : std::string_view(t);
    if (has_text(meta.table_label)) {
        // Table 5 labelled Bahce gives "5 (Bahce)"; without a table number the label still shows,
        // as "- (Bahce)".
        return fmt::format("{} ({})", shown, *meta.table_label);
    }
    return std::string(shown);
}

// The view points into meta, so it must not outlive the payload.
std::string_view date_text(const PayloadMeta& meta) {
    return meta.datetime ? std::string_view(*meta.datetime) : std::string_view();
}

// Returns a view into totals or a literal, so totals must outlive the result.
std::string_view currency_of(const PayloadTotals& totals) {
    return totals.currency.empty() ? std::string_view("TL") : std::string_view(totals.currency);
}

std::string amount_text(double amount, std::string_view currency) {
    return fmt::format("{} {}", format_money(amount), currency);
}

// Tickets and the queue slip.
std::optional<std::string_view> payment_name(const std::optional<std::string>& method) {
    if (!method) {
        return std::nullopt;
    }
    if (*method == "nakit") return "NAKIT";
    if (*method == "kart") return "KART";
    if (*method == "meal_card") return "YEMEK KARTI";
    if (*method == "account") return "CARI";
    if (*method == "parcali") return "PARCALI";
    // An unknown code gives the same result as no method at all; the caller decides between a dash
    // and leaving the line out.
    return std::nullopt;
}

// The refund slip spells out that an account refund goes back on the tab.
std::optional<std::string_view> refund_payment_name(const std::optional<std::string>& method) {
    if (method && *method == "account") {
        return "CARI (VERESIYE)";
    }
    return payment_name(method);
}

void venue_name(ReceiptBuilder& b, const PayloadHeader& header) {
    if (has_text(header.restaurant)) {
        // At double size a 48-character line holds 24 characters of the name; big_line cuts the
        // rest.
        b.big_line(turkish_upper(*header.restaurant), 2);
    }
}

void venue_address(ReceiptBuilder& b, const PayloadHeader& header) {
    if (has_text(header.address)) {
        b.center_line(*header.address);
    }
}

// Shared ending of the layouts that bypass common_layout, which writes its own.
void foot(ReceiptBuilder& b) {
    b.separator_line('=');
    b.blank_line();
    b.title_line("Tavolin Vodadez");
    b.blank_line();
}

// ---- common layout ----

void kind_block(ReceiptBuilder& b, const Payload& p) {
    // A kind that matches no branch adds nothing here, so the document goes on to its items and
    // totals without a title.
    const PayloadMeta& meta = p.meta;
    if (p.kind == "order_ticket") {
        // An order with neither a customer name nor a payment method is laid out as a table order;
        // either one turns it into a queue slip with a large number. Presence alone decides: an
        // empty customer name selects the slip, though its customer line is then left out.
        if (!meta.customer_name && !meta.payment_method) {
            b.title_line("YENI SIPARIS");
            b.blank_line();
            // Labels are padded to 10 characters so that the values line up; the "#" of the number
            // is an eleventh and stays outside the bold value.
            b.label_line("Masa    : ", table_text(meta), true);
            b.label_line("Sip. No : #", number_text(meta), true);
            b.label_line("Tarih   : ", date_text(meta), false);
            return;
        }
        b.title_line("SIPARIS FISI");
        b.blank_line();
        b.center_line("SIRA NO");
        b.big_line(number_text(meta), 3);
        b.blank_line();
        if (has_text(meta.customer_name)) {
            b.label_line("Musteri : ", turkish_upper(*meta.customer_name), true);
        }
        b.label_line("Odeme   : ", payment_name(meta.payment_method).value_or("-"), true);
        b.label_line("Tarih   : ", date_text(meta), false);
    } else if (p.kind == "counter_slip") {
        b.title_line("TEZGAH FISI");
        b.blank_line();
        b.label_line("Fis No  : #", number_text(meta), true);
        b.label_line("Tarih   : ", date_text(meta), false);
        b.center_line("Garson terminalinden girildi");
    } else if (p.kind == "bill" || p.kind == "bill_preview") {
        b.title_line(p.kind == "bill" ? "ADISYON / HESAP FISI" : "HESAP FISI (ONIZLEME)");
        b.blank_line();
        b.label_line("Masa    : ", table_text(meta), true);
        b.label_line("Tarih   : ", date_text(meta), false);
        // A missing order count prints as 0, unlike on the reports, where the line is dropped.
        b.label_line("Siparis : ", fmt::format("{}", meta.order_count.value_or(0)), false);
    } else if (p.kind == "test") {
        b.title_line("TEST FISI");
        b.center_line(date_text(meta));
    }
}

void modifier_line(ReceiptBuilder& b, const PayloadModifier& m, std::int64_t item_qty) {
    // Any quantity below 2, zero and negative included, counts as one per item and prints without
    // a multiplier.
    const std::int64_t per_unit = m.qty < 2 ? 1 : m.qty;
    const std::string text = m.qty < 2 ? fmt::format("   - {}", m.name) : fmt::format("   - {}x {}", m.qty, m.name);
    // A modifier that costs nothing has no amount to protect, so its text may use the full width.
    if (m.price_delta == 0.0) {
        b.plain_line(truncate_chars(text, b.width));
        return;
    }
    // The price change is per modifier unit and is scaled by both quantities: 5.00 with modifier
    // quantity 2 on 3 items gives 30.00, shown as " (+30,00)".
    const double amount = m.price_delta * static_cast<double>(per_unit) * static_cast<double>(item_qty);
    const std::string suffix = fmt::format(" ({}{})", amount > 0 ? "+" : "", format_money(amount));
    const std::size_t suffix_len = count_chars(suffix);
    // The text gives way so that the amount stays whole: at width 32 the 9 characters of "
    // (+30,00)" leave 23. If the suffix alone fills the line, room is 0 and only the suffix
    // prints.
    const std::size_t room = b.width > suffix_len ? b.width - suffix_len : 0;
    b.plain_line(truncate_chars(text, room) + suffix);
}

void item_details(ReceiptBuilder& b, const PayloadItem& item, bool is_order_ticket) {
    for (const PayloadModifier& m : item.modifiers) {
        modifier_line(b, m, item.qty);
    }
    if (has_text(item.note)) {
        // Unlike modifier lines, a note is wrapped over several lines instead of being cut.
        for (const std::string& piece : wrap_text(fmt::format("   * Not: {}", *item.note), b.width)) {
            b.plain_line(piece);
        }
    }
    // What follows concerns allergies and is meant for order tickets alone; other kinds end here.
    if (!is_order_ticket) {
        return;
    }
    if (!item.allergens.empty()) {
        for (const std::string& piece :
             wrap_text(fmt::format("   ! ALERJEN: {}", fmt::join(item.allergens, ", ")), b.width)) {
            b.plain_line(piece);
        }
    }
    // The trim serves only the test, so a note made of blanks raises no banner, while a real one
    // is printed with its spacing as given.
    if (item.allergy_note && !trim(*item.allergy_note).empty()) {
        b.blank_line();
        b.set_reverse(true);
        b.big_line("!!! ALERJI UYARISI !!!", 1);
        b.title_line(turkish_upper(*item.allergy_note));
        // Reverse mode carries over from line to line; left on, it would turn the following items
        // white on black.
        b.set_reverse(false);
        b.blank_line();
    }
}

// The price is line_total as it came in the payload; it is not worked out again from the quantity
// or the modifiers below it.
void item_with_details(ReceiptBuilder& b, const PayloadItem& item, bool is_order_ticket) {
    if (item.service_type == "paket") {
        b.item_line(item.qty, fmt::format("{} [PAKET]", item.name), format_money(item.line_total));
    } else {
        b.item_line(item.qty, item.name, format_money(item.line_total));
    }
    item_details(b, item, is_order_ticket);
}

// Items of one business id with their running sum. The pointers refer into the payload's item
// vector, so a group is valid only while that vector stays unchanged.
struct BusinessGroup {
    std::optional<std::string> label;
    std::optional<std::string> code;
    std::vector<const PayloadItem*> items;
    double total = 0.0;
};

void line_section(ReceiptBuilder& b, const Payload& p) {
    const bool is_order_ticket = p.kind == "order_ticket";
    bool any_named = false;
    bool several_keys = false;
    for (const PayloadItem& item : p.items) {
        any_named = any_named || has_text(item.business_name);
        // A missing id counts as 0. The first item is read only inside the loop, so an empty list
        // never reaches front().
        several_keys = several_keys || item.business_id.value_or(0) != p.items.front().business_id.value_or(0);
    }
    // Grouping needs at least one business name and two different ids. Ids 1 and 1 stay a flat
    // list, while id 1 and a missing id are split once either item has a name.
    if (!any_named || !several_keys) {
        for (const PayloadItem& item : p.items) {
            item_with_details(b, item, is_order_ticket);
        }
        return;
    }

    // The map prints groups by ascending business id, not in the order the items arrived; within a
    // group the items keep their order. Items without an id share key 0 and come ahead of positive
    // ids.
    std::map<std::int64_t, BusinessGroup> groups;
    for (const PayloadItem& item : p.items) {
        BusinessGroup& g = groups[item.business_id.value_or(0)];
        // The first named item settles both the label and the code. If it has no code the group
        // stays without one, even if a later item carries it.
        if (!g.label && has_text(item.business_name)) {
            if (has_text(item.business_code)) {
                g.label = fmt::format("[{}] {}", *item.business_code, *item.business_name);
                g.code = *item.business_code;
            } else {
                g.label = *item.business_name;
            }
        }
        g.items.push_back(&item);
        g.total += item.line_total;
    }
    for (const auto& [key, g] : groups) {
        // The fallback heading depends on the name and not on the id, so a group with an id but no
        // named item gets it too.
        b.plain_line(g.label ? turkish_upper(*g.label) : std::string("ATANMAMIS"));
        for (const PayloadItem* item : g.items) {
            item_with_details(b, *item, is_order_ticket);
        }
        b.two_column_line(g.code ? fmt::format("   [{}] Toplam", *g.code) : std::string("   Grup Toplam"),
                          format_money(g.total), false, false);
    }
}

void note_section(ReceiptBuilder& b, const std::optional<std::string>& note) {
    if (!has_text(note)) {
        return;
    }
    b.separator_line('-');
    const std::string_view whole = *note;
    // Without a line feed lf is npos, and the substr below then takes the whole note as its first
    // line.
    const std::size_t lf = whole.find('\n');
    const std::string first = trim(whole.substr(0, lf));
    std::string_view rest_source = lf == std::string_view::npos ? std::string_view() : whole.substr(lf + 1);
    // Owns the trimmed remainder that to_print may point to, so it is declared outside the branch
    // and lives until the printing below.
    std::string rest;
    std::string_view to_print = whole;
    // A reprint marks its copy in the note's first line; that line prints as a reversed banner.
    if (first.find("KOPYA / SURET") != std::string::npos) {
        b.blank_line();
        b.set_reverse(true);
        b.title_line(first);
        b.set_reverse(false);
        b.blank_line();
        // The marked line has already been printed as the banner, so only what follows it goes on.
        // If nothing does, the note heading is left out as well.
        rest = trim(rest_source);
        to_print = rest;
    }
    if (!to_print.empty()) {
        b.plain_line("Musteri Notu:");
        b.text_block(to_print);
    }
}

void totals_section(ReceiptBuilder& b, const std::optional<PayloadTotals>& totals) {
    if (!totals) {
        return;
    }
    const PayloadTotals& t = *totals;
    const std::string_view currency = currency_of(t);
    b.separator_line('-');
    if (t.subtotal) {
        b.two_column_line("Ara Toplam", amount_text(*t.subtotal, currency), false, false);
    }
    // A service charge of 0 is dropped, whereas a subtotal of 0 still prints as long as it is
    // present.
    if (t.service_charge && *t.service_charge != 0.0) {
        b.two_column_line("Servis", amount_text(*t.service_charge, currency), false, false);
    }
    // Drops zero, negative values and tiny remainders such as 0.0004, which would otherwise show
    // as a discount of 0,00.
    if (t.discount && *t.discount > 0.001) {
        // A label of blanks counts as none. A discount of 10.5 labelled Yaz prints "Indirim (Yaz)"
        // against "-10,50 TL".
        const std::string label = t.discount_label ? trim(*t.discount_label) : std::string();
        b.two_column_line(label.empty() ? std::string("Indirim") : fmt::format("Indirim ({})", label),
                          fmt::format("-{} {}", format_money(*t.discount), currency), false, false);
    }
    // The total is taken from the payload and is not rebuilt from the lines above, so the two
    // agree only if the payload does.
    b.two_column_line("TOPLAM", amount_text(t.total, currency), true, true);
    if (t.vat_lines.empty()) {
        return;
    }
    b.separator_line('-');
    b.plain_line("KDV (fiyatlara dahil)");
    // These lines break down tax already contained in the prices, so the sum is kept apart and
    // never added to TOPLAM.
    double vat_sum = 0.0;
    for (const VatLine& v : t.vat_lines) {
        // {:.0f} rounds the rate to the nearest integer, ties to even.
        b.two_column_line(fmt::format("%{:.0f} Matrah {}", v.rate, format_money(v.base)),
                          fmt::format("KDV {} {}", format_money(v.vat), currency), false, false);
        vat_sum += v.vat;
    }
    // The sum is rounded once, after all rates have been added. Asking for big without bold prints
    // the same as both, because big already turns bold on.
    b.two_column_line("TOPLAM KDV", amount_text(round_cents_plain(vat_sum), currency), false, true);
}

void common_layout(ReceiptBuilder& b, const Payload& p) {
    venue_name(b, p.header);
    venue_address(b, p.header);
    b.separator_line('=');
    kind_block(b, p);
    b.separator_line('-');
    line_section(b, p);
    note_section(b, p.note);
    totals_section(b, p.totals);
    b.separator_line('=');
    b.blank_line();
    // Only the preview of a bill states here that it has no fiscal value; the final bill goes
    // straight to the thanks.
    if (p.kind == "bill_preview") {
        b.title_line("*** MALI DEGERI YOKTUR ***");
        b.center_line("Bu bir hesap fisidir, mali belge degildir.");
        b.blank_line();
    }
    b.center_line("Tesekkurler!");
    b.blank_line();
    b.title_line("Tavolin Vodadez");
    b.blank_line();
}

// ---- layouts of their own ----

void customer_slip(ReceiptBuilder& b, const Payload& p) {
    venue_name(b, p.header);
    b.separator_line('=');
    b.blank_line();
    b.center_line("SIRA NUMARANIZ");
    b.blank_line();
    // At four times the size a 48-character line holds 12 characters of the number.
    b.big_line(number_text(p.meta), 4);
    b.blank_line();
    if (has_text(p.meta.customer_name)) {
        b.title_line(turkish_upper(*p.meta.customer_name));
    }
    b.blank_line();
    b.separator_line('-');
    // The customer sees quantities and names without single prices; the one amount on this slip is
    // the total below.
    for (const PayloadItem& item : p.items) {
        b.center_line(fmt::format("{}x {}", item.qty, item.name));
    }
    b.separator_line('-');
    if (p.totals) {
        b.two_column_line("TOPLAM", amount_text(p.totals->total, currency_of(*p.totals)), true, true);
    }
    // A missing or unknown method drops the line here, where the order ticket would print a dash.
    if (const auto name = payment_name(p.meta.payment_method)) {
        b.center_line(fmt::format("Odeme: {}", *name));
    }
    b.blank_line();
    b.center_line("Numaraniz cagrildiginda alabilirsiniz.");
    b.center_line("Afiyet olsun!");
    if (has_text(p.meta.datetime)) {
        b.center_line(*p.meta.datetime);
    }
    b.blank_line();
    foot(b);
}

void end_of_day(ReceiptBuilder& b, const Payload& p) {
    venue_name(b, p.header);
    b.separator_line('=');
    b.blank_line();
    b.title_line("GUN SONU RAPORU");
    b.separator_line('-');
    if (has_text(p.meta.datetime)) {
        b.two_column_line("Tarih", *p.meta.datetime, false, false);
    }
    if (p.meta.order_count) {
        b.two_column_line("Siparis", fmt::format("{} adet", *p.meta.order_count), false, false);
    }
    if (!p.items.empty()) {
        b.separator_line('=');
        b.title_line("URUN SATISLARI (indirim oncesi)");
        b.separator_line('-');
        for (const PayloadItem& item : p.items) {
            // As the heading says, these amounts are before discounts, so they need not add up to
            // the takings printed below.
            b.two_column_line(item.name, fmt::format("{}x  {}", item.qty, format_money(item.line_total)), false, false);
        }
    }
    b.separator_line('=');
    if (p.totals) {
        const PayloadTotals& t = *p.totals;
        const std::string_view currency = currency_of(t);
        // On this report the bill fields carry the takings: subtotal is cash, service charge is card.
        if (t.subtotal) {
            b.two_column_line("Nakit", amount_text(*t.subtotal, currency), false, false);
        }
        if (t.service_charge) {
            b.two_column_line("Kart", amount_text(*t.service_charge, currency), false, false);
        }
        // Cash and card print even at zero when present; the remaining methods appear only above
        // 0.001.
        if (t.meal_card && *t.meal_card > 0.001) {
            b.two_column_line("Yemek Karti", amount_text(*t.meal_card, currency), false, false);
        }
        if (t.account && *t.account > 0.001) {
            b.two_column_line("Cari", amount_text(*t.account, currency), false, false);
        }
        if (t.online && *t.online > 0.001) {
            b.two_column_line("Online (QR)", amount_text(*t.online, currency), false, false);
        }
        b.separator_line('-');
        b.two_column_line("TOPLAM", amount_text(t.total, currency), true, true);
    }
    if (has_text(p.note)) {
        b.separator_line('=');
        // Report notes can hold columns made of spaces, which text_block keeps for lines that fit
        // the width.
        b.text_block(*p.note);
    }
    foot(b);
}

// Items and totals in the payload are not printed on this report; figures other than the order
// count have to arrive as text in the note.
void shift_x(ReceiptBuilder& b, const Payload& p) {
    venue_name(b, p.header);
    b.separator_line('=');
    b.blank_line();
    b.title_line("VARDIYA X RAPORU");
    b.center_line("(ara mutabakat - vardiya kapanmaz)");
    b.separator_line('-');
    if (has_text(p.meta.datetime)) {
        b.two_column_line("Rapor", *p.meta.datetime, false, false);
    }
    if (p.meta.order_count) {
        b.two_column_line("Siparis", fmt::format("{} adet", *p.meta.order_count), false, false);
    }
    b.separator_line('-');
    if (has_text(p.note)) {
        b.separator_line('=');
        b.text_block(*p.note);
    }
    foot(b);
}

void refund_slip(ReceiptBuilder& b, const Payload& p) {
    venue_name(b, p.header);
    venue_address(b, p.header);
    b.separator_line('=');
    b.blank_line();
    b.title_line("IADE FISI");
    // Code page 857 has no em dash, so paper gets the replacement chosen by to_printer_bytes while
    // the preview keeps the character.
    b.center_line("(bilgi amacli \u2014 mali belge degildir)");
    b.blank_line();
    b.label_line("Siparis : ", json_value_text(p.meta.order_no), true);
    if (has_text(p.meta.datetime)) {
        b.label_line("Tarih   : ", *p.meta.datetime, false);
    }
    if (const auto name = refund_payment_name(p.meta.payment_method)) {
        b.label_line("Yontem  : ", *name, false);
    }
    b.separator_line('-');
    if (!p.items.empty()) {
        for (const PayloadItem& item : p.items) {
            // Calls item_line directly, so modifiers, notes and the package mark do not appear on
            // a refund.
            b.item_line(item.qty, item.name, format_money(item.line_total));
        }
        b.separator_line('-');
    }
    if (p.totals) {
        // The minus sign is added here, so the payload gives the refund as a positive amount: 45.5
        // prints as "-45,50 TL".
        b.two_column_line("IADE TUTARI", fmt::format("-{} {}", format_money(p.totals->total), currency_of(*p.totals)),
                          true, true);
    }
    if (has_text(p.note)) {
        b.blank_line();
        b.plain_line(*p.note);
    }
    b.blank_line();
    foot(b);
}

}  // namespace

ReceiptBuilder render_document(const Payload& payload, std::uint32_t width) {
    ReceiptBuilder b(width);
    if (payload.kind == "customer_slip") {
        customer_slip(b, payload);
    } else if (payload.kind == "end_of_day") {
        end_of_day(b, payload);
    } else if (payload.kind == "shift_x") {
        shift_x(b, payload);
    } else if (payload.kind == "refund_slip") {
        refund_slip(b, payload);
    } else {
        common_layout(b, payload);
    }
    return b;
}

Bytes render_for_printer(const Payload& payload, std::uint32_t width) {
    const ReceiptBuilder b = render_document(payload, width);
    Bytes out;
    out.reserve(b.bytes.size() + 16);
    // ESC @ comes first because it resets the printer and would undo any setting sent before it.
    // ESC t 13 then selects code page 857, which the text bytes are encoded for, and ESC a 0 sets
    // left alignment. With the 6 bytes at the end the framing takes 14, within the 16 reserved.
    out.insert(out.end(), {0x1B, 0x40, 0x1B, 0x74, 0x0D, 0x1B, 0x61, 0x00});
    out.insert(out.end(), b.bytes.begin(), b.bytes.end());
    // Three line feeds move the last printed line past the cutter before GS V 0 cuts the paper.
    out.insert(out.end(), {0x0A, 0x0A, 0x0A, 0x1D, 0x56, 0x00});
    return out;
}

std::string render_preview(const Payload& payload, std::uint32_t width) {
    const ReceiptBuilder b = render_document(payload, width);
    std::size_t size = 0;
    for (const std::string& line : b.lines) {
        // Counts bytes and not code points, since this sizes the buffer; the extra one is for the
        // line feed that follows each line, the last included.
        size += line.size() + 1;
    }
    std::string out;
    out.reserve(size);
    for (const std::string& line : b.lines) {
        out += line;
        out += '\n';
    }
    return out;
}

}  // namespace tavolin::printer
