#include "core/pos/sync/sync_flight.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "core/pos/store/open.hpp"
#include "tests/core/pos/sync/sync_test_support.hpp"

namespace tavolin::sync {
namespace {

class SyncFlightTest : public testing::OutboxDb {};

// Copies of a handle are one store; another database is another store. The entry goes when its last owner does,
// moved or not.
TEST_F(SyncFlightTest, OneEntryPerStoreThatRemovesItself) {
    const store::StoreHandle copy = *handle;
    auto opened = store::open_pos_db(dir / "other.db");
    ASSERT_TRUE(opened) << opened.error().full();
    const store::StoreHandle other(std::move(*opened));

    std::optional<SyncFlight> moved;
    {
        auto entry = SyncFlight::enter(*handle);
        ASSERT_TRUE(entry);
        EXPECT_TRUE(sync_in_flight(copy));
        EXPECT_FALSE(SyncFlight::enter(copy)) << "a copy of the handle is the same store";
        EXPECT_FALSE(sync_in_flight(other));
        auto second = SyncFlight::enter(other);
        EXPECT_TRUE(second) << "another store has a pass of its own";
        moved.emplace(std::move(*entry));
    }
    EXPECT_TRUE(sync_in_flight(*handle)) << "the moved entry still holds the store";
    EXPECT_FALSE(sync_in_flight(other));
    moved.reset();
    EXPECT_FALSE(sync_in_flight(*handle));
    EXPECT_TRUE(SyncFlight::enter(*handle));
}

// Requests kept while a pass runs make it run once more, however many came; one that only asks does not. The
// published status is what callers get until the entry goes.
TEST_F(SyncFlightTest, KeptRequestsHoldTheEntryForOneMorePass) {
    auto entry = SyncFlight::enter(*handle);
    ASSERT_TRUE(entry);
    EXPECT_FALSE(running_pass_status(*handle));
    SyncState published;
    published.pending = 7;
    entry->publish(published);
    EXPECT_EQ(running_pass_status(*handle), published);

    EXPECT_FALSE(SyncFlight::enter(*handle));
    EXPECT_TRUE(entry->leave()) << "a request that only asked keeps nothing";
    EXPECT_FALSE(sync_in_flight(*handle));
    EXPECT_FALSE(running_pass_status(*handle));

    auto again = SyncFlight::enter(*handle);
    ASSERT_TRUE(again);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(SyncFlight::enter(*handle, IfRunning::keep_request));
    EXPECT_FALSE(again->leave()) << "the kept requests are not served yet";
    EXPECT_TRUE(sync_in_flight(*handle));
    again->begin_pass();
    EXPECT_TRUE(again->leave()) << "one more pass serves them all";
    EXPECT_FALSE(sync_in_flight(*handle));
}

}  // namespace
}  // namespace tavolin::sync
