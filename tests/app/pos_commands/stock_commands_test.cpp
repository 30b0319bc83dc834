/*
 * Runs the stock commands by name, with JSON arguments, against a store that the fixture provides,
 * and checks three places a write reaches: the item row, the movement ledger and the sync queue.
 * Accepted writes are compared by their answers and ledger lines. Refused ones are checked by
 * taking a number from `writes` before and after, which must not move. The tests cover an item's
 * life, who may write, unreadable arguments, rounding on hundredths and stock counts.
 */
#include "app/pos_commands/stock_commands.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatch/dispatcher.hpp"
#include "core/pos/store/open.hpp"
#include "core/runtime/clock.hpp"
#include "core/util/json.hpp"
#include "tests/app/pos_commands/command_fixture.hpp"

namespace tavolin::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// `ok` and `err` are the two ways to send a command whose outcome is known; `call` is used where
// the test decides on the outcome itself. `ok` here returns JSON so that single members can be
// read.
class StockCommandsTest : public testing::CommandFixture {
protected:
    void SetUp() override { start(&register_stock_commands); }
    // The answer as JSON, for reading its members.
    nlohmann::ordered_json ok(const std::string& name, nlohmann::json args) {
        // A refusal is recorded as a failure but does not stop the test; the caller then gets
        // null, so it should check for an object before relying on members.
        auto a = call(name, std::move(args));
        EXPECT_TRUE(a) << name << ": " << (a ? "" : a.error());
        return a ? *a : nlohmann::ordered_json();
    }
    // Everything a refused write might have touched.
    std::int64_t writes() {
        // An insert raises the row count and an edit raises the revision, so either shows. One
        // item at revision 1 with one movement and one queue row gives 4; an adjustment makes it
        // 6, from revision 2 and a second movement, although the queue still holds one row.
        // COALESCE is needed because SUM over an empty table is NULL.
        return count("SELECT COALESCE(SUM(rev), 0) + COUNT(*) FROM stock_items") +
               count("SELECT COUNT(*) FROM stock_movements") + count("SELECT COUNT(*) FROM sync_queue");
    }
    std::vector<std::string> movements() {
        std::vector<std::string> out;
        store->with_unit([&](store::Connection& c) {
            // Ordering by local_id gives the order of writing, which the expected lists rely on.
            auto stmt = c.prepare("SELECT reason, delta FROM stock_movements ORDER BY local_id");
            EXPECT_TRUE(stmt);
            while (stmt->step().value_or(false)) {
                // A column that cannot be read turns into "?" or -999 and so shows up as a
                // mismatch. The number is printed in its shortest form, such as 12.35 or -4.5.
                out.push_back(
                    fmt::format("{} {}", stmt->get<std::string>(0).value_or("?"), stmt->get<double>(1).value_or(-999)));
            }
        });
        return out;
    }
};

