/*
 * Follows a document from the choice of a printer to the bytes on a local TCP connection, with a
 * fake printer that can accept, refuse, stall or hang up. A print leaves up to three traces, which
 * the tests compare: the bytes received, a row in print_log, and the printer object kept in the
 * agent's cache under its target. Success keeps the object and failure evicts it, so that the next
 * print connects anew. The timing tests replace the fixture's agent with one whose deadlines suit
 * the case, and then set the printer's mode.
 */
#include "core/pos/printing/printing.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/pos/printing/print_log.hpp"
#include "core/printer/renderer.hpp"
#include "tests/core/pos/store/store_test_support.hpp"
#include "tests/support/fake_printer.hpp"

namespace tavolin::printing {
namespace {

using namespace std::chrono_literals;
namespace st = store::testing;
using test::FakePrinter;
using test::PrinterMode;

config::PrinterEntry entry(std::string target, bool is_default, std::string type, std::optional<std::string> address,
                           std::uint16_t port = 9100) {
    return config::PrinterEntry{std::move(target), std::nullopt, is_default,
                                config::PrinterConfig{std::move(type), std::move(address), port, {}, {}}};
}

// The production deadline of one whole print, beside the transport's own deadlines.
TEST(PrintDefaults, TheWholePrintDeadlineIsThirtySeconds) { EXPECT_EQ(kPrintTimeout, 30s); }

TEST(SelectPrinter, ExactTargetThenFirstDefaultThenFirst) {
    const std::vector<config::PrinterEntry> entries = {entry("bar", false, "usb", {}), entry("kasa", true, "tcp", "a"),
                                                       entry("kitchen", false, "tcp", "b"),
                                                       entry("kitchen", true, "tcp", "c")};
    // Addresses are compared, since the result points into the caller's list and is valid no
    // longer than that list.
    EXPECT_EQ(select_printer(entries, "kitchen"), &entries[2]);  // the first of two with the same target
    EXPECT_EQ(select_printer(entries, "Kitchen"), &entries[1]);  // case-sensitive: falls to the default
    std::vector<config::PrinterEntry> no_default = {entries[0], entries[2]};
    no_default[1].is_default = false;
    // No entry is named terrace and none is a default, so the first one is taken, whatever its
    // type.
    EXPECT_EQ(select_printer(no_default, "terrace"), &no_default[0]);
    EXPECT_EQ(select_printer({}, "kitchen"), nullptr);
}

TEST(PrintLabel, OrderNumberThenTableNumber) {
    struct Case {
        std::optional<json::Json> order_no;
        std::optional<json::Json> table_no;
        std::optional<std::string> want;
    };
    // The order number wins over the table. An empty string counts as missing, so "" with table 12
    // gives "Masa 12", and "" alone gives no label. A value that is neither text nor number
    // appears as its JSON text, as in "Masa [1]".
    const std::vector<Case> cases = {
        {json::Json(17), json::Json("5"), "#17"},        {std::nullopt, json::Json("5"), "Masa 5"},
        {json::Json(""), json::Json(12), "Masa 12"},     {json::Json(""), std::nullopt, std::nullopt},
        {json::Json("A-0007"), std::nullopt, "#A-0007"}, {std::nullopt, json::Json::array({1}), "Masa [1]"},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        printer::PayloadMeta meta;
        meta.order_no = c.order_no;
        meta.table_no = c.table_no;
        EXPECT_EQ(print_label(meta), c.want);
    }
}

// One print_log row as the tests compare it, with SQL NULL as nullopt. The id and the times are
// left out because they differ from run to run.
struct LogRow {
    std::string kind;
    std::optional<std::string> label;
    std::int64_t ok;
    std::optional<std::string> error;
    std::optional<std::string> target;
    friend bool operator==(const LogRow&, const LogRow&) = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of LogRow;
// without it a failed comparison would not show the fields in readable form.
void PrintTo(const LogRow& r, std::ostream* os) {
    *os << r.kind << "|" << r.label.value_or("NULL") << "|" << r.ok << "|" << r.error.value_or("NULL") << "|"
        << r.target.value_or("NULL");
}

class PrintingTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = st::open_ok(dir_ / "sorvata_pos.db");
        ASSERT_TRUE(opened);
        store_ = std::make_shared<store::StoreHandle>(std::move(*opened));
        port_ = fake_.start();
        ASSERT_NE(port_, 0);
        printer::TransportOptions transport;
        // Short, so that a test with a stalled printer fails its write after 200 ms.
        transport.deadlines.tcp_write = 200ms;
        // The stalled cases send megabytes: their deadline must not grow with them.
        transport.deadlines.tcp_write_bytes_per_second = std::numeric_limits<std::size_t>::max();
        agent_ = std::make_unique<agent::AgentHandle>(transport);
        config_.target = "kitchen";
        config_.printers = {entry("kitchen", true, "network", "127.0.0.1", port_)};
        payload_.kind = "order_ticket";
        // This number is where the label "#17" in the expected rows comes from.
        payload_.meta.order_no = json::Json(17);
        printer::PayloadItem item;
        item.qty = 2;
        item.name = "Çay";
        item.line_total = 40.0;
        payload_.items.push_back(item);
    }
    void TearDown() override {
        // Members are destroyed after TearDown, so without this reset the agent and its cached
        // printers would outlive the fake printer's stop.
        agent_.reset();
        fake_.stop();
    }

