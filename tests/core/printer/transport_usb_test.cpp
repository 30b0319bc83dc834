/*
 * Drives UsbPrinter through a scripted USB backend, so that opening, claiming, writing, probing
 * and releasing are tested without hardware. A test sets up the shared FakeUsb; the backend, list
 * and device objects all work on it, take their results from it and record their calls in it. A
 * print goes from listing the devices through opening, reading the configuration and claiming to a
 * bulk transfer, and the tests then check the error text and the recorded calls. The printer's
 * open runs on a thread of its own, hence the mutex and condition variable in the shared state.
 */
#include <gtest/gtest.h>
#include <libusb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/printer/usb_backend.hpp"
#include "core/printer/usb_printer.hpp"

namespace tavolin::printer {
namespace {

using namespace std::chrono_literals;

// A USB library with scripted devices: what each call returns, and a record of what was called.
struct FakeUsb {
    struct Device {
        std::uint16_t vid = 0x04B8;
        std::uint16_t pid = 0x0202;
        int open_error = 0;
        // Holds either a descriptor or the libusb error code that reading it should return.
        std::expected<UsbConfigDescriptor, int> config = UsbConfigDescriptor{};
        int kernel_driver = 0;
        int claim_error = 0;
        // Becomes part of the recorded open and claim calls, so that two devices with the same ids
        // can be told apart.
        std::string name;
    };

    // Held by the fakes while they touch calls, outcomes, sent and open_blocks, because an open
    // that timed out may still be running on its thread while the test goes on.
    std::mutex mutex;
    std::condition_variable cv;
    int list_error = 0;
    std::vector<Device> devices;
    std::vector<UsbTransferOutcome> outcomes;  // next transfers; when empty, every transfer completes
    bool open_blocks = false;
    bool open_throws = false;
    std::vector<std::string> calls;
    std::vector<std::vector<std::uint8_t>> sent;

