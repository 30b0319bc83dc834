/*
 * Covers refunds at two levels. The RefundSlip tests build a slip directly from literal inputs and
 * check its fields, with no database or printer. The RefundCommandTest tests run pos_refund_order
 * against seeded orders and a fake kitchen printer, then look at the answer, the refunds and
 * print_log tables and the bytes the printer received. Together they show that a refund stands
 * whether or not its slip prints, and that a refused one leaves neither a refund nor a log row.
 */
#include "app/pos_commands/refund_commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/pos_commands/drawer_commands.hpp"
#include "tests/app/pos_commands/printer_fixture.hpp"

namespace tavolin::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The order number 5 matches input_of, so a result and an input from these two helpers belong to
// the same refund.
refunds::RefundResult result_of(double amount) { return {1, 5, amount, "kart", 0}; }

refunds::RefundInput input_of(bool full, std::vector<refunds::RefundLineInput> lines = {}) {
    refunds::RefundInput in;
    in.order_local_id = 5;
    in.method = "kart";
    in.full = full;
    in.lines = std::move(lines);
    return in;
}

// The input carries a Kofte line on purpose: with full set it must not reach the slip, and the
// total is the result's 120 rather than the line's 50.
TEST(RefundSlip, AFullRefundListsNoItemsButTheTotalMethodAndNotes) {
    auto in = input_of(true, {{"Kofte", 2, 50, 1}});
    in.reason = " soguk geldi ";
    in.stock_disposition = "waste";
    const auto slip = refund_slip({"Lokanta", "Cadde 1"}, in, result_of(120), std::nullopt, "01.03.2026 13:30");
    EXPECT_EQ(slip.kind, "refund_slip");
    EXPECT_TRUE(slip.items.empty());
    EXPECT_EQ(slip.header.restaurant, "Lokanta");
    // No order record was passed, so there is no number to print.
    EXPECT_FALSE(slip.meta.order_no.has_value());
    EXPECT_EQ(slip.meta.payment_method, "kart");
    EXPECT_EQ(slip.meta.datetime, "01.03.2026 13:30");
    EXPECT_FALSE(slip.meta.source.has_value());
    // The reason is printed with its own spaces, which is why two follow the colon. The sentence
    // for "waste" goes on a second line.
    EXPECT_EQ(slip.note, "Neden:  soguk geldi \nUrun zayi (fire) olarak defterlendi.");
    ASSERT_TRUE(slip.totals.has_value());
    EXPECT_EQ(slip.totals->total, 120);
    EXPECT_EQ(slip.totals->currency, "TL");
    EXPECT_FALSE(slip.totals->subtotal.has_value());
    EXPECT_TRUE(slip.totals->vat_lines.empty());
}

TEST(RefundSlip, LinesWithoutAQuantityAreSummedIntoOneLastItem) {
    // Kofte has a quantity and keeps its own item. Ayran and Cay have quantity 0, so their amounts
    // are candidates for the closing item.
    const auto slip = refund_slip({}, input_of(false, {{"Kofte", 2, 50, 1}, {"Ayran", 0, 10, 2}, {"Cay", 0, -3, 3}}),
                                  result_of(60), std::nullopt, "x");
    ASSERT_EQ(slip.items.size(), 2u);
    EXPECT_EQ(slip.items[0].qty, 2);
    EXPECT_EQ(slip.items[0].name, "Kofte");
    // The line's amount is taken as it stands, not multiplied by the quantity of 2, and no unit
    // price is worked out from it.
    EXPECT_EQ(slip.items[0].line_total, 50);
    EXPECT_EQ(slip.items[0].service_type, "dinein");
    EXPECT_FALSE(slip.items[0].unit_price.has_value());
    EXPECT_EQ(slip.items[1].qty, 1);
    EXPECT_EQ(slip.items[1].name, "Diğer");
    // The sum is 10, not 7: Cay's -3 is left out instead of being subtracted.
    EXPECT_EQ(slip.items[1].line_total, 10);
    EXPECT_FALSE(slip.note.has_value());

    // With amounts of -3 and 0 there is nothing positive to sum, so the closing item is dropped
    // instead of being printed as zero.
    const auto none =
        refund_slip({}, input_of(false, {{"Cay", 0, -3, 3}, {"Su", 0, 0, 4}}), result_of(0), std::nullopt, "x");
    EXPECT_TRUE(none.items.empty());
}

