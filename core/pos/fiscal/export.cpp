/*
 * Moves the pending rows of fiscal_events out of the ledger, either marking them skipped or
 * appending them as JSON lines to daily files. A run first reads a Plan under the store lock,
 * which fixes the mode, the folder, the file codes and the range of ids, so events added later
 * wait for the next run. In file mode the order is append, fsync, then mark exported: a crash in
 * between leaves events pending and they are written again. A process-wide mutex keeps two runs
 * from appending the same events, and fiscal_flush_task merges requests that arrive while a run is
 * going.
 */
#include "core/pos/fiscal/export.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "core/config/logging.hpp"
#include "core/config/paths.hpp"
#include "core/pos/business/business.hpp"
#include "core/pos/fiscal/event_rows.hpp"
#include "core/pos/reports/report_rows.hpp"
#include "core/pos/store/meta.hpp"
#include "core/pos/store/pos_settings.hpp"
#include "core/pos/store/row_read.hpp"
#include "core/util/json.hpp"
#include "core/util/text.hpp"
#include "core/util/time.hpp"

namespace tavolin::fiscal {
namespace {

constexpr std::string_view kLogTarget = "sorvata_agent_core::pos::fiscal";

}  // namespace

// ordered_json keeps the keys in the order given here instead of sorting them, so the mode comes
// last.
void to_json(nlohmann::ordered_json& j, const FiscalCounts& c) {
    j = nlohmann::ordered_json{
        {"pending", c.pending}, {"exported", c.exported}, {"skipped", c.skipped}, {"mode", c.mode}};
}

namespace {

namespace fs = std::filesystem;

// Pages by id instead of by offset: the caller passes the last id it saw as ?1, so rows that leave
// the pending state between two reads do not shift the next page. The left join keeps an event
// whose business row is gone, with an empty code. The columns stand in the field order of
// FiscalEvent.
constexpr std::string_view kPendingSql =
    "SELECT f.id, f.kind, f.order_local_id, f.day_session_id, f.payload_json, f.created_at, f.exported_at, "
    "f.export_status, f.business_id, f.business_z_no, f.group_uid, COALESCE(b.short_code, '') "
    "FROM fiscal_events f LEFT JOIN businesses b ON b.id = f.business_id "
    "WHERE f.export_status = 'pending' AND f.id > ?1 AND f.id <= ?2 ORDER BY f.id LIMIT ?3";

constexpr std::string_view kMissingFolder = "mali mod 'file' ama dosya yolu tanımlı değil";

Error system_error(int err) { return Error(std::error_code(err, std::generic_category()).message()); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "YYYY-MM-DD" in digits; the only form that goes into a file name.
bool is_day_text(std::string_view s) {
    // The length is checked first, so the fixed positions 4 and 7 exist when they are read. Only
    // the shape is tested; a month of 99 would pass.
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (i != 4 && i != 7 && !is_digit(s[i])) return false;
    }
    return true;
}

// Uses localtime_r because plain localtime shares one buffer between threads. The buffer holds the
// ten characters of the day and the closing null. When the time cannot be converted, a fixed day
// is given so that the file name still has its usual form.
std::string local_day(SysTime now) {
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    if (::localtime_r(&t, &local) == nullptr) return "1970-01-01";
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
    return buf;
}

// The UTC date of the event as `created_at` holds it, else today's local date.
std::string event_day(std::string_view created_at, SysTime now) {
    // Only the part before the 'T' is taken, and only if it has the day form. A damaged created_at
    // therefore cannot bring a slash or other path text into the file name.
    const auto t = created_at.find('T');
    if (t != std::string_view::npos && is_day_text(created_at.substr(0, t)))
        return std::string(created_at.substr(0, t));
    return local_day(now);
}

// True for "b" followed by digits alone, the form assign_file_codes gives out itself: "b12" is
// reserved, while "b", "bar" and "B12" are not.
bool is_reserved_code(std::string_view code) {
    if (code.size() < 2 || code[0] != 'b') return false;
    for (char c : code.substr(1)) {
        if (!is_digit(c)) return false;
    }
    return true;
}

// One mutex for the whole process, whatever the store. Without it two runs could read the same
// pending rows before either marks them, and each line would land in the file twice. It also keeps
// another run from appending between the size check and the truncation in BatchFiles::append.
std::mutex& export_flight() {
    static std::mutex flight;
    return flight;
}

void warn_failed(std::int64_t id, const Error& error) {
    log::warn(kLogTarget, "mali olay #{} export edilemedi (pending kaldi): {:#}", id, error);
}

// The files of one batch, each opened once and kept open until the batch is synced.
class BatchFiles {
public:
    // The writer is held by reference, so the caller's options must outlive this object.
    BatchFiles(fs::path folder, const LineWrite& write) : folder_(std::move(folder)), write_(write) {}
    // The object owns open descriptors; a copy would close them a second time.
    BatchFiles(const BatchFiles&) = delete;
    BatchFiles& operator=(const BatchFiles&) = delete;
    ~BatchFiles() {
        // Closing comes after sync in a normal run, so the outcome of the writes is already known
        // and the result of close is not needed.
        for (auto& [name, file] : files_) ::close(file.fd);
    }

