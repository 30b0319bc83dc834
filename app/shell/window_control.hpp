#pragma once

#include <QPointer>
#include <atomic>

#include "app/dispatch/window_control.hpp"
#include "app/shell/windows.hpp"

namespace tavolin::shell {

// The window commands on the Qt windows. Each call is carried to the event-loop thread and waited for; once the
// loop has ended (close()), calls answer at once that the main window is gone instead of waiting.
class QtWindowControl final : public app::WindowControl {
public:
    explicit QtWindowControl(ShellWindows* windows) : windows_(windows) {}

    Status close_splashscreen() override;
    Result<bool> is_fullscreen() override;
    Status set_fullscreen(bool on) override;

    // Called on the event-loop thread when the loop has ended.
    void close();

private:
    ShellWindows* windows_;  // owned by the shell's main, outlives every call that runs before close()
    std::atomic<bool> closed_{false};
};

}  // namespace tavolin::shell
