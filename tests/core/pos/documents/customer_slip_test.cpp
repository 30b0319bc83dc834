/*
 * Checks how one customer slip is split into a slip per business and when it must stay whole. The
 * fixture stores two active businesses and turns splitting on, and the cases build payloads in
 * memory and pass them in with the connection. A split slip gets its own subtotal, discount share
 * and total, and the business name is added to the restaurant name. A slip that stays whole comes
 * back with its name and discount as given and no subtotal added.
 */
#include "core/pos/documents/customer_slip.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/core/pos/documents/documents_fixture.hpp"

namespace tavolin::documents {
namespace {

// The kitchen is business 1 and the bar business 2; the receipts split per business unless a case turns it off.
class CustomerSlipTest : public testing::DocumentsFixture {
protected:
    // The base set-up runs first because the statements below work on its database. INSERT OR
    // REPLACE gives the intended values even where a row with the same key already exists. The
    // sort_order values put the kitchen before the bar.
    void SetUp() override {
        testing::DocumentsFixture::SetUp();
        sql("INSERT OR REPLACE INTO businesses (id, name, short_code, color, is_active, sort_order, updated_at) "
            "VALUES (1, 'Mutfak', 'M', '#000', 1, 0, 'x'), (2, 'Bar', 'B', '#111', 1, 1, 'x')");
        sql("INSERT OR REPLACE INTO meta (key, value) VALUES ('receipt_per_business', '1')");
    }

    static printer::PayloadItem item(const char* name, std::optional<std::int64_t> business, double total) {
        printer::PayloadItem i;
        i.name = name;
        i.qty = 1;
        i.line_total = total;
        i.business_id = business;
        return i;
    }
    // The total is set to 0 on purpose: a split slip must work out its own total from its lines
    // and cannot pass by copying this one. The subtotal is left unset, so one found in a result
    // was added by the split.
    static printer::Payload slip(std::vector<printer::PayloadItem> items, std::optional<double> discount) {
        printer::Payload p;
        p.kind = "customer_slip";
        p.header.restaurant = "Lokanta";
        p.items = std::move(items);
        p.totals = printer::PayloadTotals{};
        p.totals->discount = discount;
        p.totals->total = 0;
        return p;
    }
};

// What one resulting slip should hold. An empty discount means the field must be absent, which is
// not the same as 0.
struct Part {
    std::string restaurant;
    std::size_t lines = 0;
    std::optional<double> subtotal;
    std::optional<double> discount;
    double total = 0;
};

// The discount is shared by line totals: 10 over 120 and 30 gives 8 and 2. With 0.01 the shares
// round to 0.01 and 0.00, and the zero share is left out. The slips follow the order of the
// businesses, not of the lines. In the last case the line without a business joins the kitchen, so
// 5 over 20 and 30 gives 2 and 3.
TEST_F(CustomerSlipTest, TheSlipSplitsPerBusinessWithTheDiscountSharedByLineTotals) {
    struct Case {
        const char* name;
        std::vector<printer::PayloadItem> items;
        std::optional<double> discount;
        std::vector<Part> parts;
    };
    const std::vector<Case> cases = {
        {"ten lira over 120 and 30",
         {item("Kofte", 1, 120), item("Ayran", 2, 30)},
         10,
         {{"Lokanta — Mutfak", 1, 120, 8, 112}, {"Lokanta — Bar", 1, 30, 2, 28}}},
        {"a share of 0 kuruş is no discount",
         {item("Kofte", 1, 120), item("Ayran", 2, 30)},
         0.01,
         {{"Lokanta — Mutfak", 1, 120, 0.01, 119.99}, {"Lokanta — Bar", 1, 30, std::nullopt, 30}}},
        {"no discount, lines in business order",
         {item("Ayran", 2, 30), item("Kofte", 1, 120), item("Su", 2, 10)},
         std::nullopt,
         {{"Lokanta — Mutfak", 1, 120, std::nullopt, 120}, {"Lokanta — Bar", 2, 40, std::nullopt, 40}}},
        // A line without a business is the first business's.
        {"a line of no business",
         {item("Ayran", 2, 30), item("Çay", std::nullopt, 20)},
         5,
         {{"Lokanta — Mutfak", 1, 20, 2, 18}, {"Lokanta — Bar", 1, 30, 3, 27}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parts = split_customer_slip(conn(), slip(c.items, c.discount));
        ASSERT_EQ(parts.size(), c.parts.size());
        for (std::size_t i = 0; i < parts.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(parts[i].kind, "customer_slip");
            EXPECT_EQ(parts[i].header.restaurant, c.parts[i].restaurant);
            EXPECT_EQ(parts[i].items.size(), c.parts[i].lines);
            ASSERT_TRUE(parts[i].totals);
            EXPECT_EQ(parts[i].totals->subtotal, c.parts[i].subtotal);
            EXPECT_EQ(parts[i].totals->discount, c.parts[i].discount);
            // The total is the result of a subtraction, such as 120 less 0.01, so it is compared
            // with the small tolerance of EXPECT_DOUBLE_EQ, while subtotal and discount must match
            // exactly.
            EXPECT_DOUBLE_EQ(parts[i].totals->total, c.parts[i].total);
        }
    }
}

// Splitting needs three things at once: the setting turned on, at least two active businesses, and
// lines from more than one of them. Each case takes away one and keeps the other two.
TEST_F(CustomerSlipTest, TheSlipStaysWholeUnlessSplitAndSpanningTwoBusinesses) {
    const auto two = [] { return std::vector{item("Kofte", 1, 120), item("Ayran", 2, 30)}; };
    struct Case {
        const char* name;
        const char* setup;
        std::vector<printer::PayloadItem> items;
    };
    const std::vector<Case> cases = {
        {"all lines in one business", "SELECT 1", {item("Ayran", 2, 30), item("Ayran", 2, 30)}},
        {"receipts not split", "UPDATE meta SET value = '0' WHERE key = 'receipt_per_business'", two()},
        {"one active business", "UPDATE businesses SET is_active = 0 WHERE id = 2", two()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The savepoint undoes a case's change to the settings or businesses before the next case
        // runs. ROLLBACK TO leaves the savepoint open, so RELEASE has to follow to close it.
        sql("SAVEPOINT s");
        // The first case needs no change to the database, so its statement is a harmless SELECT.
        sql(c.setup);
        const auto parts = split_customer_slip(conn(), slip(c.items, 5));
        ASSERT_EQ(parts.size(), 1u);
        EXPECT_EQ(parts[0].header.restaurant, "Lokanta") << "the venue's own name";
        EXPECT_EQ(parts[0].items.size(), 2u);
        EXPECT_EQ(parts[0].totals->discount, std::optional<double>(5)) << "the discount as it came";
        EXPECT_FALSE(parts[0].totals->subtotal);
        sql("ROLLBACK TO s");
        sql("RELEASE s");
    }
}

}  // namespace
}  // namespace tavolin::documents
