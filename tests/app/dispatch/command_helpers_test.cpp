/*
 * Tests the helpers that command code shares: starting the background sync, logging a print that
 * failed, finding the business day and running a unit of work on the store. Apart from the print
 * test, each one builds an App on a Runtime, puts the objects the helper looks up into app.state()
 * and calls the helper. Work started in the background is settled with runtime.stop() before the
 * log or the recorded order is compared. The two tests with a database keep it in a temporary
 * folder named after the process id.
 */
#include "app/dispatch/command_helpers.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/agent/agent_handle.hpp"
#include "core/pos/printing/printing.hpp"
#include "core/pos/store/business_day.hpp"
#include "core/pos/store/open.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/runtime/clock.hpp"
#include "tests/core/config/support.hpp"

namespace tavolin::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Leaves all other fields at their defaults. An empty token stands for an unpaired device in these
// tests.
config::Config with(std::string api_base, std::string token) {
    config::Config c;
    c.api_base = std::move(api_base);
    c.device_token = std::move(token);
    return c;
}

// Counts the passes it is asked to run and answers with `outcome`.
struct CountingPass {
    std::shared_ptr<std::promise<config::Config>> seen = std::make_shared<std::promise<config::Config>>();
    std::shared_ptr<BackgroundSyncPass> pass;
    explicit CountingPass(Status outcome) {
        pass = std::make_shared<BackgroundSyncPass>();
        // Captures the shared promise and not `this`, so the pass does not depend on the
        // CountingPass object. A promise takes one value, so a second run of the same pass would
        // throw from set_value.
        pass->run = [seen = seen, outcome](App&, const config::Config& c) {
            seen->set_value(c);
            return outcome;
        };
    }
};

TEST(CommandHelpers, BackgroundSyncRunsOnlyOnAPairedDeviceAndReportsAFailureOnStandardError) {
    {
        Runtime runtime;
        App app(runtime);
        CountingPass counting({});
        app.state().put(counting.pass);
        auto agent = std::make_shared<agent::AgentHandle>();
        agent::agent_set_config(*agent, with("https://bulut.example", ""));
        app.state().put(agent);
        spawn_background_sync(app);
        runtime.stop();
        // A zero wait only polls, so this check has to come after stop(), when whatever the helper
        // started has had its chance to run.
        EXPECT_NE(counting.seen->get_future().wait_for(0s), std::future_status::ready) << "ran while unpaired";
    }
    {
        Runtime runtime;
        App app(runtime);
        CountingPass counting(fail(Error("ag hatasi").context("push")));
        app.state().put(counting.pass);
        auto agent = std::make_shared<agent::AgentHandle>();
        agent::agent_set_config(*agent, with("https://bulut.example", "tok"));
        app.state().put(agent);
        // Taken just before the call, because the check below compares the whole list of warnings
        // and does not search in it.
        auto& log = tavolin::testing::LogCapture::fresh();
        spawn_background_sync(app);
        auto seen = counting.seen->get_future();
        ASSERT_EQ(seen.wait_for(10s), std::future_status::ready);
        // The promise is fulfilled at the start of the pass, before its outcome can be logged, so
        // a ready future alone does not mean that the warning is there yet.
        runtime.stop();
        // Only the outermost text of the error is logged: the error is "ag hatasi" wrapped in the
        // context "push", and the line ends in "push" without the inner cause.
        EXPECT_EQ(log.messages(log::Level::warn), std::vector<std::string>{"pos sync push hatasi: push"});
        EXPECT_EQ(seen.get().device_token, "tok");
    }
    // Without a registered pass or an agent, nothing to do and no failure.
    Runtime runtime;
    App app(runtime);
    spawn_background_sync(app);
    runtime.stop();
}

TEST(CommandHelpers, APrintAfterTheCommitOnlyLogsItsFailure) {
    auto& log = tavolin::testing::LogCapture::fresh();
    int prints = 0;
    print_after_commit("musteri sira fisi basilamadi (bar)", [&]() -> printing::PrintResult {
        ++prints;
        return {};
    });
    print_after_commit("iade fisi basilamadi (yutuldu)", [&]() -> printing::PrintResult {
        ++prints;
        return std::unexpected(std::string("bar hedefi icin yazici tanimlanmadi"));
    });

    EXPECT_EQ(prints, 2);
    // One line for two prints: the successful one logs nothing, and the failed one joins its label
    // and the printer's error with ": ".
    EXPECT_EQ(log.messages(log::Level::warn),
              std::vector<std::string>{"iade fisi basilamadi (yutuldu): bar hedefi icin yazici tanimlanmadi"});
}

