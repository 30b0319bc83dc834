/*
 * Runs the commands that pay, close, preview, write off, reopen and correct bills, and checks the
 * answer together with the rows and printed bytes it leaves. Bills are written by SQL in bill(),
 * commands go through call(), ok() or err(), and value() reads the store afterwards. Store, clock
 * and printer agent reach the commands through the app's state, so moving the clock or changing
 * the printer's mode affects the next command. Tests wait for documents where paper is expected
 * and compare byte counts where none is.
 */
#include "app/pos_commands/closing_commands.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/pos/outbox/outbox.hpp"
#include "core/pos/store/open.hpp"
#include "core/pos/sync/sync_flight.hpp"
#include "core/printer/printer_text.hpp"
#include "core/runtime/clock.hpp"
#include "tests/app/pos_commands/printer_fixture.hpp"
#include "tests/core/pos/store/meta/fixture.hpp"

namespace tavolin::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The closing commands through the command table, on a database of the program's own shape with bills written
// as plain rows, a fake clock, and the bill printer a fake network printer on loopback.
class ClosingCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = store::open_pos_db(dir / store::kPosDbFileName);
        ASSERT_TRUE(opened) << fmt::format("{:#}", opened.error());
        store = std::make_shared<store::StoreHandle>(std::move(*opened));
        app.state().put(store);
        app.state().put<Clock>(clock);
        // The printer starts first because the agent is built with the port it listens on.
        const std::uint16_t port = printer_.start();
        ASSERT_NE(port, 0);
        app.state().put(testing::kasa_printer_agent(port));
        register_closing_commands(table);
        ASSERT_TRUE(table.check());
        // An open day for the bills to be closed in.
        sql("INSERT INTO day_sessions (z_no, opened_at) VALUES (1, '2026-03-01T06:00:00+00:00')");
    }
    void TearDown() override {
        // The runtime stops before the printer, so that work on its threads does not lose the
        // listener it is sending to.
        runtime.stop();
        printer_.stop();
    }

    // {"ok": …} or {"err": …}, as the IPC layer answers.
    std::string call(const std::string& name, const json& args) {
        // The result of find is used without a check, so name has to be a registered command.
        auto a = table.find(name)->run(app, args);
        // The answer is passed on as dumped, which lets tests compare key order and number format
        // exactly. ok() parses it again and compares values only.
        return a ? R"({"ok":)" + a->dump() + "}" : json{{"err", a.error()}}.dump();
    }
    json ok(const std::string& name, const json& args) {
        auto a = table.find(name)->run(app, args);
        EXPECT_TRUE(a) << name << ": " << (a ? "" : a.error());
        // A refusal marks the test as failed and gives a null value, without ending the test.
        return a ? json::parse(a->dump()) : json();
    }
    // An unexpected success marks the test as failed and gives "".
    std::string err(const std::string& name, const json& args) {
        auto a = table.find(name)->run(app, args);
        EXPECT_FALSE(a) << name << " answered " << (a ? a->dump() : "");
        return a ? "" : a.error();
    }
    template <class... Args>
    void sql(std::string_view text, const Args&... args) {
        auto s = store->with_unit([&](store::Connection& c) { return c.execute(text, args...); });
        // Ends this helper only. The test goes on after a failed statement, but is marked as
        // failed.
        ASSERT_TRUE(s) << s.error().full() << "\n" << text;
    }
    // Reads one value, an integer unless T says otherwise. No row and a failed query both fail the
    // test and give T{}, so a zero from here is a real zero only when that check passed.
    template <class T = std::int64_t, class... Args>
    T value(std::string_view text, const Args&... args) {
        auto v = store->with_unit([&](store::Connection& c) { return c.query_value<T>(text, args...); });
        EXPECT_TRUE(v && *v) << text;
        return v && *v ? **v : T{};
    }
    // A bill on a table of its own, one order of one line worth `amount`; totals as the order engine keeps them.
    std::int64_t bill(double amount) {
        // The counter serves as both id and table number, so no two bills of a test share a table
        // or its payment lock.
        const std::int64_t table_id = ++tables_;
        sql("INSERT INTO tables (id, table_no, status, updated_at) VALUES (?1, ?2, 'occupied', 'x')", table_id,
            std::to_string(table_id));
        // ?3 is bound once and fills both subtotal and total, as the bill starts without discount
        // or service charge.
        sql("INSERT INTO sessions (table_id, table_no, status, opened_at, subtotal, total) "
            "VALUES (?1, ?2, 'open', '2026-03-01T09:00:00+00:00', ?3, ?3)",
            table_id, std::to_string(table_id), amount);
        // Ids grow and nothing else inserts in between, so the highest one is the row just
        // written.
        const auto session = value("SELECT MAX(local_id) FROM sessions");
        sql("INSERT INTO orders (session_local_id, table_id, local_order_no, local_order_ref, subtotal, total, "
            "created_at) VALUES (?1, ?2, 1, 'A-1', ?3, ?3, '2026-03-01T09:05:00+00:00')",
            session, table_id, amount);
        const auto order = value("SELECT MAX(local_id) FROM orders");
        sql("INSERT INTO order_items (order_local_id, name_snapshot, qty, unit_price, line_total) "
            "VALUES (?1, 'Köfte', 1, ?2, ?2)",
            order, amount);
        // The bill's id is the return value, so the order's id is left here for tests that need
        // it. The next bill() overwrites it.
        last_order_ = order;
        return session;
    }
    // Sets the flag but no starting time, as a lock looks before a forced close has met it.
    void lock_table(std::int64_t session) {
        sql("UPDATE tables SET payment_lock = 1 WHERE id = (SELECT table_id FROM sessions WHERE local_id = ?1)",
            session);
    }
    // Counts the queued closes of one bill. A closed bill should have one, however often the close
    // was repeated.
    std::int64_t close_rows(std::int64_t session) {
        return value("SELECT COUNT(*) FROM sync_queue WHERE operation = 'session.close' AND entity_local_id = ?1",
                     session);
    }
    std::string status_of(std::int64_t session) {
        return value<std::string>("SELECT status FROM sessions WHERE local_id = ?1", session);
    }
    // A cash close without service charge, so the stored total is the bill's own.
    json close_args(std::int64_t session, bool force = false) {
        return {{"sessionId", session}, {"serviceCharge", 0}, {"paymentMethod", "nakit"}, {"force", force}};
    }

    store::testing::TempDir dir;
    // Declared before app, which is built on it. Members are destroyed in reverse order, so the
    // runtime outlives the app.
    Runtime runtime{RuntimeOptions{.workers = 2, .blocking_threads = 1}};
    App app{runtime};
    // Time stands still until a test advances it, so stamps can be compared as exact texts
    // starting from 10:00:00.
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(store::testing::at("2026-03-01T10:00:00Z"));
    std::shared_ptr<store::StoreHandle> store;
    CommandTable table;
    test::FakePrinter printer_;
    std::int64_t tables_ = 0;
    std::int64_t last_order_ = 0;
};

