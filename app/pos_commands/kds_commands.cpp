#include "app/pos_commands/kds_commands.hpp"

#include <utility>

#include "app/dispatch/command_helpers.hpp"
#include "core/pos/orders/remote_dupe.hpp"
#include "core/pos/store/store_handle.hpp"

namespace tavolin::app {

Result<nlohmann::ordered_json> pos_remote_item_dupe_check(App& app, std::int64_t table_id, std::string item_name,
                                                          std::optional<std::int64_t> within_secs) {
    auto store = shared_store(app);
    if (!store) return fail(std::move(store.error()));
    const SysTime now = now_of(app);
    auto found = (*store)->with_unit([&](store::Connection& c) {
        return orders::find_remote_item_duplicate(c, table_id, item_name,
                                                  within_secs.value_or(orders::kRemoteDupeWindowSecs), now);
    });
    if (!found) return fail(std::move(found.error()));
    if (!*found) return nlohmann::ordered_json(nullptr);
    return nlohmann::ordered_json(**found);
}

void register_kds_commands(CommandTable& table) {
    table.task("pos_remote_item_dupe_check", {"tableId", "itemName", "withinSecs"}, &pos_remote_item_dupe_check);
}

}  // namespace tavolin::app