    void record(std::string call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
    int count(const std::string& call) {
        std::lock_guard lock(mutex);
        return static_cast<int>(std::count(calls.begin(), calls.end(), call));
    }
    // The flag changes under the mutex that the wait in FakeList::open uses, so the wake-up cannot
    // fall between that wait's check and its sleep.
    void release_open() {
        std::lock_guard lock(mutex);
        open_blocks = false;
        cv.notify_all();
    }
};

class FakeDevice final : public UsbDevice {
public:
    // The device keeps its own copy of the script, so later edits to the shared device list do not
    // reach a device that is already open. The outcomes stay shared and can be changed between
    // prints.
    FakeDevice(std::shared_ptr<FakeUsb> usb, FakeUsb::Device d) : usb_(std::move(usb)), d_(std::move(d)) {}
    std::expected<UsbConfigDescriptor, int> active_config_descriptor() override { return d_.config; }
    int kernel_driver_active(int) override { return d_.kernel_driver; }
    int detach_kernel_driver(int n) override { return note("detach " + std::to_string(n)); }
    int attach_kernel_driver(int n) override { return note("attach " + std::to_string(n)); }
    // The attempt is recorded before the scripted result is returned, so a refused claim is
    // counted too.
    int claim_interface(int n) override {
        note("claim " + d_.name + " " + std::to_string(n));
        return d_.claim_error;
    }
    int release_interface(int n) override { return note("release " + std::to_string(n)); }
    int set_alt_setting(int n, int alt) override {
        return note("alt " + std::to_string(n) + " " + std::to_string(alt));
    }
    // The deadline and the stop token are ignored: a timeout here is a scripted outcome, not time
    // passing. The data is recorded even when the outcome is a failure, and the endpoint is
    // written in decimal, so 0x02 reads as "out 2".
    UsbTransferOutcome bulk_out(std::uint8_t endpoint, std::span<const std::uint8_t> data, std::chrono::milliseconds,
                                const std::stop_token&) override {
        std::lock_guard lock(usb_->mutex);
        usb_->calls.push_back("out " + std::to_string(endpoint));
        usb_->sent.emplace_back(data.begin(), data.end());
        // Reporting the full length matters, because a completed transfer with fewer bytes counts
        // as a short write.
        if (usb_->outcomes.empty()) return {LIBUSB_TRANSFER_COMPLETED, data.size()};
        auto next = usb_->outcomes.front();
        // Each outcome serves one transfer; once the script is used up, transfers complete again.
        usb_->outcomes.erase(usb_->outcomes.begin());
        return next;
    }

private:
    int note(std::string call) {
        usb_->record(std::move(call));
        return 0;
    }
    std::shared_ptr<FakeUsb> usb_;
    FakeUsb::Device d_;
};

class FakeList final : public UsbDeviceList {
public:
    explicit FakeList(std::shared_ptr<FakeUsb> usb) : usb_(std::move(usb)) {}
    [[nodiscard]] std::size_t size() const override { return usb_->devices.size(); }
    [[nodiscard]] std::uint16_t vendor_id(std::size_t i) const override { return usb_->devices[i].vid; }
    [[nodiscard]] std::uint16_t product_id(std::size_t i) const override { return usb_->devices[i].pid; }
    // Blocks first, then throws or records. A hanging open therefore appears in the calls only
    // after release_open, and a refused one is still counted. If it throws, the lock is released
    // as the stack unwinds.
    std::expected<std::unique_ptr<UsbDevice>, int> open(std::size_t i) override {
        std::unique_lock lock(usb_->mutex);
        usb_->cv.wait(lock, [&] { return !usb_->open_blocks; });
        if (usb_->open_throws) throw std::runtime_error("boom");
        usb_->calls.push_back("open " + usb_->devices[i].name);
        if (usb_->devices[i].open_error != 0) return std::unexpected(usb_->devices[i].open_error);
        return std::make_unique<FakeDevice>(usb_, usb_->devices[i]);
    }

private:
    std::shared_ptr<FakeUsb> usb_;
};

class FakeBackend final : public UsbBackend {
public:
    explicit FakeBackend(std::shared_ptr<FakeUsb> usb) : usb_(std::move(usb)) {}
    std::expected<std::unique_ptr<UsbDeviceList>, int> list_devices() override {
        if (usb_->list_error != 0) return std::unexpected(usb_->list_error);
        return std::make_unique<FakeList>(usb_);
    }

private:
    std::shared_ptr<FakeUsb> usb_;
};

constexpr std::uint8_t kBulk = LIBUSB_TRANSFER_TYPE_BULK;
constexpr std::uint8_t kInterrupt = LIBUSB_TRANSFER_TYPE_INTERRUPT;

// A printer interface 0 with a bulk IN endpoint before its bulk OUT one.
UsbConfigDescriptor printer_config() {
    // The values are interface number, alternate setting, then endpoints as address and transfer
    // type. Bit 7 of an address marks an IN endpoint, so 0x81 must be passed over and 0x02 chosen.
    return UsbConfigDescriptor{{UsbInterface{{UsbAltSetting{0, 0, {{0x81, kBulk}, {0x02, kBulk}}}}}}};
}

class UsbPrinterTest : public ::testing::Test {
protected:
    UsbPrinterTest() {
        FakeUsb::Device d;
        d.name = "first";
        d.config = printer_config();
        usb_->devices.push_back(d);
        options_.usb = std::make_shared<FakeBackend>(usb_);
        // Short deadlines let the hanging open fail quickly; 100 ms is also what the expected
        // texts show as 0.1s.
        options_.deadlines.usb_open = 100ms;
        options_.deadlines.usb_write = 100ms;
        options_.deadlines.usb_probe = 100ms;
    }
    UsbPrinter printer() { return UsbPrinter(0x04B8, 0x0202, options_); }

