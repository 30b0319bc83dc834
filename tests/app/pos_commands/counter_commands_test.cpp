/*
 * Runs the counter sale commands through the dispatcher and checks both of their results: the rows
 * left in the test database and the bytes that reach the fake kitchen and bar printers. The
 * fixture opens a day and adds two menu items, and the tests then switch behaviour by writing meta
 * rows before a sale. Printer bytes arrive on their own time, so pulses and slips are polled for,
 * while a check that nothing came waits a short fixed time. Print-log and outbox rows are there
 * once a command has answered, so they are counted directly.
 */
#include "app/pos_commands/counter_commands.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/dispatch/command_helpers.hpp"
#include "tests/app/pos_commands/printer_fixture.hpp"

namespace tavolin::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr std::string_view kPulse = "\x1B\x70\x00\x19\xFA";

// The search resumes one byte after each hit, so overlapping matches count too: "aa" in "aaa"
// gives 2.
std::size_t occurrences(const std::string& bytes, std::string_view needle) {
    std::size_t n = 0;
    for (auto at = bytes.find(needle); at != std::string::npos; at = bytes.find(needle, at + 1)) ++n;
    return n;
}

// Polls until the condition holds or the deadline passes.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds deadline = 5s) {
    // The steady clock keeps the deadline right even if the system time is changed during a test.
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < until) {
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    // One last look after the deadline catches a condition that came true during the final sleep.
    // Tests also use this function negated: EXPECT_FALSE with a short deadline waits that time out
    // in full and fails as soon as the unwanted thing is seen.
    return condition();
}

// A test's sales start from an open day and a known menu. Queue numbers, order ids and pulse
// counts therefore begin from nothing, which is why the tests can expect fixed values such as
// '#1'.
class CounterCommandsTest : public testing::PrinterCommandFixture {
protected:
    void SetUp() override {
        start_with_printers(&register_counter_commands);
        // The unpaid list in the last test is asked for this same date.
        sql("INSERT INTO day_sessions (z_no, opened_at) VALUES (1, '2026-03-01T06:00:00+00:00')");
        // The last column separates the two items: a basket holding only Ayran prints no ticket,
        // while Kofte always earns one. Tests that need a ticket therefore sell Kofte, or clear
        // the flag first.
        sql("INSERT INTO menu_items (id, name, price, uid, no_solo_ticket) VALUES (1, 'Kofte', 120, 'u-1', 0), "
            "(2, 'Ayran', 30, 'u-2', 1)");
    }
    static json kofte() { return json{{"menu_item_id", 1}, {"name", "Kofte"}, {"qty", 1}, {"unit_price", 120}}; }
    static json ayran() { return json{{"menu_item_id", 2}, {"name", "Ayran"}, {"qty", 1}, {"unit_price", 30}}; }
    // The command reads its sale from under the "input" key, so the tests write only the inner
    // object.
    static json sale(json input) { return json{{"input", std::move(input)}}; }

    // Counts over everything the kitchen printer has received since the test began, so a test with
    // several sales has to compare against an earlier count. A pulse sent to the bar printer would
    // not show here.
    std::size_t pulses() const { return occurrences(kitchen.bytes(), kPulse); }

    // Slips split per business; Ayran is the bar's (business 2), Kofte the kitchen's.
    void split_per_business() {
        // Must run before the sale under test: the slip switch, the split switch and the name
        // printed in the slip header are plain meta rows.
        sql("INSERT INTO meta (key, value) VALUES ('customer_slip_enabled', '1'), ('receipt_per_business', '1'), "
            "('restaurant_name', 'Lokanta')");
        // OR REPLACE lets this work whether or not rows with these ids already exist. Neither the
        // empty target nor 'yok' sends a slip elsewhere: the split test finds both logged for the
        // kitchen.
        sql("INSERT OR REPLACE INTO businesses (id, name, short_code, color, is_active, sort_order, printer_target, "
            "updated_at) VALUES (1, 'Mutfak', 'M', '#000', 1, 0, '', 'x'), (2, 'Bar', 'B', '#111', 1, 1, 'yok', 'x')");
        // Clearing the flag lets a basket of Ayran alone print like any other. Kofte's row is not
        // given a business here, and its slip comes out under business 1.
        sql("UPDATE menu_items SET business_id = 2, no_solo_ticket = 0 WHERE id = 2");
    }
};

