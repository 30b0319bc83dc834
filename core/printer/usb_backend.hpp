#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <stop_token>
#include <vector>

namespace tavolin::printer {

// The few USB calls a receipt printer needs, in libusb's terms: failures are libusb error codes (LIBUSB_ERROR_*,
// negative) and transfers end with a libusb transfer status (LIBUSB_TRANSFER_*). The system's implementation is
// libusb itself; tests give a fake.

struct UsbEndpoint {
    std::uint8_t address = 0;     // bit 7 set: IN
    std::uint8_t attributes = 0;  // & 3: 0 control, 1 isochronous, 2 bulk, 3 interrupt
};

struct UsbAltSetting {
    std::uint8_t interface_number = 0;
    std::uint8_t alternate_setting = 0;
    std::vector<UsbEndpoint> endpoints;  // descriptor order
};

struct UsbInterface {
    std::vector<UsbAltSetting> alt_settings;  // descriptor order
};

struct UsbConfigDescriptor {
    std::vector<UsbInterface> interfaces;
};

struct UsbTransferOutcome {
    int status = 0;  // libusb_transfer_status
    std::size_t transferred = 0;
};

// An open device.
class UsbDevice {
public:
    virtual ~UsbDevice() = default;
    // The descriptor of the active configuration.
    virtual std::expected<UsbConfigDescriptor, int> active_config_descriptor() = 0;
    // 1 when a kernel driver (usblp, as a rule) holds the interface, 0 when none, or an error code.
    virtual int kernel_driver_active(int interface_number) = 0;
    virtual int detach_kernel_driver(int interface_number) = 0;
    virtual int attach_kernel_driver(int interface_number) = 0;
    virtual int claim_interface(int interface_number) = 0;
    virtual int release_interface(int interface_number) = 0;
    virtual int set_alt_setting(int interface_number, int alternate_setting) = 0;
    // One bulk OUT transfer of all of `data` (an empty span is a zero-length packet). Ends with TIMED_OUT when
    // `timeout` passes first and with CANCELLED soon after a stop is requested.
    virtual UsbTransferOutcome bulk_out(std::uint8_t endpoint, std::span<const std::uint8_t> data,
                                        std::chrono::milliseconds timeout, const std::stop_token& stop) = 0;
};

// The devices attached when the list was taken, in enumeration order.
class UsbDeviceList {
public:
    virtual ~UsbDeviceList() = default;
    [[nodiscard]] virtual std::size_t size() const = 0;
    [[nodiscard]] virtual std::uint16_t vendor_id(std::size_t index) const = 0;
    [[nodiscard]] virtual std::uint16_t product_id(std::size_t index) const = 0;
    virtual std::expected<std::unique_ptr<UsbDevice>, int> open(std::size_t index) = 0;
};

class UsbBackend {
public:
    virtual ~UsbBackend() = default;
    virtual std::expected<std::unique_ptr<UsbDeviceList>, int> list_devices() = 0;
};

// The process's libusb backend; its library context is made on first use.
std::shared_ptr<UsbBackend> system_usb_backend();

// libusb's description of an error code.
const char* usb_error_text(int code);

}  // namespace tavolin::printer
