#pragma once

#include <string>

#include "core/pos/store/sqlite.hpp"

namespace tavolin::store {

// The device's identity, created once (a random UUID) and kept for the life of the database. A stored non-empty
// value is returned unchanged; a missing or empty one is replaced. The caller holds the connection lock across the
// read and the write.
Result<std::string> ensure_device_id(Connection& conn);

// The prefix of local order references: "POS" when none (or an empty one) is stored.
Result<std::string> ensure_device_prefix(Connection& conn);

}  // namespace tavolin::store
