/*
 * Checks the making and recognising of UUIDs. Random ids can be tested only for their shape and
 * for not repeating, while ids derived from a namespace and a name are compared with fixed
 * results.
 */
#include "core/util/ids.hpp"

#include <gtest/gtest.h>

#include <set>

namespace tavolin {
namespace {

// The standard DNS namespace UUID. The expected results below were computed with it, so the two
// must change together.
constexpr std::string_view dns_namespace = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";

TEST(NewUuid, IsVersion4WithTheRfcVariant) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        for (const std::string& id : {new_uuid(), new_uid()}) {
            ASSERT_EQ(id.size(), 36U);
            EXPECT_TRUE(is_uuid(id)) << id;
            EXPECT_EQ(id.find_first_of("ABCDEF"), std::string::npos) << id;
            // Index 14 opens the third group (8 + 1 + 4 + 1 characters come before it) and holds
            // the version digit. Index 19 opens the fourth; its top two bits are 10, which leaves
            // 8, 9, a or b.
            EXPECT_EQ(id[14], '4') << id;
            EXPECT_NE(std::string_view("89ab").find(id[19]), std::string_view::npos) << id;
            seen.insert(id);
        }
    }
    // 200 rounds of two ids each: none repeats, not even between new_uuid and new_uid.
    EXPECT_EQ(seen.size(), 400U);
}

TEST(UuidV5, MatchesKnownVectors) {
    // Python's uuid.uuid5(uuid.NAMESPACE_DNS, "www.example.com").
    EXPECT_EQ(uuid_v5(dns_namespace, "www.example.com"), "2ed6657d-e927-568b-95e1-2665a8aea6a2");
    // The namespace may be written in upper case; the result is always lower case.
    EXPECT_EQ(uuid_v5("6BA7B810-9DAD-11D1-80B4-00C04FD430C8", "www.example.com"),
              "2ed6657d-e927-568b-95e1-2665a8aea6a2");
    // Python's uuid.uuid5(uuid.NAMESPACE_DNS, "python.org").
    EXPECT_EQ(uuid_v5(dns_namespace, "python.org"), "886313e1-3b8a-5372-9b90-0c9aee199e5d");
}

TEST(UuidV5, IsStablePerNameAndNamespace) {
    const std::string a = uuid_v5(dns_namespace, "req-1");
    EXPECT_EQ(a, uuid_v5(dns_namespace, "req-1"));
    EXPECT_NE(a, uuid_v5(dns_namespace, "req-2"));
    EXPECT_NE(a, uuid_v5("6ba7b811-9dad-11d1-80b4-00c04fd430c8", "req-1"));
    EXPECT_EQ(a[14], '5');
    EXPECT_NE(std::string_view("89ab").find(a[19]), std::string_view::npos);
    // A malformed namespace gives an empty string instead of an id, so the caller must test for
    // it.
    EXPECT_EQ(uuid_v5("not-a-uuid", "req-1"), "");
}

TEST(IsUuid, AcceptsOnlyTheHyphenatedForm) {
    struct Case {
        std::string_view text;
        bool ok;
    };
    // Layout and hex digits in either case decide. The all-zero text passes although its version
    // digit is 0.
    const Case cases[] = {
        {"2ed6657d-e927-568b-95e1-2665a8aea6a2", true},    {"2ED6657D-E927-568B-95E1-2665A8AEA6A2", true},
        {"00000000-0000-0000-0000-000000000000", true},    {"2ed6657de927568b95e12665a8aea6a2", false},
        {"{2ed6657d-e927-568b-95e1-2665a8aea6a2}", false}, {"2ed6657d-e927-568b-95e1-2665a8aea6a", false},
        {"2ed6657d-e927-568b-95e1-2665a8aea6a2a", false},  {"2ed6657d-e927-568b-95e1_2665a8aea6a2", false},
        {"2ed6657g-e927-568b-95e1-2665a8aea6a2", false},   {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_uuid(c.text), c.ok) << c.text;
    }
}

}  // namespace
}  // namespace tavolin
