/*
 * Checks how sales, bills and Z reports are written as rows of fiscal_events, and how an amount is
 * divided among businesses. The tests store orders and lines, call one of the record functions and
 * read the rows back in writing order through events(). The lines that are not void decide who
 * takes part: one business gives a single plain event, several give one event each, with a share
 * and a common group. The rows are written on the caller's connection and within its transaction,
 * so a sale and its event are kept or lost together.
 */
#include "core/pos/fiscal/events.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "tests/core/pos/store/meta/fixture.hpp"

namespace tavolin::fiscal {
namespace {

using store::testing::at;

class FiscalTest : public store::testing::StoreFixture {
protected:
    void sql(std::string_view text) {
        auto s = conn().exec(text);
        ASSERT_TRUE(s) << s.error().full();
    }
    // Replaces a row with the same id, so a loop can set up its businesses anew for each case. The
    // row is active, and a second active business beside the store's own business 1 is what makes
    // bills split.
    void business(std::int64_t id, std::string_view code) {
        auto s = conn().execute(
            "INSERT OR REPLACE INTO businesses (id, name, short_code, color, is_active, sort_order, updated_at) "
            "VALUES (?1, 'B', ?2, '#000000', 1, ?1, '2026-01-01T00:00:00+00:00')",
            id, code);
        ASSERT_TRUE(s) << s.error().full();
    }
    std::int64_t order(std::int64_t session) {
        auto s = conn().execute(
            "INSERT INTO orders (session_local_id, table_id, local_order_no, local_order_ref, created_at) "
            "VALUES (?1, 1, 1, 'R1', '2026-01-01T00:00:00+00:00')",
            session);
        EXPECT_TRUE(s) << s.error().full();
        return conn().last_insert_rowid();
    }
    void line(std::int64_t order_id, std::int64_t biz, double total, std::string_view status = "pending",
              std::optional<double> vat = 10.0) {
        auto s = conn().execute(
            "INSERT INTO order_items (order_local_id, name_snapshot, qty, unit_price, line_total, status, business_id, "
            "vat_rate) VALUES (?1, 'Ürün', 1, ?2, ?2, ?3, ?4, ?5)",
            order_id, total, status, biz, vat);
        ASSERT_TRUE(s) << s.error().full();
    }
    struct Row {
        std::int64_t business_id;
        std::optional<std::string> group;
        std::optional<std::int64_t> z_no;
        json::Json payload;
    };
    std::vector<Row> events() {
        std::vector<Row> out;
        auto stmt =
            conn().prepare("SELECT business_id, group_uid, business_z_no, payload_json FROM fiscal_events ORDER BY id");
        EXPECT_TRUE(stmt);
        while (stmt->step().value_or(false)) {
            out.push_back({*stmt->get<std::int64_t>(0), *stmt->get<std::optional<std::string>>(1),
                           *stmt->get<std::optional<std::int64_t>>(2), json::Json::parse(*stmt->get<std::string>(3))});
        }
        return out;
    }
    SysTime now_ = at("2026-03-01T10:00:00Z");
};

// Both lines belong to business 2, so the sale goes to it whole, without a group or a business
// block, although business 1 exists too.
TEST_F(FiscalTest, OrderOfOneBusinessWritesOneEventWithoutSplit) {
    business(2, "B");
    auto o = order(1);
    line(o, 2, 30);
    line(o, 2, 20);
    ASSERT_TRUE(record_fiscal_sale_events(conn(), "sale", true, o, {{"kind", "sale"}, {"total", 50.0}}, now_));
    auto rows = events();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].business_id, 2);
    EXPECT_FALSE(rows[0].group);
    EXPECT_FALSE(rows[0].payload.contains("business"));
}

