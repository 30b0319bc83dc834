/*
 * Moves baskets between the active and the parked state in the cart_drafts table. save_cart writes
 * the mode's active row, park_cart stores a parked row and removes the active one, and resume_cart
 * makes a parked row active again. Each of them returns the row as reread from the table after the
 * write. That a mode has one active row rests on save_cart looking for one before it inserts and
 * on resume_cart refusing when one exists, so a new writer has to check as well.
 */
#include "core/pos/orders/carts.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/pos/store/meta.hpp"
#include "core/util/text.hpp"

namespace tavolin::orders {
namespace {

// Counts over all modes, so the parking limit is shared between the screens.
Result<std::int64_t> count_parked(store::Connection& conn) {
    auto n = conn.query_value<std::int64_t>("SELECT COUNT(*) FROM cart_drafts WHERE status = 'parked'");
    if (!n) return fail(std::move(n.error()));
    return n->value_or(0);
}

}  // namespace

bool cart_lines_blank_for_park(std::string_view lines_json) {
    const std::string t = trim(lines_json);
    // The text is compared, not parsed: "[ ]" with a space inside counts as filled.
    return t.empty() || t == "[]";
}

bool cart_lines_blank_for_save(std::string_view lines_json) {
    const std::string t = trim(lines_json);
    return cart_lines_blank_for_park(t) || t == "{}" || t == "null";
}

Result<std::optional<CartDraft>> save_cart(store::Connection& conn, std::string_view mode,
                                           const std::string& lines_json, SysTime now) {
    const std::optional<std::int64_t> staff = store::load_active_staff_id(conn);
    // The row is deleted rather than stored empty, because resume_cart refuses as long as the mode
    // has an active row.
    if (cart_lines_blank_for_save(lines_json)) {
        if (auto gone = cart_draft_delete_active(conn, mode); !gone) return fail(std::move(gone.error()));
        return std::optional<CartDraft>{};
    }
    const std::string at = format_rfc3339(now);
    auto existing =
        conn.query_value<std::int64_t>("SELECT id FROM cart_drafts WHERE status = 'active' AND mode = ?1", mode);
    if (!existing) return fail(std::move(existing.error()));
    std::int64_t id = 0;
    if (*existing) {
        // Updating in place keeps the draft's id and created_at through repeated saves.
        id = **existing;
        if (auto s =
                conn.execute("UPDATE cart_drafts SET lines_json = ?2, staff_id = ?3, updated_at = ?4 WHERE id = ?1", id,
                             lines_json, staff, at);
            !s) {
            return fail(std::move(s.error()));
        }
    } else {
        if (auto s = conn.execute(
                "INSERT INTO cart_drafts (label, status, mode, lines_json, staff_id, created_at, updated_at) "
                "VALUES (NULL, 'active', ?1, ?2, ?3, ?4, ?4)",
                mode, lines_json, staff, at);
            !s) {
            return fail(std::move(s.error()));
        }
        id = conn.last_insert_rowid();
    }
    auto saved = cart_draft_by_id(conn, id);
    if (!saved) return fail(std::move(saved.error()));
    return std::optional<CartDraft>(std::move(*saved));
}

Result<CartDraft> park_cart(store::Connection& conn, std::string_view mode, const std::string& lines_json,
                            const std::optional<std::string>& label, SysTime now) {
    const std::optional<std::int64_t> staff = store::load_active_staff_id(conn);
    // Checked with the park rule, under which "{}" and "null" are not blank, unlike in save_cart.
    if (cart_lines_blank_for_park(lines_json)) return fail("boş sepet park edilemez");
    auto parked = count_parked(conn);
    if (!parked) return fail(std::move(parked.error()));
    if (*parked >= kMaxParkedCarts) {
        return fail(
            fmt::format("en fazla {} sepet park edilebilir — önce bekleyenlerden birini tamamlayın", kMaxParkedCarts));
    }
    const std::string at = format_rfc3339(now);
    std::string name = label ? trim(*label) : std::string();
    // The number follows the current count and can recur once a parked cart is gone; the id, not
    // the label, identifies a cart.
    if (name.empty()) name = fmt::format("Park {}", *parked + 1);

    // The parked row and the removal of the active cart commit together: a basket is never both.
    auto tx = store::Transaction::begin(conn, store::Transaction::Mode::Immediate);
    if (!tx) return fail(std::move(tx.error()));
    if (auto s =
            conn.execute("INSERT INTO cart_drafts (label, status, mode, lines_json, staff_id, created_at, updated_at) "
                         "VALUES (?1, 'parked', ?2, ?3, ?4, ?5, ?5)",
                         name, mode, lines_json, staff, at);
        !s) {
        return fail(std::move(s.error()));
    }
    // Read before anything else can insert on this connection and replace the value.
    const std::int64_t id = conn.last_insert_rowid();
    // The parked lines come from the argument, not from the active row, so that row goes whatever
    // it holds.
    if (auto s = cart_draft_delete_active(conn, mode); !s) return fail(std::move(s.error()));
    if (auto s = tx->commit(); !s) return fail(std::move(s.error()));
    return cart_draft_by_id(conn, id);
}

Result<CartDraft> resume_cart(store::Connection& conn, std::int64_t id, SysTime now) {
    auto cart = cart_draft_by_id(conn, id);
    if (!cart) return fail(std::move(cart.error()));
    if (cart->status != "parked") return fail("bu sepet park edilmiş değil");
    // Looks at the cart's own mode, so a filled basket on another screen does not block resuming.
    auto active = cart_draft_active(conn, cart->mode);
    if (!active) return fail(std::move(active.error()));
    if (*active) return fail("ekranda dolu bir sepet var — önce onu tamamlayın veya park edin");
    // The same row changes state, which keeps its id, created_at and staff_id; the label is
    // cleared because an active draft has none.
    if (auto s = conn.execute("UPDATE cart_drafts SET status = 'active', label = NULL, updated_at = ?2 WHERE id = ?1",
                              id, format_rfc3339(now));
        !s) {
        return fail(std::move(s.error()));
    }
    return cart_draft_by_id(conn, id);
}

// Goes by id alone without looking at the status, so it removes an active draft too.
Status discard_cart(store::Connection& conn, std::int64_t id) {
    return conn.execute("DELETE FROM cart_drafts WHERE id = ?1", id);
}

Result<std::vector<CartDraft>> parked_carts(store::Connection& conn) {
    // Parking sets updated_at, so the cart parked last comes first; the id settles equal times.
    auto stmt = conn.prepare(fmt::format(
        "SELECT {} FROM cart_drafts WHERE status = 'parked' ORDER BY updated_at DESC, id DESC", kCartDraftColumns));
    if (!stmt) return fail(std::move(stmt.error()));
    std::vector<CartDraft> out;
    for (;;) {
        auto row = stmt->step();
        if (!row) return fail(std::move(row.error()));
        if (!*row) break;
        auto cart = cart_draft_from_row(*stmt);
        if (!cart) return fail(std::move(cart.error()));
        out.push_back(std::move(*cart));
    }
    return out;
}

// A failed count also reads as 0 here; park_cart calls count_parked directly so that it can report
// the failure.
std::int64_t parked_cart_count(store::Connection& conn) { return count_parked(conn).value_or(0); }

}  // namespace tavolin::orders
