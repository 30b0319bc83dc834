/*
 * Amends and moves order lines through the dispatcher and follows each change to the answer, the
 * database, the sync queue and the bytes that fake kitchen and bar printers receive. SetUp sends a
 * first order straight into the store, so nothing is printed before the command under test runs.
 * Tests then wait for the expected slips and look for a banner in the note section. Where a
 * printer refuses, they check that the change is still saved and a sync pass is still asked for,
 * although the command answers with an error.
 */
#include "app/pos_commands/line_change_commands.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/dispatch/command_helpers.hpp"
#include "core/pos/bills/send_order.hpp"
#include "core/pos/counter/counter_sale.hpp"
#include "core/printer/printer_text.hpp"
#include "tests/app/pos_commands/printer_fixture.hpp"

namespace tavolin::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::FakePrinter;
using test::PrinterMode;

// The text as the printer receives it (code page 857).
std::string printed(std::string_view text) {
    // The banners hold letters such as İ and Ş, which take two bytes in UTF-8 and one in the
    // printer's code page, so the source text itself would not be found in the captured bytes.
    const printer::Bytes bytes = printer::to_printer_bytes(text);
    return {bytes.begin(), bytes.end()};
}

// Table 3 ("Bahçe") and table 5 (no label) each have an open bill; bill 1 holds an order of a Köfte for the
// kitchen and a beer for the bar, sent as the bill screen sends it.
class LineChangeCommandsTest : public testing::PrinterCommandFixture {
protected:
    void SetUp() override {
        start_with_printers(&register_line_change_commands);
        // The insertion order matters: the tests use session 1 for table 3 and session 2 for table
        // 5 as literal ids.
        sql("INSERT INTO tables (id, table_no, label, updated_at) VALUES (3, '3', 'Bahçe', 'x'), (5, '5', NULL, 'x');"
            "INSERT INTO sessions (table_id, table_no, table_label, opened_at) VALUES "
            "(3, '3', 'Bahçe', '2026-03-01T09:00:00+00:00'), (5, '5', NULL, '2026-03-01T09:00:00+00:00');"
            "INSERT INTO day_sessions (z_no, opened_at) VALUES (1, '2026-03-01T06:00:00+00:00');"
            "INSERT INTO menu_items (id, name, price, uid) VALUES (1, 'Kofte', 120, 'u-1'), (2, 'Bira', 90, 'u-2')");
        // The order is worth 2 × 120 + 90 = 330; the totals expected after an amendment start from
        // this sum.
        order = send(1, {item(1, "Kofte", 2, 120, "kitchen"), item(2, "Bira", 1, 90, "bar")});
        kofte = line_of(order, "Kofte");
        bira = line_of(order, "Bira");
    }
    static bills::NewOrderItemInput item(std::int64_t id, std::string name, std::int64_t qty, double price,
                                         std::string station) {
        bills::NewOrderItemInput l;
        l.menu_item_id = id;
        l.name = std::move(name);
        l.qty = qty;
        l.unit_price = price;
        l.station = std::move(station);
        return l;
    }
    // Records the order in one store unit without going through a command, so no slip is printed.
    // A failure is reported with EXPECT and answered with 0, because ASSERT cannot be used in a
    // function that returns a value.
    std::int64_t send(std::int64_t session, std::vector<bills::NewOrderItemInput> items) {
        bills::SendOrderInput in;
        in.session_id = session;
        in.items = std::move(items);
        auto sent = store->with_unit([&](store::Connection& c) {
            return bills::record_table_order(c, in, std::nullopt, std::nullopt, clock->now());
        });
        EXPECT_TRUE(sent) << sent.error().full();
        return sent ? sent->order.local_id : 0;
    }
    std::int64_t line_of(std::int64_t order_id, std::string_view name) {
        // The name goes into the SQL as it is, so it must hold no quote, and it should occur once
        // in the order for the id to be unambiguous.
        return count("SELECT local_id FROM order_items WHERE order_local_id = " + std::to_string(order_id) +
                     " AND name_snapshot = '" + std::string(name) + "'");
    }
    // The note section of each slip the printer received, in order: what follows "Musteri Notu:".
    static std::vector<std::string> notes(const FakePrinter& p, std::size_t documents) {
        // Slips arrive asynchronously, hence the wait. The result covers all connections so far,
        // not just the number waited for, so callers also assert its size.
        EXPECT_TRUE(p.wait_for_documents(documents, 5s));
        std::vector<std::string> out;
        for (const auto& c : p.connections()) {
            const auto at = c.bytes.find("Musteri Notu:");
            // A slip without a note gives an empty string, which keeps the indexes in step with
            // the order of the slips. The 80 bytes must hold the heading and the whole banner.
            out.push_back(at == std::string::npos ? "" : c.bytes.substr(at, 80));
        }
        return out;
    }
    static bool begins_with(const std::string& note, std::string_view banner) {
        // The banner is searched for and not compared at a fixed offset, so line breaks or control
        // bytes after the heading do no harm.
        return note.starts_with("Musteri Notu:") && note.find(printed(banner)) != std::string::npos;
    }
    // A paired device whose background pass only counts that it was asked for.
    void count_sync_passes() {
        // Starts from the agent's present configuration and changes just the cloud address and
        // token, so the other settings stay as the fixture left them.
        config::Config config = agent->config().value_or(config::Config{});
        config.api_base = "http://127.0.0.1:9";
        config.device_token = "device-token";
        agent::agent_set_config(*agent, config);
        app.state().put(std::make_shared<BackgroundSyncPass>(BackgroundSyncPass{[this](App&, const config::Config&) {
            ++sync_passes;
            return Status{};
        }}));
    }
    bool sync_requested() {
        // Uses the real steady clock because the fixture's clock moves only when a test advances
        // it; a deadline taken from that one would never pass.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (sync_passes.load() == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        return sync_passes.load() > 0;
    }
    json amend_args(std::int64_t item, std::int64_t qty, std::string reason = "yanlis_giris") const {
        return {{"orderId", order}, {"itemId", item}, {"newQty", qty}, {"reason", std::move(reason)}};
    }