// The refusal that both the single and the split close give while a customer pays by QR.
const std::string kQrPaying =
    "Müşteri şu anda QR'dan ödeme yapıyor — birkaç saniye bekleyip yenileyin (yine de kapatmak için onaylayın)";

TEST_F(ClosingCommandsTest, CloseQueuesOneCloseRowAndPrintsAfterwards) {
    const auto s = bill(80);
    const auto closed = ok("pos_close_session", close_args(s));
    EXPECT_EQ(closed["status"], "closed");
    EXPECT_EQ(close_rows(s), 1);
    const auto payload = json::parse(value<std::string>(
        "SELECT payload_json FROM sync_queue WHERE operation = 'session.close' AND entity_local_id = ?1", s));
    EXPECT_EQ(payload["settled_day"], "2026-03-01");
    // The 80 appears as one cash part, although the request named only a method and no amounts.
    EXPECT_EQ(payload["payment_breakdown"],
              json::parse(R"([{"amount":80.0,"meal_card_provider":null,"method":"nakit"}])"));
    // The key inside the payload and the one in the row's column must be the same, since the row
    // can be recognised by either.
    EXPECT_EQ(payload["idempotency_key"],
              value<std::string>("SELECT idempotency_key FROM sync_queue WHERE operation = 'session.close'"));
    // The paper may arrive after the command has answered, hence the wait of up to 5 seconds.
    EXPECT_TRUE(printer_.wait_for_documents(1, 5s));

    // A repeated close answers the closed bill and neither queues nor prints again.
    const auto printed = printer_.byte_count();
    EXPECT_EQ(ok("pos_close_session", close_args(s)), closed);
    EXPECT_EQ(close_rows(s), 1);
    EXPECT_EQ(printer_.byte_count(), printed);
}

