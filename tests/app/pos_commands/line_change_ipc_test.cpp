// Lines of a table order lowered and moved to a second table over loopback from the running program, whose one
// printer is a fake network printer: the change slips, and the money of a discounted order after a move.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/pos/store/open.hpp"
#include "core/printer/printer_text.hpp"
#include "tests/support/fake_printer.hpp"
#include "tests/support/headless_process.hpp"

namespace {

using namespace std::chrono_literals;
using tavolin::test::FakePrinter;
using tavolin::test::HeadlessProcess;
using tavolin::test::TempHome;

nlohmann::json printer_config(std::uint16_t port) {
    // One description serves both as the single printer and as the default entry of the printer
    // list, so the two cannot disagree about the port.
    const nlohmann::json printer = {{"type", "network"}, {"address", "127.0.0.1"}, {"port", port}};
    // The extra braces around the "printers" entry make it an array holding one object; with one
    // pair fewer it would become a plain object.
    return {{"api_base", "http://127.0.0.1:9"},
            {"target", "kasa"},
            {"printer", printer},
            {"printers", {{{"target", "kasa"}, {"is_default", true}, {"config", printer}}}}};
}

// Converts a banner to the printer's own encoding, since slips are captured as raw bytes and not
// as UTF-8.
std::string printed(std::string_view text) {
    const auto bytes = tavolin::printer::to_printer_bytes(text);
    return {bytes.begin(), bytes.end()};
}

// Tables 3 and 5 and what a test adds written before the start, then the program started with the fake printer as
// its one printer and the day open.
class LineChangeIpc : public testing::Test {
protected:
    // The steps depend on each other: the printer must listen before its port can be configured,
    // the database must be seeded before the program starts, and the program must be ready before
    // it takes commands. A failed ASSERT leaves only this function, so tests wrap the call in
    // ASSERT_NO_FATAL_FAILURE.
    void start(std::string_view seed = "") {
        const auto port = kasa.start();
        ASSERT_NE(port, 0);
        // This has to be the directory the program works out from its home; seeded anywhere else,
        // the tables would be unknown to it.
        data = home.path() / ".config/Tavolin/Vodadez/config";
        std::filesystem::create_directories(data);
        {
            // The inner block closes this connection before the program opens the same database.
            auto db = tavolin::store::open_pos_db(data / "sorvata_pos.db");
            ASSERT_TRUE(db) << db.error().full();
            // The test's own statements are appended to the two tables and run in the same unit,
            // so a mistake in the seed fails here with the database's message.
            auto seeded = db->with_unit([&](tavolin::store::Connection& c) {
                return c.exec(
                    "INSERT INTO tables (id, table_no, updated_at) VALUES (3, '3', '2026-01-01T00:00:00+00:00'), "
                    "(5, '5', '2026-01-01T00:00:00+00:00');" +
                    std::string(seed));
            });
            ASSERT_TRUE(seeded) << seeded.error().full();
        }
        program.emplace(TAVOLIN_HEADLESS_PATH, home.path());
        ASSERT_TRUE(program->wait_ready()) << program->line();
        ASSERT_TRUE(program->invoke("save_config", {{"newConfig", printer_config(port)}}).contains("ok"));
        ASSERT_TRUE(program->invoke("pos_day_open", {{"openingFloat", 0}}).contains("ok"));
    }

