/*
 * Runs print jobs through the agent in one process, with printers, cloud and clock replaced by
 * fakes and a real database for the print log. A typical test sets the configured printers, runs a
 * job and compares all that comes out: printer bytes, print_log rows, acknowledgement bodies,
 * history, counters and events. Retries sleep on the fake clock, which the test thread moves while
 * the job runs on a thread of its own. A success leaves its print_log row whether or not the
 * acknowledgement gets through, so a job offered again is acknowledged but not printed. Making a
 * new agent stands for a restart: memory is lost and the database stays.
 */
#include "core/pos/printing/agent_jobs.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/pos/printing/print_log.hpp"
#include "core/printer/renderer.hpp"
#include "core/util/text.hpp"
#include "tests/core/config/support.hpp"
#include "tests/core/pos/store/store_test_support.hpp"
#include "tests/support/fake_cloud.hpp"
#include "tests/support/fake_printer.hpp"

namespace tavolin::printing {
namespace {

using namespace std::chrono_literals;
namespace st = store::testing;
using test::FakePrinter;
using test::PrinterMode;

// Given both to the fake print service and to the configuration, so the two sides agree.
constexpr std::string_view kToken = "tok-123";

// Turns job events into lines of text in the order they arrive. Jobs run on another thread than
// the test, so the list is guarded by a mutex, and both are mutable because the interface's
// methods are const.
class RecordingSink final : public agent::AgentEventSink {
public:
    // Status changes are dropped, which lets tests compare the complete list against job events
    // alone.
    void status_changed(const agent::AgentStatus&) const override {}
    void job_received(std::int64_t id, const std::string& type, const std::string& target) const override {
        add(fmt::format("received {} {} {}", id, type, target));
    }
    // The duration can be compared exactly because time stands still on the fake clock while a job
    // does not sleep: a print at the first attempt takes 0 ms.
    void job_printed(std::int64_t id, std::uint64_t duration_ms) const override {
        add(fmt::format("printed {} {}", id, duration_ms));
    }
    void job_failed(std::int64_t id, const std::string& error) const override {
        add(fmt::format("failed {} {}", id, error));
    }
    // Returns a copy made under the lock, so the caller can read it while more events come in.
    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    void add(std::string e) const {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(e));
    }
    mutable std::mutex mutex_;
    mutable std::vector<std::string> events_;
};

// The address is optional so that tests can build dry-run entries, which need none, and a network
// entry that lacks one.
config::PrinterEntry entry(std::string target, bool is_default, std::string type, std::optional<std::string> address,
                           std::uint16_t port = 9100) {
    return config::PrinterEntry{std::move(target), std::nullopt, is_default,
                                config::PrinterConfig{std::move(type), std::move(address), port, {}, {}}};
}

// The contents depend on the line count alone. The default ticket used by job() is therefore the
// same one that rendered() turns into the expected bytes.
printer::Payload order_ticket(int lines = 1) {
    printer::Payload payload;
    payload.kind = "order_ticket";
    payload.meta.order_no = json::Json(42);
    for (int i = 0; i < lines; ++i) {
        printer::PayloadItem item;
        item.qty = 1 + i;
        item.name = fmt::format("Çay {}", i);
        item.line_total = 20.0 * (i + 1);
        payload.items.push_back(item);
    }
    return payload;
}

agent::Job job(std::int64_t id, std::string target, printer::Payload payload = order_ticket()) {
    return agent::Job{id, "order_ticket", std::move(target), std::nullopt, std::move(payload), 0};
}

// Owns the fakes, the store and the agent. The clock, the event sink and the store are shared with
// the agent, so they live on when a test replaces it.
class AgentJobsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Starts an empty capture, so the message counts belong to this test alone.
        logs_ = &testing::LogCapture::fresh();
        auto opened = st::open_ok(db_path());
        ASSERT_TRUE(opened);
        store_ = std::make_shared<store::StoreHandle>(std::move(*opened));
        for (const char* name : {"kitchen", "bar", "terrace"}) {
            printers_[name] = std::make_unique<FakePrinter>();
            // A printer's port is read after it has started, and zero means that it could not
            // start. Configuration entries made by to() depend on that port.
            ASSERT_NE(printers_[name]->start(), 0);
        }
        ASSERT_FALSE(cloud_.start().empty());
        print_ = cloud_.serve_print(std::string(kToken));
        auto client = agent::AgentApiClient::create(cloud_.base_url());
        ASSERT_TRUE(client);
        client_ = std::make_unique<agent::AgentApiClient>(std::move(*client));
        config_.api_base = cloud_.base_url();
        config_.device_token = std::string(kToken);
        config_.printer.type = "network";
        make_agent();
    }
    void TearDown() override {
        // The agent goes first, while the printers and the cloud it talks to are still running.
        agent_.reset();
        for (auto& [_, p] : printers_) p->stop();
        cloud_.stop();
    }

    std::filesystem::path db_path() const { return dir_ / "sorvata_pos.db"; }

    // A fresh agent, as after a restart: empty history, cache and counters; the shared connection unless told.
    void make_agent(bool shared_store = true, std::optional<std::filesystem::path> own_db = std::nullopt) {
        agent::AgentOptions options;
        // Short deadlines limit how long an unresponsive printer can hold up a test.
        options.transport.deadlines.tcp_write = 500ms;
        options.transport.deadlines.tcp_connect = 500ms;
        options.clock = clock_;
        // The sink is handed on to each new agent, so events from before a restart stay in the
        // list.
        options.events = events_;
        options.own_db_path = own_db.value_or(db_path());
        agent_ = std::make_unique<agent::AgentHandle>(std::move(options));
        // Without this call the agent has no shared connection and opens the database at
        // own_db_path itself.
        if (shared_store) agent::set_agent_store(*agent_, store_);
    }

    config::PrinterEntry to(std::string name, bool is_default = false) {
        // at() throws for an unknown name, where operator[] would add an empty pointer.
        return entry(name, is_default, "network", "127.0.0.1", printers_.at(name)->port());
    }

    // Runs the job on a task of its own and moves the fake clock along while it sleeps. `on_sleep(n)` runs when
    // the n-th sleep begins, before the clock moves.
    std::expected<void, std::string> run(const agent::Job& j, const std::function<void(int)>& on_sleep = {}) {
        // process_job blocks while it sleeps on the fake clock, so it needs a thread of its own
        // while this one moves the clock. It uses the agent, the configuration and the job by
        // reference until the result is fetched.
        auto pending = std::async(std::launch::async, [&] { return process_job(*agent_, config_, *client_, j); });
        slept_ = 0ms;
        int sleeps = 0;
        bool asleep = false;
        while (pending.wait_for(1ms) != std::future_status::ready) {
            // Nobody sleeps, so the job is doing real work and the clock must not move. The next
            // sleeper seen counts as a new sleep.
            if (clock_->sleepers() == 0) {
                asleep = false;
                continue;
            }
            // One sleep spans several turns of the loop, for example five steps for 500 ms, but
            // the callback must run once for each sleep.
            if (!asleep) {
                asleep = true;
                if (on_sleep) on_sleep(++sleeps);
            }
            clock_->advance(100ms);
            // Adds up the fake time of this run. Delays of 500 and 1000 ms come to 1500 ms here.
            slept_ += 100ms;
        }
        return pending.get();
    }

    std::vector<std::string> log_rows() {
        auto guard = store_->lock();
        // NULL errors are replaced by a word because in SQL joining text with NULL gives NULL, and
        // the whole line would be lost.
        return st::strings(*guard,
                           "SELECT kind || '|' || label || '|' || ok || '|' || COALESCE(error, 'NULL') || '|' || "
                           "target FROM print_log ORDER BY id");
    }
    // Lists the acknowledgement requests the cloud recorded, as path and body in order, including
    // those answered with an error.
    std::vector<std::string> ack_bodies() const {
        std::vector<std::string> out;
        for (const auto& r : cloud_.requests_if(
                 [](const test::RecordedRequest& r) { return r.method == "POST" && r.path.ends_with("/ack"); })) {
            out.push_back(r.path + " " + r.body);
        }
        return out;
    }
    std::string bytes_of(const std::string& name) const { return printers_.at(name)->bytes(); }
    // What a printer receives for a job: the rendered document, then the status requests.
    std::string rendered(const printer::Payload& p = order_ticket()) const {
        const auto b = printer::render_for_printer(p, config_.width);
        return std::string(b.begin(), b.end()) + test::kStatusRequests;
    }
    std::vector<agent::JobRecord> history() const { return recent_jobs(*agent_, 100); }

    st::TempDir dir_;
    // The same connection the agent writes through, so a test sees the job's rows without opening
    // the file again.
    std::shared_ptr<store::StoreHandle> store_;
    std::map<std::string, std::unique_ptr<FakePrinter>> printers_;
    test::FakeCloud cloud_;
    std::shared_ptr<cloud_sim::PrintService> print_;
    std::unique_ptr<agent::AgentApiClient> client_;
    std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
    std::shared_ptr<RecordingSink> events_ = std::make_shared<RecordingSink>();
    std::unique_ptr<agent::AgentHandle> agent_;
    config::Config config_;
    // Fake time slept in the latest run only, since run() starts it from zero.
    std::chrono::milliseconds slept_{0};
    // Not owned. It has to be set again whenever a test asks for a fresh capture.
    testing::LogCapture* logs_ = nullptr;
};