TEST_F(ClosingCommandsTest, QrLockRefusesThenForcedCloseWaitsForAStaleLock) {
    const auto s = bill(50);
    lock_table(s);
    EXPECT_EQ(err("pos_close_session", close_args(s)), kQrPaying);
    // The plain refusal has left the lock without a starting time; it is the forced attempt that
    // sets one.
    EXPECT_EQ(value("SELECT COUNT(*) FROM tables WHERE payment_lock_since IS NULL"), 1);

    EXPECT_EQ(err("pos_close_session", close_args(s, true)),
              "QR ödeme kilidi kapanışı engelledi: müşteri şu an QR ile ödüyor — ödeme tamamlanmadan masa "
              "kapatılamaz. Müşterinin ödemesi tamamlanınca kilit senkronla düşer; ödeme tamamlanmazsa kilit "
              "yaklaşık 10 dakika sonra kendiliğinden bayat sayılır ve kapanış açılır — o zaman tekrar deneyin.");
    EXPECT_EQ(status_of(s), "open");
    // The forced close was refused but its stamp was kept. If the stamp were undone with the
    // refusal, the lock would never grow old and the bill could not be closed by force.
    EXPECT_EQ(value<std::string>("SELECT payment_lock_since FROM tables"), "2026-03-01T10:00:00+00:00");

    // 600 seconds after the stamp the lock still holds, and at 601 it counts as stale. The limit
    // itself therefore belongs to the locked time.
    clock->advance(600s);
    EXPECT_FALSE(table.find("pos_close_session")->run(app, close_args(s, true)));
    clock->advance(1s);
    EXPECT_EQ(ok("pos_close_session", close_args(s, true))["status"], "closed");
    EXPECT_EQ(close_rows(s), 1);

    // Closed with the lock set again: the single close answers the bill, the split close refuses first.
    lock_table(s);
    EXPECT_EQ(ok("pos_close_session", close_args(s))["status"], "closed");
    // The list of parts is empty, yet the lock is what gets reported, so the lock is checked ahead
    // of the parts.
    EXPECT_EQ(err("pos_close_session_split", {{"sessionId", s}, {"serviceCharge", 0}, {"splits", json::array()}}),
              kQrPaying);
    EXPECT_EQ(close_rows(s), 1);
}

TEST_F(ClosingCommandsTest, PrinterDownStillClosesAndQueues) {
    // From here on the printer turns connections away, so printing fails while the store works.
    printer_.set_mode(test::PrinterMode::refuse);
    const auto s = bill(50);
    // The answer is an error although the bill is closed. Its text says so, and a caller that took
    // it for a failed close would be wrong.
    const auto answer = err("pos_close_session", close_args(s));
    EXPECT_TRUE(answer.starts_with("Adisyon kapatildi ancak yazici hatasi: ")) << answer;
    EXPECT_EQ(status_of(s), "closed");
    EXPECT_EQ(close_rows(s), 1);

    const auto p = bill(50);
    // The 50 covers the whole bill, so this payment closes it and meets the same printer failure
    // with a text of its own.
    const auto paid = err("pos_add_session_payment", {{"sessionId", p}, {"method", "nakit"}, {"amount", 50}});
    EXPECT_TRUE(paid.starts_with("Tahsilat kaydedildi, adisyon kapatıldı ancak yazıcı hatası: ")) << paid;
    EXPECT_EQ(status_of(p), "closed");
    EXPECT_EQ(close_rows(p), 1);
}

