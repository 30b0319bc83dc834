/*
 * Checks how a `Payload` becomes a document. `render_document` builds the body as preview lines
 * and bytes, `render_for_printer` puts a fixed head and tail around those bytes, and
 * `render_preview` joins the lines into text. Small functions build one sample for each kind of
 * document, and `documents()` names them for the golden and framing tests. The other tests change
 * a sample or build a small payload and look for single lines, so a change in layout can show up
 * both there and in the golden files.
 */
#include "core/printer/renderer.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tavolin::printer {
namespace {

using json::Json;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// ---- small hand-built records, one per document kind ----

PayloadItem item(std::int64_t qty, std::string name, double total) {
    // The total is stored as given and is not multiplied by the quantity.
    PayloadItem it;
    it.qty = qty;
    it.name = std::move(name);
    it.line_total = total;
    return it;
}

// Designated initialisers must follow the order in which the fields are declared, so moving fields
// in the struct breaks this.
PayloadHeader venue() { return {.restaurant = "Köşe Lokantası", .address = "Moda Cad. 12, Kadıköy"}; }

// A table number with no customer name or payment method gives the table form, titled "YENI
// SIPARIS" in the tests below. The first item carries every detail an order ticket can show: free
// and paid modifiers, a note, allergens and an allergy note.
Payload table_ticket() {
    Payload p;
    p.kind = "order_ticket";
    p.header = venue();
    p.meta.order_no = Json(1042);
    p.meta.table_no = Json("12");
    p.meta.table_label = "Bahçe";
    p.meta.datetime = "01.02.2025 13:45";
    PayloadItem adana = item(2, "Adana Dürüm", 360);
    adana.modifiers = {{.name = "acılı", .price_delta = 0, .qty = 1},
                       {.name = "ekstra lavaş", .price_delta = 7.5, .qty = 2}};
    adana.note = "soğansız, az pişmiş olsun lütfen";
    adana.allergens = {"gluten", "susam"};
    adana.allergy_note = "fıstık alerjisi var";
    PayloadItem ayran = item(3, "Ayran", 90);
    ayran.service_type = "paket";
    p.items = {adana, ayran};
    p.note = "Kapıya yakın masa";
    return p;
}

// Has no table number, but a customer name and a payment method; the tests below show that either
// of these gives the counter form. The negative price change exercises the minus sign in a
// modifier's suffix.
Payload counter_ticket() {
    Payload p;
    p.kind = "order_ticket";
    p.header = venue();
    p.meta.order_no = Json(7);
    p.meta.datetime = "01.02.2025 13:50";
    p.meta.customer_name = "ayşe yılmaz";
    p.meta.payment_method = "nakit";
    PayloadItem tost = item(1, "Kaşarlı Tost", 85);
    tost.modifiers = {{.name = "indirimli", .price_delta = -2, .qty = 1}};
    p.items = {tost, item(2, "Çay", 40)};
    return p;
}

Payload counter_slip() {
    Payload p;
    p.kind = "counter_slip";
    p.header = venue();
    // Order numbers are JSON values, so a string with letters works as well as the plain numbers
    // in the other samples.
    p.meta.order_no = Json("T-0031");
    p.meta.datetime = "01.02.2025 14:02";
    p.items = {item(1, "Mercimek Çorbası", 70), item(1, "Pide", 150)};
    p.note = "KOPYA / SURET";
    return p;
}

Payload customer_slip() {
    Payload p;
    p.kind = "customer_slip";
    p.header = venue();
    p.meta.order_no = Json(23);
    p.meta.customer_name = "mehmet";
    p.meta.payment_method = "kart";
    p.meta.datetime = "01.02.2025 14:05";
    p.items = {item(2, "Lahmacun", 160), item(1, "Şalgam", 35)};
    PayloadTotals t;
    t.total = 195;
    p.totals = t;
    return p;
}

// The kind is a parameter because the same content is rendered as "bill", "bill_preview" and the
// unrecognised "Bill", which lets tests compare them directly.
Payload bill(std::string kind) {
    Payload p;
    p.kind = std::move(kind);
    p.header = venue();
    p.meta.table_no = Json(5);
    p.meta.datetime = "01.02.2025 21:10";
    p.meta.order_count = 3;
    PayloadItem kebap = item(2, "İskender", 640);
    kebap.business_id = 2;
    kebap.business_code = "KB";
    kebap.business_name = "kebapçı";
    PayloadItem kunefe = item(1, "Künefe", 180);
    kunefe.business_id = 1;
    kunefe.business_name = "tatlıcı";
    // Shares business id 2 with the first item but has no code or name, and another business's
    // item stands between them. The group therefore has to be collected by id, not by neighbouring
    // items or by name.
    PayloadItem su = item(2, "Su", 30);
    su.business_id = 2;
    // Has no business id at all, so it falls under key 0.
    PayloadItem cay = item(4, "Çay", 80);
    p.items = {kebap, kunefe, su, cay};
    p.note = "KOPYA / SURET\nFatura isteniyor";
    // The amounts agree with each other: the items add up to 930, and 930 + 93 - 50 = 973. VAT is
    // contained in the total, as 884.55 + 88.45 is also 973. Keep this balance when changing an
    // item.
    PayloadTotals t;
    t.subtotal = 930;
    t.service_charge = 93;
    t.discount = 50;
    t.discount_label = " Öğrenci ";
    t.total = 973;
    t.vat_lines = {{.rate = 10, .base = 884.55, .vat = 88.45}, {.rate = 20, .base = 0, .vat = 0}};
    p.totals = t;
    return p;
}

Payload refund_slip() {
    Payload p;
    p.kind = "refund_slip";
    p.header = venue();
    p.meta.order_no = Json("K-0019");
    p.meta.datetime = "01.02.2025 15:30";
    p.meta.payment_method = "account";
    PayloadItem pide = item(1, "Kıymalı Pide", 150);
    pide.service_type = "paket";
    pide.modifiers = {{.name = "yumurtalı", .price_delta = 10, .qty = 1}};
    p.items = {pide};
    PayloadTotals t;
    // The refunded total is the item's 150 plus the modifier's 10.
    t.total = 160;
    p.totals = t;
    p.note = "Müşteri soğuk geldi dedi";
    return p;
}

Payload end_of_day() {
    Payload p;
    p.kind = "end_of_day";
    p.header = venue();
    p.meta.datetime = "01.02.2025";
    p.meta.order_count = 84;
    p.items = {item(40, "Çay", 800), item(12, "Adana Dürüm", 2160)};
    PayloadTotals t;
    // End-of-day documents reuse the totals fields for takings: clearing `subtotal` removes the
    // cash row in the test below. The total is 5230.5 + 12840 + 450 + 300. The account amount of
    // 0.001 is too small to get a row, and the discount and VAT lines are set although this kind
    // prints neither.
    t.subtotal = 5230.5;
    t.service_charge = 12840;
    t.meal_card = 450;
    t.account = 0.001;
    t.online = 300;
    t.total = 18820.5;
    t.discount = 100;
    t.vat_lines = {{.rate = 10, .base = 1, .vat = 0.1}};
    p.totals = t;
    p.note = "GUN SONU\r\nNakit      5230.50 TL\n\nKart      12840.00 TL\n";
    return p;
}

Payload shift_x() {
    Payload p;
    p.kind = "shift_x";
    p.header = venue();
    p.meta.datetime = "01.02.2025 18:00";
    p.meta.order_count = 31;
    // This item and the totals below are there to be ignored or shown by the renderer. Only the
    // golden files pin which, as no other test looks at this kind's lines.
    p.items = {item(1, "not printed", 1)};
    PayloadTotals t;
    t.total = 1;
    p.totals = t;
    p.note = "Kasiyer: Ali\nNakit   1200.00 TL";
    return p;
}

Payload test_slip() {
    Payload p;
    p.kind = "test";
    p.header = {.restaurant = "Köşe Lokantası", .address = std::nullopt};
    p.meta.datetime = "01.02.2025 09:00";
    return p;
}

Payload unknown_kind() {
    Payload p = bill("Bill");  // differs from "bill" in letter case only
    p.note = "Teşekkürler";
    return p;
}

// The name is also the stem of the golden files, so it must be unique, and a renamed document
// needs its files renamed too.
struct Document {
    std::string name;
    Payload payload;
};

std::vector<Document> documents() {
    return {
        {"order_ticket_table", table_ticket()},
        {"order_ticket_counter", counter_ticket()},
        {"counter_slip", counter_slip()},
        {"customer_slip", customer_slip()},
        {"bill", bill("bill")},
        {"bill_preview", bill("bill_preview")},
        {"refund_slip", refund_slip()},
        {"end_of_day", end_of_day()},
        {"shift_x", shift_x()},
        {"test", test_slip()},
        {"unknown_kind", unknown_kind()},
        {"empty", Payload{}},
    };
}

// A file that cannot be opened reads as an empty string, so a missing golden file shows up as a
// failed comparison and not as an exception. Binary mode keeps line endings and control bytes as
// they are.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Opening a file does not create directories, so the golden directory must already exist.
void write_file(const std::filesystem::path& path, std::string_view data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::string as_text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The checked-in files were reviewed by eye; TAVOLIN_UPDATE_GOLDEN=1 rewrites them after a deliberate change.
TEST(RendererGoldenTest, EveryKindAtWidths32And48) {
    const std::filesystem::path dir = TAVOLIN_PRINTER_GOLDEN_DIR;
    const char* update = std::getenv("TAVOLIN_UPDATE_GOLDEN");
    // The null check has to come first, because a string_view cannot be built from a null pointer.
    // Any value other than "1" leaves the files alone.
    const bool rewrite = update != nullptr && std::string_view(update) == "1";
    for (const auto& doc : documents()) {
        for (const std::uint32_t width : {32u, 48u}) {
            // For example "bill_32", which gives `bill_32.bin` for the printer bytes and
            // `bill_32.txt` for the preview.
            const std::string stem = fmt::format("{}_{}", doc.name, width);
            const std::string bytes = as_text(render_for_printer(doc.payload, width));
            const std::string preview = render_preview(doc.payload, width);
            // A rewriting run skips the comparisons, so its passing says nothing about the output.
            // Run again without the variable to check.
            if (rewrite) {
                write_file(dir / (stem + ".bin"), bytes);
                write_file(dir / (stem + ".txt"), preview);
                continue;
            }
            EXPECT_EQ(bytes, read_file(dir / (stem + ".bin"))) << stem;
            EXPECT_EQ(preview, read_file(dir / (stem + ".txt"))) << stem;
        }
    }
}

TEST(RendererTest, FramingOfEveryDocument) {
    // The lengths are given because both strings end in a NUL byte, which would be lost otherwise.
    // The head resets the printer, selects a code page and aligns left, and the tail feeds three
    // lines and cuts the paper.
    const std::string head("\x1B\x40\x1B\x74\x0D\x1B\x61\x00", 8);
    const std::string tail("\x0A\x0A\x0A\x1D\x56\x00", 6);
    for (const auto& doc : documents()) {
        const Bytes bytes = render_for_printer(doc.payload, 48);
        const std::string text = as_text(bytes);
        EXPECT_TRUE(text.starts_with(head)) << doc.name;
        EXPECT_TRUE(text.ends_with(tail)) << doc.name;
        const ReceiptBuilder body = render_document(doc.payload, 48);
        // What lies between head and tail must be the body unchanged, so framing may neither add
        // to it nor alter it.
        EXPECT_EQ(text.substr(head.size(), text.size() - head.size() - tail.size()), as_text(body.bytes)) << doc.name;
        const std::string preview = render_preview(doc.payload, 48);
        EXPECT_TRUE(preview.ends_with("\n\n")) << doc.name;  // the closing blank line
        // Each preview line ends in exactly one newline, so the count of newlines equals the count
        // of lines.
        EXPECT_EQ(std::count(preview.begin(), preview.end(), '\n'), static_cast<long>(body.lines.size()));
    }
}

std::vector<std::string> lines_of(const Payload& p, std::uint32_t width = 48) {
    return render_document(p, width).lines;
}

TEST(RendererTest, EmptyRecordPrintsOnlySeparatorsAndFooter) {
    const auto lines = lines_of(Payload{}, 20);
    const std::string eq(20, '='), dash(20, '-');
    // `ElementsAre` demands exactly these lines in this order, so any section that prints
    // something for an absent field fails here. At width 20 the 12-character thanks line gets (20
    // - 12) / 2 = 4 spaces.
    EXPECT_THAT(lines, ElementsAre(eq, dash, eq, "", "    Tesekkurler!", "", "  Tavolin Vodadez", ""));
}

TEST(RendererTest, OrderTicketKinds) {
    Payload p = counter_ticket();
    // The payment method alone is enough to keep this a counter order.
    p.meta.customer_name.reset();
    auto lines = lines_of(p);
    EXPECT_THAT(lines, Contains("Odeme   : NAKIT"));
    EXPECT_THAT(lines, Not(Contains(HasSubstr("Musteri :"))));
    EXPECT_THAT(lines, Contains(HasSubstr("SIPARIS FISI")));

    // A payment method the renderer does not recognise prints as "-", the same as a missing one,
    // and not as its raw text.
    p.meta.payment_method = "havale";
    EXPECT_THAT(lines_of(p), Contains("Odeme   : -"));

    // An empty customer name still makes it a counter order, but prints no customer line.
    p.meta.payment_method.reset();
    p.meta.customer_name = "";
    lines = lines_of(p);
    EXPECT_THAT(lines, Contains(HasSubstr("SIPARIS FISI")));
    EXPECT_THAT(lines, Contains("Odeme   : -"));
    EXPECT_THAT(lines, Not(Contains(HasSubstr("Musteri"))));

    lines = lines_of(table_ticket());
    EXPECT_THAT(lines, Contains(HasSubstr("YENI SIPARIS")));
    EXPECT_THAT(lines, Contains("Masa    : 12 (Bahçe)"));
    EXPECT_THAT(lines, Contains("Sip. No : #1042"));
}

TEST(RendererTest, NumberTextFromAnyJsonValue) {
    // JSON null and an absent value both give empty text, which this slip prints as "-". Other
    // values print as `json_value_text` gives them, so the number 42 and the string "42" look the
    // same.
    const std::vector<std::pair<std::optional<Json>, std::string>> cases = {
        {Json(42), "Fis No  : #42"},     {Json("42"), "Fis No  : #42"},  {Json(true), "Fis No  : #true"},
        {Json(nullptr), "Fis No  : #-"}, {std::nullopt, "Fis No  : #-"}, {Json(12.5), "Fis No  : #12.5"},
    };
    for (const auto& [no, want] : cases) {
        Payload p = counter_slip();
        p.meta.order_no = no;
        EXPECT_THAT(lines_of(p), Contains(want)) << want;
    }
    Payload refund = refund_slip();
    refund.meta.order_no.reset();
    EXPECT_THAT(lines_of(refund), Contains("Siparis : "));  // no "-" on the refund slip
}

TEST(RendererTest, BusinessGrouping) {
    Payload p;
    p.kind = "order_ticket";
    PayloadItem a = item(1, "A", 10);
    a.business_id = 3;
    a.business_name = "Bar";
    PayloadItem b = item(1, "B", 20);
    b.business_id = 3;
    b.business_name = "Bar";
    p.items = {a, b};
    auto lines = lines_of(p, 20);
    EXPECT_THAT(lines, Not(Contains("BAR")));  // one business key: flat

    // A second business id switches grouping on. This one has no name, so its heading is the fixed
    // "ATANMAMIS".
    b.business_id = 4;
    b.business_name.reset();
    // The group with the higher id comes first and is split around the other. The output must
    // still collect it, 20 + 20 = 40, and place it second.
    p.items = {b, a, b};
    lines = lines_of(p, 20);
    // Gives the index of a line, or the number of lines when it is absent. That is why both
    // headings are asserted first: a missing second heading would otherwise still compare as
    // later. It captures `lines` by reference, so it also works after the reassignment below.
    const auto at = [&](std::string_view l) { return std::find(lines.begin(), lines.end(), l) - lines.begin(); };
    ASSERT_THAT(lines, Contains("BAR"));
    ASSERT_THAT(lines, Contains("ATANMAMIS"));
    EXPECT_LT(at("BAR"), at("ATANMAMIS"));  // ascending business key
    EXPECT_THAT(lines, Contains("   Grup Toplam 40,00"));
    EXPECT_THAT(lines, Contains("   Grup Toplam 10,00"));

    // Items without a business id group under key 0, before id 2.
    PayloadItem none = item(1, "C", 5);
    // An item without an id can still have a name, and its group then takes that name as its
    // heading.
    none.business_name = "mutfak";
    PayloadItem two = item(1, "D", 6);
    two.business_id = 2;
    // A code appears in brackets both in the heading and in the group's total line, where it
    // replaces the word "Grup".
    two.business_code = "İK";
    two.business_name = "ikinci";
    p.items = {two, none};
    lines = lines_of(p, 20);
    EXPECT_LT(at("MUTFAK"), at("[İK] İKİNCİ"));
    EXPECT_THAT(lines, Contains("   [İK] Toplam  6,00"));
}

TEST(RendererTest, ModifierPriceSuffix) {
    Payload p;
    p.kind = "bill";
    PayloadItem it = item(3, "Adana", 300);
    // The suffix is the price change times the modifier's quantity times the item's: 7.5 * 2 * 3 =
    // 45. A price change of zero has no suffix but keeps its "5x" prefix.
    it.modifiers = {{.name = "lavas", .price_delta = 7.5, .qty = 2}, {.name = "x", .price_delta = 0, .qty = 5}};
    PayloadItem one = item(1, "Tost", 50);
    // A quantity of 0 counts as one: no prefix, and the full price change of 1. The 40-letter name
    // is cut to fit: 32 columns less 5 for the bullet and 8 for the suffix leaves 19.
    one.modifiers = {{.name = "indirim", .price_delta = -2, .qty = 1},
                     {.name = std::string(40, 'm'), .price_delta = 1, .qty = 0}};
    p.items = {it, one};
    const auto lines = lines_of(p, 32);
    EXPECT_THAT(lines, Contains("   - 2x lavas (+45,00)"));
    EXPECT_THAT(lines, Contains("   - 5x x"));
    EXPECT_THAT(lines, Contains("   - indirim (-2,00)"));
    // The text is cut so that the suffix fits whole.
    EXPECT_THAT(lines, Contains("   - " + std::string(19, 'm') + " (+1,00)"));
}

TEST(RendererTest, ItemDetailsOnlyOrderTicketsShowAllergens) {
    Payload p = table_ticket();
    auto lines = lines_of(p, 32);
    // Wrapping drops the indent of these detail lines, as it drops all white space between words.
    EXPECT_THAT(lines, Contains("! ALERJEN: gluten, susam"));
    EXPECT_THAT(lines, Contains(HasSubstr("!!! ALERJI UYARISI !!!")));
    EXPECT_THAT(lines, Contains(HasSubstr("FISTIK ALERJİSİ VAR")));
    // This line fills the 32 columns exactly, so the last word moves to a line of its own.
    EXPECT_THAT(lines, Contains("* Not: soğansız, az pişmiş olsun"));
    EXPECT_THAT(lines, Contains("lütfen"));
    EXPECT_THAT(lines, Contains(HasSubstr("3x Ayran [PAKET]")));

    p.kind = "bill";
    lines = lines_of(p, 32);
    // The shortened search text matches both the allergen line and the warning, so one check
    // covers the two. The service tag below is not limited to order tickets.
    EXPECT_THAT(lines, Not(Contains(HasSubstr("ALERJ"))));
    EXPECT_THAT(lines, Contains(HasSubstr("3x Ayran [PAKET]")));

    // A blank allergy note gives no warning block.
    p.kind = "order_ticket";
    p.items[0].allergy_note = " \t ";
    EXPECT_THAT(lines_of(p, 32), Not(Contains(HasSubstr("ALERJI UYARISI"))));
}

TEST(RendererTest, NoteSection) {
    Payload p;
    p.kind = "bill";
    // After trimming, the note is exactly the copy mark, so it becomes a banner and the customer
    // note heading is left out.
    p.note = "  KOPYA / SURET  ";
    auto lines = lines_of(p, 32);
    EXPECT_THAT(lines, Contains(HasSubstr("KOPYA / SURET")));
    EXPECT_THAT(lines, Not(Contains("Musteri Notu:")));
    const std::string bytes = as_text(render_document(p, 32).bytes);
    // Reverse printing does not show in the preview, so this checks the bytes: reverse on, centre,
    // bold on, then the text.
    EXPECT_THAT(bytes, HasSubstr("\x1D\x42\x01\x1B\x61\x01\x1B\x45\x01KOPYA / SURET"));

    // The copy mark counts as a banner only at the start of the note. After another line it is
    // ordinary text.
    p.note = "Acele\nKOPYA / SURET";
    lines = lines_of(p, 32);
    EXPECT_THAT(lines, Contains("Musteri Notu:"));
    EXPECT_THAT(lines, Contains("Acele"));
    EXPECT_THAT(lines, Contains("KOPYA / SURET"));  // printed as note text, not as a banner

    // Text after a decorated copy mark is still printed as a customer note, with its outer spaces
    // removed.
    p.note = "*** KOPYA / SURET ***\n  ikinci baskı \n";
    lines = lines_of(p, 32);
    EXPECT_THAT(lines, Contains("Musteri Notu:"));
    EXPECT_THAT(lines, Contains("ikinci baskı"));

    p.note = "";
    Payload no_note;
    no_note.kind = "bill";
    EXPECT_EQ(lines_of(p, 32), lines_of(no_note, 32));
}

TEST(RendererTest, TotalsSection) {
    Payload p;
    p.kind = "bill";
    PayloadTotals t;
    // A subtotal of zero still gets its row, while a zero service charge and a discount of 0.0005
    // do not. The empty currency falls back to TL.
    t.subtotal = 0;
    t.service_charge = 0;
    t.discount = 0.0005;
    t.total = 12.5;
    t.currency = "";
    p.totals = t;
    auto lines = lines_of(p, 32);
    EXPECT_THAT(lines, Contains("Ara Toplam" + std::string(15, ' ') + "0,00 TL"));
    EXPECT_THAT(lines, Not(Contains(HasSubstr("Servis"))));
    EXPECT_THAT(lines, Not(Contains(HasSubstr("Indirim"))));
    EXPECT_THAT(lines, Contains("TOPLAM" + std::string(18, ' ') + "12,50 TL"));
    EXPECT_THAT(lines, Not(Contains(HasSubstr("KDV"))));

    t.discount = 5;
    // A blank label falls back to the plain "Indirim".
    t.discount_label = "  ";
    t.currency = "EUR";
    t.vat_lines = {{.rate = 12.5, .base = 1, .vat = 0.125}, {.rate = 13.5, .base = 2, .vat = 0.2}};
    // `p` holds its own copy of the totals, so changes to `t` have no effect until it is assigned
    // again.
    p.totals = t;
    lines = lines_of(p, 32);
    EXPECT_THAT(lines, Contains("Indirim" + std::string(16, ' ') + "-5,00 EUR"));
    EXPECT_THAT(lines, Contains(HasSubstr("%12 Matrah 1,00")));  // ties to even
    EXPECT_THAT(lines, Contains(HasSubstr("%14 Matrah 2,00")));
    // The VAT amounts are added before printing: 0.125 + 0.2 = 0.325, shown as 0,33.
    EXPECT_THAT(lines, Contains("TOPLAM KDV" + std::string(14, ' ') + "0,33 EUR"));
}

TEST(RendererTest, BillAndPreviewDifferOnlyInTitleAndNotice) {
    for (const std::uint32_t width : {32u, 48u}) {
        // The wanted preview is made from the rendered bill by replacing the title and adding the
        // notice, so any other difference between the two kinds fails, wherever it is.
        std::vector<std::string> want = lines_of(bill("bill"), width);
        const auto title = std::find(want.begin(), want.end(), center_text("ADISYON / HESAP FISI", width));
        ASSERT_NE(title, want.end());
        *title = center_text("HESAP FISI (ONIZLEME)", width);
        const auto thanks = std::find(want.begin(), want.end(), center_text("Tesekkurler!", width));
        ASSERT_NE(thanks, want.end());
        // Inserting can invalidate the iterators into `want`, so it comes after their last use.
        // `center_text` also cuts: at width 32 the 42-character sentence ends after "belge", just
        // as the rendered line does.
        want.insert(thanks, {center_text("*** MALI DEGERI YOKTUR ***", width),
                             center_text("Bu bir hesap fisidir, mali belge degildir.", width), ""});
        EXPECT_EQ(lines_of(bill("bill_preview"), width), want);
    }
}

TEST(RendererTest, EndOfDayTakings) {
    Payload p = end_of_day();
    p.totals->subtotal.reset();
    p.totals->meal_card = 0.001;
    // The sample's note has its own line starting with "Nakit ", which would match the check below
    // even with the cash row gone.
    p.note.reset();
    const auto lines = lines_of(p, 32);
    EXPECT_THAT(lines, Not(Contains(HasSubstr("Nakit "))));
    EXPECT_THAT(lines, Not(Contains(HasSubstr("Yemek Karti"))));
    EXPECT_THAT(lines, Not(Contains(HasSubstr("Cari"))));
    EXPECT_THAT(lines, Contains(HasSubstr("Online (QR)")));
    // The sample does set VAT lines and a discount, so their absence shows that this kind leaves
    // them out.
    EXPECT_THAT(lines, Not(Contains(HasSubstr("KDV"))));
    EXPECT_THAT(lines, Not(Contains(HasSubstr("Indirim"))));
}

TEST(RendererTest, KindIsCaseSensitive) {
    const auto lines = lines_of(unknown_kind());
    // An unrecognised kind gets no title and no table line, but still ends with the usual footer.
    EXPECT_THAT(lines, Not(Contains(HasSubstr("HESAP FISI"))));
    EXPECT_THAT(lines, Not(Contains(HasSubstr("Masa"))));
    EXPECT_THAT(lines, Contains(HasSubstr("Tesekkurler!")));
    Payload slip = customer_slip();
    slip.kind = "Customer_slip";
    EXPECT_THAT(lines_of(slip), Not(Contains(HasSubstr("SIRA NUMARANIZ"))));
}

std::size_t count_of(const std::string& haystack, std::string_view needle) {
    std::size_t n = 0;
    // The search moves on by one character after a match, so overlapping matches are counted too.
    for (auto pos = haystack.find(needle); pos != std::string::npos; pos = haystack.find(needle, pos + 1)) {
        ++n;
    }
    return n;
}

// Texts from orders, notes, menus and the cloud reach the printer; none of them may smuggle in a command.
TEST(RendererTest, TextCannotCarryPrinterCommands) {
    // Explicit lengths keep the NUL bytes inside these commands and, for the code page command,
    // the one at its end.
    const std::string pulse("\x1Bp\x00\x19\xFA", 5);
    const std::string cut("\x1DV\x00", 3);
    const std::string codepage("\x1Bt\x00", 3);
    const std::string dle("\x10\x14\x01\x00\x01", 5);
    // Joined directly, the commands leave only their printable letters once the control bytes are
    // removed.
    const std::string hostile = "Not" + pulse + cut + codepage + dle + "!";

    Payload p = table_ticket();
    p.note = hostile;
    p.header.restaurant = hostile;
    p.items[0].name = hostile;
    p.items[0].modifiers[0].name = hostile;
    p.items[0].allergy_note = hostile;
    p.meta.datetime = hostile;
    p.meta.table_no = Json(hostile);
    // The ticket has the text in many fields at once. The other two kinds get it through their
    // note and restaurant name, which they print by their own paths.
    for (const auto& payload : {p, refund_slip(), end_of_day()}) {
        Payload q = payload;
        q.note = hostile;
        q.header.restaurant = hostile;
        const std::string bytes = as_text(render_for_printer(q, 48));
        EXPECT_EQ(count_of(bytes, "\x1Bp"), 0u) << q.kind;
        EXPECT_EQ(count_of(bytes, "\x1DV"), 1u) << q.kind;  // the closing cut only
        EXPECT_EQ(count_of(bytes, "\x1Bt"), 1u) << q.kind;  // the framing's code page only
        EXPECT_EQ(count_of(bytes, "\x10"), 0u) << q.kind;
        // ESC, GS, NUL, 0x19 and the whole DLE sequence are dropped and 0xFA becomes `?`, so
        // "Not", "p?", "V", "t" and "!" remain. This shows that the text was really printed, as
        // the counts above would also hold for an empty document.
        EXPECT_THAT(bytes, HasSubstr("Notp?Vt!")) << q.kind;
    }

    // The note line itself: ESC p gone, the rest kept.
    Payload note_only;
    note_only.kind = "order_ticket";
    note_only.note = "Kapida \x1Bp zil";
    const std::string body = as_text(render_document(note_only, 32).bytes);
    EXPECT_THAT(body, HasSubstr("Musteri Notu:\nKapida p zil\n"));
    EXPECT_EQ(body.find('\x1B' + std::string("p")), std::string::npos);
}

}  // namespace
}  // namespace tavolin::printer
