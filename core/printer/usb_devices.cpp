/*
 * Lists the USB devices found in a sysfs folder and renders one as JSON. The listing walks the
 * folder, sorts the entries, then reads small one-line text files inside each one. Two of them
 * must yield ids for the entry to count as a device, while the descriptive strings may each be
 * absent. Only a failure to walk the folder itself is reported as an error.
 */
#include "core/printer/usb_devices.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/printer/transport.hpp"
#include "core/util/text.hpp"

namespace tavolin::printer {
namespace {

// Gives nullopt when the file can't be opened, but an empty string for an empty file. Trailing
// line ends are cut, so "0519\n" becomes "0519".
std::optional<std::string> read_attribute(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return to_valid_utf8(text);
}

// An empty file counts as no id, the same as a missing one.
std::optional<std::uint16_t> read_id(const std::filesystem::path& file) {
    auto text = read_attribute(file);
    if (!text || text->empty()) return std::nullopt;
    return parse_usb_id(text);
}

}  // namespace

Result<std::vector<UsbDeviceInfo>> list_usb_devices(const std::filesystem::path& devices) {
    std::error_code ec;
    std::vector<std::filesystem::path> entries;
    // An error on opening or advancing ends the loop through ec, and the entries gathered so far
    // are then discarded.
    for (std::filesystem::directory_iterator it(devices, ec), end; !ec && it != end; it.increment(ec)) {
        entries.push_back(it->path());
    }
    if (ec) return fail(Error(ec.message()).context("USB cihazlari listelenemedi"));
    // Directory iteration has no defined order. The sort is by text, so "1-10" comes before "1-2".
    std::sort(entries.begin(), entries.end());
    std::vector<UsbDeviceInfo> out;
    for (const auto& entry : entries) {
        const auto vid = read_id(entry / "idVendor");
        const auto pid = read_id(entry / "idProduct");
        // An entry without both ids is skipped and is no error, so the result can be an empty
        // list.
        if (!vid || !pid) continue;
        out.push_back({*vid, *pid, read_attribute(entry / "manufacturer"), read_attribute(entry / "product"),
                       read_attribute(entry / "serial")});
    }
    return out;
}

json::OrderedJson usb_device_info_json(const UsbDeviceInfo& info) {
    // An absent string keeps its key and gets a default JSON value, which tells it apart from a
    // string that is present but empty.
    auto text = [](const std::optional<std::string>& v) { return v ? json::OrderedJson(*v) : json::OrderedJson(); };
    json::OrderedJson out = json::OrderedJson::object();
    out["vid"] = fmt::format("0x{:04x}", info.vid);
    out["pid"] = fmt::format("0x{:04x}", info.pid);
    out["manufacturer"] = text(info.manufacturer);
    out["product"] = text(info.product);
    out["serial"] = text(info.serial);
    return out;
}

}  // namespace tavolin::printer
