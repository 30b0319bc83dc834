/*
 * Sends the device's business list to the cloud and folds the answer back into the local tables.
 * sync_businesses reads the list, decides from its signature and the last pull time whether a
 * request is due, posts it, then merges the returned businesses, updates the stored number
 * conflicts and stores the signature of what was sent. The two meta keys below carry state from
 * one pass to the next. The signature must come last: while it is missing, the merge treats the
 * exchange as the first and lets the cloud's numbering win over local rows.
 */
#include "core/pos/sync/businesses_sync.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "core/config/logging.hpp"
#include "core/pos/business/conflicts.hpp"
#include "core/pos/staff/audit.hpp"
#include "core/pos/store/meta.hpp"
#include "core/pos/sync/cloud_call.hpp"
#include "core/pos/sync/lenient_json.hpp"
#include "core/util/text.hpp"

namespace tavolin::sync {
namespace {

constexpr std::string_view kLogTarget = "sorvata_agent_core::pos::sync";

}  // namespace

namespace {

using store::Connection;

// This key has two uses: its text is compared with the current list, and its absence marks a
// device whose first exchange has not finished. Clearing it therefore also lets the next merge
// give local numbers to the cloud's businesses.
constexpr const char* kPushedSigKey = "businesses_pushed_sig";
// Whole seconds since the epoch, stored as decimal text.
constexpr const char* kPulledAtKey = "businesses_pulled_at";
// Compared letter for letter with the answer's reason; a refusal with another reason is logged but
// creates no conflict.
constexpr std::string_view kTakenReason = "device_local_id_taken";

// An optional "+" and digits only; anything else, an empty text or an overflow reads as 0.
std::uint64_t parse_unsigned_or_zero(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return 0;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return 0;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // The overflow test is rearranged so that it cannot wrap itself. With value
        // 1844674407370955161, digit 5 still fits, as it gives exactly the 64-bit maximum, while
        // digit 6 lowers the bound to 1844674407370955160 and the text reads as 0.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return 0;
        value = value * 10 + digit;
    }
    return value;
}

// A JSON integer within signed 64 bits; none for a fraction, a larger number or another kind.
std::optional<std::int64_t> integer_member(const json::Json& object, std::string_view name) {
    const json::Json* value = json_member(object, name);
    if (value == nullptr) return std::nullopt;
    // The unsigned kind is tested first because is_number_integer is true for it too, and a value
    // above the signed maximum would then be converted without a range check.
    if (value->is_number_unsigned()) {
        const auto n = value->get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(n);
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    return std::nullopt;
}

// A member that yields no text becomes an empty one, so the caller's single empty() test covers
// missing and blank values alike.
std::string trimmed_text(const json::Json& object, std::string_view name) {
    return trim(json_opt_string(json_member(object, name)).value_or(""));
}

// The local row id travels as device_local_id, and numbers in the answer are looked up as
// businesses.id again. The fields match those in businesses_signature; one added only here could
// change without causing an immediate request.
nlohmann::ordered_json request_body(const std::vector<business::Business>& list) {
    nlohmann::ordered_json items = nlohmann::ordered_json::array();
    for (const auto& b : list) {
        nlohmann::ordered_json item;
        item["uid"] = b.uid;
        item["device_local_id"] = b.id;
        item["name"] = b.name;
        item["short_code"] = b.short_code;
        item["color"] = b.color;
        item["is_active"] = b.is_active;
        items.push_back(std::move(item));
    }
    nlohmann::ordered_json body;
    body["businesses"] = std::move(items);
    return body;
}

// One cloud entry applied; true when a row was written.
Result<bool> apply_cloud_business(Connection& conn, const json::Json& entry, bool first_exchange,
                                  const std::string& now) {
    const auto uid = json_opt_string(json_member(entry, "uid"));
    if (!uid || uid->empty()) return false;
    // A missing or unfit number becomes 0 and is refused by the range test below.
    const std::int64_t number = integer_member(entry, "device_local_id").value_or(0);
    const std::string name = trimmed_text(entry, "name");
    const std::string short_code = trimmed_text(entry, "short_code");
    const std::string color = json_opt_string(json_member(entry, "color")).value_or("#888888");
    const json::Json* active = json_member(entry, "is_active");
    // Only an explicit JSON false deactivates a business; a missing member, null or a text leaves
    // it active.
    const bool is_active = active == nullptr || !active->is_boolean() || active->get<bool>();
    // This applies to known uids as well: an entry without a positive number is skipped even
    // though the update by uid would not use that number.
    if (name.empty() || short_code.empty() || number <= 0) return false;

    // The uid is looked up before the number, since it identifies a business even when the two
    // sides number it differently.
    auto by_uid = conn.query_value<std::int64_t>("SELECT id FROM businesses WHERE uid = ?1", *uid);
    if (!by_uid) return fail(std::move(by_uid.error()));
    if (*by_uid) {
        // The id stays even when the cloud gives another number: order lines already point at it.
        if (auto s = conn.execute("UPDATE businesses SET name = ?2, short_code = ?3, color = ?4, is_active = ?5, "
                                  "updated_at = ?6 WHERE id = ?1",
                                  **by_uid, name, short_code, color, is_active, now);
            !s) {
            return fail(std::move(s.error()));
        }
        return true;
    }
    // Rows are fetched rather than a single value, so that a free number (no row) stays distinct
    // from a number held by a row whose uid is NULL.
    auto owner = conn.query_rows<std::optional<std::string>>("SELECT uid FROM businesses WHERE id = ?1", number);
    if (!owner) return fail(std::move(owner.error()));
    if (owner->empty()) {
        // The number is also used as the sort order, so a new business 7 gets sort_order 7.
        if (auto s = conn.execute("INSERT INTO businesses (id, uid, name, short_code, color, is_active, sort_order, "
                                  "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?1, ?7)",
                                  number, *uid, name, short_code, color, is_active, now);
            !s) {
            return fail(std::move(s.error()));
        }
        return true;
    }
    // Once a list has been accepted, a number held by another uid stays with its local owner. If
    // local business 3 has uid A and the cloud sends uid B as 3, B is not stored; on a first
    // exchange row 3 would become B.
    if (!first_exchange) {
        log::warn(
            kLogTarget,
            "isletme numarasi yerelde BASKA bir kimlige ait — bu cihaz kendi isletmelerini push etmis, bulut kaydi "
            "uygulanmadi uid={} no={} sahip_uid={}",
            *uid, number, std::get<0>(owner->front()).value_or(""));
        return false;
    }
    // Before the cloud has ever accepted this device's list, its own numbering is the one to follow.
    if (auto s = conn.execute("UPDATE businesses SET uid = ?2, name = ?3, short_code = ?4, color = ?5, is_active = ?6, "
                              "updated_at = ?7 WHERE id = ?1",
                              number, *uid, name, short_code, color, is_active, now);
        !s) {
        return fail(std::move(s.error()));
    }
    return true;
}

// The numbers of the `skipped` entries refused as taken, in answer order.
std::vector<std::int64_t> taken_numbers(const json::Json& skipped) {
    std::vector<std::int64_t> out;
    // A missing `skipped` arrives here as JSON null and counts as no refusals.
    if (!skipped.is_array()) return out;
    for (const auto& entry : skipped) {
        const json::Json* reason = json_member(entry, "reason");
        // is_string has to come before get_ref, which throws when the value is of another kind.
        if (reason == nullptr || !reason->is_string() || reason->get_ref<const std::string&>() != kTakenReason) {
            continue;
        }
        // A refusal without a usable number cannot be tied to a local row, so it appears in the
        // log only.
        if (auto number = integer_member(entry, "device_local_id")) out.push_back(*number);
    }
    return out;
}

void log_refusals(const json::Json& skipped) {
    if (!skipped.is_array() || skipped.empty()) return;
    // One taken number is enough to choose the clash message for the whole list; the count and the
    // dump still cover every refusal.
    const bool taken = std::any_of(skipped.begin(), skipped.end(), [](const json::Json& entry) {
        const json::Json* reason = json_member(entry, "reason");
        return reason != nullptr && reason->is_string() && reason->get_ref<const std::string&>() == kTakenReason;
    });
    // The replace handler substitutes invalid UTF-8; the default one would throw while a mere log
    // line is being built.
    const std::string listed = skipped.dump(-1, ' ', false, json::Json::error_handler_t::replace);
    if (taken) {
        log::warn(
            kLogTarget,
            "isletme senkronu: {} kayit REDDEDILDI -> {} | NUMARA CAKISMASI: bu tenant'ta BASKA bir cihaz ayni isletme "
            "numarasini KENDI isletmesi icin tutuyor. Bu cihazin satislari bulut raporunda YANLIS isletmeye "
            "yazilabilir — cihazlardan biri yeniden provizyonlanmali (fabrika ayari) ki bulut listesini "
            "numaralariyla devralsin.",
            skipped.size(), listed);
    } else {
        log::warn(
            kLogTarget,
            "isletme senkronu: sunucu {} kaydi REDDETTI -> {} | bulut panelinde bu isletmeler adsiz gorunur; Ayarlar > "
            "Isletmeler'de ad/kisa kod duzeltilmeli",
            skipped.size(), listed);
    }
}

}  // namespace

// The whole text is compared, so order counts too: the same businesses in another order read as a
// changed list.
std::string businesses_signature(const std::vector<business::Business>& list) {
    std::string out;
    for (const auto& b : list) {
        if (!out.empty()) out += '|';
        out += fmt::format("{}:{}:{}:{}:{}:{}", b.uid, b.id, b.name, b.short_code, b.color, b.is_active ? "1" : "0");
    }
    return out;
}

Result<bool> businesses_pull_due(Connection& conn, SysTime now) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    // A clock before 1970 counts as 0, because a negative count would turn into a huge unsigned
    // number.
    const std::uint64_t now_s = seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
    const std::uint64_t stored = parse_unsigned_or_zero(store::meta_get(conn, kPulledAtKey).value_or(""));
    // A stored time ahead of the clock counts as nothing elapsed, where the plain subtraction
    // would wrap.
    const std::uint64_t elapsed = stored > now_s ? 0 : now_s - stored;
    // With 1000 stored, 1059 is not yet due and 1060 is.
    if (elapsed < static_cast<std::uint64_t>(kBusinessesPullPeriod.count())) return false;
    // The time is stored before the request goes out, so a request that fails still uses up its
    // minute.
    if (auto s = store::meta_set(conn, kPulledAtKey, fmt::format("{}", now_s)); !s) return fail(std::move(s.error()));
    return true;
}

