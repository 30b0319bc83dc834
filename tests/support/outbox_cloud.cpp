/*
 * Answers the fake cloud's outbox requests by drawing at most one fault for each and, unless that
 * fault refuses the request, handing its path and body to the outbox model. The constructor
 * installs `respond` with a captured `this`, so the fake must outlive this object. The fault plan
 * and both counters share one mutex; the model is called outside it.
 */
#include "tests/support/outbox_cloud.hpp"

#include <utility>

namespace tavolin::test {

namespace {

Answer refusal(int status) { return Answer::json(status, {{"error", "fault"}}); }

}  // namespace

OutboxCloud::OutboxCloud(FakeCloud& cloud, std::chrono::milliseconds late_by) : cloud_(cloud), late_by_(late_by) {
    cloud_.set_responder([this](const RecordedRequest& r) { return respond(r); });
}

OutboxCloud::~OutboxCloud() { cloud_.set_responder(nullptr); }

void OutboxCloud::plan(std::vector<std::optional<Fault>> faults) {
    std::lock_guard lock(mutex_);
    planned_.assign(faults.begin(), faults.end());
}

void OutboxCloud::seed(std::uint32_t seed, double share, std::vector<Fault> kinds) {
    std::lock_guard lock(mutex_);
    random_.emplace(seed);
    share_ = share;
    kinds_ = std::move(kinds);
}

void OutboxCloud::clear_faults() {
    std::lock_guard lock(mutex_);
    planned_.clear();
    random_.reset();
}

std::size_t OutboxCloud::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t OutboxCloud::faults() const {
    std::lock_guard lock(mutex_);
    return faults_;
}

std::optional<Fault> OutboxCloud::next_fault() {
    std::lock_guard lock(mutex_);
    ++requests_;
    std::optional<Fault> fault;
    // An empty optional in the script still uses up its turn: plan({nullopt, too_many}) lets the
    // first request through and refuses the second. The generator is not advanced while scripted
    // entries remain.
    if (!planned_.empty()) {
        fault = planned_.front();
        planned_.pop_front();
    } else if (random_ && !kinds_.empty()) {
        if (std::uniform_real_distribution<double>(0, 1)(*random_) < share_) {
            fault = kinds_[std::uniform_int_distribution<std::size_t>(0, kinds_.size() - 1)(*random_)];
        }
    }
    if (fault) ++faults_;
    return fault;
}

std::optional<Answer> OutboxCloud::respond(const RecordedRequest& request) {
    // Checked before next_fault, so a request to another path neither consumes a planned fault nor
    // raises the counters.
    if (request.method != "POST" || !cloud_sim::OutboxModel::target_of(request.path)) return std::nullopt;
    const std::optional<Fault> fault = next_fault();
    if (fault) {
        switch (*fault) {
            case Fault::drop_before:
                return Answer::dropped();
            case Fault::too_many:
                return refusal(429);
            case Fault::unavailable:
                return refusal(503);
            case Fault::unauthorized:
                return refusal(401);
            case Fault::suspended:
                return refusal(403);
            case Fault::not_found:
                return refusal(404);
            case Fault::rejected:
                return refusal(422);
            case Fault::drop_after:
            case Fault::late:
                break;
        }
    }
    const auto taken = model_.apply(request.path, request.body);
    if (!taken) return std::nullopt;
    // Comes after apply, so the model already holds the request when the connection drops; a
    // client that retries then meets its own earlier key.
    if (fault == Fault::drop_after) return Answer::dropped();
    Answer answer = Answer::json(taken->status, taken->body);
    if (fault == Fault::late) answer.delay = late_by_;
    return answer;
}

}  // namespace tavolin::test