    std::int64_t order = 0;
    std::int64_t kofte = 0;
    std::int64_t bira = 0;
    // Atomic because the pass may run on another thread while sync_requested() polls the count.
    std::atomic<int> sync_passes{0};
};

TEST_F(LineChangeCommandsTest, AnAmendmentPrintsItsChangeSlipToTheOrdersStations) {
    // A new quantity of 0 voids the line: 330 less 2 × 120 leaves the beer's 90.
    auto voided = call("pos_amend_order_item", amend_args(kofte, 0));
    ASSERT_TRUE(voided) << voided.error();
    EXPECT_EQ((*voided)["items"][0]["status"], "void");
    EXPECT_EQ((*voided)["total"], 90.0);
    const auto kitchen_notes = notes(kitchen, 1);
    ASSERT_EQ(kitchen_notes.size(), 1u);
    EXPECT_TRUE(begins_with(kitchen_notes[0], "*** KALEM İPTALİ — HAZIRLAMAYIN ***")) << kitchen_notes[0];

    // The same dish now goes to the bar, in a second order on the same bill.
    send(1, {item(1, "Kofte", 3, 120, "bar")});
    const std::int64_t second = count("SELECT MAX(local_id) FROM orders");
    auto lowered =
        call("pos_amend_order_item",
             {{"orderId", second}, {"itemId", line_of(second, "Kofte")}, {"newQty", 1}, {"reason", "diger"}});
    ASSERT_TRUE(lowered) << lowered.error();
    // The bar has two slips: the first order also held a beer, so voiding its Köfte was announced
    // there as well. The lowered quantity is therefore at index 1.
    const auto bar_notes = notes(bar, 2);
    ASSERT_EQ(bar_notes.size(), 2u);
    EXPECT_TRUE(begins_with(bar_notes[1], "*** DEĞİŞİKLİK — ADET DÜŞTÜ ***")) << bar_notes[1];
}