TEST_F(AgentJobsTest, AJobPrintsOnItsTargetAndIsRecordedBeforeItsAcknowledgement) {
    // The kitchen is the default, so a job that lands on the bar shows that a matching target
    // comes before the default.
    config_.printers = {to("kitchen", true), to("bar")};
    auto done = run(job(42, "bar"));
    ASSERT_TRUE(done) << done.error();
    // The printer reads on its own side of the connection, so the bytes may arrive after the job
    // has returned. Comparing without waiting could see half a document.
    ASSERT_TRUE(printers_["bar"]->wait_for_documents(1, 5s));
    EXPECT_EQ(bytes_of("bar"), rendered());
    EXPECT_EQ(bytes_of("kitchen"), "");
    EXPECT_EQ(log_rows(), std::vector<std::string>{"agent_job|job:42|1|NULL|bar"});
    EXPECT_EQ(ack_bodies(), std::vector<std::string>{R"(/api/v1/print/jobs/42/ack {"result":"printed"})"});
    EXPECT_EQ(events_->events(), (std::vector<std::string>{"received 42 order_ticket bar", "printed 42 0"}));
    ASSERT_EQ(history().size(), 1u);
    EXPECT_EQ(history()[0].status, agent::JobStatus::printed);
    EXPECT_EQ(history()[0].preview, printer::render_preview(order_ticket(), config_.width));
    EXPECT_EQ(agent::agent_stats(*agent_).jobs_printed_total, 1u);
    EXPECT_EQ(agent::agent_stats(*agent_).jobs_printed_today, 1u);
    EXPECT_TRUE(agent_->printer_readiness().printer_ready);
    // A printer object is made when a job needs it and kept under its target. The unused kitchen
    // has none.
    EXPECT_EQ(agent_->printer_cache().cached_targets(), std::vector<std::string>{"bar"});
}

