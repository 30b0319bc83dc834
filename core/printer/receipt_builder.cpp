/*
 * Turns layout calls into two parallel outputs, ESC/POS bytes for the printer and text lines for
 * the preview. A line method writes its bytes, ends them with a line feed and pushes the matching
 * preview line, so a change to one output needs the same change in the other. Commands go out raw
 * through put, while text goes through put_text, which filters control characters. Styles are
 * switched off again within the same call, except for set_reverse, which stays on until the caller
 * ends it.
 */
#include "core/printer/receipt_builder.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tavolin::printer {

namespace {

constexpr std::uint8_t esc = 0x1B;
constexpr std::uint8_t gs = 0x1D;
constexpr std::uint8_t lf = 0x0A;

}  // namespace

// With 20 as the floor, even the largest magnification in big_line leaves room for 20 / 8 = 2
// characters.
ReceiptBuilder::ReceiptBuilder(std::uint32_t requested_width) : width(requested_width >= 21 ? requested_width : 20) {
    bytes.reserve(512);
}

void ReceiptBuilder::put(std::initializer_list<std::uint8_t> command) {
    bytes.insert(bytes.end(), command.begin(), command.end());
}

void ReceiptBuilder::put_text(std::string_view text) { append_printer_bytes(bytes, text); }

void ReceiptBuilder::put_spaces(std::size_t n) { bytes.insert(bytes.end(), n, static_cast<std::uint8_t>(' ')); }

void ReceiptBuilder::blank_line() {
    lines.emplace_back();
    put({lf});
}

void ReceiptBuilder::separator_line(char c) {
    std::string line(width, c);
    put_text(line);
    put({lf});
    lines.push_back(std::move(line));
}

void ReceiptBuilder::plain_line(std::string_view text) {
    put_text(text);
    put({lf});
    lines.emplace_back(text);
}

void ReceiptBuilder::center_line(std::string_view text) {
    // The printer does the centring on paper, so the bytes carry the bare text and only the
    // preview line is padded. Cutting first keeps both to the same characters.
    const std::string t = truncate_chars(text, width);
    put({esc, 'a', 1});
    put_text(t);
    // The line feed comes before the return to left alignment, because ESC a takes effect only at
    // the start of a line.
    put({lf, esc, 'a', 0});
    lines.push_back(center_text(t, width));
}

void ReceiptBuilder::title_line(std::string_view text) {
    const std::string t = truncate_chars(text, width);
    put({esc, 'a', 1, esc, 'E', 1});
    put_text(t);
    put({esc, 'E', 0, lf, esc, 'a', 0});
    lines.push_back(center_text(t, width));
}

void ReceiptBuilder::big_line(std::string_view text, std::uint32_t multiplier) {
    const std::uint32_t m = std::clamp<std::uint32_t>(multiplier, 1, 8);
    // Room is counted in enlarged characters: width 48 with m = 3 leaves 16.
    const std::uint32_t room = std::max<std::uint32_t>(width / m, 1);
    const std::string t = truncate_chars(text, room);
    // GS ! takes the width factor in the high four bits and the height factor in the low four,
    // each less one: m = 3 gives 2 * 16 + 2 = 34.
    const auto size = static_cast<std::uint8_t>((m - 1) * 16 + (m - 1));
    put({esc, 'a', 1, esc, 'E', 1, gs, '!', size});
    put_text(t);
    put({gs, '!', 0, esc, 'E', 0, lf, esc, 'a', 0});
    lines.push_back(center_text(t, room));
}

void ReceiptBuilder::two_column_line(std::string_view left, std::string_view right, bool bold, bool big) {
    TwoColumnParts parts = two_column_parts(left, right, width);
    if (big) {
        // Size 1 doubles the height but not the width, so the columns worked out for normal
        // characters still fit. Big text is bold as well, whatever the bold flag says.
        put({gs, '!', 1, esc, 'E', 1});
    } else if (bold) {
        put({esc, 'E', 1});
    }
    put_text(parts.left);
    put_spaces(parts.gap);
    put_text(parts.right);
    if (bold || big) {
        put({esc, 'E', 0});
    }
    if (big) {
        put({gs, '!', 0});
    }
    put({lf});
    std::string line = std::move(parts.left);
    line.append(parts.gap, ' ');
    line += parts.right;
    lines.push_back(std::move(line));
}

void ReceiptBuilder::item_line(std::int64_t qty, std::string_view name, std::string_view price) {
    // The quantity belongs to the left column, so a long name is cut before the price is touched.
    TwoColumnParts parts = two_column_parts(fmt::format("{}x {}", qty, name), price, width);
    put({esc, 'E', 1});
    put_text(parts.left);
    put({esc, 'E', 0});
    put_spaces(parts.gap);
    put_text(parts.right);
    put({lf});
    std::string line = std::move(parts.left);
    line.append(parts.gap, ' ');
    line += parts.right;
    lines.push_back(std::move(line));
}

void ReceiptBuilder::label_line(std::string_view label, std::string_view value, bool bold) {
    const std::size_t n = count_chars(label);
    // At width 32 a label of 10 characters leaves 22 for the value. A label that fills the line
    // leaves 1 and not 0, since wrap_text takes 0 to mean no wrapping.
    const std::size_t room = width > n ? width - n : 1;
    const std::vector<std::string> pieces = wrap_text(value, room);
    const std::string indent(n, ' ');
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::string_view lead = i == 0 ? label : std::string_view(indent);
        put_text(lead);
        if (bold) {
            put({esc, 'E', 1});
            put_text(pieces[i]);
            put({esc, 'E', 0});
        } else {
            put_text(pieces[i]);
        }
        put({lf});
        std::string line(lead);
        line += pieces[i];
        lines.push_back(std::move(line));
    }
}

void ReceiptBuilder::text_block(std::string_view text) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A line feed ends a line and does not open another: "a\n" gives one line, "a\n\n" gives
        // that line and one blank. An unterminated last line empties the text and ends the loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (end != std::string_view::npos && line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (line.empty()) {
            blank_line();
            continue;
        }
        // Report texts come laid out in columns of spaces; a line that fits prints as laid out, only a longer one
        // is wrapped (which collapses its spacing).
        if (count_chars(line) <= width) {
            plain_line(line);
            continue;
        }
        for (const std::string& piece : wrap_text(line, width)) {
            plain_line(piece);
        }
    }
}

void ReceiptBuilder::set_reverse(bool on) { put({gs, 'B', static_cast<std::uint8_t>(on ? 1 : 0)}); }

}  // namespace tavolin::printer
