#pragma once

// The update feed's answer: 204 when the running version is the newest, else our manifest naming the package.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/error.hpp"

namespace tavolin::update {

struct Manifest {
    std::string version;
    std::string notes;
    std::string pub_date;
    std::string url;        // the package: https, or http on loopback
    std::string signature;  // base64 of the package's minisign signature file
};

// MAJOR.MINOR.PATCH, each a decimal number without a sign.
using Version = std::array<unsigned long, 3>;
Result<Version> parse_version(std::string_view text);

// The manifest on offer, nullopt when there is no update (204, or a version not above the running one). Any other
// status, a body that is not exactly the five text fields, or an unreadable version is an error.
Result<std::optional<Manifest>> read_feed_answer(long status, std::string_view body, std::string_view running_version);

// The feed address for the running version; empty when there is no host.
std::string feed_url(std::string_view host, std::string_view running_version);

// Only https, or plain http to a loopback host.
bool url_allowed(std::string_view url);

}  // namespace tavolin::update
