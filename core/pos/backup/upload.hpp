#pragma once

// The upload of one backup to the cloud: one POST of the whole file, no retry, the outcome only logged.

#include <chrono>
#include <string>

#include "core/config/config.hpp"
#include "core/util/time.hpp"

namespace tavolin::backup {

inline constexpr std::chrono::seconds kUploadTimeout{60};

// POST <api base>/api/v1/pos/backup with the file as body and the headers X-Backup-Filename, X-Backup-Sha256 and
// X-Backup-Taken-At (`now`). Does nothing for an unpaired device or an empty file.
void upload_backup(const config::Config& config, const std::string& path, SysTime now);

}  // namespace tavolin::backup
