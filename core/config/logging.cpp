/*
 * Takes log events, tests each against one filter and hands those that pass to a set of sinks: the
 * daily file, the console and a bounded in-memory buffer. File lines are formatted on the logging
 * thread and then queued, and a separate writer thread does the disk work, so callers do not wait
 * for the disk. The process-wide buffer and logger sit behind one registry mutex, while logging
 * calls read the logger through an atomic pointer without locking. init_logging ties the parts
 * together and also routes spdlog's default logger into the same filter. The guard it returns has
 * to outlive the logging, because releasing it drains the queue and stops the writer.
 */
#include "core/config/logging.hpp"

#include <fcntl.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <thread>

#include "core/config/paths.hpp"
#include "core/util/text.hpp"

namespace tavolin::log {

std::string_view level_name(Level level) {
    switch (level) {
        case Level::trace:
            return "TRACE";
        case Level::debug:
            return "DEBUG";
        case Level::info:
            return "INFO";
        case Level::warn:
            return "WARN";
        case Level::error:
            return "ERROR";
    }
    // Reached only by a value cast from outside the enum; the switch covers the five declared
    // levels.
    return "INFO";
}

SysTime system_now() {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// ---- filter ----

namespace {

std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) {
        s.remove_prefix(1);
    }
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) {
        s.remove_suffix(1);
    }
    return s;
}

// Lies outside the threshold range 0 (trace) to 5 (kOff), so it cannot be mistaken for a parsed
// level.
constexpr int kNotALevel = -1;

// A threshold: an event passes when its level is at least this; kOff lets nothing through.
int parse_level(std::string_view text) {
    std::string lower;
    // The cast to unsigned char matters: std::tolower is undefined for negative values, which a
    // plain char can hold for non-ASCII bytes.
    for (char c : text) {
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (lower == "off") {
        return Filter::kOff;
    }
    if (lower == "error") {
        return static_cast<int>(Level::error);
    }
    if (lower == "warn") {
        return static_cast<int>(Level::warn);
    }
    if (lower == "info") {
        return static_cast<int>(Level::info);
    }
    if (lower == "debug") {
        return static_cast<int>(Level::debug);
    }
    if (lower == "trace") {
        return static_cast<int>(Level::trace);
    }
    return kNotALevel;
}

// Rejects an empty target, as in "=debug", and characters outside letters, digits and "_:-.", so a
// name with a space inside refuses the filter.
bool valid_target(std::string_view target) {
    return !target.empty() && std::all_of(target.begin(), target.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-' || c == '.';
    });
}

// Levels grow with severity, so with threshold warn (3) an error (4) passes and an info (2) does
// not. kOff is 5, one above error, which is why nothing reaches it.
bool passes(int threshold, Level level) { return static_cast<int>(level) >= threshold; }

}  // namespace

// Cuts the text at commas and reads each piece as a level or as target=level. One bad piece
// refuses the whole text, so no half-applied filter results. For "info,db=debug" the default
// becomes 2 and "db" gets 1: a debug event (1) then passes for "db::pool" but not for "net".
std::optional<Filter> Filter::parse(std::string_view text) {
    Filter filter;
    bool any = false;
    while (true) {
        const auto comma = text.find(',');
        std::string_view directive = trim_ascii(text.substr(0, comma));
        // Empty pieces are skipped, so a doubled or trailing comma does no harm.
        if (!directive.empty()) {
            // Splits at the first "=". In "a=b=info" the level text is therefore "b=info", which
            // is no level, and the filter is refused.
            const auto eq = directive.find('=');
            if (eq == std::string_view::npos) {
                const int level = parse_level(directive);
                if (level == kNotALevel) {
                    return std::nullopt;
                }
                filter.default_level_ = level;
            } else {
                std::string_view target = trim_ascii(directive.substr(0, eq));
                const int level = parse_level(trim_ascii(directive.substr(eq + 1)));
                if (level == kNotALevel || !valid_target(target)) {
                    return std::nullopt;
                }
                // A repeated target overwrites its earlier level, so the last one wins and each
                // target is stored once. Filter::enabled relies on this to have no ties.
                auto same = std::find_if(filter.directives_.begin(), filter.directives_.end(),
                                         [&](const auto& d) { return d.first == target; });
                if (same != filter.directives_.end()) {
                    same->second = level;
                } else {
                    filter.directives_.emplace_back(std::string(target), level);
                }
            }
            any = true;
        }
        if (comma == std::string_view::npos) {
            break;
        }
        text.remove_prefix(comma + 1);
    }
    // Text with nothing but blanks and commas counts as no filter. Returning the untouched object
    // instead would switch all logging off, as its default level is kOff.
    if (!any) {
        return std::nullopt;
    }
    return filter;
}

