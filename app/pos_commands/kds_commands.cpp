/*
 * Checks a bill's item against remote orders in the local store, and reads or changes the kitchen
 * board's order states in the cloud. The duplicate check works on the store alone; the board
 * commands never open it and call the cloud with the current configuration and the direct-call
 * time-out.
 */
#include "app/pos_commands/kds_commands.hpp"

#include <utility>

#include "app/device/device_commands.hpp"
#include "app/dispatch/command_helpers.hpp"
#include "app/pos_commands/direct_cloud.hpp"
#include "core/pos/kds/kds_states.hpp"
#include "core/pos/orders/remote_dupe.hpp"
#include "core/pos/store/store_handle.hpp"

namespace tavolin::app {

Result<nlohmann::ordered_json> pos_remote_item_dupe_check(App& app, std::int64_t table_id, std::string item_name,
                                                          std::optional<std::int64_t> within_secs) {
    // This unit also hands over the current time, against which the window is measured. With
    // `within_secs` 60 the last minute counts; without a value the default of 180 seconds applies.
    auto found = unit(app, [&](store::Connection& c, SysTime now) {
        return orders::find_remote_item_duplicate(c, table_id, item_name,
                                                  within_secs.value_or(orders::kRemoteDupeWindowSecs), now);
    });
    if (!found) return fail(std::move(found.error()));
    // The outer Result was checked above; an empty optional inside it means no duplicate, which is
    // answered as null and not as an error.
    if (!*found) return nlohmann::ordered_json(nullptr);
    return nlohmann::ordered_json(**found);
}

nlohmann::ordered_json pos_kds_prepared_ids(App& app) {
    const auto states = kds::fetch_kds_order_states(current_config(app), direct_cloud_timeout(app));
    // The error is dropped here, so the caller cannot tell an unpaired device from a failed call
    // and sees null for both.
    if (!states) return nlohmann::ordered_json(nullptr);
    return kds::kds_order_states_json(*states);
}

Status pos_kds_set_prepping(App& app, std::int64_t order_server_id, std::string current_status) {
    // This call and pos_kds_set_prepared pass the same process-wide memory object, so what one
    // leaves there the other can see. Giving either its own would separate them.
    return kds::kds_set_prepping(current_config(app), kds::process_kds_memory(), order_server_id, current_status,
                                 direct_cloud_timeout(app));
}

Status pos_kds_set_prepared(App& app, std::int64_t order_server_id, bool prepared) {
    return kds::kds_set_prepared(current_config(app), kds::process_kds_memory(), order_server_id, prepared,
                                 direct_cloud_timeout(app));
}

Status pos_kds_set_remote_prepared(App& app, std::int64_t order_id, bool prepared) {
    // Takes no kitchen memory, unlike the two setters above; it works from the order id and the
    // flag alone.
    return kds::kds_set_remote_prepared(current_config(app), order_id, prepared, direct_cloud_timeout(app));
}

void register_kds_commands(CommandTable& table) {
    table.task("pos_kds_prepared_ids", &pos_kds_prepared_ids);
    table.task("pos_kds_set_prepared", {"orderServerId", "prepared"}, &pos_kds_set_prepared);
    table.task("pos_kds_set_prepping", {"orderServerId", "currentStatus"}, &pos_kds_set_prepping);
    table.task("pos_kds_set_remote_prepared", {"orderId", "prepared"}, &pos_kds_set_remote_prepared);
    table.task("pos_remote_item_dupe_check", {"tableId", "itemName", "withinSecs"}, &pos_remote_item_dupe_check);
}

}  // namespace tavolin::app
