/*
 * Sends one backup file to the cloud API and turns whatever happens into log lines. upload_backup
 * is the entry: it skips unpaired devices and logs the error that send_backup returns, so its
 * caller learns nothing of a failure. send_backup holds the whole file in memory, gathers the
 * header values, creates the client and judges the answer by its HTTP status.
 */
#include "core/pos/backup/upload.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <system_error>

#include "core/config/logging.hpp"
#include "core/pos/backup/backup.hpp"
#include "core/pos/backup/file_copy.hpp"
#include "core/util/http_client.hpp"
#include "core/util/text.hpp"

namespace tavolin::backup {
namespace {

constexpr std::string_view kLogTarget = "sorvata_agent_core::pos::backup";

// All trailing slashes go first, so "host", "host/" and "host//" give the same address.
std::string upload_url(std::string base) {
    while (base.ends_with('/')) base.pop_back();
    return base + "/api/v1/pos/backup";
}

Status send_backup(const config::Config& config, const std::string& path, SysTime now) {
    auto bytes = read_file_bytes(path);
    if (!bytes) return fail(fmt::format("yedek okunamadı ({}): {:#}", path, bytes.error()));
    if (bytes->empty()) return {};

    // A failed hash does not stop the upload; the checksum header is then sent empty.
    const std::string sha = sha256_file_hex(path).value_or("");
    const std::filesystem::path p(path);
    std::string name = p.filename().string();
    if (name.empty() || !is_valid_utf8(name)) name = "backup.db";

    auto client = http::Client::create({.user_agent = "", .timeout = kUploadTimeout});
    // When a client with the upload timeout cannot be created, one with default settings is tried
    // before giving up.
    if (!client) client = http::Client::create({});
    if (!client) return fail(fmt::format("yedek yükleme isteği başarısız: {:#}", client.error()));

    http::Request request;
    request.method = "POST";
    request.url = upload_url(trim(config.api_base));
    request.bearer_token = trim(config.device_token);
    request.headers = {{"Content-Type", "application/octet-stream"},
                       {"X-Backup-Filename", name},
                       {"X-Backup-Sha256", sha},
                       {"X-Backup-Taken-At", format_rfc3339(now)}};
    request.body = std::move(*bytes);
    auto response = client->send(request);
    if (!response) return fail(fmt::format("yedek yükleme isteği başarısız: {:#}", response.error()));
    if (!response->is_success()) return fail(fmt::format("yedek yükleme sunucu hatası: HTTP {}", response->status));

    // This parse does not throw: invalid JSON gives a value that is not an object. The body only
    // decides whether the debug line is written; any success status already counts as uploaded.
    const auto body = nlohmann::json::parse(response->body, nullptr, false);
    if (body.is_object()) {
        auto ok = body.find("ok");
        if (ok != body.end() && ok->is_boolean() && ok->get<bool>()) {
            log::debug(kLogTarget, "S041b(c): yedek buluta yüklendi: {}", path);
        }
    }
    return {};
}

}  // namespace

void upload_backup(const config::Config& config, const std::string& path, SysTime now) {
    if (!config::is_paired(config)) return;
    if (auto s = send_backup(config, path, now); !s) {
        log::warn(kLogTarget, "S041b(c): yedek bulut yükleme hatası: {}", s.error());
    }
}

}  // namespace tavolin::backup