    // One whole line or nothing: a short or failed write is cut back off the file.
    Status append(const std::string& name, std::int64_t id, std::string_view line) {
        auto file = open(name);
        if (!file) return fail(std::move(file.error()));
        // The size before the write is the point to cut back to. If the file has 1000 bytes and
        // only 120 of a 200-byte line get in, it is truncated from 1120 to 1000, and the next line
        // starts on a fresh line.
        struct stat st {};
        if (::fstat((*file)->fd, &st) != 0) return fail(system_error(errno));
        const ssize_t n = write_line((*file)->fd, line);
        // The id is noted only after the whole line went in, so sync never reports an event whose
        // line was cut back.
        if (n == static_cast<ssize_t>(line.size())) {
            (*file)->ids.push_back(id);
            return {};
        }
        Error error =
            n < 0 ? system_error(errno) : Error(fmt::format("satır eksik yazıldı ({} / {} bayt)", n, line.size()));
        // If the truncation fails too, part of a line may remain in the file. The first error is
        // kept and the second is added as context, so the log shows both.
        if (::ftruncate((*file)->fd, st.st_size) != 0) {
            error = std::move(error).context(
                fmt::format("yarım satır geri alınamadı ({}): {}", name, system_error(errno).message()));
        }
        return fail(std::move(error));
    }

    // Flushes every file to disk. The ids whose lines are durable; the others go to `lost` with the cause.
    std::vector<std::int64_t> sync(std::vector<std::pair<std::int64_t, Error>>& lost) {
        std::vector<std::int64_t> durable;
        for (auto& [name, file] : files_) {
            // fsync answers for the file as a whole and does not say which lines reached the disk,
            // so a failure counts every id of that file as lost. Files that sync well are not
            // affected by it.
            if (::fsync(file.fd) != 0) {
                const Error error = system_error(errno).context(
                    fmt::format("mali dosya diske yazılamadı ({})", (folder_ / name).string()));
                for (auto id : file.ids) lost.emplace_back(id, error);
                continue;
            }
            durable.insert(durable.end(), file.ids.begin(), file.ids.end());
        }
        // A new file's name lives in the folder; the lines are already safe, so this one is best effort.
        if (created_) {
            // The folder itself has to be synced for a new directory entry to survive a power cut.
            // It is done only if this batch created a file.
            const int dir = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (dir < 0 || ::fsync(dir) != 0) {
                log::warn(kLogTarget, "mali dizin diske yazılamadı ({}): {}", folder_.string(),
                          system_error(errno).message());
            }
            if (dir >= 0) ::close(dir);
        }
        // files_ is ordered by name, so the ids of several files come out mixed; sorting puts them
        // back in ledger order.
        std::sort(durable.begin(), durable.end());
        return durable;
    }

private:
    // An open descriptor and the ids whose whole lines were appended through it in this batch.
    struct File {
        int fd = -1;
        std::vector<std::int64_t> ids;
    };

