#pragma once

// A stand-in of the cloud on loopback for the benchmarks: the outbox model behind the POS paths and nothing else
// (the capabilities request gets 404, which a sync pass reads as nothing to do).

#include <fmt/format.h>
#include <httplib.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tools/cloud-sim/outbox_model.hpp"

namespace tavolin::bench {

class LoopbackCloud {
public:
    LoopbackCloud() {
        server_.Post(R"(/api/v1/pos/.+)", [this](const httplib::Request& req, httplib::Response& res) {
            auto answer = model()->apply(req.path, req.body);
            res.status = answer ? answer->status : 404;
            res.set_content(answer ? answer->body.dump() : "{}", "application/json");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~LoopbackCloud() {
        server_.stop();
        thread_.join();
    }
    LoopbackCloud(const LoopbackCloud&) = delete;
    LoopbackCloud& operator=(const LoopbackCloud&) = delete;

    [[nodiscard]] std::string url() const { return fmt::format("http://127.0.0.1:{}", port_); }
    std::shared_ptr<cloud_sim::OutboxModel> model() {
        std::lock_guard lock(mutex_);
        return model_;
    }
    // A cloud that has seen nothing yet.
    void renew() {
        std::lock_guard lock(mutex_);
        model_ = std::make_shared<cloud_sim::OutboxModel>();
    }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::shared_ptr<cloud_sim::OutboxModel> model_ = std::make_shared<cloud_sim::OutboxModel>();
};

}  // namespace tavolin::bench
