// The USB backend on libusb-1.0.

#include <libusb.h>

#include <memory>
#include <mutex>
#include <vector>

#include "core/printer/usb_backend.hpp"

namespace tavolin::printer {
namespace {

// Owns the library context. The backend, each list and each device hold it through a shared_ptr,
// so libusb_exit runs only after the last of them is gone. A null ctx means there is nothing to
// shut down.
struct Context {
    libusb_context* ctx = nullptr;
    ~Context() {
        if (ctx != nullptr) libusb_exit(ctx);
    }
};

// Takes ownership of an open handle and closes it exactly once, which is why copying is deleted.
class LibusbDevice final : public UsbDevice {
public:
    LibusbDevice(std::shared_ptr<Context> context, libusb_device_handle* handle)
        : context_(std::move(context)), handle_(handle) {}
    // The destructor body runs before context_ is released, so the handle is closed while its
    // context still exists.
    ~LibusbDevice() override { libusb_close(handle_); }
    LibusbDevice(const LibusbDevice&) = delete;
    LibusbDevice& operator=(const LibusbDevice&) = delete;

    // Copies libusb's nested C arrays into vectors, keeping descriptor order, because the caller's
    // choice of endpoint depends on that order. The copy shares no memory with raw, which can
    // therefore be freed before returning.
    std::expected<UsbConfigDescriptor, int> active_config_descriptor() override {
        libusb_config_descriptor* raw = nullptr;
        if (int rc = libusb_get_active_config_descriptor(libusb_get_device(handle_), &raw); rc != LIBUSB_SUCCESS) {
            return std::unexpected(rc);
        }
        UsbConfigDescriptor out;
        for (int i = 0; i < raw->bNumInterfaces; ++i) {
            const libusb_interface& itf = raw->interface[i];
            UsbInterface interface;
            for (int a = 0; a < itf.num_altsetting; ++a) {
                const libusb_interface_descriptor& d = itf.altsetting[a];
                UsbAltSetting setting{d.bInterfaceNumber, d.bAlternateSetting, {}};
                for (int e = 0; e < d.bNumEndpoints; ++e) {
                    setting.endpoints.push_back({d.endpoint[e].bEndpointAddress, d.endpoint[e].bmAttributes});
                }
                interface.alt_settings.push_back(std::move(setting));
            }
            out.interfaces.push_back(std::move(interface));
        }
        libusb_free_config_descriptor(raw);
        return out;
    }

    int kernel_driver_active(int n) override { return libusb_kernel_driver_active(handle_, n); }
    int detach_kernel_driver(int n) override { return libusb_detach_kernel_driver(handle_, n); }
    int attach_kernel_driver(int n) override { return libusb_attach_kernel_driver(handle_, n); }
    int claim_interface(int n) override { return libusb_claim_interface(handle_, n); }
    int release_interface(int n) override { return libusb_release_interface(handle_, n); }
    int set_alt_setting(int n, int alt) override { return libusb_set_interface_alt_setting(handle_, n, alt); }

