#pragma once

// The cloud's side of the outbox push as a model: the 15 targets, the ids the cloud gives orders and bills, and a
// register of idempotency keys that answers a repeated request with its first answer. Shared by the stand-in and
// the tests' fake cloud, so the two cannot drift apart. Safe to use from several threads.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavolin::cloud_sim {

struct OutboxAnswer {
    int status = 200;
    nlohmann::json body;
};

// An outbox target as the cloud reads its path.
struct OutboxTarget {
    std::string operation;       // "order.create" for all four order creates
    std::int64_t entity_id = 0;  // the cloud id in the path; 0 when it names none
};

// One idempotency key as the cloud keeps it.
struct OutboxRecord {
    std::string key;
    std::string operation;
    std::string path;
    std::string first_body;
    std::string body;            // the latest body taken
    OutboxAnswer answer;         // the first answer
    std::int64_t record_id = 0;  // the id given to what the request made
    std::int64_t entity_id = 0;  // the order or bill it concerns; for a create, its own id
    std::size_t arrival = 0;     // order in which the keys first arrived, from 1
    int repeats = 0;             // later requests answered from the register
    int rewrites = 0;            // newer bodies taken under the key
};

class OutboxModel {
public:
    // The target of a path; none when it is no outbox target.
    static std::optional<OutboxTarget> target_of(std::string_view path);
    // The only operations whose writers rewrite a queued change under its key.
    static bool rewritable(std::string_view operation);

    // Takes one request; none when the path is no outbox target.
    std::optional<OutboxAnswer> apply(std::string_view path, std::string_view body);

    [[nodiscard]] std::vector<OutboxRecord> records() const;  // in arrival order
    [[nodiscard]] std::optional<OutboxRecord> record(std::string_view key) const;
    // Keys that came again with another body that the cloud did not take, one entry per such request.
    [[nodiscard]] std::vector<std::string> conflicts() const;
    // Records per operation.
    [[nodiscard]] std::map<std::string, std::size_t> counts() const;
    // What arrived, per operation, as the stand-in's page shows it.
    [[nodiscard]] std::string report() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, OutboxRecord, std::less<>> by_key_;
    std::vector<std::string> arrival_;
    std::vector<std::string> conflicts_;
    std::map<std::int64_t, std::string> orders_;    // cloud id -> key of its create
    std::map<std::int64_t, std::string> sessions_;  // cloud id -> key of its create
    std::int64_t next_id_ = 1000;
};

}  // namespace tavolin::cloud_sim
