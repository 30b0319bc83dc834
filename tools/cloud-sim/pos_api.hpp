#pragma once

// The device's sync endpoints under /api/v1/pos/: only for device tokens this server handed out.

#include <httplib.h>

#include <mutex>
#include <string>
#include <vector>

#include "tools/cloud-sim/device_pairing.hpp"

namespace tavolin::cloud_sim {

class PosApi {
public:
    explicit PosApi(const DevicePairing& pairing) : pairing_(pairing) {}

    // Every /api/v1/pos/ request with a token that was not handed out is refused with 401; GET
    // /api/v1/pos/capabilities answers every flag on, "gross", Europe/Istanbul, the paired tenant, epoch 1 and the
    // server's clock. POST /api/v1/pos/refunds answers 200 {"ok":true} and keeps the body. Other paths there
    // answer 404, which the device reads as nothing to do.
    void add_routes(httplib::Server& server);

    // The refund bodies received, oldest first.
    std::vector<std::string> refund_bodies() const;

private:
    const DevicePairing& pairing_;
    mutable std::mutex mutex_;
    std::vector<std::string> refund_bodies_;
};

}  // namespace tavolin::cloud_sim