TEST_F(ClosingCommandsTest, SplitClose) {
    const auto s = bill(50);
    // 30 and 20 add up to the bill's 50. The unknown key x in the second part is ignored.
    const json splits = json::parse(R"([{"method":"nakit","amount":30},{"method":"kart","amount":20,"x":1}])");
    const auto closed = ok("pos_close_session_split", {{"sessionId", s}, {"serviceCharge", 0}, {"splits", splits}});
    EXPECT_EQ(closed["status"], "closed");
    // Two methods were used, so the bill itself is marked parcali and not with either of them.
    EXPECT_EQ(value<std::string>("SELECT payment_method FROM sessions WHERE local_id = ?1", s), "parcali");
    EXPECT_EQ(close_rows(s), 1);
    // Sending the same split again answers the closed bill and does not queue a second close.
    EXPECT_EQ(ok("pos_close_session_split", {{"sessionId", s}, {"serviceCharge", 0}, {"splits", splits}}), closed);
    EXPECT_EQ(close_rows(s), 1);

    // A part without its amount is refused before the store is touched.
    const auto b = bill(50);
    const auto refused =
        err("pos_close_session_split",
            {{"sessionId", b}, {"serviceCharge", 0}, {"splits", json::parse(R"([{"method":"nakit"}])")}});
    EXPECT_TRUE(refused.starts_with("pos_close_session_split komutunda geçersiz argüman \"splits\"")) << refused;
    EXPECT_EQ(status_of(b), "open");
}

TEST_F(ClosingCommandsTest, PartialPaymentsStatusAndDuplicateCheck) {
    const auto s = bill(100);
    // 40 of 100 leaves 60, so the bill stays open and nothing is queued or printed.
    EXPECT_EQ(call("pos_add_session_payment",
                   {{"sessionId", s}, {"method", "kart"}, {"amount", 40}, {"idemUid", "u-1"}, {"last4", "4242"}}),
              R"({"ok":{"total":100.0,"online_paid":0.0,"prepaid":40.0,"remaining":60.0,"closed":false}})");
    EXPECT_EQ(close_rows(s), 0);
    EXPECT_EQ(printer_.byte_count(), 0u);

    // A null windowSec selects the default window. The same charge is reported 179 seconds after
    // the payment and no longer at 181.
    const json dup = {{"sessionId", s}, {"method", "kart"}, {"amount", 40}, {"windowSec", nullptr}};
    clock->advance(179s);
    EXPECT_EQ(call("pos_check_duplicate_charge", dup), R"({"ok":true})");
    clock->advance(2s);
    EXPECT_EQ(call("pos_check_duplicate_charge", dup), R"({"ok":false})");

    // Four digits are required when last4 is given. The refused payment adds nothing, as the
    // refund below starts from 40.
    EXPECT_EQ(err("pos_add_session_payment", {{"sessionId", s}, {"method", "kart"}, {"amount", 10}, {"last4", "42"}}),
              "kart son 4 hanesi tam 4 rakam olmalı");
    // Takes 5 back from the 40 paid, so 35 is prepaid and 65 remains.
    EXPECT_EQ(
        call("pos_refund_session_payment", {{"sessionId", s}, {"amount", 5}, {"method", "kart"}, {"reason", "x"}}),
        R"({"ok":{"total":100.0,"online_paid":0.0,"prepaid":35.0,"remaining":65.0,"closed":false}})");
    // The status command reads the same figures that the refund answered with.
    EXPECT_EQ(call("pos_session_payment_status", {{"sessionId", s}}),
              R"({"ok":{"total":100.0,"online_paid":0.0,"prepaid":35.0,"remaining":65.0,"closed":false}})");

    // The payment that leaves nothing closes the bill, queues its close and prints it.
    EXPECT_EQ(call("pos_add_session_payment", {{"sessionId", s}, {"method", "nakit"}, {"amount", 65}}),
              R"({"ok":{"total":100.0,"online_paid":0.0,"prepaid":100.0,"remaining":0.0,"closed":true}})");
    EXPECT_EQ(status_of(s), "closed");
    EXPECT_EQ(close_rows(s), 1);
    EXPECT_TRUE(printer_.wait_for_documents(1, 5s));
    // The card's 35 and the cash 65 are two methods, so the bill counts as parcali although no
    // split close was sent.
    EXPECT_EQ(value<std::string>("SELECT payment_method FROM sessions WHERE local_id = ?1", s), "parcali");

    sql("INSERT INTO ar_accounts (name, created_at, updated_at, uid) VALUES ('Ayşe', 'x', 'x', 'a-1')");
    const auto b = bill(30);
    // The account covers the full 30 and nothing remains, yet the bill stays open. Paying to an
    // account does not trigger the close that the cash payment above did.
    EXPECT_EQ(call("pos_add_session_payment_account", {{"sessionId", b}, {"amount", 30}, {"accountId", 1}}),
              R"({"ok":{"total":30.0,"online_paid":0.0,"prepaid":30.0,"remaining":0.0,"closed":false}})");
    EXPECT_EQ(status_of(b), "open");
}

