/*
 * Records a change to a menu item or category for the cloud, by raising the row's revision and
 * putting a full snapshot of the row into the outbox. save_menu_entity makes sure of a uid, raises
 * the revision, reads it back, reads the row's data and queues the record, in that order. The
 * snapshot comes from the tables, so the caller must have written its own edits before the call.
 * The first error ends the work, and no transaction is opened here, so undoing earlier writes is
 * up to the caller.
 */
#include "core/pos/menu/change_record.hpp"

#include <fmt/format.h>

#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "core/pos/menu/row_reader.hpp"
#include "core/pos/outbox/outbox.hpp"
#include "core/pos/store/row_read.hpp"
#include "core/util/ids.hpp"
#include "core/util/json.hpp"

namespace tavolin::menu {
namespace {

using json::Json;

// The uid of the item's category for the cloud to link by; any failure to find one is null, never an error: the
// cloud then keeps the item's category by its id.
Json category_uid_of(store::Connection& conn, const std::optional<std::int64_t>& category_id) {
    if (!category_id) return nullptr;
    auto uid =
        conn.query_value<std::optional<std::string>>("SELECT uid FROM menu_categories WHERE id = ?1", *category_id);
    // One test for each layer: the query failed, no category has this id, or its uid is null.
    if (!uid || !*uid || !**uid) return nullptr;
    return ***uid;
}

Result<Json> item_data(store::Connection& conn, std::int64_t id) {
    auto stmt = conn.prepare(
        "SELECT category_id, name, price, is_available, sort_order, is_box_menu, companions_json, business_id, "
        "COALESCE(no_solo_ticket, 0) FROM menu_items WHERE id = ?1");
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto b = stmt->bind_all(id); !b) return fail(std::move(b.error()));
    auto row = stmt->step();
    if (!row) return fail(std::move(row.error()));
    // The query does not filter on `deleted`, so a row marked as deleted still gives its snapshot;
    // only a row gone from the table fails here.
    if (!*row) return fail(fmt::format("menu_items satiri bulunamadi: {}", id));

    std::optional<std::int64_t> category_id;
    std::string name;
    double price = 0;
    bool is_available = false;
    std::int64_t sort_order = 0;
    bool is_box_menu = false;
    std::optional<std::string> companions_json;
    std::int64_t business_id = 0;
    bool no_solo_ticket = false;
    // Columns are read by position, so this list must keep the order of the SELECT; a new column
    // has to go into both at the same place.
    if (auto s = detail::read_row(*stmt, category_id, name, price, is_available, sort_order, is_box_menu,
                                  companions_json, business_id, no_solo_ticket);
        !s) {
        return fail(std::move(s.error()));
    }

    Json companions = nullptr;
    // Text that does not parse leaves `companions` null without failing the save; the stored text
    // still goes out unchanged in `companions_json`.
    if (companions_json) {
        if (auto parsed = json::parse_last_wins(*companions_json)) companions = std::move(*parsed);
    }

    Json data = Json::object();
    data["business_id"] = business_id;
    data["category_id"] = store::or_null<Json>(category_id);
    data["category_uid"] = category_uid_of(conn, category_id);
    data["companions"] = std::move(companions);
    data["companions_json"] = store::or_null<Json>(companions_json);
    data["is_available"] = is_available;
    data["is_box_menu"] = is_box_menu;
    data["name"] = name;
    data["no_solo_ticket"] = no_solo_ticket;
    // JSON has no NaN or infinity, so a price that is not finite goes out as null.
    data["price"] = store::finite_or_null<Json>(price);
    data["sort_order"] = sort_order;
    return data;
}

Result<Json> category_data(store::Connection& conn, std::int64_t id) {
    auto stmt = conn.prepare("SELECT name, station, sort_order, is_active FROM menu_categories WHERE id = ?1");
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto b = stmt->bind_all(id); !b) return fail(std::move(b.error()));
    auto row = stmt->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) return fail(fmt::format("menu_categories satiri bulunamadi: {}", id));
    std::string name;
    std::optional<std::string> station;
    std::int64_t sort_order = 0;
    bool is_active = false;
    // Bound by position as in item_data; `station` is read into an optional because it may be
    // null.
    if (auto s = detail::read_row(*stmt, name, station, sort_order, is_active); !s) {
        return fail(std::move(s.error()));
    }
    Json data = Json::object();
    data["is_active"] = is_active;
    data["name"] = name;
    data["sort_order"] = sort_order;
    data["station"] = store::or_null<Json>(station);
    return data;
}

}  // namespace