    // Gives the already open file, or opens it and keeps it in files_. The returned pointer stays
    // valid while more files are added, because std::map does not move its elements.
    Result<File*> open(const std::string& name) {
        if (auto it = files_.find(name); it != files_.end()) return &it->second;
        std::error_code ec;
        fs::create_directories(folder_, ec);
        // The not-a-directory error is set only if neither call reported an error of its own, so a
        // more exact cause is not overwritten.
        if (!ec && !fs::is_directory(folder_, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
        if (ec) {
            return fail(Error(ec.message()).context(fmt::format("mali dizin oluşturulamadı ({})", folder_.string())));
        }
        const fs::path path = folder_ / name;
        const auto opened = [&](Error cause) {
            return fail(std::move(cause).context(fmt::format("mali dosya açılamadı ({})", path.string())));
        };
        struct stat before {};
        // Looked up before the open, because O_CREAT does not tell whether the name was new. lstat
        // looks at the name itself and does not follow a link.
        const bool existed = ::lstat(path.c_str(), &before) == 0;
        // No link is followed, and a FIFO planted under the name neither blocks the open nor takes the lines.
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
        if (fd < 0) return opened(system_error(errno));
        struct stat st {};
        // The check is made on the open descriptor and not on the path, so it holds for the very
        // file that will be written, even if the name is changed meanwhile.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            return opened(Error("düz bir dosya değil"));
        }
        // Remembered for the whole batch; sync then flushes the folder once, however many files
        // were new.
        if (!existed) created_ = true;
        return &files_.emplace(name, File{fd, {}}).first->second;
    }

    ssize_t write_line(int fd, std::string_view line) {
        // An interrupted call that wrote nothing is tried again. A short write is returned as it
        // is and not continued, since append takes the whole line back in that case.
        for (;;) {
            const ssize_t n = write_ ? write_(fd, line.data(), line.size()) : ::write(fd, line.data(), line.size());
            if (n < 0 && errno == EINTR) continue;
            return n;
        }
    }

    fs::path folder_;
    const LineWrite& write_;
    std::map<std::string, File> files_;
    bool created_ = false;
};

enum class Mode { off, file, unknown };

// What one run reads under the lock before it touches an event.
struct Plan {
    // The codes are filled only when multi is set; with fewer than two active businesses the file
    // names carry no code.
    Mode mode = Mode::off;
    fs::path folder;
    bool multi = false;
    std::map<std::int64_t, std::string> codes;
    std::int64_t first = 0;  // the pending ids at the start, [first, last]; none when last is 0
    std::int64_t last = 0;
};

Result<fs::path> export_folder(const std::string& stored) {
    const std::string folder = trim(stored);
    std::optional<std::string> refusal;
    // A relative path would depend on the working directory of the process, so it is refused
    // before the other folder rules are asked.
    if (!fs::path(folder).is_absolute()) {
        refusal = "tam yol gerekli (göreli yol izin verilmez)";
    } else {
        refusal = config::validate_user_folder(folder);
    }
    if (refusal) return fail(Error(*refusal).context(fmt::format("mali dizin oluşturulamadı ({})", folder)));
    return fs::path(folder);
}

Result<Plan> read_plan(Connection& c) {
    Plan plan;
    auto stored = store::meta_get_checked(c, "fiscal_mode");
    if (!stored) return fail(std::move(stored.error()).context("mali mod okunamadı"));
    // A missing or blank setting counts as off. Any text other than exactly "off" or "file" is
    // unknown; that branch returns before the id range is read, so the events stay pending instead
    // of being skipped for a typing error.
    if (!*stored || trim(**stored).empty() || **stored == "off") {
        plan.mode = Mode::off;
    } else if (**stored == "file") {
        plan.mode = Mode::file;
    } else {
        (void)store::fiscal_mode_setting(c);  // logs the unknown value
        plan.mode = Mode::unknown;
        return plan;
    }
    // A missing or refused folder ends the run here, before any event is touched, so everything
    // stays pending until the setting is put right.
    if (plan.mode == Mode::file) {
        auto dir = store::fiscal_file_dir_setting(c);
        if (!dir) return fail(std::string(kMissingFolder));
        auto folder = export_folder(*dir);
        if (!folder) return fail(std::move(folder.error()));
        plan.folder = std::move(*folder);
        plan.multi = business::active_business_count(c) >= 2;
        if (plan.multi) {
            auto all = business::list_businesses(c);
            if (!all) return fail(std::move(all.error()));
            std::vector<std::pair<std::int64_t, std::string>> pairs;
            for (const auto& b : *all) pairs.emplace_back(b.id, b.short_code);
            // Codes are worked out once per run over the whole list, because a clash can only be
            // seen when all businesses are compared together.
            for (auto& [id, code] : assign_file_codes(std::move(pairs))) plan.codes.emplace(id, std::move(code));
        }
    }
    // MIN and MAX over no rows still give one row, holding two NULLs, hence the optionals. In that
    // case last stays 0, which export_fiscal_events takes as nothing to do.
    auto range = c.query_rows<std::optional<std::int64_t>, std::optional<std::int64_t>>(
        "SELECT MIN(id), MAX(id) FROM fiscal_events WHERE export_status = 'pending'");
    if (!range) return fail(std::move(range.error()));
    if (!range->empty() && std::get<1>(range->front())) {
        plan.first = std::get<0>(range->front()).value_or(0);
        plan.last = *std::get<1>(range->front());
    }
    return plan;
}

std::string file_name(const Plan& plan, const FiscalEvent& event, SysTime now) {
    const std::string day = event_day(event.created_at, now);
    if (!plan.multi) return fmt::format("fiscal-{}.jsonl", day);
    // A business absent from the list falls back to "b" and its id. No other business can hold
    // that name, since assign_file_codes gives such codes only to the id they contain.
    const auto it = plan.codes.find(event.business_id);
    const std::string code = it != plan.codes.end() ? it->second : fmt::format("b{}", event.business_id);
    return fmt::format("fiscal-{}-{}.jsonl", code, day);
}

// Marks the range in steps of kSkipBatch, each in its own transaction, so the store is free
// between them. With pending ids 1 to 2500 the steps end at 1000, 2000 and 2500.
Result<std::int64_t> skip_pending(const store::StoreHandle& store, const Plan& plan,
                                  const std::function<SysTime()>& now) {
    std::int64_t skipped = 0;
    std::int64_t from = plan.first;
    while (from <= plan.last) {
        auto marked = store.transaction([&](Connection& c) -> Result<std::pair<std::int64_t, std::int64_t>> {
            auto upto = c.query_value<std::int64_t>(
                "SELECT MAX(id) FROM (SELECT id FROM fiscal_events WHERE export_status = 'pending' AND id >= ?1 "
                "AND id <= ?2 ORDER BY id LIMIT ?3)",
                from, plan.last, static_cast<std::int64_t>(kSkipBatch));
            if (!upto) return fail(std::move(upto.error()));
            // Nothing pending is left in the range; giving back plan.last moves the start past the
            // end and stops the loop.
            if (!*upto) return std::pair<std::int64_t, std::int64_t>{0, plan.last};
            if (auto s = c.execute("UPDATE fiscal_events SET export_status = 'skipped', exported_at = ?1 "
                                   "WHERE export_status = 'pending' AND id >= ?2 AND id <= ?3",
                                   format_rfc3339(now()), from, **upto);
                !s) {
                // Steps finished before a failure are already marked; the next run goes on with
                // what is still pending.
                return fail(std::move(s.error()));
            }
            return std::pair<std::int64_t, std::int64_t>{c.changes(), **upto};
        });
        if (!marked) return fail(std::move(marked.error()));
        skipped += marked->first;
        from = marked->second + 1;
    }
    return skipped;
}

Result<FiscalExportResult> export_to_files(const store::StoreHandle& store, const Plan& plan,
                                           const FiscalExportOptions& options, const std::function<SysTime()>& now) {
    FiscalExportResult result;
    // The query takes ids above the cursor, so it starts one below the first id.
    std::int64_t cursor = plan.first - 1;
    while (cursor < plan.last) {
        auto batch =
            store.with_unit([&](Connection& c) { return pending_fiscal_events(c, cursor, plan.last, kExportBatch); });
        if (!batch) return fail(std::move(batch.error()));
        if (batch->empty()) break;
        // Moved on before the lines are written, so an event that fails is not read again in this
        // run. Otherwise a full disk would keep the loop on the same batch forever.
        cursor = batch->back().id;

        // The lines are written with the lock let go: sales go on meanwhile and only add events.
        const SysTime started = now();
        BatchFiles files(plan.folder, options.write);
        for (const auto& event : *batch) {
            // A failed line does not stop the batch; the remaining events may belong to another
            // file that can be written.
            if (auto s = files.append(file_name(plan, event, started), event.id, fiscal_export_line(event)); !s) {
                warn_failed(event.id, s.error());
                ++result.failed;
            }
        }
        std::vector<std::pair<std::int64_t, Error>> lost;
        const auto written = files.sync(lost);
        for (const auto& [id, error] : lost) {
            warn_failed(id, error);
            ++result.failed;
        }
        // Only ids that sync returned are marked, in one transaction with one exported_at for the
        // batch.
        if (!written.empty()) {
            auto marked = store.transaction([&](Connection& c) -> Result<std::int64_t> {
                const std::string at = format_rfc3339(now());
                std::int64_t n = 0;
                for (const auto id : written) {
                    // The status condition keeps an event that is no longer pending from being
                    // changed or counted.
                    if (auto s = c.execute("UPDATE fiscal_events SET export_status = 'exported', exported_at = ?1 "
                                           "WHERE id = ?2 AND export_status = 'pending'",
                                           at, id);
                        !s) {
                        return fail(std::move(s.error()));
                    }
                    n += c.changes();
                }
                return n;
            });
            // The lines stay in the files; the next run writes them again under the same ids.
            if (!marked) return fail(std::move(marked.error()));
            result.exported += *marked;
        }
        // A batch that is not full was the last one, which saves a query: 1200 events are read as
        // 500, 500 and 200.
        if (batch->size() < kExportBatch) break;
    }
    return result;
}

}  // namespace

Result<std::vector<FiscalEvent>> pending_fiscal_events(Connection& conn, std::int64_t after_id, std::int64_t up_to_id,
                                                       std::size_t limit) {
    auto stmt = conn.prepare(kPendingSql);
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto b = stmt->bind_all(after_id, up_to_id, static_cast<std::int64_t>(limit)); !b) {
        return fail(std::move(b.error()));
    }
    return reports::read_report_list<FiscalEvent>(*stmt, fiscal_event_from_row);
}

// The lower bound excludes its own value, so 0 takes in every positive id. The limit is the
// largest signed 64-bit value because it is bound as one.
Result<std::vector<FiscalEvent>> pending_fiscal_events(Connection& conn) {
    return pending_fiscal_events(conn, 0, std::numeric_limits<std::int64_t>::max(),
                                 static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max()));
}