TEST(RefundSlip, NotesAndOrderNumbers) {
    struct Case {
        const char* name;
        std::optional<std::string> reason;
        std::optional<std::string> disposition;
        std::optional<std::string> note;
    };
    // The disposition is matched by exact case, so "Restock" adds no sentence. A reason of blanks
    // counts as none, and with no part left the note is absent rather than an empty string.
    const Case cases[] = {
        {"restock", std::nullopt, "restock", "Urun stoga geri eklendi."},
        {"unknown disposition", std::nullopt, "Restock", std::nullopt},
        {"blank reason", "   ", std::nullopt, std::nullopt},
        {"reason and restock", "bozuk", "restock", "Neden: bozuk\nUrun stoga geri eklendi."},
    };
    for (const auto& c : cases) {
        auto in = input_of(true);
        in.reason = c.reason;
        in.stock_disposition = c.disposition;
        EXPECT_EQ(refund_slip({}, in, result_of(1), std::nullopt, "x").note, c.note) << c.name;
    }

    // This order has both numbers and the queue number wins, as a JSON number. The next one has no
    // queue number and falls back to its reference, as a string.
    orders::OrderRecord counter;
    counter.queue_no = 17;
    counter.local_order_ref = "A-9";
    EXPECT_EQ(refund_slip({}, input_of(true), result_of(1), counter, "x").meta.order_no, tavolin::json::Json(17));
    orders::OrderRecord table;
    table.local_order_ref = "A-1";
    EXPECT_EQ(refund_slip({}, input_of(true), result_of(1), table, "x").meta.order_no, tavolin::json::Json("A-1"));
}

// start_with_printers takes a plain function pointer of this signature.
void add_commands(CommandTable& table) { register_refund_commands(table); }

// A paid counter order 1 (queue 17, 2 Kofte for 100) and a table order 2 of a closed bill (ref A-1, 60), on an open
// day; the receipt goes to the kitchen printer.
class RefundCommandTest : public testing::PrinterCommandFixture {
protected:
    void SetUp() override {
        start_with_printers(&add_commands);
        sql("INSERT INTO day_sessions (z_no, opened_at) VALUES (1, '2026-03-01T06:00:00+00:00')");
        sql("INSERT INTO menu_items (id, name, price, uid) VALUES (1, 'Kofte', 50, 'u-1')");
        // The counter order belongs to no session (session_local_id 0) and carries its payment in
        // its own row.
        sql("INSERT INTO orders (local_id, session_local_id, table_id, local_order_no, local_order_ref, status, "
            "source, subtotal, total, "
            "created_at, payment_method, payment_status, queue_no, day) VALUES (1, 0, 0, 1, 'K-1', 'sent', 'counter', "
            "100, 100, '2026-03-01T10:05:00+00:00', 'nakit', 'paid', 17, '2026-03-01')");
        sql("INSERT INTO order_items (order_local_id, menu_item_id, name_snapshot, qty, unit_price, line_total) "
            "VALUES (1, 1, 'Kofte', 2, 50, 100)");
        // Order 2 has no payment columns or queue number of its own; its payment is in this closed
        // session.
        sql("INSERT INTO sessions (local_id, table_id, table_no, status, opened_at, closed_at, total, subtotal, "
            "payment_method) VALUES (1, 3, '3', 'closed', '2026-03-01T10:00:00+00:00', '2026-03-01T11:00:00+00:00', "
            "60, 60, 'nakit')");
        sql("INSERT INTO orders (local_id, session_local_id, table_id, local_order_no, local_order_ref, status, "
            "source, subtotal, total, created_at) VALUES (2, 1, 3, 2, 'A-1', 'sent', 'pos', 60, 60, "
            "'2026-03-01T10:06:00+00:00')");
        sql("INSERT INTO order_items (order_local_id, menu_item_id, name_snapshot, qty, unit_price, line_total) "
            "VALUES (2, 1, 'Kofte', 1, 60, 60)");
    }
    // The request for a full refund names no lines or amount, so the refunded sum has to come from
    // the stored order. The reason is needed, as a blank one is refused.
    static json full(std::int64_t order) {
        return {{"input", {{"order_local_id", order}, {"method", "nakit"}, {"reason", "soguk"}, {"full", true}}}};
    }
};