TEST_F(LineChangeCommandsTest, AnAmendmentWhoseSlipFailsIsSavedAndSaysSo) {
    count_sync_passes();
    // Both printers must refuse, since an amendment prints at each station of its order.
    kitchen.set_mode(PrinterMode::refuse);
    bar.set_mode(PrinterMode::refuse);
    const std::string answer = err("pos_amend_order_item", amend_args(kofte, 1, "hazirlandi_zayi"));
    EXPECT_TRUE(answer.starts_with("Düzeltme kaydedildi ancak DEĞİŞİKLİK FİŞİ basılamadı: ")) << answer;
    EXPECT_TRUE(answer.ends_with(" — mutfağa sözlü bildirin")) << answer;
    // The reason is stored even though the line is only lowered from 2 to 1 and not voided.
    EXPECT_EQ(text("SELECT qty || ' ' || void_reason FROM order_items WHERE local_id = " + std::to_string(kofte)),
              "1 hazirlandi_zayi");
    // The order has not been uploaded yet, and after the amendment there is still one order.create
    // entry for it, with no attempt counted.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE operation = 'order.create' AND attempts = 0"), 1);
    EXPECT_TRUE(sync_requested());
}

TEST_F(LineChangeCommandsTest, ATableToTableMovePrintsOnlyTheTargetsSlipsNamedByLabelOrNumber) {
    // Session 2 is table 5. Its target order does not exist yet; the move creates it.
    auto moved = call("pos_move_order_items", {{"fromOrderId", order}, {"itemIds", {bira}}, {"targetSessionId", 2}});
    ASSERT_TRUE(moved) << moved.error();
    ASSERT_TRUE(moved->is_array());
    ASSERT_EQ(moved->size(), 2u);
    // The answer lists the source order first and the target second. The moved line keeps its id,
    // so it can be found again under its new order.
    EXPECT_EQ((*moved)[0]["local_id"], order);
    EXPECT_EQ((*moved)[0]["items"].size(), 1u);
    EXPECT_EQ((*moved)[1]["items"][0]["local_id"], bira);
    const auto bar_notes = notes(bar, 1);
    ASSERT_EQ(bar_notes.size(), 1u);
    EXPECT_TRUE(begins_with(bar_notes[0], "*** MASA DEĞİŞTİ Bahçe → 5 ***")) << bar_notes[0];
    // Checked after the bar's slip has arrived. The Köfte left on the source table has not
    // changed, so the kitchen is told nothing.
    EXPECT_EQ(kitchen.connection_count(), 0u);

    // Without a label the source table is named by its number.
    sql("UPDATE sessions SET table_label = NULL WHERE local_id = 1");
    // This takes the last line away from the source order, which is why that order comes back as
    // void.
    auto again = call("pos_move_order_items", {{"fromOrderId", order}, {"itemIds", {kofte}}, {"targetSessionId", 2}});
    ASSERT_TRUE(again) << again.error();
    const auto kitchen_notes = notes(kitchen, 1);
    ASSERT_EQ(kitchen_notes.size(), 1u);
    EXPECT_TRUE(begins_with(kitchen_notes[0], "*** MASA DEĞİŞTİ 3 → 5 ***")) << kitchen_notes[0];
    EXPECT_EQ((*again)[0]["status"], "void");
}