// The result is dereferenced unchecked, so kDefaultFilter must remain text that parse accepts.
Filter Filter::built_in() { return *parse(kDefaultFilter); }

Filter Filter::from_environment() {
    const char* value = std::getenv(kFilterVariable);
    // An unset variable, invalid UTF-8 and a filter that does not parse all end in the built-in
    // filter, without any message.
    if (value != nullptr && is_valid_utf8(value)) {
        if (auto parsed = parse(value)) {
            return *parsed;
        }
    }
    return built_in();
}

// Picks the longest stored target that is a prefix of the event's target, whatever the order of
// the directives. With "a=warn,a::b=debug", the target "a::b::c" matches both, and the four
// characters of "a::b" beat the one of "a", so debug applies. The comparison is by characters, not
// by module parts: "app" also matches "apple".
bool Filter::enabled(Level level, std::string_view target) const {
    const std::pair<std::string, int>* best = nullptr;
    for (const auto& directive : directives_) {
        if (target.starts_with(directive.first) && (best == nullptr || directive.first.size() > best->first.size())) {
            best = &directive;
        }
    }
    return passes(best != nullptr ? best->second : default_level_, level);
}

// ---- buffer ----

void LogBuffer::push(LogEntry entry) {
    std::lock_guard lock(mutex_);
    // Without this return, a capacity of 0 would reach pop_front on an empty deque, which is
    // undefined.
    if (capacity_ == 0) {
        return;
    }
    if (entries_.size() >= capacity_) {
        entries_.pop_front();
    }
    entries_.push_back(std::move(entry));
}

// Copies the entries under the lock, so the caller's list is unaffected by later pushes.
std::vector<LogEntry> LogBuffer::recent(std::size_t count) const {
    std::lock_guard lock(mutex_);
    // Clamping keeps the start iterator inside the deque: with 3 entries held and 200 asked for, n
    // is 3 and all of them are returned.
    const std::size_t n = std::min(count, entries_.size());
    return {entries_.end() - static_cast<std::ptrdiff_t>(n), entries_.end()};
}

namespace {

// Guards both the registered buffer and the logger owner. The statics live inside functions so
// that they are built on first use, even when that happens during another file's static
// initialisation.
std::mutex& registry_mutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<LogBuffer>& registry_buffer() {
    static std::shared_ptr<LogBuffer> buffer;
    return buffer;
}

}  // namespace

// The first buffer wins. Callers must go on with the returned pointer, since their own buffer is
// discarded when another was there first.
std::shared_ptr<LogBuffer> register_log_buffer(std::shared_ptr<LogBuffer> buffer) {
    std::lock_guard lock(registry_mutex());
    if (!registry_buffer()) {
        registry_buffer() = std::move(buffer);
    }
    return registry_buffer();
}

std::shared_ptr<LogBuffer> registered_log_buffer() {
    std::lock_guard lock(registry_mutex());
    return registry_buffer();
}

std::vector<LogEntry> recent_logs(const LogBuffer* buffer, std::optional<std::uint64_t> limit) {
    if (buffer == nullptr) {
        return {};
    }
    const std::uint64_t count = limit.value_or(200);
    // The clamp keeps the cast from wrapping where size_t is narrower than 64 bits; a huge limit
    // then simply means everything held.
    return buffer->recent(static_cast<std::size_t>(std::min<std::uint64_t>(count, SIZE_MAX)));
}

