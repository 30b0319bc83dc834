/*
 * Checks how the capability flags are read from the meta table: a flag is on unless its stored
 * text is exactly "0". Each case runs through both loaders, which agree on readable values and
 * differ only when a value cannot be read.
 */
#include "core/pos/staff/capabilities.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "tests/core/pos/store/meta/fixture.hpp"

namespace tavolin::staff {
namespace {

class CapabilityFlags : public store::testing::StoreFixture {};

TEST_F(CapabilityFlags, OnUnlessStoredAsZero) {
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const char*>> meta;
        Capabilities expected;
    };
    // The expected values name only the flags that are off. cap_discount_void is a fallback for
    // cap_discount and cap_void: with it at 0 and cap_void at 1, only cap_discount is off.
    const Case cases[] = {
        {"all missing", {}, {}},
        {"void missing, combined off", {{"cap_discount_void", "0"}}, {.cap_discount = false, .cap_void = false}},
        {"own keys win over combined", {{"cap_discount_void", "0"}, {"cap_void", "1"}}, {.cap_discount = false}},
        {"only exactly 0 is off",
         {{"cap_reports", "false"}, {"cap_stock", ""}, {"cap_menu_edit", "00"}, {"cap_discount", "0"}},
         {.cap_discount = false}},
        {"each flag its own key",
         {{"cap_reports", "0"}, {"cap_stock", "0"}, {"cap_menu_edit", "0"}},
         {.cap_reports = false, .cap_stock = false, .cap_menu_edit = false}},
        {"a blank or padded zero is on", {{"cap_void", " 0"}, {"cap_discount", "0 "}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the previous case's keys, which would otherwise carry over. The underscore is
        // escaped because LIKE treats it as a wildcard.
        store::testing::run(conn(), "DELETE FROM meta WHERE key LIKE 'cap\\_%' ESCAPE '\\'");
        for (const auto& [k, v] : c.meta) put(k, v);
        EXPECT_EQ(load_capabilities(conn()), c.expected);
        auto checked = load_capabilities_checked(conn());
        ASSERT_TRUE(checked);
        EXPECT_EQ(*checked, c.expected);
    }
    nlohmann::ordered_json j = Capabilities{.cap_stock = false};
    EXPECT_EQ(j.dump(),
              R"({"cap_reports":true,"cap_stock":false,"cap_menu_edit":true,"cap_discount":true,"cap_void":true})");
}

TEST_F(CapabilityFlags, AnUnreadableKeyIsMissingForTheRecordAndAFailureForTheGuards) {
    // x'30' is the byte of "0" stored as a blob, so reading it as text fails instead of giving
    // "0".
    store::testing::run(conn(), "INSERT INTO meta (key, value) VALUES ('cap_stock', x'30')");
    EXPECT_TRUE(load_capabilities(conn()).cap_stock);
    EXPECT_FALSE(load_capabilities_checked(conn()));
}

}  // namespace
}  // namespace tavolin::staff