TEST_F(StockCommandsTest, AnItemThroughItsLife) {
    // The input has spaces to trim, a third decimal to round (12.345 becomes 12.35) and no unit or
    // cost, which get the defaults adet and 0.
    auto made = ok("pos_stock_create",
                   {{"input", {{"sku", " K-1 "}, {"name", " Kola "}, {"qty_on_hand", 12.345}, {"low_threshold", 13}}}});
    ASSERT_TRUE(made.is_object());
    const std::string uid = made.value("uid", "");
    EXPECT_EQ(uid.size(), 36U);
    // The uid differs from run to run, so after its length is checked it is replaced by a fixed
    // letter. The whole answer can then be compared as text, including member order and the form
    // 13.0.
    made["uid"] = "U";
    EXPECT_EQ(tavolin::json::write_ordered(made),
              R"({"local_id":1,"uid":"U","server_id":null,"sku":"K-1","name":"Kola","unit":"adet",)"
              R"("qty_on_hand":12.35,"low_threshold":13.0,"unit_cost_cents":0,"rev":1,"source":"pos",)"
              R"("updated_at":"2026-03-01T10:00:00+00:00"})");

    // The same input given by position: sku, name, unit, quantity, threshold, cost. The opening
    // quantity of 0 leaves no movement, as the ledger below shows.
    ok("pos_stock_create", {{"input", json::array({nullptr, "Ayran", "adet", 0, nullptr, 250})}});
    auto list = ok("pos_stock_list", json::object());
    ASSERT_EQ(list.size(), 2U);
    // The list is in name order, not in order of creation.
    EXPECT_EQ(list[0]["name"], "Ayran");
    EXPECT_EQ(list[1]["name"], "Kola");
    EXPECT_EQ(list[0]["unit_cost_cents"], 250);
    // Kola counts as low with 12.35 against a threshold of 13. Ayran has nothing in stock but no
    // threshold either, so it is left out.
    auto low = ok("pos_stock_low", json::object());
    ASSERT_EQ(low.size(), 1U);
    EXPECT_EQ(low[0]["local_id"], 1);

    // Moves the clock so that the edit's time can be told from the creation's.
    clock->advance(1min);
    auto edited = ok("pos_stock_update", {{"id", 1}, {"input", {{"name", "Kola"}, {"qty_on_hand", 20}}}});
    EXPECT_EQ(edited["qty_on_hand"], 20.0);
    EXPECT_EQ(edited["low_threshold"], nullptr) << "an update sends the whole item";
    EXPECT_EQ(edited["sku"], nullptr);
    EXPECT_EQ(edited["rev"], 2);
    EXPECT_EQ(edited["uid"], uid);
    EXPECT_EQ(edited["updated_at"], "2026-03-01T10:01:00+00:00");

    auto adjusted = ok("pos_stock_adjust", {{"id", 1}, {"delta", -4.5}, {"reason", "cikis"}});
    EXPECT_EQ(adjusted["qty_on_hand"], 15.5);
    EXPECT_EQ(adjusted["rev"], 3);
    // The edit from 12.35 to 20 is recorded as its difference, 7.65. The ledger therefore still
    // adds up to the quantity on hand: 12.35 + 7.65 - 4.5 = 15.5.
    EXPECT_EQ(movements(), (std::vector<std::string>{"opening 12.35", "manual_edit 7.65", "cikis -4.5"}));

    EXPECT_EQ(ok("pos_stock_delete", {{"id", 1}}), nullptr);
    EXPECT_EQ(ok("pos_stock_list", json::object()).size(), 1U);
    // After a delete, further writes answer as if the id had never existed, a second delete
    // included.
    EXPECT_EQ(err("pos_stock_delete", {{"id", 1}}), "stok kalemi bulunamadi: 1");
    EXPECT_EQ(err("pos_stock_update", {{"id", 1}, {"input", {{"name", "Kola"}}}}), "stok kalemi bulunamadi: 1");
    EXPECT_EQ(err("pos_stock_adjust", {{"id", 1}, {"delta", 1}, {"reason", ""}}), "stok kalemi bulunamadi: 1");
    // Kola was created, edited, adjusted and deleted, yet has a single waiting row; the other
    // belongs to Ayran.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE synced_at IS NULL AND entity_type = 'stock_item'"), 2)
        << "one pending row per item, carrying its latest revision";
}

