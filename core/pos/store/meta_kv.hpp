#pragma once

// Minimal access to the meta table for start-up (device identity, markers); the full meta store is built on the
// same two statements.

#include <optional>
#include <string>
#include <string_view>

#include "core/pos/store/sqlite.hpp"

namespace tavolin::store::detail {

// The stored text, or none when the key is missing or cannot be read as text.
std::optional<std::string> read_meta(Connection& conn, std::string_view key);
Status write_meta(Connection& conn, std::string_view key, std::string_view value);

}  // namespace tavolin::store::detail