std::vector<LogEntry> get_recent_logs(std::optional<std::uint64_t> limit) {
    return recent_logs(registered_log_buffer().get(), limit);
}

// Turns a "+00:00" ending into "Z", e.g. "2025-03-01T12:00:00+00:00" into "2025-03-01T12:00:00Z".
// Text with another ending is returned unchanged.
std::string format_log_timestamp(SysTime t) {
    std::string text = format_rfc3339(t);
    constexpr std::string_view utc_offset = "+00:00";
    if (text.ends_with(utc_offset)) {
        text.replace(text.size() - utc_offset.size(), utc_offset.size(), "Z");
    }
    return text;
}

// ---- logger ----

Logger::Logger(Filter filter, std::vector<std::shared_ptr<Sink>> sinks, Now now)
    : filter_(std::move(filter)), sinks_(std::move(sinks)), now_(std::move(now)) {}

void Logger::write(Level level, std::string_view target, std::string_view message, std::span<const Field> fields) {
    if (!filter_.enabled(level, target)) {
        return;
    }
    // The clock is read once, after the filter, so the file and console show the same time. The
    // event holds only views of the caller's text, valid until this call returns; a sink that
    // keeps anything must copy it.
    const Event event{now_(), level, target, message, fields};
    for (const auto& sink : sinks_) {
        sink->write(event);
    }
}

namespace {

// A raw copy of the owner's pointer, so that a logging call needs no lock. The owner is set once
// and not replaced, which keeps the two in step.
std::atomic<Logger*> g_logger{nullptr};

std::shared_ptr<Logger>& logger_owner() {
    static std::shared_ptr<Logger> owner;
    return owner;
}

}  // namespace

bool install_logger(std::shared_ptr<Logger> logger) {
    std::lock_guard lock(registry_mutex());
    if (logger_owner()) {
        return false;
    }
    logger_owner() = std::move(logger);
    // The release store pairs with the acquire load in installed_logger: a thread that sees the
    // pointer also sees the fully built logger behind it.
    g_logger.store(logger_owner().get(), std::memory_order_release);
    return true;
}

Logger* installed_logger() { return g_logger.load(std::memory_order_acquire); }

void write(Level level, std::string_view target, std::string_view message, std::span<const Field> fields) {
    if (Logger* logger = installed_logger()) {
        logger->write(level, target, message, fields);
    }
}

void MemoryLogLayer::write(const Event& event) {
    if (event.message.empty()) {
        return;
    }
    // Reads its own clock instead of using event.time, so this stamp can be slightly later than
    // the one in the file. Target and fields are not kept.
    buffer_->push(LogEntry{std::string(level_name(event.level)), std::string(event.message), now_()});
}

// ---- file output ----

namespace {

// Each field starts with its own space, so the result can be appended directly to a message and an
// empty span adds nothing.
std::string fields_text(std::span<const Field> fields) {
    std::string out;
    for (const auto& field : fields) {
        out += ' ';
        out += field.name;
        out += '=';
        out += field.value;
    }
    return out;
}

// Formatted by hand: fmt's own time-point formatting would give local time.
std::string utc_stamp(SysTime t) {
    // Rounds down to whole microseconds, so .123456789 is written as .123456. Flooring, unlike
    // truncation, also keeps the time of day non-negative for instants before 1970.
    const auto micros = std::chrono::floor<std::chrono::microseconds>(t);
    const auto day = std::chrono::floor<std::chrono::days>(micros);
    const std::chrono::year_month_day date(day);
    const std::chrono::hh_mm_ss<std::chrono::microseconds> time(micros - day);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                       time.minutes().count(), time.seconds().count(), time.subseconds().count());
}

}  // namespace

std::string FileLayer::format_line(const Event& event) {
    std::string line =
        fmt::format("{} {:>5} {}: {}", utc_stamp(event.time), level_name(event.level), event.target, event.message);
    line += fields_text(event.fields);
    return line;
}

