/*
 * Tests the customer account commands from the caller's side: credit limits, balances, statements,
 * aging, argument checks and staff rights. Calls go through the fixture's dispatcher into a real
 * store, and the tests then read the answers or query the tables directly. Staff, bills and dated
 * transactions are written with SQL, so the tests choose who is logged in and how old a debt is.
 * Time comes from the fixture's clock and moves only when a test advances it. The last test sends
 * the same kind of call through a loopback HTTP server.
 */
#include "app/pos_commands/ar_commands.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "app/dispatch/command_access.hpp"
#include "app/ipc/event_hub.hpp"
#include "app/ipc/ipc_server.hpp"
#include "app/pos_commands/closing_commands.hpp"
#include "core/pos/staff/staff.hpp"
#include "tests/app/pos_commands/printer_fixture.hpp"
#include "tests/support/fake_printer.hpp"

namespace tavolin::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Both groups go into one table because closing a session on account must reach the same accounts
// that the account commands read.
void register_ar_and_closing(CommandTable& table) {
    register_ar_commands(table);
    register_closing_commands(table);
}

// The account commands through the dispatcher, beside the table close that charges a bill to an account; the
// bill printer is a fake network printer on loopback.
class ArCommandsTest : public testing::CommandFixture {
protected:
    // The printer starts first because its port is known only then, and the agent entry put into
    // the state has to carry that port.
    void SetUp() override {
        const std::uint16_t port = printer_.start();
        ASSERT_NE(port, 0);
        app.state().put(testing::kasa_printer_agent(port));
        start(&register_ar_and_closing);
    }
    // The fixture shuts down before the printer, so the listener is still there for anything the
    // application sends while it stops.
    void TearDown() override {
        CommandFixture::TearDown();
        printer_.stop();
    }
    // For calls that must succeed. A refusal is recorded as a test failure with its text, and a
    // null value comes back so the test can go on. Passing through dump and parse turns the
    // ordered answer into a plain json, which sorts its members, so tests about member order use
    // call instead.
    json value(const std::string& name, json args = json::object()) {
        auto a = call(name, std::move(args));
        EXPECT_TRUE(a) << name << ": " << (a ? "" : a.error());
        return a ? json::parse(a->dump()) : json();
    }
    // The member names of an answer in the order the wire carries them.
    std::vector<std::string> keys(const nlohmann::ordered_json& v) {
        std::vector<std::string> out;
        for (const auto& [k, _] : v.items()) out.push_back(k);
        return out;
    }
    // A manager (1, PIN 1357) and a cashier (2): PIN mode on.
    void add_staff() {
        // Only the manager gets a real hash. The cashier's is the bare text 'x', which is enough
        // because login never checks a PIN.
        auto hash = staff::hash_pin("1357");
        ASSERT_TRUE(hash);
        sql("INSERT INTO staff (id, name, pin_hash, role, is_active, created_at) VALUES "
            "(1, 'Müdür', '" +
            *hash + "', 'yonetici', 1, 'x'), (2, 'Can', 'x', 'kasiyer', 1, 'x')");
    }
    // Writes the active staff id straight into meta. A later login replaces the earlier one, which
    // lets a test switch between manager and cashier.
    void login(int id) {
        sql("INSERT OR REPLACE INTO meta (key, value) VALUES ('active_staff_id', '" + std::to_string(id) + "')");
    }
    // An open bill on table 4 of one 10.00 line.
    std::int64_t bill() {
        // The order and its line refer to their parents as id 1, and 1 is returned as the session
        // id. This holds only while the tables are empty, so call it once per test.
        sql("INSERT INTO tables (id, table_no, status, updated_at) VALUES (4, '4', 'occupied', 'x')");
        sql("INSERT INTO sessions (table_id, table_no, status, opened_at, subtotal, total) "
            "VALUES (4, '4', 'open', '2026-03-01T09:00:00+00:00', 10, 10)");
        sql("INSERT INTO orders (session_local_id, table_id, local_order_no, local_order_ref, subtotal, total, "
            "created_at) VALUES (1, 4, 1, 'A-1', 10, 10, '2026-03-01T09:05:00+00:00')");
        sql("INSERT INTO order_items (order_local_id, name_snapshot, qty, unit_price, line_total) "
            "VALUES (1, 'Köfte', 1, 10, 10)");
        return 1;
    }
    // Gives -1 both when the query fails and when the account has no row. An overpaid account can
    // also be negative, so the marker is clear only where the expected balance is another number,
    // as with the 95, 105 and 0 checked here.
    double balance(std::int64_t id) {
        auto v = store->with_unit([&](store::Connection& c) {
            return c.query_value<double>("SELECT balance FROM ar_accounts WHERE local_id = ?1", id);
        });
        return v && *v ? **v : -1;
    }

