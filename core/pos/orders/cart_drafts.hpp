#pragma once

// Cart drafts: the basket being built on a sale screen, kept so that it survives a restart (the mode's active
// draft) and so that a basket can be put aside and taken up later (a parked draft). The store side only; the cart
// commands keep at most one active draft per mode, the table does not. Every operation runs on the caller's
// connection under the caller's lock.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"

namespace tavolin::orders {

struct CartDraft {
    std::int64_t id = 0;
    std::optional<std::string> label;  // given when parking; none for the active draft
    std::string status;                // "active" or "parked"
    std::string mode;                  // the screen the basket belongs to
    std::string lines_json;            // the lines exactly as the user interface sent them
    std::optional<std::int64_t> staff_id;
    std::string created_at;
    std::string updated_at;

    friend bool operator==(const CartDraft&, const CartDraft&) = default;
};

// The columns of every query that returns drafts, in the order cart_draft_from_row reads them.
inline constexpr std::string_view kCartDraftColumns =
    "id, label, status, mode, lines_json, staff_id, created_at, updated_at";

// One row of kCartDraftColumns; a column of another type is a failure.
Result<CartDraft> cart_draft_from_row(const store::Statement& row);

// The active draft of the mode (the first row found), or none.
Result<std::optional<CartDraft>> cart_draft_active(store::Connection& conn, std::string_view mode);
// Deletes the mode's active drafts; parked drafts and other modes stay. Deleting nothing is no failure.
Status cart_draft_delete_active(store::Connection& conn, std::string_view mode);
// A missing id is the store's no-row failure, not none.
Result<CartDraft> cart_draft_by_id(store::Connection& conn, std::int64_t id);

// The keys of the columns, in the same order; absent values are null.
void to_json(nlohmann::ordered_json& j, const CartDraft& draft);

}  // namespace tavolin::orders
