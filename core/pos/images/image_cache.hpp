#pragma once

// The product-picture cache: menu items whose picture address is known and whose current version is not yet on
// this device are downloaded into the cache folder, recorded in `image_local` and announced to the user
// interface; the folder is then kept under its size limit. The store lock is held only for the pending list and
// each single update; no network or file work happens under it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>
#include <vector>

#include "core/pos/images/picture_fetch.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/util/error.hpp"

namespace tavolin::images {

inline constexpr std::uintmax_t kMaxCacheBytes = 209715200;
inline constexpr std::chrono::seconds kPartMaxAge{86400};
inline constexpr int kDownloadSlots = 3;

// The textual rule of a picture address: "https://" exactly, and a host that is not local, private or reserved
// (IPv4 forms that are not a dotted quad count as refused). A name is not resolved here.
bool is_allowed_image_url(std::string_view url);
// The extension kept for a picture of that address: jpg, jpeg, png, gif or webp, else "jpg".
std::string image_extension(std::string_view url);
// First 20 hex digits of SHA-256 of the uid, "-", the version, ".", the extension.
std::string image_file_name(std::string_view uid, std::int64_t rev, std::string_view url);
// The bytes begin with a JPEG, PNG, GIF or WebP signature.
bool looks_like_picture(std::string_view bytes);

struct PendingImage {
    std::int64_t id = 0;
    std::string uid;
    std::int64_t rev = 0;
    std::string url;
};

// Items with an address and a uid whose current version is not cached, in the database's order.
Result<std::vector<PendingImage>> pending_images(store::Connection& conn);

// The cached picture's path of the item, or none for an item with none or no such item.
Result<std::optional<std::string>> cached_image_path(store::Connection& conn, std::int64_t id);

// Announces a cached picture ("menu:image-ready" {id, path}); its failure is the caller's to ignore.
using Announce = std::function<void(std::int64_t id, const std::string& path)>;

struct ImageRun {
    store::StoreHandle store;
    // The cache folder (<cache>/<app id>/urun-gorsel), resolved when a run has work.
    std::function<Result<std::filesystem::path>()> folder;
    FetchOptions fetch;
    Announce announce;
};

using DownloadLimiter = std::counting_semaphore<kDownloadSlots>;

// One item: waits for a slot of the run's limiter, downloads into a partial file of its own and renames it, then
// records and announces the path. A file of the same uid and version already there is recorded without a request.
Status download_menu_image(const PendingImage& item, const std::filesystem::path& folder, const ImageRun& run,
                           DownloadLimiter& limiter);

// Downloads the pending pictures (of `ids` only, when given) with at most three at once, then trims the folder.
// Failures are written to standard error and leave the item pending.
void sync_menu_images(const ImageRun& run, const std::optional<std::vector<std::int64_t>>& ids = std::nullopt);

// Removes partial files older than a day, then the oldest pictures by last-write time until the folder holds at
// most `limit` bytes.
void trim_image_folder(const std::filesystem::path& folder, std::uintmax_t limit = kMaxCacheBytes);

}  // namespace tavolin::images