    test::FakePrinter printer_;
};

// Follows one account with a limit of 100 through a manual debit of 95 and a bill of 10 that would
// take it to 105. The same close is refused for a cashier alone and accepted once the manager's
// PIN is added.
TEST_F(ArCommandsTest, LimitManualDebitAndATableCloseOnAccount) {
    add_staff();
    login(1);
    sql("INSERT INTO day_sessions (z_no, opened_at) VALUES (1, '2026-03-01T06:00:00+00:00')");
    const auto account = value("pos_ar_create_account", {{"input", {{"name", "Ayşe"}, {"phone", "0555"}}}});
    const std::int64_t id = account["local_id"];

    // The new account's outbox row: revision 2, keys in byte order, booleans as booleans.
    const std::string payload = text("SELECT payload_json FROM sync_queue WHERE entity_type = 'ar_account'");
    const std::string uid = account["uid"];
    // The row is compared as text, so member order, explicit nulls and number format all count.
    // The idempotency key is the uid joined to the revision by a colon, and the time is the
    // fixture clock before any advance.
    EXPECT_EQ(payload, R"({"data":{"credit_limit":null,"is_active":true,"name":"Ayşe","note":null,"phone":"0555"},)"
                       R"("deleted":false,"idempotency_key":")" +
                           uid + R"(:2","kind":"ar_account","rev":2,"uid":")" + uid +
                           R"(","updated_at":"2026-03-01T10:00:00+00:00"})");
    EXPECT_EQ(text("SELECT operation FROM sync_queue"), "ar.upsert");

    EXPECT_EQ(value("pos_ar_set_credit_limit", {{"accountId", id}, {"limit", 100}})["credit_limit"], 100.0);
    // Moving the clock gives the debit and the later close different times, and the statement
    // below expects the newer one first.
    clock->advance(1min);
    EXPECT_EQ(value("pos_ar_record_debit", {{"accountId", id}, {"amount", 95}, {"note", "devir"}})["balance"], 95.0);
    // Reaching the limit is allowed: 95 + 5 = 100 does not exceed it, while 95 + 5.01 = 100.01
    // does.
    EXPECT_EQ(value("pos_ar_would_exceed_limit", {{"accountId", id}, {"charge", 5}}), false);
    EXPECT_EQ(value("pos_ar_would_exceed_limit", {{"accountId", id}, {"charge", 5.01}}), true);
    // An unknown account is an error here, not a plain false.
    EXPECT_EQ(err("pos_ar_would_exceed_limit", {{"accountId", 999}, {"charge", 1}}), "cari hesap bulunamadı: 999");

    // A cashier cannot pass the limit alone.
    login(2);
    const auto session = bill();
    const json close = {{"sessionId", session}, {"serviceCharge", 0}, {"paymentMethod", "account"}, {"accountId", id}};
    EXPECT_EQ(err("pos_close_session", close),
              "POS_ERR:CREDIT_LIMIT_EXCEEDED:cari kredi limiti aşılıyor — kapanış için yönetici PIN'i gerekli");
    // The refused close must leave the balance as it was, with no part of the charge posted.
    EXPECT_DOUBLE_EQ(balance(id), 95);
    clock->advance(1min);
    // The cashier is still logged in. Only the PIN is added to the same arguments, so the retry
    // also shows that the refusal left the session open.
    auto approved = close;
    approved["approverPin"] = "1357";
    EXPECT_EQ(value("pos_close_session", approved)["status"], "closed");
    EXPECT_DOUBLE_EQ(balance(id), 105);
    // The bill reaches the printer over a socket, so the test waits up to five seconds for one
    // document.
    EXPECT_TRUE(printer_.wait_for_documents(1, 5s));

    login(1);
    const auto statement = value("pos_ar_list_transactions", {{"accountId", id}});
    ASSERT_EQ(statement.size(), 2u);
    EXPECT_EQ(statement[0]["note"], "Masa 4 adisyon");
    EXPECT_EQ(statement[0]["amount"], 10.0);
    EXPECT_EQ(statement[1]["note"], "devir");
    EXPECT_EQ(statement[1]["amount"], 95.0);
    const auto listed = value("pos_ar_list_accounts");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["balance"], 105.0);
}

