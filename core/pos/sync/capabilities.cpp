/*
 * Reports the outbox's state to the cloud and stores the settings it answers with.
 * fetch_capabilities reads the counts under the store lock, sends them as the query of a GET
 * without the lock, and takes the lock again to apply the answer. apply_capabilities then writes
 * flags, VAT method, time zone, tenant identity and clock skew in that order, and the first
 * failing write ends it. The results live in the meta table, while the optional contact tells the
 * caller whether the cloud answered and whether a tenant check is pending.
 */
#include "core/pos/sync/capabilities.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <string_view>
#include <utility>
#include <vector>

#include "core/config/logging.hpp"
#include "core/pos/outbox/outbox.hpp"
#include "core/pos/store/business_day.hpp"
#include "core/pos/store/meta.hpp"
#include "core/pos/store/tenant.hpp"
#include "core/pos/sync/lenient_json.hpp"
#include "core/pos/sync/sync_client.hpp"
#include "core/pos/sync/sync_state.hpp"
#include "core/util/text.hpp"

namespace tavolin::sync {
namespace {

constexpr std::string_view kLogTarget = "sorvata_agent_core::pos::sync";

}  // namespace

namespace {

// Each name is both the member looked up in the answer and the meta key it is stored under, so
// renaming one here would orphan the stored flag.
constexpr std::array<std::string_view, 6> kFlags = {"cap_reports",       "cap_stock",    "cap_menu_edit",
                                                    "cap_discount_void", "cap_discount", "cap_void"};

Status set_flag(store::Connection& conn, std::string_view key, bool on) {
    return store::meta_set(conn, key, on ? "1" : "0");
}

std::string vat_discount_method(const json::Json& data) {
    const std::string method = trim(outbox::json_str(data, "vat_discount_method"));
    // Setting bit 0x20 lowers an ASCII letter: 'N' (0x4E) becomes 'n' (0x6E). "NET" and "Net"
    // therefore match, and any other text falls back to gross.
    const bool net =
        method.size() == 3 && (method[0] | 0x20) == 'n' && (method[1] | 0x20) == 'e' && (method[2] | 0x20) == 't';
    return net ? "net" : "gross";
}

Status apply_capabilities(store::Connection& conn, const json::Json& data, const Clock& clock) {
    // A missing or null member leaves a stored flag alone: an answer that merely lacks it (an error object sent
    // with 200) must not turn on what the head office turned off. A key never written still reads as on.
    for (const auto key : kFlags) {
        const json::Json* member = json_member(data, key);
        if (member == nullptr || member->is_null()) continue;
        if (auto s = set_flag(conn, key, json_bool(data, key, true)); !s) return s;
    }
    if (auto s = store::meta_set(conn, "vat_discount_method", vat_discount_method(data)); !s) return s;

    const std::string zone = trim(outbox::json_str(data, "timezone"));
    // The zone is stored only after set_business_tz accepts it, so a refused one does not replace
    // the stored zone.
    if (store::set_business_tz(zone)) {
        if (auto s = store::meta_set(conn, "tenant_timezone", zone); !s) return s;
    }

    // An error here ends the step before the clock is compared, so the stored skew keeps its
    // earlier value.
    if (auto checked = store::check_tenant_change(conn, tenant_id_of(data), tenant_epoch_of(data)); !checked) {
        return fail(std::move(checked.error()));
    }

    const std::string server_time = outbox::json_str(data, "server_time");
    if (server_time.empty()) return {};
    const auto server = parse_rfc3339(server_time);
    // A time that cannot be parsed is treated like a missing one: no error, and the last stored
    // skew remains.
    if (!server) return {};
    // Positive when the device is behind. Server 12:02:30 against device 12:00:00 gives 150, which
    // is stored and also warned about; the cast drops fractions, so 119.9 seconds count as 119 and
    // stay below the limit.
    const auto skew = std::chrono::duration_cast<std::chrono::seconds>(*server - clock.now()).count();
    if (auto s = store::meta_set(conn, "clock_skew_seconds", fmt::format("{}", skew)); !s) return s;
    if (std::llabs(skew) >= kClockSkewWarnSeconds) {
        log::warn(kLogTarget,
                  "cihaz saati sunucudan {}sn sapmış (server-local) — gün-kapanış/Z-raporu sınırları etkilenebilir",
                  skew);
    }
    return {};
}

}  // namespace

OutboxHealth read_outbox_health(store::Connection& conn) {
    OutboxHealth health;
    health.pending = count_unsynced(conn).value_or(0);
    health.dead = count_dead_financial(conn).value_or(0);
    health.dead_other = count_dead_other(conn).value_or(0);
    // MIN along the index reads its first entry; with no unsent row it is NULL.
    if (auto oldest = conn.query_value<std::optional<std::string>>(
            "SELECT MIN(created_at) FROM sync_queue INDEXED BY idx_sync_unsent_created WHERE synced_at IS NULL");
        oldest && *oldest) {
        health.oldest_pending_at = std::move(**oldest);
    }
    return health;
}

// Three pending rows, one dead and no others give "sync_pending=3&sync_dead=1&sync_dead_other=0".
std::string capabilities_query(const OutboxHealth& health) {
    std::vector<std::pair<std::string, std::string>> pairs = {
        {"sync_pending", fmt::format("{}", health.pending)},
        {"sync_dead", fmt::format("{}", health.dead)},
        {"sync_dead_other", fmt::format("{}", health.dead_other)},
    };
    // The parameter is left out altogether when no time is known, rather than sent empty.
    if (health.oldest_pending_at) pairs.emplace_back("sync_oldest_pending_at", *health.oldest_pending_at);
    // Encoding matters for the time: a bare '+' in a zone offset would be read as a space.
    return http::form_encode(pairs);
}

Status fetch_capabilities(const store::StoreHandle& store, const config::Config& config, const Clock& clock,
                          CloudContact* contact) {
    if (!cloud_configured(config)) return {};
    auto client = sync_http_client();
    if (!client) return fail(std::move(client.error()));
    const OutboxHealth health = store.with_unit([](store::Connection& c) { return read_outbox_health(c); });
    const std::string url = sync_base_url(config) + kCapabilitiesPath + "?" + capabilities_query(health);

    auto response = client->get(url, {}, trim(config.device_token));
    if (!response) return fail(std::move(response.error()));
    // This returns before contact is marked, so a 404 does not count as an answer.
    if (response->status == 404) return {};
    if (!response->is_success()) return fail(fmt::format("capabilities hatasi: HTTP {}", response->status));
    // Set as soon as a success status arrives, so a body that fails to parse below still counts as
    // contact.
    if (contact != nullptr) contact->answered = true;
    auto body = response->text();
    if (!body) return fail(std::move(body.error()));
    auto answer = json::parse_last_wins(*body);
    if (!answer) return fail(std::move(answer.error()));
    const json::Json& data = answer_data(*answer);
    // Tested before the lock is taken, so an answer of another kind writes nothing, not even the
    // VAT fallback.
    if (!data.is_object()) return fail("capabilities yaniti bir nesne degil");

    return store.with_unit([&](store::Connection& c) -> Status {
        // The result is held back instead of returned at once, because raised_code has to be set
        // even when applying the answer failed.
        auto applied = apply_capabilities(c, data, clock);
        // The tenant check raises its own code while a change awaits confirmation.
        if (contact != nullptr && store::meta_get(c, "last_error_code") == "tenant_check") contact->raised_code = true;
        return applied;
    });
}

}  // namespace tavolin::sync