    // Takes the store's lock itself, so the caller must not be holding it. The rows come in
    // insertion order, which makes back() the latest print.
    std::vector<LogRow> log_rows() {
        std::vector<LogRow> out;
        auto guard = store_->lock();
        auto stmt = guard->prepare("SELECT kind, label, ok, error, target FROM print_log ORDER BY id");
        EXPECT_TRUE(stmt);
        while (stmt->step().value_or(false)) {
            out.push_back({*stmt->get<std::string>(0), *stmt->get<std::optional<std::string>>(1),
                           *stmt->get<std::int64_t>(2), *stmt->get<std::optional<std::string>>(3),
                           *stmt->get<std::optional<std::string>>(4)});
        }
        return out;
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

    // Declared before store_ and so destroyed after it: the directory outlives the open database.
    st::TempDir dir_;
    std::shared_ptr<store::StoreHandle> store_;
    FakePrinter fake_;
    std::uint16_t port_ = 0;
    std::unique_ptr<agent::AgentHandle> agent_;
    config::Config config_;
    printer::Payload payload_;
};

TEST_F(PrintingTest, RenderedBytesArriveExactlyAndTheRowRecordsTheDocument) {
    auto printed = print_to_target(*agent_, store_.get(), config_, payload_);
    ASSERT_TRUE(printed) << printed.error();
    const printer::Bytes want = render_for_printer(payload_, config_.width);
    // The print can return before the fake printer has read everything, so the bytes are compared
    // after this wait. The expected length includes the status requests, which arrive after the
    // document.
    ASSERT_TRUE(fake_.wait_for_bytes(want.size() + test::kStatusRequests.size(), 5s));
    EXPECT_EQ(fake_.bytes(), std::string(want.begin(), want.end()) + test::kStatusRequests);
    EXPECT_EQ(log_rows(), (std::vector<LogRow>{{"order_ticket", "#17", 1, std::nullopt, "kitchen"}}));
    EXPECT_EQ(agent_->printer_cache().cached_targets(), std::vector<std::string>{"kitchen"});
}

TEST_F(PrintingTest, TransportFailuresGiveTheirTextAndAFailedRowAndEvictTheObject) {
    struct Case {
        PrinterMode mode;
        std::size_t size;               // a large document where the failure only shows under load
        std::vector<std::string> want;  // any of these
    };
    const std::vector<Case> cases = {
        {PrinterMode::refuse, 0, {"yazici baglanamadi: " + address() + ": Connection refused"}},
        {PrinterMode::stall, 4 << 20, {"yazici yazma timeout"}},
        {PrinterMode::close_on_accept,
         4 << 20,
         {"yazici yazma hatasi: Connection reset by peer", "yazici yazma hatasi: Broken pipe"}},
    };
    for (const auto& c : cases) {
        fake_.set_mode(c.mode);
        printer::Payload doc = payload_;
        // 4 << 20 is 4,194,304 bytes, more than the socket buffers are expected to hold. A small
        // document could be taken by the kernel whole, and the print would succeed although nobody
        // reads it. The refused case fails at connect, so its size does not matter.
        if (c.size > 0) doc.note = std::string(c.size, 'x');
        auto printed = print_payload(*agent_, store_.get(), config_, doc, "kitchen");
        ASSERT_FALSE(printed);
        // When the peer hangs up in the middle of a write, timing decides whether the system
        // reports a reset or a broken pipe, so both texts are accepted.
        EXPECT_NE(std::find(c.want.begin(), c.want.end(), printed.error()), c.want.end()) << printed.error();
        auto rows = log_rows();
        ASSERT_FALSE(rows.empty());
        // The row holds the very text that the caller got.
        EXPECT_EQ(rows.back(), (LogRow{"order_ticket", "#17", 0, printed.error(), "kitchen"}));
        EXPECT_TRUE(agent_->printer_cache().cached_targets().empty()) << printed.error();
    }
    // Back to normal, the next print builds the object again and keeps it.
    fake_.set_mode(PrinterMode::accept);
    ASSERT_TRUE(print_payload(*agent_, store_.get(), config_, payload_, "kitchen"));
    EXPECT_EQ(agent_->printer_cache().cached_targets(), std::vector<std::string>{"kitchen"});
}

// What the status screen says of the printer is what the last document did.
TEST_F(PrintingTest, ReadinessFollowsTheLastDocument) {
    // The printer is configured and reachable, but no document has gone through yet, so it does
    // not count as ready.
    EXPECT_FALSE(agent_->printer_readiness().printer_ready);
    ASSERT_TRUE(print_to_target(*agent_, store_.get(), config_, payload_));
    EXPECT_TRUE(agent_->printer_readiness().printer_ready);
    EXPECT_EQ(agent_->printer_readiness().last_printer_error, std::nullopt);

    fake_.set_mode(PrinterMode::refuse);
    auto refused = print_to_target(*agent_, store_.get(), config_, payload_);
    ASSERT_FALSE(refused);
    EXPECT_FALSE(agent_->printer_readiness().printer_ready);
    EXPECT_EQ(agent_->printer_readiness().last_printer_error, refused.error());

    fake_.set_mode(PrinterMode::accept);
    ASSERT_TRUE(print_to_target(*agent_, store_.get(), config_, payload_));
    EXPECT_TRUE(agent_->printer_readiness().printer_ready);
}

TEST_F(PrintingTest, WithoutPrintersTheConfiguredTargetIsNamedAndLogged) {
    config_.printers.clear();
    auto printed = print_to_target(*agent_, store_.get(), config_, payload_);
    ASSERT_FALSE(printed);
    EXPECT_EQ(printed.error(), "kitchen hedefi icin yazici tanimlanmadi");
    EXPECT_EQ(log_rows(), (std::vector<LogRow>{{"order_ticket", "#17", 0, printed.error(), "kitchen"}}));
    // The drawer finds its printer by the same target and fails with the same text, but it writes
    // no row: the count stays at the one from the print.
    EXPECT_EQ(open_cash_drawer(*agent_, config_).error(), "kitchen hedefi icin yazici tanimlanmadi");
    EXPECT_EQ(log_rows().size(), 1u);
}

TEST_F(PrintingTest, BuildFailureIsLoggedAndNothingIsCached) {
    // The entry is found by its exact target, so the failure comes from building the printer
    // object for an unknown type, before there is anything to connect to or to cache.
    config_.printers = {entry("kitchen", false, "serial", std::nullopt)};
    auto printed = print_to_target(*agent_, store_.get(), config_, payload_);
    EXPECT_EQ(printed.error(), "bilinmeyen yazici tipi: serial");
    EXPECT_EQ(log_rows().back().ok, 0);
    EXPECT_TRUE(agent_->printer_cache().cached_targets().empty());
}

TEST_F(PrintingTest, FallbackTargetsNameTheEntryOrTheRequestedTarget) {
    config_.target = "terrace";
    // No entry is called terrace, so the default, kitchen, is used, and the row names the entry
    // that printed.
    ASSERT_TRUE(print_to_target(*agent_, store_.get(), config_, payload_));
    // Here the target is given by the caller: the same kitchen entry prints, but the row keeps the
    // requested name, bar.
    ASSERT_TRUE(print_payload(*agent_, store_.get(), config_, payload_, "bar"));
    auto rows = log_rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].target, "kitchen");
    EXPECT_EQ(rows[1].target, "bar");
    // Both share the chosen entry's slot.
    EXPECT_EQ(agent_->printer_cache().cached_targets(), std::vector<std::string>{"kitchen"});
}

