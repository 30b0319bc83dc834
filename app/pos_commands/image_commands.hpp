#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "app/dispatch/app.hpp"
#include "app/dispatch/command_helpers.hpp"
#include "app/dispatch/command_table.hpp"
#include "core/util/error.hpp"

namespace tavolin::app {

// The product pictures: pos_menu_images_warm, pos_menu_image_path.
void register_image_commands(CommandTable& table);

// The picture cache folder: urun-gorsel in the program's per-user cache folder. Not created.
Result<std::filesystem::path> image_cache_folder();

// Downloads the pending pictures of those items and waits for the run (downloads and trim); null. Failures only
// go to standard error.
Result<nlohmann::ordered_json> pos_menu_images_warm(App& app, std::vector<std::int64_t> ids);
// The item's stored picture path, as stored; null when it has none or there is no such item.
Result<nlohmann::ordered_json> pos_menu_image_path(App& app, std::int64_t id);

// The image run that follows every background sync pass. Runs are coalesced: while one runs, further requests
// leave a single run waiting behind it.
std::shared_ptr<BackgroundImageRun> background_image_run();

}  // namespace tavolin::app
