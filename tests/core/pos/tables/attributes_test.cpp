/*
 * Checks the edits that can be made to an open bill: its waiter, its guest count, and its note
 * with a reminder time. Each test starts from one open bill on table 5, calls the function under
 * test with a fixed time, and looks at both the returned view and the stored row. Bills that are
 * closed, merged, written off or absent must be refused, and changes to the guest count must also
 * leave a row in pos_audit_log.
 */
#include "core/pos/tables/attributes.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/core/pos/orders/orders_fixture.hpp"

namespace tavolin::tables {
namespace {

using store::testing::at;

// A fixed time makes the audit rows predictable: it appears in them as 2026-03-01T11:00:00+00:00.
const SysTime kNow = at("2026-03-01T11:00:00Z");

class BillAttributes : public orders::testing::OrdersFixture {
protected:
    void SetUp() override {
        OrdersFixture::SetUp();
        add_table(5);
        bill = add_session(5);
        // The starting count of 4 is the old value that the first audit row must show, and waiter
        // 7 gives the waiter tests a value to replace.
        sql("UPDATE sessions SET guest_count = 4, waiter_staff_id = 7 WHERE local_id = ?1", bill);
    }
    // Bills in each state that is not open, the last id being none at all.
    std::vector<std::int64_t> not_open() {
        std::vector<std::int64_t> ids;
        for (const char* status : {"closed", "merged", "written_off"}) ids.push_back(add_session(5, kOpened, status));
        ids.push_back(4711);
        return ids;
    }
    // Returns the whole audit log as one string, with rows separated by ";". Reason and approver
    // may be null and are shown as "-"; without that, one null would turn the whole row into NULL
    // and group_concat would skip it. An empty log gives "".
    std::string audit() {
        auto v = conn().query_value<std::string>(
            "SELECT COALESCE(group_concat(action || '|' || ref || '|' || entity_id || '|' || old_value || '|' || "
            "new_value || "
            "'|' || COALESCE(reason, '-') || '|' || COALESCE(approved_by, '-') || '|' || created_at, ';'), '') "
            "FROM pos_audit_log");
        EXPECT_TRUE(v) << v.error().full();
        return v && *v ? **v : "";
    }

    static constexpr std::string_view kOpened = "2026-03-01T10:00:00+00:00";
    std::int64_t bill = 0;
};

TEST_F(BillAttributes, WaiterIsSetAndCleared) {
    // Staff member 12 does not exist yet, so the assignment is refused; the same call succeeds
    // once the row has been inserted.
    auto unknown = assign_session_waiter(conn(), bill, 12, kNow);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().full(), "kasiyer bulunamadı: 12");
    ASSERT_TRUE(
        conn().execute("INSERT INTO staff (id, name, pin_hash, role, is_active, created_at) VALUES "
                       "(12, 'Deniz', '', 'cashier', 1, 'x')"));
    auto set = assign_session_waiter(conn(), bill, 12, kNow);
    ASSERT_TRUE(set) << set.error().full();
    EXPECT_EQ(set->waiter_staff_id, 12);
    // No waiter is a valid choice: it stores NULL and does not keep the previous one.
    auto cleared = assign_session_waiter(conn(), bill, std::nullopt, kNow);
    ASSERT_TRUE(cleared) << cleared.error().full();
    EXPECT_EQ(cleared->waiter_staff_id, std::nullopt);
    EXPECT_EQ(value<std::int64_t>("SELECT waiter_staff_id IS NULL FROM sessions WHERE local_id = ?1", bill), 1);
}

TEST_F(BillAttributes, WaiterAndNoteOnlyOnAnOpenBill) {
    // A bill that does not exist gets the same message as one that is no longer open, so a caller
    // cannot tell the two apart by the text.
    for (const auto id : not_open()) {
        auto waiter = assign_session_waiter(conn(), id, 3, kNow);
        ASSERT_FALSE(waiter) << id;
        EXPECT_EQ(waiter.error().full(), "açık adisyon bulunamadı: " + std::to_string(id));
        auto note = set_session_note(conn(), id, std::string("pencere kenarı"), std::nullopt, kNow);
        ASSERT_FALSE(note) << id;
        EXPECT_EQ(note.error().full(), "açık adisyon bulunamadı: " + std::to_string(id));
    }
    // Counts over all sessions, so a refused call that had still written its note or waiter 3 to
    // any bill would be seen.
    EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM sessions WHERE note IS NOT NULL OR waiter_staff_id = ?1", 3),
              0);
}