TEST_F(PrintingTest, DrawerPulseIsTheFiveBytesWithoutARow) {
    ASSERT_TRUE(open_cash_drawer(*agent_, config_));
    ASSERT_TRUE(fake_.wait_for_bytes(5 + test::kStatusRequests.size(), 5s));
    // The explicit length keeps the zero byte. Built from the bare literal, the string would end
    // after its first two bytes.
    EXPECT_EQ(fake_.bytes(), std::string("\x1B\x70\x00\x19\xFA", 5) + test::kStatusRequests);
    EXPECT_TRUE(log_rows().empty());
}

TEST_F(PrintingTest, DeadlineAbandonsTheSendEvictsTheSlotAndLeavesNoRow) {
    fake_.set_mode(PrinterMode::stall);
    // The transport's own write deadline is far away; the print deadline cuts it off.
    printer::TransportOptions transport;
    agent_ = std::make_unique<agent::AgentHandle>(transport);
    printer::Payload big = payload_;
    big.note = std::string(4 << 20, 'x');
    const auto start = std::chrono::steady_clock::now();
    // There are two levels of result: an empty optional means that the deadline passed, while a
    // value holds the print's own success or error.
    auto result = with_print_timeout(*agent_, store_.get(), config_, big, 300ms);
    EXPECT_FALSE(result.has_value());
    EXPECT_TRUE(log_rows().empty());
    // The cache is free again at once, and the slot is gone.
    EXPECT_TRUE(agent_->printer_cache().cached_targets().empty());
    // The bound is loose for slow machines, but it would still catch a cache that stays blocked by
    // the abandoned send.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

    fake_.set_mode(PrinterMode::accept);
    auto next = with_print_timeout(*agent_, store_.get(), config_, payload_, 5s);
    // The optional has to be checked before it is opened on the next line.
    ASSERT_TRUE(next.has_value());
    EXPECT_TRUE(*next) << next->error();
    // This row belongs to the second print; the abandoned one has not added its own in the
    // meantime.
    EXPECT_EQ(log_rows().size(), 1u);
}

