/*
 * Drives the poll that fetches counter orders from the cloud, prints a slip for each and
 * acknowledges the printed ones. A poll runs a sync pass first, then the pull, then the prints,
 * and sends a single acknowledgement at the end. Most tests call one poll directly and look at the
 * requests, the printer bytes, the print log and the captured warnings; one starts the repeating
 * poll and moves the test clock. Orders that did not print are not acknowledged, so the cloud
 * hands them out again.
 */
#include "app/pos_commands/counter_order_poll.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/dispatch/command_helpers.hpp"
#include "core/agent/agent_handle.hpp"
#include "tests/app/pos_commands/printer_fixture.hpp"
#include "tests/core/pos/store/log_capture.hpp"
#include "tests/support/fake_cloud.hpp"
#include "tools/cloud-sim/counter_orders.hpp"

namespace tavolin::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::Answer;

constexpr const char* kPull = "/api/v1/pos/counter-orders/pull";
constexpr const char* kAck = "/api/v1/pos/counter-orders/ack";

// The poll is called directly and needs no commands, so the fixture gets an empty table.
void no_commands(CommandTable&) {}

// An order in the keyed form, with its amounts as strings. The numbers agree: 2 × 10.00 is the
// line total and also the order total. Tests change single fields to make special cases.
json ayran_order(std::int64_t id, std::int64_t order_no) {
    return json{
        {"id", id},
        {"order_no", order_no},
        {"total", "20.00"},
        {"created_at", "x"},
        {"items",
         json::array({{{"name_snapshot", "Ayran"}, {"qty", 2}, {"unit_price", "10.00"}, {"line_total", "20.00"}}})}};
}

// The poll against the fake cloud on loopback, printing to the fixture's fake kitchen printer (the default).
class CounterOrderPollTest : public testing::PrinterCommandFixture {
protected:
    void SetUp() override {
        start_with_printers(&no_commands);
        base = cloud.start();
        ASSERT_FALSE(base.empty());
        // The edit changes nothing; the call is made for the address and the token that configure
        // always sets.
        configure([](config::Config&) {});
        // Replaces the real sync pass. It always fails, so every test that prints also shows that
        // a failed sync does not stop the pull. It can move the test clock forward to act as a
        // slow pass.
        app.state().put(std::make_shared<BackgroundSyncPass>(BackgroundSyncPass{[this](App&, const config::Config&) {
            ++sync_passes;
            if (const int s = sync_advance_secs; s > 0) clock->advance(std::chrono::seconds(s));
            return Status{fail("bulut kapali")};
        }}));
        // The longest a single slip may take to print. The stalled-printer test replaces it with
        // its own value.
        app.state().put(std::make_shared<CounterSlipBound>(CounterSlipBound{5s}));
    }
    void TearDown() override {
        PrinterCommandFixture::TearDown();
        cloud.stop();
    }
    // The fixture's printers with the fake cloud's address and a device token, changed by `edit`.
    template <class Edit>
    void configure(Edit&& edit) {
        // Works on a copy of the current config, so the printers are kept. The edit comes last and
        // can therefore blank the address or the token that was just set.
        config::Config config = *agent::agent_config(*agent);
        config.api_base = base;
        config.device_token = "tok-1";
        edit(config);
        agent::agent_set_config(*agent, config);
    }
    // One scripted answer serves repeated pulls: two tests poll twice after a single call and get
    // the same orders both times.
    void pull_answers(json orders) { cloud.script("GET", kPull, Answer::json(200, {{"orders", std::move(orders)}})); }
    // The raw bodies in the order they were sent, so that the tests can check the order of the ids
    // inside them.
    std::vector<std::string> ack_bodies() {
        std::vector<std::string> out;
        for (const auto& r : cloud.requests("POST", kAck)) out.push_back(r.body);
        return out;
    }
    // One "kind label ok" entry per row, oldest first. The outer COALESCE turns an empty log into
    // an empty text, because group_concat over no rows gives null.
    std::string print_log() {
        return text(
            "SELECT COALESCE(group_concat(r, ','), '') FROM (SELECT kind || ' ' || COALESCE(label, '-') || ' ' "
            "|| ok AS r FROM print_log ORDER BY id)");
    }

    test::FakeCloud cloud;
    std::string base;
    // Atomic because the repeating poll runs its sync passes while the test reads and writes these
    // two values.
    std::atomic<int> sync_passes{0};
    std::atomic<int> sync_advance_secs{0};
    store::testing::LogCapture logs;
};