TEST_F(LineChangeCommandsTest, ACounterSourcePrintsWhatItKeepsThenTheMovedLines) {
    sql("INSERT INTO meta (key, value) VALUES ('counter_pay_mode', 'pay_later')");
    counter::CreateOrderInput in;
    in.payment_method = "nakit";
    in.items = {item(1, "Kofte", 1, 120, "kitchen"), item(2, "Bira", 1, 90, "kitchen")};
    // Recording the sale directly in the store prints nothing, so both slips counted below come
    // from the move.
    auto sale = store->with_unit([&](store::Connection& c) { return counter::record_counter_sale(c, in, *clock); });
    ASSERT_TRUE(sale) << sale.error().full();
    const std::int64_t id = sale->order.local_id;

    auto moved =
        call("pos_move_order_items", {{"fromOrderId", id}, {"itemIds", {line_of(id, "Bira")}}, {"targetSessionId", 2}});
    ASSERT_TRUE(moved) << moved.error();
    // Both lines belong to the kitchen, so one printer gets both slips and their order can be
    // checked: first the counter order's notice, then the target's slip, where "Tezgah" stands in
    // place of a table name.
    const auto kitchen_notes = notes(kitchen, 2);
    ASSERT_EQ(kitchen_notes.size(), 2u);
    EXPECT_TRUE(begins_with(kitchen_notes[0], "*** KALEM TAŞINDI → MASA 5 ***")) << kitchen_notes[0];
    EXPECT_TRUE(begins_with(kitchen_notes[1], "*** MASA DEĞİŞTİ Tezgah → 5 ***")) << kitchen_notes[1];
    // The sale's 210 is split without loss: 120 stays at the counter and 90 goes to table 5.
    EXPECT_EQ((*moved)[0]["total"], 120.0);
    EXPECT_EQ((*moved)[1]["total"], 90.0);
}

TEST_F(LineChangeCommandsTest, ACounterOrdersAmendmentPrintsThroughTheCounterTickets) {
    sql("INSERT INTO meta (key, value) VALUES ('counter_pay_mode', 'pay_later')");
    counter::CreateOrderInput in;
    in.payment_method = "nakit";
    in.items = {item(1, "Kofte", 2, 120, "kitchen")};
    auto sale = store->with_unit([&](store::Connection& c) { return counter::record_counter_sale(c, in, *clock); });
    ASSERT_TRUE(sale) << sale.error().full();
    const std::int64_t id = sale->order.local_id;
    auto lowered = call("pos_amend_order_item",
                        {{"orderId", id}, {"itemId", line_of(id, "Kofte")}, {"newQty", 1}, {"reason", "diger"}});
    ASSERT_TRUE(lowered) << lowered.error();
    // One of two portions is left, so 240 becomes 120, and the cash amount recorded with the sale
    // has to follow the total.
    EXPECT_EQ((*lowered)["total"], 120.0);
    EXPECT_EQ((*lowered)["cash_amount"], 120.0);
    const auto kitchen_notes = notes(kitchen, 1);
    ASSERT_EQ(kitchen_notes.size(), 1u);
    EXPECT_TRUE(begins_with(kitchen_notes[0], "*** DEĞİŞİKLİK — ADET DÜŞTÜ ***")) << kitchen_notes[0];
    // The counter order's change is queued as an order.update of its own.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE operation = 'order.update' AND entity_local_id = " +
                    std::to_string(id)),
              1);
}

TEST_F(LineChangeCommandsTest, AMoveWhoseTargetSlipFailsIsSavedAndSaysSo) {
    count_sync_passes();
    // The beer is a bar line, so the target's slip goes to this printer; the kitchen can stay in
    // working order.
    bar.set_mode(PrinterMode::refuse);
    const std::string answer =
        err("pos_move_order_items", {{"fromOrderId", order}, {"itemIds", {bira}}, {"targetSessionId", 2}});
    EXPECT_TRUE(answer.starts_with("Kalemler taşındı ancak DEĞİŞİKLİK FİŞİ basılamadı: ")) << answer;
    EXPECT_TRUE(answer.ends_with(" — mutfağa sözlü bildirin")) << answer;
    // An error answer carries no ids, so the target order is looked up through the moved line.
    // Session 2 shows that the move was kept despite the failed slip.
    EXPECT_EQ(count("SELECT session_local_id FROM orders WHERE local_id = (SELECT order_local_id FROM order_items "
                    "WHERE local_id = " +
                    std::to_string(bira) + ")"),
              2);
    // One entry is for the source order and one for the order the move created.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE operation = 'order.create'"), 2);
    EXPECT_TRUE(sync_requested());
}

}  // namespace
}  // namespace tavolin::app