TEST_F(RefundCommandTest, TheRefundAnswersItsResultAndPrintsTheSlipWithTheOrderNumber) {
    // The amount is the order's whole total, 2 Kofte at 50, which leaves 0 to refund.
    EXPECT_EQ(ok("pos_refund_order", full(1)),
              R"({"refund_local_id":1,"order_local_id":1,"amount":100.0,"method":"nakit","remaining_after":0.0})");
    // The label is "#" and the number printed on the slip: 17 from the queue, although the order
    // also has the reference K-1. Order 2 below has no queue number and is logged as #A-1.
    EXPECT_EQ(count("SELECT COUNT(*) FROM print_log WHERE kind = 'refund_slip' AND label = '#17' AND ok = 1 AND "
                    "target = 'kitchen'"),
              1);
    // The bytes are searched after the document has arrived, as the printer may still be receiving
    // it when the command answers.
    ASSERT_TRUE(kitchen.wait_for_documents(1, 5s));
    EXPECT_NE(kitchen.bytes().find("Neden: soguk"), std::string::npos);

    ASSERT_TRUE(call("pos_refund_order", full(2)));
    EXPECT_EQ(count("SELECT COUNT(*) FROM print_log WHERE kind = 'refund_slip' AND label = '#A-1' AND ok = 1"), 1);
}

TEST_F(RefundCommandTest, AnUnpluggedPrinterOnlyReachesThePrintLog) {
    // The printer refuses connections, yet the command must still answer with the refund. The lost
    // slip shows up as a log row with ok = 0.
    kitchen.set_mode(test::PrinterMode::refuse);
    auto answer = call("pos_refund_order", full(1));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["amount"], 100.0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM refunds"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM print_log WHERE kind = 'refund_slip' AND ok = 0 AND label = '#17'"), 1);
}

TEST_F(RefundCommandTest, TheRefundVoidRightIsCheckedFirst) {
    // The signed-in cashier lacks the personal right, which gives the first refusal.
    sql("INSERT INTO staff (id, name, pin_hash, role, is_active, created_at, can_void) VALUES (4, 'Ayse', 'x', "
        "'kasiyer', 1, 'x', 0)");
    sql("INSERT INTO meta (key, value) VALUES ('active_staff_id', '4')");
    EXPECT_EQ(err("pos_refund_order", full(1)), "Bu işlem için kasiyer izniniz kapalı (iade/iptal) — yönetici gerekli");
    // Granting that right lets the call get as far as the cap_void setting, whose refusal has a
    // different text. Without this step the second check would not be reached.
    sql("UPDATE staff SET can_void = 1");
    sql("INSERT INTO meta (key, value) VALUES ('cap_void', '0')");
    EXPECT_EQ(err("pos_refund_order", full(1)), "Bu işlem için yetkiniz yok (iade/iptal kapalı)");
    EXPECT_EQ(count("SELECT COUNT(*) FROM refunds"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM print_log"), 0);
}

TEST_F(RefundCommandTest, TheEnginesRefusalIsTheAnswerAndNothingPrints) {
    // Two spaces do not count as a reason. A slip built directly just omits such a reason, but the
    // command refuses the refund.
    EXPECT_EQ(err("pos_refund_order",
                  {{"input", {{"order_local_id", 1}, {"method", "nakit"}, {"reason", "  "}, {"full", true}}}}),
              "iade gerekçesi zorunlu");
    // This input fails earlier, while the arguments are read, and the error names the command, the
    // argument and the absent field.
    EXPECT_EQ(err("pos_refund_order", {{"input", {{"method", "nakit"}}}}),
              "pos_refund_order komutunda geçersiz argüman \"input\": alan \"order_local_id\": eksik");
    EXPECT_EQ(count("SELECT COUNT(*) FROM print_log"), 0);
}

}  // namespace
}  // namespace tavolin::app