std::string fiscal_export_line(const FiscalEvent& event) {
    json::Json line = json::Json::object();
    line["business_code"] = event.business_code;
    line["business_id"] = event.business_id;
    line["business_z_no"] = store::or_null<json::Json>(event.business_z_no);
    line["created_at"] = event.created_at;
    line["day_session_id"] = store::or_null<json::Json>(event.day_session_id);
    line["group_uid"] = store::or_null<json::Json>(event.group_uid);
    line["id"] = event.id;
    line["kind"] = event.kind;
    line["order_local_id"] = store::or_null<json::Json>(event.order_local_id);
    // An unreadable payload does not hold the event back; its line is still written with the
    // ledger's other fields.
    auto payload = json::parse_last_wins(event.payload_json);
    line["payload"] = payload ? std::move(*payload) : json::Json(nullptr);
    std::string out = json::write_compact_sorted(line);
    // The newline is part of the string, so append writes line and ending in one call and can
    // judge both by one length.
    out += '\n';
    return out;
}

// The limit counts kept characters, not those read: "Kafe & Bar 12" gives "KafeBar1". Letters
// outside ASCII are dropped byte by byte, so a code made only of them comes out empty.
std::string sanitized_file_code(std::string_view short_code) {
    std::string out;
    for (const char c : trim(short_code)) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) || c == '_' || c == '-';
        if (!keep) continue;
        out += c;
        if (out.size() == 8) break;
    }
    return out;
}

