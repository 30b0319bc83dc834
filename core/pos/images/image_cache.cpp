/*
 * Fills the local picture cache of the menu: items with a picture URL but no recorded file are
 * fetched, stored in one folder and recorded in menu_items. sync_menu_images reads the pending
 * list, shares it among a few workers and trims the folder after they have all finished. Each
 * worker calls download_menu_image, which checks the URL, fetches only if the file is absent, then
 * records and announces the path. The store is used just for short reads and writes, not during a
 * download.
 */
#include "core/pos/images/image_cache.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <system_error>
#include <thread>
#include <tuple>

#include "core/config/logging.hpp"
#include "core/util/crypto.hpp"

namespace tavolin::images {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "sorvata_agent_core::pos::images";

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Changes only A to Z, so the result does not depend on the locale and other bytes stay as they
// are.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Frees the slot however the item ends.
class Slot {
public:
    explicit Slot(DownloadLimiter& limiter) : limiter_(limiter) { limiter_.acquire(); }
    ~Slot() { limiter_.release(); }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

private:
    DownloadLimiter& limiter_;
};

// The stream is closed before the last check because buffered bytes may be written only then; a
// full disk would otherwise go unnoticed.
Status write_whole(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return fail(fmt::format("geçici dosya açılamadı: {}", path.string()));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) return fail(fmt::format("geçici dosya yazılamadı: {}", path.string()));
    return {};
}

// The bytes are checked before anything touches the disk, then written under a partial name and
// renamed. As both names are in one folder, the final name appears only with the whole content. A
// partial file left by a failure is cleared later by trim_image_folder.
Status fetch_into(const PendingImage& item, const fs::path& folder, const std::string& name, const fs::path& final_path,
                  const ImageRun& run) {
    auto bytes = fetch_picture(item.url, run.fetch);
    if (!bytes) return fail(std::move(bytes.error()));
    // An HTML page or an SVG under a picture's name would be shown as a broken picture for good.
    if (!looks_like_picture(*bytes)) return fail("indirilen dosya bir resim değil");
    // Each download has a partial file of its own, so two runs fetching one item never mix their bytes.
    const fs::path part = folder / (name + "." + crypto::random_hex(4) + ".part");
    if (auto written = write_whole(part, *bytes); !written) return written;
    std::error_code ec;
    fs::rename(part, final_path, ec);
    if (ec) return fail(fmt::format("dosya yerine konamadı: {}", ec.message()));
    return {};
}

}  // namespace

bool is_allowed_image_url(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (!url.starts_with(scheme)) return false;
    std::string_view authority = url.substr(scheme.size());
    authority = authority.substr(0, authority.find_first_of("/?#"));
    // Whatever stands before the last '@' is user information and not the host: for
    // "shop@localhost" the host is localhost, which is refused below.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host;
    // An IPv6 address contains colons, so a bracketed host ends at ']' and not at the first ':',
    // which would otherwise be taken for the port.
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        host = close == std::string_view::npos ? authority : authority.substr(0, close + 1);
    } else {
        host = authority.substr(0, authority.find(':'));
    }
    if (host.empty()) return false;
    while (!host.empty() && host.front() == '[') host.remove_prefix(1);
    while (!host.empty() && host.back() == ']') host.remove_suffix(1);
    // A host that parses as an IP address is decided here alone; the name rules below apply to the
    // rest.
    if (auto ip = parse_ip(host)) return is_public_address(*ip);
    if (is_loose_ipv4(host)) return false;
    // Host names ignore case, so "LocalHost" has to be compared in lower case.
    const std::string name = ascii_lower(host);
    return !name.empty() && name != "localhost" && !name.ends_with(".local") && !name.ends_with(".internal");
}