TEST_F(FiscalTest, SplitSharesFollowTheEventAmount) {
    struct Case {
        const char* name;
        const char* kind;
        std::vector<double> weights;
        json::Json base;
        std::vector<std::int64_t> shares;
    };
    // Shares are in kuruş and follow the line totals. Three equal lines divide 10000 into 3333
    // each, and the first business takes the 1 kuruş left over: 3334. An amount in the payload
    // outranks total, so the refund divides 1000 into 600 and 400. With neither key the lines
    // supply the amount: 60 + 40 gives 10000 kuruş.
    const std::vector<Case> cases = {
        {"sale 60/40", "sale", {60, 40}, {{"total", 100.0}}, {6000, 4000}},
        {"three equal", "sale", {10, 10, 10}, {{"total", 100.0}}, {3334, 3333, 3333}},
        {"refund amount", "refund", {60, 40}, {{"amount", 10.0}, {"total", 100.0}}, {600, 400}},
        {"no amount: line totals", "sale_amend", {60, 40}, {{"kind", "sale_amend"}}, {6000, 4000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sql("DELETE FROM fiscal_events; DELETE FROM order_items; DELETE FROM orders;");
        for (std::int64_t b = 2; b <= 3; ++b) business(b, b == 2 ? "B" : "C");
        auto o = order(1);
        // Line i belongs to business i + 1. In the cases with two weights business 3 is active but
        // has no line, and it must get no event.
        for (std::size_t i = 0; i < c.weights.size(); ++i) line(o, static_cast<std::int64_t>(i + 1), c.weights[i]);
        // If this void line counted, its 999 would give business 1 nearly the whole amount and a
        // second entry in its lines.
        line(o, 1, 999, "void");
        auto first = record_fiscal_sale_events(conn(), c.kind, true, o, c.base, now_);
        ASSERT_TRUE(first) << first.error().full();
        auto rows = events();
        ASSERT_EQ(rows.size(), c.shares.size());
        std::int64_t sum = 0;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const auto& biz = rows[i].payload.at("business");
            EXPECT_EQ(rows[i].business_id, static_cast<std::int64_t>(i + 1));
            EXPECT_EQ(rows[i].group, fmt::format("{}-o{}", c.kind, o));
            EXPECT_EQ(biz.at("share_kurus"), c.shares[i]);
            EXPECT_EQ(biz.at("lines").size(), 1u) << "only the business's own non-void lines";
            sum += biz.at("share_kurus").get<std::int64_t>();
        }
        EXPECT_EQ(sum, rows[0].payload.at("business").at("total_kurus").get<std::int64_t>());
    }
}

TEST_F(FiscalTest, PayloadIsCompactWithSortedKeysAndNullVat) {
    business(2, "B");
    auto o = order(1);
    line(o, 1, 60, "pending", std::nullopt);
    line(o, 2, 40);
    ASSERT_TRUE(record_fiscal_sale_events(conn(), "sale", true, o,
                                          {{"kind", "sale"}, {"cash_due", 1.0}, {"total", 100.0}}, now_));
    auto text = conn().query_value<std::string>("SELECT payload_json FROM fiscal_events ORDER BY id LIMIT 1");
    ASSERT_TRUE(text && *text);
    // Looking for spaces works as a test of compactness because no value in this payload contains
    // one.
    EXPECT_EQ(text->value().find(' '), std::string::npos);
    EXPECT_LT(text->value().find("\"business\""), text->value().find("\"cash_due\""));
    EXPECT_LT(text->value().find("\"cash_due\""), text->value().find("\"kind\""));
    // A missing VAT rate stays null in the payload and does not turn into 0, which would read as a
    // real rate.
    EXPECT_TRUE(events()[0].payload.at("business").at("lines")[0].at("vat").is_null());
    EXPECT_EQ(events()[0].payload.at("business").at("code"), "A");
}

TEST_F(FiscalTest, BillCloseSplitsOnlyInMultiBusinessMode) {
    auto o = order(7);
    line(o, 1, 60);
    line(o, 2, 40);
    const json::Json base = {{"kind", "sale"}, {"source", "table"}, {"total", 100.0}};
    // With just business 1 active the bill is not split: the whole event goes to business 1,
    // although 40 of the 100 are on a line of business 2.
    ASSERT_TRUE(record_fiscal_bill_events(conn(), "sale", 7, base, now_));
    ASSERT_EQ(events().size(), 1u) << "business 2 is not active yet";
    EXPECT_EQ(events()[0].business_id, 1);

    sql("DELETE FROM fiscal_events");
    business(2, "B");
    ASSERT_TRUE(record_fiscal_bill_events(conn(), "sale", 7, base, now_));
    auto rows = events();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].payload.at("business").at("share_kurus"), 6000);
    EXPECT_EQ(rows[1].payload.at("business").at("share_kurus"), 4000);
    EXPECT_EQ(rows[0].group, "sale-s7");
    // A bill can cover several orders, so its events name none of them; the group is built from
    // the session instead.
    auto orders_named =
        conn().query_value<std::int64_t>("SELECT COUNT(*) FROM fiscal_events WHERE order_local_id IS NOT NULL");
    EXPECT_EQ(orders_named->value(), 0);
}

