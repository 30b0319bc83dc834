#pragma once

// The key/value meta store: every loose value of the program that is not a row of a domain table. Values are
// texts: flags "1"/"0", whole numbers in plain decimal, reals in the shortest text that reads back as the same
// double (json::format_double_plain), an unset optional text as the empty text. The caller holds the connection
// lock; these take no lock of their own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/pos/store/sqlite.hpp"

namespace tavolin::store {

// The stored text, or none. A failed read (prepare, bind, step, a value that is not text) also gives none: most
// readers treat an unreadable key as a missing one and never see an error.
std::optional<std::string> meta_get(Connection& conn, std::string_view key);
// The same read for the callers that act on a failure: none only for a missing key.
Result<std::optional<std::string>> meta_get_checked(Connection& conn, std::string_view key);

// One upsert; the database error is returned. Several calls share a transaction only when the caller opened one.
Status meta_set(Connection& conn, std::string_view key, std::string_view value);
// Removes the key; a key that is not set is no error.
Status meta_delete(Connection& conn, std::string_view key);

// none for a missing key; false exactly for the text "0"; every other text (the empty text, "00", "false") true.
std::optional<bool> meta_flag(Connection& conn, std::string_view key);

// A signed 64-bit decimal: one optional leading '+' or '-', then one or more ASCII digits and nothing else (no
// blanks); leading zeros allowed; out of range gives none.
std::optional<std::int64_t> parse_i64_decimal(std::string_view text);

// The logged-in cashier's staff row id from `active_staff_id`; none when missing or not a decimal.
std::optional<std::int64_t> load_active_staff_id(Connection& conn);

}  // namespace tavolin::store
