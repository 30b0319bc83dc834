#pragma once

// The kitchen states of the orders the cloud knows (table orders with a server id, remote orders). They live in the
// cloud: these calls only relay them and read them back. The device remembers, for the life of the process, the
// last state it set and the cloud accepted for each order, to refuse a forbidden change before asking.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/config/config.hpp"
#include "core/pos/sync/sync_client.hpp"
#include "core/util/error.hpp"

namespace tavolin::kds {

inline constexpr std::string_view kKdsPreparedPath = "/api/v1/pos/orders/kds-prepared";

// The three states, exact lower-case texts.
enum class KdsStatus { confirmed, prepping, ready };

std::string_view kds_status_text(KdsStatus status);
// Compared byte for byte: "Confirmed" is no state.
std::optional<KdsStatus> parse_kds_status(std::string_view text);

// confirmed → prepping, ready; prepping → ready, confirmed; ready → confirmed; never to itself; any other text
// goes nowhere.
bool kds_transition_allowed(std::string_view from, std::string_view to);

// Order server id → the last state this device set and the cloud accepted. Never pruned: one small entry per order
// changed while the program runs. The lock is held for one lookup or one insert, never across a request.
class KdsStatusMemory {
public:
    void set_kds_override(std::int64_t order_server_id, KdsStatus status);
    [[nodiscard]] std::optional<KdsStatus> lookup(std::int64_t order_server_id) const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::int64_t, KdsStatus> statuses_;
};

// The memory of this process: empty at every start.
KdsStatusMemory& process_kds_memory();

struct KdsOrderStates {
    std::vector<std::int64_t> prepared_ids;
    std::vector<std::int64_t> prepping_ids;

    friend bool operator==(const KdsOrderStates&, const KdsOrderStates&) = default;
};

// Read strictly: a missing list is empty; a repeated key, or a value that is not a list of 64-bit integers (null
// included), makes the answer unreadable. Other keys are ignored.
Result<KdsOrderStates> read_kds_order_states(std::string_view body);
// {"prepared_ids": [...], "prepping_ids": [...]}
nlohmann::ordered_json kds_order_states_json(const KdsOrderStates& states);

// GET the states. None when the device is not paired and on every failure: no answer, a status outside 2xx, a body
// that did not come whole or does not read.
std::optional<KdsOrderStates> fetch_kds_order_states(const config::Config& config,
                                                     std::chrono::milliseconds timeout = sync::kSyncRequestTimeout);

// Start preparing: tested against the caller's `current_status` only, then POST {"status":"prepping"}; recorded in
// `memory` once the cloud accepts.
Status kds_set_prepping(const config::Config& config, KdsStatusMemory& memory, std::int64_t order_server_id,
                        std::string_view current_status, std::chrono::milliseconds timeout = sync::kSyncRequestTimeout);
// Ready (true) or back to confirmed (false): tested against the state recorded in `memory`, when there is one.
Status kds_set_prepared(const config::Config& config, KdsStatusMemory& memory, std::int64_t order_server_id,
                        bool prepared, std::chrono::milliseconds timeout = sync::kSyncRequestTimeout);
// A remote order prepared or not: no test and no memory.
Status kds_set_remote_prepared(const config::Config& config, std::int64_t order_id, bool prepared,
                               std::chrono::milliseconds timeout = sync::kSyncRequestTimeout);

}  // namespace tavolin::kds