// The void line gives business 1 no part in the bill. One business remains, and as with a single
// order that means one event without a group.
TEST_F(FiscalTest, BillOfOneBusinessInMultiBusinessModeGoesToThatBusiness) {
    business(2, "B");
    auto o = order(8);
    line(o, 2, 40);
    line(o, 1, 60, "void");
    ASSERT_TRUE(record_fiscal_bill_events(conn(), "void_sale", 8, {{"total", 40.0}}, now_));
    auto rows = events();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].business_id, 2);
    EXPECT_FALSE(rows[0].group);
}

// Without an order there are no lines to divide by, so the event goes to business 1 even though
// two businesses are active.
TEST_F(FiscalTest, WithoutOrderOneEventForBusinessOne) {
    business(2, "B");
    ASSERT_TRUE(record_fiscal_sale_events(conn(), "write_off", true, std::nullopt, {{"total", 5.0}}, now_));
    auto rows = events();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].business_id, 1);
}

// Z numbers run per business, apart from the global number passed in. Day 10 gives businesses 1
// and 2 their number 1. On day 11 business 1 moves to 2, even with a total of 0, and business 3
// starts at 1. Closing day 11 again writes two more events but repeats 2 and 1, so a reopened day
// uses up no numbers.
TEST_F(FiscalTest, ZNumbersPerBusinessAndKeptOnReclose) {
    business(2, "B");
    const std::vector<BusinessTotal> first = {{1, 1000}, {2, 500}};
    ASSERT_TRUE(record_fiscal_z_events(conn(), 10, 1, first, {{"kind", "z_report"}}, now_));
    business(3, "C");
    const std::vector<BusinessTotal> second = {{1, 0}, {3, 200}};
    ASSERT_TRUE(record_fiscal_z_events(conn(), 11, 2, second, {{"kind", "z_report"}}, now_));
    // the reopened day 11 closes again
    ASSERT_TRUE(record_fiscal_z_events(conn(), 11, 2, second, {{"kind", "z_report"}}, now_));
    auto rows = events();
    ASSERT_EQ(rows.size(), 6u);
    std::vector<std::int64_t> z;
    for (const auto& r : rows) z.push_back(r.z_no.value_or(-1));
    EXPECT_EQ(z, (std::vector<std::int64_t>{1, 1, 2, 1, 2, 1}));
    EXPECT_EQ(rows[0].group, "z-d10");
    EXPECT_EQ(rows[1].payload.at("business").at("total_kurus"), 500);
    EXPECT_EQ(rows[1].payload.at("business").at("global_z_no"), 1);
    EXPECT_EQ(rows[1].payload.at("business").at("code"), "B");

    const std::vector<BusinessTotal> unknown = {{4, 0}};
    ASSERT_TRUE(record_fiscal_z_events(conn(), 13, 4, unknown, {{"kind", "z_report"}}, now_));
    EXPECT_EQ(events().back().payload.at("business").at("code"), "4") << "a missing business shows its id";

    sql("DELETE FROM fiscal_events");
    // A day without business totals still gets a Z event, for business 1 with a total of 0.
    ASSERT_TRUE(record_fiscal_z_events(conn(), 12, 3, {}, {{"kind", "z_report"}}, now_));
    rows = events();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].business_id, 1);
    EXPECT_EQ(rows[0].payload.at("business").at("total_kurus"), 0);
}

TEST_F(FiscalTest, FailingEventWriteRollsTheCallerBack) {
    sql("CREATE TEMP TRIGGER refuse BEFORE INSERT ON fiscal_events BEGIN SELECT RAISE(ABORT, 'disk dolu'); END;");
    {
        // Leaving the block destroys tx without a commit, which rolls back the marker written
        // before the failing event. If record_fiscal_sale_events committed by itself, sale_marker
        // would still be found below.
        auto tx = store::Transaction::begin(conn());
        ASSERT_TRUE(tx);
        ASSERT_TRUE(conn().execute("INSERT INTO meta (key, value) VALUES ('sale_marker', '1')"));
        auto written = record_fiscal_sale_events(conn(), "sale", true, std::nullopt, {{"total", 1.0}}, now_);
        ASSERT_FALSE(written);
        EXPECT_NE(written.error().full().find("disk dolu"), std::string::npos);
        // the caller returns the error; its transaction ends without commit
    }
    EXPECT_FALSE(stored("sale_marker"));
    EXPECT_EQ(conn().query_value<std::int64_t>("SELECT COUNT(*) FROM fiscal_events")->value(), 0);
}

}  // namespace
}  // namespace tavolin::fiscal
