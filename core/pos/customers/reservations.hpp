#pragma once

// The table reservations coming up, as the cloud lists them for the table map. Nothing is stored and nothing
// fails: without the cloud, or with an answer that does not read, the list is empty.

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/config.hpp"
#include "core/pos/sync/sync_client.hpp"
#include "core/util/error.hpp"

namespace tavolin::customers {

inline constexpr std::string_view kUpcomingReservationsPath = "/api/v1/pos/reservations/upcoming";

struct UpcomingReservation {
    std::int64_t table_id = 0;  // the table list's id
    std::string starts_at;      // as the cloud writes it
    std::string customer_name;
    std::int64_t party_size = 0;

    friend bool operator==(const UpcomingReservation&, const UpcomingReservation&) = default;
};

// The answer {"data": [...]}: `data` and all four camelCase keys of every element are required, other keys
// ignored; one element that does not read makes the whole answer unreadable.
struct UpcomingResp {
    std::vector<UpcomingReservation> data;
};
Result<UpcomingResp> read_upcoming_resp(std::string_view body);

// [{"tableId", "startsAt", "customerName", "partySize"}, …] in the cloud's order.
nlohmann::ordered_json upcoming_reservations_json(const std::vector<UpcomingReservation>& reservations);

// GET the list with the device token; empty when the device is not paired (no request) and on every failure.
std::vector<UpcomingReservation> fetch_upcoming_reservations(
    const config::Config& config, std::chrono::milliseconds timeout = sync::kSyncRequestTimeout);

}  // namespace tavolin::customers
