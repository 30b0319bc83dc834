/*
 * Picks the time-out for direct cloud calls: a DirectCloudBound in the application state wins over
 * the sync default.
 */
#include "app/pos_commands/direct_cloud.hpp"

namespace tavolin::app {

std::chrono::milliseconds direct_cloud_timeout(const App& app) {
    const auto bound = app.state().get<DirectCloudBound>();
    return bound ? bound->timeout : std::chrono::milliseconds(sync::kSyncRequestTimeout);
}

}  // namespace tavolin::app