// The sale is committed before printing is tried, so a missing printer turns the answer into an
// error without undoing the order. The error's prefix tells the caller that the order was saved
// and must not be entered again as a new one.
TEST_F(CounterCommandsTest, WithoutAPrinterTheSaleIsStoredAndTheAnswerSaysSo) {
    config::Config none;
    // The target still names the kitchen although no printer is listed, and that name is the one
    // the error message and the log row carry.
    none.target = "kitchen";
    agent::agent_set_config(*agent, none);
    EXPECT_EQ(err("pos_create_order_counter",
                  sale({{"payment_method", "nakit"}, {"items", {kofte()}}, {"client_request_id", "r-1"}})),
              "POS_ERR:PRINT_FAILED_ORDER_SAVED:Siparis kaydedildi ancak yazici hatasi: kitchen hedefi icin yazici "
              "tanimlanmadi");
    EXPECT_EQ(count("SELECT COUNT(*) FROM orders"), 1);
    // The outbox row exists even though the command answered with an error, so the sale still goes
    // to the cloud.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE operation = 'order.counter.create'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM print_log WHERE kind = 'order_ticket' AND label = '#1' AND ok = 0 "
                    "AND target = 'kitchen'"),
              1);
    // Together with the row matched above, this shows that the failed ticket is the only print
    // logged.
    EXPECT_EQ(count("SELECT COUNT(*) FROM print_log"), 1);
}

// Runs one sale per case against the same database and printer. The cases depend on their order,
// because settings and request ids left by one case are still there for the next.
TEST_F(CounterCommandsTest, TheDrawerOpensOnlyForCashTakenByThisCall) {
    // The "account" case charges its sale to this account, so the row has to exist before the loop
    // starts.
    sql("INSERT INTO ar_accounts (local_id, name, balance, created_at, updated_at, uid, deleted) "
        "VALUES (7, 'Ofis', 0, 'x', 'x', 'acc-7', 0)");
    struct Case {
        const char* name;
        json input;
        // SQL run before the sale; empty means the settings stay as the previous case left them.
        const char* setup;
        bool pulse;
    };
    // Settings carry over: "pay later" sets counter_pay_mode, "drawer off" removes it and switches
    // the drawer off, and "first of a repeat" removes that switch again. The last two cases share
    // the request id "rep", so they must stay next to each other in this order.
    const Case cases[] = {
        {"nakit", {{"payment_method", "nakit"}, {"items", {kofte()}}}, "", true},
        {"parcali with cash", {{"payment_method", "parcali"}, {"items", {kofte()}}, {"cash_amount", 50}}, "", true},
        {"kart", {{"payment_method", "kart"}, {"items", {kofte()}}}, "", false},
        {"meal card",
         {{"payment_method", "meal_card"}, {"items", {kofte()}}, {"meal_card_provider", "Kartım"}},
         "",
         false},
        {"account", {{"payment_method", "account"}, {"items", {kofte()}}, {"account_id", 7}}, "", false},
        {"pay later",
         {{"payment_method", "nakit"}, {"items", {kofte()}}},
         "INSERT INTO meta (key, value) VALUES ('counter_pay_mode', 'pay_later')",
         false},
        {"drawer off",
         {{"payment_method", "nakit"}, {"items", {kofte()}}},
         "DELETE FROM meta WHERE key = 'counter_pay_mode'; "
         "INSERT INTO meta (key, value) VALUES ('drawer_auto_open', '0')",
         false},
        {"first of a repeat",
         {{"payment_method", "nakit"}, {"items", {kofte()}}, {"client_request_id", "rep"}},
         "DELETE FROM meta WHERE key = 'drawer_auto_open'",
         true},
        {"the repeat", {{"payment_method", "nakit"}, {"items", {kofte()}}, {"client_request_id", "rep"}}, "", false},
    };
    // The printer's document count runs over the whole test, so the number to wait for grows by
    // one with each case: 1 for the first, 9 for the repeat, which prints its ticket again.
    std::size_t tickets = 0;
    for (const auto& c : cases) {
        if (*c.setup) sql(c.setup);
        // Taken before the call, so only a pulse caused by this case can change the difference.
        const std::size_t before = pulses();
        auto answer = call("pos_create_order_counter", sale(c.input));
        // Stops the whole test on a failed sale, since the later cases build on the documents and
        // settings of the earlier ones.
        ASSERT_TRUE(answer) << c.name << ": " << answer.error();
        ASSERT_TRUE(kitchen.wait_for_documents(++tickets, 5s)) << c.name;
        if (c.pulse) {
            EXPECT_TRUE(eventually([&] { return pulses() == before + 1; })) << c.name;
        } else {
            // The pulse is sent before the answer: give its bytes a moment to arrive before saying there were none.
            EXPECT_FALSE(eventually([&] { return pulses() != before; }, 150ms)) << c.name;
        }
    }
    // Nine calls leave eight rows: the repeat carries a known client_request_id, so it is answered
    // without storing a second sale.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE operation = 'order.counter.create'"), 8);
}

