/*
 * Reads and replaces the recipe lines of a menu item for the command table. Both commands take the
 * store handle from the application state, answer an error when it is absent, and do their query
 * on the blocking pool inside one with_unit call. The write also asks for the background sync,
 * after the unit has ended and only on success.
 */
#include "app/pos_commands/recipe_commands.hpp"

#include <utility>

#include "app/dispatch/command_helpers.hpp"
#include "core/pos/staff/guards.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/runtime/clock.hpp"

namespace tavolin::app {

Result<std::vector<stock::RecipeLine>> pos_recipe_get(App& app, std::int64_t menu_item_id) {
    auto handle = app.state().get<store::StoreHandle>();
    if (!handle) return fail("veritabanı açık değil");
    return app.runtime().run_blocking(
        [&] { return handle->with_unit([&](store::Connection& c) { return stock::recipe_lines(c, menu_item_id); }); });
}

Result<std::vector<stock::RecipeLine>> pos_recipe_set(App& app, std::int64_t menu_item_id,
                                                      std::vector<stock::RecipeLine> lines) {
    auto handle = app.state().get<store::StoreHandle>();
    if (!handle) return fail("veritabanı açık değil");
    auto clock = app.state().get<Clock>();
    // Read before the work goes to the blocking pool, so a wait for the store lock does not shift
    // the time handed to set_recipe.
    const SysTime now = clock ? clock->now() : staff::system_clock().now();
    auto result = app.runtime().run_blocking([&] {
        return handle->with_unit([&](store::Connection& c) { return stock::set_recipe(c, menu_item_id, lines, now); });
    });
    // After the lock is let go; a failed re-read after the commit travels with the next pass instead.
    if (result) spawn_background_sync(app);
    return result;
}

void register_recipe_commands(CommandTable& table) {
    table.task("pos_recipe_get", {"menuItemId"}, &pos_recipe_get);
    table.task("pos_recipe_set", {"menuItemId", "lines"}, &pos_recipe_set);
}

}  // namespace tavolin::app
