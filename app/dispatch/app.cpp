#include "app/dispatch/app.hpp"

namespace tavolin::app {

nlohmann::json default_app_config() { return {{"plugins", {{"updater", {{"active", true}}}}}}; }

}  // namespace tavolin::app