// A rule that suppresses the ticket is not a failure. The sale gets its queue number, the drawer
// opens for the cash, and the skip is logged as a success with its reason.
TEST_F(CounterCommandsTest, ABasketOfNoSoloTicketItemsLogsTheSkipAndStillPulses) {
    auto answer = call("pos_create_order_counter", sale({{"payment_method", "nakit"}, {"items", {ayran()}}}));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["queue_no"], 1);
    // Waiting for the pulse first gives the check below something to stand on: bytes have arrived
    // by then, and they hold no ticket.
    EXPECT_TRUE(eventually([&] { return pulses() == 1; }));
    EXPECT_EQ(kitchen.bytes().find("\x1D\x56\x00"), std::string::npos) << "no ticket";
    // The skip has its own kind, ok = 1 and no target, which sets it apart from a failed ticket.
    // The doubled quotes inside the SQL text stand for single ones in the stored reason.
    EXPECT_EQ(count("SELECT COUNT(*) FROM print_log WHERE kind = 'order_ticket_atlandi' AND label = '#1' AND ok = 1 "
                    "AND target IS NULL AND error = 'kural: sepette yalnız ''tek başına fiş çıkarmayan'' ürünler var'"),
              1);
}

// Checks the order of the three outputs of one cash sale on a single printer, then takes the slips
// apart to check how the lines and the discount were shared between two businesses.
TEST_F(CounterCommandsTest, SlipsFollowTicketsAndPulseAndSplitPerBusiness) {
    split_per_business();
    auto answer = call("pos_create_order_counter", sale({{"payment_method", "nakit"},
                                                         {"items", {kofte(), ayran()}},
                                                         {"discount_type", "tutar"},
                                                         {"discount_value", 15}}));
    ASSERT_TRUE(answer) << answer.error();
    // The slips come last, so once both queue lines have arrived the ticket and the pulse are in
    // the buffer too.
    ASSERT_TRUE(eventually([&] { return occurrences(kitchen.bytes(), "SIRA NUMARANIZ") == 2; }));
    // One copy is used from here on, so that the positions compared below refer to the same bytes.
    const std::string bytes = kitchen.bytes();
    const auto pulse = bytes.find(kPulse);
    ASSERT_NE(pulse, std::string::npos);
    // The dish name is on the ticket and on a slip, but find gives the first hit. If the name were
    // missing, npos would not be below the pulse position and the check would fail.
    EXPECT_LT(bytes.find("Kofte"), pulse) << "the ticket first";
    EXPECT_LT(pulse, bytes.find("SIRA NUMARANIZ")) << "then the pulse, then the slips";
    std::vector<std::string> slips;
    // Starting at the pulse leaves the ticket out. Each round takes the text up to the next marker
    // and then steps three bytes past where it was found; whatever follows the last marker is
    // dropped.
    for (std::size_t from = pulse, cut; (cut = bytes.find("\x1D\x56\x00", from)) != std::string::npos; from = cut + 3) {
        std::string doc = bytes.substr(from, cut - from);
        if (doc.find("SIRA NUMARANIZ") != std::string::npos) slips.push_back(std::move(doc));
    }
    ASSERT_EQ(slips.size(), 2u);
    // 15 lira over 120 and 30: 12 for the kitchen's business, 3 for the bar's.
    EXPECT_NE(slips[0].find("LOKANTA - MUTFAK"), std::string::npos) << slips[0];
    EXPECT_NE(slips[0].find("Kofte"), std::string::npos);
    EXPECT_EQ(slips[0].find("Ayran"), std::string::npos);
    // The sale is 150, so the kitchen's share of the discount is 15 × 120 / 150 = 12, and 120 - 12
    // = 108.
    EXPECT_NE(slips[0].find("108,00 TL"), std::string::npos);
    // The header joins the restaurant name and the business name in capitals: 'Lokanta' and 'Bar'
    // give LOKANTA - BAR.
    EXPECT_NE(slips[1].find("LOKANTA - BAR"), std::string::npos) << slips[1];
    EXPECT_NE(slips[1].find("Ayran"), std::string::npos);
    EXPECT_EQ(slips[1].find("Kofte"), std::string::npos);
    // The bar's share is 15 × 30 / 150 = 3, leaving 27. The two slips add up to 135, the
    // discounted total of the sale.
    EXPECT_NE(slips[1].find("27,00 TL"), std::string::npos);
    EXPECT_EQ(count("SELECT COUNT(*) FROM print_log WHERE kind = 'customer_slip' AND target = 'kitchen'"), 2);
}