TEST_F(PrintingTest, AStalledPrinterHoldsUpOnlyItsOwnTarget) {
    // The kitchen printer reads nothing; the bar print goes out meanwhile on its own thread.
    printer::TransportOptions transport;
    // The bar print has to finish within these 2 s, while the kitchen is still stuck in its write.
    transport.deadlines.tcp_write = 2s;
    transport.deadlines.tcp_write_bytes_per_second = std::numeric_limits<std::size_t>::max();
    agent_ = std::make_unique<agent::AgentHandle>(transport);
    FakePrinter bar;
    const auto bar_port = bar.start();
    config_.printers.push_back(entry("bar", false, "network", "127.0.0.1", bar_port));
    fake_.set_mode(PrinterMode::stall);
    printer::Payload big = payload_;
    big.note = std::string(4 << 20, 'x');
    // launch::async gives the print a real thread. A deferred one would not start until get(), and
    // the wait for a connection would run out.
    auto kitchen =
        std::async(std::launch::async, [&] { return print_payload(*agent_, store_.get(), config_, big, "kitchen"); });
    // The bar print must not start before the kitchen's send is under way, or the test would prove
    // nothing.
    ASSERT_TRUE(fake_.wait_for_connections(1, 5s));
    auto on_bar = print_payload(*agent_, store_.get(), config_, payload_, "bar");
    EXPECT_TRUE(on_bar) << on_bar.error();
    // A wait of zero just asks for the state: timeout means that the kitchen print is still
    // running. The get() below then waits until its write deadline ends it.
    EXPECT_EQ(kitchen.wait_for(0s), std::future_status::timeout) << "the bar print did not wait for the kitchen";
    EXPECT_EQ(kitchen.get().error(), "yazici yazma timeout");
    EXPECT_EQ(log_rows().size(), 2u);
    bar.stop();
}

TEST_F(PrintingTest, DocumentsWaitingForAnUnreachablePrinterShareItsFailure) {
    // A printer that never completes the handshake: the first document waits out the connect deadline, the ones
    // queued behind it answer with the same text at once, and a document sent afterwards tries again.
    printer::TransportOptions transport;
    transport.deadlines.tcp_connect = 400ms;
    agent_ = std::make_unique<agent::AgentHandle>(transport);
    fake_.set_mode(PrinterMode::backlog_full);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::future<PrintResult>> sends;
    // All six run on threads of their own and compete for the same target, so those that do not
    // come first queue behind the one that is connecting.
    for (int i = 0; i < 6; ++i) {
        sends.push_back(std::async(std::launch::async,
                                   [&] { return print_payload(*agent_, store_.get(), config_, payload_, "kitchen"); }));
    }
    for (auto& sent : sends) {
        auto result = sent.get();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "yazici baglanti timeout: " + address());
    }
    // At most two connect deadlines: a send that arrived after the first attempt began may make a second.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    // The failure is shared but the log is not: each of the six documents has its own row.
    EXPECT_EQ(log_rows().size(), 6u);

    fake_.set_mode(PrinterMode::accept);
    // The shared failure covers the documents that were waiting at the time. It is not remembered,
    // so this one connects and prints.
    auto after = print_payload(*agent_, store_.get(), config_, payload_, "kitchen");
    EXPECT_TRUE(after) << after.error();
}