// Uses call, which keeps the order of members. No staff rows exist in this test, so the commands
// run without a login.
TEST_F(ArCommandsTest, AnswersKeepTheirMemberOrder) {
    // The member the command does not know is ignored, and the note is stored without its outer
    // spaces.
    auto made = call("pos_ar_create_account", {{"input", {{"name", "Ayşe"}, {"note", " not "}, {"extra", 1}}}});
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(keys(*made), (std::vector<std::string>{"local_id", "uid", "name", "phone", "balance", "note",
                                                     "created_at", "updated_at", "credit_limit"}));
    EXPECT_EQ((*made)["note"], "not");
    const std::int64_t id = (*made)["local_id"];
    auto paid = call("pos_ar_record_payment",
                     {{"accountId", id}, {"amount", 5}, {"method", "kart"}, {"note", nullptr}, {"idemUid", "k-1"}});
    ASSERT_TRUE(paid) << paid.error();
    // A payment lowers the balance even when nothing is owed, so 0 - 5 leaves the customer 5 in
    // credit.
    EXPECT_EQ((*paid)["balance"], -5.0);
    // A null limit or offset is accepted like a missing one.
    auto rows = call("pos_ar_list_transactions", {{"accountId", id}, {"limit", nullptr}, {"offset", nullptr}});
    ASSERT_TRUE(rows && rows->size() == 1);
    EXPECT_EQ(keys((*rows)[0]), (std::vector<std::string>{"local_id", "account_local_id", "kind", "amount",
                                                          "order_local_id", "note", "method", "created_at", "uid"}));
    // The idemUid sent with the payment becomes the uid of its transaction row.
    EXPECT_EQ((*rows)[0]["uid"], "k-1");
    auto aging = call("pos_ar_aging", {{"accountId", id}});
    ASSERT_TRUE(aging);
    EXPECT_EQ(keys(*aging), (std::vector<std::string>{"d0_30", "d31_60", "d61_90", "d90_plus", "total"}));
    EXPECT_EQ(err("pos_ar_delete_account", {{"accountId", 999}}), "cari hesap bulunamadı: 999");
    EXPECT_EQ(value("pos_ar_list_accounts").size(), 1u);

    // Required arguments are checked before any work.
    const struct {
        const char* command;
        json args;
        // The argument name expected in quotes inside the error. A bad field within the input
        // object is reported under "input", not under its own name. Numbers are not converted: the
        // text "1" is no account id and 1.5 is no limit.
        const char* key;
    } refusals[] = {
        {"pos_ar_create_account", {{"input", {{"phone", "1"}}}}, "input"},
        {"pos_ar_create_account", {{"input", {{"name", 5}}}}, "input"},
        {"pos_ar_update_account", {{"input", {{"name", "A"}}}}, "accountId"},
        {"pos_ar_record_payment", {{"accountId", id}}, "amount"},
        {"pos_ar_record_debit", {{"accountId", "1"}, {"amount", 5}}, "accountId"},
        {"pos_ar_would_exceed_limit", {{"accountId", id}}, "charge"},
        {"pos_ar_list_transactions", {{"accountId", id}, {"limit", 1.5}}, "limit"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.command);
        const std::string e = err(r.command, r.args);
        EXPECT_NE(e.find(std::string("\"") + r.key + "\""), std::string::npos) << e;
    }
    // Still the one account made above, so the refused creates added nothing.
    EXPECT_EQ(count("SELECT COUNT(*) FROM ar_accounts"), 1);
}

