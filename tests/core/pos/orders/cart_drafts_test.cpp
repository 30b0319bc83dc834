/*
 * Checks reading and deleting the cart drafts kept in the cart_drafts table. Drafts are inserted
 * as plain rows by add_draft, then looked up by mode or by id, or deleted by mode. The two lookups
 * treat absence differently: by mode, no active draft is a successful empty result, while an
 * unknown id is an error.
 */
#include "core/pos/orders/cart_drafts.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "core/util/json.hpp"
#include "tests/core/pos/orders/orders_fixture.hpp"

namespace tavolin::orders {
namespace {

class CartDraftsTest : public testing::OrdersFixture {
protected:
    // Returns the new row's id. Both timestamps are fixed so that whole drafts can be compared.
    std::int64_t add_draft(std::string_view mode, std::string_view status, std::optional<std::string> label,
                           std::optional<std::int64_t> staff, std::string_view lines = R"([{"id":1,"qty":2}])") {
        sql("INSERT INTO cart_drafts (label, status, mode, lines_json, staff_id, created_at, updated_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5, '2026-03-01T10:00:00+00:00', '2026-03-01T10:05:00+00:00')",
            label, status, mode, lines, staff);
        return conn().last_insert_rowid();
    }

    // Lists the drafts left as "mode status" pairs. The inner query sorts by id, so the list
    // follows insertion order, and COALESCE turns the NULL that group_concat gives for an empty
    // table into an empty string.
    std::string remaining() {
        auto v = conn().query_value<std::string>(
            "SELECT COALESCE(group_concat(mode || ' ' || status, ','), '') FROM (SELECT mode, status FROM "
            "cart_drafts ORDER BY id)");
        EXPECT_TRUE(v && *v);
        return v && *v ? **v : "?";
    }
};

TEST_F(CartDraftsTest, TheActiveDraftOfAModeOrNone) {
    add_draft("counter", "parked", "Masa yanı", 3);
    // Of the three drafts only this one matches both conditions: the first shares its mode but is
    // parked, the last is active in another mode.
    const std::int64_t active = add_draft("counter", "active", std::nullopt, 4, R"([{"name":"Çay"}])");
    add_draft("ikram", "active", std::nullopt, std::nullopt);

    auto found = cart_draft_active(conn(), "counter");
    ASSERT_TRUE(found && *found) << (found ? "none" : found.error().full());
    EXPECT_EQ(**found, (CartDraft{active, std::nullopt, "active", "counter", R"([{"name":"Çay"}])", 4,
                                  "2026-03-01T10:00:00+00:00", "2026-03-01T10:05:00+00:00"}));

    // "Counter" must find nothing although "counter" has an active draft, because the mode is
    // matched with its exact case.
    for (const char* mode : {"personel", "Counter", ""}) {
        auto none = cart_draft_active(conn(), mode);
        ASSERT_TRUE(none) << mode << ": " << none.error().full();
        EXPECT_FALSE(*none) << mode;
    }
}

TEST_F(CartDraftsTest, ByIdReadsAnyDraftAndAMissingIdIsNotFoundByItsNumber) {
    const std::int64_t parked = add_draft("counter", "parked", "Paket 2", std::nullopt);
    auto found = cart_draft_by_id(conn(), parked);
    ASSERT_TRUE(found) << found.error().full();
    EXPECT_EQ(found->label, "Paket 2");
    EXPECT_EQ(found->staff_id, std::nullopt);
    EXPECT_EQ(found->status, "parked");

    // The table holds a single draft, so the next id is certain to be unused.
    auto missing = cart_draft_by_id(conn(), parked + 1);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().full(), "sepet bulunamadı: " + std::to_string(parked + 1));
}

TEST_F(CartDraftsTest, DeletingTheActiveDraftLeavesParkedDraftsAndOtherModes) {
    add_draft("counter", "parked", "A", 1);
    add_draft("counter", "active", std::nullopt, 1);
    add_draft("counter", "active", std::nullopt, 2);  // the table allows a second one; both go
    add_draft("ikram", "active", std::nullopt, 1);
    add_draft("personel", "parked", "B", 1);

    // Both active counter drafts must go at once, while the parked one of the same mode stays; the
    // delete depends on mode and status together.
    ASSERT_TRUE(cart_draft_delete_active(conn(), "counter"));
    EXPECT_EQ(remaining(), "counter parked,ikram active,personel parked");
    ASSERT_TRUE(cart_draft_delete_active(conn(), "counter")) << "deleting nothing is no failure";
    EXPECT_EQ(remaining(), "counter parked,ikram active,personel parked");
}

TEST_F(CartDraftsTest, NullLabelAndStaffReadAsNullInTheColumnOrder) {
    const std::int64_t id = add_draft("counter", "active", std::nullopt, std::nullopt, "[]");
    auto draft = cart_draft_by_id(conn(), id);
    ASSERT_TRUE(draft) << draft.error().full();
    // Comparing the written text, not the fields, fixes the key order and makes sure an absent
    // label or staff id appears as null. The id is 1 because this is the first row in the table.
    EXPECT_EQ(json::write_ordered(nlohmann::ordered_json(*draft)),
              R"({"id":1,"label":null,"status":"active","mode":"counter","lines_json":"[]","staff_id":null,)"
              R"("created_at":"2026-03-01T10:00:00+00:00","updated_at":"2026-03-01T10:05:00+00:00"})");
}

TEST_F(CartDraftsTest, AColumnOfTheWrongTypeIsAFailure) {
    const std::int64_t id = add_draft("counter", "active", std::nullopt, std::nullopt);
    struct Case {
        const char* what;
        const char* update;
    };
    // Both updates hit the same row one after the other, so the second sets staff_id back to NULL;
    // otherwise the text left by the first would cause the failure and the label would go
    // untested.
    const Case cases[] = {
        {"staff id as text", "UPDATE cart_drafts SET staff_id = 'kasa' WHERE id = ?1"},
        {"label as a blob", "UPDATE cart_drafts SET label = x'01', staff_id = NULL WHERE id = ?1"},
    };
    for (const auto& c : cases) {
        sql(c.update, id);
        EXPECT_FALSE(cart_draft_by_id(conn(), id)) << c.what;
        // This tests the outer result, so it demands an error: a lookup that reported no active
        // draft would count as success and fail here.
        EXPECT_FALSE(cart_draft_active(conn(), "counter")) << c.what;
    }
}

}  // namespace
}  // namespace tavolin::orders
