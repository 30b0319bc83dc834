/*
 * Tests what can happen to a stored pay-later counter sale: being edited, with or without a new
 * ticket, and being moved to a table. A test makes its sale with sold(), sends the edit or move
 * command and compares the answer with the rows in orders, sessions and sync_queue. Moves also
 * involve a fake cloud, which is asked to claim the table; its answers are scripted before the
 * call and its recorded requests are read after it. The claim tests call pair() first, because it
 * gives the app the cloud's address and a device token.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/pos_commands/counter_commands.hpp"
#include "core/pos/outbox/outbox.hpp"
#include "tests/app/pos_commands/printer_fixture.hpp"
#include "tests/support/fake_cloud.hpp"

namespace tavolin::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::Answer;

constexpr std::string_view kClaimPath = "/api/v1/pos/sessions/claim";
constexpr std::string_view kCut = "\x1D\x56\x00";

// Counts the documents that have reached a printer so far. A count taken before a call gives the
// number to wait for after it.
std::size_t cuts(const std::string& bytes) {
    std::size_t n = 0;
    for (auto at = bytes.find(kCut); at != std::string::npos; at = bytes.find(kCut, at + 1)) ++n;
    return n;
}

// The edit and the move through the dispatcher, printing to the fixture's fake printers and claiming tables at a
// fake cloud; counter sales are paid later.
class CounterEditCommandsTest : public testing::PrinterCommandFixture {
protected:
    void SetUp() override {
        start_with_printers(&register_counter_commands);
        // Runs before the first sale, so the outbox columns are in place when a command queues a
        // row.
        ASSERT_TRUE(store->with_unit([](store::Connection& c) { return outbox::ensure_outbox_columns(c); }));
        sql("INSERT INTO day_sessions (z_no, opened_at) VALUES (1, '2026-03-01T06:00:00+00:00')");
        sql("INSERT INTO menu_items (id, name, price, uid) VALUES (1, 'Kofte', 120, 'u-1')");
        // Only an order that is not yet paid can be moved to a table, so the sales here must stay
        // unpaid.
        sql("INSERT INTO meta (key, value) VALUES ('counter_pay_mode', 'pay_later')");
        base = cloud.start();
        // An empty address means that the fake cloud did not start, and the claim tests would have
        // nothing to talk to.
        ASSERT_FALSE(base.empty());
    }
    void TearDown() override {
        // The fixture goes down first, while the cloud it may still be calling is up. The
        // unreachable-cloud test has already stopped the cloud by then, so stop() runs twice
        // there.
        PrinterCommandFixture::TearDown();
        cloud.stop();
    }

    void pair() {
        // The new config replaces the old one as a whole, so the two printers are listed again on
        // the fixture's ports; without them the sales would have nowhere to print.
        config::Config c;
        c.target = "kitchen";
        c.printers = {testing::network_printer("kitchen", kitchen_port, true),
                      testing::network_printer("bar", bar_port, false)};
        c.api_base = base;
        c.device_token = "cihaz-belirteci";
        agent::agent_set_config(*agent, std::move(c));
    }
    void table(std::int64_t id) {
        // {0} is used twice, so the table number equals the id and the error texts and rows of a
        // case are easy to match.
        sql(fmt::format("INSERT INTO tables (id, table_no, updated_at) VALUES ({0}, '{0}', 'x')", id));
    }
    static json kofte(std::int64_t qty = 1) {
        return json{{"menu_item_id", 1}, {"name", "Kofte"}, {"qty", qty}, {"unit_price", 120}};
    }
    // A sale with its ticket printed; its local id.
    std::int64_t sold() {
        // Taken before the sale, because documents from earlier sales in the same test are still
        // counted.
        const std::size_t before = cuts(kitchen.bytes());
        auto a = call("pos_create_order_counter", {{"input", {{"payment_method", "nakit"}, {"items", {kofte()}}}}});
        // EXPECT and not ASSERT, because gtest's fatal checks can only be used in functions that
        // return void.
        EXPECT_TRUE(a) << a.error();
        EXPECT_TRUE(kitchen.wait_for_documents(before + 1, 5s));
        // A failed sale gives 0, so the test goes on and its next command fails on an id that no
        // order has.
        return a ? (*a)["local_id"].get<std::int64_t>() : 0;
    }
    // Builds the arguments of an edit. A discarded json value means "leave reprint out", which
    // keeps that case apart from null, since null is sent as a value of its own.
    static json edit_args(std::int64_t id, json reprint, std::int64_t qty = 2) {
        json args{{"orderId", id}, {"input", {{"payment_method", "kart"}, {"items", {kofte(qty)}}}}};
        if (!reprint.is_discarded()) args["reprint"] = std::move(reprint);
        return args;
    }
    json convert_args(std::int64_t id, std::int64_t table_id) {
        return json{{"orderId", id}, {"tableId", table_id}, {"guestCount", 2}};
    }

    test::FakeCloud cloud;
    std::string base;
};

// Goes through the reprint argument from missing, to wrong type, to false, to true, and ends with
// a printer that refuses. An edit is stored before its ticket is tried, so only a refused argument
// leaves the order as it was.
TEST_F(CounterEditCommandsTest, AnEditPrintsOnlyWhenAskedAndAPrintFailureKeepsTheEdit) {
    const auto id = sold();
    EXPECT_EQ(err("pos_update_order", edit_args(id, json(json::value_t::discarded))),
              invalid_argument_error("pos_update_order", "reprint", "eksik"));
    // A string, a number and null are refused alike, with no conversion to true or false. Only the
    // start of the message is fixed; the detail after it is left open.
    for (const json& bad : {json("evet"), json(1), json(nullptr)}) {
        EXPECT_TRUE(err("pos_update_order", edit_args(id, bad))
                        .starts_with(invalid_argument_error("pos_update_order", "reprint", "")))
            << bad.dump();
    }
    // The revision is still null or 0, which COALESCE makes equal.
    EXPECT_EQ(count("SELECT COALESCE(updated_rev, 0) FROM orders"), 0) << "a refused call does not run";

    const std::size_t printed = cuts(kitchen.bytes());
    auto quiet = call("pos_update_order", edit_args(id, false));
    ASSERT_TRUE(quiet) << quiet.error();
    // Two portions at 120. The method changes from the sale's "nakit" to "kart" in the same edit.
    EXPECT_EQ((*quiet)["total"], 240.0);
    EXPECT_EQ((*quiet)["payment_method"], "kart");
    EXPECT_EQ(cuts(kitchen.bytes()), printed) << "reprint false prints nothing";

    // Every edit in this test uses a different quantity, so the stored value shows which one was
    // applied last.
    auto loud = call("pos_update_order", edit_args(id, true, 3));
    ASSERT_TRUE(loud) << loud.error();
    EXPECT_TRUE(kitchen.wait_for_documents(printed + 1, 5s));

    kitchen.set_mode(test::PrinterMode::refuse);
    const std::string failed = err("pos_update_order", edit_args(id, true, 4));
    EXPECT_TRUE(failed.starts_with("Siparis guncellendi ancak yazici hatasi: ")) << failed;
    // Three edits were accepted: the quiet one, the printed one and the one whose print failed.
    // The four refused calls raised nothing.
    EXPECT_EQ(count("SELECT updated_rev FROM orders"), 3) << "the edit stays";
    EXPECT_EQ(count("SELECT qty FROM order_items"), 4);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE operation = 'order.update'"), 3);
}

// Only the cloud's refusal stops a move; every other answer, or none, lets it go on.
TEST_F(CounterEditCommandsTest, TheTableClaimDecidesOnlyWhenItRefuses) {
    pair();
    struct Case {
        std::int64_t table_id;
        Answer answer;
        std::string error;  // empty: the move goes through
    };
    // A 409 with a message hands that message to the user, and a 409 with an empty body falls back
    // to a fixed text. Success, a server error and a dropped connection let the move go on.
    const std::vector<Case> cases = {
        {1, Answer::json(409, {{"message", "Masa 1 kasa 2'de açık"}}), "Masa 1 kasa 2'de açık"},
        {2, Answer::text(409, ""), "Bu masa başka bir terminalde açık."},
        {3, Answer::json(200, json::object()), ""},
        {4, Answer::json(500, {{"message", "iç hata"}}), ""},
        {5, Answer::dropped(), ""},
    };
    for (const auto& c : cases) {
        // A fresh table and a fresh sale per case, so a move that went through cannot get in the
        // way of the next one.
        table(c.table_id);
        const auto id = sold();
        cloud.script("POST", std::string(kClaimPath), c.answer);
        const auto answer = call("pos_convert_counter_to_session", convert_args(id, c.table_id));
        // Asserted for every case, so a move that went through without asking the cloud would fail
        // here as well.
        const auto sent = cloud.last("POST", kClaimPath);
        ASSERT_TRUE(sent) << c.table_id;
        EXPECT_EQ(sent->json(), json({{"table_id", c.table_id}}));
        EXPECT_EQ(sent->header("Authorization"), "Bearer cihaz-belirteci");
        const std::string where = " WHERE local_id = " + std::to_string(id);
        if (c.error.empty()) {
            ASSERT_TRUE(answer) << c.table_id << ": " << answer.error();
            EXPECT_EQ((*answer)["table_id"], c.table_id);
            // A moved order is not deleted: it becomes void and points to the session that took it
            // over.
            EXPECT_EQ(count("SELECT COUNT(*) FROM orders WHERE status = 'void' AND converted_to_session_id = " +
                            std::to_string((*answer)["local_id"].get<std::int64_t>()) +
                            " AND local_id = " + std::to_string(id)),
                      1);
        } else {
            // If the move went through by mistake, its answer is compared instead, so the failure
            // message shows what came back.
            EXPECT_EQ(answer ? answer->dump() : answer.error(), c.error) << c.table_id;
            // After a refusal the order must be just as movable as before: not void and tied to no
            // session.
            EXPECT_EQ(count("SELECT COUNT(*) FROM orders WHERE status != 'void' AND converted_to_session_id IS NULL "
                            "AND local_id = " +
                            std::to_string(id)),
                      1);
            EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE table_id = " + std::to_string(c.table_id)), 0);
        }
    }
    // Tables 3, 4 and 5 got a session; the two refused ones did not.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 3);
}

// A move refused here, and a repeat to the table the order already went to, ask the cloud for nothing.
TEST_F(CounterEditCommandsTest, LocalRefusalsAndRepeatsMakeNoClaim) {
    pair();
    table(5);
    const auto id = sold();
    // Table 77 was never added, so the move fails on local data before any request is sent.
    EXPECT_EQ(err("pos_convert_counter_to_session", convert_args(id, 77)), "masa bulunamadi: 77");
    sql(fmt::format("UPDATE orders SET payment_status = 'paid' WHERE local_id = {}", id));
    EXPECT_EQ(err("pos_convert_counter_to_session", convert_args(id, 5)),
              "yalnız öde-sonra (henüz tahsil edilmemiş) tezgah siparişleri masaya taşınabilir");
    EXPECT_EQ(cloud.count("POST", kClaimPath), 0u);

    // Making the order unpaid again shows that its payment state was what blocked the move.
    sql(fmt::format("UPDATE orders SET payment_status = 'unpaid' WHERE local_id = {}", id));
    auto first = call("pos_convert_counter_to_session", convert_args(id, 5));
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(cloud.count("POST", kClaimPath), 1u);
    auto again = call("pos_convert_counter_to_session", convert_args(id, 5));
    ASSERT_TRUE(again) << again.error();
    // The repeat answers with the session the first move opened, so a client may send the move
    // again after losing the answer.
    EXPECT_EQ((*again)["local_id"], (*first)["local_id"]);
    EXPECT_EQ(cloud.count("POST", kClaimPath), 1u) << "a repeat claims nothing";
    // One row per operation, all from the first move; the repeat queues nothing.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE operation IN ('order.status', 'session.create', "
                    "'order.create')"),
              3);
}

// A cloud that does not listen at all never holds up the move.
TEST_F(CounterEditCommandsTest, AnUnreachableCloudMovesLocally) {
    pair();
    // Stopped after pairing, so the app still has an address and a token and really tries to reach
    // a cloud that is gone.
    cloud.stop();
    table(5);
    const auto id = sold();
    auto moved = call("pos_convert_counter_to_session", convert_args(id, 5));
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ((*moved)["status"], "open");
    // The session holds the moved sale as its one order.
    EXPECT_EQ((*moved)["orders"].size(), 1u);
}

}  // namespace
}  // namespace tavolin::app
