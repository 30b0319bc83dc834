// Sets the process logger up, so it runs as a program of its own.
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "core/config/logging.hpp"
#include "tests/core/config/support.hpp"

namespace tavolin::log {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Takes one set-up through filter, sweep, file and memory buffer.
TEST(InitLogging, FilterFromTheEnvironmentSweepAndAllOutputs) {
    testing::TempDir tmp;
    const fs::path folder = tmp.path() / "logs";
    testing::write_file(folder / "agent.log.2020-01-01", "old\n");
    // Opened to everyone first, so the check further down proves that an existing folder is
    // narrowed too.
    fs::permissions(folder, fs::perms::all);
    // The age is set after writing, which would otherwise reset it; 15 days lies beyond the 14-day
    // limit.
    fs::last_write_time(folder / "agent.log.2020-01-01", fs::file_time_type::clock::now() - 15 * 24h);
    testing::ScopedEnv env(kFilterVariable, "warn");

    // A fixed clock makes the file name and each time stamp predictable.
    const SysTime now = std::chrono::sys_days{std::chrono::year{2025} / 3 / 1} + 10h;
    {
        // The block ends the guard's life before the file is read; the comparison relies on
        // waiting lines being written out by then.
        LoggingSetup setup;
        setup.folder = folder;
        setup.console = false;
        setup.now = [now] { return now; };
        WriterGuard guard = init_logging(setup);
        EXPECT_FALSE(fs::exists(folder / "agent.log.2020-01-01"));

        info("sorvata_agent_core::agent", "not shown {}", 1);
        warn("sorvata_agent_core::agent", "shown {}", 2);
        // Calls made straight to the library pass the same filter and appear under the target
        // "spdlog".
        spdlog::info("library info");
        spdlog::warn("library warning");

        // A second set-up keeps the first logger and buffer.
        EXPECT_FALSE(
            install_logger(std::make_shared<Logger>(Filter::built_in(), std::vector<std::shared_ptr<Sink>>{})));
    }
    const std::string text = testing::read_file(folder / "agent.log.2025-03-01");
    EXPECT_EQ(text,
              "2025-03-01T10:00:00.000000Z  WARN sorvata_agent_core::agent: shown 2\n"
              "2025-03-01T10:00:00.000000Z  WARN spdlog: library warning\n");
    // The folder and its files are the owner's alone.
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(folder / "agent.log.2025-03-01").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // The memory buffer is still readable after the guard is gone, and holds the library's warning
    // as well.
    const auto entries = get_recent_logs(std::nullopt);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].message, "shown 2");
    EXPECT_EQ(entries[0].level, "WARN");
    EXPECT_EQ(format_log_timestamp(entries[0].timestamp), "2025-03-01T10:00:00Z");
}

}  // namespace
}  // namespace tavolin::log
