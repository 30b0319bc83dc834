/*
 * Records orders given without charge, either staff consumption or complimentary items, and voids
 * them again. The public commands differ only in the kind they pass to two shared helpers.
 * Creating runs in a fixed order: the order is stored and its ticket built in one unit, then the
 * ticket is printed, then a sync starts. Once the order is stored, a printer failure is logged and
 * the caller still gets the order.
 */
#include "app/pos_commands/consumption_commands.hpp"

#include <utility>

#include "app/device/device_commands.hpp"
#include "app/dispatch/command_helpers.hpp"
#include "app/pos_commands/printing_commands.hpp"
#include "core/config/logging.hpp"

namespace tavolin::app {
namespace {

constexpr std::string_view kLogTarget = "tavolin_dozadid_lib::pos_commands";

using consumption::FreeOrderKind;

Result<orders::OrderRecord> create_free_order(App& app, FreeOrderKind kind,
                                              const consumption::CreatePersonnelInput& input) {
    // Declared outside the unit because it is filled there but printed after the unit has ended.
    printer::Payload ticket;
    auto made = unit(app, [&](store::Connection& c, const Clock& clock) -> Result<orders::OrderRecord> {
        auto recorded = consumption::record_free_order(c, kind, input, clock);
        if (!recorded) return fail(std::move(recorded.error()));
        // The ticket reads recorded->order, so it has to be built before the next line moves that
        // order out.
        ticket = consumption::free_order_ticket(c, kind, recorded->order, clock.now());
        return std::move(recorded->order);
    });
    if (!made) return made;

    // The kitchen learns of the order after the lock is let go, so a slow printer never holds the database.
    if (auto printed = print_to_target(app, current_config(app), ticket); !printed) {
        if (kind == FreeOrderKind::personnel) {
            log::warn(kLogTarget, "personel tuketimi kaydedildi; yazici hatasi (yutuldu): {}", printed.error());
        } else {
            log::warn(kLogTarget, "bedelsiz kayit edildi; yazici hatasi (yutuldu): {}", printed.error());
        }
    }
    // Reached whether or not the ticket printed; only a failed recording returns earlier and skips
    // it.
    spawn_background_sync(app);
    return made;
}

// A void stays within the store: it prints nothing and starts no sync here.
Result<orders::OrderRecord> void_free_order(App& app, FreeOrderKind kind, std::int64_t order_id) {
    return unit(
        app, [&](store::Connection& c, SysTime now) { return consumption::void_free_order(c, kind, order_id, now); });
}

}  // namespace

Result<orders::OrderRecord> pos_create_personnel_consumption(App& app, consumption::CreatePersonnelInput input) {
    return create_free_order(app, FreeOrderKind::personnel, input);
}

Result<orders::OrderRecord> pos_create_bedelsiz(App& app, consumption::CreatePersonnelInput input) {
    return create_free_order(app, FreeOrderKind::complimentary, input);
}

Result<orders::OrderRecord> pos_void_personnel_order(App& app, std::int64_t order_id) {
    return void_free_order(app, FreeOrderKind::personnel, order_id);
}

Result<orders::OrderRecord> pos_void_bedelsiz_order(App& app, std::int64_t order_id) {
    return void_free_order(app, FreeOrderKind::complimentary, order_id);
}

// The create commands go through printing because they send a ticket; the voids are plain tasks.
void register_consumption_commands(CommandTable& table) {
    table.printing("pos_create_bedelsiz", {"input"}, &pos_create_bedelsiz);
    table.printing("pos_create_personnel_consumption", {"input"}, &pos_create_personnel_consumption);
    table.task("pos_void_bedelsiz_order", {"orderId"}, &pos_void_bedelsiz_order);
    table.task("pos_void_personnel_order", {"orderId"}, &pos_void_personnel_order);
}

}  // namespace tavolin::app