// The customer slips among the documents in BYTES: those that carry the queue line.
std::vector<std::string> slips_in(const std::string& bytes) {
    std::vector<std::string> slips;
    // Text after the last marker is not returned, so a slip that is still arriving is left out.
    // That makes the result fit to poll on until a whole slip is there.
    for (std::size_t from = 0, cut; (cut = bytes.find("\x1D\x56\x00", from)) != std::string::npos; from = cut + 3) {
        std::string doc = bytes.substr(from, cut - from);
        if (doc.find("SIRA NUMARANIZ") != std::string::npos) slips.push_back(std::move(doc));
    }
    return slips;
}

TEST_F(CounterCommandsTest, AKurusOfDiscountFallsToOneSlipAndOneBusinessPrintsOneSlip) {
    split_per_business();

    // One kuruş of discount over 120 and 30 all falls to the kitchen's business.
    auto split = call("pos_create_order_counter", sale({{"payment_method", "kart"},
                                                        {"items", {kofte(), ayran()}},
                                                        {"discount_type", "tutar"},
                                                        {"discount_value", 0.01}}));
    ASSERT_TRUE(split) << split.error();
    ASSERT_TRUE(eventually([&] { return occurrences(kitchen.bytes(), "SIRA NUMARANIZ") == 2; }));
    auto slips = slips_in(kitchen.bytes());
    ASSERT_EQ(slips.size(), 2u);
    EXPECT_NE(slips[0].find("LOKANTA - MUTFAK"), std::string::npos) << slips[0];
    // By proportion the kuruş would split into 0.008 and 0.002. In whole kuruş that is 0.01 and
    // 0.00, so the slips show 119,99 and 30,00 and still add up to 149,99.
    EXPECT_NE(slips[0].find("119,99 TL"), std::string::npos) << slips[0];
    EXPECT_NE(slips[1].find("LOKANTA - BAR"), std::string::npos) << slips[1];
    EXPECT_NE(slips[1].find("30,00 TL"), std::string::npos) << slips[1];

    // Every line in the second business: the one slip of an unsplit sale. The print-log rows are written before
    // the answer, so they count the slips exactly.
    const std::size_t before = kitchen.bytes().size();
    auto single = call("pos_create_order_counter", sale({{"payment_method", "nakit"}, {"items", {ayran(), ayran()}}}));
    ASSERT_TRUE(single) << single.error();
    // The label carries the queue number, and this is the second sale of the day.
    EXPECT_EQ(count("SELECT COUNT(*) FROM print_log WHERE kind = 'customer_slip' AND label = '#2'"), 1);
    ASSERT_TRUE(eventually([&] { return !slips_in(kitchen.bytes().substr(before)).empty(); }));
    slips = slips_in(kitchen.bytes().substr(before));
    ASSERT_EQ(slips.size(), 1u);
    EXPECT_NE(slips[0].find("LOKANTA"), std::string::npos) << slips[0];
    // The plain name checked above would also be found in a split header, so the absence of the
    // separator is what proves the slip was not split.
    EXPECT_EQ(slips[0].find("LOKANTA - "), std::string::npos) << "no business in the header: " << slips[0];
    // Two lines of 30 on the same slip.
    EXPECT_NE(slips[0].find("60,00 TL"), std::string::npos) << slips[0];
}