    // Submits one asynchronous transfer and drives libusb's event handling on the calling thread
    // until the callback reports the end. A synchronous bulk call could not be cancelled by the
    // stop token.
    UsbTransferOutcome bulk_out(std::uint8_t endpoint, std::span<const std::uint8_t> data,
                                std::chrono::milliseconds timeout, const std::stop_token& stop) override {
        libusb_transfer* transfer = libusb_alloc_transfer(0);
        if (transfer == nullptr) return {LIBUSB_TRANSFER_ERROR, 0};
        // libusb takes a non-const pointer and uses it until the transfer ends, so the transfer
        // works on a copy owned by this call.
        std::vector<unsigned char> buffer(data.begin(), data.end());
        // The callback writes to this local through user_data. The function must therefore not
        // return between a successful submit and the callback, whatever errors occur in between.
        int completed = 0;
        // A timeout of 0 means no limit to libusb, so the value is raised to at least 1 ms. An
        // empty buffer is sent as a null pointer with length 0.
        libusb_fill_bulk_transfer(
            transfer, handle_, endpoint, buffer.empty() ? nullptr : buffer.data(), static_cast<int>(buffer.size()),
            [](libusb_transfer* t) { *static_cast<int*>(t->user_data) = 1; }, &completed,
            static_cast<unsigned int>(std::max<std::chrono::milliseconds::rep>(timeout.count(), 1)));
        // After a failed submit no callback will come, so the transfer is freed at once. An
        // unplugged device keeps its own status and every other code becomes a general transfer
        // error.
        if (int rc = libusb_submit_transfer(transfer); rc != LIBUSB_SUCCESS) {
            libusb_free_transfer(transfer);
            return {rc == LIBUSB_ERROR_NO_DEVICE ? LIBUSB_TRANSFER_NO_DEVICE : LIBUSB_TRANSFER_ERROR, 0};
        }
        // libusb ends the transfer itself at its timeout; the short event waits only let a stop cancel it sooner.
        bool cancelled = false;
        // Cancelling only asks for the end: the transfer stays in flight until its callback has
        // run, so the loop goes on after a cancel. The cancelled flag keeps the request from being
        // made twice.
        while (completed == 0) {
            if (!cancelled && stop.stop_requested()) {
                libusb_cancel_transfer(transfer);
                cancelled = true;
            }
            // Waits at most 100 ms per round, which bounds how long a stop request goes unnoticed.
            // The value is set anew for each round.
            timeval tv{0, 100'000};
            // Passing &completed lets the wait end when another thread handling events on the same
            // context has already completed this transfer. An interruption or a timeout just leads
            // to another round, while other errors cancel the transfer.
            if (int rc = libusb_handle_events_timeout_completed(context_->ctx, &tv, &completed);
                rc != LIBUSB_SUCCESS && rc != LIBUSB_ERROR_INTERRUPTED && rc != LIBUSB_ERROR_TIMEOUT) {
                if (!cancelled) {
                    libusb_cancel_transfer(transfer);
                    cancelled = true;
                }
            }
        }
        // Status and byte count must be read before the transfer is freed. A cancelled or
        // timed-out transfer can still report some bytes moved.
        UsbTransferOutcome outcome{static_cast<int>(transfer->status),
                                   static_cast<std::size_t>(transfer->actual_length)};
        libusb_free_transfer(transfer);
        return outcome;
    }

private:
    std::shared_ptr<Context> context_;
    libusb_device_handle* handle_;
};

// Owns the device array from libusb and keeps the ids read from it, so lookups by id need no
// further USB calls.
class LibusbList final : public UsbDeviceList {
public:
    LibusbList(std::shared_ptr<Context> context, libusb_device** devices, std::size_t count)
        : context_(std::move(context)), devices_(devices) {
        // Devices whose descriptor can't be read are left out, so an index refers to entries_ and
        // not to the raw array. With three devices and the second unreadable, size() is 2 and
        // index 1 is devices_[2].
        for (std::size_t i = 0; i < count; ++i) {
            libusb_device_descriptor d{};
            if (libusb_get_device_descriptor(devices_[i], &d) == LIBUSB_SUCCESS) {
                entries_.push_back({devices_[i], d.idVendor, d.idProduct});
            }
        }
    }
    // The 1 also drops the list's reference on each device. A handle opened from the list holds
    // its own reference, so a device may outlive the list.
    ~LibusbList() override { libusb_free_device_list(devices_, 1); }
    LibusbList(const LibusbList&) = delete;
    LibusbList& operator=(const LibusbList&) = delete;

    [[nodiscard]] std::size_t size() const override { return entries_.size(); }
    [[nodiscard]] std::uint16_t vendor_id(std::size_t i) const override { return entries_[i].vid; }
    [[nodiscard]] std::uint16_t product_id(std::size_t i) const override { return entries_[i].pid; }
    // The index is not checked and must be below size(). The new device shares the context, which
    // keeps it alive without the list or the backend.
    std::expected<std::unique_ptr<UsbDevice>, int> open(std::size_t i) override {
        libusb_device_handle* handle = nullptr;
        if (int rc = libusb_open(entries_[i].device, &handle); rc != LIBUSB_SUCCESS) return std::unexpected(rc);
        return std::make_unique<LibusbDevice>(context_, handle);
    }

private:
    struct Entry {
        libusb_device* device;
        std::uint16_t vid;
        std::uint16_t pid;
    };
    std::shared_ptr<Context> context_;
    libusb_device** devices_;
    std::vector<Entry> entries_;
};

class LibusbBackend final : public UsbBackend {
public:
    std::expected<std::unique_ptr<UsbDeviceList>, int> list_devices() override {
        auto context = this->context();
        if (!context) return std::unexpected(context.error());
        libusb_device** devices = nullptr;
        const ssize_t n = libusb_get_device_list((*context)->ctx, &devices);
        // A negative count is itself the libusb error code, and no array was handed out in that
        // case.
        if (n < 0) return std::unexpected(static_cast<int>(n));
        return std::make_unique<LibusbList>(*context, devices, static_cast<std::size_t>(n));
    }

private:
    // Made on first use and kept: a failed initialisation is tried again next time.
    std::expected<std::shared_ptr<Context>, int> context() {
        // Printers open on threads of their own, so two first uses can meet here. The lock makes
        // them share one context.
        std::lock_guard lock(mutex_);
        if (context_) return context_;
        auto context = std::make_shared<Context>();
        if (int rc = libusb_init(&context->ctx); rc != LIBUSB_SUCCESS) {
            // Keeps the destructor of the discarded Context from calling libusb_exit after a
            // failed init.
            context->ctx = nullptr;
            return std::unexpected(rc);
        }
        context_ = std::move(context);
        return context_;
    }

    std::mutex mutex_;
    std::shared_ptr<Context> context_;
};

}  // namespace

std::shared_ptr<UsbBackend> system_usb_backend() {
    // Initialisation of a local static is thread-safe, so all callers get the same backend and
    // with it the same library context.
    static const std::shared_ptr<UsbBackend> backend = std::make_shared<LibusbBackend>();
    return backend;
}

const char* usb_error_text(int code) { return libusb_strerror(code); }

}  // namespace tavolin::printer
