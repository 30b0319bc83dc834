/*
 * Checks which line of a table's remote orders find_remote_item_duplicate reports for an item
 * name, if it reports one. Each test stores orders with remote() and mostly asks through check(),
 * and both measure time from the fixed kNow, so results do not depend on the wall clock. The cases
 * cover how names compare, blank names, the age window in seconds, and which order and line win
 * when several match.
 */
#include "core/pos/orders/remote_dupe.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/core/pos/orders/orders_fixture.hpp"

namespace tavolin::orders {
namespace {

using namespace std::chrono_literals;

const SysTime kNow = store::testing::at("2026-03-01T10:00:00Z");

class RemoteDupeTest : public testing::OrdersFixture {
protected:
    // A remote order of a table with its lines (name, qty), stamped `age` before now (none: no time).
    void remote(std::int64_t server_id, std::int64_t table, std::vector<std::pair<std::string, int>> lines,
                std::optional<std::chrono::milliseconds> age = 0ms, std::string_view status = "new",
                std::string_view session_status = "open", std::string_view source = "garson") {
        nlohmann::json items = nlohmann::json::array();
        for (const auto& [name, qty] : lines) {
            items.push_back({{"name_snapshot", name}, {"qty", qty}, {"unit_price", 10}, {"line_total", 10 * qty}});
        }
        // With no age the optional stays empty, which is how the case of an order without a time
        // is stored.
        std::optional<std::string> created;
        if (age) created = format_rfc3339(kNow - *age);
        // order_no is server_id + 100, so an expected 103 means the order with server id 3 was
        // picked.
        sql("INSERT INTO remote_orders (server_id, table_id, session_status, order_no, status, source, items_json, "
            "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
            server_id, table, session_status, server_id + 100, status, source, items.dump(), created);
    }
    std::optional<RemoteItemDuplicate> check(std::string_view name, std::int64_t within = kRemoteDupeWindowSecs,
                                             std::int64_t table = 4) {
        // A failed read is reported here and then returned as nullopt, so a test that expects no
        // duplicate still fails on an error.
        auto found = find_remote_item_duplicate(conn(), table, name, within, kNow);
        EXPECT_TRUE(found) << found.error().full();
        return found ? *found : std::nullopt;
    }
};

TEST_F(RemoteDupeTest, NamesMatchOnCaseAndOuterBlanksOnly) {
    remote(1, 4, {{"  Türk Kahvesi ", 2}, {"İskender", 1}, {"Su  Şişe", 1}});
    // The result carries the name as stored, outer blanks included, not the trimmed and lowered
    // form used for matching.
    const RemoteItemDuplicate want{101, "garson", 2, "  Türk Kahvesi "};
    EXPECT_EQ(check("türk kahvesi"), want);
    EXPECT_EQ(check("\tTÜRK KAHVESİ\u00a0"), std::nullopt) << "İ lowers to i with a dot above, not to i";
    EXPECT_EQ(check("TÜRK KAHVESI"), want);
    EXPECT_EQ(check("Türk  Kahvesi"), std::nullopt) << "inner spacing counts";
    EXPECT_EQ(check("iskender"), std::nullopt) << "İ never equals i";
    EXPECT_EQ(check("ıskender"), std::nullopt);
    EXPECT_EQ(check("İSKENDER"), (RemoteItemDuplicate{101, "garson", 1, "İskender"}));
    EXPECT_EQ(check("su şişe"), std::nullopt);
    EXPECT_EQ(check("su  ŞİŞE"), std::nullopt);
    EXPECT_EQ(check("SU  ŞIŞE"), (RemoteItemDuplicate{101, "garson", 1, "Su  Şişe"})) << "I lowers to i";
}

TEST_F(RemoteDupeTest, ABlankNameIsNoneWithoutARead) {
    // Without the table a read must fail, so a successful empty answer for a blank name shows that
    // no read took place.
    sql("DROP TABLE remote_orders");
    for (const char* blank : {"", "  ", "\u3000\n"}) {
        auto found = find_remote_item_duplicate(conn(), 4, blank, 180, kNow);
        ASSERT_TRUE(found) << blank;
        EXPECT_FALSE(*found);
    }
    EXPECT_FALSE(find_remote_item_duplicate(conn(), 4, "Ayran", 180, kNow)) << "the read's failure is the answer";
}

TEST_F(RemoteDupeTest, TheWindowCountsWholeSecondsTruncated) {
    struct Case {
        const char* what;
        std::optional<std::chrono::milliseconds> age;
        std::int64_t within;
        bool found;
    };
    // 180.9 s truncates to 180, which is still inside a window of 180, while 181 s is outside. A
    // future stamp gives a negative age, which passes even a window of 0.
    const std::vector<Case> cases = {
        {"180.9 s old", 180'900ms, 180, true},
        {"181 s old", 181'000ms, 180, false},
        {"0.9 s old, window 0", 900ms, 0, true},
        {"1 s old, window 0", 1'000ms, 0, false},
        {"stamped in the future", -3'600'000ms, 0, true},
        {"no time", std::nullopt, 0, true},
    };
    for (const auto& c : cases) {
        sql("DELETE FROM remote_orders");
        remote(1, 4, {{"Ayran", 1}}, c.age);
        EXPECT_EQ(check("ayran", c.within).has_value(), c.found) << c.what;
    }
    sql("DELETE FROM remote_orders");
    remote(1, 4, {{"Ayran", 1}});
    sql("UPDATE remote_orders SET created_at = 'dün'");
    EXPECT_TRUE(check("ayran", 0)) << "a time that does not read is not filtered";
}

TEST_F(RemoteDupeTest, TheLowerServerIdAndItsFirstMatchingLineWin) {
    remote(9, 4, {{"Ayran", 5}});
    remote(3, 4, {{"Çay", 1}, {"AYRAN", 2}, {"ayran", 3}}, 10'000ms, "new", "open", "qr");
    // Never reported: other tables, closed bills, and the four statuses that are not open orders.
    remote(1, 5, {{"Ayran", 7}});
    remote(2, 4, {{"Ayran", 7}}, 0ms, "new", "closed");
    // Ids run from -1 down to -4, below the winning 3, so each of these orders would be reported
    // if its status were let through.
    std::int64_t id = 0;
    for (const char* status : {"cancelled", "voided", "awaiting_approval", "pending_payment"}) {
        remote(--id, 4, {{"Ayran", 8}}, 0ms, status);
    }
    // Order 3 was added after order 9 and is 10 s older, so neither insertion order nor recency
    // decides. Two of its lines match, and the earlier one with qty 2 is taken; quantities are not
    // summed.
    EXPECT_EQ(check("Ayran"), (RemoteItemDuplicate{103, "qr", 2, "AYRAN"}));
    EXPECT_EQ(check("Ayran", 180, 6), std::nullopt);
}

}  // namespace
}  // namespace tavolin::orders
