#pragma once

// What the commands that call the cloud themselves (kitchen board, reservations, customer lookup, coupons) take
// from the application state.

#include <chrono>

#include "app/dispatch/app.hpp"
#include "core/pos/sync/sync_client.hpp"

namespace tavolin::app {

// The time-out of each such call; the setup step puts none, so the sync's 15 s hold. Tests put a shorter one.
struct DirectCloudBound {
    std::chrono::milliseconds timeout{sync::kSyncRequestTimeout};
};

std::chrono::milliseconds direct_cloud_timeout(const App& app);

}  // namespace tavolin::app
