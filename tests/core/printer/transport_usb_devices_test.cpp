/*
 * Writes a small sysfs-like tree into a temporary directory, lists it with list_usb_devices and
 * compares the devices, turned into JSON, with one exact string. That string fixes the order, the
 * lower-cased four-digit ids and the nulls together. A directory that does not exist must give an
 * error with a cause, not an empty list.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/printer/usb_devices.hpp"
#include "tests/core/pos/store/store_test_support.hpp"

namespace tavolin::printer {
namespace {

// An ofstream does not create directories, so they are made first. The temporary stream closes at
// the end of the statement, which flushes the text before the listing reads it.
void write(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

TEST(ListUsbDevices, ReadsEveryDeviceOfTheSysfsTree) {
    store::testing::TempDir dir;
    const auto root = dir / "devices";
    write(root / "1-1" / "idVendor", "04B8\n");
    write(root / "1-1" / "idProduct", "0202\n");
    write(root / "1-1" / "manufacturer", "EPSON\n");
    write(root / "1-1" / "product", "TM-T20\n");
    // With no manufacturer, product or serial file, those fields must come out as null.
    write(root / "1-2" / "idVendor", "0001\n");
    write(root / "1-2" / "idProduct", "abcd\n");
    write(root / "1-1:1.0" / "bInterfaceClass", "07\n");  // an interface, not a device
    write(root / "usb1" / "idVendor", "1d6b\n");
    write(root / "usb1" / "idProduct", "0002\n");
    write(root / "usb1" / "serial", "0000:00:14.0\n");

    auto devices = list_usb_devices(root);
    ASSERT_TRUE(devices) << devices.error().full();
    ASSERT_EQ(devices->size(), 3u);
    nlohmann::ordered_json all = nlohmann::ordered_json::array();
    for (const auto& d : *devices) all.push_back(usb_device_info_json(d));
    EXPECT_EQ(all.dump(),
              R"([{"vid":"0x04b8","pid":"0x0202","manufacturer":"EPSON","product":"TM-T20","serial":null},)"
              R"({"vid":"0x0001","pid":"0xabcd","manufacturer":null,"product":null,"serial":null},)"
              R"({"vid":"0x1d6b","pid":"0x0002","manufacturer":null,"product":null,"serial":"0000:00:14.0"}])");

    auto missing = list_usb_devices(dir / "absent");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "USB cihazlari listelenemedi");
    EXPECT_FALSE(missing.error().causes().empty());
}

}  // namespace
}  // namespace tavolin::printer
