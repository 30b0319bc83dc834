/*
 * Stands in for a printer by writing the document to the log as readable text. print hands the
 * stream to dry_run_text, which looks up the high bytes in a reverse PC857 table built once from
 * encode_cp857, then logs the result. Both print and probe report success whatever they are given.
 */
#include "core/printer/transport_dry_run.hpp"

#include <array>

#include "core/config/logging.hpp"
#include "core/printer/printer_text.hpp"

namespace tavolin::printer {
namespace {

constexpr std::string_view kLogTarget = "sorvata_agent_core::printer::dry_run";

const std::array<char32_t, 256>& reverse_cp857() {
    static const std::array<char32_t, 256> table = [] {
        std::array<char32_t, 256> t{};
        for (char32_t cp = 0xA0; cp <= 0x17F; ++cp) {
            const auto code = encode_cp857(cp);
            // Code points are tried in ascending order and a filled slot is kept, so the lowest
            // one wins; 0 marks a byte without a match.
            if (code && *code >= 0x80 && t[*code] == 0) t[*code] = cp;
        }
        return t;
    }();
    return table;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        // Three bytes are enough: the callers' highest value is U+FFFD, which becomes EF BF BD.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

std::string dry_run_text(std::span<const std::uint8_t> bytes) {
    const auto& table = reverse_cp857();
    std::string out;
    out.reserve(bytes.size());
    for (std::uint8_t b : bytes) {
        if (b == '\r') continue;
        if (b < 0x80) {
            out += static_cast<char>(b);
        } else {
            append_utf8(out, table[b] != 0 ? table[b] : U'\uFFFD');
        }
    }
    return out;
}

Status DryRunPrinter::print(std::span<const std::uint8_t> bytes, std::stop_token) {
    // The text is made only when someone reads it.
    if (log::enabled(log::Level::info, kLogTarget)) log::info(kLogTarget, "DRY-RUN output:\n{}", dry_run_text(bytes));
    return {};
}

Status DryRunPrinter::probe(std::stop_token) { return {}; }

}  // namespace tavolin::printer
