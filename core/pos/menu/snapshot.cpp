/*
 * Builds the menu as a single JSON value by running one SQL query per table level and nesting the
 * results. Each query goes through for_rows, which turns a row into an object with column_value
 * and hands it to a lambda that files it. The passes run from the inside out: options are
 * collected by group, groups pick up their options and are collected by item, and items pick up
 * their groups. The two maps carry that state between passes, so the order of the queries can't
 * change. The first error ends the build and no partial menu is returned.
 */
#include "core/pos/menu/snapshot.hpp"

#include <cstdint>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "core/pos/store/meta.hpp"
#include "core/pos/store/row_read.hpp"

namespace tavolin::menu {
namespace {

using Json = nlohmann::ordered_json;

// Selects both the C++ type a column is read as and the JSON type it becomes. The optional kinds
// turn SQL NULL into JSON null; boolean is stored as an integer.
enum class Kind { integer, optional_integer, real, text, optional_text, boolean };

// The name is only the JSON member to write; it is never compared with the SQL. Columns pair up
// with the SELECT list by position, so a change to one list needs the same change in the other.
struct Column {
    std::string_view name;
    Kind kind;
};

// Each case fetches the type its kind stands for and lets wrap turn it into JSON. A read error is
// passed on, not replaced by null.
Result<Json> column_value(const store::Statement& stmt, int index, Kind kind) {
    auto wrap = [](auto value) -> Result<Json> {
        if (!value) return fail(std::move(value.error()));
        // This test compiles only when the value read is itself an optional, so one lambda serves
        // both sorts of kind. Plain integers, doubles and strings have no has_value() and take the
        // else branch.
        if constexpr (requires { value->has_value(); }) {
            if (!value->has_value()) return Json(nullptr);
            return Json(**value);
        } else {
            return Json(*value);
        }
    };
    switch (kind) {
        case Kind::integer:
            return wrap(stmt.get<std::int64_t>(index));
        case Kind::optional_integer:
            return wrap(stmt.get<std::optional<std::int64_t>>(index));
        case Kind::real:
            return wrap(stmt.get<double>(index));
        case Kind::text:
            return wrap(stmt.get<std::string>(index));
        case Kind::optional_text:
            return wrap(stmt.get<std::optional<std::string>>(index));
        case Kind::boolean: {
            auto v = stmt.get<std::int64_t>(index);
            if (!v) return fail(std::move(v.error()));
            // Any non-zero integer counts as true, so 1 and 2 both give true and only 0 gives
            // false.
            return Json(*v != 0);
        }
    }
    return Json(nullptr);
}

// Runs the query and hands each row to `each` as (statement, object of the named columns). Columns are read in
// order starting at `first`; the columns before it are for the caller (keys used for grouping).
template <class Each>
Status for_rows(store::Connection& conn, std::string_view sql, int first, const std::vector<Column>& columns,
                Each&& each) {
    auto stmt = conn.prepare(sql);
    if (!stmt) return fail(std::move(stmt.error()));
    for (;;) {
        // A step has three outcomes: an error, false when the rows are used up, which is the
        // normal end, and true when a row is ready to read.
        auto row = stmt->step();
        if (!row) return fail(std::move(row.error()));
        if (!*row) return {};
        Json object = Json::object();
        // Starts again for every row. With first = 1 the first named column is read from index 1,
        // and index 0 stays free for the callback's key.
        int index = first;
        for (const Column& c : columns) {
            auto v = column_value(*stmt, index++, c.kind);
            if (!v) return fail(std::move(v.error()));
            // ordered_json keeps members in insertion order, so the order of the column list is
            // the order seen in the answer.
            object[std::string(c.name)] = std::move(*v);
        }
        // The statement still stands on the current row here, which lets the callback read the key
        // columns from it. A failing callback stops the query at once.
        if (Status s = each(*stmt, std::move(object)); !s) return s;
    }
}

// Reads the grouping id that the query places ahead of the named columns.
Result<std::int64_t> key(const store::Statement& stmt, int index) { return stmt.get<std::int64_t>(index); }

}  // namespace

Result<Json> menu_snapshot(store::Connection& conn) {
    Json categories = Json::array();
    if (Status s = for_rows(conn,
                            "SELECT id, name, station, sort_order, is_active FROM menu_categories "
                            "ORDER BY sort_order, id",
                            0,
                            {{"id", Kind::integer},
                             {"name", Kind::text},
                             {"station", Kind::optional_text},
                             {"sort_order", Kind::integer},
                             {"is_active", Kind::boolean}},
                            [&](const store::Statement&, Json row) -> Status {
                                categories.push_back(std::move(row));
                                return {};
                            });
        !s) {
        return fail(std::move(s.error()));
    }

    // Group id to the array of its options. It must be complete before the groups are read,
    // because they look their options up here.
    std::map<std::int64_t, Json> options_by_group;
    // The join leaves out options whose group row does not exist. Rows are appended as they
    // arrive, so the sort_order in ORDER BY is what orders the options inside each group.
    if (Status s = for_rows(conn,
                            "SELECT o.group_id, o.id, o.name, o.price_delta, o.is_default, o.max_qty "
                            "FROM menu_modifiers o JOIN menu_modifier_groups g ON g.id = o.group_id "
                            "ORDER BY o.group_id, o.sort_order, o.id",
                            1,
                            {{"id", Kind::integer},
                             {"name", Kind::text},
                             {"price_delta", Kind::real},
                             {"is_default", Kind::boolean},
                             {"max_qty", Kind::integer}},
                            [&](const store::Statement& stmt, Json row) -> Status {
                                auto group = key(stmt, 0);
                                if (!group) return fail(std::move(group.error()));
                                // Creates the empty array on a group's first row only; later rows
                                // find the existing one and append to it.
                                auto [it, fresh] = options_by_group.try_emplace(*group, Json::array());
                                it->second.push_back(std::move(row));
                                return {};
                            });
        !s) {
        return fail(std::move(s.error()));
    }

    std::map<std::int64_t, Json> groups_by_item;
    // The link table gives one row per pair of item and group, so a group linked to items 1 and 2
    // comes by twice, once under each key.
    if (Status s = for_rows(conn,
                            "SELECT l.menu_item_id, g.id, g.name, g.type, g.is_required, g.min_select, g.max_select "
                            "FROM menu_item_modifier_groups l JOIN menu_modifier_groups g ON g.id = l.group_id "
                            "ORDER BY l.menu_item_id, g.sort_order, g.id",
                            1,
                            {{"id", Kind::integer},
                             {"name", Kind::text},
                             {"type", Kind::text},
                             {"is_required", Kind::boolean},
                             {"min_select", Kind::integer},
                             {"max_select", Kind::integer}},
                            [&](const store::Statement& stmt, Json row) -> Status {
                                auto item = key(stmt, 0);
                                if (!item) return fail(std::move(item.error()));
                                auto options = options_by_group.find(row["id"].get<std::int64_t>());
                                // Copies the options and does not move them, since the same group
                                // may come up again for another item. A group without options gets
                                // an empty array, not null.
                                row["options"] = options == options_by_group.end() ? Json::array() : options->second;
                                auto [it, fresh] = groups_by_item.try_emplace(*item, Json::array());
                                it->second.push_back(std::move(row));
                                return {};
                            });
        !s) {
        return fail(std::move(s.error()));
    }

    Json items = Json::array();
    // COALESCE gives NULL in no_solo_ticket and image_rev as 0, so they come out as false and 0.
    if (Status s = for_rows(conn,
                            "SELECT id, category_id, name, price, is_available, sort_order, is_box_menu, "
                            "COALESCE(no_solo_ticket, 0), business_id, cost_cents, image_url, COALESCE(image_rev, 0), "
                            "image_local FROM menu_items ORDER BY sort_order, id",
                            0,
                            {{"id", Kind::integer},
                             {"category_id", Kind::optional_integer},
                             {"name", Kind::text},
                             {"price", Kind::real},
                             {"is_available", Kind::boolean},
                             {"sort_order", Kind::integer},
                             {"is_box_menu", Kind::boolean},
                             {"no_solo_ticket", Kind::boolean},
                             {"business_id", Kind::integer},
                             {"cost_cents", Kind::integer},
                             {"image_url", Kind::optional_text},
                             {"image_rev", Kind::integer},
                             {"image_local", Kind::optional_text}},
                            [&](const store::Statement&, Json row) -> Status {
                                // The answer's member order puts the groups after sort_order.
                                Json item = Json::object();
                                // The item is rebuilt member by member because ordered_json
                                // appends new members at the end; adding the groups to the
                                // finished row would put them after image_local.
                                for (auto& [name, value] : row.items()) {
                                    // Copied, so that row stays whole: its id is looked up again
                                    // when sort_order comes by.
                                    item[name] = value;
                                    if (name == "sort_order") {
                                        auto groups = groups_by_item.find(row["id"].get<std::int64_t>());
                                        // Depends on a column named exactly sort_order in the list
                                        // above; without it no item would get modifier_groups.
                                        // Items without groups get an empty array.
                                        item["modifier_groups"] =
                                            groups == groups_by_item.end() ? Json::array() : groups->second;
                                    }
                                }
                                items.push_back(std::move(item));
                                return {};
                            });
        !s) {
        return fail(std::move(s.error()));
    }

    Json snapshot = Json::object();
    // The order of these assignments fixes the order of the top-level members.
    snapshot["categories"] = std::move(categories);
    snapshot["items"] = std::move(items);
    auto synced = store::meta_get_checked(conn, "menu_synced_at");
    // A failed read of the sync time fails the whole snapshot, even though both lists are complete
    // by now.
    if (!synced) return fail(std::move(synced.error()));
    snapshot["synced_at"] = store::or_null<Json>(*synced);
    return snapshot;
}

}  // namespace tavolin::menu