// Credits settle the oldest debit first. The 120 paid covers the 100 from 95 days ago and 20 of
// the 70 from 30 days ago, leaving 50 there and 50 from 10 days ago, 100 in total.
TEST_F(ArCommandsTest, AgingOnTheApplicationClock) {
    const std::int64_t id = value("pos_ar_create_account", {{"input", {{"name", "Ayşe"}}}})["local_id"];
    const auto days_ago = [&](int days) { return format_rfc3339(clock->now() - std::chrono::hours(24) * days); };
    // The 30-day debit is inserted last on purpose of the check: age decides what is settled, not
    // row order. By row order, 30 and 70 would remain instead of 50 and 50, which shows once the
    // clock moves.
    sql("INSERT INTO ar_transactions (account_local_id, kind, amount, order_local_id, created_at, uid) VALUES "
        "(" +
        std::to_string(id) + ", 'debit', 100, NULL, '" + days_ago(95) +
        "', 'd1'), "
        "(" +
        std::to_string(id) + ", 'debit', 50, NULL, '" + days_ago(10) +
        "', 'd2'), "
        "(" +
        std::to_string(id) + ", 'credit', 120, NULL, '" + days_ago(1) +
        "', 'c1'), "
        "(" +
        std::to_string(id) + ", 'debit', 70, NULL, '" + days_ago(30) + "', 'd3')");
    EXPECT_EQ(ok("pos_ar_aging", {{"accountId", id}}),
              R"({"d0_30":100.0,"d31_60":0.0,"d61_90":0.0,"d90_plus":0.0,"total":100.0})");
    // A day later the 30-day debit is 31 days old.
    clock->advance(24h);
    EXPECT_EQ(ok("pos_ar_aging", {{"accountId", id}}),
              R"({"d0_30":50.0,"d31_60":50.0,"d61_90":0.0,"d90_plus":0.0,"total":100.0})");
    // An account that does not exist ages to zeros and is not refused.
    EXPECT_EQ(ok("pos_ar_aging", {{"accountId", 999}}),
              R"({"d0_30":0.0,"d31_60":0.0,"d61_90":0.0,"d90_plus":0.0,"total":0.0})");
}

