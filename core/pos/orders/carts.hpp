#pragma once

// The rules of the sale screens' carts over the cart drafts: one active cart per mode, saved and loaded again,
// and at most 20 parked carts over all modes, resumed or discarded later. Carts never leave the device: nothing
// here writes to the outbox or looks at permissions. Every operation runs on the caller's connection under the
// caller's lock, held for the whole operation, so a count-then-insert cannot interleave with another writer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/pos/orders/cart_drafts.hpp"
#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"
#include "core/util/time.hpp"

namespace tavolin::orders {

inline constexpr std::int64_t kMaxParkedCarts = 20;

// The user interface's lines text after a Unicode trim is "" or "[]" (park), or also "{}" or "null" (save).
bool cart_lines_blank_for_park(std::string_view lines_json);
bool cart_lines_blank_for_save(std::string_view lines_json);

// Writes the mode's active cart with the lines as sent (created_at kept on a rewrite) and reads it back; a blank
// cart deletes it instead and gives none.
Result<std::optional<CartDraft>> save_cart(store::Connection& conn, std::string_view mode,
                                           const std::string& lines_json, SysTime now);

// A new parked cart with the trimmed label, else "Park <parked count + 1>"; the mode's active cart goes in the
// same transaction. Refuses a blank cart ("boş sepet park edilemez") and a 21st parked cart.
Result<CartDraft> park_cart(store::Connection& conn, std::string_view mode, const std::string& lines_json,
                            const std::optional<std::string>& label, SysTime now);

// Makes a parked cart its mode's active one (label dropped). Refuses a cart that is not parked and a mode that
// already has an active cart; an unknown id is the store's no-row failure.
Result<CartDraft> resume_cart(store::Connection& conn, std::int64_t id, SysTime now);

// Deletes the cart whatever its status; an unknown id is no failure.
Status discard_cart(store::Connection& conn, std::int64_t id);

// Every parked cart of every mode, newest update first.
Result<std::vector<CartDraft>> parked_carts(store::Connection& conn);
// Parked carts over all modes; 0 when the count cannot be read.
std::int64_t parked_cart_count(store::Connection& conn);

}  // namespace tavolin::orders
