// Money and quantities a person types, through the command table as the program builds it: a negative, negative
// zero, not-a-number or infinite value meets the rule of the field it was typed into (its own text, or what that
// rule does with it), and only a number beyond what the program takes meets the bound. A refusal writes nothing.
// Not-a-number and infinity cannot come over IPC (its JSON reader refuses them); they are given here directly.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "app/dispatch/all_commands.hpp"
#include "tests/app/pos_commands/command_fixture.hpp"

namespace tavolin::app {
namespace {

using nlohmann::json;

// The assertion macro needs a function that returns void, so the table is handed over through the
// reference. If building fails, the function returns early and the table stays as it was.
void whole_program(CommandTable& table) {
    auto built = build_command_table();
    ASSERT_TRUE(built) << built.error().full();
    table = std::move(*built);
}

class InputBoundsTest : public testing::CommandFixture {
protected:
    // One row for each thing the fields below refer to by id: the menu item, account 7 and stock
    // item 3. The campaign takes 10 percent, so a sale of 120 without a typed discount comes to
    // 108.
    void SetUp() override {
        start(&whole_program);
        sql("INSERT INTO day_sessions (z_no, opened_at) VALUES (1, '2026-03-01T06:00:00+00:00')");
        sql("INSERT INTO menu_items (id, name, price, uid) VALUES (1, 'Kofte', 120, 'u-1')");
        sql("INSERT INTO ar_accounts (local_id, name, balance, created_at, updated_at, uid, deleted) "
            "VALUES (7, 'Ofis', 0, 'x', 'x', 'acc-7', 0)");
        sql("INSERT INTO stock_items (local_id, uid, name, unit, qty_on_hand, rev, updated_at, deleted) "
            "VALUES (3, 's-3', 'Un', 'kg', 5, 1, 'x', 0)");
        sql("INSERT INTO campaigns (id, name, priority, rule_json) VALUES "
            "(5, 'Öğle', 0, '{\"discount\":{\"kind\":\"percent\",\"value\":10}}')");
    }

    // An open bill of 50.00 on a table of its own.
    std::int64_t bill() {
        // Each bill gets a new table number, so a bill that was closed or left open by one value
        // never stands in the way of the next.
        const std::int64_t table_id = ++tables_;
        sql(fmt::format("INSERT INTO tables (id, table_no, status, updated_at) VALUES ({0}, '{0}', 'occupied', 'x')",
                        table_id));
        sql(
            fmt::format("INSERT INTO sessions (table_id, table_no, status, opened_at, subtotal, total) "
                        "VALUES ({0}, '{0}', 'open', '2026-03-01T09:00:00+00:00', 50, 50)",
                        table_id));
        // The session gets its id from the database; being the newest row, it has the highest one.
        // The order and its line are tied to their parents in the same way.
        const auto session = count("SELECT MAX(local_id) FROM sessions");
        sql(
            fmt::format("INSERT INTO orders (session_local_id, table_id, local_order_no, local_order_ref, subtotal, "
                        "total, created_at) VALUES ({}, {}, 1, 'A-{}', 50, 50, '2026-03-01T09:05:00+00:00')",
                        session, table_id, table_id));
        sql(
            fmt::format("INSERT INTO order_items (order_local_id, name_snapshot, qty, unit_price, line_total) "
                        "VALUES ({}, 'Köfte', 1, 50, 50)",
                        count("SELECT MAX(local_id) FROM orders")));
        return session;
    }

    // Every row of every table, each value quoted, so that any write shows.
    std::string all_rows() {
        std::string out;
        // All tables are read in one unit, and an error in any query ends it and fails the test
        // below. SQLite's own tables are left out.
        auto done = store->with_unit([&](store::Connection& c) -> Status {
            auto tables = c.query_rows<std::string>(
                "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name");
            if (!tables) return fail(std::move(tables.error()));
            for (const auto& [name] : *tables) {
                auto columns = c.query_rows<std::string>("SELECT name FROM pragma_table_info(?1) ORDER BY cid", name);
                if (!columns) return fail(std::move(columns.error()));
                // Builds one SQL expression for a row by adding each column to an empty string.
                // For columns id and name the text of a row is like ,7,'Ofis'. quote turns NULL
                // into a word; without it a single NULL would make the whole row NULL and
                // group_concat would drop it. It also keeps the number 1 apart from the text '1'.
                std::string row = "''";
                for (const auto& [column] : *columns) row += fmt::format(" || ',' || quote(\"{}\")", column);
                // Ordering by rowid gives two snapshots the same order, which asks that every
                // table has a rowid. group_concat over no rows is NULL, so an empty table needs
                // the COALESCE.
                auto rows = c.query_value<std::string>(
                    fmt::format("SELECT COALESCE(group_concat({}, '|'), '') FROM (SELECT * FROM \"{}\" ORDER BY rowid)",
                                row, name));
                if (!rows) return fail(std::move(rows.error()));
                out += name + ":" + rows->value_or("") + "\n";
            }
            return {};
        });
        EXPECT_TRUE(done) << done.error().full();
        return out;
    }

