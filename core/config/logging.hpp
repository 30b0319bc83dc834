#pragma once

#include <fmt/format.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/util/time.hpp"

// The program's event log: one filter in front of the daily file, the console and the in-memory buffer.
// Every source file that logs names its own target (its module path), e.g.
//     constexpr std::string_view kLogTarget = "sorvata_agent_core::config";
//     log::warn(kLogTarget, "config yazilamadi: {:#}", err);
namespace tavolin::log {

enum class Level : int { trace = 0, debug = 1, info = 2, warn = 3, error = 4 };

// "TRACE", "DEBUG", "INFO", "WARN", "ERROR".
std::string_view level_name(Level level);

// A named value of an event besides its message; written to the file and the console, not to the buffer.
struct Field {
    std::string name;
    std::string value;
};

struct Event {
    SysTime time;
    Level level;
    std::string_view target;
    std::string_view message;
    std::span<const Field> fields;
};

inline constexpr std::string_view kDefaultFilter = "info,sorvata_agent_core=debug,tavolin_dozadid=debug";
// Holds a filter in the same directive syntax; overrides the default when it parses.
inline constexpr const char* kFilterVariable = "TAVOLIN_LOG";

// Comma-separated directives: a level alone (the default of every target) or target=level, where target
// matches every event target that begins with it; the longest matching target decides. Levels: off, error,
// warn, info, debug, trace (any case). Without a level-only directive, unmatched targets are off.
class Filter {
public:
    static std::optional<Filter> parse(std::string_view text);
    static Filter built_in();
    // The variable's filter when it is set and parses, else the built-in one.
    static Filter from_environment();

    [[nodiscard]] bool enabled(Level level, std::string_view target) const;

    static constexpr int kOff = 5;

private:
    // Thresholds: the lowest level let through, kOff for none.
    int default_level_ = kOff;
    std::vector<std::pair<std::string, int>> directives_;
};

// One entry of the in-memory buffer.
struct LogEntry {
    std::string level;
    std::string message;
    SysTime timestamp;
};

// The most recent entries, oldest first, at most `capacity`.
class LogBuffer {
public:
    static constexpr std::size_t kCapacity = 500;
    explicit LogBuffer(std::size_t capacity = kCapacity) : capacity_(capacity) {}

    void push(LogEntry entry);
    // The last min(count, held) entries, oldest of them first.
    [[nodiscard]] std::vector<LogEntry> recent(std::size_t count) const;

private:
    std::size_t capacity_;
    mutable std::mutex mutex_;
    std::deque<LogEntry> entries_;
};

// Registers the process-wide buffer unless one is registered already; returns the registered one.
std::shared_ptr<LogBuffer> register_log_buffer(std::shared_ptr<LogBuffer> buffer);
// nullptr before init_logging.
std::shared_ptr<LogBuffer> registered_log_buffer();

// The buffer's last `limit` entries (200 when none is given); empty without a buffer.
std::vector<LogEntry> recent_logs(const LogBuffer* buffer, std::optional<std::uint64_t> limit);
// The same from the registered buffer.
std::vector<LogEntry> get_recent_logs(std::optional<std::uint64_t> limit);
// RFC 3339 in UTC ending in "Z", with the fewest of 0, 3, 6 or 9 fraction digits that keep the instant.
std::string format_log_timestamp(SysTime t);

// One output of the logger; sees only events that passed the filter.
class Sink {
public:
    virtual ~Sink() = default;
    virtual void write(const Event& event) = 0;
};

using Now = std::function<SysTime()>;
SysTime system_now();

class Logger {
public:
    Logger(Filter filter, std::vector<std::shared_ptr<Sink>> sinks, Now now = system_now);

    [[nodiscard]] bool enabled(Level level, std::string_view target) const { return filter_.enabled(level, target); }
    void write(Level level, std::string_view target, std::string_view message, std::span<const Field> fields = {});

private:
    Filter filter_;
    std::vector<std::shared_ptr<Sink>> sinks_;
    Now now_;
};

// Installs the process-wide logger; false (and the new one is dropped) when one is installed already.
bool install_logger(std::shared_ptr<Logger> logger);
// nullptr before a logger is installed; events logged then are lost.
Logger* installed_logger();

// Appends each event with a message to a buffer, stamped with the time it was recorded.
class MemoryLogLayer final : public Sink {
public:
    MemoryLogLayer(std::shared_ptr<LogBuffer> buffer, Now now = system_now)
        : buffer_(std::move(buffer)), now_(std::move(now)) {}
    void write(const Event& event) override;

private:
    std::shared_ptr<LogBuffer> buffer_;
    Now now_;
};

// Where the writer thread puts the formatted lines.
class LineSink {
public:
    virtual ~LineSink() = default;
    virtual void write_line(SysTime time, std::string_view line) = 0;
    virtual void flush() {}
};

// Appends lines to `<base>.YYYY-MM-DD` in `folder`, the UTC date of each line's time choosing the file, so a
// new file begins at 00:00 UTC. A file that exists already is continued. Lines that cannot be written are lost.
class DailyFile final : public LineSink {
public:
    DailyFile(std::filesystem::path folder, std::string base);
    ~DailyFile() override;
    DailyFile(const DailyFile&) = delete;
    DailyFile& operator=(const DailyFile&) = delete;

