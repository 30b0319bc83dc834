// A line of a table order lowered, then another moved to a second table, over loopback from the running program,
// whose one printer is a fake network printer.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>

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
    const nlohmann::json printer = {{"type", "network"}, {"address", "127.0.0.1"}, {"port", port}};
    return {{"api_base", "http://127.0.0.1:9"},
            {"target", "kasa"},
            {"printer", printer},
            {"printers", {{{"target", "kasa"}, {"is_default", true}, {"config", printer}}}}};
}

std::string printed(std::string_view text) {
    const auto bytes = tavolin::printer::to_printer_bytes(text);
    return {bytes.begin(), bytes.end()};
}

TEST(LineChangeIpc, ALineLoweredAndAnotherMovedPrintTheirChangeSlips) {
    FakePrinter kasa;
    const auto port = kasa.start();
    ASSERT_NE(port, 0);
    TempHome home;
    const auto data = home.path() / ".config/Tavolin/Vodadez/config";
    std::filesystem::create_directories(data);
    {
        auto db = tavolin::store::open_pos_db(data / "sorvata_pos.db");
        ASSERT_TRUE(db) << db.error().full();
        auto seeded = db->with_unit([](tavolin::store::Connection& c) {
            return c.exec(
                "INSERT INTO tables (id, table_no, updated_at) VALUES (3, '3', '2026-01-01T00:00:00+00:00'), "
                "(5, '5', '2026-01-01T00:00:00+00:00');");
        });
        ASSERT_TRUE(seeded) << seeded.error().full();
    }
    HeadlessProcess program(TAVOLIN_HEADLESS_PATH, home.path());
    ASSERT_TRUE(program.wait_ready()) << program.line();
    ASSERT_TRUE(program.invoke("save_config", {{"newConfig", printer_config(port)}}).contains("ok"));
    ASSERT_TRUE(program.invoke("pos_day_open", {{"openingFloat", 0}}).contains("ok"));

    const auto first = program.invoke("pos_open_session", {{"tableId", 3}, {"guestCount", 2}});
    ASSERT_TRUE(first.contains("ok")) << first.dump();
    const nlohmann::json kofte = {{"name", "Kofte"}, {"qty", 2}, {"unit_price", 120}};
    const nlohmann::json bira = {{"name", "Bira"}, {"qty", 1}, {"unit_price", 90}};
    const auto sent = program.invoke(
        "pos_send_order",
        {{"input", {{"session_id", first["ok"]["local_id"]}, {"items", {kofte, bira}}}}, {"clientRequestId", nullptr}});
    ASSERT_TRUE(sent.contains("ok")) << sent.dump();
    ASSERT_TRUE(kasa.wait_for_documents(1, 5s));
    const auto order_id = sent["ok"]["local_id"];
    const auto kofte_id = sent["ok"]["items"][0]["local_id"];
    const auto bira_id = sent["ok"]["items"][1]["local_id"];

    const auto amended = program.invoke(
        "pos_amend_order_item", {{"orderId", order_id}, {"itemId", kofte_id}, {"newQty", 1}, {"reason", "stok_yok"}});
    ASSERT_TRUE(amended.contains("ok")) << amended.dump();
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
    ASSERT_EQ(slips.size(), 3u);
    // The banner is the note's first line; the note rules print it under "Musteri Notu:".
    for (const auto& [index, banner] :
         {std::pair{1, "*** DEĞİŞİKLİK — ADET DÜŞTÜ ***"}, std::pair{2, "*** MASA DEĞİŞTİ 3 → 5 ***"}}) {
        const std::string& bytes = slips[index].bytes;
        const auto note = bytes.find("Musteri Notu:");
        ASSERT_NE(note, std::string::npos) << index;
        EXPECT_NE(bytes.find(printed(banner), note), std::string::npos) << index;
    }
    EXPECT_EQ(slips[2].bytes.find("Kofte"), std::string::npos);
    EXPECT_NE(slips[2].bytes.find("Bira"), std::string::npos);

    ASSERT_TRUE(program.stop(SIGTERM).has_value());
    auto db = tavolin::store::open_pos_db(data / "sorvata_pos.db");
    ASSERT_TRUE(db) << db.error().full();
    auto row = db->with_unit([](tavolin::store::Connection& c) {
        return c.query_value<std::string>(
            "SELECT (SELECT group_concat(operation || ':' || entity_local_id, ',') FROM (SELECT operation, "
            "entity_local_id FROM sync_queue WHERE operation = 'order.create' ORDER BY id)) || '|' || "
            "(SELECT group_concat(local_id || '<' || COALESCE(moved_from_order_id, '-'), ',') FROM orders)");
    });
    ASSERT_TRUE(row && *row) << (row ? "no row" : row.error().full());
    EXPECT_EQ(**row, "order.create:1,order.create:2|1<-,2<1");
}

}  // namespace
