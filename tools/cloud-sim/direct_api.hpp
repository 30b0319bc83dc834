#pragma once

// The calls a paired device makes to the cloud itself, outside the outbox: the kitchen board's order states, the
// reservations of the table map, the customer card and the coupon check. The device tokens are checked by the
// /api/v1/pos/ guard of PosApi, which covers these routes too.

#include <httplib.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace tavolin::cloud_sim {

class DirectApi {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    // GET orders/kds-prepared lists the orders set "ready" and "prepping" by POST orders/{id}/status with the body
    // {"status": "confirmed" | "prepping" | "ready"} alone (ascending ids); any other body of that path is the
    // outbox's order status and goes to `outbox`. POST remote-orders/{id}/prepared {"prepared": bool} is kept
    // apart. GET
    // reservations/upcoming answers {"data": []}; POST customer-lookup a card of the asked phone with no history;
    // POST coupon/validate knows no code (200, ok false, "Kupon bulunamadı"). Registered before PosApi's routes,
    // whose catch-all would take these POSTs.
    void add_routes(httplib::Server& server, Handler outbox);

private:
    mutable std::mutex mutex_;
    std::map<std::int64_t, std::string> kitchen_;  // order server id → "confirmed", "prepping" or "ready"
    std::set<std::int64_t> remote_prepared_;
};

}  // namespace tavolin::cloud_sim
