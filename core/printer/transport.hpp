#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/config/config.hpp"
#include "core/util/error.hpp"

namespace tavolin::printer {

class UsbBackend;

// One configured receipt printer. The objects carry ready ESC/POS streams to the device and know nothing of
// documents. Every wait inside print and probe is bounded by the transport's deadlines; a stop requested on
// `stop` abandons the operation at the point it has reached (a transfer in progress is cancelled).
//
// print and probe need exclusive use of the object: a USB printer opens, keeps and drops its device handle inside
// them. The printer cache gives each call that exclusivity.
class Printer {
public:
    virtual ~Printer() = default;
    virtual Status print(std::span<const std::uint8_t> bytes, std::stop_token stop) = 0;
    virtual Status probe(std::stop_token stop) = 0;
    // "usb", "network" or "dry_run".
    [[nodiscard]] virtual std::string_view kind() const = 0;
};

// How long each transport waits. The defaults are the production values; tests shorten them.
struct TransportDeadlines {
    std::chrono::milliseconds usb_open{15'000};
    std::chrono::milliseconds usb_write{15'000};
    std::chrono::milliseconds usb_probe{15'000};
    // Short: a printer that does not answer the handshake holds up only its own documents, and not for long.
    std::chrono::milliseconds tcp_connect{3'000};
    // The write of a document, the printer's acknowledgement of every byte and its close share one deadline:
    // `tcp_write` plus one second for each `tcp_write_bytes_per_second` of the document.
    std::chrono::milliseconds tcp_write{10'000};
    std::size_t tcp_write_bytes_per_second = 64 * 1024;
    // After every byte is acknowledged, how long to wait for the printer to close its side before taking the
    // document as printed anyway.
    std::chrono::milliseconds tcp_linger{1'000};
    std::chrono::milliseconds tcp_probe_read{300};
};

// The deadline of a network print of `bytes` bytes.
std::chrono::milliseconds tcp_write_deadline(const TransportDeadlines& deadlines, std::size_t bytes);

// Which network printers have answered the real-time status request, and with how many of its answers, by their
// "address:port". A printer that has answered once must answer after every document: its silence then means it did
// not take the document. One that never answers is judged by the connection alone.
class PrinterStatusMemory {
public:
    // 0 for a printer that has never answered.
    [[nodiscard]] int answers(const std::string& printer) const;
    void answered(const std::string& printer, int count);

private:
    mutable std::mutex mutex_;
    std::map<std::string, int> answers_;
};

struct TransportOptions {
    TransportDeadlines deadlines;
    // Shared by the printer objects of one cache, so that a rebuilt object keeps what its printer has shown.
    std::shared_ptr<PrinterStatusMemory> status_memory;
    // The USB library behind USB printers; the system's libusb when unset.
    std::shared_ptr<UsbBackend> usb;
};

// A deadline as the error texts show it: 15 s as "15", 250 ms as "0.25".
std::string deadline_seconds(std::chrono::milliseconds d);

// A USB vendor or product id: blanks around it, one optional "0x"/"0X", an optional "+", then hexadecimal digits
// worth at most 0xFFFF. None for anything else.
std::optional<std::uint16_t> parse_usb_id(const std::optional<std::string>& text);

// "dry_run", "dryrun" or "console", compared in lower case: a printer that only logs what it would print.
bool is_dry_run_type(std::string_view type);

// The printer object for one configuration; no input or output happens here (a USB printer opens on first use).
Result<std::unique_ptr<Printer>> build_printer(const config::PrinterConfig& config,
                                               const TransportOptions& options = {});

}  // namespace tavolin::printer
