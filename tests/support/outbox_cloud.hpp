#pragma once

// The outbox targets of the fake cloud, answered by the stand-in's outbox model (ids and the register of keys),
// with a plan of faults per request: scripted one by one or drawn from a seeded generator.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <random>
#include <vector>

#include "tests/support/fake_cloud.hpp"
#include "tools/cloud-sim/outbox_model.hpp"

namespace tavolin::test {

enum class Fault {
    drop_before,   // the connection closes before the request is taken
    drop_after,    // the request is taken, then the connection closes unanswered
    too_many,      // 429, not taken
    unavailable,   // 503, not taken
    late,          // taken, answered only after the late delay (past the client's time-out)
    unauthorized,  // 401
    suspended,     // 403
    not_found,     // 404
    rejected,      // 422
};

class OutboxCloud {
public:
    // Becomes the fake's responder until destroyed (one at a time per fake: the destructor clears it); `late_by`
    // is how long a late answer is held back.
    explicit OutboxCloud(FakeCloud& cloud, std::chrono::milliseconds late_by = std::chrono::seconds(1));
    ~OutboxCloud();
    OutboxCloud(const OutboxCloud&) = delete;
    OutboxCloud& operator=(const OutboxCloud&) = delete;

    // The next requests to outbox targets meet these in order (none: answered normally); then the seeded plan,
    // if any, takes over.
    void plan(std::vector<std::optional<Fault>> faults);
    // Each later request meets one of `kinds` with probability `share`, drawn from a generator seeded with `seed`.
    void seed(std::uint32_t seed, double share, std::vector<Fault> kinds);
    void clear_faults();

    [[nodiscard]] const cloud_sim::OutboxModel& model() const { return model_; }
    // Requests to outbox targets so far, and how many of them met a fault.
    [[nodiscard]] std::size_t requests() const;
    [[nodiscard]] std::size_t faults() const;

private:
    std::optional<Answer> respond(const RecordedRequest& request);
    std::optional<Fault> next_fault();

    FakeCloud& cloud_;
    std::chrono::milliseconds late_by_;
    cloud_sim::OutboxModel model_;
    mutable std::mutex mutex_;
    std::deque<std::optional<Fault>> planned_;
    std::optional<std::mt19937> random_;
    double share_ = 0;
    std::vector<Fault> kinds_;
    std::size_t requests_ = 0;
    std::size_t faults_ = 0;
};

}  // namespace tavolin::test
