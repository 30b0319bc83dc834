#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string_view>

#include "core/printer/transport.hpp"
#include "core/printer/usb_backend.hpp"

namespace tavolin::printer {

// A claimed printer interface and its bulk OUT endpoint; the interface is released (and a kernel driver that was
// detached for it attached again) when this is dropped.
class UsbClaim {
public:
    UsbClaim(std::unique_ptr<UsbDevice> device, int interface_number, std::uint8_t endpoint, bool reattach)
        : device_(std::move(device)), interface_(interface_number), endpoint_(endpoint), reattach_(reattach) {}
    ~UsbClaim();
    UsbClaim(const UsbClaim&) = delete;
    UsbClaim& operator=(const UsbClaim&) = delete;

    [[nodiscard]] UsbDevice& device() const { return *device_; }
    [[nodiscard]] int interface_number() const { return interface_; }
    [[nodiscard]] std::uint8_t endpoint() const { return endpoint_; }

private:
    std::unique_ptr<UsbDevice> device_;
    int interface_;
    std::uint8_t endpoint_;
    bool reattach_;
};

// Finds the first device with the ids, opens it, takes the first bulk OUT endpoint of its active configuration
// and claims that interface (detaching a kernel printer driver that holds it). Blocking.
Result<std::unique_ptr<UsbClaim>> open_usb_device(UsbBackend& backend, std::uint16_t vid, std::uint16_t pid);

// The failure kind of a transfer status: "Cancelled", "Stall", "Disconnected", "Fault" or "Unknown".
std::string_view usb_transfer_failure_name(int status);

// A completed transfer against the count it should have moved.
Status check_transfer(int status, std::size_t transferred, std::size_t expected);

// A USB receipt printer found by vendor and product id. The claimed interface is kept between documents and
// dropped after a deadline or a failed print, so that the next operation opens the device again.
class UsbPrinter final : public Printer {
public:
    UsbPrinter(std::uint16_t vid, std::uint16_t pid, const TransportOptions& options);

    Status print(std::span<const std::uint8_t> bytes, std::stop_token stop) override;
    Status probe(std::stop_token stop) override;
    [[nodiscard]] std::string_view kind() const override { return "usb"; }

    [[nodiscard]] bool is_open() const { return claim_ != nullptr; }

private:
    Status ensure_open(const std::stop_token& stop);

    std::uint16_t vid_;
    std::uint16_t pid_;
    TransportDeadlines deadlines_;
    std::shared_ptr<UsbBackend> backend_;
    std::unique_ptr<UsbClaim> claim_;
};

}  // namespace tavolin::printer
