/*
 * Keeps loyalty data in the device's SQLite store: the last known card of each phone, and stamps
 * on their way to the cloud. A card goes into the cache with its time and comes back as a complete
 * LoyaltyResult marked as cached. A stamp is written as JSON text and handed to the outbox under a
 * key made from its client id. Nothing here calls the cloud or keeps state between calls.
 */
#include "core/pos/loyalty/loyalty_store.hpp"

#include <fmt/format.h>

#include <tuple>

#include "core/pos/outbox/outbox.hpp"
#include "core/util/json.hpp"
#include "core/util/time.hpp"

namespace tavolin::loyalty {

Status upsert_loyalty_cache(store::Connection& conn, std::string_view phone, const LoyaltyCard& card, SysTime now) {
    // The conflict clause needs `phone` to be unique and turns a second card for a phone into an
    // update. The last write wins; `cached_at` is not compared.
    return conn.execute(
        "INSERT INTO loyalty_cache (phone, stamp_count, total_rewards, target_stamps, available_rewards, "
        "reward_earned, cached_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(phone) DO UPDATE SET "
        "stamp_count = excluded.stamp_count, total_rewards = excluded.total_rewards, "
        "target_stamps = excluded.target_stamps, available_rewards = excluded.available_rewards, "
        "reward_earned = excluded.reward_earned, cached_at = excluded.cached_at",
        phone, card.stamp_count, card.total_rewards, card.target_stamps, card.available_rewards,
        std::int64_t{card.reward_earned ? 1 : 0}, format_rfc3339(now));
}

Result<std::optional<LoyaltyResult>> cached_loyalty_result(store::Connection& conn, std::string_view phone) {
    auto rows = conn.query_rows<std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::string>(
        "SELECT stamp_count, total_rewards, target_stamps, available_rewards, reward_earned, cached_at "
        "FROM loyalty_cache WHERE phone = ?1",
        phone);
    if (!rows) return fail(std::move(rows.error()));
    if (rows->empty()) return std::optional<LoyaltyResult>{};
    // The names follow the SELECT, where available_rewards comes before reward_earned; LoyaltyCard
    // holds these two the other way round, hence the changed order below. The five numbers share
    // one type, so names swapped here would still compile.
    const auto& [stamps, rewards, target, available, earned, cached_at] = rows->front();
    LoyaltyResult r;
    r.ok = true;
    r.cached = true;
    r.cached_at = cached_at;
    r.phone = std::string(phone);
    r.card = LoyaltyCard{stamps, rewards, target, earned != 0, available};
    return std::optional<LoyaltyResult>(std::move(r));
}

std::string queued_stamp_payload(const QueuedStamp& stamp) {
    json::Json payload = {{"client_stamp_id", stamp.client_stamp_id},
                          {"force", stamp.force},
                          {"phone", stamp.phone},
                          {"stamped_at", stamp.stamped_at}};
    // Added last, yet the sorted writer puts it between `phone` and `stamped_at`.
    if (stamp.staff_name) payload["pos_staff_name"] = *stamp.staff_name;
    return json::write_compact_sorted(payload);
}

Status enqueue_loyalty_stamp(store::Connection& conn, const QueuedStamp& stamp, SysTime now) {
    // A stamp with the client id "a1" gets the key "loyalty:a1", so queueing it again adds no
    // second row.
    return outbox::outbox_enqueue(conn, "loyalty", 0, kLoyaltyStampOperation, queued_stamp_payload(stamp),
                                  fmt::format("loyalty:{}", stamp.client_stamp_id), now);
}

}  // namespace tavolin::loyalty
