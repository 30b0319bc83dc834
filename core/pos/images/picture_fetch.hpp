#pragma once

// The guarded download of one product picture over libcurl. The address comes from the cloud's menu, so it is
// outside input: only https, no proxy from the environment, TLS always verified, the host's every address checked
// and the connection pinned to the checked addresses (a name that points at the LAN, or changes its answer between
// the check and the connection, cannot reach it). Redirects are followed here, each hop checked by the whole rule
// again, and the body is capped while it arrives.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/error.hpp"

namespace tavolin::images {

inline constexpr std::size_t kMaxPictureBytes = 2097152;

// One numeric address: 4 bytes for IPv4, 16 for IPv6.
struct IpAddress {
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{};
    [[nodiscard]] std::string text() const;
    friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

// A dotted quad or an IPv6 address, brackets already removed; nullopt for anything else.
std::optional<IpAddress> parse_ip(std::string_view text);
// True for the other ways of writing an IPv4 address (127.1, 2130706433, 0x7f.0.0.1, 0177.0.0.1): such a host is
// refused and never looked up as a name.
bool is_loose_ipv4(std::string_view text);
// False for loopback, private, link-local, shared, multicast, reserved and documentation ranges, the unspecified
// and broadcast addresses, and IPv6 forms that carry an IPv4 address judged by that address.
bool is_public_address(const IpAddress& address);

// Every address of a name; an empty list or a failure refuses the address.
using Resolver = std::function<Result<std::vector<IpAddress>>(const std::string& host)>;
Resolver system_resolver();
using AddressPolicy = std::function<bool(const IpAddress&)>;

struct FetchOptions {
    // The textual rule of a picture address, applied to the first address and to every redirect target.
    std::function<bool(std::string_view url)> url_allowed;
    Resolver resolve = system_resolver();
    AddressPolicy address_allowed = is_public_address;
    // A certificate bundle in place of the system's (tests); verification itself is never switched off.
    std::optional<std::filesystem::path> ca_file;
    // For the whole download, every hop included.
    std::chrono::milliseconds timeout{8000};
    std::size_t max_bytes = kMaxPictureBytes;
    int max_redirects = 3;
};

// The body of a 2xx answer to a GET of `url`, at most `max_bytes` long. A 3xx with a Location is followed by hand;
// any other answer, a refused hop, a declared or received size above the cap or the time-out is the error.
Result<std::string> fetch_picture(const std::string& url, const FetchOptions& options);

}  // namespace tavolin::images
