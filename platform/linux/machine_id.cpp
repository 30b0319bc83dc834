/*
 * Reads the machine's identity from the first source file that holds a usable one. A source that
 * cannot be opened, is blank or is not yet initialised passes the lookup on to the next.
 */
#include "platform/machine_id.hpp"

#include <array>
#include <fstream>
#include <iterator>

namespace tavolin::platform {

namespace {

// Text of blanks alone returns empty, which the caller takes as no identity. For " ab\n" first is
// 1 and last is 2, so substr(1, 2) keeps "ab".
std::string trim_ascii(std::string s) {
    const char* blanks = " \t\r\n\v\f";
    auto first = s.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return {};
    }
    auto last = s.find_last_not_of(blanks);
    return s.substr(first, last - first + 1);
}

}  // namespace

std::optional<std::string> machine_id_from(std::span<const std::filesystem::path> sources) {
    for (const auto& source : sources) {
        std::ifstream in(source, std::ios::binary);
        if (!in) {
            continue;
        }
        std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        text = trim_ascii(std::move(text));
        // systemd writes "uninitialized" until the first boot has completed; that is no identity yet.
        if (!text.empty() && text != "uninitialized") {
            return text;
        }
    }
    return std::nullopt;
}

std::optional<std::string> machine_id() {
    static const std::array<std::filesystem::path, 2> sources{"/etc/machine-id", "/var/lib/dbus/machine-id"};
    return machine_id_from(sources);
}

}  // namespace tavolin::platform