// The line is built here because the event's views will be gone by the time the writer thread
// runs. push's result is ignored; a dropped line shows only in the writer's counter.
void FileLayer::write(const Event& event) { writer_->push(event.time, format_line(event)); }

DailyFile::DailyFile(std::filesystem::path folder, std::string base)
    : folder_(std::move(folder)), base_(std::move(base)) {}

DailyFile::~DailyFile() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

std::string DailyFile::file_name(std::string_view base, SysTime time) {
    const auto day = std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(time));
    return fmt::format("{}.{:04}-{:02}-{:02}", base, static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                       static_cast<unsigned>(day.day()));
}

// Has no lock of its own: NonBlockingWriter calls it from its one writer thread, and any other
// user must serialise calls too.
void DailyFile::write_line(SysTime time, std::string_view line) {
    const std::string name = file_name(base_, time);
    // The date comes from the line, not the clock, so a late line from before midnight reopens the
    // previous day's file and appends to it. The null test makes each further line retry after a
    // failed open.
    if (name != open_name_ || file_ == nullptr) {
        if (file_ != nullptr) {
            std::fclose(file_);
            file_ = nullptr;
        }
        open_name_ = name;
        // Owner only: the log names tables, amounts and addresses of the venue. An older file is narrowed too.
        const int fd = ::open((folder_ / name).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        // After a successful fdopen the FILE owns the descriptor and fclose releases it. If fdopen
        // fails, the descriptor must be closed here or it would leak.
        if (fd >= 0) {
            ::fchmod(fd, 0600);
            file_ = ::fdopen(fd, "a");
            if (file_ == nullptr) ::close(fd);
        }
    }
    if (file_ == nullptr) {
        return;
    }
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fputc('\n', file_);
}

void DailyFile::flush() {
    if (file_ != nullptr) {
        std::fflush(file_);
    }
}

// State shared by the logging threads and the writer thread. The mutex guards queue and stopping;
// the sink is used by the writer thread alone, and dropped is atomic so that it can be read
// without the lock.
struct NonBlockingWriter::Impl {
    std::unique_ptr<LineSink> sink;
    std::size_t limit;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::pair<SysTime, std::string>> queue;
    bool stopping = false;
    std::atomic<std::uint64_t> dropped{0};
    std::thread thread;

    void run() {
        std::unique_lock lock(mutex);
        while (true) {
            wake.wait(lock, [&] { return stopping || !queue.empty(); });
            // After the wait, an empty queue can only mean that stopping is set. Testing the queue
            // rather than the flag makes the thread write everything still queued before it ends.
            if (queue.empty()) {
                break;
            }
            // Takes the whole queue at once so that the disk work runs without the lock and push
            // is not held up by it. The limit counts only waiting lines, so a batch being written
            // comes on top of it. The clear gives the moved-from deque a known empty state.
            auto batch = std::move(queue);
            queue.clear();
            lock.unlock();
            for (const auto& [time, line] : batch) {
                sink->write_line(time, line);
            }
            // One flush per batch gets lines to the system soon after they are logged without
            // paying for a flush on each line.
            sink->flush();
            lock.lock();
        }
    }
};

NonBlockingWriter::NonBlockingWriter(std::unique_ptr<LineSink> sink, std::size_t queue_limit)
    : impl_(std::make_unique<Impl>()) {
    impl_->sink = std::move(sink);
    impl_->limit = queue_limit;
    // Started last, since run uses the sink at once. The thread holds a plain pointer to Impl,
    // which is valid because the destructor joins the thread before Impl is freed.
    impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

NonBlockingWriter::~NonBlockingWriter() { stop(); }

bool NonBlockingWriter::push(SysTime time, std::string line) {
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->stopping || impl_->queue.size() >= impl_->limit) {
            // Relaxed order is enough, as the counter is only a statistic and no other data
            // depends on it.
            impl_->dropped.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        impl_->queue.emplace_back(time, std::move(line));
    }
    impl_->wake.notify_one();
    return true;
}

void NonBlockingWriter::stop() {
    {
        std::lock_guard lock(impl_->mutex);
        // Set under the mutex so that the writer thread cannot miss it between testing its
        // condition and going to sleep, which would leave join waiting forever.
        impl_->stopping = true;
    }
    impl_->wake.notify_one();
    // Makes a second call harmless: the guard normally stops the writer first, and the writer's
    // destructor calls stop again.
    if (impl_->thread.joinable()) {
        impl_->thread.join();
    }
}

std::uint64_t NonBlockingWriter::dropped() const { return impl_->dropped.load(std::memory_order_relaxed); }

WriterGuard& WriterGuard::operator=(WriterGuard&& other) noexcept {
    if (this != &other) {
        // The old writer is stopped explicitly because a FileLayer may still share it; letting go
        // of this pointer alone would then neither drain its queue nor end its thread.
        if (writer_) {
            writer_->stop();
        }
        writer_ = std::move(other.writer_);
    }
    return *this;
}

WriterGuard::~WriterGuard() {
    if (writer_) {
        writer_->stop();
    }
}

void sweep_old_logs(const std::filesystem::path& folder, std::filesystem::file_time_type now) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    // A folder that cannot be opened, for example because it does not exist, leaves nothing to
    // sweep.
    if (ec) {
        return;
    }
    for (const auto& entry : it) {
        std::error_code entry_ec;
        if (!entry.is_regular_file(entry_ec) || entry_ec) {
            continue;
        }
        const auto modified = entry.last_write_time(entry_ec);
        if (entry_ec) {
            continue;
        }
        // The comparison is strict: a file exactly 1,209,600 seconds old is kept, one any older is
        // removed.
        if (now - modified > kLogRetention) {
            std::filesystem::remove(entry.path(), entry_ec);
        }
    }
}