    std::int64_t tables_ = 0;
};

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Only for the failure messages. Negative zero equals zero, so its sign bit has to be asked for.
std::string shown(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::signbit(v) && v == 0) return "-0";
    return fmt::format("{}", v);
}

// Runs eight fields against five values, each on a new bill, which makes forty rounds. Most rounds
// end in a refusal with an exact text and an unchanged database; the branches pick out the values
// a field accepts and check what it stored instead.
TEST_F(InputBoundsTest, EachFieldAnswersItsOwnRuleFirstAndTheBoundOnlyBeyondIt) {
    const std::string money = " geçersiz: 0 ile 99.999.999,99 TL arasında bir tutar olmalı";
    const std::string stock = "Stok miktarı geçersiz: -99.999.999 ile 99.999.999 arasında bir miktar olmalı";
    // One place where a person types a number. call builds the command's name and arguments for a
    // bill and a value; fields that do not belong to a bill ignore the first argument.
    struct Field {
        const char* what;
        std::function<std::pair<std::string, json>(std::int64_t session, double v)> call;
        std::string own;    // the rule's own text for a negative, not-a-number or infinite value
        std::string bound;  // the text for 1e12
    };
    const auto counter_sale = [](double v) {
        return json{{"input",
                     {{"payment_method", "kart"},
                      {"discount_type", "tutar"},
                      {"discount_value", v},
                      {"items", {{{"menu_item_id", 1}, {"name", "Kofte"}, {"qty", 1}, {"unit_price", 120}}}}}}};
    };
    // Two entries differ from the rest. The counter discount has no text of its own, because a bad
    // value there is dropped and not refused. Stock gives the same text for both, since a negative
    // quantity is allowed and only its range can be broken.
    const std::vector<Field> fields = {
        {"close",
         [](std::int64_t s, double v) {
             return std::pair{"pos_close_session",
                              json{{"sessionId", s}, {"serviceCharge", v}, {"paymentMethod", "nakit"}}};
         },
         "servis ucreti negatif/gecersiz olamaz", "Servis ücreti" + money},
        {"split part",
         [](std::int64_t s, double v) {
             return std::pair{
                 "pos_close_session_split",
                 json{{"sessionId", s}, {"serviceCharge", 0}, {"splits", {{{"method", "nakit"}, {"amount", v}}}}}};
         },
         "tahsilat parçası negatif/geçersiz olamaz", "Ödeme tutarı" + money},
        {"partial payment",
         [](std::int64_t s, double v) {
             return std::pair{"pos_add_session_payment", json{{"sessionId", s}, {"method", "nakit"}, {"amount", v}}};
         },
         "tahsilat tutarı pozitif olmalı", "Ödeme tutarı" + money},
        {"account payment",
         [](std::int64_t s, double v) {
             return std::pair{"pos_add_session_payment_account",
                              json{{"sessionId", s}, {"amount", v}, {"accountId", 7}}};
         },
         "tahsilat tutarı pozitif olmalı", "Ödeme tutarı" + money},
        {"tip",
         [](std::int64_t s, double v) {
             return std::pair{"pos_set_session_tip", json{{"sessionId", s}, {"tip", v}}};
         },
         "bahşiş negatif/geçersiz olamaz", "Bahşiş" + money},
        {"account debit",
         [](std::int64_t, double v) {
             return std::pair{"pos_ar_record_debit", json{{"accountId", 7}, {"amount", v}, {"note", "elden"}}};
         },
         "borç tutarı pozitif olmalı", "Borç tutarı" + money},
        {"counter discount",
         [&](std::int64_t, double v) {
             return std::pair{"pos_create_order_counter", counter_sale(v)};
         },
         "", "İndirim" + money},
        {"stock quantity",
         [](std::int64_t, double v) {
             return std::pair{"pos_stock_update",
                              json{{"id", 3}, {"input", {{"name", "Un"}, {"unit", "kg"}, {"qty_on_hand", v}}}}};
         },
         stock, stock},
    };

    for (const auto& field : fields) {
        // Covers a plain negative, negative zero, the two values that are not finite numbers, and
        // one far beyond the limit of 99,999,999.99.
        for (const double v : {-1.0, -0.0, kNan, kInf, 1e12}) {
            const std::string what = fmt::format("{} {}", field.what, shown(v));
            const std::int64_t session = bill();
            // Taken after the bill is made, so its own rows are part of the picture and only what
            // the command writes can make a difference.
            const std::string before = all_rows();
            auto [name, args] = field.call(session, v);
            const std::string answer = err(name, args);
            const std::string f = field.what;
            // Comparing a double for equality is fine here, as the value comes unchanged from the
            // list above. This branch is first because the bound holds for every field, the
            // counter discount and stock included.
            if (v == 1e12) {
                EXPECT_EQ(answer, field.bound) << what;
            } else if (f == "counter discount") {
                // No discount from a value that is none, and the campaigns run instead.
                EXPECT_TRUE(answer.starts_with("POS_ERR:PRINT_FAILED_ORDER_SAVED:") || answer.starts_with("ok: "))
                    << what << ": " << answer;
                // The campaign's 10 percent of 120 gives 12 off and a total of 108, just as if
                // nothing had been typed. The sale is saved even when its ticket cannot print,
                // which is why both answers are accepted. It writes rows, so the round skips the
                // comparison at the end.
                EXPECT_EQ(text("SELECT discount_type || ' ' || discount_applied || ' ' || total FROM orders "
                               "WHERE local_id = (SELECT MAX(local_id) FROM orders)"),
                          "kampanya 12.0 108.0")
                    << what;
                continue;
            } else if (f == "stock quantity" && std::isfinite(v)) {
                // An edit books the counted stock, below zero too; negative zero is zero.
                EXPECT_TRUE(answer.starts_with("ok: ")) << what << ": " << answer;
                // v < 0 is false for negative zero, so -1 must be stored as -1.0 and -0.0 as plain
                // 0.0. The two values that are not finite fall through to the refusals below.
                EXPECT_EQ(text("SELECT qty_on_hand || '' FROM stock_items WHERE local_id = 3"), v < 0 ? "-1.0" : "0.0")
                    << what;
                continue;
            } else if (v == 0 && (f == "close" || f == "tip")) {
                // Negative zero passes as zero.
                EXPECT_EQ(text(fmt::format("SELECT service_charge || ' ' || COALESCE(tip, 0.0) || ' ' || status "
                                           "FROM sessions WHERE local_id = {}",
                                           session)),
                          f == "close" ? "0.0 0.0 closed" : "0.0 0.0 open")
                    << what << ": " << answer;
                continue;
            } else if (v == 0 && f == "split part") {
                // Zero passes the part's rule; the parts then fall short of the bill.
                EXPECT_EQ(answer, "tahsilat parçaları toplamı (0.00) hesap toplamına (50.00) eşit değil") << what;
            } else {
                // Here come -1 and the values that are not finite, and also negative zero for the
                // two payments and the debit, whose amount must be above zero.
                EXPECT_EQ(answer, field.own) << what;
            }
            // Reached only after a refusal, as the accepted values left the round with continue.
            EXPECT_EQ(all_rows(), before) << what << " wrote";
        }
    }
}

// A typed percentage is cut off at the whole price: 150 percent of 120 takes off 120, not 180, and
// the total is 0. The type stays "yuzde", so the campaign does not step in for a discount that was
// given by hand.
TEST_F(InputBoundsTest, APercentageAbove100IsTheWholeSaleAndANegativeThresholdIsKept) {
    const auto sale = json{{"input",
                            {{"payment_method", "kart"},
                             {"discount_type", "yuzde"},
                             {"discount_value", 150},
                             {"items", {{{"menu_item_id", 1}, {"name", "Kofte"}, {"qty", 1}, {"unit_price", 120}}}}}}};
    const std::string answer = err("pos_create_order_counter", sale);
    EXPECT_TRUE(answer.starts_with("POS_ERR:PRINT_FAILED_ORDER_SAVED:") || answer.starts_with("ok: ")) << answer;
    EXPECT_EQ(text("SELECT discount_type || ' ' || discount_applied || ' ' || total FROM orders"), "yuzde 120.0 0.0");

    // A new stock item may start below zero, and a negative threshold is stored as typed instead
    // of being refused or raised to zero.
    EXPECT_TRUE(err("pos_stock_create",
                    {{"input", {{"name", "Şeker"}, {"unit", "kg"}, {"qty_on_hand", -2}, {"low_threshold", -1}}}})
                    .starts_with("ok: "));
    EXPECT_EQ(text("SELECT qty_on_hand || ' ' || low_threshold FROM stock_items WHERE name = 'Şeker'"), "-2.0 -1.0");
}

}  // namespace
}  // namespace tavolin::app