// The table pairs each login state with the stock capability. A cashier with stock off gets the
// manager message, so the login is judged before the capability; with no staff at all, a leftover
// login is ignored.
TEST_F(StockCommandsTest, WritesNeedAManagerAndTheStockCapabilityListsDoNot) {
    sql("INSERT INTO stock_items (local_id, name, qty_on_hand, low_threshold, updated_at) "
        "VALUES (1, 'Un', 1, 2, '2026-03-01T08:00:00+00:00')");
    const std::string manager_needed = "bu işlem için yönetici yetkisi gerekir";
    const std::string login_needed = "önce yönetici PIN'i ile giriş yapın";
    const std::string stock_off = "Bu işlem için yetkiniz yok (stok yönetimi kapalı)";
    const struct {
        const char* name;
        bool staff;                        // an active cashier and manager exist (PIN mode on)
        std::optional<const char*> login;  // who is logged in
        bool stock_on;
        std::optional<std::string> refusal;  // none: the write goes through
    } cases[] = {
        {"no staff", false, std::nullopt, true, std::nullopt},
        {"no staff, a stale login", false, "2", true, std::nullopt},
        {"no staff, stock off", false, std::nullopt, false, stock_off},
        {"manager", true, "1", true, std::nullopt},
        {"cashier", true, "2", true, manager_needed},
        {"nobody logged in", true, std::nullopt, true, login_needed},
        {"manager, stock off", true, "1", false, stock_off},
        {"cashier, stock off", true, "2", false, manager_needed},
    };
    for (const auto& c : cases) {
        // Staff, login and capability are reset for each case, while the stock rows carry over. A
        // missing cap_stock means the capability is on, so only the off cases write it.
        sql("DELETE FROM staff; DELETE FROM meta WHERE key IN ('active_staff_id', 'cap_stock')");
        if (c.staff) {
            sql("INSERT INTO staff (id, name, pin_hash, role, is_active, created_at) VALUES "
                "(1, 'Ayşe', 'h', 'yonetici', 1, 'x'), (2, 'Can', 'h', 'kasiyer', 1, 'x')");
        }
        if (c.login) sql(fmt::format("INSERT INTO meta (key, value) VALUES ('active_staff_id', '{}')", *c.login));
        if (!c.stock_on) sql("INSERT INTO meta (key, value) VALUES ('cap_stock', '0')");

        const struct {
            const char* command;
            json args;
        } writes_[] = {
            {"pos_stock_create", {{"input", {{"name", "Şeker"}, {"qty_on_hand", 3}}}}},
            {"pos_stock_update", {{"id", 1}, {"input", {{"name", "Un"}, {"qty_on_hand", 2}, {"low_threshold", 2}}}}},
            {"pos_stock_adjust", {{"id", 1}, {"delta", 1}, {"reason", "giris"}}},
            {"pos_stock_count_finalize", {{"lines", json::array({json::array({1, 0.5})})}}},
        };
        // The number is taken anew before each command, because an accepted write in an earlier
        // case has already changed it.
        for (const auto& w : writes_) {
            const std::int64_t before = writes();
            auto answer = call(w.command, w.args);
            if (c.refusal) {
                ASSERT_FALSE(answer) << c.name << " " << w.command;
                EXPECT_EQ(answer.error(), *c.refusal) << c.name << " " << w.command;
                EXPECT_EQ(writes(), before) << c.name << " " << w.command << ": a refusal writes nothing";
            } else {
                EXPECT_TRUE(answer) << c.name << " " << w.command << ": " << (answer ? "" : answer.error());
            }
        }
        EXPECT_TRUE(call("pos_stock_list", json::object())) << c.name;
        EXPECT_TRUE(call("pos_stock_low", json::object())) << c.name;
        // Delete is tried only where it must be refused: if it went through, item 1 would be gone
        // for the cases that follow.
        if (c.refusal) {
            EXPECT_EQ(err("pos_stock_delete", {{"id", 1}}), *c.refusal) << c.name;
        }
    }
    // The row is still undeleted after all refusals. Clearing the staff and the capability then
    // lets the same delete succeed, so it was the rules that held it back.
    EXPECT_EQ(count("SELECT deleted FROM stock_items WHERE local_id = 1"), 0);
    sql("DELETE FROM staff; DELETE FROM meta WHERE key = 'cap_stock'");
    EXPECT_EQ(ok("pos_stock_delete", {{"id", 1}}), nullptr);
}

TEST_F(StockCommandsTest, UnreadableArgumentsAreRefusedBeforeAnyWork) {
    sql("INSERT INTO stock_items (local_id, name, qty_on_hand, updated_at) VALUES (1, 'Un', 5, 'x')");
    // Each entry breaks one point of the argument form: a missing member, a wrong type, a fraction
    // where a whole number belongs, or a seventh value in a list of six.
    const struct {
        const char* command;
        json args;
    } cases[] = {
        {"pos_stock_create", json::object()},
        {"pos_stock_create", {{"input", "Un"}}},
        {"pos_stock_create", {{"input", {{"name", "Un"}, {"qty_on_hand", "5"}}}}},
        {"pos_stock_create", {{"input", {{"name", "Un"}, {"unit_cost_cents", 1.5}}}}},
        {"pos_stock_create", {{"input", json::array({nullptr, "Un", "kg", 1, 2, 3, 4})}}},
        {"pos_stock_update", {{"id", 1.5}, {"input", {{"name", "Un"}}}}},
        {"pos_stock_update", {{"id", 1}}},
        {"pos_stock_delete", {{"id", "1"}}},
        {"pos_stock_delete", json::object()},
        {"pos_stock_adjust", {{"id", 1}, {"delta", 1}}},
        {"pos_stock_adjust", {{"id", 1}, {"delta", 1}, {"reason", nullptr}}},
        {"pos_stock_adjust", {{"id", 1}, {"delta", "1"}, {"reason", "giris"}}},
        {"pos_stock_adjust", {{"delta", 1}, {"reason", "giris"}}},
        {"pos_stock_count_finalize", json::object()},
        {"pos_stock_count_finalize", {{"lines", {{{"stock_item_id", 1}}}}}},
        {"pos_stock_count_finalize", {{"lines", {{{"counted_qty", 1}}}}}},
    };
    const std::int64_t before = writes();
    for (const auto& c : cases) {
        const std::string e = err(c.command, c.args);
        EXPECT_NE(e.find("geçersiz argüman"), std::string::npos) << c.command << " " << c.args.dump() << ": " << e;
    }
    EXPECT_EQ(writes(), before);
    // A blank name is readable, so it passes the argument check and is refused by the stock rule
    // with its own message.
    EXPECT_EQ(err("pos_stock_create", {{"input", {{"name", "  "}}}}), "stok kalemi adi bos olamaz");
}

