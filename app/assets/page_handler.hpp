#pragma once

#include "app/ipc/ipc_server.hpp"

namespace tavolin::assets {

// Serves the embedded user interface to the IPC server: every non-/ipc GET goes here.
app::PageHandler ui_page_handler();

}  // namespace tavolin::assets
