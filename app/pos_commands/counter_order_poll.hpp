#pragma once

// The background task that brings counter orders taken on a waiter terminal to the counter: every 45 seconds,
// counted from the end of the previous poll, one sync pass (when paired), then the pull of up to 25 waiting orders,
// one counter slip each on the device's own printer, and one acknowledgement of the printed ones. Its failures are
// only warnings in the log; an order that was not acknowledged comes back with a later pull.

#include <chrono>

#include "app/dispatch/app.hpp"
#include "core/runtime/clock.hpp"
#include "core/util/error.hpp"

namespace tavolin::app {

inline constexpr std::chrono::seconds kCounterOrderPollWait{45};

// The deadline of each slip's print; tests put a shorter one in the application state.
struct CounterSlipBound {
    std::chrono::milliseconds each{30'000};
};

// One poll, with the print agent's configuration and the shared store of the application state.
void counter_order_poll_once(App& app);

// The loop: waits on `clock`, polls, and waits again, until `stop`.
void counter_order_poll(App& app, Clock& clock, const StopToken& stop);

// Starts the loop as a background task of the runtime, on the application state's clock (else the wall clock).
Status start_counter_order_poll(App& app);

}  // namespace tavolin::app
