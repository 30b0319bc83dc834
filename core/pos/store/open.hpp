#pragma once

#include <filesystem>
#include <string_view>

#include "core/pos/store/sqlite.hpp"
#include "core/pos/store/store_handle.hpp"

namespace tavolin::store {

// The database file's name inside the data folder.
inline constexpr std::string_view kPosDbFileName = "sorvata_pos.db";

// Read-write, create, URI names, and no mutex inside SQLite: the StoreHandle lock serialises every use.
inline constexpr int kPosDbOpenFlags = 0x8046;

// Pages of write-ahead log at which it is checkpointed.
inline constexpr int kWalCheckpointPages = 512;

// The connection's pragma block: WAL, foreign keys on, 5 s busy timeout, synchronous FULL (a committed sale must
// survive a power cut), and explicit memory limits for the one long-lived connection.
Status apply_pragmas(Connection& conn);

// Opens the database at db_path, sets it up, brings the schema to the current version, prepares the device
// identity, removes the demonstration menu once and logs out the cashier of the previous run. Run once per
// process, before any other user of the database exists. A missing folder is created (mode 0700), a new file
// with mode 0600.
Result<StoreHandle> open_pos_db(const std::filesystem::path& db_path);

}  // namespace tavolin::store