    FakePrinter kasa;
    TempHome home;
    std::filesystem::path data;
    // Optional because the process may start only once its home is prepared. As the last member it
    // is destroyed first, while the home directory and the printer still exist.
    std::optional<HeadlessProcess> program;
};

TEST_F(LineChangeIpc, ALineLoweredAndAnotherMovedPrintTheirChangeSlips) {
    ASSERT_NO_FATAL_FAILURE(start());
    // Valid only after start() has filled the optional; before that there is no process to refer
    // to.
    auto& program = *this->program;
    const auto first = program.invoke("pos_open_session", {{"tableId", 3}, {"guestCount", 2}});
    ASSERT_TRUE(first.contains("ok")) << first.dump();
    const nlohmann::json kofte = {{"name", "Kofte"}, {"qty", 2}, {"unit_price", 120}};
    const nlohmann::json bira = {{"name", "Bira"}, {"qty", 1}, {"unit_price", 90}};
    const auto sent = program.invoke(
        "pos_send_order",
        {{"input", {{"session_id", first["ok"]["local_id"]}, {"items", {kofte, bira}}}}, {"clientRequestId", nullptr}});
    ASSERT_TRUE(sent.contains("ok")) << sent.dump();
    // Each step waits for its slip before the next begins, which fixes the indexes used below: 0
    // is the order, 1 the amendment, 2 the move.
    ASSERT_TRUE(kasa.wait_for_documents(1, 5s));
    const auto order_id = sent["ok"]["local_id"];
    // Lines come back in the order they were sent, so item 0 is the Köfte and item 1 the beer.
    const auto kofte_id = sent["ok"]["items"][0]["local_id"];
    const auto bira_id = sent["ok"]["items"][1]["local_id"];

    const auto amended = program.invoke(
        "pos_amend_order_item", {{"orderId", order_id}, {"itemId", kofte_id}, {"newQty", 1}, {"reason", "stok_yok"}});
    ASSERT_TRUE(amended.contains("ok")) << amended.dump();
    // One Köfte at 120 and the beer at 90 remain of the original 330.
    EXPECT_EQ(amended["ok"]["total"], 210.0);
    ASSERT_TRUE(kasa.wait_for_documents(2, 5s));

    const auto second = program.invoke("pos_open_session", {{"tableId", 5}, {"guestCount", 1}});
    ASSERT_TRUE(second.contains("ok")) << second.dump();
    const auto moved = program.invoke(
        "pos_move_order_items",
        {{"fromOrderId", order_id}, {"itemIds", {bira_id}}, {"targetSessionId", second["ok"]["local_id"]}});
    ASSERT_TRUE(moved.contains("ok")) << moved.dump();
    ASSERT_EQ(moved["ok"].size(), 2u);
    EXPECT_EQ(moved["ok"][0]["total"], 120.0);
    EXPECT_EQ(moved["ok"][1]["total"], 90.0);
    ASSERT_TRUE(kasa.wait_for_documents(3, 5s));

    const auto slips = kasa.connections();
    // Exactly three: the move prints for the target table and adds no slip for the source.
    ASSERT_EQ(slips.size(), 3u);
    // The banner is the note's first line; the note rules print it under "Musteri Notu:".
    for (const auto& [index, banner] :
         {std::pair{1, "*** DEĞİŞİKLİK — ADET DÜŞTÜ ***"}, std::pair{2, "*** MASA DEĞİŞTİ 3 → 5 ***"}}) {
        const std::string& bytes = slips[index].bytes;
        const auto note = bytes.find("Musteri Notu:");
        ASSERT_NE(note, std::string::npos) << index;
        // The search starts at the note heading, so a banner printed above it would not count.
        EXPECT_NE(bytes.find(printed(banner), note), std::string::npos) << index;
    }
    // The slip of the move lists just the moved line, not what stayed on table 3.
    EXPECT_EQ(slips[2].bytes.find("Kofte"), std::string::npos);
    EXPECT_NE(slips[2].bytes.find("Bira"), std::string::npos);

    // The program is stopped before its database is opened here, so the rows read are the ones it
    // left behind.
    ASSERT_TRUE(program.stop(SIGTERM).has_value());
    auto db = tavolin::store::open_pos_db(data / "sorvata_pos.db");
    ASSERT_TRUE(db) << db.error().full();
    // Packs two facts into one string: the queued creations in queue order, then each order with
    // the one it was moved from. "1<-" is an order with no origin, and "2<1" is the order created
    // by moving a line out of order 1.
    auto row = db->with_unit([](tavolin::store::Connection& c) {
        return c.query_value<std::string>(
            "SELECT (SELECT group_concat(operation || ':' || entity_local_id, ',') FROM (SELECT operation, "
            "entity_local_id FROM sync_queue WHERE operation = 'order.create' ORDER BY id)) || '|' || "
            "(SELECT group_concat(local_id || '<' || COALESCE(moved_from_order_id, '-'), ',') FROM orders)");
    });
    // There are two levels to check: the query may fail, or succeed without a value. Only after
    // both is the double dereference below allowed.
    ASSERT_TRUE(row && *row) << (row ? "no row" : row.error().full());
    EXPECT_EQ(**row, "order.create:1,order.create:2|1<-,2<1");
}

// The bill of the 10 % campaign: Latte 70, 2 Menemen at 90 and Çay 20 (27.00 off), the Menemen moved to table 5,
// both bills closed, then one line of each order refunded as the refund dialog reckons it: the line's total less
// its own order's discount rate. The tea gives back the 18.00 it was paid, the Menemen its 162.00.
TEST_F(LineChangeIpc, AMovedLineTakesItsShareOfTheCampaignSoTheRefundsGiveBackWhatWasPaid) {
    ASSERT_NO_FATAL_FAILURE(
        start("INSERT INTO campaigns (id, name, priority, rule_json) VALUES "
              "(4, 'Yüzde on', 1, '{\"discount\":{\"kind\":\"percent\",\"value\":10}}');"));
    auto& program = *this->program;

    const auto first = program.invoke("pos_open_session", {{"tableId", 3}, {"guestCount", 2}});
    ASSERT_TRUE(first.contains("ok")) << first.dump();
    // The lines come to 70 + 2 × 90 + 20 = 270, and 10 % of that is the 27.00 asserted below.
    const nlohmann::json items = {{{"name", "Latte"}, {"qty", 1}, {"unit_price", 70}},
                                  {{"name", "Menemen"}, {"qty", 2}, {"unit_price", 90}},
                                  {{"name", "Çay"}, {"qty", 1}, {"unit_price", 20}}};
    const auto sent = program.invoke(
        "pos_send_order",
        {{"input", {{"session_id", first["ok"]["local_id"]}, {"items", items}}}, {"clientRequestId", nullptr}});
    ASSERT_TRUE(sent.contains("ok")) << sent.dump();
    // Asserted and not just expected, because each later amount is derived from this discount.
    ASSERT_EQ(sent["ok"]["discount_applied"], 27.0) << sent.dump();
    const auto order_id = sent["ok"]["local_id"];

    const auto second = program.invoke("pos_open_session", {{"tableId", 5}, {"guestCount", 1}});
    ASSERT_TRUE(second.contains("ok")) << second.dump();
    const auto moved = program.invoke("pos_move_order_items", {{"fromOrderId", order_id},
                                                               {"itemIds", {sent["ok"]["items"][1]["local_id"]}},
                                                               {"targetSessionId", second["ok"]["local_id"]}});
    ASSERT_TRUE(moved.contains("ok")) << moved.dump();
    // The discount is divided by line value: 90 stays and keeps 9, 180 moves and takes 18, so the
    // two parts still add up to 27.
    EXPECT_EQ(moved["ok"][0]["discount_applied"], 9.0);
    EXPECT_EQ(moved["ok"][0]["total"], 81.0);
    EXPECT_EQ(moved["ok"][1]["discount_applied"], 18.0);
    EXPECT_EQ(moved["ok"][1]["total"], 162.0);
    EXPECT_EQ(moved["ok"][1]["discount_type"], "kampanya");

    // Both bills are paid before anything is refunded, so the refunds are measured against settled
    // orders.
    for (const auto& bill : {first, second}) {
        const auto closed =
            program.invoke("pos_close_session",
                           {{"sessionId", bill["ok"]["local_id"]}, {"serviceCharge", 0}, {"paymentMethod", "nakit"}});
        ASSERT_TRUE(closed.contains("ok")) << closed.dump();
    }

    // The refund dialog's amount of a whole line: its total less the order's discount rate.
    auto refund_line = [&](const nlohmann::json& order_ref, std::string_view name) {
        const auto order = program.invoke("pos_get_order", {{"orderId", order_ref}});
        EXPECT_TRUE(order.contains("ok")) << order.dump();
        const auto& o = order["ok"];
        // For the source order this is 9 / 90 = 0.1, and for the target 18 / 180 = 0.1.
        const double rate = o["discount_applied"].get<double>() / o["subtotal"].get<double>();
        for (const auto& line : o["items"]) {
            if (line["name_snapshot"] != name) continue;
            // Rounded to two decimals, because the rate is a binary fraction and the product could
            // miss the exact amount: 20 × 0.9 gives 18.00.
            const double amount = std::round(line["line_total"].get<double>() * (1 - rate) * 100) / 100;
            const nlohmann::json input = {
                {"order_local_id", order_ref},
                {"method", "nakit"},
                {"reason", "müşteri iade"},
                {"lines", {{{"name", name}, {"qty", line["qty"]}, {"amount", amount}, {"menu_item_id", nullptr}}}}};
            return program.invoke("pos_refund_order", {{"input", input}});
        }
        // Has the type invoke() returns, since a lambda with a deduced return type needs the same
        // type at each return. The caller's check for "ok" then fails and shows this text.
        return nlohmann::ordered_json{{"err", "no line"}};
    };
    // Had the whole 27 stayed with the source order, its rate would be 27 / 90 = 0.3 and the tea
    // would give back 14.00 instead of the 18.00 paid. With the discount shared, 81 less 18 leaves
    // 63.
    const auto tea = refund_line(order_id, "Çay");
    ASSERT_TRUE(tea.contains("ok")) << tea.dump();
    // The dialog then says "İade işlendi: 18,00 ₺. Kalan: 63,00 ₺".
    EXPECT_EQ(tea["ok"]["amount"], 18.0);
    EXPECT_EQ(tea["ok"]["remaining_after"], 63.0);
    // The line is all its order holds, so refunding 180 × 0.9 = 162 uses up the full amount paid
    // and leaves 0.
    const auto menemen = refund_line(moved["ok"][1]["local_id"], "Menemen");
    ASSERT_TRUE(menemen.contains("ok")) << menemen.dump();
    EXPECT_EQ(menemen["ok"]["amount"], 162.0);
    EXPECT_EQ(menemen["ok"]["remaining_after"], 0.0);
    ASSERT_TRUE(program.stop(SIGTERM).has_value());
}

}  // namespace