void merge_cloud_businesses(Connection& conn, const json::Json& list, SysTime now) {
    if (!list.is_array()) return;
    // Read once before the loop, so that all entries of one answer follow the same numbering rule.
    const bool first_exchange = !store::meta_get(conn, kPushedSigKey).has_value();
    const std::string stamp = format_rfc3339(now);
    int written = 0;
    for (const auto& entry : list) {
        auto applied = apply_cloud_business(conn, entry, first_exchange, stamp);
        if (!applied) {
            log::warn(kLogTarget, "bulut isletme listesi uygulanamadi: {:#}", applied.error());
            // Only a database error ends the loop; an entry that is unfit or not applied returns
            // false and the next one is tried.
            break;
        }
        if (*applied) ++written;
    }
    if (written > 0)
        log::info(kLogTarget, "buluttan isletme listesi uygulandi n={} virgin={}", written, first_exchange);
}

// Brings the stored conflicts in line with the latest refusals. With 3 and 5 stored and 5 and 8
// refused, 3 is dropped, 5 keeps its detection time, and 8 is added with an audit row.
Status update_business_conflicts(Connection& conn, const json::Json& skipped, SysTime now) {
    log_refusals(skipped);
    struct Named {
        std::int64_t number;
        std::string name;
    };
    std::vector<Named> named;
    // Names are resolved before the stored list is read, so a failing lookup returns with that
    // list untouched.
    for (const std::int64_t number : taken_numbers(skipped)) {
        auto rows = conn.query_rows<std::optional<std::string>>("SELECT name FROM businesses WHERE id = ?1", number);
        if (!rows) return fail(std::move(rows.error()));
        // A number without a row and a row with a NULL name both end up with the numbered
        // placeholder name.
        std::optional<std::string> name = rows->empty() ? std::nullopt : std::get<0>(rows->front());
        named.push_back({number, name.value_or(fmt::format("İşletme #{}", number))});
    }

    // The checked read separates a failure from a missing key. Taking a failure for an empty list
    // would record known conflicts again as newly detected.
    auto stored = store::meta_get_checked(conn, business::kBusinessConflictKey);
    if (!stored) {
        log::warn(kLogTarget, "isletme numarasi cakisma durumu guncellenemedi: {:#}", stored.error());
        return {};
    }
    std::vector<business::BusinessConflict> list =
        *stored ? business::parse_business_conflicts(**stored) : std::vector<business::BusinessConflict>{};
    const auto is_named = [&named](std::int64_t number) {
        return std::any_of(named.begin(), named.end(), [number](const Named& n) { return n.number == number; });
    };
    const auto before = list.size();
    // A number no longer refused loses its conflict, so an answer without taken numbers empties
    // the list.
    std::erase_if(list, [&](const business::BusinessConflict& c) { return !is_named(c.device_local_id); });
    bool changed = list.size() != before;
    const std::string detected_at = format_rfc3339(now);
    for (const auto& n : named) {
        // The search includes entries added in this loop, so a number refused twice in one answer
        // gets a single conflict and a single audit row.
        auto kept = std::find_if(list.begin(), list.end(),
                                 [&n](const business::BusinessConflict& c) { return c.device_local_id == n.number; });
        if (kept != list.end()) {
            if (kept->name != n.name) {
                kept->name = n.name;
                changed = true;
            }
            continue;
        }
        const std::string message = business::business_conflict_message(n.number);
        list.push_back({n.number, n.name, detected_at, message});
        changed = true;
        // The audit row is a record of the event only: the lock does not depend on it.
        (void)staff::insert_audit_log(conn, "business_conflict_detected", std::nullopt, n.number, std::nullopt, n.name,
                                      message, std::nullopt, now);
    }
    if (!changed) return {};
    if (auto s = store::meta_set(conn, business::kBusinessConflictKey, business::business_conflicts_text(list)); !s) {
        log::warn(kLogTarget, "isletme numarasi cakisma durumu guncellenemedi: {:#}", s.error());
    }
    return {};
}