std::string_view table_name(MenuKind kind) { return kind == MenuKind::item ? "menu_items" : "menu_categories"; }

// These texts also go out as the record's `kind` and the outbox entity, so changing one changes
// what is sent.
std::string_view kind_name(MenuKind kind) { return kind == MenuKind::item ? "item" : "category"; }

Status save_menu_entity(store::Connection& conn, MenuKind kind, std::int64_t id, bool deleted, SysTime now) {
    const bool item = kind == MenuKind::item;
    const std::string_view table = table_name(kind);

    // SQL cannot take a table name as a bound parameter, so each kind has its own full statement.
    auto stmt = conn.prepare(item ? "SELECT uid FROM menu_items WHERE id = ?1"
                                  : "SELECT uid FROM menu_categories WHERE id = ?1");
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto b = stmt->bind_all(id); !b) return b;
    auto row = stmt->step();
    if (!row) return fail(std::move(row.error()));
    if (!*row) return fail(fmt::format("{} satiri bulunamadi: {}", table, id));
    auto stored_uid = stmt->get<std::optional<std::string>>(0);
    if (!stored_uid) return fail(std::move(stored_uid.error()));
    // Releases the finished read before the same row is written.
    stmt = store::Statement();

    // A null uid and an empty one are treated alike: both get a new one, stored at once so that
    // later saves of this row send the same uid.
    std::string uid = stored_uid->value_or("");
    if (uid.empty()) {
        uid = new_uuid();
        if (auto s = conn.execute(item ? "UPDATE menu_items SET uid = ?2 WHERE id = ?1"
                                       : "UPDATE menu_categories SET uid = ?2 WHERE id = ?1",
                                  id, uid);
            !s) {
            return s;
        }
    }

    // Formatted once, so the row and the record carry the same text.
    const std::string updated_at = format_rfc3339(now);
    // A null revision counts as 1, so its first save gives 2; a stored 4 becomes 5. Deletion only
    // sets the flag, which keeps the row there for the reads below.
    if (auto s = conn.execute(item ? "UPDATE menu_items SET rev = COALESCE(rev, 1) + 1, updated_at = ?2, "
                                     "source = 'pos', deleted = ?3 WHERE id = ?1"
                                   : "UPDATE menu_categories SET rev = COALESCE(rev, 1) + 1, updated_at = ?2, "
                                     "source = 'pos', deleted = ?3 WHERE id = ?1",
                              id, updated_at, deleted);
        !s) {
        return s;
    }
    // The sum was made in SQL, so the stored result is read back; the record and its key must both
    // carry that number.
    auto rev = conn.query_value<std::int64_t>(item ? "SELECT COALESCE(rev, 1) FROM menu_items WHERE id = ?1"
                                                   : "SELECT COALESCE(rev, 1) FROM menu_categories WHERE id = ?1",
                                              id);
    if (!rev) return fail(std::move(rev.error()));
    if (!*rev) return fail(fmt::format("{} satiri bulunamadi: {}", table, id));

    auto data = item ? item_data(conn, id) : category_data(conn, id);
    if (!data) return fail(std::move(data.error()));

    // A uid "u7" at revision 5 gives "u7:5". Every save raises the revision, so a later change to
    // the same row gets a different key.
    const std::string key = fmt::format("{}:{}", uid, **rev);
    Json record = Json::object();
    record["data"] = std::move(*data);
    record["deleted"] = deleted;
    record["idempotency_key"] = key;
    record["kind"] = kind_name(kind);
    record["rev"] = **rev;
    record["updated_at"] = updated_at;
    record["uid"] = uid;
    // The key is passed beside the record as well as inside it, both from one variable, so the two
    // always agree.
    return outbox::outbox_upsert(conn, kind_name(kind), id, "menu.upsert", json::write_compact_sorted(record), key,
                                 now);
}

}  // namespace tavolin::menu
