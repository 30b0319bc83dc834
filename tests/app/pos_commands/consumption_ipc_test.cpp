// Staff meals and complimentary orders over loopback from the running program: a cashier with a complimentary
// limit of 50.00, a tea whose recipe takes 0.2 kg of sugar, and a fake network printer as the kitchen. The stored
// rows are read from the file after the program stopped.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <string>

#include "core/pos/store/open.hpp"
#include "core/printer/printer_text.hpp"
#include "tests/app/pos_commands/staff_rows.hpp"
#include "tests/support/fake_printer.hpp"
#include "tests/support/headless_process.hpp"

namespace {

using namespace std::chrono_literals;
using tavolin::test::FakePrinter;
using tavolin::test::HeadlessProcess;
using tavolin::test::seed_staff;
using tavolin::test::TempHome;

// The same printer object appears twice: under "printer", and as the "config" of the default
// "mutfak" entry in "printers". The extra pair of braces around that entry makes "printers" an
// array holding one object; without it the value would be the object itself.
nlohmann::json printer_config(std::uint16_t port) {
    const nlohmann::json printer = {{"type", "network"}, {"address", "127.0.0.1"}, {"port", port}};
    return {{"api_base", "http://127.0.0.1:9"},
            {"target", "mutfak"},
            {"printer", printer},
            {"printers", {{{"target", "mutfak"}, {"is_default", true}, {"config", printer}}}}};
}

// Text in the form the kitchen receives it. The tickets are raw printer bytes, so a word with
// Turkish letters can only be found in them after the same conversion.
std::string printed(std::string_view text) {
    const auto bytes = tavolin::printer::to_printer_bytes(text);
    return {bytes.begin(), bytes.end()};
}

// The amounts sit on either side of the 50.00 limit: two teas come to 40.00 and pass, one toast at
// 75.50 does not. Only the tea has a recipe, so each tea order takes 2 × 0.2 = 0.4 kg of sugar and
// a toast moves no stock.
const nlohmann::json kTea = {{"menu_item_id", 1}, {"name", "Çay"}, {"qty", 2}, {"unit_price", 20}};
const nlohmann::json kToast = {{"menu_item_id", 2}, {"name", "Tost"}, {"qty", 1}, {"unit_price", 75.5}};

// One program run whose steps build on each other: the refusals must leave nothing behind, because
// the stored rows compared at the end include order numbers, queue entries and stock movements
// from the whole run.
TEST(ConsumptionIpc, OrdersTheirTicketsRetriesAndVoids) {
    FakePrinter kitchen;
    const auto port = kitchen.start();
    ASSERT_NE(port, 0);
    TempHome home;
    const std::int64_t cashier =
        seed_staff(TAVOLIN_HEADLESS_PATH, home.path(),
                   "INSERT INTO menu_items (id, name, price, uid) VALUES (1, 'Çay', 20, 'u-1'), (2, 'Tost', 75.5, "
                   "'u-2'); "
                   "INSERT INTO stock_items (local_id, name, unit, qty_on_hand, updated_at) "
                   "VALUES (1, 'Şeker', 'kg', 10, 'x'); "
                   "INSERT INTO recipes (menu_item_id, stock_item_id, qty_per_unit, updated_at) "
                   "VALUES (1, 1, 0.2, 'x'); "
                   "UPDATE staff SET comp_limit_cents = 5000 WHERE role = 'kasiyer'");
    // The seeded manager's id is the one just before the cashier's, so `cashier - 1` means the
    // manager from here on.
    ASSERT_NE(cashier, 0);
    HeadlessProcess program(TAVOLIN_HEADLESS_PATH, home.path());
    ASSERT_TRUE(program.wait_ready()) << program.line();
    // The printers are the manager's to set up.
    ASSERT_TRUE(program.invoke("pos_staff_login", {{"staffId", cashier - 1}, {"pin", "2468"}}).contains("ok"));
    ASSERT_TRUE(program.invoke("save_config", {{"newConfig", printer_config(port)}}).contains("ok"));
    ASSERT_TRUE(program.invoke("pos_staff_lock").contains("ok"));
    const auto meal = [&](nlohmann::json input) {
        return program.invoke("pos_create_personnel_consumption", {{"input", std::move(input)}});
    };
    const auto gift = [&](nlohmann::json input) {
        return program.invoke("pos_create_bedelsiz", {{"input", std::move(input)}});
    };

    // Until a cashier logs in, the screen lock answers for every one of these commands.
    ASSERT_TRUE(program.invoke("pos_staff_login", {{"staffId", cashier}, {"pin", "1357"}}).contains("ok"));
    // `answer` is filled by running the command while the array is being initialised, so a table's
    // position in the test decides the state its commands meet. The loops fall back to the whole
    // answer when there is no "err", so an unexpected success shows up in the failure text.
    struct Case {
        const char* name;
        nlohmann::json answer;
        const char* err;
    };
    // These run before the day is opened. The empty staff meal gets its own error rather than the
    // closed day's, and the tea gift, at 40.00, is within the limit, so only the closed day can
    // refuse it.
    const Case refusals[] = {
        {"empty staff meal", meal({{"items", nlohmann::json::array()}}), "bos personel tuketimi kaydedilemez"},
        {"day closed", gift({{"items", {kTea}}, {"reason", "diger"}}),
         "POS_ERR:DAY_CLOSED:Önce günü açın (gün açık değil)"},
    };
    for (const auto& c : refusals) EXPECT_EQ(c.answer.value("err", c.answer.dump()), c.err) << c.name;
    // Leaving out "items" altogether fails as a bad argument, unlike the empty list above. Only
    // the start of the text is compared.
    const auto no_items = gift({{"reason", "diger"}});
    EXPECT_TRUE(no_items.value("err", "").starts_with("pos_create_bedelsiz komutunda geçersiz argüman")) << no_items;

    ASSERT_TRUE(program.invoke("pos_day_open", {{"openingFloat", 0}}).contains("ok"));

    // The reason cases use the tea, since an order over the limit could be refused for its amount
    // instead. Reasons are matched with their case, and one made only of spaces counts as missing.
    const Case day_open[] = {
        {"over the limit", gift({{"items", {kToast}}, {"reason", "diger"}}),
         "POS_ERR:COMP_LIMIT_EXCEEDED:İkram limitiniz 50.00 TL — 75.50 TL için yönetici onayı gerekli"},
        {"staff meals too", meal({{"items", {kToast}}}),
         "POS_ERR:COMP_LIMIT_EXCEEDED:İkram limitiniz 50.00 TL — 75.50 TL için yönetici onayı gerekli"},
        {"reason with a capital", gift({{"items", {kTea}}, {"reason", "Diger"}}),
         "gecersiz ikram gerekcesi: 'Diger' (izinli: musteri_sikayeti, bekleme_gecikme, yanlis_urun, "
         "sadakat_jesti, tanitim_deneme, diger)"},
        {"blank reason", gift({{"items", {kTea}}, {"reason", "  "}}), "ikram gerekçesi zorunlu"},
    };
    for (const auto& c : day_open) EXPECT_EQ(c.answer.value("err", c.answer.dump()), c.err) << c.name;

    // A staff meal, then its retry: one order, two tickets.
    const nlohmann::json tea_meal = {
        {"items", {kTea}}, {"note", "öğle"}, {"client_request_id", "istek-1"}, {"beneficiary_staff_id", cashier}};
    // Waiting for the first ticket before sending the retry means the second document can only
    // come from the retry.
    const auto first = meal(tea_meal);
    ASSERT_TRUE(first.contains("ok")) << first.dump();
    EXPECT_EQ(first["ok"]["local_order_ref"], "POS-0001");
    EXPECT_EQ(first["ok"]["source"], "personel");
    EXPECT_EQ(first["ok"]["total"], 40.0);
    ASSERT_TRUE(kitchen.wait_for_documents(1, 10s));
    const auto retried = meal(tea_meal);
    EXPECT_EQ(retried, first);
    ASSERT_TRUE(kitchen.wait_for_documents(2, 10s));

    // The manager's PIN lifts the cashier's limit for this order, and the manager is stored as its
    // approver. The spaces around the reason are dropped: the row at the end holds it without
    // them.
    const auto approved = gift({{"items", {kToast}}, {"reason", " musteri_sikayeti "}, {"approver_pin", "2468"}});
    ASSERT_TRUE(approved.contains("ok")) << approved.dump();
    EXPECT_EQ(approved["ok"]["source"], "bedelsiz");
    ASSERT_TRUE(kitchen.wait_for_documents(3, 10s));
    const auto tickets = kitchen.connections();
    ASSERT_GE(tickets.size(), 3u);
    std::string all;
    for (const auto& t : tickets) all += t.bytes;
    EXPECT_NE(all.find(printed("PERSONEL")), std::string::npos);
    EXPECT_NE(all.find(printed("BEDELSİZ")), std::string::npos);
    // Guards the search above: if the conversion left the word unchanged, finding it would not
    // show that the ticket was converted.
    EXPECT_NE(printed("BEDELSİZ"), "BEDELSİZ") << "the ticket is in PC857, not UTF-8";
    EXPECT_EQ(all.find("BEDELSİZ"), std::string::npos);

    // The printer gone: the order is kept and answered, the failure only logged.
    kitchen.set_mode(tavolin::test::PrinterMode::refuse);
    const auto unprinted = gift({{"items", {kTea}}, {"reason", "diger"}});
    ASSERT_TRUE(unprinted.contains("ok")) << unprinted.dump();
    // The note and the beneficiary are left out this time, yet the answer equals the first one:
    // the request id alone picks out the stored order.
    const auto unprinted_meal = meal({{"items", {kTea}}, {"client_request_id", "istek-1"}});
    EXPECT_EQ(unprinted_meal, first) << "a retry with the printer gone still answers its order";
    const auto logs = program.invoke("get_recent_logs");
    EXPECT_NE(logs.dump().find("bedelsiz kayit edildi; yazici hatasi (yutuldu): "), std::string::npos) << logs.dump();
    EXPECT_NE(logs.dump().find("personel tuketimi kaydedildi; yazici hatasi (yutuldu): "), std::string::npos)
        << logs.dump();

    const std::int64_t meal_id = first["ok"]["local_id"];
    const std::int64_t gift_id = approved["ok"]["local_id"];
    const auto voided = program.invoke("pos_void_personnel_order", {{"orderId", meal_id}});
    ASSERT_TRUE(voided.contains("ok")) << voided.dump();
    EXPECT_EQ(voided["ok"]["status"], "void");
    const std::string staff_gone =
        "iptal edilebilir personel tuketimi bulunamadi (yalniz BUGUNUN kaydi iptal "
        "edilebilir): ";
    const std::string comp_gone =
        "iptal edilebilir bedelsiz kaydi bulunamadi (yalniz BUGUNUN kaydi iptal "
        "edilebilir): ";
    // The expected texts contain ids known only at run time, so `err` stays null here and the
    // checks follow one by one. Asking for the gift through the staff meal command must leave it
    // untouched, because it is voided properly afterwards.
    const Case voids[] = {
        {"twice", program.invoke("pos_void_personnel_order", {{"orderId", meal_id}}), nullptr},
        {"other kind", program.invoke("pos_void_personnel_order", {{"orderId", gift_id}}), nullptr},
        {"unknown", program.invoke("pos_void_bedelsiz_order", {{"orderId", 999}}), nullptr},
    };
    EXPECT_EQ(voids[0].answer.value("err", ""), staff_gone + std::to_string(meal_id));
    EXPECT_EQ(voids[1].answer.value("err", ""), staff_gone + std::to_string(gift_id));
    EXPECT_EQ(voids[2].answer.value("err", ""), comp_gone + "999");
    ASSERT_TRUE(program.invoke("pos_void_bedelsiz_order", {{"orderId", gift_id}}).contains("ok"));

    ASSERT_TRUE(program.stop(SIGTERM).has_value());
    auto db = tavolin::store::open_pos_db(program.data_dir() / "sorvata_pos.db");
    ASSERT_TRUE(db) << db.error().full();
    // Four results joined by '|': orders, queued order operations, stock movements and the sugar
    // left. In SQLite joining with NULL gives NULL, hence the COALESCE around the columns that may
    // be empty.
    auto row = db->with_unit([&](tavolin::store::Connection& c) {
        return c.query_value<std::string>(
            "SELECT (SELECT group_concat(local_order_ref || ' ' || source || ' ' || status || ' ' || "
            "COALESCE(beneficiary_staff_id, '-') || ' ' || COALESCE(comp_reason, '-') || ' ' || "
            "COALESCE(approved_by_staff_id, '-') || ' ' || COALESCE(staff_id, '-'), ', ') FROM orders) || '|' || "
            "(SELECT group_concat(operation, ',') FROM (SELECT operation FROM sync_queue WHERE entity_type = "
            "'order' ORDER BY id)) || '|' || "
            "(SELECT group_concat(m, ',') FROM (SELECT reason || ' ' || delta AS m FROM stock_movements ORDER BY "
            "local_id)) || '|' || "
            "(SELECT CAST(qty_on_hand AS TEXT) FROM stock_items)");
    });
    // Two separate failures: the query itself may fail, or it may succeed with a NULL result when
    // one of the four parts is empty.
    ASSERT_TRUE(row && *row) << (row ? "no row" : row.error().full());
    const std::string staff = std::to_string(cashier);
    const std::string manager = std::to_string(cashier - 1);
    // Five accepted creates leave three orders and three queue entries, as the two retries add
    // none. Sugar: 10 - 0.4 (POS-0001) - 0.4 (POS-0003) + 0.4 (POS-0001 voided) = 9.6. POS-0003 is
    // "sent" although its ticket never printed.
    EXPECT_EQ(**row, "POS-0001 personel void " + staff + " - - " + staff +
                         ", POS-0002 bedelsiz void - musteri_sikayeti " + manager + " " + staff +
                         ", POS-0003 bedelsiz sent - diger - " + staff +
                         "|order.personnel.create,order.bedelsiz.create,order.bedelsiz.create|sale -0.4,sale -0.4,"
                         "void 0.4|9.6");
}

}  // namespace
