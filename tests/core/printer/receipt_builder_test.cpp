/*
 * Checks that every `ReceiptBuilder` operation keeps two outputs in step: `lines`, the UTF-8
 * preview, and `bytes`, the code page text with its ESC/POS commands. The two differ on purpose in
 * places: centring is spaces in the preview but an alignment command in the bytes. A table runs
 * each operation on a fresh builder of width 20, and separate tests cover enlarged text and a
 * character that prints wider than it was laid out. The line operations switch off the styles they
 * switch on, while `set_reverse` leaves that to its caller.
 */
#include "core/printer/receipt_builder.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tavolin::printer {
namespace {

// The braces make a string of exactly three chars, so a parameter of 0 is kept as a real NUL byte
// and does not end the string.
std::string esc(char c, int n) { return std::string{'\x1B', c, static_cast<char>(n)}; }
std::string gs(char c, int n) { return std::string{'\x1D', c, static_cast<char>(n)}; }
std::string as_text(const Bytes& b) { return std::string(b.begin(), b.end()); }
std::string spaces(std::size_t n) { return std::string(n, ' '); }

TEST(ReceiptBuilderTest, WidthIsAtLeastTwenty) {
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> cases = {{0, 20},  {5, 20},  {20, 20},
                                                                        {21, 21}, {32, 32}, {48, 48}};
    for (const auto& [requested, want] : cases) {
        EXPECT_EQ(ReceiptBuilder(requested).width, want) << requested;
    }
    // The comparison is "at least" because a vector may reserve more than it was asked for.
    EXPECT_GE(ReceiptBuilder(48).bytes.capacity(), 512u);
}

// Expected bytes are held as a string so that cases can join text and commands with `+`. The test
// converts the builder's bytes before comparing.
struct OpCase {
    std::string name;
    std::function<void(ReceiptBuilder&)> op;
    std::vector<std::string> lines;
    std::string bytes;
};

TEST(ReceiptBuilderTest, EachOperationsPreviewAndBytes) {
    const std::string thirty = "Karisik Izgara Tabagi Buyuk Bo";  // 30 characters
    // Widths in these cases follow from 20 columns. The item with price "1.250,00" leaves 20 - 8 -
    // 1 = 11 for "10x Şiş Keb". At triple size 20 / 3 gives 6 columns, so "12" gets two spaces in
    // the preview. A big two-column line is only doubled in height, so its layout stays at 20. A
    // label of 20 leaves no room, and its value wraps at 1, because wrapping at 0 would not break
    // it at all.
    const std::vector<OpCase> cases = {
        {"blank", [](ReceiptBuilder& b) { b.blank_line(); }, {""}, "\n"},
        {"separator",
         [](ReceiptBuilder& b) { b.separator_line('='); },
         {std::string(20, '=')},
         std::string(20, '=') + "\n"},
        {"plain keeps long text and the tab in the preview",
         [](ReceiptBuilder& b) { b.plain_line("çay\tve simit, iki tane, sıcak"); },
         {"çay\tve simit, iki tane, sıcak"},
         "\x87"
         "ayve simit, iki tane, s\x8D"
         "cak\n"},
        {"center",
         [](ReceiptBuilder& b) { b.center_line("abc"); },
         {spaces(8) + "abc"},
         esc('a', 1) + "abc\n" + esc('a', 0)},
        {"center truncates",
         [](ReceiptBuilder& b) { b.center_line(std::string(25, 'c')); },
         {std::string(20, 'c')},
         esc('a', 1) + std::string(20, 'c') + "\n" + esc('a', 0)},
        {"title",
         [](ReceiptBuilder& b) { b.title_line("TEST FISI"); },
         {spaces(5) + "TEST FISI"},
         esc('a', 1) + esc('E', 1) + "TEST FISI" + esc('E', 0) + "\n" + esc('a', 0)},
        {"big x3",
         [](ReceiptBuilder& b) { b.big_line("12", 3); },
         {spaces(2) + "12"},
         esc('a', 1) + esc('E', 1) + gs('!', 0x22) + "12" + gs('!', 0) + esc('E', 0) + "\n" + esc('a', 0)},
        {"big x1",
         [](ReceiptBuilder& b) { b.big_line("UYARI", 1); },
         {spaces(7) + "UYARI"},
         esc('a', 1) + esc('E', 1) + gs('!', 0) + "UYARI" + gs('!', 0) + esc('E', 0) + "\n" + esc('a', 0)},
        {"two columns plain",
         [](ReceiptBuilder& b) { b.two_column_line("Servis", "5,00 TL", false, false); },
         {"Servis" + spaces(7) + "5,00 TL"},
         "Servis" + spaces(7) + "5,00 TL\n"},
        {"two columns bold",
         [](ReceiptBuilder& b) { b.two_column_line("A", "B", true, false); },
         {"A" + spaces(18) + "B"},
         esc('E', 1) + "A" + spaces(18) + "B" + esc('E', 0) + "\n"},
        {"two columns big",
         [](ReceiptBuilder& b) { b.two_column_line("TOPLAM", "9,00 TL", false, true); },
         {"TOPLAM" + spaces(7) + "9,00 TL"},
         gs('!', 1) + esc('E', 1) + "TOPLAM" + spaces(7) + "9,00 TL" + esc('E', 0) + gs('!', 0) + "\n"},
        {"item",
         [](ReceiptBuilder& b) { b.item_line(2, "Ayran", "30,00"); },
         {"2x Ayran" + spaces(7) + "30,00"},
         esc('E', 1) + "2x Ayran" + esc('E', 0) + spaces(7) + "30,00\n"},
        {"item cuts the name, never the price",
         [](ReceiptBuilder& b) { b.item_line(10, "Şiş Kebap Porsiyon", "1.250,00"); },
         {"10x Şiş Keb 1.250,00"},
         esc('E', 1) +
             "10x \x9E"
             "i\x9F Keb" +
             esc('E', 0) + " 1.250,00\n"},
        {"label bold wraps under the value",
         [](ReceiptBuilder& b) { b.label_line("Masa    : ", "Bahçe 12 pencere kenarı", true); },
         {"Masa    : Bahçe 12", spaces(10) + "pencere", spaces(10) + "kenarı"},
         "Masa    : " + esc('E', 1) +
             "Bah\x87"
             "e 12" +
             esc('E', 0) + "\n" + spaces(10) + esc('E', 1) + "pencere" + esc('E', 0) + "\n" + spaces(10) + esc('E', 1) +
             "kenar\x8D" + esc('E', 0) + "\n"},
        {"label not bold, empty value",
         [](ReceiptBuilder& b) { b.label_line("Tarih   : ", "", false); },
         {"Tarih   : "},
         "Tarih   : \n"},
        {"label wider than the line wraps at one",
         [](ReceiptBuilder& b) { b.label_line(std::string(20, 'L'), "ab", false); },
         {std::string(20, 'L') + "a", spaces(20) + "b"},
         std::string(20, 'L') + "a\n" + spaces(20) + "b\n"},
        {"text block",
         [](ReceiptBuilder& b) { b.text_block("Nakit: 10\r\n\nuzun satir   burada kirilir\n"); },
         {"Nakit: 10", "", "uzun satir burada", "kirilir"},
         "Nakit: 10\n\nuzun satir burada\nkirilir\n"},
        {"text block keeps the columns of a line that fits",
         [](ReceiptBuilder& b) { b.text_block("NET CIRO   12.50 TL\n  Menu icinde   3\n\n\n"); },
         {"NET CIRO   12.50 TL", "  Menu icinde   3", "", ""},
         "NET CIRO   12.50 TL\n  Menu icinde   3\n\n\n"},
        {"text block of nothing", [](ReceiptBuilder& b) { b.text_block(""); }, {}, ""},
        {"reverse has no line",
         [](ReceiptBuilder& b) {
             // Reverse mode writes its command at once and adds no preview line. It stays on until
             // switched off, so calls must come in pairs.
             b.set_reverse(true);
             b.set_reverse(false);
         },
         {},
         gs('B', 1) + gs('B', 0)},
    };
    for (const auto& c : cases) {
        // A new builder for each case keeps earlier output out of both comparisons.
        ReceiptBuilder b(20);
        c.op(b);
        EXPECT_EQ(b.lines, c.lines) << c.name;
        EXPECT_EQ(as_text(b.bytes), c.bytes) << c.name;
    }
}

TEST(ReceiptBuilderTest, BigLineFitsTheEnlargedWidth) {
    // 30 characters at width 48 and double size: 24 fit, centred within 24 columns.
    ReceiptBuilder b(48);
    const std::string name = "Karisik Izgara Tabagi Buyuk Bo";
    b.big_line(name, 2);
    ASSERT_EQ(b.lines.size(), 1u);
    // The cut text fills all 24 columns, so no centring spaces come before it.
    EXPECT_EQ(b.lines[0], name.substr(0, 24));
    EXPECT_EQ(as_text(b.bytes), esc('a', 1) + esc('E', 1) + gs('!', 0x11) + name.substr(0, 24) + gs('!', 0) +
                                    esc('E', 0) + "\n" + esc('a', 0));

    ReceiptBuilder four(48);
    four.big_line("7", 4);
    // Quadruple size leaves 48 / 4 = 12 columns, and (12 - 1) / 2 gives five spaces.
    EXPECT_EQ(four.lines[0], spaces(5) + "7");
    // Alignment and bold take three bytes each, so the size command starts at index 6 and its
    // parameter is at index 8. The parameter holds the scale minus one in both halves, for width
    // and height: 4 gives 0x33, as 2 gives 0x11 above.
    EXPECT_EQ(four.bytes[8], 0x33);
}

TEST(ReceiptBuilderTest, LiraSignPrintsLongerThanLaidOut) {
    ReceiptBuilder b(20);
    // Layout counts "5 ₺" as three characters, so the gap is 20 - 6 - 3 = 11. The sign becomes
    // "TL" only during conversion to bytes, after the gap is fixed, which pushes the printed line
    // one past the width.
    b.two_column_line("Toplam", "5 \u20BA", false, false);
    EXPECT_EQ(b.lines[0], "Toplam" + spaces(11) + "5 \u20BA");
    EXPECT_EQ(as_text(b.bytes), "Toplam" + spaces(11) + "5 TL\n");  // 21 printed characters
}

}  // namespace
}  // namespace tavolin::printer
