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

}  // namespace
}  // namespace tavolin::sync
