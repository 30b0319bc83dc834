#pragma once

// Start at login as the freedesktop autostart entry of the user's session: a desktop file in
// $XDG_CONFIG_HOME/autostart (~/.config/autostart), which starts the program without arguments.

#include <filesystem>

#include "core/util/error.hpp"

namespace tavolin::app {

class Autostart {
public:
    // `config_home`: the user's configuration folder; `executable`: the program to start.
    Autostart(std::filesystem::path config_home, std::filesystem::path executable);

    // The session's: XDG_CONFIG_HOME (when absolute) or ~/.config, and this process's executable.
    static Result<Autostart> for_this_program();

    Status enable() const;
    Status disable() const;  // no entry is no error
    [[nodiscard]] bool is_enabled() const;

    [[nodiscard]] const std::filesystem::path& entry_path() const { return entry_; }

private:
    std::filesystem::path entry_;
    std::filesystem::path executable_;
};

// The Exec value for a program path without arguments, quoted and escaped as desktop files require.
std::string desktop_exec_value(const std::filesystem::path& executable);

}  // namespace tavolin::app
