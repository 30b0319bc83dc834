/*
 * Tests the list of business number conflicts kept as JSON text under one meta key. Reading is all
 * or nothing: a list with any unusable entry counts as empty, and the lock check follows what the
 * reader returns. Writing gives a fixed key order, whatever order the stored text had.
 */
#include "core/pos/business/conflicts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/pos/business/business.hpp"
#include "tests/core/pos/store/meta/fixture.hpp"

namespace tavolin::business {
namespace {

class ConflictsTest : public store::testing::StoreFixture {};

// The second entry has its keys in reverse, so a round trip can tell the writer's own order from
// the order that was read.
constexpr const char* kTwo =
    R"([{"device_local_id":2,"name":"Pastane","detected_at":"2026-03-01T09:00:00+00:00","message":"m2"},)"
    R"({"message":"m7","detected_at":"2026-03-02T09:00:00+00:00","name":"İşletme #7","device_local_id":7}])";

TEST_F(ConflictsTest, ADamagedListReadsAsEmptyAndLocksNothing) {
    struct Case {
        const char* name;
        std::optional<std::string> stored;  // none: no key
        std::vector<std::int64_t> ids;
    };
    // One bad entry drops the sound ones beside it: the list with conflict 2 whole and 3 lacking
    // its message reads as empty, so 2 is not locked. Numbers must be whole JSON numbers; neither
    // "2" nor 2.5 is converted.
    const std::vector<Case> cases = {
        {"no key", std::nullopt, {}},
        {"empty array", "[]", {}},
        {"not JSON", "not json", {}},
        {"an object", R"({"device_local_id":2,"name":"A","detected_at":"x","message":"m"})", {}},
        {"one entry without a message",
         R"([{"device_local_id":2,"name":"A","detected_at":"x","message":"m"},{"device_local_id":3,"name":"B","detected_at":"x"}])",
         {}},
        {"a number as text", R"([{"device_local_id":"2","name":"A","detected_at":"x","message":"m"}])", {}},
        {"a fractional number", R"([{"device_local_id":2.5,"name":"A","detected_at":"x","message":"m"}])", {}},
        {"an element that is no object", R"([2])", {}},
        {"two whole entries, keys in any order", kTwo, {2, 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The key is removed first so that no case reads the value stored by the one before it.
        auto s = conn().execute("DELETE FROM meta WHERE key = ?1", kBusinessConflictKey);
        ASSERT_TRUE(s);
        if (c.stored) put(kBusinessConflictKey, *c.stored);
        std::vector<std::int64_t> ids;
        for (const auto& conflict : read_business_conflicts(conn())) ids.push_back(conflict.device_local_id);
        EXPECT_EQ(ids, c.ids);
        // Business 1 is in none of the lists, so it must stay open throughout; 2 and 7 are locked
        // exactly when they are listed.
        for (std::int64_t id : {1, 2, 7}) {
            const bool listed = std::find(c.ids.begin(), c.ids.end(), id) != c.ids.end();
            EXPECT_EQ(!require_business_unlocked(conn(), id), listed) << id;
        }
    }
}

TEST_F(ConflictsTest, TheStoredFormHasItsFourKeysInOrder) {
    put(kBusinessConflictKey, kTwo);
    const auto list = read_business_conflicts(conn());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1], (BusinessConflict{7, "İşletme #7", "2026-03-02T09:00:00+00:00", "m7"}));
    // An ordered_json keeps insertion order, so the dump shows the order in which the keys were
    // written.
    nlohmann::ordered_json one;
    business_conflict_to_json(list[1], one);
    EXPECT_EQ(one.dump(),
              R"({"device_local_id":7,"name":"İşletme #7","detected_at":"2026-03-02T09:00:00+00:00","message":"m7"})");
    EXPECT_EQ(business_conflicts_text(list),
              R"([{"device_local_id":2,"name":"Pastane","detected_at":"2026-03-01T09:00:00+00:00","message":"m2"},)"
              R"({"device_local_id":7,"name":"İşletme #7","detected_at":"2026-03-02T09:00:00+00:00","message":"m7"}])");
    EXPECT_EQ(business_conflicts_text({}), "[]");
    // A name that is no UTF-8 cannot be written: the list is stored empty rather than not at all.
    EXPECT_EQ(business_conflicts_text({{2, "\xff", "x", "m"}}), "[]");
    EXPECT_EQ(business_conflict_message(2), "başka bir cihaz aynı tenant'ta 2 numaralı işletmeyi zaten tutuyor");
}

}  // namespace
}  // namespace tavolin::business
