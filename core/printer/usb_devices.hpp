#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/util/error.hpp"
#include "core/util/json.hpp"

namespace tavolin::printer {

// One attached USB device, as the operator picks a printer's ids from it.
struct UsbDeviceInfo {
    std::uint16_t vid = 0;
    std::uint16_t pid = 0;
    std::optional<std::string> manufacturer;
    std::optional<std::string> product;
    std::optional<std::string> serial;
};

inline constexpr const char* kSysfsUsbDevices = "/sys/bus/usb/devices";

// Every device under the sysfs folder (entries with an idVendor; interface entries have none), by entry name.
// A string the device does not report is none. Fails only when the folder cannot be read.
Result<std::vector<UsbDeviceInfo>> list_usb_devices(const std::filesystem::path& devices = kSysfsUsbDevices);

// {"vid": "0x04b8", "pid": "0x0202", "manufacturer", "product", "serial"}: ids as four lower-case hex digits.
json::OrderedJson usb_device_info_json(const UsbDeviceInfo& info);

}  // namespace tavolin::printer