TEST(CommandHelpers, ThePictureRunFollowsEveryBackgroundPassOnAPairedDevice) {
    struct Case {
        const char* name;
        std::optional<Status> pass;  // none: no pass registered
        const char* token;
        // Also picks how long the test waits for the image run.
        bool images_run;
    };
    const Case cases[] = {
        {"after a pass that succeeded", Status{}, "tok", true},
        {"after a pass that failed", fail("ag hatasi"), "tok", true},
        {"while no pass is registered", std::nullopt, "tok", true},
        {"never while unpaired", Status{}, "", false},
    };
    for (const auto& c : cases) {
        Runtime runtime;
        App app(runtime);
        auto order = std::make_shared<std::vector<std::string>>();
        // The handlers run on the runtime's threads, so both push to `order` under this mutex.
        // Shared pointers keep the two alive for as long as a handler holds them.
        auto mutex = std::make_shared<std::mutex>();
        if (c.pass) {
            app.state().put(std::make_shared<BackgroundSyncPass>(
                BackgroundSyncPass{[order, mutex, outcome = *c.pass](App&, const config::Config&) {
                    std::lock_guard lock(*mutex);
                    order->push_back("pass");
                    return outcome;
                }}));
        }
        auto ran = std::make_shared<std::promise<void>>();
        app.state().put(std::make_shared<BackgroundImageRun>(BackgroundImageRun{[order, mutex, ran](App&) {
            {
                std::lock_guard lock(*mutex);
                order->push_back("images");
            }
            // Comes after the push, so that a ready future means "images" is already in the list.
            ran->set_value();
        }}));
        auto agent = std::make_shared<agent::AgentHandle>();
        agent::agent_set_config(*agent, with("https://bulut.example", c.token));
        app.state().put(agent);
        spawn_background_sync(app);
        // A run that is expected ends the wait as soon as it happens, with 10 s only as the limit.
        // The unpaired case spends the full 200 ms, which gives a run started by mistake time to
        // show up.
        const bool images = ran->get_future().wait_for(c.images_run ? 10s : 200ms) == std::future_status::ready;
        runtime.stop();
        EXPECT_EQ(images, c.images_run) << c.name;
        std::vector<std::string> expected;
        // A failed pass still gives "pass", "images"; with no pass registered only "images" is
        // left; unpaired, the list stays empty although a pass is registered.
        if (c.images_run && c.pass) expected.push_back("pass");
        if (c.images_run) expected.push_back("images");
        EXPECT_EQ(*order, expected) << c.name;
    }
}

TEST(CommandHelpers, TheBusinessDayIsTheOpenDaysOpeningDate) {
    Runtime runtime;
    App app(runtime);
    EXPECT_EQ(current_business_day(app), store::today_in_business_tz());

    const fs::path folder = fs::temp_directory_path() / ("tavolin-helpers-" + std::to_string(::getpid()));
    // Clears what an earlier process with the same id may have left, since a day already open in
    // an old database would change the answer below.
    fs::remove_all(folder);
    auto db = store::open_pos_db(folder / "pos.db");
    ASSERT_TRUE(db) << db.error().full();
    auto store = std::make_shared<store::StoreHandle>(std::move(*db));
    app.state().put(store);
    // A store without an open day gives the same answer as no store at all.
    EXPECT_EQ(current_business_day(app), store::today_in_business_tz());
    // Opened in the evening of 3 March in Istanbul (UTC+3), still open.
    ASSERT_TRUE(store->with_unit([](store::Connection& c) {
        // 20:30 UTC is 23:30 in Istanbul, so the local date is still 3 March. The expected day
        // comes from this row and not from today's date.
        return c.exec("INSERT INTO day_sessions (z_no, opened_at) VALUES (1, '2026-03-03T20:30:00+00:00')");
    }));
    EXPECT_EQ(current_business_day(app), "2026-03-03");
    runtime.stop();
    fs::remove_all(folder);
}

TEST(CommandHelpers, AUnitTakesTheStoreAndTheProgramsClockAndABlockingOneRunsOffTheCaller) {
    Runtime runtime;
    App app(runtime);
    int ran = 0;
    auto count = [&](store::Connection&) -> Status {
        ++ran;
        return {};
    };
    // Without a store both forms return the error and leave the handler uncalled, which the count
    // of 0 below confirms.
    for (const Status& s : {unit(app, count), blocking_unit(app, count)}) {
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().message(), "veritabanı açık değil");
    }
    EXPECT_EQ(ran, 0);

    const fs::path folder = fs::temp_directory_path() / ("tavolin-unit-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    auto db = store::open_pos_db(folder / "pos.db");
    ASSERT_TRUE(db) << db.error().full();
    app.state().put(std::make_shared<store::StoreHandle>(std::move(*db)));
    const SysTime at = SysTime(std::chrono::sys_days(std::chrono::year(2026) / 3 / 3)) + 9h;
    auto clock = std::make_shared<FakeClock>(at);
    // Registered under the interface type Clock, which is what the helper looks up, and not under
    // FakeClock.
    app.state().put<Clock>(clock);

    // The handler's parameters decide what it is given: the connection alone, the connection with
    // the current time, or the connection with the clock itself.
    EXPECT_EQ(unit(app, [](store::Connection&, SysTime now) -> Result<SysTime> { return now; }).value(), at);
    const Clock* seen =
        unit(app, [](store::Connection&, const Clock& c) -> Result<const Clock*> { return &c; }).value();
    // Comparing addresses shows that the handler got the registered clock and not a copy.
    EXPECT_EQ(seen, clock.get());
    EXPECT_EQ(unit(app, [](store::Connection& c) { return c.query_value<std::int64_t>("SELECT 6 * 7"); }).value(),
              std::optional<std::int64_t>(42));

    const auto caller = std::this_thread::get_id();
    auto where = blocking_unit(app, [](store::Connection&, SysTime now) -> Result<std::pair<std::thread::id, SysTime>> {
        return std::pair{std::this_thread::get_id(), now};
    });
    ASSERT_TRUE(where);
    // The handler ran on another thread, yet its result came back as the return value, so the
    // caller waited for it.
    EXPECT_NE(where->first, caller);
    EXPECT_EQ(where->second, at);
    runtime.stop();
    fs::remove_all(folder);
}

}  // namespace
}  // namespace tavolin::app
