#pragma once

#include <cstdint>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/printer/transport.hpp"

namespace tavolin::printer {

// Prints nowhere: the stream, decoded back from PC857, goes to the log.
class DryRunPrinter final : public Printer {
public:
    Status print(std::span<const std::uint8_t> bytes, std::stop_token stop) override;
    Status probe(std::stop_token stop) override;
    [[nodiscard]] std::string_view kind() const override { return "dry_run"; }
};

// The stream as UTF-8 text: bytes below 0x80 stand for themselves, higher ones for the lowest code point of
// U+00A0..U+017F that PC857 encodes there, else U+FFFD; carriage returns are dropped.
std::string dry_run_text(std::span<const std::uint8_t> bytes);

}  // namespace tavolin::printer
