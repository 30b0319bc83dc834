#pragma once

#include "core/util/error.hpp"

namespace tavolin::app {

// The shell's windows as the window commands reach them. The desktop shell puts one into the application state;
// the headless program has none, and the commands then answer that the main window does not exist. Called from
// worker threads: an implementation carries each call to the thread that owns the windows.
class WindowControl {
public:
    virtual ~WindowControl() = default;
    // Closes the splash window if it is still there, then shows and focuses the main window.
    virtual Status close_splashscreen() = 0;
    virtual Result<bool> is_fullscreen() = 0;
    virtual Status set_fullscreen(bool on) = 0;
};

// "ana pencere bulunamadi"
inline constexpr const char* kMainWindowMissing = "ana pencere bulunamadi";

}  // namespace tavolin::app