TEST_F(AgentJobsTest, RoutingAndThePrintLogTarget) {
    const struct {
        std::string name;
        std::vector<std::pair<std::string, bool>> entries;  // target, is_default
        std::string job_target;
        // The entry that should get the job, which is not necessarily the one the job names.
        std::string printed_on;
    } cases[] = {
        {"exact target", {{"kitchen", true}, {"bar", false}}, "bar", "bar"},
        {"no match: the default", {{"kitchen", false}, {"terrace", true}}, "bar", "terrace"},
        {"no default: the first", {{"bar", false}, {"kitchen", false}}, "terrace", "bar"},
        {"All is an ordinary name", {{"kitchen", true}, {"bar", false}}, "All", "kitchen"},
    };
    std::int64_t id = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        config_.printers.clear();
        for (const auto& [target, is_default] : c.entries) config_.printers.push_back(to(target, is_default));
        // The printers keep their bytes from earlier cases, so each case waits for one document
        // more than before.
        const std::size_t before = printers_[c.printed_on]->byte_count();
        // The name is compared exactly: "all" in small letters is the broadcast, while "All"
        // matches no entry here and goes to the default.
        ASSERT_TRUE(run(job(++id, c.job_target)));
        ASSERT_TRUE(printers_[c.printed_on]->wait_for_bytes(before + rendered().size(), 5s));
        // The row names the printer that was used. In the second case the job asks for the bar and
        // the row says terrace.
        EXPECT_EQ(log_rows().back(), fmt::format("agent_job|job:{}|1|NULL|{}", id, c.printed_on));
    }
    std::size_t total = 0;
    for (const auto& [_, p] : printers_) total += p->byte_count();
    // Four cases make four documents over all printers, so an extra copy on the wrong printer
    // would show here.
    EXPECT_EQ(total, rendered().size() * std::size(cases)) << "each job printed once, on one printer";
}