    void write_line(SysTime time, std::string_view line) override;
    void flush() override;
    [[nodiscard]] static std::string file_name(std::string_view base, SysTime time);

private:
    std::filesystem::path folder_;
    std::string base_;
    std::string open_name_;
    std::FILE* file_ = nullptr;
};

// Hands lines to one writer thread through a bounded queue; a full queue drops new lines rather than making
// the logging thread wait.
class NonBlockingWriter {
public:
    static constexpr std::size_t kQueueLimit = 128'000;
    explicit NonBlockingWriter(std::unique_ptr<LineSink> sink, std::size_t queue_limit = kQueueLimit);
    ~NonBlockingWriter();
    NonBlockingWriter(const NonBlockingWriter&) = delete;
    NonBlockingWriter& operator=(const NonBlockingWriter&) = delete;

    // false when the line was dropped (queue full or writer stopped).
    bool push(SysTime time, std::string line);
    // Writes out what is queued and ends the writer thread; later lines are dropped.
    void stop();
    [[nodiscard]] std::uint64_t dropped() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Formats each event as a file line on the logging thread and queues it for the writer.
class FileLayer final : public Sink {
public:
    explicit FileLayer(std::shared_ptr<NonBlockingWriter> writer) : writer_(std::move(writer)) {}
    void write(const Event& event) override;
    // "2025-03-01T12:00:00.123456Z  INFO target: message name=value".
    [[nodiscard]] static std::string format_line(const Event& event);

private:
    std::shared_ptr<NonBlockingWriter> writer_;
};

// Keeps the file writer running; dropping it writes out the queued lines and stops the writer thread.
class WriterGuard {
public:
    WriterGuard() = default;
    explicit WriterGuard(std::shared_ptr<NonBlockingWriter> writer) : writer_(std::move(writer)) {}
    WriterGuard(WriterGuard&&) noexcept = default;
    WriterGuard& operator=(WriterGuard&& other) noexcept;
    WriterGuard(const WriterGuard&) = delete;
    WriterGuard& operator=(const WriterGuard&) = delete;
    ~WriterGuard();

private:
    std::shared_ptr<NonBlockingWriter> writer_;
};

inline constexpr std::chrono::seconds kLogRetention{1'209'600};  // 14 days

// Deletes every regular file in `folder` last modified more than 14 days before `now`; errors are ignored.
void sweep_old_logs(const std::filesystem::path& folder, std::filesystem::file_time_type now);

// Sets the log up for the process: buffer, old-file sweep, daily `agent.log` files in `logs_dir`, the filter
// (TAVOLIN_LOG or the built-in one), file, console and buffer outputs. Keep the guard for the life of the program.
[[nodiscard]] WriterGuard init_logging();

struct LoggingSetup {
    std::filesystem::path folder;
    std::optional<std::string> filter;  // nullopt: from the environment
    bool console = true;
    std::size_t queue_limit = NonBlockingWriter::kQueueLimit;
    Now now = system_now;
};
[[nodiscard]] WriterGuard init_logging(const LoggingSetup& setup);

void write(Level level, std::string_view target, std::string_view message, std::span<const Field> fields = {});

inline bool enabled(Level level, std::string_view target) {
    const Logger* logger = installed_logger();
    return logger != nullptr && logger->enabled(level, target);
}

template <class... Args>
void emit(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (enabled(level, target)) {
        write(level, target, fmt::format(format, std::forward<Args>(args)...));
    }
}
template <class... Args>
void trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    emit(Level::trace, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    emit(Level::debug, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    emit(Level::info, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    emit(Level::warn, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    emit(Level::error, target, format, std::forward<Args>(args)...);
}

}  // namespace tavolin::log
