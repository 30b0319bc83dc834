/*
 * Tests the logging parts one by one and then joined: the filter that decides by level and target,
 * the bounded memory buffer, the time stamps, and the logger that hands a line to both the file
 * and the buffer. File lines go through NonBlockingWriter, a queue emptied by its own thread, so a
 * test must stop the writer before it reads a file. Time comes from a clock the test sets, which
 * lets lines cross midnight without waiting. The last test covers the removal of old files.
 */
#include "core/config/logging.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <ctime>

#include "tests/core/config/support.hpp"

namespace tavolin::log {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Builds the moment in UTC, since sys_days carries no time zone; the machine's local zone has no
// influence.
SysTime at(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
    return std::chrono::sys_days{std::chrono::year{y} / m / d} + std::chrono::hours{hh} + std::chrono::minutes{mm} +
           std::chrono::seconds{ss};
}

// A directive is a level alone, which covers all targets, or target=level, which covers the target
// and those below it. In "debug,a=warn,a::b=trace" the target a::b::c follows a::b and may trace,
// while a::x falls back to a and loses info. When the same target is given twice, the later one
// counts. Blanks, letter case of levels and an empty last part do not matter.
TEST(LogFilter, Directives) {
    struct Case {
        std::string filter;
        Level level;
        std::string target;
        bool enabled;
    };
    const std::string def(kDefaultFilter);
    const std::vector<Case> cases{
        {def, Level::debug, "sorvata_agent_core::pos::sync", true},
        {def, Level::trace, "sorvata_agent_core::pos::sync", false},
        {def, Level::debug, "tavolin_dozadid_lib::tray", true},
        {def, Level::debug, "hyper::client", false},
        {def, Level::info, "hyper::client", true},
        {"warn", Level::info, "sorvata_agent_core::agent", false},
        {"warn", Level::warn, "anything", true},
        // Without a level alone, targets that match nothing are off.
        {"sorvata_agent_core=trace", Level::error, "other", false},
        {"sorvata_agent_core=trace", Level::trace, "sorvata_agent_core::x", true},
        // The longest matching target decides.
        {"info,sorvata_agent_core::pos=off", Level::error, "sorvata_agent_core::pos::sync", false},
        {"info,sorvata_agent_core::pos=off", Level::info, "sorvata_agent_core::agent", true},
        {"debug,a=warn,a::b=trace", Level::trace, "a::b::c", true},
        {"debug,a=warn,a::b=trace", Level::info, "a::x", false},
        {"debug,a=warn,a=trace", Level::trace, "a", true},
        {" INFO , a = DEBUG ,", Level::debug, "a::z", true},
        {"off", Level::error, "x", false},
    };
    for (const auto& c : cases) {
        auto filter = Filter::parse(c.filter);
        ASSERT_TRUE(filter) << c.filter;
        EXPECT_EQ(filter->enabled(c.level, c.target), c.enabled)
            << "'" << c.filter << "' " << level_name(c.level) << " " << c.target;
    }
    // Refused as a whole: text without a directive, unknown levels, a span in brackets, an empty
    // target and a blank inside a target.
    for (std::string bad : {"", " , ", "verbose", "a=loud", "a[span]=info", "=info", "a b=info"}) {
        EXPECT_FALSE(Filter::parse(bad)) << "'" << bad << "'";
    }
}

// A valid value replaces the default filter instead of adding to it: "sorvata_agent_core=debug"
// alone turns off info for other targets. Text that does not parse, or is not valid UTF-8, behaves
// as if the variable were unset.
TEST(LogFilter, EnvironmentOverridesOnlyWhenItParses) {
    struct Case {
        std::optional<std::string> value;
        bool info_of_other_target;  // enabled?
        bool debug_of_core;
    };
    const std::vector<Case> cases{
        {std::nullopt, true, true},   {"warn", false, false},   {"sorvata_agent_core=debug", false, true},
        {"not a filter", true, true}, {"\xff\xfe", true, true},
    };
    for (const auto& c : cases) {
        testing::ScopedEnv env(kFilterVariable, c.value);
        const Filter f = Filter::from_environment();
        EXPECT_EQ(f.enabled(Level::info, "other"), c.info_of_other_target) << c.value.value_or("(unset)");
        EXPECT_EQ(f.enabled(Level::debug, "sorvata_agent_core::paths"), c.debug_of_core) << c.value.value_or("(unset)");
    }
}

TEST(LogBuffer, KeepsTheLast500) {
    LogBuffer buffer;
    // One more than the buffer holds, so "1" is pushed out and "2" becomes the oldest.
    for (int i = 1; i <= 501; ++i) buffer.push({"INFO", std::to_string(i), at(2025, 3, 1, 0, 0, 0)});
    auto messages = [](const std::vector<LogEntry>& entries) {
        std::vector<std::string> out;
        for (const auto& e : entries) out.push_back(e.message);
        return out;
    };
    const auto all = recent_logs(&buffer, 1000);
    ASSERT_EQ(all.size(), 500u);
    EXPECT_EQ(all.front().message, "2");
    EXPECT_EQ(all.back().message, "501");
    EXPECT_EQ(messages(recent_logs(&buffer, 3)), (std::vector<std::string>{"499", "500", "501"}));
    // Without a count the newest 200 are returned: 302 to 501, still oldest first.
    const auto by_default = recent_logs(&buffer, std::nullopt);
    ASSERT_EQ(by_default.size(), 200u);
    EXPECT_EQ(by_default.front().message, "302");
    EXPECT_TRUE(recent_logs(&buffer, 0).empty());
    // A null buffer gives an empty list, so asking before logging is set up does no harm.
    EXPECT_TRUE(recent_logs(nullptr, 10).empty());
}

// The fraction is left out when it is zero, and otherwise has 3, 6 or 9 digits, the fewest that
// lose nothing: 120 ms gives .120, 1 us gives .000001.
TEST(LogTimestamp, UtcWithZAndTheFractionDigitsNeeded) {
    EXPECT_EQ(format_log_timestamp(at(2025, 3, 1, 12, 0, 0)), "2025-03-01T12:00:00Z");
    EXPECT_EQ(format_log_timestamp(at(2025, 3, 1, 12, 0, 0) + 120ms), "2025-03-01T12:00:00.120Z");
    EXPECT_EQ(format_log_timestamp(at(2025, 3, 1, 12, 0, 0) + 1us), "2025-03-01T12:00:00.000001Z");
    EXPECT_EQ(format_log_timestamp(at(2025, 3, 1, 12, 0, 0) + 5ns), "2025-03-01T12:00:00.000000005Z");
}

// A logger over a buffer and daily files in a temporary folder, with a clock the test sets.
struct LoggerRig {
    // Declared first and so destroyed last: the folder outlives the writer that has files in it.
    TempDir tmp;
    // Both clock lambdas read this member through the captured this, so assigning it moves the
    // time for later lines. For the same reason a rig must not be copied or moved.
    SysTime now = at(2025, 3, 1, 12, 0, 0);
    std::shared_ptr<LogBuffer> buffer = std::make_shared<LogBuffer>();
    std::shared_ptr<NonBlockingWriter> writer =
        std::make_shared<NonBlockingWriter>(std::make_unique<DailyFile>(tmp.path(), "agent.log"));
    Logger logger{
        *Filter::parse(kDefaultFilter),
        {std::make_shared<FileLayer>(writer), std::make_shared<MemoryLogLayer>(buffer, [this] { return now; })},
        [this] { return now; }};