TEST_F(AgentJobsTest, DuplicatesAreOnlyAcknowledged) {
    config_.printers = {to("bar", true)};
    struct Case {
        std::string name;
        // Makes the job known as printed through one source only, after agent and print log have
        // been emptied.
        std::function<void()> prepare;
    };
    const std::vector<Case> cases = {
        {"printed in the history", [&] { agent::rebuild_history(*agent_, std::vector<std::int64_t>{42}); }},
        {"only in the print log (after a restart)",
         [&] {
             store_->with_unit([](store::Connection& conn) {
                 ASSERT_TRUE(insert_print_log(conn, "agent_job", "job:42", true, std::nullopt, "bar"));
             });
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        make_agent();
        // A leftover row would let the print log answer for the history, or the other way round,
        // and the case would prove nothing.
        store_->with_unit([](store::Connection& conn) { st::run(conn, "DELETE FROM print_log"); });
        cloud_.clear_log();
        c.prepare();
        const auto history_before = history().size();
        const auto rows_before = log_rows().size();
        // The sink is not replaced with the agent, so new events are counted from this point.
        const auto events_before = events_->events().size();
        ASSERT_TRUE(run(job(42, "bar")));
        EXPECT_EQ(bytes_of("bar"), "");
        // The service hears "printed" although nothing was printed this time, because the job did
        // come out earlier.
        EXPECT_EQ(ack_bodies(), std::vector<std::string>{R"(/api/v1/print/jobs/42/ack {"result":"printed"})"});
        const auto events = events_->events();
        // Exactly one new event: a repeated job is reported as printed, without a "received"
        // before it.
        ASSERT_EQ(events.size(), events_before + 1);
        EXPECT_EQ(events.back(), "printed 42 0");
        EXPECT_EQ(history().size(), history_before);
        EXPECT_EQ(log_rows().size(), rows_before);
        // A skipped job is no print, so the counters of the fresh agent stay at zero.
        EXPECT_EQ(agent::agent_stats(*agent_), agent::AgentStats{});
        EXPECT_EQ(logs_->count("T4-PR2: zaten basilmis job tekrar geldi — yazdirma atlaniyor, sadece ack"), 1u);
        // The next case expects its own single message, so it needs an empty capture.
        logs_ = &testing::LogCapture::fresh();
    }
}

TEST_F(AgentJobsTest, AJobThatFailedBeforeIsPrintedWhenItComesBack) {
    config_.printers = {to("bar", true)};
    printers_["bar"]->set_mode(PrinterMode::refuse);
    ASSERT_FALSE(run(job(42, "bar")));
    EXPECT_EQ(history().back().status, agent::JobStatus::failed);
    printers_["bar"]->set_mode(PrinterMode::accept);
    // A failed record in the history does not count as printed, and the failure left no print_log
    // row. Both checks therefore let the job through.
    ASSERT_TRUE(run(job(42, "bar")));
    ASSERT_TRUE(printers_["bar"]->wait_for_documents(1, 5s));
    EXPECT_EQ(history().size(), 2u);
    EXPECT_EQ(history().front().status, agent::JobStatus::printed) << "newest first";
    // One row for two runs, because a failure is not written.
    EXPECT_EQ(log_rows(), std::vector<std::string>{"agent_job|job:42|1|NULL|bar"});
}

TEST_F(AgentJobsTest, DryRunOnlyWhenTheConfigurationSaysSo) {
    // dry_run on: printed without a device, the row names the job's own target.
    config_.dry_run = true;
    // A real network printer is configured to show that the dry_run flag wins over it.
    config_.printers = {to("kitchen", true)};
    ASSERT_TRUE(run(job(1, "bar")));
    EXPECT_EQ(bytes_of("kitchen"), "");
    EXPECT_EQ(log_rows(), std::vector<std::string>{"agent_job|job:1|1|NULL|bar"});
    EXPECT_EQ(ack_bodies().back(), R"(/api/v1/print/jobs/1/ack {"result":"printed"})");
    EXPECT_EQ(logs_->count("DRY-RUN order_ticket:\n"), 1u);

    // Otherwise a job that would reach only dry-run printers is not printed.
    config_.dry_run = false;
    const struct {
        std::string name;
        // The type of the single printer setting. It matters in the first case, which has no
        // entries of its own.
        std::string printer_type;
        std::vector<config::PrinterEntry> entries;
        std::string target;
    } cases[] = {
        {"no entries, DRY_RUN", "DRY_RUN", {}, "bar"},
        {"a console entry", "network", {entry("bar", true, "console", std::nullopt)}, "bar"},
        {"all on dry-run entries",
         "network",
         {entry("bar", true, "dryrun", std::nullopt), entry("kitchen", false, "Dry_Run", std::nullopt)},
         "all"},
    };
    std::int64_t id = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        config_.printer.type = c.printer_type;
        config_.printers = c.entries;
        auto done = run(job(++id, c.target));
        // The job is refused instead of being reported as printed, because no paper would come
        // out.
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error(), "dry-run: yazici tanimli degil, is basilmadi");
        // The same text goes to the service, the readiness, the events and the caller. Doubled
        // braces are single ones after formatting.
        EXPECT_EQ(ack_bodies().back(),
                  fmt::format(R"(/api/v1/print/jobs/{}/ack {{"result":"error","error":"{}"}})", id, done.error()));
        EXPECT_FALSE(agent_->printer_readiness().printer_ready);
        EXPECT_EQ(agent_->printer_readiness().last_printer_error, done.error());
        EXPECT_EQ(events_->events().back(), fmt::format("failed {} {}", id, done.error()));
        EXPECT_EQ(history().front().status, agent::JobStatus::failed);
    }
    EXPECT_EQ(log_rows().size(), 1u) << "no row for a job that was not printed";
    // No retry was made: this refusal comes without any delay. The value is that of the last case.
    EXPECT_EQ(slept_, 0ms);

    // "dryrun" or "console" without entries is no dry run: the job finds no printer.
    for (const std::string type : {"dryrun", "console"}) {
        config_.printer.type = type;
        config_.printers.clear();
        auto done = run(job(++id, "bar"));
        ASSERT_FALSE(done);
        // The message names the default target and not the bar, since no entry matched the job's
        // own target.
        EXPECT_EQ(done.error(), "default hedefi icin yazici tanimlanmadi");
        // Unlike the dry-run refusal, a missing printer goes through all attempts, with 500 and
        // 1000 ms between them.
        EXPECT_EQ(slept_, 1500ms);
    }
}

