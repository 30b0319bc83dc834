/*
 * Covers the staff audit log and the alerts put in the sync queue for large voids, refunds and
 * comps. Log tests write through insert_audit_log and read back through list_audit_log. Alert
 * tests call emit_audit_alert, which returns nothing, so its effect is read from sync_queue by the
 * alerts helper. The fixture's clock supplies the times, which lets whole JSON rows be compared as
 * text. The logged-in member and the alert threshold are set through put, before the call that
 * depends on them.
 */
#include "core/pos/staff/audit.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/pos/outbox/outbox.hpp"
#include "core/pos/store/store_handle.hpp"
#include "tests/core/pos/staff/staff_fixture.hpp"

namespace tavolin::staff {
namespace {

using testing::StaffFixture;

class Audit : public StaffFixture {
protected:
    // Reads the whole queue in insertion order and removes nothing, so alerts add up over the
    // calls within one test. The checks in the loop hold for each row: local id 0, and the same
    // idempotency key in the payload as in the column.
    std::vector<nlohmann::json> alerts() {
        std::vector<nlohmann::json> out;
        auto st = conn().prepare(
            "SELECT entity_type, entity_local_id, operation, payload_json, idempotency_key FROM sync_queue "
            "ORDER BY id");
        EXPECT_TRUE(st);
        while (st->step().value_or(false)) {
            EXPECT_EQ(st->get<std::string>(0).value(), "audit_alert");
            EXPECT_EQ(st->get<std::int64_t>(1).value(), 0);
            EXPECT_EQ(st->get<std::string>(2).value(), "pos.audit_alert");
            auto payload = nlohmann::json::parse(st->get<std::string>(3).value());
            EXPECT_EQ(payload["idempotency_key"], st->get<std::string>(4).value());
            out.push_back(std::move(payload));
        }
        return out;
    }
    // Stores an order already in the void state, dated to the clock's business day so that it
    // counts towards day_total. The counter gives refs R1, R2 and so on. The order number is bound
    // last, as ?5, although its column comes earlier.
    void void_order(double total) {
        const int no = ++orders_;
        auto s = conn().execute(
            "INSERT INTO orders (session_local_id, table_id, local_order_no, local_order_ref, status, source, total, "
            "created_at, day) "
            "VALUES (0, 0, ?5, ?1, 'void', 'pos', ?2, ?3, ?4)",
            "R" + std::to_string(no), total, format_rfc3339(clock_.now()), store::business_day(conn(), clock_.now()),
            no);
        ASSERT_TRUE(s) << s.error().full();
    }
    int orders_ = 0;
};

TEST_F(Audit, RowsCarryTheLoggedInMemberAndTheTime) {
    // Nobody is logged in yet, so this row must be stored with a null staff_id.
    auto first = insert_audit_log(conn(), "reopen_day", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                  std::nullopt, std::nullopt, clock_.now());
    ASSERT_TRUE(first) << first.error().full();
    const auto cashier = add_hashed("Kasa", "kasiyer", "h");
    const auto boss = add_hashed("Patron", "yonetici", "h");
    // insert_audit_log has no parameter for the acting member; it takes the id from this key. The
    // approver, in contrast, is passed in by the caller.
    put("active_staff_id", std::to_string(cashier));
    auto second = insert_audit_log(conn(), "cash_movement_edit", "Masa 4", 12, "{\"a\":1}", "{\"a\":2}", "yanlış", boss,
                                   clock_.now());
    ASSERT_TRUE(second);
    EXPECT_GT(*second, *first);

    auto rows = list_audit_log(conn(), 100);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u);
    // Both rows have the same created_at, so newest first cannot rest on the time alone: local_id
    // 2 has to come before 1.
    EXPECT_EQ(to_json((*rows)[0]).dump(),
              R"({"local_id":2,"action":"cash_movement_edit","reference":"Masa 4","old_value":"{\"a\":1}",)"
              R"("new_value":"{\"a\":2}","reason":"yanlış","staff_id":1,"staff_name":"Kasa","approved_by":2,)"
              R"("approver_name":"Patron","created_at":"2026-03-01T10:00:00+00:00"})");
    // Absent values stay in the JSON as null keys and are not dropped.
    EXPECT_EQ(to_json((*rows)[1]).dump(),
              R"({"local_id":1,"action":"reopen_day","reference":null,"old_value":null,"new_value":null,)"
              R"("reason":null,"staff_id":null,"staff_name":null,"approved_by":null,"approver_name":null,)"
              R"("created_at":"2026-03-01T10:00:00+00:00"})");