TEST_F(StockCommandsTest, AdjustmentGuardsOnHundredths) {
    ok("pos_stock_create", {{"input", {{"name", "Süt"}, {"unit", "lt"}, {"qty_on_hand", 0.3}}}});
    // In doubles 0.3 - 0.1 - 0.2 is just below zero; on hundredths it is exactly zero, which is allowed.
    EXPECT_EQ(ok("pos_stock_adjust", {{"id", 1}, {"delta", -0.1}, {"reason", "  "}})["qty_on_hand"], 0.2);
    auto empty = ok("pos_stock_adjust", {{"id", 1}, {"delta", -0.2}, {"reason", " cikis "}});
    EXPECT_EQ(empty["qty_on_hand"], 0.0);
    // Negative zero equals 0.0 in the comparison above, so the sign is checked separately. The
    // default of -1.0 makes a missing member fail as well.
    EXPECT_FALSE(std::signbit(empty.value("qty_on_hand", -1.0)));

    const std::int64_t before = writes();
    EXPECT_EQ(err("pos_stock_adjust", {{"id", 1}, {"delta", -0.01}, {"reason", "cikis"}}),
              "stok yetersiz — bu islem stoğu negatife düşürür (mevcut: 0.00, fark: -0.01)");
    EXPECT_EQ(err("pos_stock_adjust", {{"id", 1}, {"delta", -5}, {"reason", "cikis"}}),
              "stok yetersiz — bu islem stoğu negatife düşürür (mevcut: 0.00, fark: -5.00)");
    // `rfind` with position 0 tests only the beginning of the message. The amount is rejected as a
    // difference in itself, although adding it could not make the stock negative.
    EXPECT_EQ(
        err("pos_stock_adjust", {{"id", 1}, {"delta", 1e9}, {"reason", "giris"}}).rfind("gecersiz stok farki: ", 0),
        0U);
    EXPECT_EQ(err("pos_stock_adjust", {{"id", 9}, {"delta", 1}, {"reason", "giris"}}), "stok kalemi bulunamadi: 9");
    EXPECT_EQ(writes(), before) << "a refused adjustment leaves row, ledger and outbox alone";

    // A blank reason is stored as "adjust" and a padded one is trimmed. None of the refused
    // attempts appears.
    EXPECT_EQ(movements(), (std::vector<std::string>{"opening 0.3", "adjust -0.1", "cikis -0.2"}));
}

TEST_F(StockCommandsTest, ACountAnswersPerLineInItsFieldOrder) {
    sql("INSERT INTO stock_items (local_id, name, qty_on_hand, unit_cost_cents, updated_at) "
        "VALUES (1, 'Un', 12.5, 400, 'x'), (2, 'Süt', 1, 0, 'x')");
    // Lines may be objects or lists of id, quantity and optional reason. Item 7 does not exist;
    // its line is left out of the answer without failing the others.
    auto answer = call("pos_stock_count_finalize",
                       {{"lines", json::array({{{"stock_item_id", 1}, {"counted_qty", 10}, {"reason", "waste"}},
                                               json::array({7, 1}),
                                               json::array({2, 1.5, "Loss"})})}});
    ASSERT_TRUE(answer) << answer.error();
    // The first line is short by 2.5 at 400 cents each, which makes 1000 of waste. The second has
    // a surplus of 0.5 and a cost of 0, so its waste is 0.
    EXPECT_EQ(tavolin::json::write_ordered(*answer),
              R"([{"stock_item_id":1,"system_qty":12.5,"counted_qty":10.0,"diff":-2.5,"waste_cents":1000},)"
              R"({"stock_item_id":2,"system_qty":1.0,"counted_qty":1.5,"diff":0.5,"waste_cents":0}])");
    EXPECT_EQ(movements(), (std::vector<std::string>{"waste -2.5", "count_adjustment 0.5"}));
    EXPECT_EQ(ok("pos_stock_count_finalize", {{"lines", json::array()}}), json::array());
}

}  // namespace
}  // namespace tavolin::app
