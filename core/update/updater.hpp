#pragma once

// The self-updater: asks the feed for a newer version, downloads its package, verifies the signature and puts the
// new version in place. Nothing downloaded is unpacked before its signature is good.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/update/install.hpp"
#include "core/update/manifest.hpp"
#include "core/util/error.hpp"

namespace tavolin::update {

inline constexpr std::string_view kNoSigningKey = "güncelleme imza anahtarı tanımlı değil";

struct UpdaterConfig {
    std::string host;        // the feed's host; empty: no feed
    std::string public_key;  // base64 of the minisign public-key file; empty: nothing is installed
    std::string running_version;
    std::filesystem::path exe;           // the running executable
    std::filesystem::path download_dir;  // $XDG_CACHE_HOME/<id>/updates
    std::uintmax_t max_package_bytes = std::uintmax_t{512} << 20;
    UnpackLimits unpack;
};

// {"event": "Started", "contentLength"}, {"event": "Progress", "chunkLength"}, {"event": "Finished"}.
using ProgressFn = std::function<void(const nlohmann::ordered_json&)>;

// The feed host: TAVOLIN_UPDATE_URL when set, else the built-in one.
std::string feed_host(std::string_view built_in);

// $XDG_CACHE_HOME/<app id>/updates (~/.cache when the variable is unset or not absolute).
std::filesystem::path default_download_dir();

class Updater {
public:
    explicit Updater(UpdaterConfig config) : config_(std::move(config)) {}

    // The update on offer, nullopt when none (or no feed).
    Result<std::optional<Manifest>> check();
    // Downloads, verifies and installs `version`, which the feed must still offer. Returns once it is in place.
    Status install(std::string_view version, const ProgressFn& progress);

    [[nodiscard]] const UpdaterConfig& config() const { return config_; }

private:
    Status download_and_install(const InstallLayout& layout, const Manifest& manifest, const ProgressFn& progress);

    UpdaterConfig config_;
    std::mutex install_mu_;  // one install at a time
};

}  // namespace tavolin::update
