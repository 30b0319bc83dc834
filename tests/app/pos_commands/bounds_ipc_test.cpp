// Money and quantities out of range, sent to the running program as a person's input would arrive: each is refused
// with a Turkish text and nothing is written. A negative value meets the field's own rule first.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <csignal>
#include <string>
#include <vector>

#include "core/pos/store/open.hpp"
#include "tests/app/pos_commands/reliability_fixture.hpp"
#include "tests/support/headless_process.hpp"

namespace {

using tavolin::test::HeadlessProcess;
using tavolin::test::TempHome;

std::string replaced(std::string text, const std::string& value) {
    for (auto at = text.find("@"); at != std::string::npos; at = text.find("@", at + value.size())) {
        text.replace(at, 1, value);
    }
    return text;
}

TEST(BoundsIpc, AmountsAndQuantitiesOutOfRangeAreRefusedAndNothingIsWritten) {
    TempHome home;
    tavolin::test::seed_floor(home.path());
    HeadlessProcess program(TAVOLIN_HEADLESS_PATH, home.path());
    ASSERT_TRUE(program.wait_ready()) << program.line();
    ASSERT_TRUE(program.invoke("pos_day_open", {{"openingFloat", 0}}).contains("ok"));
    const auto bill = program.invoke("pos_open_session", {{"tableId", 1}, {"guestCount", 2}});
    ASSERT_TRUE(bill.contains("ok")) << bill.dump();
    const std::int64_t session = bill["ok"]["local_id"];
    const auto sent = program.invoke("pos_send_order", tavolin::test::one_line_order(session));
    ASSERT_TRUE(sent.contains("ok") || sent.value("err", "").starts_with("Siparis kaydedildi")) << sent.dump();
    const std::string s = std::to_string(session);

    struct Field {
        const char* what;
        const char* command;
        std::string body;  // "@" stands for the value
        std::string refusal;
        std::string negative;  // the field's own text for -1; empty where the field takes it
    };
    const std::string money = " geçersiz: 0 ile 99.999.999,99 TL arasında bir tutar olmalı";
    const std::string quantity = " geçersiz: -99.999.999 ile 99.999.999 arasında bir miktar olmalı";
    const std::vector<Field> fields = {
        {"close", "pos_close_session", R"({"sessionId":)" + s + R"(,"serviceCharge":@,"paymentMethod":"nakit"})",
         "Servis ücreti" + money, "servis ucreti negatif/gecersiz olamaz"},
        {"partial payment", "pos_add_session_payment", R"({"sessionId":)" + s + R"(,"method":"nakit","amount":@})",
         "Ödeme tutarı" + money, "tahsilat tutarı pozitif olmalı"},
        {"tip", "pos_set_session_tip", R"({"sessionId":)" + s + R"(,"tip":@})", "Bahşiş" + money,
         "bahşiş negatif/geçersiz olamaz"},
        {"discount", "pos_create_order_counter",
         R"({"input":{"payment_method":"nakit","discount_type":"tutar","discount_value":@,"items":[)"
         R"({"menu_item_id":2,"name":"Ayran","qty":1,"unit_price":40}]}})",
         "İndirim" + money, ""},
        {"menu price", "pos_menu_create_item", R"({"input":{"name":"Sınır","price":@}})", "Fiyat" + money,
         "fiyat negatif olamaz"},
        {"stock quantity", "pos_stock_create", R"({"input":{"name":"Un","unit":"kg","qty_on_hand":@}})",
         "Stok miktarı" + quantity, ""},
    };
    const std::vector<std::string> values = {"1e9", "9223372036854775808", "1e308", "-1", "\"NaN\"", "1e309", "1e999"};
    for (const auto& field : fields) {
        for (const auto& value : values) {
            const auto answer = program.invoke_text(field.command, replaced(field.body, value));
            if (value == "-1" && field.negative.empty()) {
                // A negative discount gives none and the sale is made; a negative stock is booked.
                const std::string err = answer.value("err", "");
                EXPECT_TRUE(answer.contains("ok") || err.starts_with("POS_ERR:PRINT_FAILED_ORDER_SAVED:"))
                    << field.what << ": " << answer.dump();
                continue;
            }
            ASSERT_TRUE(answer.contains("err")) << field.what << " " << value << ": " << answer.dump();
            const std::string err = answer["err"];
            if (value == "\"NaN\"") {
                // Not a number at all: the argument check refuses it before the command runs.
                EXPECT_NE(err.find("geçersiz"), std::string::npos) << field.what << ": " << err;
            } else if (value == "1e309" || value == "1e999") {
                // No number a JSON reader keeps (beyond a double's range): the body itself is refused, so no
                // infinity reaches a command over IPC.
                EXPECT_EQ(err, std::string(field.command) + " komutunun argümanları bir JSON nesnesi olmalı");
            } else if (value == "-1") {
                EXPECT_EQ(err, field.negative) << field.what;
            } else {
                EXPECT_EQ(err, field.refusal) << field.what << " " << value;
            }
        }
    }

    ASSERT_TRUE(program.stop(SIGTERM).has_value());
    auto conn = tavolin::store::Connection::open(
        (tavolin::test::device_data_dir(home.path()) / "sorvata_pos.db").string(), SQLITE_OPEN_READONLY);
    ASSERT_TRUE(conn) << conn.error().full();
    auto written = conn->query_value<std::string>(
        "SELECT (SELECT status || ' ' || COALESCE(tip, 0) || ' ' || service_charge FROM sessions WHERE local_id = ?1) "
        "|| ' | ' || (SELECT COUNT(*) FROM session_payments) || ' ' || (SELECT COUNT(*) FROM orders) || ' ' || "
        "(SELECT COUNT(*) FROM menu_items) || ' ' || (SELECT COUNT(*) FROM stock_items)",
        session);
    ASSERT_TRUE(written && *written) << (written ? "no row" : written.error().full());
    // The one sale without a discount and the one negative stock item are all that was written.
    EXPECT_EQ(**written, "open 0.0 0.0 | 0 2 2 1");
}

}  // namespace