// Every way a bill gets closed: when its "session.close" row cannot be written, nothing of the close stays and
// nothing is printed; once the outbox takes rows again the same close goes through with one row.
TEST_F(ClosingCommandsTest, CloseWhoseOutboxRowFailsKeepsTheBillOpenAndPrintsNothing) {
    const struct {
        const char* name;
        std::function<json(std::int64_t)> args;
        // Tells apart what must be undone with the failed close from what was stored before it.
        std::int64_t payments_before;  // rows committed before the close starts
    } cases[] = {
        {"pos_close_session",
         [](std::int64_t s) {
             return json{{"sessionId", s}, {"serviceCharge", 0}, {"paymentMethod", "kart"}};
         },
         0},
        {"pos_close_session_split",
         [](std::int64_t s) {
             return json{{"sessionId", s},
                         {"serviceCharge", 0},
                         {"splits", json::parse(R"([{"method":"nakit","amount":30},{"method":"kart","amount":20}])")}};
         },
         0},
        // The payment itself is kept before its close runs; the close adds no row of its own.
        {"pos_add_session_payment",
         [](std::int64_t s) {
             // The key contains the bill's id, so it cannot match a payment made for another bill.
             return json{{"sessionId", s}, {"method", "nakit"}, {"amount", 50}, {"idemUid", fmt::format("p-{}", s)}};
         },
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto s = bill(50);
        // Stops only inserts of session.close, at the moment the close queues its row. Other rows
        // still enter the queue, so a failure can come from nowhere but the close.
        sql("CREATE TRIGGER outbox_full BEFORE INSERT ON sync_queue WHEN NEW.operation = 'session.close' "
            "BEGIN SELECT RAISE(ABORT, 'outbox dolu'); END");
        // Both counts are taken anew for each case because earlier rounds have already printed and
        // may have added events.
        const auto before = printer_.byte_count();
        const auto fiscal_before = value("SELECT COUNT(*) FROM fiscal_events");
        const auto refused = err(c.name, c.args(s));
        EXPECT_NE(refused.find("outbox dolu"), std::string::npos) << refused;
        EXPECT_EQ(status_of(s), "open");
        // The split close leaves none of its two parts, while the payment command keeps the one
        // payment it had stored before closing.
        EXPECT_EQ(value("SELECT COUNT(*) FROM session_payments WHERE session_local_id = ?1", s), c.payments_before);
        // The table is checked as well: freeing it while its bill is still open would make the
        // bill hard to find.
        EXPECT_EQ(value<std::string>("SELECT status FROM tables WHERE id = (SELECT table_id FROM sessions "
                                     "WHERE local_id = ?1)",
                                     s),
                  "occupied");
        EXPECT_EQ(value("SELECT COUNT(*) FROM fiscal_events"), fiscal_before);
        EXPECT_EQ(close_rows(s), 0);
        EXPECT_EQ(printer_.byte_count(), before);

        sql("DROP TRIGGER outbox_full");
        // After the payment case the 50 is already on the bill, so only the close is missing and
        // the plain close finishes it. The other cases repeat their own command.
        const std::string retry = c.payments_before > 0 ? "pos_close_session" : c.name;
        EXPECT_EQ(ok(retry, retry == c.name ? c.args(s) : close_args(s))["status"], "closed");
        EXPECT_EQ(status_of(s), "closed");
        EXPECT_EQ(close_rows(s), 1);
        // One byte more than before is enough to show that the retried close printed.
        EXPECT_TRUE(printer_.wait_for_bytes(before + 1, 5s));
    }
}

TEST_F(ClosingCommandsTest, BillPreviewPrintsOnlyOpenBills) {
    const auto s = bill(45);
    const auto printed = ok("pos_print_bill_preview", {{"sessionId", s}});
    EXPECT_EQ(printed["bill_printed_at"], "2026-03-01T10:00:00+00:00");
    EXPECT_TRUE(printer_.wait_for_documents(1, 5s));
    clock->advance(30s);
    // Printing again moves the stamp forward to the latest print.
    EXPECT_EQ(ok("pos_print_bill_preview", {{"sessionId", s}})["bill_printed_at"], "2026-03-01T10:00:30+00:00");
    // Waits for the second document before the printer starts to refuse; otherwise the switch
    // could hit a print still on its way.
    ASSERT_TRUE(printer_.wait_for_documents(2, 5s));

    printer_.set_mode(test::PrinterMode::refuse);
    clock->advance(30s);
    // The clock stands at 10:01:00 by now, but a failed print must not move the stamp, so it stays
    // at 10:00:30.
    EXPECT_FALSE(err("pos_print_bill_preview", {{"sessionId", s}}).empty());
    EXPECT_EQ(value<std::string>("SELECT bill_printed_at FROM sessions WHERE local_id = ?1", s),
              "2026-03-01T10:00:30+00:00");

    printer_.set_mode(test::PrinterMode::accept);
    for (const char* status : {"closed", "merged", "written_off"}) {
        const auto b = bill(10);
        // The status is set directly in the row, as the preview is to be refused by status,
        // whichever way the bill got there.
        sql("UPDATE sessions SET status = ?1 WHERE local_id = ?2", status, b);
        const auto before = printer_.byte_count();
        EXPECT_EQ(err("pos_print_bill_preview", {{"sessionId", b}}), "Hesap fisi yalniz ACIK adisyonda basilir.");
        EXPECT_EQ(printer_.byte_count(), before);
    }
}

TEST_F(ClosingCommandsTest, ReceiptPreview) {
    const auto s = bill(100);
    // Saved now because the bill(5) below replaces last_order_.
    const auto order = last_order_;
    // 100 plus 12.5 gives the 112,50 TL looked for in the text. The charge is only an argument of
    // the preview, so the stored bill keeps 0 and 100.
    const auto shown = ok("pos_preview_receipt", {{"kind", "bill"}, {"sessionId", s}, {"serviceCharge", 12.5}});
    EXPECT_EQ(shown["kind"], "bill");
    const std::string text = shown["text"];
    EXPECT_TRUE(text.ends_with("\n"));
    EXPECT_NE(text.find("112,50 TL"), std::string::npos) << text;
    EXPECT_EQ(value<double>("SELECT service_charge FROM sessions WHERE local_id = ?1", s), 0.0);
    EXPECT_EQ(value<double>("SELECT total FROM sessions WHERE local_id = ?1", s), 100.0);

    const auto ticket = ok("pos_preview_receipt", {{"kind", "order_ticket"}, {"sessionId", s}, {"orderId", order}});
    EXPECT_EQ(ticket["kind"], "order_ticket");
    EXPECT_NE(ticket["text"].get<std::string>().find("Köfte"), std::string::npos);

    // A second bill, to show that an order is looked up within the bill named and not by its id
    // alone.
    const auto other = bill(5);
    // The kinds are exact: "Bill" with a capital is as unknown as "receipt". The order ticket
    // needs an order id, and a charge below zero is refused before any text is made.
    const struct {
        json args;
        std::string error;
    } cases[] = {
        {{{"kind", "bill"}, {"sessionId", s}, {"serviceCharge", -1}}, "servis ücreti negatif/geçersiz olamaz"},
        {{{"kind", "order_ticket"}, {"sessionId", s}}, "order_ticket onizleme icin order_id zorunlu"},
        {{{"kind", "order_ticket"}, {"sessionId", other}, {"orderId", order}},
         "Siparis bulunamadi: " + std::to_string(order)},
        {{{"kind", "Bill"}, {"sessionId", s}}, "bilinmeyen fis tipi: Bill"},
        {{{"kind", "receipt"}, {"sessionId", s}}, "bilinmeyen fis tipi: receipt"},
        {{{"kind", "bill"}, {"sessionId", 999}}, "adisyon bulunamadi: 999"},
    };
    for (const auto& c : cases) EXPECT_EQ(err("pos_preview_receipt", c.args), c.error) << c.args.dump();
    // Previews return text and send nothing to the printer, neither the shown ones nor the
    // refused.
    EXPECT_EQ(printer_.byte_count(), 0u);
}

// The preview's total with a service charge is the total the close then stores with it, whatever the bill holds.
TEST_F(ClosingCommandsTest, ThePreviewShowsTheTotalTheCloseStores) {
    // Each case brings the bill into a state where the total could be worked out in two ways:
    // discounts, remote amounts on either side of zero, a void order, or stored totals that no
    // longer match the orders.
    const struct {
        const char* what;
        double amount;
        // Both ids are bound for any statement. The comparison with 0 is true for real ids and
        // just gives the otherwise unused parameter a place in the text.
        const char* change;  // ?1 the bill, ?2 its order
        // Some charges have three decimals, such as 12.345 and 0.005, so that a difference in
        // rounding between preview and close would show.
        double service_charge;
    } cases[] = {
        {"plain", 100, "", 12.5},
        {"manual discount", 100,
         "UPDATE orders SET discount_type = 'tutar', discount_value = 10, discount_applied = 10, total = 90 "
         "WHERE local_id = ?2 AND ?1 > 0",
         12.345},
        {"campaign", 99.99,
         "UPDATE orders SET discount_type = 'kampanya', discount_value = 33.33, discount_applied = 33.33, "
         "campaign_name = 'Öğle', total = 66.66 WHERE local_id = ?2 AND ?1 > 0",
         0.005},
        {"remote orders", 40.1, "UPDATE sessions SET remote_total = 20.004 WHERE local_id = ?1 AND ?2 > 0", 5},
        {"voided order beside a live one", 30,
         "INSERT INTO orders (session_local_id, table_id, local_order_no, local_order_ref, subtotal, total, "
         "created_at, status) SELECT ?1, table_id, 2, 'A-2', 17.35, 17.35, '2026-03-01T09:06:00+00:00', 'void' "
         "FROM sessions WHERE local_id = ?1 AND ?2 > 0",
         7.77},
        {"stale stored totals", 45.45, "UPDATE sessions SET subtotal = 50, total = 50 WHERE local_id = ?1 AND ?2 > 0",
         0.994},
        {"discount above the order", 10,
         "UPDATE orders SET discount_type = 'tutar', discount_value = 15, discount_applied = 15, total = 0 "
         "WHERE local_id = ?2 AND ?1 > 0",
         2.5},
        {"remote credit above the bill", 10, "UPDATE sessions SET remote_total = -30 WHERE local_id = ?1 AND ?2 > 0",
         2.5},
    };
    for (const auto& c : cases) {
        const auto s = bill(c.amount);
        if (*c.change != '\0') sql(c.change, s, last_order_);
        const auto preview =
            ok("pos_preview_receipt", {{"kind", "bill"}, {"sessionId", s}, {"serviceCharge", c.service_charge}});
        const std::string text = preview.value("text", "");
        std::string total_line;
        // Goes through the text line by line, with at placed just behind each line break. A last
        // line without a break ends at the end of the text.
        for (std::size_t at = 0, end = 0; at < text.size(); at = end + 1) {
            end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(at, end - at);
            // The VAT line also begins with TOPLAM and must be skipped. If several lines fit, the
            // last one counts.
            if (line.starts_with("TOPLAM") && !line.starts_with("TOPLAM KDV")) total_line = line;
        }
        ASSERT_FALSE(total_line.empty()) << c.what << "\n" << text;

        ok("pos_close_session",
           {{"sessionId", s}, {"serviceCharge", c.service_charge}, {"paymentMethod", "kart"}, {"force", false}});
        // Only a closed bill is read, so a close that failed gives no row and fails here instead
        // of comparing an old total.
        const double stored = value<double>("SELECT total FROM sessions WHERE local_id = ?1 AND status = 'closed'", s);
        // Compared as printed money, since that is what the customer sees. In the plain case the
        // stored 112.5 has to match a line ending in 112,50 TL.
        EXPECT_TRUE(total_line.ends_with(printer::format_money(stored) + " TL"))
            << c.what << ": the preview shows '" << total_line << "', the closed bill stores " << stored;
    }
}

// Writing off, reopening and correcting through the command table: the arguments as the screen sends them, the
// answers as the bill screen reads them, and the correction held back while a sync pass runs.
TEST_F(ClosingCommandsTest, WriteOffReopenAndCorrection) {
    ASSERT_TRUE(store->with_unit([](store::Connection& c) { return outbox::ensure_outbox_columns(c); }));
    const auto s = bill(100);
    // 40 of the 100 was paid online and so far stands on the table, not among the bill's payments.
    sql("UPDATE tables SET online_paid = 40 WHERE id = (SELECT table_id FROM sessions WHERE local_id = ?1)", s);

    EXPECT_EQ(err("pos_write_off_session", {{"sessionId", s}, {"reason", "   "}}), "kayba yazma gerekçesi zorunlu");
    const auto written_off = ok("pos_write_off_session", {{"sessionId", s}, {"reason", "kaçtı"}});
    EXPECT_EQ(written_off["status"], "written_off");
    // Writing off turns the online money into a payment row, so the 40 is kept with the bill and
    // only the rest is a loss.
    EXPECT_EQ(value("SELECT COUNT(*) FROM session_payments WHERE session_local_id = ?1 AND method = 'online' AND "
                    "amount = 40",
                    s),
              1);
    // A repeat answers the same bill, and a null approverPin counts the same as leaving it out.
    EXPECT_EQ(ok("pos_write_off_session", {{"sessionId", s}, {"reason", "kaçtı"}, {"approverPin", nullptr}}),
              written_off);
    // Two calls have left two rows by now, unlike the close, where a repeat leaves the queue at
    // one.
    EXPECT_EQ(
        value("SELECT COUNT(*) FROM sync_queue WHERE operation = 'session.write_off' AND entity_local_id = ?1", s), 2);
    EXPECT_EQ(err("pos_close_session", close_args(s)), "kayba yazılmış adisyon kapatılamaz (önce geri açın)");

    const auto reopened = ok("pos_reopen_session", {{"sessionId", s}, {"reason", "yanlışlık"}});
    EXPECT_EQ(reopened["status"], "open");
    // The first reopening counts the revision up to 1, and the 40 paid online is still credited.
    EXPECT_EQ(reopened["reopen_rev"], 1);
    EXPECT_EQ(reopened["online_paid"], 40.0);
    EXPECT_EQ(err("pos_reopen_session", {{"sessionId", 999}, {"reason", "x"}}), "adisyon bulunamadi: 999");

    // The online 40 covers part of the 100, so the cash close adds a second payment row. A
    // correction that swaps one method for another has no single row to change.
    ASSERT_EQ(ok("pos_close_session", close_args(s))["status"], "closed");
    EXPECT_EQ(err("pos_change_session_payment", {{"sessionId", s}, {"newMethod", "kart"}}),
              "bölünmüş/parçalı ya da cari kapanış — geri açıp yeniden kapatın")
        << "the QR money and the cash are two rows";

    // A bill paid in one piece, which is the kind that can be corrected.
    const auto cash = bill(80);
    ASSERT_EQ(ok("pos_close_session", close_args(cash))["status"], "closed");
    {
        // Marks a sync pass as running for as long as pass lives. A second entry on the same store
        // fails until then.
        auto pass = sync::SyncFlight::enter(*store);
        ASSERT_TRUE(pass);
        EXPECT_TRUE(sync::sync_in_flight(*store));
        EXPECT_FALSE(sync::SyncFlight::enter(*store)) << "one pass per store";
        EXPECT_EQ(err("pos_change_session_payment", {{"sessionId", cash}, {"newMethod", "kart"}}),
                  "Senkronizasyon şu an çalışıyor — birkaç saniye bekleyip tekrar deneyin.");
        // The refused correction has left the method as it was.
        EXPECT_EQ(value<std::string>("SELECT payment_method FROM sessions WHERE local_id = ?1", cash), "nakit");
    }
    EXPECT_FALSE(sync::sync_in_flight(*store)) << "the entry goes with the pass";
    // The same bill can be corrected once the pass is over. The provider is sent with blanks
    // around it and stored trimmed.
    const auto corrected = ok("pos_change_session_payment",
                              {{"sessionId", cash}, {"newMethod", "meal_card"}, {"mealCardProvider", " Sodexo "}});
    EXPECT_EQ(corrected["status"], "closed");
    EXPECT_EQ(value<std::string>("SELECT method || ' ' || meal_card_provider FROM session_payments WHERE "
                                 "session_local_id = ?1",
                                 cash),
              "meal_card Sodexo");
    // The correction leaves the bill with a single close row in the queue, not a second one beside
    // the old.
    EXPECT_EQ(close_rows(cash), 1);
}

}  // namespace
}  // namespace tavolin::app