TEST_F(CounterOrderPollTest, UnreadableOrdersAreSkippedTheOthersPrintAndAreAcknowledgedInPrintOrder) {
    json broken = ayran_order(12, 6);
    // A number where a string is expected makes this order unreadable, while the rest of the list
    // stays good.
    broken["total"] = 30;
    // The same kind of order as a plain array, with its values known by position and not by key.
    // Its id 13 turns up in the acknowledgement and its number 7 on the slip.
    json positional = json::array({13, 7, "12.50", "5.50", nullptr, "x",
                                   json::array({json::array({nullptr, "Ayran", 2, "x", "20.00", nullptr})})});
    pull_answers(json::array({ayran_order(11, 5), broken, positional}));
    cloud.script("POST", kAck, Answer::json(200, {{"ok", true}}));

    counter_order_poll_once(app);

    // The pass reported an error, and the pull still went ahead.
    EXPECT_EQ(sync_passes.load(), 1) << "one sync pass first, its failure dropped";
    std::size_t skipped = 0;
    for (const auto& line : logs.lines())
        skipped += line.find("tezgah siparisi cozulemedi, atlandi: ") != std::string::npos;
    // Only order 12 is reported; the array form is read without a warning.
    EXPECT_EQ(skipped, 1u);
    ASSERT_TRUE(kitchen.wait_for_documents(2, 5s));
    // The slips are read per connection, in the order the connections were made, so the first
    // belongs to order 11 and the second to order 13.
    const auto tickets = kitchen.connections();
    ASSERT_EQ(tickets.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        for (std::string_view want :
             {"TEZGAH FISI", "Tarih   : x", "Garson terminalinden girildi", "2x Ayran", "20,00"}) {
            EXPECT_NE(tickets[i].bytes.find(want), std::string::npos) << i << ": " << want;
        }
    }
    // The number is printed with bold codes around part of the line, which would break up the
    // searched text, so they are taken out first.
    EXPECT_NE(testing::without_bold(tickets[0].bytes).find("Fis No  : #5"), std::string::npos);
    EXPECT_NE(testing::without_bold(tickets[1].bytes).find("Fis No  : #7"), std::string::npos);
    EXPECT_NE(tickets[1].bytes.find("Indirim"), std::string::npos);
    EXPECT_EQ(bar.byte_count(), 0u);
    // The unreadable order has no row at all, since no print was tried for it.
    EXPECT_EQ(print_log(), "counter_slip #5 1,counter_slip #7 1");
    // Both ids go in one request, in print order. Id 12 is missing, so the cloud still holds that
    // order.
    EXPECT_EQ(ack_bodies(), std::vector<std::string>{R"({"ids":[11,13]})"});
    const auto pull = cloud.last("GET", kPull);
    ASSERT_TRUE(pull);
    EXPECT_EQ(pull->query, "limit=25");
    EXPECT_EQ(pull->header("Authorization"), "Bearer tok-1");
}

TEST_F(CounterOrderPollTest, NothingToDoMeansNoPrintNoAckAndNoLogLine) {
    // Four answers that hold no work: a 404, even with orders in its body, an object without the
    // key, a null list, and an object where a list belongs. None of them is treated as a failure.
    cloud.script(
        "GET", kPull,
        {Answer::json(404, {{"orders", json::array({ayran_order(11, 5)})}}), Answer::json(200, json::object()),
         Answer::json(200, {{"orders", nullptr}}), Answer::json(200, {{"orders", json::object({{"id", 1}})}})});
    for (int i = 0; i < 4; ++i) counter_order_poll_once(app);
    EXPECT_EQ(cloud.count("GET", kPull), 4u);
    EXPECT_EQ(cloud.count("POST", kAck), 0u);
    // A short wait, in case a print was started and its bytes are still on the way.
    EXPECT_FALSE(kitchen.wait_for_bytes(1, 100ms));
    EXPECT_TRUE(logs.lines().empty()) << logs.lines().front();

    // Unpaired: no sync pass and no request at all.
    cloud.clear_log();
    sync_passes = 0;
    // An address or a token made only of white space counts as not set.
    for (auto edit : std::vector<void (*)(config::Config&)>{[](config::Config& c) { c.api_base = "  "; },
                                                            [](config::Config& c) { c.device_token = "\t"; }}) {
        // configure sets both values again before the edit, so just one of them is blank in each
        // round.
        configure(edit);
        counter_order_poll_once(app);
    }
    // The third way to be unpaired is having no config at all.
    agent::agent_clear_config(*agent);
    counter_order_poll_once(app);
    EXPECT_TRUE(cloud.requests().empty());
    EXPECT_EQ(sync_passes.load(), 0);
    EXPECT_TRUE(logs.lines().empty());
}

