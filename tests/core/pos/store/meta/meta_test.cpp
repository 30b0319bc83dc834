/*
 * Exercises the key and value rows of the meta table through writes, deletes and several kinds of
 * read, the database tests each on a store newly opened by the fixture. The lenient reads turn a
 * failure into a missing value, while the checked read reports it, and the tests hold the two
 * apart. Flags and staff ids are parsed from the same stored text, so those tests store raw text
 * first and then ask the typed reader.
 */
#include "core/pos/store/meta.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "tests/core/pos/store/meta/fixture.hpp"

namespace tavolin::store {
namespace {

using testing::StoreFixture;

class MetaStore : public StoreFixture {};

TEST_F(MetaStore, SetReplacesTheOneRowAndGetReadsIt) {
    EXPECT_EQ(meta_get(conn(), "never_set"), std::nullopt);
    ASSERT_TRUE(meta_set(conn(), "k", "first"));
    ASSERT_TRUE(meta_set(conn(), "k", "second"));
    EXPECT_EQ(meta_get(conn(), "k"), "second");
    EXPECT_EQ(testing::value<std::int64_t>(conn(), "SELECT COUNT(*) FROM meta WHERE key = 'k'"), 1);
    ASSERT_TRUE(meta_set(conn(), "empty", ""));
    EXPECT_EQ(meta_get(conn(), "empty"), "");
    ASSERT_TRUE(meta_delete(conn(), "k"));
    // The key is already gone here: a delete that matches no row must still succeed.
    ASSERT_TRUE(meta_delete(conn(), "k"));
    EXPECT_EQ(meta_get(conn(), "k"), std::nullopt);
}

TEST_F(MetaStore, AnUnreadableValueReadsAsMissingButTheCheckedReadReportsIt) {
    testing::run(conn(), "INSERT INTO meta (key, value) VALUES ('blob', X'00FF')");
    EXPECT_EQ(meta_get(conn(), "blob"), std::nullopt);
    EXPECT_FALSE(meta_get_checked(conn(), "blob"));
    EXPECT_EQ(meta_flag(conn(), "blob"), std::nullopt);

    // An absent key is a success holding an empty optional, so a caller can tell it from the
    // failed read above.
    auto missing = meta_get_checked(conn(), "absent");
    ASSERT_TRUE(missing);
    EXPECT_EQ(*missing, std::nullopt);
}

TEST_F(MetaStore, AFailingTableIsNoErrorForTheReadButIsForTheWrite) {
    testing::run(conn(), "DROP TABLE meta");
    EXPECT_EQ(meta_get(conn(), "device_id"), std::nullopt);
    EXPECT_FALSE(meta_get_checked(conn(), "device_id"));
    EXPECT_FALSE(meta_set(conn(), "k", "v"));
    EXPECT_EQ(load_active_staff_id(conn()), std::nullopt);
}

TEST_F(MetaStore, FlagIsFalseOnlyForTheTextZero) {
    EXPECT_EQ(meta_flag(conn(), "cap_void"), std::nullopt);
    // The comparison is with the exact text 0, so the empty text, 00 and a 0 after a blank are all
    // true.
    const struct {
        const char* text;
        bool flag;
    } cases[] = {{"0", false}, {"1", true}, {"", true}, {"00", true}, {"false", true}, {" 0", true}};
    for (const auto& c : cases) {
        put("cap_void", c.text);
        EXPECT_EQ(meta_flag(conn(), "cap_void"), c.flag) << "'" << c.text << "'";
    }
}

TEST(ParseDecimal, SignAndDigitsOnly) {
    // Both ends of the signed 64-bit range are accepted, and one step beyond either gives no value
    // instead of a clamped one.
    const struct {
        const char* text;
        std::optional<std::int64_t> value;
    } cases[] = {
        {"7", 7},
        {"+7", 7},
        {"-3", -3},
        {"007", 7},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {" 7", std::nullopt},
        {"7 ", std::nullopt},
        {"7a", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-7", std::nullopt},
        {"7.0", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_i64_decimal(c.text), c.value) << "'" << c.text << "'";
}

TEST_F(MetaStore, ActiveStaffIdIsReadAsADecimal) {
    EXPECT_EQ(load_active_staff_id(conn()), std::nullopt);
    put("active_staff_id", "+7");
    EXPECT_EQ(load_active_staff_id(conn()), 7);
    put("active_staff_id", " 7");
    EXPECT_EQ(load_active_staff_id(conn()), std::nullopt);
}

TEST_F(MetaStore, AReadWhileItsStatementIsOnLoanStillWorks) {
    ASSERT_TRUE(meta_set(conn(), "k", "v"));
    // outer stays alive to the end of the test, so meta_get has to read while this statement is
    // still held.
    auto outer = conn().prepare("SELECT value FROM meta WHERE key = ?1");
    ASSERT_TRUE(outer);
    EXPECT_EQ(meta_get(conn(), "k"), "v");
}

}  // namespace
}  // namespace tavolin::store