TEST_F(ArCommandsTest, LockScreenAndGuards) {
    // Created before any staff exist, since afterwards the lock screen would refuse the call.
    const std::int64_t id = value("pos_ar_create_account", {{"input", {{"name", "Ayşe"}}}})["local_id"];
    add_staff();
    // The program's own dispatcher applies the lock screen.
    CommandTable table;
    register_ar_and_closing(table);
    // Replaces the fixture's dispatcher, so the calls below go through the lock check while the
    // store and its data stay the same.
    dispatcher = std::make_unique<Dispatcher>(app, std::move(table), AccessPolicy::lock_and_suspension);
    // The arguments are complete and name a real account, which leaves the lock as the reason for
    // a refusal. The manager checks further down reuse them.
    const std::vector<std::pair<std::string, json>> all = {
        {"pos_ar_list_accounts", json::object()},
        {"pos_ar_create_account", {{"input", {{"name", "B"}}}}},
        {"pos_ar_update_account", {{"accountId", id}, {"input", {{"name", "B"}}}}},
        {"pos_ar_delete_account", {{"accountId", id}}},
        {"pos_ar_set_credit_limit", {{"accountId", id}, {"limit", 5}}},
        {"pos_ar_record_debit", {{"accountId", id}, {"amount", 5}, {"note", "x"}}},
        {"pos_ar_record_payment", {{"accountId", id}, {"amount", 5}}},
        {"pos_ar_list_transactions", {{"accountId", id}}},
        {"pos_ar_would_exceed_limit", {{"accountId", id}, {"charge", 5}}},
        {"pos_ar_aging", {{"accountId", id}}},
    };
    for (const auto& [name, args] : all) {
        SCOPED_TRACE(name);
        EXPECT_EQ(err(name, args), kLockedRefusal);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM ar_accounts"), 1);

    // A cashier keeps the account card; money and deletion need a manager.
    login(2);
    EXPECT_EQ(value("pos_ar_create_account", {{"input", {{"name", "Bora"}}}})["name"], "Bora");
    EXPECT_EQ(value("pos_ar_update_account", {{"accountId", id}, {"input", {{"name", "Ayşe K"}}}})["name"], "Ayşe K");
    for (const char* name :
         {"pos_ar_delete_account", "pos_ar_set_credit_limit", "pos_ar_record_debit", "pos_ar_record_payment"}) {
        SCOPED_TRACE(name);
        // The name must be in the list above, because the result is used without a check for the
        // end.
        const auto it = std::find_if(all.begin(), all.end(), [&](const auto& c) { return c.first == name; });
        EXPECT_EQ(err(name, it->second), "bu işlem için yönetici yetkisi gerekir");
    }
    // Neither the refused debit nor the refused payment of 5 moved the balance.
    EXPECT_DOUBLE_EQ(balance(id), 0);
}

// The argument text as the user interface sends it, through the loopback server: a key given twice in the account
// input is refused before the command runs.
TEST_F(ArCommandsTest, RepeatedInputKeyIsRefusedOverIpc) {
    IpcOptions options;
    // The server passes calls to the fixture's dispatcher, so the counts below look at the same
    // store.
    options.invoke = [this](std::string name, json args, InvokeReply reply) {
        return dispatcher->dispatch(std::move(name), std::move(args), std::move(reply));
    };
    options.not_found_error = not_found_error;
    options.events = std::make_shared<EventHub>();
    IpcServer server(std::move(options));
    auto port = server.start();
    ASSERT_TRUE(port) << port.error().full();
    httplib::Client client("127.0.0.1", *port);
    client.set_read_timeout(10);
    client.set_default_headers({{"Authorization", "Bearer " + server.token()}});
    const auto post = [&](const std::string& body) {
        auto res = client.Post("/ipc/invoke/pos_ar_create_account", body, "application/json");
        // A failed transfer comes back under "transport", which has neither "err" nor "ok", so the
        // dump printed on failure shows the cause.
        return res ? json::parse(res->body) : json{{"transport", httplib::to_string(res.error())}};
    };
    // Sent as raw text because a json object cannot hold the same key twice.
    const auto twice = post(R"({"input":{"name":"Ayşe","name":"Bora"}})");
    ASSERT_TRUE(twice.contains("err")) << twice.dump();
    EXPECT_EQ(twice["err"], "pos_ar_create_account komutunun argümanları bir JSON nesnesi olmalı");
    EXPECT_TRUE(post(R"({"input":{"phone":"1"}})").contains("err"));
    // Checked before the accepted call, so it proves that both refusals stored nothing.
    EXPECT_EQ(count("SELECT COUNT(*) FROM ar_accounts"), 0);
    EXPECT_EQ(post(R"({"input":{"name":" Ayşe ","other":[1]}})")["ok"]["name"], "Ayşe");
    // Stopped while the fixture is still whole, because the invoke callback holds a pointer to it.
    server.stop();
}

}  // namespace
}  // namespace tavolin::app
