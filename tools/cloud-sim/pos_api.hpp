#pragma once

// The device's sync endpoints under /api/v1/pos/: only for device tokens this server handed out.

#include <httplib.h>

#include <string>

#include "tools/cloud-sim/counter_orders.hpp"
#include "tools/cloud-sim/device_pairing.hpp"
#include "tools/cloud-sim/floor_model.hpp"
#include "tools/cloud-sim/outbox_model.hpp"

namespace tavolin::cloud_sim {

class PosApi {
public:
    explicit PosApi(const DevicePairing& pairing) : pairing_(pairing) {}

    // Every /api/v1/pos/ request with a token that was not handed out is refused with 401; GET
    // /api/v1/pos/capabilities answers every flag on, "gross", Europe/Istanbul, the paired tenant, epoch 1 and the
    // server's clock. POSTs to the outbox targets go to the outbox model (ids, the register of keys). The floor:
    // GET staff, tables and orders/pull, POST sessions/claim (always allowed), and GET stream, an event stream
    // with a comment every 30 s and `pos_event` whenever the floor changes. A table's state follows the devices: a
    // claim or a bill's create or reopen makes it occupied, the bill's close, write-off or merge frees it, a transfer
    // moves it. Other paths there answer 404, which the device reads as nothing to do. The page /tables shows the
    // states, adds orders to the tables, closes an occupied table as the panel would, and counts the open streams. The
    // waiter terminal's counter orders: GET counter-orders/pull?limit=N hands out at most N (25 without one) and POST
    // counter-orders/ack {"ids": [...]} removes them; the page /counter-orders and POST /sim/counter-orders (a JSON
    // order) add one.
    void add_routes(httplib::Server& server);

    // One outbox push, answered by the outbox model: the ids, or 404 for a path that is no outbox target.
    void answer_outbox(const httplib::Request& req, httplib::Response& res);

    // What the outbox push delivered, per operation.
    [[nodiscard]] std::string outbox_report() const { return outbox_.report(); }

private:
    // The table state that an outbox push the cloud took changes.
    void follow_floor(const std::string& path, const std::string& body, const OutboxAnswer& answer);

    const DevicePairing& pairing_;
    OutboxModel outbox_;
    FloorModel floor_;
    CounterOrderModel counter_orders_;
};

}  // namespace tavolin::cloud_sim