TEST_F(CounterOrderPollTest, FailedPullsAndAcksAreOneWarningEach) {
    // A server error, a success whose body is not JSON, and a connection that is dropped: one kind
    // of failure per poll.
    cloud.script("GET", kPull, {Answer::json(500, {}), Answer::text(200, "<html>"), Answer::dropped()});
    for (int i = 0; i < 3; ++i) counter_order_poll_once(app);
    const auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 3u);
    // The text appears twice because the warning and the error it carries begin with the same
    // words.
    EXPECT_NE(lines[0].find("tezgah siparisleri cekilemedi: tezgah siparisleri cekilemedi: HTTP 500"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find("tezgah siparisleri cekilemedi: "), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("tezgah siparisleri cekilemedi: "), std::string::npos) << lines[2];

    // An acknowledgement answered 404 is done; any other failure is one warning, and the slips may come again.
    pull_answers(json::array({ayran_order(11, 5), ayran_order(13, 7)}));
    // The first poll's acknowledgement gets the 404 and the second poll's gets the 500.
    cloud.script("POST", kAck, {Answer::json(404, {}), Answer::json(500, {})});
    counter_order_poll_once(app);
    // Still the three warnings from the failed pulls: the 404 added none.
    EXPECT_EQ(logs.lines().size(), 3u);
    counter_order_poll_once(app);
    ASSERT_EQ(logs.lines().size(), 4u);
    EXPECT_NE(logs.lines()[3].find("tezgah siparisi ack edilemedi (fis tekrar basilabilir): tezgah siparisi ack "
                                   "edilemedi: HTTP 500"),
              std::string::npos)
        << logs.lines()[3];
    // Two orders printed in each of two polls. The cloud kept handing them out, and the poll does
    // not remember what it has already printed.
    EXPECT_TRUE(kitchen.wait_for_documents(4, 5s));
    EXPECT_EQ(ack_bodies(), (std::vector<std::string>{R"({"ids":[11,13]})", R"({"ids":[11,13]})"}));
}

TEST_F(CounterOrderPollTest, WithoutAPrinterNothingIsAcknowledgedAndTheOrdersComeAgain) {
    // Only the printers are removed; the address and the token stay, so the poll still pulls.
    configure([](config::Config& c) { c.printers.clear(); });
    pull_answers(json::array({ayran_order(11, 5), ayran_order(13, 7)}));
    counter_order_poll_once(app);
    counter_order_poll_once(app);
    const auto lines = logs.lines();
    // Two orders in two polls give four warnings, so the failure of the first order does not keep
    // the second from being tried.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[0].find("tezgah fisi basilamadi (siparis 11): kitchen hedefi icin yazici tanimlanmadi"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find("tezgah fisi basilamadi (siparis 13): kitchen hedefi icin yazici tanimlanmadi"),
              std::string::npos)
        << lines[1];
    EXPECT_EQ(cloud.count("GET", kPull), 2u);
    // With nothing printed, no acknowledgement is sent, not even one with an empty list.
    EXPECT_EQ(cloud.count("POST", kAck), 0u);
    // The log labels slips by order number, 5 and 7, while the warnings name the cloud's ids, 11
    // and 13.
    EXPECT_EQ(print_log(), "counter_slip #5 0,counter_slip #7 0,counter_slip #5 0,counter_slip #7 0");
}

TEST_F(CounterOrderPollTest, AStalledPrinterTimesOutItsSlotIsDroppedAndTheNextOrderIsStillTried) {
    // Long enough for the small slip on a loaded machine (a sanitizer build under a full test run included);
    // only the stalled one runs into it, long before its own write deadline of more than a minute.
    app.state().put(std::make_shared<CounterSlipBound>(CounterSlipBound{8s}));
    // Enough bytes to fill the socket buffers of a printer that reads nothing.
    json big = ayran_order(11, 5);
    // 4 << 20 is 4,194,304 characters, all of which end up in this one slip.
    big["note"] = std::string(4 << 20, 'x');
    pull_answers(json::array({big, ayran_order(13, 7)}));
    cloud.script("POST", kAck, Answer::json(200, {{"ok", true}}));
    // The printer accepts the connection but does not read, so the large write blocks until the
    // bound for a slip runs out.
    kitchen.set_mode(test::PrinterMode::stall);

    counter_order_poll_once(app);

    ASSERT_FALSE(logs.lines().empty());
    EXPECT_NE(logs.lines()[0].find("tezgah fisi basilamadi (siparis 11): baski zaman asimi"), std::string::npos)
        << logs.lines()[0];
    // The second order went out on a connection of its own: the timed-out printer object was not reused.
    EXPECT_TRUE(kitchen.wait_for_connections(2, 60s));
    // Order 11 must not be acknowledged. Whether order 13 is acknowledged is left open, and the
    // loop also passes when no acknowledgement was sent.
    for (const auto& body : ack_bodies()) EXPECT_EQ(body.find("11"), std::string::npos) << body;
    EXPECT_EQ(text("SELECT COALESCE(group_concat(label), '') FROM print_log WHERE label = '#5'"), "")
        << "a print cut off by the deadline leaves no row";
}