TEST_F(BillAttributes, GuestsAreClampedAndAudited) {
    struct Case {
        std::int64_t given;
        std::int64_t stored;
    };
    std::string expected_audit;
    std::int64_t previous = 4;
    // Counts are limited to 0 through 99 and not refused: 150 is stored as 99 and -3 as 0.
    for (const Case c : {Case{150, 99}, Case{-3, 0}, Case{6, 6}}) {
        auto view = update_session_guests(conn(), bill, c.given, kNow);
        ASSERT_TRUE(view) << view.error().full();
        EXPECT_EQ(view->guest_count, c.stored) << c.given;
        if (!expected_audit.empty()) expected_audit += ";";
        // Each row must carry the stored count and not the requested one, and its old value is the
        // previous stored count: 4 to 99, 99 to 0, 0 to 6. The id 1 is the bill from SetUp, the
        // first session in the database.
        expected_audit += "session.guests_updated|session|1|" + std::to_string(previous) + "|" +
                          std::to_string(c.stored) + "|-|-|2026-03-01T11:00:00+00:00";
        previous = c.stored;
    }
    EXPECT_EQ(audit(), expected_audit);
}

TEST_F(BillAttributes, GuestsOfABillThatIsNotOpen) {
    const auto closed = add_session(5, kOpened, "closed");
    // Unlike the waiter and the note, the guest count has separate messages for a bill that is not
    // open and for one that is missing. Neither refusal may write an audit row.
    auto refused = update_session_guests(conn(), closed, 2, kNow);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().full(), "yalnız açık adisyonun kişi sayısı değiştirilebilir");
    auto missing = update_session_guests(conn(), 4711, 2, kNow);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().full(), "adisyon bulunamadi: 4711");
    EXPECT_EQ(audit(), "");
}

// The count stays stored when its audit row cannot be written; the audit's failure is the answer.
TEST_F(BillAttributes, AFailedAuditKeepsTheNewCount) {
    sql("CREATE TRIGGER refuse_audit BEFORE INSERT ON pos_audit_log BEGIN SELECT RAISE(ABORT, 'denetim dolu'); END");
    // The count is written before the audit row and is not rolled back with it, so a caller that
    // gets this error must not assume the old count is still stored.
    auto view = update_session_guests(conn(), bill, 9, kNow);
    ASSERT_FALSE(view);
    EXPECT_EQ(view.error().full(), "denetim dolu");
    EXPECT_EQ(value<std::int64_t>("SELECT guest_count FROM sessions WHERE local_id = ?1", bill), 9);
}

TEST_F(BillAttributes, NoteAndReminderAreTrimmedAndBlankIsNull) {
    auto set =
        set_session_note(conn(), bill, std::string("  doğum günü \n"), std::string(" 2026-03-01T19:30:00Z "), kNow);
    ASSERT_TRUE(set) << set.error().full();
    EXPECT_EQ(set->note, "doğum günü");
    // Only the outer blanks are removed; the time keeps its "Z" form and is not rewritten with an
    // offset.
    EXPECT_EQ(set->note_remind_at, "2026-03-01T19:30:00Z");

    struct Case {
        std::optional<std::string> note;
        std::optional<std::string> remind_at;
    };
    // A reminder is a time, never free text.
    for (const char* bad : {"sonra", "'; DROP TABLE sessions; --", "2026-02-30T10:00:00Z"}) {
        auto refused = set_session_note(conn(), bill, std::string("x"), std::string(bad), kNow);
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error().full(),
                  "hatırlatma zamanı geçersiz: tarih ve saat seçin (örn. 2026-03-01T09:30:00+00:00)");
    }
    // The refused calls left the earlier reminder in place.
    EXPECT_EQ(value<std::string>("SELECT note_remind_at FROM sessions WHERE local_id = ?1", bill),
              "2026-03-01T19:30:00Z");
    for (const auto& c : {Case{std::string("   "), std::string("")}, Case{std::nullopt, std::nullopt}}) {
        // Fills both fields again before each case, so that the clearing call has something to
        // remove. Blank text and no value at all must both end as NULL, not as an empty string.
        ASSERT_TRUE(set_session_note(conn(), bill, std::string("x"), std::string("2026-03-01T20:00:00Z"), kNow));
        auto cleared = set_session_note(conn(), bill, c.note, c.remind_at, kNow);
        ASSERT_TRUE(cleared) << cleared.error().full();
        EXPECT_EQ(cleared->note, std::nullopt);
        EXPECT_EQ(cleared->note_remind_at, std::nullopt);
        EXPECT_EQ(value<std::int64_t>(
                      "SELECT note IS NULL AND note_remind_at IS NULL FROM sessions WHERE local_id = ?1", bill),
                  1);
    }
}

}  // namespace
}  // namespace tavolin::tables