TEST_F(AgentJobsTest, TheBroadcastPrintsOnEveryEntryAndNamesTheUnreached) {
    const struct {
        std::vector<std::string> down;
        // The text expected in the history and in the acknowledgement, empty when each printer was
        // reached.
        std::optional<std::string> partial;
    } cases[] = {
        {{}, std::nullopt},
        {{"bar"}, "kısmi-başarı: şu istasyonlara ulaşılamadı — bar"},
        {{"bar", "terrace"}, "kısmi-başarı: şu istasyonlara ulaşılamadı — bar, terrace"},
    };
    config_.printers = {to("kitchen", true), to("bar"), to("terrace")};
    std::int64_t id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.partial.value_or("all reached"));
        // Earlier cases leave printers refusing, so all of them are opened again before the next
        // set is closed.
        for (const auto& [name, p] : printers_) p->set_mode(PrinterMode::accept);
        for (const auto& name : c.down) printers_[name]->set_mode(PrinterMode::refuse);
        std::map<std::string, std::size_t> before;
        for (const auto& [name, p] : printers_) before[name] = p->byte_count();
        ASSERT_TRUE(run(job(++id, "all")));
        for (const auto& [name, p] : printers_) {
            const bool down = std::find(c.down.begin(), c.down.end(), name) != c.down.end();
            if (!down) {
                ASSERT_TRUE(p->wait_for_bytes(before[name] + rendered().size(), 5s)) << name;
            }
            // A printer that was reached gets exactly one document, and one that refused gets no
            // byte.
            EXPECT_EQ(p->byte_count(), before[name] + (down ? 0 : rendered().size())) << name;
        }
        // A partial success is logged as a plain success: ok is 1 and the error is NULL. The names
        // of the unreached printers go to the history and the acknowledgement.
        EXPECT_EQ(log_rows().back(), fmt::format("agent_job|job:{}|1|NULL|all", id));
        EXPECT_EQ(history().front().status, agent::JobStatus::printed);
        EXPECT_EQ(history().front().error, c.partial);
        const std::string want_ack = c.partial ? fmt::format(R"({{"result":"printed","error":"{}"}})", *c.partial)
                                               : std::string(R"({"result":"printed"})");
        EXPECT_EQ(ack_bodies().back(), fmt::format("/api/v1/print/jobs/{}/ack {}", id, want_ack));
        // Each unreachable printer goes through its own retries, one after the other: 0, 1500 and
        // 3000 ms for the three cases.
        EXPECT_EQ(slept_, 1500ms * c.down.size());
    }
    EXPECT_EQ(logs_->count("T4-PR3-6/T8-PRN-alt: all-broadcast kismi-basari — "), 2u);
    // One refusing printer in the second case and two in the third make three final failures.
    EXPECT_EQ(logs_->count("yazici hatasi (retry sonrasi)"), 3u);
    // A broadcast counts as one job, however many printers it reaches.
    EXPECT_EQ(agent::agent_stats(*agent_).jobs_printed_total, 3u);

    // No entries at all: nothing reached.
    config_.printers.clear();
    // A partial success needs at least one printer that was reached. With no entries the broadcast
    // fails and is acknowledged as an error.
    auto none = run(job(++id, "all"));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "tum yazicilar baglanamadi");
    EXPECT_EQ(ack_bodies().back(),
              fmt::format(R"(/api/v1/print/jobs/{}/ack {{"result":"error","error":"tum yazicilar baglanamadi"}})", id));
    EXPECT_EQ(agent::agent_stats(*agent_).jobs_failed_total, 1u);
}

