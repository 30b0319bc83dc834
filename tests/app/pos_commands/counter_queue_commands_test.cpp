// The queue screen's commands through the dispatcher, on a database opened by the program's own sequence: a manager
// and a cashier with PINs, a void threshold of 100.00, counter sales made with pos_create_order_counter (no print
// agent is set up, so each sale answers that it was saved but not printed).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "app/pos_commands/counter_commands.hpp"
#include "app/pos_commands/staff_commands.hpp"
#include "core/pos/staff/staff.hpp"
#include "tests/app/pos_commands/command_fixture.hpp"

namespace tavolin::app {
namespace {

using nlohmann::json;

// The staff commands come along because the tests log in with pos_staff_login and log out with
// pos_staff_lock.
void register_queue_commands(CommandTable& table) {
    register_counter_commands(table);
    register_staff_commands(table);
}

class CounterQueueCommands : public testing::CommandFixture {
protected:
    // The order matters: start comes before the first sql call, and both staff rows must exist
    // before the login. The cashier is logged in last, so a test begins as the cashier unless it
    // logs in someone else or locks the till.
    void SetUp() override {
        start(&register_queue_commands);
        manager_ = member("Müdür", "yonetici", "2468");
        cashier_ = member("Kasa", "kasiyer", "1357");
        sql("INSERT INTO meta (key, value) VALUES ('void_alert_threshold', '100')");
        sql("INSERT INTO day_sessions (z_no, opened_at) VALUES (1, '2026-03-01T06:00:00+00:00')");
        // The two prices sit on either side of the threshold of 100: a Tabak at 150 needs approval
        // to cancel, an Ayran at 40 stays below it.
        sql("INSERT INTO menu_items (id, name, price, uid) VALUES (1, 'Tabak', 150, 'u-1'), (2, 'Ayran', 40, 'u-2')");
        login(cashier_, "1357");
    }

    // Stores the PIN as a hash, since pos_staff_login is later given the plain PIN for the same
    // row. The new id is read back as the highest one, which holds because rows are added one at a
    // time. A failed hash is reported by EXPECT_TRUE and the insert goes on with an empty string,
    // because ASSERT cannot be used in a function that returns a value.
    std::int64_t member(const char* name, const char* role, const char* pin) {
        auto hash = staff::hash_pin(pin);
        EXPECT_TRUE(hash);
        sql(
            fmt::format("INSERT INTO staff (name, pin_hash, role, is_active, created_at) VALUES ('{}', '{}', '{}', 1, "
                        "'2026-01-01T00:00:00+00:00')",
                        name, hash.value_or(""), role));
        return count("SELECT MAX(id) FROM staff");
    }
    // Also used to change hands: a second login replaces the person logged in, without a lock in
    // between. A failed ASSERT leaves this helper, not the test that called it.
    void login(std::int64_t id, const char* pin) {
        auto in = call("pos_staff_login", {{"staffId", id}, {"pin", pin}});
        ASSERT_TRUE(in) << in.error();
    }
    // Sells one piece of item 1 or 2; any id other than 1 would be sent with Ayran's name and
    // price. Returns the local id of the newest order, so sales must not run in parallel.
    std::int64_t sell(std::int64_t item, std::string_view method = "kart") {
        const json line = {{"menu_item_id", item},
                           {"name", item == 1 ? "Tabak" : "Ayran"},
                           {"qty", 1},
                           {"unit_price", item == 1 ? 150 : 40}};
        auto sold = call("pos_create_order_counter", {{"input", {{"payment_method", method}, {"items", {line}}}}});
        // An error is accepted when its text says the order was saved. The message after << is
        // evaluated on failure, when sold is known to hold an error.
        EXPECT_TRUE(sold || sold.error().find("kaydedildi") != std::string::npos) << sold.error();
        return count("SELECT MAX(local_id) FROM orders");
    }
    // Folds both outcomes into one string to compare: "ok" or the error text. Without a pin
    // argument, approverPin is sent as JSON null, which counts as no approval given.
    std::string cancel_err(std::int64_t id, json pin = nullptr) {
        auto a = call("pos_cancel_counter_order", {{"orderId", id}, {"reason", nullptr}, {"approverPin", pin}});
        return a ? "ok" : a.error();
    }

