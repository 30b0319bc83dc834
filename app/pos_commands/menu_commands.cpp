/*
 * Turns the menu editor's store functions into commands. A handler runs one change through
 * blocking_unit, which supplies the connection and the time, and hands the outcome to sync_after.
 * Creates and updates then render the stored record as JSON, while deletes answer a bare status.
 * Item prices are checked before the unit starts, so a price refused there touches neither the
 * store nor the sync step.
 */
#include "app/pos_commands/menu_commands.hpp"

#include <memory>
#include <type_traits>
#include <utility>

#include "app/dispatch/command_helpers.hpp"
#include "core/pos/menu/records.hpp"
#include "core/pos/staff/guards.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/runtime/clock.hpp"
#include "core/util/bounds.hpp"

namespace tavolin::app {
namespace {

using Json = nlohmann::ordered_json;

// Takes the whole Result, so handlers can nest unit, sync step and rendering in one expression. A
// failure passes through and only a real record is rendered.
Result<Json> item_answer(Result<menu::MenuItem> item) {
    if (!item) return fail(std::move(item.error()));
    return menu::menu_item_to_json(*item);
}

Result<Json> category_answer(Result<menu::MenuCategory> category) {
    if (!category) return fail(std::move(category.error()));
    return menu::category_to_json(*category);
}

}  // namespace

Result<Json> pos_menu_create_category(App& app, menu::CategoryInput input) {
    // Evaluated from the inside out: the unit finishes first, then sync_after sees its result, and
    // the JSON is built last, outside the unit. Capturing by reference works because the finished
    // result is back before this frame ends.
    return category_answer(sync_after(app, blocking_unit(app, [&](store::Connection& c, SysTime now) {
                                          return menu::create_category(c, input, now);
                                      })));
}

Result<Json> pos_menu_update_category(App& app, std::int64_t id, menu::CategoryInput input) {
    return category_answer(sync_after(app, blocking_unit(app, [&](store::Connection& c, SysTime now) {
                                          return menu::update_category(c, id, input, now);
                                      })));
}

Status pos_menu_delete_category(App& app, std::int64_t id) {
    return sync_after(
        app, blocking_unit(app, [&](store::Connection& c, SysTime now) { return menu::delete_category(c, id, now); }));
}

Result<Json> pos_menu_create_item(App& app, menu::MenuItemInput input) {
    // A negative price keeps the editor's own text.
    if (auto refused = amount_refusal("Fiyat", input.price); refused && !(input.price < 0)) {
        return fail(std::move(*refused));
    }
    return item_answer(sync_after(
        app, blocking_unit(app, [&](store::Connection& c, SysTime now) { return menu::create_item(c, input, now); })));
}

Result<Json> pos_menu_update_item(App& app, std::int64_t id, menu::MenuItemInput input) {
    // A negative price keeps the editor's own text.
    if (auto refused = amount_refusal("Fiyat", input.price); refused && !(input.price < 0)) {
        return fail(std::move(*refused));
    }
    return item_answer(sync_after(app, blocking_unit(app, [&](store::Connection& c, SysTime now) {
                                      return menu::update_item(c, id, input, now);
                                  })));
}

Status pos_menu_delete_item(App& app, std::int64_t id) {
    return sync_after(
        app, blocking_unit(app, [&](store::Connection& c, SysTime now) { return menu::delete_item(c, id, now); }));
}

Result<Json> pos_menu_set_item_available(App& app, std::int64_t id, bool available) {
    // Only the flag changes and no price comes in, so the amount check of create and update has no
    // place here.
    return item_answer(sync_after(app, blocking_unit(app, [&](store::Connection& c, SysTime now) {
                                      return menu::set_item_available(c, id, available, now);
                                  })));
}

void register_menu_commands(CommandTable& table) {
    table.task("pos_menu_create_category", {"input"}, &pos_menu_create_category);
    table.task("pos_menu_update_category", {"id", "input"}, &pos_menu_update_category);
    table.task("pos_menu_delete_category", {"id"}, &pos_menu_delete_category);
    table.task("pos_menu_create_item", {"input"}, &pos_menu_create_item);
    table.task("pos_menu_update_item", {"id", "input"}, &pos_menu_update_item);
    table.task("pos_menu_delete_item", {"id"}, &pos_menu_delete_item);
    table.task("pos_menu_set_item_available", {"id", "available"}, &pos_menu_set_item_available);
}

}  // namespace tavolin::app
