#pragma once

// The stand-in's test desk for the print service: it queues an order ticket for a printer target, as the cloud
// does when an order is placed elsewhere, and shows every job it queued with the acknowledgement the device sent.

#include <httplib.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tools/cloud-sim/print_service.hpp"

namespace tavolin::cloud_sim {

class PrintDesk {
public:
    explicit PrintDesk(PrintService& service) : service_(service) {}

    // Queues a small order ticket for `target` ("kitchen" when empty); its job id.
    std::int64_t send_test_job(std::string target);
    // The desk's part of the stand-in's page: the "Test işi gönder" form and the queued jobs with their state.
    [[nodiscard]] std::string html() const;
    // POST /sim/print/test-job with the form field `target`; answers with a redirect to the page.
    void add_routes(httplib::Server& server);

private:
    struct Sent {
        std::int64_t id;
        std::string target;
    };

    PrintService& service_;
    mutable std::mutex mutex_;
    std::int64_t next_id_ = 1001;
    std::vector<Sent> sent_;
};

}  // namespace tavolin::cloud_sim
