/*
 * Asks the feed for an update and carries a chosen one through to installation. Updater::install
 * repeats the check under its lock, so the manifest it acts on is fresh, and hands it to
 * download_and_install. That method parses the key and signature first, then streams the package
 * to disk while hashing the same bytes, and calls install_package once verify_package agrees. The
 * stream callbacks report their refusals through shared local flags, which are read after the
 * stream ends.
 */
#include "core/update/updater.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <stop_token>

#include "core/config/paths.hpp"
#include "core/config/token_store.hpp"
#include "core/update/signature.hpp"
#include "core/util/http_client.hpp"

namespace tavolin::update {
namespace fs = std::filesystem;

namespace {

constexpr auto kFeedTimeout = std::chrono::seconds(15);

// The last path segment of the package's address, when it is a plain .tar.gz file name.
std::optional<std::string> package_file_name(std::string_view url) {
    url = url.substr(0, url.find_first_of("?#"));
    const auto slash = url.rfind('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view name = url.substr(slash + 1);
    // The name is later joined to the download directory. Refusing a leading dot and, below, all
    // but letters, digits, dot, dash and underscore keeps the file directly inside it; "%2F" fails
    // on the percent sign.
    if (name.empty() || name.front() == '.' || name.size() > 200 || !name.ends_with(".tar.gz")) return std::nullopt;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == '_';
        if (!ok) return std::nullopt;
    }
    return std::string(name);
}

Result<http::Client> client() {
    return http::Client::create({.user_agent = "tavolin-updater", .timeout = kFeedTimeout});
}

}  // namespace

std::string feed_host(std::string_view built_in) {
    const char* env = std::getenv("TAVOLIN_UPDATE_URL");
    // An empty variable counts as unset, so it cannot be used to switch the feed off.
    if (env && *env) return env;
    return std::string(built_in);
}

fs::path default_download_dir() {
    auto cache = config::app_cache_dir();
    // Without a cache directory the path is relative, and so depends on the working directory.
    return (cache ? *cache : fs::path(".cache") / std::string(config::kAppIdentifier)) / "updates";
}

Result<std::optional<Manifest>> Updater::check() {
    const std::string url = feed_url(config_.host, config_.running_version);
    // No feed is an ordinary "no update", not an error.
    if (url.empty()) return std::optional<Manifest>{};
    if (!url_allowed(url)) return fail("güncelleme sunucusunun adresi güvenli değil (https gerekir)");
    auto http = client();
    if (!http) return fail(std::move(http.error()));
    auto answer = http->get(url);
    if (!answer) return fail(std::move(answer.error()).context("güncelleme sunucusuna ulaşılamadı"));
    // With body_error set the answer is given up before its status or body is looked at.
    if (answer->body_error) return fail(Error(*answer->body_error).context("güncelleme sunucusuna ulaşılamadı"));
    return read_feed_answer(answer->status, answer->body, config_.running_version);
}

Status Updater::install(std::string_view version, const ProgressFn& progress) {
    // A second caller is refused at once instead of waiting. The lock is held until this function
    // returns, so it covers the download and the installation too.
    std::unique_lock lock(install_mu_, std::try_to_lock);
    if (!lock) return fail("güncelleme zaten kuruluyor");
    // The local conditions are tested before the feed is asked, so an install that cannot succeed
    // causes no network traffic.
    auto layout = self_updating_install(config_.exe, config_.running_version);
    if (!layout) return fail(std::string(kNotSelfUpdating));
    if (config_.public_key.empty()) return fail(std::string(kNoSigningKey));
    auto offered = check();
    if (!offered) return fail(std::move(offered.error()));
    // The caller picked `version` from an earlier answer. If the feed has since moved on, this
    // fails rather than installing something the caller did not choose.
    if (!*offered || (*offered)->version != version) return fail(fmt::format("{} sürümü artık sunulmuyor", version));
    return download_and_install(*layout, **offered, progress);
}

Status Updater::download_and_install(const InstallLayout& layout, const Manifest& manifest,
                                     const ProgressFn& progress) {
    // Key, signature and file name are all checked before a directory is made or a byte is
    // downloaded.
    auto key = read_public_key(config_.public_key);
    if (!key) return fail(std::move(key.error()));
    auto signature = read_signature(manifest.signature);
    if (!signature) return fail(std::move(signature.error()));
    const auto file_name = package_file_name(manifest.url);
    if (!file_name) return fail("güncelleme paketinin adı geçersiz (.tar.gz bekleniyor)");

    std::error_code ec;
    fs::create_directories(config_.download_dir, ec);
    if (ec) return fail(fmt::format("indirme klasörü oluşturulamadı: {}", ec.message()));
    const fs::path file = config_.download_dir / *file_name;
    // Whatever goes wrong from here, the download does not stay behind.
    struct Cleanup {
        fs::path path;
        ~Cleanup() {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    } cleanup{file};

    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) return fail("güncelleme paketi kaydedilemedi");
    auto http = client();
    if (!http) return fail(std::move(http.error()));
    PackageHasher hasher;
    std::uintmax_t received = 0;
    bool too_large = false;
    bool write_failed = false;
    std::stop_source stop;
    http::StreamHandlers handlers;
    // False turns the response down. The reason is recovered after the stream: too_large for the
    // size, the head's status for anything but 200.
    handlers.on_head = [&](const http::Response& head) {
        if (head.status != 200) return false;
        std::optional<std::uintmax_t> length;
        if (auto text = head.header("Content-Length")) {
            try {
                // stoull throws on text that is not a number or does not fit. The length is then
                // treated as unknown, and the running count in on_chunk still holds the limit.
                length = std::stoull(*text);
            } catch (...) {
                length.reset();
            }
        }
        if (length && *length > config_.max_package_bytes) {
            too_large = true;
            return false;
        }
        nlohmann::ordered_json started{{"event", "Started"}, {"contentLength", nullptr}};
        if (length) started["contentLength"] = *length;
        if (progress) progress(started);
        return true;
    };
    handlers.on_chunk = [&](std::string_view chunk) {
        // Ignores chunks that still arrive after a stop was requested.
        if (too_large || write_failed) return;
        received += chunk.size();
        // Counted before writing, so the file cannot grow past the limit. With the default of
        // 536,870,912 bytes, a chunk that brings the total to 536,870,913 is dropped whole.
        if (received > config_.max_package_bytes) {
            too_large = true;
            stop.request_stop();
            return;
        }
        hasher.update(chunk);
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        if (!out) {
            write_failed = true;
            stop.request_stop();
            return;
        }
        if (progress) progress({{"event", "Progress"}, {"chunkLength", chunk.size()}});
    };
    handlers.idle = kFeedTimeout;
    handlers.stop = stop.get_token();
    http::Request request;
    request.url = manifest.url;
    auto streamed = http->stream(request, handlers);
    // Closing flushes what is still buffered, and a failure there shows up in `!out` below. It
    // must also come before install_package reads the file.
    out.close();
    // The two flags are tested first because they are why the stream was stopped; otherwise the
    // user would read about a broken download.
    if (too_large) return fail("güncelleme paketi 512 MiB sınırını aşıyor");
    if (write_failed || !out) return fail("güncelleme paketi kaydedilemedi");
    if (!streamed) return fail(std::move(streamed.error()).context("güncelleme paketi indirilemedi"));
    if (streamed->head.status != 200) {
        return fail(fmt::format("güncelleme paketi indirilemedi: HTTP {}", streamed->head.status));
    }
    if (streamed->end != http::StreamEnd::finished || streamed->read_error) {
        return fail("güncelleme paketi yarım indi");
    }
    // Means that the download is complete. Verification and installation are still to come and can
    // fail after this event.
    if (progress) progress({{"event", "Finished"}});

    // File name and version come from the manifest and must both appear in the signed comment, so
    // a validly signed older package cannot be passed off as this version.
    if (auto verified = verify_package(*key, *signature, hasher.finish(), *file_name, manifest.version); !verified) {
        return verified;
    }
    return install_package(layout, file, manifest.version, config_.unpack);
}

}  // namespace tavolin::update
