#include "core/printer/printing_cache.hpp"

#include <gtest/gtest.h>

#include <future>

#include "core/runtime/runtime.hpp"

namespace tavolin::printer {
namespace {

// A wait on a printer from a runtime's worker or blocking pool is the fault counted; a queued drop that nobody
// waits for, and a wait from a thread of its own, are not.
TEST(PrinterCache, AWaitFromAThreadEveryCommandSharesIsCounted) {
    PrinterCache cache;
    Runtime runtime{RuntimeOptions{.workers = 1, .blocking_threads = 1}};
    const auto job = [](PrinterSlot&, std::stop_token) { return 1; };

    EXPECT_EQ(cache.submit("kitchen", job).get(), 1);
    cache.clear();
    EXPECT_EQ(cache.waits_on_shared_threads(), 0u);

    std::promise<void> done;
    ASSERT_TRUE(runtime.post([&] {
        (void)cache.submit("kitchen", job).get();
        cache.evict("kitchen");
        runtime.run_blocking([&] { cache.clear(); });
        done.set_value();
    }));
    done.get_future().wait();
    EXPECT_EQ(cache.waits_on_shared_threads(), 2u) << "the worker's print and the pool's clear";
    runtime.stop();
}

}  // namespace
}  // namespace tavolin::printer