    std::int64_t manager_ = 0;
    std::int64_t cashier_ = 0;
};

TEST_F(CounterQueueCommands, TheQueueOfTheCurrentDayOrOfTheAskedOne) {
    // Before the first sale the queue is an empty array, not null or an error.
    EXPECT_EQ(ok("pos_list_queue"), "[]");
    const auto first = sell(2);
    const auto second = sell(1);
    sql(fmt::format("UPDATE orders SET customer_name = 'Ali' WHERE local_id = {}", first));
    // The sale's time comes from the clock, so it is read back from the row to build the exact
    // text expected below.
    const std::string created = text(fmt::format("SELECT created_at FROM orders WHERE local_id = {}", first));
    // The doubled braces are fmt's escape for a literal brace; the single pairs take the order id
    // and the creation time. Comparing raw text also pins the key order and the form of numbers,
    // such as 40.0.
    const std::string entry = fmt::format(
        R"({{"queue_no":1,"order_local_id":{},"customer_name":"Ali","payment_method":"kart","queue_status":)"
        R"("beklemede","total":40.0,"created_at":"{}","served_at":null,"item_count":1,"is_paket":false,)"
        R"("payment_status":null,"business_ids":[1]}})",
        first, created);
    const std::string listed = ok("pos_list_queue", {{"day", nullptr}});
    // The comma after the entry proves that a second order follows, so the older sale is listed
    // first.
    EXPECT_TRUE(listed.starts_with("[" + entry + ",")) << listed;
    EXPECT_EQ(ok("pos_list_queue"), listed) << "a missing day is the current one";

    // Another day: only what the open day took and did not hand over yet.
    EXPECT_EQ(json::parse(ok("pos_list_queue", {{"day", "2026-02-01"}})).size(), 2u);
    // Handing over the second order drops it from the list asked for another day, from 2 entries
    // to 1, while the list of the day itself still shows it at index 1 as "teslim".
    ASSERT_TRUE(call("pos_set_order_status", {{"orderId", second}, {"status", "teslim"}}));
    EXPECT_EQ(json::parse(ok("pos_list_queue", {{"day", "2026-02-01"}})).size(), 1u);
    EXPECT_EQ(json::parse(ok("pos_list_queue", {{"day", "2026-03-01"}}))[1]["queue_status"], "teslim");
    // A number in place of the date text is refused, and the error names the argument.
    EXPECT_NE(err("pos_list_queue", {{"day", 5}}).find("day"), std::string::npos);
}

TEST_F(CounterQueueCommands, StatusAndLookupAnswerTheStoredOrder) {
    const auto id = sell(2);
    auto set = call("pos_set_order_status", {{"orderId", id}, {"status", "hazir"}});
    ASSERT_TRUE(set) << set.error();
    EXPECT_EQ((*set)["queue_status"], "hazir");
    EXPECT_EQ((*set)["local_id"], id);
    // Status names are case-sensitive, and the refused word is repeated in the error as it was
    // sent.
    EXPECT_EQ(err("pos_set_order_status", {{"orderId", id}, {"status", "Hazir"}}), "gecersiz sira durumu: Hazir");
    EXPECT_NE(err("pos_set_order_status", {{"orderId", id}}), "ok") << "the status is required";

    ASSERT_TRUE(call("pos_staff_lock"));
    auto got = call("pos_get_order", {{"orderId", id}});
    ASSERT_TRUE(got) << got.error();
    // Both commands must give the same order down to the text, so a status change answers what a
    // later read finds.
    EXPECT_EQ(tavolin::json::write_ordered(*got), tavolin::json::write_ordered(*set)) << "read only, no login needed";
    EXPECT_EQ(err("pos_get_order", {{"orderId", 999}}), "siparis bulunamadi: 999");
}

TEST_F(CounterQueueCommands, AMethodChangeAnswersTheChangedOrder) {
    const auto id = sell(2, "nakit");
    // The full 40.00 moves from cash to card: card_amount becomes 40 and cash_amount 0, so the
    // split follows the method.
    auto changed = call("pos_change_payment_method", {{"orderId", id}, {"paymentMethod", "kart"}});
    ASSERT_TRUE(changed) << changed.error();
    EXPECT_EQ((*changed)["payment_method"], "kart");
    EXPECT_EQ((*changed)["card_amount"], 40.0);
    EXPECT_EQ((*changed)["cash_amount"], 0.0);
    // Exactly one row: the change queues its own update, and the sale before it adds none under
    // this operation.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE operation = 'order.update'"), 1);
    ASSERT_TRUE(call("pos_staff_lock"));
    // Reading an order works on a locked till, but changing its payment method does not.
    EXPECT_EQ(err("pos_change_payment_method", {{"orderId", id}, {"paymentMethod", "havale"}}),
              "POS_ERR:LOGIN_REQUIRED:Önce kasiyer girişi yapın (aktif kasiyer yok)");
}

// 150.00 is above the threshold of 100.00: a cashier needs a manager's PIN, a logged-in manager needs none.
TEST_F(CounterQueueCommands, ALargeCancellationNeedsAManager) {
    const auto by_pin = sell(1);
    const auto by_manager = sell(1);
    // No PIN and a wrong PIN give different codes, so a caller can tell whether to ask for one or
    // to ask again.
    EXPECT_EQ(cancel_err(by_pin), "POS_ERR:MANAGER_APPROVAL_REQUIRED:bu işlem için yönetici onayı gerekli");
    EXPECT_EQ(cancel_err(by_pin, "0000"), "POS_ERR:WRONG_PIN:yönetici PIN'i hatalı");
    EXPECT_EQ(cancel_err(by_pin, "1357"), "POS_ERR:WRONG_PIN:yönetici PIN'i hatalı") << "a cashier's PIN";
    // Three refusals must leave both orders untouched; a void written before the PIN check would
    // show up here.
    EXPECT_EQ(count("SELECT COUNT(*) FROM orders WHERE status = 'void'"), 0);
    ASSERT_EQ(cancel_err(by_pin, "2468"), "ok");
    // Two people are recorded: the manager whose PIN approved and the cashier who was logged in
    // and cancelled.
    EXPECT_EQ(text(fmt::format("SELECT approved_by_staff_id || ' ' || voided_by_staff_id FROM orders WHERE local_id "
                               "= {}",
                               by_pin)),
              fmt::format("{} {}", manager_, cashier_));

    login(manager_, "2468");
    // Neither reason nor approverPin is sent at all, so both keys may be missing as well as null.
    auto voided = call("pos_cancel_counter_order", {{"orderId", by_manager}});
    ASSERT_TRUE(voided) << voided.error();
    EXPECT_EQ((*voided)["status"], "void");
    // With no separate approval the approver column stays NULL. COALESCE turns it into '-',
    // because joining NULL with || would make the whole text NULL.
    EXPECT_EQ(text(fmt::format("SELECT COALESCE(approved_by_staff_id, '-') || ' ' || voided_by_staff_id FROM orders "
                               "WHERE local_id = {}",
                               by_manager)),
              fmt::format("- {}", manager_));
    // Both voids raise an alert, the manager's own included: being allowed to cancel does not
    // silence it. The refused attempts add nothing, or the count would exceed 2.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE operation = 'pos.audit_alert'"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE operation = 'order.status'"), 2);
    // Voided orders leave the current day's queue, unlike those handed over, which stay listed.
    EXPECT_EQ(ok("pos_list_queue"), "[]");
}

}  // namespace
}  // namespace tavolin::app