// Follows three sales: one that prints, one whose ticket is refused, and one that prints again.
// The refused one must keep its order and its pulse but lead to neither a slip nor an export.
TEST_F(CounterCommandsTest, ATicketFailureStillPulsesAndPrintsNoSlipAndStartsNoFiscalExport) {
    sql("INSERT INTO meta (key, value) VALUES ('customer_slip_enabled', '1')");
    // Atomic because the count is raised by the app's export pass while the test polls it.
    std::atomic<int> exports{0};
    // Put in place before the first sale, so that its export is counted too. The pass does nothing
    // but count and report success.
    app.state().put(std::make_shared<FiscalFlushPass>(FiscalFlushPass{[&](App&) -> Status {
        ++exports;
        return {};
    }}));
    // The station sends this ticket to the bar printer, while the pulse and the slip go to the
    // kitchen. Only that separation lets the ticket fail while the pulse can still arrive.
    auto answer = call(
        "pos_create_order_counter",
        sale({{"payment_method", "nakit"},
              {"items",
               {json{{"menu_item_id", 1}, {"name", "Kofte"}, {"qty", 1}, {"unit_price", 120}, {"station", "bar"}}}}}));
    ASSERT_TRUE(answer) << answer.error();
    // Only the bar refuses from here on; the kitchen printer goes on accepting.
    bar.set_mode(test::PrinterMode::refuse);
    auto failed = call(
        "pos_create_order_counter",
        sale({{"payment_method", "nakit"},
              {"items",
               {json{{"menu_item_id", 1}, {"name", "Kofte"}, {"qty", 1}, {"unit_price", 120}, {"station", "bar"}}}}}));
    ASSERT_FALSE(failed);
    // rfind with position 0 matches only at the start of the text. What follows the prefix is the
    // printer's own error, which the test leaves open.
    EXPECT_EQ(failed.error().rfind("POS_ERR:PRINT_FAILED_ORDER_SAVED:Siparis kaydedildi ancak yazici hatasi: ", 0), 0u)
        << failed.error();
    // One pulse from the sale that printed and one from the sale whose ticket failed.
    EXPECT_TRUE(eventually([&] { return pulses() == 2; }));
    EXPECT_EQ(count("SELECT COUNT(*) FROM print_log WHERE kind = 'customer_slip'"), 1) << "only the first sale's";
    EXPECT_EQ(count("SELECT COUNT(*) FROM orders"), 2);

    // A third sale that prints: its export runs after any the failed sale would have queued before it.
    bar.set_mode(test::PrinterMode::accept);
    // This item names no station, and its export gives the wait below an end point.
    ASSERT_TRUE(call("pos_create_order_counter", sale({{"payment_method", "nakit"}, {"items", {kofte()}}})));
    EXPECT_TRUE(eventually([&] { return exports.load() >= 2; }));
    // An export queued by the failed sale would make the count 3, so the extra wait gives a late
    // one time to show up.
    EXPECT_FALSE(eventually([&] { return exports.load() > 2; }, 300ms))
        << "the first and the third sale's exports, none after the failed ticket";
}

// In pay-later mode the cash is taken when the order is marked paid, so the drawer opens then and
// not at the sale. Marking twice must neither open it again nor queue a second row.
TEST_F(CounterCommandsTest, MarkingPaidOpensTheDrawerOnceAndListsTheUnpaid) {
    sql("INSERT INTO meta (key, value) VALUES ('counter_pay_mode', 'pay_later')");
    auto answer = call("pos_create_order_counter", sale({{"payment_method", "nakit"}, {"items", {kofte()}}}));
    ASSERT_TRUE(answer) << answer.error();
    const std::int64_t id = (*answer)["local_id"];
    // The whole text is compared, so the key order matters: nlohmann::json writes object keys in
    // alphabetical order, and a floating-point total of 120 as 120.0.
    EXPECT_EQ(ok("pos_unpaid_counter_orders", {{"day", "2026-03-01"}}),
              R"([{"customerName":null,"orderLocalId":1,"orderRef":"POS-0001","total":120.0}])");
    EXPECT_EQ(pulses(), 0u);
    EXPECT_EQ(ok("pos_mark_counter_paid", {{"orderLocalId", id}}), "true");
    EXPECT_TRUE(eventually([&] { return pulses() == 1; }));
    // A false answer means that nothing changed, since the order was already paid. It is not an
    // error.
    EXPECT_EQ(ok("pos_mark_counter_paid", {{"orderLocalId", id}}), "false");
    EXPECT_FALSE(eventually([&] { return pulses() != 1; }, 150ms));
    EXPECT_EQ(ok("pos_unpaid_counter_orders", {{"day", "2026-03-01"}}), "[]");
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE operation = 'order.mark_paid'"), 1);
}

}  // namespace
}  // namespace tavolin::app