// ---- console output and the bridge from other spdlog users ----

namespace {

// Prints the level in capitals and padded to five characters, so that console messages line up as
// they do in the file. Error and critical both come out as ERROR through the default case.
class UpperLevelFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        std::string_view name;
        switch (msg.level) {
            case spdlog::level::trace:
                name = "TRACE";
                break;
            case spdlog::level::debug:
                name = "DEBUG";
                break;
            case spdlog::level::info:
                name = " INFO";
                break;
            case spdlog::level::warn:
                name = " WARN";
                break;
            default:
                name = "ERROR";
                break;
        }
        dest.append(name.data(), name.data() + name.size());
    }
    // spdlog copies custom flags through this when a formatter is cloned; the class has no state,
    // so a new object is an equal copy.
    [[nodiscard]] std::unique_ptr<custom_flag_formatter> clone() const override {
        return std::make_unique<UpperLevelFlag>();
    }
};

spdlog::level::level_enum to_spdlog(Level level) {
    switch (level) {
        case Level::trace:
            return spdlog::level::trace;
        case Level::debug:
            return spdlog::level::debug;
        case Level::info:
            return spdlog::level::info;
        case Level::warn:
            return spdlog::level::warn;
        case Level::error:
            return spdlog::level::err;
    }
    return spdlog::level::info;
}

class ConsoleLayer final : public Sink {
public:
    // Standard error: standard output carries the user interface's address, and only that.
    ConsoleLayer() : sink_(std::make_shared<spdlog::sinks::stderr_color_sink_mt>(spdlog::color_mode::automatic)) {
        // Without the utc setting spdlog would format local time, and the literal "Z" in the
        // pattern would be untrue.
        auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
        // The flag has to be added before set_pattern, which compiles the pattern and looks up
        // "%*" then. "%^" and "%$" limit the colour to the level. The pattern has no "%n", so the
        // target is not shown on the console.
        formatter->add_flag<UpperLevelFlag>('*').set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %^%*%$ %v");
        sink_->set_formatter(std::move(formatter));
    }
    void write(const Event& event) override {
        // A named string, because log_msg keeps only a view of it and it must live until the sink
        // has written the line.
        std::string payload(event.message);
        payload += fields_text(event.fields);
        spdlog::details::log_msg msg(std::chrono::time_point_cast<spdlog::log_clock::duration>(event.time),
                                     spdlog::source_loc{},
                                     spdlog::string_view_t(event.target.data(), event.target.size()),
                                     to_spdlog(event.level), spdlog::string_view_t(payload.data(), payload.size()));
        sink_->log(msg);
    }

private:
    std::shared_ptr<spdlog::sinks::stderr_color_sink_mt> sink_;
};