    // Stops the writer first, so that all queued lines are in the file. Lines logged after this
    // call no longer reach it.
    std::string file(std::string_view date) {
        writer->stop();
        return read_file(tmp.path() / ("agent.log." + std::string(date)));
    }
};

// The default filter drops the hyper::client debug line for both outputs. The entry with fields
// but no message is skipped by the buffer and still written to the file.
TEST(Logger, BufferKeepsMessagesOnlyAndTheFileEverything) {
    LoggerRig rig;
    const std::vector<Field> fields{{"unpushed", "3"}};
    rig.logger.write(Level::warn, "sorvata_agent_core::pos::sync", "outbox waiting", fields);
    rig.logger.write(Level::info, "sorvata_agent_core::pos::sync", "", fields);
    rig.logger.write(Level::debug, "hyper::client", "library chatter");
    rig.logger.write(Level::debug, "sorvata_agent_core::agent", "own debug");

    const auto entries = recent_logs(rig.buffer.get(), std::nullopt);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].level, "WARN");
    EXPECT_EQ(entries[0].message, "outbox waiting");
    EXPECT_EQ(entries[0].timestamp, rig.now);
    EXPECT_EQ(entries[1].level, "DEBUG");
    EXPECT_EQ(entries[1].message, "own debug");

    const std::string text = rig.file("2025-03-01");
    // The level is padded to five characters. The second line has two blanks after the colon
    // because its empty message keeps its place before the fields.
    EXPECT_EQ(text,
              "2025-03-01T12:00:00.000000Z  WARN sorvata_agent_core::pos::sync: outbox waiting unpushed=3\n"
              "2025-03-01T12:00:00.000000Z  INFO sorvata_agent_core::pos::sync:  unpushed=3\n"
              "2025-03-01T12:00:00.000000Z DEBUG sorvata_agent_core::agent: own debug\n");
}

