/*
 * Reads, deletes and serialises rows of the cart_drafts table. Both single-draft lookups go
 * through first_draft, which puts a condition behind kCartDraftColumns and has cart_draft_from_row
 * fill a CartDraft by column position. A change to that column list therefore needs the same
 * change to the indexes there.
 */
#include "core/pos/orders/cart_drafts.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/pos/store/row_read.hpp"

namespace tavolin::orders {
namespace {

using store::col;
using store::or_null;

// The condition becomes part of the SQL text, so it must be fixed text; values go in args and are
// referred to by placeholders.
template <class... Args>
Result<std::optional<CartDraft>> first_draft(store::Connection& conn, std::string_view condition, const Args&... args) {
    return store::first_row<CartDraft>(conn,
                                       fmt::format("SELECT {} FROM cart_drafts WHERE {}", kCartDraftColumns, condition),
                                       cart_draft_from_row, args...);
}

}  // namespace

Result<CartDraft> cart_draft_from_row(const store::Statement& row) {
    CartDraft d;
    // One error slot is shared by all the column reads and checked after the last, so a partly
    // filled draft is not returned.
    std::optional<Error> e;
    col(row, 0, d.id, e);
    col(row, 1, d.label, e);
    col(row, 2, d.status, e);
    col(row, 3, d.mode, e);
    col(row, 4, d.lines_json, e);
    col(row, 5, d.staff_id, e);
    col(row, 6, d.created_at, e);
    col(row, 7, d.updated_at, e);
    if (e) return fail(std::move(*e));
    return d;
}

Result<std::optional<CartDraft>> cart_draft_active(store::Connection& conn, std::string_view mode) {
    return first_draft(conn, "status = 'active' AND mode = ?1", mode);
}

Status cart_draft_delete_active(store::Connection& conn, std::string_view mode) {
    return conn.execute("DELETE FROM cart_drafts WHERE status = 'active' AND mode = ?1", mode);
}

Result<CartDraft> cart_draft_by_id(store::Connection& conn, std::int64_t id) {
    auto draft = first_draft(conn, "id = ?1", id);
    if (!draft) return fail(std::move(draft.error()));
    // Turns an absent row into an error, so callers that need the draft have one failure path.
    if (!*draft) return fail(fmt::format("sepet bulunamadı: {}", id));
    return std::move(**draft);
}

void to_json(nlohmann::ordered_json& j, const CartDraft& d) {
    j = nlohmann::ordered_json::object();
    j["id"] = d.id;
    j["label"] = or_null(d.label);
    j["status"] = d.status;
    j["mode"] = d.mode;
    j["lines_json"] = d.lines_json;
    j["staff_id"] = or_null(d.staff_id);
    j["created_at"] = d.created_at;
    j["updated_at"] = d.updated_at;
}

}  // namespace tavolin::orders