Level from_spdlog(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace:
            return Level::trace;
        case spdlog::level::debug:
            return Level::debug;
        case spdlog::level::info:
            return Level::info;
        case spdlog::level::warn:
            return Level::warn;
        // Covers err and critical; Level has nothing above error.
        default:
            return Level::error;
    }
}

// Carries events of code that logs through spdlog's own loggers into the filtered log.
class BridgeSink final : public spdlog::sinks::base_sink<std::mutex> {
protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        // Has to be dropped before the conversion, as from_spdlog would turn off into an error.
        if (msg.level == spdlog::level::off) {
            return;
        }
        std::string_view target(msg.logger_name.data(), msg.logger_name.size());
        // The bridge logger made in init_logging has an empty name, so its events get the target
        // "spdlog", and a directive such as "spdlog=debug" controls them.
        if (target.empty()) {
            target = "spdlog";
        }
        // Calls the namespace's write, so bridged events pass the same filter and sinks.
        // ConsoleLayer drives its spdlog sink directly rather than through a logger, so they do
        // not loop back here.
        write(from_spdlog(msg.level), target, std::string_view(msg.payload.data(), msg.payload.size()));
    }
    void flush_() override {}
};

}  // namespace

WriterGuard init_logging(const LoggingSetup& setup) {
    // Uses the returned buffer, not the new one, so that after a repeated call the memory layer
    // still fills the buffer that get_recent_logs reads.
    auto buffer = register_log_buffer(std::make_shared<LogBuffer>(LogBuffer::kCapacity));

    std::error_code ec;
    std::filesystem::create_directories(setup.folder, ec);
    // Limits the folder to its owner before any log file is opened in it. The error codes here are
    // not examined: start-up goes on even if the folder cannot be prepared.
    std::filesystem::permissions(setup.folder, std::filesystem::perms::owner_all, ec);
    sweep_old_logs(setup.folder, std::filesystem::file_time_type::clock::now());

    auto writer =
        std::make_shared<NonBlockingWriter>(std::make_unique<DailyFile>(setup.folder, "agent.log"), setup.queue_limit);

    // Order of choice: the given filter if it parses, then the environment variable, then the
    // built-in filter. An invalid setup.filter is passed over silently.
    std::optional<Filter> filter;
    if (setup.filter) {
        filter = Filter::parse(*setup.filter);
    }
    if (!filter) {
        filter = Filter::from_environment();
    }

    std::vector<std::shared_ptr<Sink>> sinks;
    sinks.push_back(std::make_shared<FileLayer>(writer));
    if (setup.console) {
        sinks.push_back(std::make_shared<ConsoleLayer>());
    }
    sinks.push_back(std::make_shared<MemoryLogLayer>(buffer, setup.now));

    // Only the first call installs its logger and the bridge. On a later call the new logger and
    // its sinks are dropped, and the returned guard holds just the new, idle writer.
    if (install_logger(std::make_shared<Logger>(std::move(*filter), std::move(sinks), setup.now))) {
        auto bridge = std::make_shared<spdlog::logger>("", std::make_shared<BridgeSink>());
        // An spdlog logger starts at info and would discard debug and trace events itself; opening
        // it fully leaves the decision to the filter.
        bridge->set_level(spdlog::level::trace);
        spdlog::set_default_logger(std::move(bridge));
    }
    return WriterGuard(std::move(writer));
}

WriterGuard init_logging() {
    LoggingSetup setup;
    setup.folder = config::logs_dir();
    return init_logging(setup);
}

}  // namespace tavolin::log
