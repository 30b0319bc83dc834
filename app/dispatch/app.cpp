#include "app/dispatch/app.hpp"

namespace tavolin::app {

// The updater's host and key are build settings; a build without them checks no feed and installs nothing.
nlohmann::json default_app_config() {
    return {{"version", TAVOLIN_APP_VERSION},
            {"plugins",
             {{"updater",
               {{"active", TAVOLIN_UPDATER_ACTIVE != 0},
                {"endpoint_host", TAVOLIN_UPDATE_HOST},
                {"pubkey", TAVOLIN_UPDATE_PUBKEY}}}}}};
}

}  // namespace tavolin::app
