/*
 * Compares the tenant id of a completed pairing with the stored one, as one unit of work on the
 * store's connection. The steps run purge, new id, epoch, and the first failure ends the call with
 * its error.
 */
#include "core/pos/store/tenant_login.hpp"

#include "core/config/logging.hpp"
#include "core/pos/store/tenant.hpp"

namespace tavolin::store {
namespace {

constexpr std::string_view kLogTarget = "sorvata_agent_core::pos::store";

}  // namespace

Result<bool> check_login_tenant(const StoreHandle& store, std::optional<std::int64_t> tenant_id) {
    if (!tenant_id) {
        return false;
    }
    return store.with_unit([&](Connection& conn) -> Result<bool> {
        const std::optional<std::int64_t> stored = meta_tenant_id(conn);
        if (!stored) {
            if (auto set = set_meta_tenant_id(conn, *tenant_id); !set) {
                return fail(set.error());
            }
            return false;
        }
        if (*stored == *tenant_id) {
            return false;
        }
        log::warn(kLogTarget, "cihaz farkli tenant'a eslesti ({} -> {}): yerel POS verisi purge ediliyor", *stored,
                  *tenant_id);
        // The purge comes before the new id: if it fails, the old id is still stored and the next
        // pairing sees the difference again.
        if (auto purged = purge_local_pos_data(conn); !purged) {
            return fail(purged.error());
        }
        if (auto set = set_meta_tenant_id(conn, *tenant_id); !set) {
            return fail(set.error());
        }
        if (auto cleared = clear_tenant_epoch(conn); !cleared) {
            return fail(cleared.error());
        }
        return true;
    });
}

}  // namespace tavolin::store
