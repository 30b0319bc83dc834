/*
 * Fetches the upcoming reservations and writes them as JSON for the table map. Reading is strict
 * and reports exactly what is wrong, through read_upcoming_resp and read_reservation, but
 * fetch_upcoming_reservations drops those errors and gives an empty list. A caller of the fetch
 * therefore cannot tell a day without reservations from a cloud that did not answer.
 */
#include "core/pos/customers/reservations.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "core/pos/sync/cloud_call.hpp"
#include "core/util/json_record.hpp"

namespace tavolin::customers {
namespace {

using tavolin::json::Json;

// Returns the unexpected itself, so it converts to whichever Result the caller returns. For
// "tableId" the text is: UpcomingReservation: alan "tableId" eksik.
std::unexpected<Error> missing(std::string_view record, std::string_view key) {
    return fail(fmt::format("{}: alan \"{}\" eksik", record, key));
}

Result<UpcomingReservation> read_reservation(const Json& value) {
    // The position in this array is the case number in the switch below, with 3 falling to
    // default, so keys and cases must be changed together.
    static constexpr std::array<std::string_view, 4> keys = {"tableId", "startsAt", "customerName", "partySize"};
    UpcomingReservation r;
    auto seen = json::visit_record(value, "data", keys, [&](std::size_t i, const Json& f) -> Status {
        switch (i) {
            case 0:
                return json::read_int(f, keys[i], r.table_id);
            case 1:
                return json::read_text(f, keys[i], r.starts_at);
            case 2:
                return json::read_text(f, keys[i], r.customer_name);
            default:
                return json::read_int(f, keys[i], r.party_size);
        }
    });
    if (!seen) return fail(std::move(seen.error()));
    // The visitor only runs for keys that are there, so absent ones are found afterwards; the
    // first one missing in the order of `keys` is named.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (!seen->test(i)) return missing("UpcomingReservation", keys[i]);
    }
    return r;
}

}  // namespace

Result<UpcomingResp> read_upcoming_resp(std::string_view body) {
    auto parsed = json::parse_strict(body);
    if (!parsed) return fail(std::move(parsed.error()));
    static constexpr std::array<std::string_view, 1> keys = {"data"};
    UpcomingResp resp;
    auto seen = json::visit_record(*parsed, "UpcomingResp", keys, [&](std::size_t, const Json& list) -> Status {
        if (!list.is_array()) return fail("alan \"data\": dizi bekleniyordu");
        for (const Json& element : list) {
            auto r = read_reservation(element);
            if (!r) return fail(std::move(r.error()));
            resp.data.push_back(std::move(*r));
        }
        return {};
    });
    if (!seen) return fail(std::move(seen.error()));
    // Without this test an answer of {} would pass as an empty list; {"data": []} is the valid way
    // to say there are none.
    if (!seen->test(0)) return missing("UpcomingResp", "data");
    return resp;
}

nlohmann::ordered_json upcoming_reservations_json(const std::vector<UpcomingReservation>& reservations) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& r : reservations) {
        nlohmann::ordered_json element = nlohmann::ordered_json::object();
        element["tableId"] = r.table_id;
        element["startsAt"] = r.starts_at;
        element["customerName"] = r.customer_name;
        element["partySize"] = r.party_size;
        out.push_back(std::move(element));
    }
    return out;
}

std::vector<UpcomingReservation> fetch_upcoming_reservations(const config::Config& config,
                                                             std::chrono::milliseconds timeout) {
    const auto call = sync::CloudCall::open(config, timeout);
    if (!call) return {};
    auto response = call->get(kUpcomingReservationsPath);
    if (!response || !response->is_success()) return {};
    auto body = response->text();
    if (!body) return {};
    auto resp = read_upcoming_resp(*body);
    // Elements read before a bad one are dropped with it: if the third of five does not read, the
    // map gets none rather than two.
    if (!resp) return {};
    // The list is a member of the Result, not a local variable, so without the explicit move it
    // would be copied.
    return std::move(resp->data);
}

}  // namespace tavolin::customers
