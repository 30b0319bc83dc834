/*
 * Asks the cloud about a customer's stamp card and falls back on the local store when no verdict
 * comes back. Lookup and stamp share one path: take the config and the store, send the request
 * outside any unit, then branch on the kind of error. A refusal goes back to the caller as text,
 * while any other failure sends lookup to the cached card and stamp to the queue. Redeem checks a
 * capability in the store first and has no fallback.
 */
#include "app/pos_commands/loyalty_commands.hpp"

#include <fmt/format.h>

#include <chrono>
#include <utility>

#include "app/device/device_commands.hpp"
#include "app/dispatch/command_helpers.hpp"
#include "app/pos_commands/direct_cloud.hpp"
#include "core/pos/loyalty/loyalty_call.hpp"
#include "core/pos/loyalty/loyalty_store.hpp"
#include "core/pos/staff/guards.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/util/ids.hpp"

namespace tavolin::app {
namespace {

using loyalty::LoyaltyCallError;

// Decides between failing and falling back. Any kind but Rejected counts as no verdict from the
// cloud, so a kind added to the enum later takes the offline path unless this test changes.
bool reached_no_cloud(const LoyaltyCallError& e) { return e.kind != LoyaltyCallError::Kind::Rejected; }

}  // namespace

Result<nlohmann::ordered_json> pos_loyalty_lookup(App& app, std::string phone) {
    const config::Config config = current_config(app);
    auto store = shared_store(app);
    if (!store) return fail(std::move(store.error()));
    auto answer = loyalty::loyalty_request(config, "lookup", phone, false, {}, direct_cloud_timeout(app));
    if (answer) {
        // An answer that knows nothing of the card (neither accepted nor with stamps or a target) keeps the old row.
        if (answer->ok || answer->card.target_stamps > 0 || answer->card.stamp_count > 0) {
            // The result of the cache write is dropped: a failed write must not cost the caller
            // the answer the cloud has already given.
            const SysTime now = now_of(app);
            (void)(*store)->with_unit(
                [&](store::Connection& conn) { return loyalty::upsert_loyalty_cache(conn, phone, answer->card, now); });
        }
        return loyalty::loyalty_result_json(*answer);
    }
    if (!reached_no_cloud(answer.error())) return fail(std::move(answer.error().text));
    auto cached =
        (*store)->with_unit([&](store::Connection& conn) { return loyalty::cached_loyalty_result(conn, phone); });
    // A failed read and a missing row get the same message, so a store error cannot be told apart
    // here.
    if (!cached || !*cached) return fail("Cihaz çevrimdışı ve bu telefon için önbellekte kayıt yok");
    return loyalty::loyalty_result_json(**cached);
}

Result<nlohmann::ordered_json> pos_loyalty_stamp(App& app, std::string phone, bool force,
                                                 std::optional<std::string> pos_staff_name) {
    const config::Config config = current_config(app);
    // Fetched before the request: without a store the stamp could not be queued, so nothing is
    // sent either.
    auto store = shared_store(app);
    if (!store) return fail(std::move(store.error()));
    // One id for the direct request and the queued row: a stamp whose answer was lost counts once.
    loyalty::QueuedStamp stamp{
        .client_stamp_id = new_uuid(),
        .force = force,
        .phone = phone,
        .staff_name = pos_staff_name,
        .stamped_at = std::chrono::duration_cast<std::chrono::seconds>(now_of(app).time_since_epoch()).count(),
    };
    auto answer = loyalty::loyalty_request(config, "stamp", phone, force,
                                           {stamp.client_stamp_id, stamp.stamped_at, stamp.staff_name},
                                           direct_cloud_timeout(app));
    loyalty::LoyaltyResult result;
    if (answer) {
        const SysTime now = now_of(app);
        (void)(*store)->with_unit(
            [&](store::Connection& conn) { return loyalty::upsert_loyalty_cache(conn, phone, answer->card, now); });
        result = std::move(*answer);
    } else if (!reached_no_cloud(answer.error())) {
        return fail(std::move(answer.error().text));
    } else {
        // The clock is read again after the request. If the request starts at second 100 and fails
        // at 103, the row is queued with 103 while its stamped_at stays 100, the moment the stamp
        // was given.
        const SysTime now = now_of(app);
        auto queued = (*store)->with_unit(
            [&](store::Connection& conn) { return loyalty::enqueue_loyalty_stamp(conn, stamp, now); });
        // Unlike the cache write above, this failure is reported: the queued row is the only local
        // record of the stamp.
        if (!queued) return fail(fmt::format("Sadakat damgası kuyruğa alınamadı: {:#}", queued.error()));
        result.queued = true;
        result.phone = phone;
    }
    // Runs once the row is committed, so the pass can find it. A stamp the cloud answered directly
    // left no row to send.
    if (result.queued) spawn_background_sync(app);
    return loyalty::loyalty_result_json(result);
}

Result<nlohmann::ordered_json> pos_loyalty_redeem(App& app, std::string phone, std::string client_redemption_id,
                                                  std::optional<std::string> pos_staff_name) {
    // A separate unit that ends before the request starts, so a refused capability means the cloud
    // is not asked.
    auto allowed = unit(
        app, [](store::Connection& conn) { return staff::require_capability(conn, staff::CapabilityKind::discount); });
    if (!allowed) return fail(std::move(allowed.error()));
    // The redemption id comes from the caller and stays the same across calls, whereas each stamp
    // call makes its own id.
    auto redeemed = loyalty::loyalty_redeem_request(current_config(app), phone, client_redemption_id, pos_staff_name,
                                                    direct_cloud_timeout(app));
    if (!redeemed) return fail(std::move(redeemed.error()));
    return loyalty::redeem_result_json(*redeemed);
}

void register_loyalty_commands(CommandTable& table) {
    table.task("pos_loyalty_lookup", {"phone"}, &pos_loyalty_lookup);
    table.task("pos_loyalty_redeem", {"phone", "clientRedemptionId", "posStaffName"}, &pos_loyalty_redeem);
    table.task("pos_loyalty_stamp", {"phone", "force", "posStaffName"}, &pos_loyalty_stamp);
}

}  // namespace tavolin::app
