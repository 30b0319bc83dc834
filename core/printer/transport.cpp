/*
 * Turns a printer's configuration into the object that drives it, and holds what the transports
 * share: deadline arithmetic, deadline text and the record of status answers. build_printer
 * lower-cases the type, checks the settings that kind needs and returns either the object or an
 * error text. The status record locks its mutex in both methods, so printer objects sharing it may
 * call from different threads.
 */
#include "core/printer/transport.hpp"

#include <fmt/format.h>
#include <unicode/ucasemap.h>

#include <algorithm>
#include <memory>
#include <string>

#include "core/printer/transport_dry_run.hpp"
#include "core/printer/transport_network.hpp"
#include "core/printer/usb_printer.hpp"
#include "core/util/crypto.hpp"
#include "core/util/text.hpp"

namespace tavolin::printer {
namespace {

struct CaseMapCloser {
    void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

// Full Unicode lower case without a language's special rules: an "I" in a mistyped type shows as "i".
std::string unicode_lower(std::string_view utf8) {
    if (utf8.empty()) return {};
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, CaseMapCloser> map(ucasemap_open("", 0, &status));
    // Without a case map the text comes back unchanged, so a type already written in lower case
    // still matches.
    if (!map || U_FAILURE(status)) return std::string(utf8);
    // Lower-casing can lengthen UTF-8: "İ" takes two bytes and becomes "i" plus a combining dot,
    // three bytes. If the result still did not fit, ICU would report a failure and the input would
    // be returned as it is.
    std::string out(utf8.size() * 3 + 8, '\0');
    status = U_ZERO_ERROR;
    const int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), utf8.data(),
                                           static_cast<int32_t>(utf8.size()), &status);
    if (U_FAILURE(status)) return std::string(utf8);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

}  // namespace

std::string deadline_seconds(std::chrono::milliseconds d) {
    if (d.count() % 1000 == 0) return fmt::format("{}", d.count() / 1000);
    return fmt::format("{}", static_cast<double>(d.count()) / 1000.0);
}

std::chrono::milliseconds tcp_write_deadline(const TransportDeadlines& deadlines, std::size_t bytes) {
    // At least 1, so that a configured rate of 0 cannot divide by zero. With the defaults, 128 KiB
    // adds 2000 ms to the 10 s base.
    const double rate = static_cast<double>(std::max<std::size_t>(deadlines.tcp_write_bytes_per_second, 1));
    const auto extra = static_cast<std::int64_t>(static_cast<double>(bytes) * 1000.0 / rate);
    return deadlines.tcp_write + std::chrono::milliseconds(extra);
}

std::optional<std::uint16_t> parse_usb_id(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string rest = trim(*text);
    if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) rest.erase(0, 2);
    // The sign is looked for after the prefix: "0x+4b8" is accepted, while "+0x4b8" fails at the
    // "x".
    if (!rest.empty() && rest[0] == '+') rest.erase(0, 1);
    if (rest.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : rest) {
        const int digit = crypto::hex_digit_value(c);
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<std::uint32_t>(digit);
        // Checked after each digit, so the value never exceeds 16 bits before the next
        // multiplication and a long input cannot wrap around; leading zeros do no harm.
        if (value > 0xFFFF) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

bool is_dry_run_type(std::string_view type) {
    const std::string lower = unicode_lower(type);
    return lower == "dry_run" || lower == "dryrun" || lower == "console";
}

int PrinterStatusMemory::answers(const std::string& printer) const {
    std::lock_guard lock(mutex_);
    const auto it = answers_.find(printer);
    return it == answers_.end() ? 0 : it->second;
}

void PrinterStatusMemory::answered(const std::string& printer, int count) {
    std::lock_guard lock(mutex_);
    int& known = answers_[printer];
    // Only raised: a later, shorter set of answers does not lower the count expected of this
    // printer.
    known = std::max(known, count);
}

Result<std::unique_ptr<Printer>> build_printer(const config::PrinterConfig& config, const TransportOptions& options) {
    // Lower-cased but not trimmed: "usb " is an unknown type, shown with its blank.
    const std::string type = unicode_lower(config.type);
    if (type == "usb") {
        const auto vid = parse_usb_id(config.vid);
        if (!vid) return fail("USB yazici icin gecerli VID sart (orn. 0x04b8)");
        const auto pid = parse_usb_id(config.pid);
        if (!pid) return fail("USB yazici icin gecerli PID sart (orn. 0x0202)");
        return std::unique_ptr<Printer>(std::make_unique<UsbPrinter>(*vid, *pid, options));
    }
    if (type == "network" || type == "tcp") {
        if (!config.address) return fail("network yazici icin 'address' sart");
        return std::unique_ptr<Printer>(
            std::make_unique<NetworkPrinter>(*config.address, config.port, options.deadlines, options.status_memory));
    }
    if (is_dry_run_type(type)) {
        return std::unique_ptr<Printer>(std::make_unique<DryRunPrinter>());
    }
    return fail(fmt::format("bilinmeyen yazici tipi: {}", type));
}

}  // namespace tavolin::printer
