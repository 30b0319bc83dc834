#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/printer/printer_text.hpp"

namespace tavolin::printer {

// One document under construction: the ESC/POS body for a PC857 printer and, line for line, its plain-text
// preview. The framing (initialise, code page, cut) is added by the renderer.
class ReceiptBuilder {
public:
    // Widths below 21 characters become 20.
    explicit ReceiptBuilder(std::uint32_t requested_width);

    Bytes bytes;
    std::vector<std::string> lines;
    std::uint32_t width;

    void blank_line();
    void separator_line(char c);
    // Printed as given; never truncated.
    void plain_line(std::string_view text);
    void center_line(std::string_view text);
    void title_line(std::string_view text);
    // Enlarged by `multiplier` in both directions (1 to 8), so only width / multiplier characters fit.
    void big_line(std::string_view text, std::uint32_t multiplier);
    void two_column_line(std::string_view left, std::string_view right, bool bold, bool big);
    void item_line(std::int64_t qty, std::string_view name, std::string_view price);
    // Label, then the value wrapped into the rest of the line; further pieces are indented under the value.
    void label_line(std::string_view label, std::string_view value, bool bold);
    // Multi-line text: lines that fit print as they are, longer ones are wrapped; empty lines are kept.
    void text_block(std::string_view text);
    // White-on-black printing of the lines that follow; no preview line of its own.
    void set_reverse(bool on);

private:
    void put(std::initializer_list<std::uint8_t> command);
    void put_text(std::string_view text);
    void put_spaces(std::size_t n);
};

}  // namespace tavolin::printer