std::vector<std::pair<std::int64_t, std::string>> assign_file_codes(
    std::vector<std::pair<std::int64_t, std::string>> businesses) {
    // Ascending ids decide who keeps a contested code, so the result does not depend on the order
    // of the input.
    std::sort(businesses.begin(), businesses.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::set<std::string> taken;
    for (auto& [id, code] : businesses) {
        std::string file_code = sanitized_file_code(code);
        // For example, ids 1 and 2 with "KAFE" and id 3 with "b2" become "KAFE", "b2" and "b3".
        // Were "b2" not reserved, id 3 could claim the name that id 2 falls back to.
        if (file_code.empty() || is_reserved_code(file_code) || taken.contains(file_code)) {
            file_code = fmt::format("b{}", id);
        }
        taken.insert(file_code);
        code = std::move(file_code);
    }
    return businesses;
}

Result<FiscalExportResult> export_fiscal_events(const store::StoreHandle& store, const FiscalExportOptions& options) {
    const std::function<SysTime()> now =
        options.now ? options.now : std::function<SysTime()>([] { return std::chrono::system_clock::now(); });
    // Taken before the store lock and held for the whole run, so code that already holds the store
    // lock must not wait here.
    std::lock_guard<std::mutex> one_at_a_time(export_flight());
    auto plan = store.with_unit(read_plan);
    if (!plan) return fail(std::move(plan.error()));
    // An unknown mode leaves the events pending; they are handled once the setting is a known one.
    if (plan->mode == Mode::unknown || plan->last == 0) return FiscalExportResult{};
    if (plan->mode == Mode::off) {
        auto skipped = skip_pending(store, *plan, now);
        if (!skipped) return fail(std::move(skipped.error()));
        return FiscalExportResult{.exported = 0, .skipped = *skipped, .failed = 0};
    }
    return export_to_files(store, *plan, options, now);
}

Result<std::int64_t> count_fiscal_events_by_status(Connection& conn, std::string_view status) {
    auto n = conn.query_value<std::int64_t>("SELECT COUNT(*) FROM fiscal_events WHERE export_status = ?1", status);
    if (!n) return fail(std::move(n.error()));
    return n->value_or(0);
}

Result<FiscalCounts> fiscal_counts(Connection& conn) {
    FiscalCounts out;
    // Each status is paired with the field it fills, and the first failed count ends the call.
    for (auto [status, slot] : {std::pair{"pending", &out.pending}, std::pair{"exported", &out.exported},
                                std::pair{"skipped", &out.skipped}}) {
        auto n = count_fiscal_events_by_status(conn, status);
        if (!n) return fail(std::move(n.error()));
        *slot = *n;
    }
    out.mode = store::fiscal_mode_setting(conn);
    return out;
}

Status fiscal_flush_task(const store::StoreHandle& store) {
    // Every sale asks for a flush. While one runs, a request only marks that another run is due, which the running
    // task makes before it lets go: a burst of sales costs one waiting task, not one per sale.
    struct Flight {
        bool running = false;
        bool again = false;
    };
    static std::mutex flights_mutex;
    static std::map<const void*, Flight> flights;
    {
        std::lock_guard<std::mutex> lock(flights_mutex);
        // Flights are kept per store, so a run for one store does not swallow a request for
        // another.
        Flight& flight = flights[store.identity()];
        // Set before the running check, so both a first caller and a later one leave a request
        // behind for the loop to pick up.
        flight.again = true;
        if (flight.running) return {};
        flight.running = true;
    }
    Status outcome;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(flights_mutex);
            Flight& flight = flights[store.identity()];
            // The check and the erase happen under the same lock. A new request thus either sets
            // again in time to be seen here or finds no flight and starts its own run.
            if (!flight.again) {
                flights.erase(store.identity());
                return outcome;
            }
            flight.again = false;
        }
        // Runs without flights_mutex, so other requests can leave their mark and return at once. A
        // later good run does not clear an earlier error.
        if (auto done = export_fiscal_events(store); !done) outcome = fail(std::move(done.error()));
    }
}

}  // namespace tavolin::fiscal
