/*
 * Strips a device of its cloud credentials and its members, either from the lock screen or from a
 * manager's session. Each step runs only if the required ones before it succeeded, and deleting
 * the members comes last. Recovery additionally leaves a marker in meta, which
 * recovery_pairing_pending reads back.
 */
#include "core/pos/staff/device_reset.hpp"

#include <utility>

#include "core/config/logging.hpp"
#include "core/pos/staff/audit.hpp"
#include "core/pos/staff/guards.hpp"
#include "core/pos/staff/staff.hpp"
#include "core/pos/store/meta.hpp"
#include "core/pos/store/tenant.hpp"

namespace tavolin::staff {
namespace {

constexpr std::string_view kLogTarget = "sorvata_agent_core::pos::staff";

constexpr const char* kRecoveryReason =
    "R157 kurtarma: kilit ekranından (yetkisiz, tasarım gereği) çağrıldı — tüm kasiyerler silinecek ve cihaz "
    "eşleşmesi kaldırılacak";

}  // namespace

Status recover_staff_access(store::Connection& conn, config::DeviceTokenStore& tokens, SysTime now) {
    if (store::load_active_staff_id(conn)) {
        return fail(
            "aktif bir kasiyer oturumu varken kurtarma kullanılamaz — önce oturumu kilitleyin (Kilitle) ya da yönetici "
            "girişiyle normal PIN sıfırlama akışını kullanın");
    }
    // Nobody is logged in at this point, so the row carries no staff id and the reason text has to
    // explain the action.
    if (auto row = insert_audit_log(conn, "staff_recovery_repair", std::nullopt, std::nullopt, std::nullopt,
                                    std::nullopt, std::string(kRecoveryReason), std::nullopt, now);
        !row) {
        log::warn(kLogTarget, "kurtarma denetim kaydı yazılamadı: {:#}", row.error());
    }
    if (auto unpaired = tokens.forget_device_credentials(); !unpaired) return unpaired;
    // Marked before the members are deleted: if the deletion fails, the device already waits for a
    // pairing.
    if (auto marked = store::meta_set(conn, kRecoveryPairingKey, "1"); !marked) return marked;
    return reset_staff(conn);
}

Status disconnect_device(store::Connection& conn, config::DeviceTokenStore& tokens, bool purge_data, SysTime now) {
    // Must come before the reset, since the check relies on the members and login state that the
    // reset removes.
    if (auto allowed = require_manager_session(conn); !allowed) return allowed;
    if (auto unpaired = tokens.forget_device_credentials(); !unpaired) return unpaired;
    if (purge_data) {
        if (auto purged = store::purge_local_pos_data(conn, now); !purged) return purged;
    }
    return reset_staff(conn);
}

bool recovery_pairing_pending(store::Connection& conn) {
    // A marker that yields no value counts as not pending.
    return store::meta_flag(conn, kRecoveryPairingKey).value_or(false);
}

}  // namespace tavolin::staff