TEST_F(PrintingTest, ADocumentGivenUpBeforeItsTurnDoesNotFailTheOnesBehindIt) {
    // A big document holds the kitchen's thread on a printer that reads nothing; a second one is given up while it
    // waits, and a third is queued after it. The second's turn ends before any connect: the third still prints.
    printer::TransportOptions transport;
    // Long enough for the 100 ms print to be given up, and the third to be queued, while the big
    // document still holds the thread.
    transport.deadlines.tcp_write = 3s;
    transport.deadlines.tcp_write_bytes_per_second = std::numeric_limits<std::size_t>::max();
    agent_ = std::make_unique<agent::AgentHandle>(transport);
    fake_.set_mode(PrinterMode::stall);
    printer::Payload big = payload_;
    big.note = std::string(4 << 20, 'x');
    auto holding =
        std::async(std::launch::async, [&] { return print_payload(*agent_, store_.get(), config_, big, "kitchen"); });
    ASSERT_TRUE(fake_.wait_for_connections(1, 5s));
    EXPECT_FALSE(with_print_timeout(*agent_, store_.get(), config_, payload_, 100ms).has_value());
    // This call blocks until the big document runs into its 3 s deadline. The printer still reads
    // nothing then, but a document this small fits into the socket buffers and its write succeeds.
    auto behind = print_payload(*agent_, store_.get(), config_, payload_, "kitchen");
    EXPECT_TRUE(behind) << behind.error();
    EXPECT_EQ(holding.get().error(), "yazici yazma timeout");
    // The first connection was the big document's and went with its failure, so the third document
    // had to open a second.
    EXPECT_TRUE(fake_.wait_for_connections(2, 5s));
}

TEST_F(PrintingTest, FailureViewsListNewestFirstAndCountToday) {
    const SysTime now = std::chrono::system_clock::now();
    {
        auto guard = store_->lock();
        // 48 hours back is an earlier day at whatever hour the test runs, so this row is listed
        // among the failures but not counted for today.
        ASSERT_TRUE(insert_print_log(guard.conn(), "bill", "Masa 3", false, "eski", "kasa", now - 48h));
        ASSERT_TRUE(insert_print_log(guard.conn(), "bill", std::nullopt, true, std::nullopt, "kasa", now));
        ASSERT_TRUE(insert_print_log(guard.conn(), "agent_job", "job:42", false, "yok", "kitchen", now));
        ASSERT_TRUE(insert_print_log(guard.conn(), "order_ticket", "#5", false, "x", std::nullopt, now));
    }
    auto guard = store_->lock();
    auto all = recent_print_failures(guard.conn(), 30);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 3u);
    // Rows 42 and #5 have the same time, so their order shows that the later insert comes first.
    // The successful bill is missing from the list.
    EXPECT_EQ((*all)[0].kind, "order_ticket");
    EXPECT_EQ((*all)[0].target, std::nullopt);
    EXPECT_EQ((*all)[1].label, "job:42");
    EXPECT_EQ((*all)[2].error, "eski");
    const auto record = print_failure_json((*all)[1]);
    std::vector<std::string> keys;
    for (const auto& [key, value] : record.items()) keys.push_back(key);
    // The order of the keys is part of the check: they come out as they were put in, not sorted by
    // name.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "kind", "label", "ok", "error", "created_at", "target"}));
    EXPECT_EQ(record["ok"], false);
    EXPECT_EQ(record["label"], "job:42");
    // A missing target is written as null and its key stays in the record.
    EXPECT_TRUE(print_failure_json((*all)[0])["target"].is_null());
    EXPECT_EQ(recent_print_failures(guard.conn(), 0)->size(), 0u);
    EXPECT_EQ(recent_print_failures(guard.conn(), 1)->size(), 1u);
    // A negative limit means no limit, as in SQLite's LIMIT, so -1 gives all three failures.
    EXPECT_EQ(recent_print_failures(guard.conn(), -1)->size(), 3u);
    // The two are job:42 and #5. The same now is used for the inserts and the count, so a run
    // across midnight cannot split them.
    EXPECT_EQ(print_failures_today(guard.conn(), now), 2);
}

}  // namespace
}  // namespace tavolin::printing
