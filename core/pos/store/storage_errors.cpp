/*
 * Turns the raw text of a storage error into a message the user can act on, by searching it for
 * SQLite's fixed English phrases; the first check that matches decides the message.
 */
#include "core/pos/store/storage_errors.hpp"

#include <fmt/format.h>

namespace tavolin::store {

std::optional<std::string> storage_error_text(std::string_view raw, const std::filesystem::path& db_path,
                                              const std::filesystem::path& backups_folder) {
    const std::string file = db_path.string();
    const std::string folder = db_path.parent_path().string();
    // Searches anywhere in the text, so words added before or after SQLite's message do no harm.
    // The match is case-sensitive.
    auto has = [&](std::string_view part) { return raw.find(part) != std::string_view::npos; };
    if (has("database or disk is full")) {
        return fmt::format("Disk dolu: {} klasörüne yazılamıyor. Diskte yer açıp tekrar deneyin.", folder);
    }
    if (has("readonly database")) {
        return fmt::format("Veritabanı salt okunur: {} yazılamıyor. Dosyanın ve {} klasörünün izinlerini denetleyin.",
                           file, folder);
    }
    // Two SQLite messages share one answer, because restoring a backup is the remedy for both.
    if (has("database disk image is malformed") || has("file is not a database")) {
        return fmt::format("Veritabanı dosyası bozuk: {}. {} klasöründeki bir yedekten geri yükleyin.", file,
                           backups_folder.string());
    }
    if (has("disk I/O error")) {
        return fmt::format("Disk okuma/yazma hatası: {}. Diski ve bağlantısını denetleyin.", file);
    }
    return std::nullopt;
}

}  // namespace tavolin::store
