/*
 * Switches start at login on and off by writing or removing a single desktop file. The file on
 * disk is the whole state, so is_enabled looks there on each call and nothing has to be kept in
 * step. for_this_program works out the two paths, and enable puts the escaped executable path into
 * the entry.
 */
#include "app/setup/autostart.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <string>
#include <system_error>

#include "platform/file_access.hpp"

namespace tavolin::app {

Autostart::Autostart(std::filesystem::path config_home, std::filesystem::path executable)
    : entry_(std::move(config_home) / "autostart" / "tavolin.desktop"), executable_(std::move(executable)) {}

Result<Autostart> Autostart::for_this_program() {
    std::error_code ec;
    std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return fail(Error(ec.message()).context("calistirilabilir dosya bulunamadi"));
    std::filesystem::path config_home;
    // Testing the first character for '/' turns down relative values and also the empty string, so
    // both fall through to HOME.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/') {
        config_home = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
        config_home = std::filesystem::path(home) / ".config";
    } else {
        return fail("kullanici klasoru bulunamadi");
    }
    return Autostart(std::move(config_home), std::move(executable));
}

std::string desktop_exec_value(const std::filesystem::path& executable) {
    // Inside a quoted argument ", `, $ and \ take a backslash; a literal % is written %%.
    std::string quoted = "\"";
    // First pass: the path /opt/a$b becomes "/opt/a\$b", quotes included, and a folder named 50%
    // becomes 50%%.
    for (char c : executable.string()) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    // The desktop file's own escapes apply to the whole value on top of the quoting.
    std::string value;
    // Must run second, because it also doubles the backslashes the first pass added: "/opt/a\$b"
    // ends as "/opt/a\\$b". One backslash in the path itself ends as four.
    for (char c : quoted) {
        if (c == '\\') {
            value += "\\\\";
        } else if (c == '\n') {
            value += "\\n";
        } else {
            value += c;
        }
    }
    return value;
}

Status Autostart::enable() const {
    std::error_code ec;
    // A folder that already exists is not an error here.
    std::filesystem::create_directories(entry_.parent_path(), ec);
    if (ec) return fail(Error(ec.message()).context(entry_.parent_path().string()));
    const std::string entry = fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Version=1.0\n"
        "Name=Tavolin Vodadez\n"
        "Exec={}\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n",
        desktop_exec_value(executable_));
    return platform::write_file_atomic(entry_, entry, platform::FileKind::ordinary);
}

Status Autostart::disable() const {
    std::error_code ec;
    // Removing a missing file leaves `ec` clear, so disabling twice succeeds.
    std::filesystem::remove(entry_, ec);
    if (ec) return fail(Error(ec.message()).context(entry_.string()));
    return {};
}

bool Autostart::is_enabled() const {
    std::error_code ec;
    // A failed lookup also counts as not enabled.
    return std::filesystem::is_regular_file(entry_, ec);
}

}  // namespace tavolin::app