TEST_F(AgentJobsTest, ThreeFailedAttemptsAreRetriedOnTheClockAndEvictTheObject) {
    config_.printers = {to("bar", true)};
    printers_["bar"]->set_mode(PrinterMode::refuse);
    auto done = run(job(42, "bar"));
    ASSERT_FALSE(done);
    // Three attempts have two pauses between them, 500 and 1000 ms, and there is none after the
    // last failure.
    EXPECT_EQ(slept_, 1500ms);
    std::vector<std::string> delays;
    for (const auto& e : logs_->events()) {
        if (e.message == "yazici hatasi — yerel retry") {
            delays.push_back(e.field("attempt") + "/" + e.field("delay_ms") + "/" + e.field("target"));
            EXPECT_EQ(e.field("error"), done.error());
        }
    }
    // Only the first two failures announce a retry, and the second delay is twice the first.
    EXPECT_EQ(delays, (std::vector<std::string>{"1/500/bar", "2/1000/bar"}));
    // The next job for this target then starts with a new printer object instead of the one that
    // kept failing.
    EXPECT_TRUE(agent_->printer_cache().cached_targets().empty()) << "evicted after the third failure";
    EXPECT_FALSE(agent_->printer_readiness().printer_ready);
    EXPECT_EQ(agent_->printer_readiness().last_printer_error, done.error());
    EXPECT_EQ(history().front().error, done.error());
    EXPECT_EQ(agent::agent_stats(*agent_).jobs_failed_total, 1u);
    // With no row for the failure, the job is printed if the service offers it again.
    EXPECT_TRUE(log_rows().empty());
    EXPECT_EQ(ack_bodies(), std::vector<std::string>{fmt::format(
                                R"(/api/v1/print/jobs/42/ack {{"result":"error","error":"{}"}})", done.error())});
}

TEST_F(AgentJobsTest, OneFailureThenSuccess) {
    config_.printers = {to("bar", true)};
    printers_["bar"]->set_mode(PrinterMode::refuse);
    // The callback runs when the first pause begins, before the clock moves, so the second attempt
    // already finds the printer accepting.
    auto done = run(job(42, "bar"), [&](int) { printers_["bar"]->set_mode(PrinterMode::accept); });
    ASSERT_TRUE(done) << done.error();
    ASSERT_TRUE(printers_["bar"]->wait_for_documents(1, 5s));
    EXPECT_EQ(slept_, 500ms);
    EXPECT_EQ(logs_->count("yazici hatasi — yerel retry"), 1u);
    // A single failure keeps the cached object. It is dropped only when all attempts have failed.
    EXPECT_EQ(agent_->printer_cache().cached_targets(), std::vector<std::string>{"bar"}) << "no eviction";
}

TEST_F(AgentJobsTest, ALongErrorIsCutForTheServiceOnly) {
    // An unknown printer type is repeated in the error text, which makes a long message easy to
    // produce. The letter takes two bytes in UTF-8, so a cut by bytes and a cut by characters
    // differ.
    std::string type;
    for (int i = 0; i < 776; ++i) type += "ş";
    config_.printers = {entry("bar", true, type, std::nullopt)};
    auto done = run(job(42, "bar"));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "bilinmeyen yazici tipi: " + type);
    const std::string whole = done.error();
    // The message has 24 + 776 = 800 characters. A limit above that leaves it unchanged, so the
    // shorter text below comes from the limit of 500 alone.
    ASSERT_EQ(utf8_prefix(whole, 10'000), whole);
    // The history and the events keep the full text, since the limit applies to what is sent to
    // the service.
    EXPECT_EQ(history().front().error, whole);
    EXPECT_EQ(events_->events().back(), "failed 42 " + whole);
    ASSERT_EQ(print_->acks().size(), 1u);
    const std::string sent = print_->acks()[0].body["error"];
    EXPECT_EQ(sent, utf8_prefix(whole, 500));
    // 500 characters are the 24 of the prefix, one byte each, and 476 letters of two bytes: 976
    // bytes in total.
    EXPECT_EQ(sent.size(), 24u + 2 * 476) << "500 characters, cut between two";
}

TEST_F(AgentJobsTest, ANetworkEntryWithoutAnAddressFailsEveryAttempt) {
    // The type is written with a capital and is still recognised, otherwise the error would speak
    // of an unknown type.
    config_.printers = {entry("bar", true, "Network", std::nullopt)};
    auto done = run(job(42, "bar"));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "network yazici icin 'address' sart");
    // The missing address is not treated as final. The job goes through all three attempts, and
    // the first two log a retry.
    EXPECT_EQ(logs_->count("yazici hatasi — yerel retry"), 2u);
    EXPECT_FALSE(agent_->printer_readiness().printer_ready);
    EXPECT_EQ(agent_->printer_readiness().last_printer_error, done.error());
    // The cloud learns of the failure, and so do the history, the counters and the user interface.
    EXPECT_EQ(ack_bodies(),
              std::vector<std::string>{
                  R"(/api/v1/print/jobs/42/ack {"result":"error","error":"network yazici icin 'address' sart"})"});
    EXPECT_TRUE(print_->jobs().empty());
    ASSERT_EQ(history().size(), 1u);
    EXPECT_EQ(history()[0].status, agent::JobStatus::failed);
    EXPECT_EQ(history()[0].error, done.error());
    EXPECT_EQ(agent::agent_stats(*agent_).jobs_failed_total, 1u);
    EXPECT_EQ(agent::agent_stats(*agent_).jobs_printed_total, 0u);
    EXPECT_EQ(events_->events(), (std::vector<std::string>{"received 42 order_ticket bar",
                                                           "failed 42 network yazici icin 'address' sart"}));
    EXPECT_EQ(log_rows(), std::vector<std::string>{});
}

