/*
 * Fetches the cloud's staff list over HTTP and deactivates local members whose cloud account is
 * gone or inactive. The fetch has three results that callers must keep apart: an error, no list at
 * all, and a list, which may be empty. In a sync pass the request finishes before the store is
 * locked, and the reconcile then matches the list to the local members by cloud id.
 */
#include "core/pos/sync/staff_pull.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <utility>

#include "core/config/logging.hpp"
#include "core/pos/staff/staff.hpp"
#include "core/pos/store/meta.hpp"
#include "core/pos/sync/sync_client.hpp"
#include "core/util/text.hpp"

namespace tavolin::sync {
namespace {

constexpr std::string_view kLogTarget = "sorvata_agent_core::pos::sync";

}  // namespace

Result<std::optional<std::vector<staff::CloudStaff>>> pull_cloud_staff(const config::Config& config) {
    if (!cloud_configured(config)) return std::nullopt;
    auto client = sync_http_client();
    if (!client) return fail(std::move(client.error()));
    auto response = client->get(sync_base_url(config) + kStaffPath, {}, trim(config.device_token));
    if (!response) return fail(std::move(response.error()));
    // Looked at before the general status check, which would turn a 404 into an error and fail the
    // step.
    if (response->status == 404) return std::nullopt;
    if (!response->is_success()) return fail(fmt::format("staff sync hatasi: HTTP {}", response->status));
    auto body = response->text();
    if (!body) return fail(std::move(body.error()));
    auto answer = json::parse_last_wins(*body);
    if (!answer) return fail(std::move(answer.error()));
    const json::Json& data = answer_data(*answer);
    // A body without the field is an error, not an empty list, so a malformed answer is not taken
    // for a cloud without staff.
    if (!data.is_object() || !data.contains("staff")) {
        return fail("staff sync: yanitta 'staff' alani yok (sozlesme disi govde)");
    }
    auto list = staff::parse_cloud_staff_list(data["staff"]);
    if (!list) return fail(fmt::format("staff sync: 'staff' listesi cozumlenemedi: {}", list.error().message()));
    return std::optional(std::move(*list));
}

Result<int> reconcile_cloud_staff(store::Connection& conn, const std::vector<staff::CloudStaff>& list) {
    if (list.empty()) {
        log::warn(kLogTarget, "staff sync: bulutun personel listesi bos — kimse pasiflestirilmedi");
        return 0;
    }
    // Cloud id to active flag. With {7: true, 8: false}, members linked to 7, 8 and 9 end as kept,
    // deactivated for the false flag, and deactivated for having no entry.
    std::map<std::int64_t, bool> active;
    for (const auto& s : list) active[s.id] = s.is_active;  // a later duplicate wins

    auto local = staff::list_staff(conn, true);
    if (!local) return fail(std::move(local.error()));
    int locked = 0;
    for (const auto& member : *local) {
        if (!member.is_active || !member.cloud_user_id) continue;
        const auto found = active.find(*member.cloud_user_id);
        if (found != active.end() && found->second) continue;
        if (staff::set_staff_active(conn, member.id, false)) ++locked;
    }
    // A run that locks nobody leaves the number of an earlier run in place.
    if (locked > 0) {
        if (auto s = store::meta_set(conn, "last_staff_reconcile_locked", fmt::format("{}", locked)); !s) {
            return fail(std::move(s.error()));
        }
    }
    return locked;
}

Status sync_staff(const store::StoreHandle& store, const config::Config& config) {
    auto pulled = pull_cloud_staff(config);
    if (!pulled) return fail(std::move(pulled.error()));
    if (!*pulled) return {};
    return store.with_unit([&](store::Connection& c) -> Status {
        if (auto done = reconcile_cloud_staff(c, **pulled); !done) return fail(std::move(done.error()));
        return {};
    });
}

}  // namespace tavolin::sync