    // Members deleted later keep their ids in the log, without names.
    store::testing::run(conn(), "DELETE FROM staff");
    rows = list_audit_log(conn(), 100);
    ASSERT_TRUE(rows);
    EXPECT_EQ((*rows)[0].staff_id, cashier);
    EXPECT_EQ((*rows)[0].staff_name, std::nullopt);
    EXPECT_EQ((*rows)[0].approver_name, std::nullopt);
}

TEST_F(Audit, WritesInsideTheCallersTransaction) {
    release();
    // The insert succeeds and then the callback fails, which rolls the transaction back. A log
    // write that committed on its own would leave its row behind and break the count of 0 below.
    auto rolled = handle_->transaction([&](store::Connection& c) -> Status {
        auto id = insert_audit_log(c, "expense_cancel", "x", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                   std::nullopt);
        if (!id) return std::unexpected(id.error());
        return fail("later step failed");
    });
    ASSERT_FALSE(rolled);
    EXPECT_EQ(list_audit_log(conn(), 10).value().size(), 0u);
}

TEST_F(Audit, ListLimitClamp) {
    // A missing limit gives 100; a given one is held within 1 to 500. So -5 becomes 1, 250 stays
    // as it is and 501 becomes 500.
    const struct {
        std::optional<std::int64_t> limit;
        std::int64_t rows;
    } cases[] = {{std::nullopt, 100}, {0, 1},     {-5, 1},      {1, 1},         {250, 250},
                 {500, 500},          {501, 500}, {10000, 500}, {INT64_MIN, 1}, {INT64_MAX, 500}};
    for (const auto& c : cases) EXPECT_EQ(audit_list_limit(c.limit), c.rows);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(insert_audit_log(conn(), "drawer_open_manual", std::to_string(i), std::nullopt, std::nullopt,
                                     std::nullopt, std::nullopt, std::nullopt));
    }
    auto two = list_audit_log(conn(), 2);
    ASSERT_TRUE(two);
    ASSERT_EQ(two->size(), 2u);
    EXPECT_EQ((*two)[0].reference, "2") << "newest first";
}

TEST_F(Audit, AlertThreshold) {
    const auto cashier = add_hashed("Kasa", "kasiyer", "h");
    // No threshold has been stored at this point, and even an amount of 1e9 queues nothing.
    emit_audit_alert(conn(), "void", 1e9, "R1", cashier, clock_.now());
    EXPECT_TRUE(alerts().empty()) << "threshold 0: alerts off";

    // The threshold is inclusive: 199.99 queues nothing, while 200.00 further down does.
    put("void_alert_threshold", "200");
    emit_audit_alert(conn(), "void", 199.99, "R1", cashier, clock_.now());
    EXPECT_TRUE(alerts().empty());

    // day_total is summed from the voided orders, not from the alert amounts. The first alert
    // reports 300 although its own amount is 200, and the second reports 600 after another order
    // of 300.
    void_order(300);
    emit_audit_alert(conn(), "void", 200.00, "R2", cashier, clock_.now());
    void_order(300);
    // The amount is rounded to two decimals, 300.004 to 300.0, and the unknown member id 999 gives
    // an empty name instead of stopping the alert.
    emit_audit_alert(conn(), "refund", 300.004, "R3", std::int64_t{999}, clock_.now());
    // NaN is not held back by the threshold. The JSON library writes it as null, which is what the
    // parsed payload shows.
    emit_audit_alert(conn(), "comp", std::numeric_limits<double>::quiet_NaN(), "R4", std::nullopt, clock_.now());
    auto got = alerts();
    ASSERT_EQ(got.size(), 3u);
    // The key differs per alert, so the actual one is spliced into the expected text. Parsing and
    // dumping that text puts its keys in the same sorted order as the payload's.
    EXPECT_EQ(got[0].dump(),
              nlohmann::json::parse(R"({"idempotency_key":")" + got[0]["idempotency_key"].get<std::string>() +
                                    R"(","kind":"void","amount":200.0,"ref":"R2","staff_name":"Kasa",)"
                                    R"("day_total":300.0,"created_at":"2026-03-01T10:00:00+00:00"})")
                  .dump());
    EXPECT_NE(got[0]["idempotency_key"], got[1]["idempotency_key"]);
    EXPECT_EQ(got[1]["amount"], 300.0);
    EXPECT_EQ(got[1]["staff_name"], "") << "a member who no longer exists";
    EXPECT_EQ(got[1]["day_total"], 600.0);
    EXPECT_TRUE(got[2]["amount"].is_null());
    EXPECT_EQ(got[2]["staff_name"], "");
}

TEST_F(Audit, AlertFailuresAreSwallowed) {
    put("void_alert_threshold", "1");
    // Without the orders table the day's total cannot be read; the alert must still be queued,
    // with day_total 0.
    store::testing::run(conn(), "DROP TABLE orders");
    emit_audit_alert(conn(), "void", 5, "R", std::nullopt, clock_.now());
    auto got = alerts();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["day_total"], 0.0);
    store::testing::run(conn(), "DROP TABLE sync_queue");
    emit_audit_alert(conn(), "void", 5, "R", std::nullopt, clock_.now());  // logged, not thrown
}

}  // namespace
}  // namespace tavolin::staff