TEST_F(AgentJobsTest, ALostAcknowledgementNeverPrintsTwice) {
    // The job prints and the process ends before the service hears of it.
    config_.printers = {to("bar", true)};
    // The cloud drops the connection instead of answering, so the agent cannot tell whether the
    // service heard of the print.
    cloud_.script("POST", "/api/v1/print/jobs/42/ack", test::Answer::dropped());
    // The run still succeeds: a lost acknowledgement is logged and does not turn a printed job
    // into a failed one.
    ASSERT_TRUE(run(job(42, "bar")));
    ASSERT_TRUE(printers_["bar"]->wait_for_documents(1, 5s));
    EXPECT_EQ(logs_->count("ack hatasi: Network("), 1u);

    // After the restart the history is empty; the print log remembers.
    make_agent(false, db_path());
    // Lets the second acknowledgement through to the print service.
    cloud_.clear_scripts();
    ASSERT_TRUE(run(job(42, "bar")));
    EXPECT_EQ(bytes_of("bar"), rendered()) << "the bytes reached the printer once";
    // The dropped request never got as far as the print service, so this is the acknowledgement
    // from after the restart.
    EXPECT_EQ(print_->acks().size(), 1u);
    EXPECT_EQ(events_->events().back(), "printed 42 0");
}

TEST_F(AgentJobsTest, TheOwnConnectionServesWithoutTheSharedOne) {
    config_.printers = {to("bar", true)};
    make_agent(false, db_path());
    ASSERT_TRUE(run(job(7, "bar")));
    // The row was written through the agent's own connection and is read here through the test's,
    // so both work on the same file.
    EXPECT_EQ(log_rows(), std::vector<std::string>{"agent_job|job:7|1|NULL|bar"});

    // Without any database the job still prints; the check and the row are skipped.
    const auto missing = dir_ / "yok" / "sorvata_pos.db";
    make_agent(false, missing);
    ASSERT_TRUE(run(job(8, "bar")));
    // Two documents, because job 7 has already printed on the same printer.
    ASSERT_TRUE(printers_["bar"]->wait_for_documents(2, 5s));
    EXPECT_FALSE(std::filesystem::exists(missing)) << "never created";
    // The database is tried at least twice for one job: for the check against earlier prints and
    // for the row.
    EXPECT_GE(logs_->count(fmt::format("print_log icin db acilamadi ({}): ", missing.string())), 2u);
    EXPECT_EQ(log_rows().size(), 1u);
}

TEST_F(AgentJobsTest, AJobsControlBytesNeverReachThePrinter) {
    config_.printers = {to("bar", true)};
    printer::Payload payload = order_ticket();
    // The length is passed on its own because the text contains a zero byte, at which a
    // constructor taking a plain C string would stop.
    payload.items[0].name = std::string("Çay\x1bp\x00\x19\xfa", 10);
    payload.note = std::string("\x1bp\x00\x19\xfa", 5);
    ASSERT_TRUE(run(job(42, "bar", payload)));
    ASSERT_TRUE(printers_["bar"]->wait_for_documents(1, 5s));
    // Looks for the escape byte and the letter as a pair, since a p by itself is ordinary text.
    EXPECT_EQ(bytes_of("bar").find("\x1bp"), std::string::npos);
}