TEST(Logger, NewFileAtUtcMidnightNotLocalMidnight) {
    // In New York both moments fall on the same local date.
    testing::ScopedEnv tz("TZ", "America/New_York");
    ::tzset();
    LoggerRig rig;
    // An existing file for the day must be continued, not overwritten, as after a restart on the
    // same day.
    write_file(rig.tmp.path() / "agent.log.2025-03-01", "earlier line\n");
    // New York is five hours behind UTC on this date, so the two moments are 18:59:59 and 19:00:01
    // on 1 March there. A file named by local date would hold both lines.
    rig.now = at(2025, 3, 1, 23, 59, 59);
    rig.logger.write(Level::info, "sorvata_agent_core::x", "before");
    rig.now = at(2025, 3, 2, 0, 0, 1);
    rig.logger.write(Level::info, "sorvata_agent_core::x", "after");
    rig.writer->stop();
    EXPECT_EQ(read_file(rig.tmp.path() / "agent.log.2025-03-01"),
              "earlier line\n2025-03-01T23:59:59.000000Z  INFO sorvata_agent_core::x: before\n");
    EXPECT_EQ(read_file(rig.tmp.path() / "agent.log.2025-03-02"),
              "2025-03-02T00:00:01.000000Z  INFO sorvata_agent_core::x: after\n");
    ::unsetenv("TZ");
    ::tzset();
}

// Holds the writer thread inside its first line until released.
class GateSink final : public LineSink {
public:
    void write_line(SysTime, std::string_view line) override {
        std::unique_lock lock(mutex);
        lines.emplace_back(line);
        entered = true;
        cv.notify_all();
        // Waiting releases the mutex, so the test can look at entered and set open while the
        // writer thread is held here. Once open is true, later lines pass without stopping.
        cv.wait(lock, [&] { return open; });
    }
    std::mutex mutex;
    std::condition_variable cv;
    bool entered = false;
    bool open = false;
    std::vector<std::string> lines;
};

// The gate makes a race repeatable: with the writer thread held inside its first line, nothing
// leaves the queue while the test fills it.
TEST(NonBlockingWriter, FullQueueDropsNewLinesAndStopWritesOutTheRest) {
    auto owned = std::make_unique<GateSink>();
    // The writer takes ownership in the next step, so this reference is valid for as long as the
    // writer lives.
    GateSink& sink = *owned;
    NonBlockingWriter writer(std::move(owned), 3);
    const SysTime t = at(2025, 3, 1, 0, 0, 0);
    ASSERT_TRUE(writer.push(t, "first"));
    {
        // Waits until "first" has left the queue. Without this it might still take one of the
        // three places, and "c" would be refused.
        std::unique_lock lock(sink.mutex);
        sink.cv.wait(lock, [&] { return sink.entered; });
    }
    EXPECT_TRUE(writer.push(t, "a"));
    EXPECT_TRUE(writer.push(t, "b"));
    EXPECT_TRUE(writer.push(t, "c"));
    // The queue holds a, b and c, so a fourth line is refused at once and counted; push does not
    // wait for room.
    EXPECT_FALSE(writer.push(t, "dropped"));
    EXPECT_EQ(writer.dropped(), 1u);
    {
        // The flag is set under the mutex, so the writer thread cannot check it and fall asleep
        // between the change and the notification.
        std::lock_guard lock(sink.mutex);
        sink.open = true;
    }
    sink.cv.notify_all();
    // Returns after the queue has been written out, which is why the lines can be read below
    // without the lock. The gate must be open by now, or this would not return.
    writer.stop();
    EXPECT_EQ(sink.lines, (std::vector<std::string>{"first", "a", "b", "c"}));
    EXPECT_FALSE(writer.push(t, "after stop"));
}

// The age comes from the modification time, not from the date in the name, and any plain file
// counts: anything.txt goes as well.
TEST(LogSweep, DeletesFilesOlderThanFourteenDays) {
    TempDir tmp;
    // The same moment is used to set the ages and to run the sweep, so 15 and 13 days fall clearly
    // on either side of the limit.
    const auto now = fs::file_time_type::clock::now();
    const std::vector<std::pair<std::string, std::chrono::hours>> files{{"agent.log.2025-01-01", 15 * 24h},
                                                                        {"anything.txt", 15 * 24h},
                                                                        {"agent.log.2025-01-03", 13 * 24h},
                                                                        {"fresh", 0h}};
    for (const auto& [name, age] : files) {
        write_file(tmp.path() / name, "x");
        // Set after writing, because writing the file sets its time to the present.
        fs::last_write_time(tmp.path() / name, now - age);
    }
    // At 30 days it is well past the limit, so it stays because it is a folder and not because of
    // its age.
    fs::create_directories(tmp.path() / "old-folder");
    fs::last_write_time(tmp.path() / "old-folder", now - 30 * 24h);
    sweep_old_logs(tmp.path(), now);
    EXPECT_FALSE(fs::exists(tmp.path() / "agent.log.2025-01-01"));
    EXPECT_FALSE(fs::exists(tmp.path() / "anything.txt"));
    EXPECT_TRUE(fs::exists(tmp.path() / "agent.log.2025-01-03"));
    EXPECT_TRUE(fs::exists(tmp.path() / "fresh"));
    EXPECT_TRUE(fs::exists(tmp.path() / "old-folder"));
    sweep_old_logs(tmp.path() / "missing", now);  // no folder: nothing happens
}

}  // namespace
}  // namespace tavolin::log