std::string image_extension(std::string_view url) {
    // The query is cut off first, then the folders, so that only a dot in the last path part
    // counts. "/a/photo.PNG?w=200" gives "png", while "/v1.2/photo" and "/a/logo.svg" give "jpg".
    std::string_view path = url.substr(0, url.find_first_of("?#"));
    if (const auto slash = path.rfind('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
    const auto dot = path.rfind('.');
    if (dot == std::string_view::npos) return "jpg";
    const std::string_view ext = path.substr(dot + 1);
    if (ext.empty() || ext.size() > 5 || !std::all_of(ext.begin(), ext.end(), is_ascii_alnum)) return "jpg";
    // Only picture types are kept, so the picture route never serves a page or a script under a picture's name.
    const std::string lower = ascii_lower(ext);
    static constexpr std::string_view kept[] = {"jpg", "jpeg", "png", "gif", "webp"};
    return std::find(std::begin(kept), std::end(kept), lower) != std::end(kept) ? lower : "jpg";
}

// The uid is hashed, so none of its characters reach the file name. A new revision makes a new
// name, so a file of an older revision is not taken for the current one.
std::string image_file_name(std::string_view uid, std::int64_t rev, std::string_view url) {
    return fmt::format("{}-{}.{}", crypto::sha256_hex(uid).substr(0, 20), rev, image_extension(url));
}

// Tests the leading bytes of JPEG, PNG, GIF and WebP. In WebP a four-byte size stands between
// "RIFF" and "WEBP", hence offset 8; the length is tested first because substr throws when its
// start lies past the end.
bool looks_like_picture(std::string_view b) {
    return b.starts_with("\xFF\xD8\xFF") || b.starts_with("\x89PNG\r\n\x1A\n") || b.starts_with("GIF87a") ||
           b.starts_with("GIF89a") || (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP");
}

Result<std::vector<PendingImage>> pending_images(store::Connection& conn) {
    // Pending means that image_local is NULL. Items without a uid are left out since the file name
    // is built from it, and a missing revision counts as 0.
    auto rows = conn.query_rows<std::int64_t, std::string, std::int64_t, std::string>(
        "SELECT id, uid, COALESCE(image_rev, 0), image_url FROM menu_items "
        "WHERE image_local IS NULL AND image_url IS NOT NULL AND uid IS NOT NULL");
    if (!rows) return fail(std::move(rows.error()));
    std::vector<PendingImage> out;
    out.reserve(rows->size());
    for (auto& [id, uid, rev, url] : *rows) out.push_back(PendingImage{id, std::move(uid), rev, std::move(url)});
    return out;
}

// Gives the path as recorded and does not look whether the file is still on disk.
Result<std::optional<std::string>> cached_image_path(store::Connection& conn, std::int64_t id) {
    auto path = conn.query_value<std::optional<std::string>>("SELECT image_local FROM menu_items WHERE id = ?1", id);
    if (!path) return fail(std::move(path.error()));
    if (!*path) return std::optional<std::string>();
    return std::move(**path);
}

Status download_menu_image(const PendingImage& item, const fs::path& folder, const ImageRun& run,
                           DownloadLimiter& limiter) {
    // Held until the function returns, so a slot covers the fetch, the file write and the record
    // together.
    const Slot slot(limiter);
    // Checked before the folder is made or a request is sent.
    if (!is_allowed_image_url(item.url)) return fail(fmt::format("izin verilmeyen görsel host/şema: {}", item.url));
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(fmt::format("görsel klasörü oluşturulamadı: {}", ec.message()));
    const std::string name = image_file_name(item.uid, item.rev, item.url);
    const fs::path final_path = folder / name;
    // This version is already here (the local data were emptied and pulled again): recorded without a request.
    if (!fs::is_regular_file(final_path, ec)) {
        if (auto fetched = fetch_into(item, folder, name, final_path, run); !fetched) return fetched;
    }
    const std::string path = final_path.string();
    // A failed record or announcement leaves the file; the next run finds it and records it then.
    (void)run.store.with_unit([&](store::Connection& c) {
        // Until this succeeds image_local stays NULL, which is what brings the item back into the
        // pending list.
        return c.execute("UPDATE menu_items SET image_local = ? WHERE id = ?", path, item.id);
    });
    // Sent even if the record failed, since the file itself is in place.
    if (run.announce) run.announce(item.id, path);
    return {};
}

// Without ids all pending items are taken; with an empty list none are. Ids that are not pending
// are ignored. Failures are logged and not returned, and one failed item does not stop the others.
void sync_menu_images(const ImageRun& run, const std::optional<std::vector<std::int64_t>>& ids) {
    auto pending = run.store.with_unit([](store::Connection& c) { return pending_images(c); });
    if (!pending) {
        log::warn(kLogTarget, "urun gorseli warm: bekleyen liste okunamadi: {:#}", pending.error());
        return;
    }
    std::vector<PendingImage> items = std::move(*pending);
    if (ids) {
        std::erase_if(items,
                      [&](const PendingImage& i) { return std::find(ids->begin(), ids->end(), i.id) == ids->end(); });
    }
    if (items.empty()) return;
    auto folder = run.folder ? run.folder() : fail("önbellek klasörü bilinmiyor");
    if (!folder) {
        log::warn(kLogTarget, "urun gorseli warm: onbellek dizini cozulemedi: {:#}", folder.error());
        return;
    }

    // The items are taken in order by as many workers as the limiter has slots; every one is finished before
    // the trim.
    DownloadLimiter limiter(kDownloadSlots);
    // Each fetch-and-add hands out an index once, so no two workers take the same item and no lock
    // is needed around the list.
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next++; i < items.size(); i = next++) {
            const auto& item = items[i];
            if (auto done = download_menu_image(item, *folder, run, limiter); !done) {
                log::warn(kLogTarget, "urun gorseli indirilemedi (id={}, uid={}): {:#}", item.id, item.uid,
                          done.error());
            }
        }
    };
    {
        // jthread joins when the block ends. The workers use items, next and limiter by reference,
        // so those must outlive them.
        std::vector<std::jthread> workers;
        const std::size_t count = std::min<std::size_t>(items.size(), kDownloadSlots);
        // Starts at 1 because the calling thread is a worker too; a single item starts no extra
        // thread.
        for (std::size_t w = 1; w < count; ++w) workers.emplace_back(work);
        work();
    }
    trim_image_folder(*folder);
}

// Removes the files written longest ago until the total fits the limit. With a limit of 100 and
// sizes 60, 50 and 30 from oldest to newest, the total of 140 drops to 80 after the first removal
// and the other two stay.
void trim_image_folder(const fs::path& folder, std::uintmax_t limit) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return;
    struct Noted {
        fs::path path;
        std::uintmax_t size;
        fs::file_time_type written;
    };
    std::vector<Noted> files;
    std::uintmax_t total = 0;
    const auto now = fs::file_time_type::clock::now();
    fs::directory_iterator it(folder, ec);
    if (ec) {
        log::warn(kLogTarget, "urun gorseli LRU temizligi basarisiz: {}", ec.message());
        return;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) {
            log::warn(kLogTarget, "urun gorseli LRU temizligi basarisiz: {}", ec.message());
            return;
        }
        // Errors of a single entry are kept apart from those of the listing, so a file that
        // vanishes meanwhile is just passed over.
        std::error_code entry_ec;
        if (!it->is_regular_file(entry_ec)) continue;
        const auto written = it->last_write_time(entry_ec);
        if (entry_ec) continue;
        // Partial files do not count towards the total. A young one may belong to a download still
        // going on, so only those older than kPartMaxAge are removed.
        if (it->path().extension() == ".part") {
            if (std::chrono::duration_cast<std::chrono::seconds>(now - written) > kPartMaxAge) {
                fs::remove(it->path(), entry_ec);
            }
            continue;
        }
        const auto size = it->file_size(entry_ec);
        if (entry_ec) continue;
        files.push_back(Noted{it->path(), size, written});
        total += size;
    }
    if (total <= limit) return;
    std::stable_sort(files.begin(), files.end(), [](const Noted& a, const Noted& b) { return a.written < b.written; });
    for (const auto& file : files) {
        if (total <= limit) break;
        std::error_code removed;
        // The total shrinks only for a file that was really removed; after a failure the next
        // oldest is tried. The min keeps the unsigned total from wrapping below zero.
        if (fs::remove(file.path, removed) && !removed) total -= std::min(total, file.size);
    }
}

}  // namespace tavolin::images