    // Owned jointly with the backend, lists and devices, so an open that finishes late on its own
    // thread still has a live object to record into.
    std::shared_ptr<FakeUsb> usb_ = std::make_shared<FakeUsb>();
    TransportOptions options_;
    const std::vector<std::uint8_t> doc_{0x1B, '@', 'h', 'i'};
};

TEST_F(UsbPrinterTest, OpensOnceSendsOneTransferToTheBulkOutEndpointAndReleasesWhenDropped) {
    {
        auto p = printer();
        ASSERT_TRUE(p.print(doc_, {}));
        ASSERT_TRUE(p.print(doc_, {}));
        EXPECT_EQ(usb_->count("open first"), 1);
        EXPECT_EQ(usb_->count("out 2"), 2);
        EXPECT_EQ(usb_->sent[0], doc_);
        // The interface stays claimed between prints; the release comes when the printer goes out
        // of scope below.
        EXPECT_EQ(usb_->count("release 0"), 0);
    }
    EXPECT_EQ(usb_->count("release 0"), 1);
}

TEST_F(UsbPrinterTest, OpenFailuresCarryTheirTexts) {
    struct Case {
        std::string name;
        std::function<void(FakeUsb&)> setup;
        std::string want;
    };
    // The expected texts call libusb_strerror themselves, so they follow the wording of the
    // library the test is linked with.
    const std::vector<Case> cases = {
        {"list fails", [](FakeUsb& u) { u.list_error = LIBUSB_ERROR_NO_MEM; },
         std::string("USB cihazlari listelenemedi: ") + libusb_strerror(LIBUSB_ERROR_NO_MEM)},
        {"no such device", [](FakeUsb& u) { u.devices[0].pid = 0x0203; },
         "USB yazici bulunamadi (VID=0x04b8 PID=0x0202)"},
        {"open refused", [](FakeUsb& u) { u.devices[0].open_error = LIBUSB_ERROR_ACCESS; },
         std::string("USB yazici acilamadi: ") + libusb_strerror(LIBUSB_ERROR_ACCESS)},
        {"config unreadable", [](FakeUsb& u) { u.devices[0].config = std::unexpected(LIBUSB_ERROR_IO); },
         std::string("USB config okunamadi: ") + libusb_strerror(LIBUSB_ERROR_IO)},
        {"interrupt endpoints only",
         [](FakeUsb& u) {
             // Endpoint 0x01 is an OUT endpoint, but of interrupt type, so the direction alone
             // must not be enough to choose it.
             u.devices[0].config = UsbConfigDescriptor{{UsbInterface{{UsbAltSetting{0, 0, {{0x01, kInterrupt}}}}}}};
         },
         "USB yaziciya bulk OUT endpoint bulunamadi"},
        {"claim refused",
         [](FakeUsb& u) {
             // Interface number 1 stands at index 0 of the descriptor, so the "iface 1" in the
             // error must come from the number and not from the position.
             u.devices[0].config = UsbConfigDescriptor{{UsbInterface{{UsbAltSetting{1, 0, {{0x03, kBulk}}}}}}};
             u.devices[0].claim_error = LIBUSB_ERROR_BUSY;
         },
         std::string("USB interface claim hatasi (iface 1): ") + libusb_strerror(LIBUSB_ERROR_BUSY)},
    };
    for (const auto& c : cases) {
        // Each case gets its own FakeUsb with a copy of the fixture's devices, so one case's
        // failure does not carry over into the next.
        auto usb = std::make_shared<FakeUsb>();
        usb->devices = usb_->devices;
        c.setup(*usb);
        TransportOptions options = options_;
        options.usb = std::make_shared<FakeBackend>(usb);
        UsbPrinter p(0x04B8, 0x0202, options);
        auto printed = p.print(doc_, {});
        ASSERT_FALSE(printed) << c.name;
        EXPECT_EQ(printed.error().full(), c.want) << c.name;
        EXPECT_FALSE(p.is_open()) << c.name;
    }
}

TEST_F(UsbPrinterTest, ChoosesTheFirstMatchingDeviceAndDetachesTheKernelDriver) {
    // Copied before the kernel driver is set, so both devices match the ids but just the first has
    // a driver to detach.
    FakeUsb::Device second = usb_->devices[0];
    second.name = "second";
    usb_->devices.push_back(second);
    usb_->devices[0].kernel_driver = 1;
    // Interfaces out of order in the descriptor: the lower number is walked first; its setting 1 has the OUT.
    usb_->devices[0].config = UsbConfigDescriptor{{
        UsbInterface{{UsbAltSetting{2, 0, {{0x04, kBulk}}}}},
        UsbInterface{{UsbAltSetting{1, 0, {{0x81, kBulk}}}, UsbAltSetting{1, 1, {{0x81, kBulk}, {0x05, kBulk}}}}},
    }};
    {
        auto p = printer();
        ASSERT_TRUE(p.print(doc_, {}));
        EXPECT_EQ(usb_->count("open first"), 1);
        EXPECT_EQ(usb_->count("open second"), 0);
        // Interface 1 is tried before 2. Its setting 0 offers just the IN endpoint 0x81, and its
        // setting 1 adds 0x05, hence claim 1, alt 1 1 and out 5; endpoint 0x04 of interface 2 is
        // not used.
        EXPECT_EQ(usb_->count("detach 1"), 1);
        EXPECT_EQ(usb_->count("claim first 1"), 1);
        EXPECT_EQ(usb_->count("alt 1 1"), 1);
        EXPECT_EQ(usb_->count("out 5"), 1);
    }
    EXPECT_EQ(usb_->count("release 1"), 1);
    // The driver detached at the open must be given back when the printer is dropped.
    EXPECT_EQ(usb_->count("attach 1"), 1);
}

TEST_F(UsbPrinterTest, TransferStatusesMapToTheFailureKindsAndDropTheInterface) {
    struct Case {
        UsbTransferOutcome outcome;
        std::string want;
    };
    // doc_ has 4 bytes, so a completed transfer of 3 is a short write.
    const std::vector<Case> cases = {
        {{LIBUSB_TRANSFER_STALL, 0}, "USB yazma hatasi: Stall"},
        {{LIBUSB_TRANSFER_NO_DEVICE, 0}, "USB yazma hatasi: Disconnected"},
        {{LIBUSB_TRANSFER_ERROR, 0}, "USB yazma hatasi: Fault"},
        {{LIBUSB_TRANSFER_CANCELLED, 0}, "USB yazma hatasi: Cancelled"},
        {{LIBUSB_TRANSFER_OVERFLOW, 0}, "USB yazma hatasi: Unknown"},
        {{LIBUSB_TRANSFER_COMPLETED, 3}, "USB kisa yazim: beklenen 4 bayt, aktarilan 3 bayt"},
        {{LIBUSB_TRANSFER_TIMED_OUT, 0}, "USB yazma timeout (0.1s)"},
    };
    auto p = printer();
    int opens = 0;
    for (const auto& c : cases) {
        // One failure is scripted per print. As each failure drops the interface, the next print
        // has to open again, and the open count rises by one per case: 7 after the table, 8 after
        // the final print.
        usb_->outcomes = {c.outcome};
        auto printed = p.print(doc_, {});
        ++opens;
        ASSERT_FALSE(printed) << c.want;
        EXPECT_EQ(printed.error().full(), c.want);
        EXPECT_FALSE(p.is_open()) << c.want;
        EXPECT_EQ(usb_->count("open first"), opens) << c.want;
    }
    // The next print opens the device again and succeeds.
    ASSERT_TRUE(p.print(doc_, {}));
    EXPECT_EQ(usb_->count("open first"), opens + 1);
    EXPECT_TRUE(p.is_open());
}

TEST_F(UsbPrinterTest, UnpluggedPrinterIsNotFoundUntilItIsBack) {
    auto p = printer();
    ASSERT_TRUE(p.print(doc_, {}));
    usb_->outcomes = {{LIBUSB_TRANSFER_NO_DEVICE, 0}};
    auto saved = usb_->devices;
    // The interface is still open here, so the failure comes from the transfer. It drops the
    // interface, which makes the next print search the list, by then empty.
    EXPECT_EQ(p.print(doc_, {}).error().full(), "USB yazma hatasi: Disconnected");
    usb_->devices.clear();
    EXPECT_EQ(p.print(doc_, {}).error().full(), "USB yazici bulunamadi (VID=0x04b8 PID=0x0202)");
    usb_->devices = saved;
    EXPECT_TRUE(p.print(doc_, {}));
}

TEST_F(UsbPrinterTest, ProbeSendsAZeroLengthPacketAndKeepsTheInterfaceOnAStall) {
    auto p = printer();
    ASSERT_TRUE(p.probe({}));
    // A probe must reach the endpoint without giving the printer anything to print.
    EXPECT_TRUE(usb_->sent.back().empty());
    usb_->outcomes = {{LIBUSB_TRANSFER_STALL, 0}};
    EXPECT_EQ(p.probe({}).error().full(), "USB yazma hatasi: Stall");
    // Unlike in a print, a stall in a probe leaves the interface open; the timeout that follows
    // does drop it. All three probes thus share one open.
    EXPECT_TRUE(p.is_open());
    usb_->outcomes = {{LIBUSB_TRANSFER_TIMED_OUT, 0}};
    EXPECT_EQ(p.probe({}).error().full(), "USB probe timeout (0.1s)");
    EXPECT_FALSE(p.is_open());
    EXPECT_EQ(usb_->count("open first"), 1);
}

TEST_F(UsbPrinterTest, OpenThatHangsTimesOutAndIsReleasedWhenItFinishesLate) {
    usb_->open_blocks = true;
    auto p = printer();
    EXPECT_EQ(p.print(doc_, {}).error().full(), "USB acilis timeout (0.1s)");
    EXPECT_FALSE(p.is_open());
    // The print has already failed, but its open still waits on the condition variable. Releasing
    // it lets that thread finish, and the loop below polls for up to 2.5 s (500 times 5 ms) for
    // the release.
    usb_->release_open();
    // The late open claims and then drops its interface on its own thread.
    for (int i = 0; i < 500 && usb_->count("release 0") == 0; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(usb_->count("claim first 0"), 1);
    EXPECT_EQ(usb_->count("release 0"), 1);
    // The document whose print was reported as failed must not be sent by the late open.
    EXPECT_EQ(usb_->count("out 2"), 0);
    // Working again, the next print opens afresh.
    ASSERT_TRUE(p.print(doc_, {}));
    // One claim belongs to the late open and one to this print, which shows that the late
    // interface was not reused.
    EXPECT_EQ(usb_->count("claim first 0"), 2);
}

TEST_F(UsbPrinterTest, OpenTaskThatDiesIsReported) {
    usb_->open_throws = true;
    auto p = printer();
    // The exception must not escape the open's thread; its what() text ends up in the error.
    EXPECT_EQ(p.print(doc_, {}).error().full(), "USB acilis gorevi panikledi: boom");
}

}  // namespace
}  // namespace tavolin::printer