TEST_F(AgentJobsTest, RecentPrintedJobIdsNewestFirst) {
    store_->with_unit([](store::Connection& conn) {
        // Only "job:" followed by a whole number is accepted, with a sign allowed. An empty
        // number, letters, a space, another prefix and a value one above the 64-bit maximum are
        // passed over.
        for (const char* label :
             {"job:", "job:x", "job:-7", "job:+5", "job: 6", "print:9", "job:9223372036854775808"}) {
            ASSERT_TRUE(insert_print_log(conn, "agent_job", label, true, std::nullopt, "bar"));
        }
        // These rows are left out for other reasons: a failed print, another kind of row and a
        // missing label.
        ASSERT_TRUE(insert_print_log(conn, "agent_job", "job:3", false, "x", "bar"));
        ASSERT_TRUE(insert_print_log(conn, "order_ticket", "job:4", true, std::nullopt, "bar"));
        ASSERT_TRUE(insert_print_log(conn, "agent_job", std::nullopt, true, std::nullopt, "bar"));
    });
    auto ids = store_->with_unit([](store::Connection& conn) { return recent_printed_job_ids(conn); });
    // Newest first: the label with +5 was written after the one with -7.
    EXPECT_EQ(ids, (std::vector<std::int64_t>{5, -7}));

    store_->with_unit([](store::Connection& conn) {
        for (int i = 1; i <= 150; ++i) {
            ASSERT_TRUE(insert_print_log(conn, "agent_job", fmt::format("job:{}", i), true, std::nullopt, "b"));
        }
    });
    ids = store_->with_unit([](store::Connection& conn) { return recent_printed_job_ids(conn); });
    // At most 100 ids are returned. Of the 150 new rows those are 150 down to 51, and the two
    // older ids no longer fit.
    ASSERT_EQ(ids.size(), 100u);
    EXPECT_EQ(ids.front(), 150);
    EXPECT_EQ(ids.back(), 51);

    // An unreadable print log gives an empty list and one log message, not an error for the
    // caller.
    store_->with_unit([](store::Connection& conn) { st::run(conn, "DROP TABLE print_log"); });
    ids = store_->with_unit([](store::Connection& conn) { return recent_printed_job_ids(conn); });
    EXPECT_TRUE(ids.empty());
    EXPECT_EQ(logs_->count("print_log okunamadi: "), 1u);
}

TEST_F(AgentJobsTest, AFailedPrintLogWriteIsLoggedAndTheJobStillPrints) {
    config_.printers = {to("bar", true)};
    // Without the table neither the check for an earlier print nor the new row can work. Printing
    // and acknowledging must go on regardless.
    store_->with_unit([](store::Connection& conn) { st::run(conn, "DROP TABLE print_log"); });
    ASSERT_TRUE(run(job(42, "bar")));
    EXPECT_EQ(logs_->count("print_log kaydi yazilamadi: "), 1u);
    EXPECT_EQ(print_->acks().size(), 1u);
}

// The whole exchange in process: the service lists job "42", the agent prints it once and acknowledges it; the
// acknowledgement is answered 500, the service lists 42 again, and the agent only acknowledges it again.
TEST_F(AgentJobsTest, InProcessAJobPrintsOnceAndARepeatedListingIsOnlyAcknowledged) {
    config_.printers = {to("kitchen", true), to("bar")};
    // The service lists the id as text, while the acknowledgement path and the events below show
    // the parsed number.
    nlohmann::json listed = {{"id", "42"},
                             {"type", "order_ticket"},
                             {"target", "bar"},
                             {"payload", {{"kind", "order_ticket"}, {"items", {{{"qty", 1}, {"name", "Çay"}}}}}}};
    print_->add_job(listed);
    // The answer applies to both passes. Neither acknowledgement is accepted, so the job is still
    // listed the second time.
    cloud_.script("POST", "/api/v1/print/jobs/42/ack", test::Answer::text(500, "hata"));

    for (int pass = 0; pass < 2; ++pass) {
        auto jobs = client_->list_jobs(std::string(kToken));
        ASSERT_TRUE(jobs) << agent::api_error_text(jobs.error());
        ASSERT_EQ(jobs->size(), 1u) << "pass " << pass;
        // Both passes use the same agent, so the second one can recognise the job from its history
        // as well as from the print log.
        ASSERT_TRUE(run((*jobs)[0]));
    }
    ASSERT_TRUE(printers_["bar"]->wait_for_documents(1, 5s));
    const auto bytes_after = printers_["bar"]->byte_count();
    // A wrongly sent second document would arrive a little later, so the count is taken again
    // after a short real wait.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(printers_["bar"]->byte_count(), bytes_after);
    EXPECT_EQ(printers_["bar"]->connection_count(), 1u) << "no second print";
    const auto acks = cloud_.requests("POST", "/api/v1/print/jobs/42/ack");
    ASSERT_EQ(acks.size(), 2u);
    EXPECT_EQ(acks[0].body, R"({"result":"printed"})");
    EXPECT_EQ(acks[1].body, R"({"result":"printed"})");
    EXPECT_EQ(events_->events().back(), "printed 42 0");
    EXPECT_EQ(logs_->count("ack hatasi: Server(500)"), 1u);
    // The two messages come from different paths: the first from the acknowledgement after
    // printing, this one from the repeated job that was skipped.
    EXPECT_EQ(logs_->count("ack hatasi (idempotent-skip): Server(500)"), 1u);
    EXPECT_TRUE(print_->refusals().empty());
}

}  // namespace
}  // namespace tavolin::printing
