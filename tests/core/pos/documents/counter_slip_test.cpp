/*
 * Checks how a counter order turns into a slip payload and how that payload prints. The order
 * brings its amounts and its time as text, so much of the test is about text that cannot be read
 * or does not count: a line total falls back to 0, a unit price or discount disappears, and a time
 * is kept as it came. The tests start from one sample order and change a single field at a time.
 * The last one goes on to the renderer, because a missing label only shows its effect on paper.
 */
#include "core/pos/documents/counter_slip.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/pos/documents/bill_documents.hpp"
#include "core/printer/renderer.hpp"

namespace tavolin::documents {
namespace {

// Returns a fresh order on every call, so a test can change its copy freely. The first line is
// complete; the second has an empty unit price and the total "x" to reach the fallbacks.
sync::CounterOrder order() {
    sync::CounterOrder o;
    o.id = 11;
    o.order_no = 5;
    o.total = "20.00";
    o.note = "Acele";
    o.created_at = "2026-03-01T10:00:00Z";
    o.items = {{std::nullopt, "Ayran", 2, "10.00", "20.00", "buzlu"}, {3, "Su", 1, "", "x", std::nullopt}};
    return o;
}

TEST(CounterSlipTest, TheSlipCarriesTheOrderAsTheCounterPrintsIt) {
    const printer::Payload p = counter_slip_payload(printer::PayloadHeader{"Kafe", "Moda"}, order());
    EXPECT_EQ(p.kind, "counter_slip");
    EXPECT_EQ(p.header.restaurant, "Kafe");
    EXPECT_EQ(p.meta.order_no, nlohmann::json(5));
    // Compares with the formatter's own result instead of a fixed text, so the test holds in
    // whatever zone the process runs.
    EXPECT_EQ(p.meta.datetime, format_local_datetime("2026-03-01T10:00:00Z"));
    EXPECT_EQ(p.meta.source, "garson_counter");
    // A counter order has no table, and its payment method is not put on the slip.
    EXPECT_FALSE(p.meta.table_no);
    EXPECT_FALSE(p.meta.payment_method);
    EXPECT_EQ(p.note, "Acele");
    ASSERT_EQ(p.items.size(), 2u);
    EXPECT_EQ(p.items[0].name, "Ayran");
    EXPECT_EQ(p.items[0].qty, 2);
    EXPECT_EQ(p.items[0].unit_price, 10.0);
    EXPECT_EQ(p.items[0].line_total, 20.0);
    EXPECT_EQ(p.items[0].note, "buzlu");
    EXPECT_EQ(p.items[0].service_type, "dinein");
    EXPECT_EQ(p.items[1].line_total, 0.0) << "a line total that is no number counts as 0";
    ASSERT_TRUE(p.totals);
    // The total is the order's own 20.00. No subtotal and no VAT lines are added to it.
    EXPECT_EQ(p.totals->total, 20.0);
    EXPECT_EQ(p.totals->currency, "TL");
    EXPECT_FALSE(p.totals->subtotal);
    EXPECT_TRUE(p.totals->vat_lines.empty());

    // A time that is not RFC 3339 prints as it came; none leaves the date out.
    sync::CounterOrder odd = order();
    odd.created_at = "x";
    EXPECT_EQ(counter_slip_payload({}, odd).meta.datetime, "x");
    odd.created_at.reset();
    EXPECT_FALSE(counter_slip_payload({}, odd).meta.datetime);
}

// An unreadable, empty, zero or negative text leaves the field out, so the slip never shows a
// discount of 0.00 or less. The value 0.001 is above zero but still too small to count as a
// discount.
TEST(CounterSlipTest, DiscountAndUnitPriceOnlyWhenTheyReadAboveZero) {
    struct Case {
        std::string text;
        std::optional<double> discount;
    };
    for (const auto& c : std::vector<Case>{{"5.50", 5.5}, {"0", {}}, {"0.001", {}}, {"", {}}, {"x", {}}, {"-3", {}}}) {
        sync::CounterOrder o = order();
        o.discount_total = c.text;
        const printer::Payload p = counter_slip_payload({}, o);
        EXPECT_EQ(p.totals->discount, c.discount) << c.text;
        EXPECT_FALSE(p.totals->discount_label) << c.text;
    }
    for (const char* unit : {"0", "x", "", "-1"}) {
        sync::CounterOrder o = order();
        // Only the first line is changed, since it is the one that has a unit price to lose.
        o.items[0].unit_price = unit;
        EXPECT_FALSE(counter_slip_payload({}, o).items[0].unit_price) << unit;
    }

    // A slip's discount has no label of its own. The preview must print the plain word with the
    // amount in comma form, and must not repeat the word in brackets as if it were a label.
    sync::CounterOrder o = order();
    o.discount_total = "5.50";
    const std::string text = printer::render_preview(counter_slip_payload({}, o), 48);
    EXPECT_NE(text.find("Indirim"), std::string::npos) << text;
    EXPECT_NE(text.find("5,50"), std::string::npos) << text;
    EXPECT_EQ(text.find("Indirim (Indirim)"), std::string::npos) << text;
}

}  // namespace
}  // namespace tavolin::documents