Status sync_businesses(const store::StoreHandle& store, const config::Config& config, const Clock& clock) {
    const auto call = CloudCall::open(config);
    if (!call) return {};

    auto list = store.with_unit([](Connection& c) { return business::list_businesses(c); });
    if (!list || list->empty()) return {};
    // Signature and body come from the same copy of the list, so the stored signature describes
    // exactly what was sent.
    const std::string signature = businesses_signature(*list);
    const nlohmann::ordered_json body = request_body(*list);

    // An unchanged list waits for the minute; a changed one, or one the cloud never accepted, goes at once.
    auto go = store.with_unit([&](Connection& c) -> Result<bool> {
        // A missing key differs from any signature and so goes at once. This path does not touch
        // the pull time, which is only tested and stored for an unchanged list.
        if (store::meta_get(c, kPushedSigKey) != signature) return true;
        return businesses_pull_due(c, clock.now());
    });
    if (!go) return fail(std::move(go.error()));
    if (!*go) return {};

    auto response = call->post(kBusinessesSyncPath, body);
    if (!response) return fail(std::move(response.error()));
    // Returning here leaves the signature unstored, so a list not yet accepted is sent again on
    // the next pass.
    if (response->status == 404) return {};
    if (!response->is_success()) return fail(fmt::format("isletme senkron hatasi: HTTP {}", response->status));
    auto answer = answer_json(*response, json::Json());
    if (!answer) return fail(std::move(answer.error()));

    const SysTime now = clock.now();
    // The merge precedes the conflict update, which reads names from the table and so picks up the
    // merged ones.
    if (const json::Json* cloud_list = json_member(*answer, "businesses")) {
        store.with_unit([&](Connection& c) { merge_cloud_businesses(c, *cloud_list, now); });
    }
    const json::Json* skipped = json_member(*answer, "skipped");
    if (auto s = store.with_unit([&](Connection& c) {
            return update_business_conflicts(c, skipped != nullptr ? *skipped : json::Json(), now);
        });
        !s) {
        // Leaving before the signature is stored keeps a new or changed list due at once, so the
        // next pass can try the conflicts again.
        return s;
    }
    // This is the signature from before the merge. If the merge or an edit during the request
    // changed a signed field, the next pass sees a difference and sends the new list immediately.
    return store.with_unit([&](Connection& c) { return store::meta_set(c, kPushedSigKey, signature); });
}

Status sync_businesses(const store::StoreHandle& store, const config::Config& config) {
    // Constructed once on first use and shared by later calls.
    static SystemClock wall;
    return sync_businesses(store, config, wall);
}

}  // namespace tavolin::sync
