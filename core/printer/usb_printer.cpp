/*
 * Finds a USB printer by its ids, claims the interface with a bulk OUT endpoint and sends
 * documents through it. Both print and probe first go through ensure_open, which reuses the held
 * claim or runs open_usb_device on a separate thread under a deadline. Each then makes a single
 * bulk transfer and has check_transfer turn the outcome into a Status. The claim is the state
 * shared between operations: dropping it releases the interface and makes the next operation open
 * the device again.
 */
#include "core/printer/usb_printer.hpp"

#include <fmt/format.h>
#include <libusb.h>

#include <algorithm>
#include <functional>
#include <variant>

#include "core/printer/printer_text.hpp"
#include "core/printer/transport_wait.hpp"

namespace tavolin::printer {
namespace {

Error usb_cause(std::string message, int code) { return Error(usb_error_text(code)).context(std::move(message)); }

struct BulkOut {
    int interface_number;
    int alternate_setting;
    std::uint8_t endpoint;
};

// Interfaces by ascending number, their settings and endpoints in descriptor order: the first bulk OUT wins.
std::optional<BulkOut> find_bulk_out(const UsbConfigDescriptor& config) {
    // Sorts pointers so that the descriptor is neither copied nor reordered. They point into
    // config and are used only within this call.
    std::vector<const UsbInterface*> interfaces;
    for (const auto& i : config.interfaces) interfaces.push_back(&i);
    // An interface without settings sorts as number 0, which does no harm because it has no
    // endpoints to offer.
    auto number = [](const UsbInterface* i) {
        return i->alt_settings.empty() ? 0 : i->alt_settings[0].interface_number;
    };
    std::stable_sort(interfaces.begin(), interfaces.end(),
                     [&](const UsbInterface* a, const UsbInterface* b) { return number(a) < number(b); });
    for (const UsbInterface* i : interfaces) {
        for (const auto& setting : i->alt_settings) {
            for (const auto& ep : setting.endpoints) {
                // The low two bits of the attributes give the transfer type and bit 7 of the
                // address the direction. A bulk endpoint 0x81 is IN and is passed over, while a
                // bulk 0x02 is OUT and is taken.
                if ((ep.attributes & 3) == LIBUSB_TRANSFER_TYPE_BULK && (ep.address & 0x80) == 0) {
                    return BulkOut{setting.interface_number, setting.alternate_setting, ep.address};
                }
            }
        }
    }
    return std::nullopt;
}

}  // namespace

// The interface has to be released first, since a kernel driver can't bind while it is still
// claimed. The device itself closes afterwards, when device_ is destroyed.
UsbClaim::~UsbClaim() {
    device_->release_interface(interface_);
    if (reattach_) device_->attach_kernel_driver(interface_);
}

// Every early return closes whatever was opened through the unique_ptr owners. Only a detached
// kernel driver needs undoing by hand until a UsbClaim exists to do it.
Result<std::unique_ptr<UsbClaim>> open_usb_device(UsbBackend& backend, std::uint16_t vid, std::uint16_t pid) {
    auto list = backend.list_devices();
    if (!list) return fail(usb_cause("USB cihazlari listelenemedi", list.error()));
    std::optional<std::size_t> match;
    for (std::size_t i = 0; i < (*list)->size(); ++i) {
        if ((*list)->vendor_id(i) == vid && (*list)->product_id(i) == pid) {
            match = i;
            break;
        }
    }
    if (!match) return fail(fmt::format("USB yazici bulunamadi (VID=0x{:04x} PID=0x{:04x})", vid, pid));
    auto device = (*list)->open(*match);
    if (!device) return fail(usb_cause("USB yazici acilamadi", device.error()));
    auto config = (*device)->active_config_descriptor();
    if (!config) return fail(usb_cause("USB config okunamadi", config.error()));
    const auto out = find_bulk_out(*config);
    if (!out) return fail("USB yaziciya bulk OUT endpoint bulunamadi");

    const std::string claim_error = fmt::format("USB interface claim hatasi (iface {})", out->interface_number);
    // On Linux the usblp driver takes printer interfaces as they appear; it has to let go before a claim.
    bool detached = false;
    // Only an answer of 1 leads to a detach. An error code, as on a platform without support for
    // this query, is ignored and the claim decides.
    if ((*device)->kernel_driver_active(out->interface_number) == 1) {
        if (int rc = (*device)->detach_kernel_driver(out->interface_number); rc != LIBUSB_SUCCESS) {
            return fail(usb_cause(claim_error, rc));
        }
        detached = true;
    }
    if (int rc = (*device)->claim_interface(out->interface_number); rc != LIBUSB_SUCCESS) {
        // No UsbClaim exists yet to give the interface back to the kernel driver, so it is done
        // here.
        if (detached) (*device)->attach_kernel_driver(out->interface_number);
        return fail(usb_cause(claim_error, rc));
    }
    if (out->alternate_setting != 0) {
        // A printer that refuses the setting may still print on the default one.
        (void)(*device)->set_alt_setting(out->interface_number, out->alternate_setting);
    }
    // From here the claim owns the device, and the detached flag tells its destructor whether to
    // attach the kernel driver again.
    return std::make_unique<UsbClaim>(std::move(*device), out->interface_number, out->endpoint, detached);
}

// A timeout has no name here and would give "Unknown"; print and probe handle that status before
// they get this far.
std::string_view usb_transfer_failure_name(int status) {
    switch (status) {
        case LIBUSB_TRANSFER_CANCELLED:
            return "Cancelled";
        case LIBUSB_TRANSFER_STALL:
            return "Stall";
        case LIBUSB_TRANSFER_NO_DEVICE:
            return "Disconnected";
        case LIBUSB_TRANSFER_ERROR:
            return "Fault";
        default:
            return "Unknown";
    }
}

// A transfer can complete and still fall short: 256 of 512 bytes is a failure even with a
// completed status. The probe expects 0 bytes.
Status check_transfer(int status, std::size_t transferred, std::size_t expected) {
    if (status == LIBUSB_TRANSFER_COMPLETED) {
        if (transferred == expected) return {};
        return fail(fmt::format("USB kisa yazim: beklenen {} bayt, aktarilan {} bayt", expected, transferred));
    }
    return fail(fmt::format("USB yazma hatasi: {}", usb_transfer_failure_name(status)));
}

UsbPrinter::UsbPrinter(std::uint16_t vid, std::uint16_t pid, const TransportOptions& options)
    : vid_(vid), pid_(pid), deadlines_(options.deadlines), backend_(options.usb) {}

// On success claim_ is set, and print and probe rely on that when they dereference it. On failure
// it stays null, so the next call tries again.
Status UsbPrinter::ensure_open(const std::stop_token& stop) {
    if (claim_) return {};
    if (!backend_) backend_ = system_usb_backend();
    // The open runs on a thread of its own: a device that hangs in the open must not hold the printer past the
    // deadline. An open that finishes late is dropped there, which releases its interface.
    std::function<Result<std::unique_ptr<UsbClaim>>()> open = [backend = backend_, vid = vid_, pid = pid_] {
        return open_usb_device(*backend, vid, pid);
    };
    // The lambda holds its own copies of the ids and a share of the backend, not this, because its
    // thread may still be running after the printer is destroyed.
    auto opened = detail::run_abandonable(std::move(open), deadlines_.usb_open, stop);
    // Covers both a passed deadline and a requested stop, which give the same message.
    if (std::holds_alternative<detail::Abandoned>(opened)) {
        return fail(fmt::format("USB acilis timeout ({}s)", deadline_seconds(deadlines_.usb_open)));
    }
    if (auto* crashed = std::get_if<detail::Crashed>(&opened)) {
        return fail(fmt::format("USB acilis gorevi panikledi: {}", crashed->what));
    }
    auto& result = std::get<0>(opened);
    if (!result) return fail(std::move(result.error()));
    claim_ = std::move(*result);
    return {};
}

Status UsbPrinter::print(std::span<const std::uint8_t> bytes, std::stop_token stop) {
    // Opening and writing have separate deadlines, so a first print can take up to the sum of the
    // two.
    if (auto open = ensure_open(stop); !open) return open;
    // One transfer for the whole document; the stack splits it into packets.
    const Bytes owned(bytes.begin(), bytes.end());
    const auto outcome = claim_->device().bulk_out(claim_->endpoint(), owned, deadlines_.usb_write, stop);
    // A stop is treated like a deadline whatever the transfer's status, so the claim is dropped
    // even if the transfer had just completed.
    if (outcome.status == LIBUSB_TRANSFER_TIMED_OUT || stop.stop_requested()) {
        claim_.reset();
        return fail(fmt::format("USB yazma timeout ({}s)", deadline_seconds(deadlines_.usb_write)));
    }
    auto checked = check_transfer(outcome.status, outcome.transferred, owned.size());
    // After a failed or short write the claim is dropped too, so the next document starts on a
    // newly opened device.
    if (!checked) claim_.reset();
    return checked;
}

Status UsbPrinter::probe(std::stop_token stop) {
    if (auto open = ensure_open(stop); !open) return open;
    // An empty span sends a zero-length packet, which tests the endpoint without giving the
    // printer anything to print.
    const auto outcome = claim_->device().bulk_out(claim_->endpoint(), {}, deadlines_.usb_probe, stop);
    if (outcome.status == LIBUSB_TRANSFER_TIMED_OUT || stop.stop_requested()) {
        claim_.reset();
        return fail(fmt::format("USB probe timeout ({}s)", deadline_seconds(deadlines_.usb_probe)));
    }
    // A refused probe keeps the interface: the printer is there, it only did not take the empty packet.
    return check_transfer(outcome.status, outcome.transferred, 0);
}

}  // namespace tavolin::printer