// The start of the wait is the point here: with a slow poll, counting from its beginning would
// give a different time for the next one.
TEST_F(CounterOrderPollTest, PollsComeEvery45SecondsCountedFromTheEndOfThePreviousPoll) {
    cloud.script("GET", kPull, Answer::json(404, {}));
    ASSERT_TRUE(start_counter_order_poll(app));
    // The clock is moved only once the poll is asleep, so the 44 seconds count against a wait that
    // has already begun.
    ASSERT_TRUE(clock->wait_for_sleepers(1));
    // 44 seconds must bring no request, and the one second after that brings the first, which
    // fixes the interval at 45.
    clock->advance(44s);
    EXPECT_FALSE(cloud.wait_for_requests("GET", kPull, 1, 100ms));
    // The first poll is slow: its sync pass takes 100 s of the clock.
    sync_advance_secs = 100;
    clock->advance(1s);
    ASSERT_TRUE(cloud.wait_for_requests("GET", kPull, 1, 5s));
    // The sync pass comes before the pull, so once the request has been seen the slow pass is over
    // and the next one can be made quick.
    sync_advance_secs = 0;
    ASSERT_TRUE(clock->wait_for_sleepers(1));
    // The slow pass used up 100 seconds, more than two intervals, yet no second poll followed at
    // once to catch up.
    EXPECT_EQ(cloud.count("GET", kPull), 1u) << "the wait starts when the poll has ended";
    clock->advance(44s);
    EXPECT_FALSE(cloud.wait_for_requests("GET", kPull, 2, 100ms));
    clock->advance(1s);
    EXPECT_TRUE(cloud.wait_for_requests("GET", kPull, 2, 5s));
    EXPECT_EQ(sync_passes.load(), 2);
}

// The stand-in's model behind the routes: an order added there prints once and leaves the list when acknowledged.
TEST_F(CounterOrderPollTest, AnOrderAddedAtTheStandInPrintsOnceAndIsAcknowledged) {
    // The responder keeps its own shared pointer, so the model lives as long as the cloud may call
    // it.
    auto model = std::make_shared<cloud_sim::CounterOrderModel>();
    cloud.set_responder([model](const test::RecordedRequest& r) -> std::optional<Answer> {
        // Tenant 1 and the limit of 25 that the poll asks for in its query.
        if (r.method == "GET" && r.path == kPull) return Answer::json(200, model->pull(1, 25));
        if (r.method == "POST" && r.path == kAck) {
            auto removed = model->ack(1, r.json());
            return removed ? Answer::json(200, {{"ok", true}}) : Answer::json(400, {});
        }
        // No answer from the model for any other route; the fake cloud deals with those itself.
        return std::nullopt;
    });
    // Two at 10 make the 20,00 looked for on the slip below.
    ASSERT_TRUE(
        model->add_json(1, {{"items", json::array({json{{"name", "Ayran"}, {"qty", 2}, {"unit_price", 10}}})}}));
    model->add(2, {{"Çay", 1, 25}});  // another tenant's order is not handed out

    counter_order_poll_once(app);
    // The first poll acknowledged the order, so this one finds an empty list and prints nothing.
    counter_order_poll_once(app);

    ASSERT_TRUE(kitchen.wait_for_documents(1, 5s));
    // The second slip would come from the second poll, so a short wait is given before ruling it
    // out.
    EXPECT_FALSE(kitchen.wait_for_documents(2, 200ms));
    EXPECT_NE(kitchen.bytes().find("2x Ayran"), std::string::npos);
    EXPECT_NE(kitchen.bytes().find("20,00"), std::string::npos);
    EXPECT_EQ(model->waiting(1), 0u);
    EXPECT_EQ(model->acknowledged(1), std::vector<std::int64_t>{1});
    EXPECT_EQ(model->waiting(2), 1u);
    // One acknowledgement from two polls: the empty one sent none.
    EXPECT_EQ(cloud.count("POST", kAck), 1u);
}

}  // namespace
}  // namespace tavolin::app
