/*
 * Runs the export of pending fiscal events against a real store and a temporary folder, then
 * checks both the files and the status left on the rows. The fixture's helpers choose the mode and
 * folder in the settings, add events and call the export. In file mode a pending event becomes one
 * JSON line in a file named by date, and by business once several are active, and is marked
 * exported after the line is written. An event whose line could not be written stays pending for
 * the next run. The helpers release the store lock before the export starts, because the export
 * takes it too.
 */
#include "core/pos/fiscal/export.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "core/pos/store/meta.hpp"
#include "tests/core/pos/store/meta/fixture.hpp"

namespace tavolin::fiscal {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using store::testing::at;

// The export takes the store lock itself, so these helpers take it for one unit each and never keep it.
class FiscalExportTest : public store::testing::StoreFixture {
protected:
    // Just names the folder and does not create it, so the tests also show that the export makes a
    // missing folder itself.
    void SetUp() override {
        StoreFixture::SetUp();
        out_ = dir_ / "mali";
    }
    // A failed ASSERT here returns from the helper but not from the calling test, which carries
    // on; the statement is printed to show which setup step broke.
    template <class... Args>
    void sql(std::string_view text, const Args&... args) {
        auto s = handle_->with_unit([&](store::Connection& c) { return c.execute(text, args...); });
        ASSERT_TRUE(s) << s.error().full() << "\n" << text;
    }
    template <class T = std::int64_t>
    T value(std::string_view text) {
        // The outer check is for a failed query and the inner one for a result without a value.
        // Both fail the test and give T{} so that it can go on.
        auto v = handle_->with_unit([&](store::Connection& c) { return c.query_value<T>(text); });
        EXPECT_TRUE(v && *v) << text;
        return v && *v ? **v : T{};
    }
    void setting(std::string_view key, std::string_view text) {
        auto s = handle_->with_unit([&](store::Connection& c) { return store::meta_set(c, key, text); });
        ASSERT_TRUE(s) << s.error().full();
    }
    void file_mode() {
        setting("fiscal_mode", "file");
        setting("fiscal_file_dir", out_.string());
    }
    void business(std::int64_t id, std::string_view code, bool active = true) {
        sql("INSERT OR REPLACE INTO businesses (id, name, short_code, color, is_active, sort_order, updated_at) "
            "VALUES (?1, 'B', ?2, '#000000', ?3, ?1, '2026-01-01T00:00:00+00:00')",
            id, code, active ? 1 : 0);
    }
    // The timestamp given becomes the event's creation time, which decides the date in the file
    // name. Order, day, group and Z number stay empty.
    std::int64_t event(std::string_view when, std::int64_t business_id = 1, json::Json payload = {{"kind", "sale"}}) {
        auto id = handle_->with_unit([&](store::Connection& c) {
            return insert_fiscal_event(c, "sale", std::nullopt, std::nullopt, payload, business_id, std::nullopt,
                                       std::nullopt, at(when));
        });
        EXPECT_TRUE(id) << id.error().full();
        return id.value_or(0);
    }
    Result<FiscalExportResult> run(const FiscalExportOptions& options = {}) {
        return export_fiscal_events(*handle_, options);
    }
    FiscalCounts counts() {
        auto c = handle_->with_unit([](store::Connection& c) { return fiscal_counts(c); });
        EXPECT_TRUE(c) << c.error().full();
        return c.value_or(FiscalCounts{});
    }
    std::string status_of(std::int64_t id) {
        auto v = handle_->with_unit([&](store::Connection& c) {
            return c.query_value<std::string>("SELECT export_status FROM fiscal_events WHERE id = ?1", id);
        });
        return v && *v ? **v : "";
    }
    // The files of the folder by name, each as its text.
    std::map<std::string, std::string> files() {
        std::map<std::string, std::string> out;
        std::error_code ec;
        // With an error code passed in, a folder that does not exist gives an empty loop instead
        // of an exception, so files() is then an empty map.
        for (const auto& entry : fs::directory_iterator(out_, ec)) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            out[entry.path().filename().string()] = text.str();
        }
        return out;
    }
    // Every line, checked as the adapter reads it: strict JSON, compact, keys sorted at every level, "\n" after
    // each line, no byte-order mark, ids rising (a line written again repeats its id). Gives the parsed lines.
    static std::vector<json::Json> lines_of(const std::string& text, bool rising = true) {
        std::vector<json::Json> out;
        EXPECT_FALSE(text.starts_with("\xEF\xBB\xBF"));
        EXPECT_TRUE(text.empty() || text.back() == '\n') << text;
        std::size_t from = 0;
        std::int64_t last_id = 0;
        while (from < text.size()) {
            const auto end = text.find('\n', from);
            const std::string line = text.substr(from, end - from);
            from = end + 1;
            auto parsed = json::parse_strict(line);
            EXPECT_TRUE(parsed) << line;
            if (!parsed) continue;
            // Writing the parsed value again and comparing it with the original text proves
            // spacing and key order at once, which a comparison of parsed values would miss.
            EXPECT_EQ(json::write_compact_sorted(*parsed), line) << "not compact with sorted keys";
            // business_code sorts before the other keys of a line, so it has to come first.
            EXPECT_TRUE(line.starts_with(R"({"business_code":)")) << line;
            if (rising) {
                EXPECT_GT((*parsed)["id"].get<std::int64_t>(), last_id) << "lines out of id order";
            }
            last_id = (*parsed)["id"].get<std::int64_t>();
            out.push_back(std::move(*parsed));
        }
        return out;
    }

    fs::path out_;
};

// A missing or blank mode means the same as "off". The events are then not kept for later: they
// are marked skipped with a time, so switching to file mode afterwards does not export them.
TEST_F(FiscalExportTest, OffMissingOrBlankModeSkipsEveryPendingEvent) {
    for (const char* mode : std::initializer_list<const char*>{"off", "", "  ", nullptr}) {
        SCOPED_TRACE(mode ? std::string("'") + mode + "'" : "missing");
        sql("DELETE FROM fiscal_events");
        sql("DELETE FROM meta WHERE key = 'fiscal_mode'");
        if (mode) setting("fiscal_mode", mode);
        for (int i = 0; i < 3; ++i) event("2026-03-01T10:00:00Z");
        auto r = run();
        ASSERT_TRUE(r) << r.error().full();
        EXPECT_EQ(r->skipped, 3);
        EXPECT_EQ(r->exported + r->failed, 0);
        EXPECT_EQ(value("SELECT COUNT(*) FROM fiscal_events WHERE export_status = 'skipped' AND exported_at > ''"), 3);
        const auto c = counts();
        EXPECT_EQ(std::tie(c.pending, c.exported, c.skipped, c.mode), std::tuple(0, 0, 3, "off"));
    }
}

TEST_F(FiscalExportTest, SkippingGoesInBatchesAndLeavesExportedEventsAlone) {
    const auto first = event("2026-03-01T10:00:00Z");
    sql("UPDATE fiscal_events SET export_status = 'exported', exported_at = 'x' WHERE id = ?1", first);
    // A single recursive statement adds 2500 pending rows. Their created_at is no date, which does
    // not matter here because skipping writes no file.
    sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2500) "
        "INSERT INTO fiscal_events (kind, payload_json, created_at) SELECT 'sale', '{}', 't' FROM n");
    auto r = run();
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_EQ(r->skipped, 2500);
    // The placeholder time 'x' shows that the update touched pending rows and left the exported
    // one alone.
    EXPECT_EQ(value<std::string>("SELECT exported_at FROM fiscal_events WHERE id = " + std::to_string(first)), "x");
    EXPECT_EQ(counts().exported, 1);
}

TEST_F(FiscalExportTest, AnUnknownModeOrAnUnreadableOneSkipsNothing) {
    const auto id = event("2026-03-01T10:00:00Z");
    // "device" is neither off nor file. The run succeeds but does nothing, and the event stays
    // pending. counts() still reports the mode as "off", so that word alone does not mean that
    // events get skipped.
    setting("fiscal_mode", "device");
    auto r = run();
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_EQ(r->skipped + r->exported + r->failed, 0);
    EXPECT_EQ(status_of(id), "pending");
    const auto c = counts();
    EXPECT_EQ(std::tie(c.pending, c.skipped, c.mode), std::tuple(1, 0, "off"));

    // A file without its settings table: the run fails with the database's error and changes nothing.
    sql("DROP TABLE meta");
    // A mode that cannot be read must not pass for a missing one. That would count as off and mark
    // the pending events skipped because of a database error.
    auto broken = run();
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().full().starts_with("mali mod okunamadı: ")) << broken.error().full();
    EXPECT_NE(broken.error().full().find("meta"), std::string::npos) << broken.error().full();
    EXPECT_EQ(status_of(id), "pending");
}

// With no rows the counts are plain zeros, and a run in file mode with nothing pending leaves no
// file behind.
TEST_F(FiscalExportTest, AnEmptyLedgerCountsZeros) {
    for (const char* mode : {"off", "file"}) {
        setting("fiscal_mode", mode);
        const auto c = counts();
        EXPECT_EQ(std::tie(c.pending, c.exported, c.skipped, c.mode), std::tuple(0, 0, 0, mode));
    }
    file_mode();
    auto r = run();
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_EQ(r->exported, 0);
    EXPECT_TRUE(files().empty());
}

// A folder setting that is missing, blank, relative, the root or inside a system directory makes
// the whole run fail with an error, and the events stay pending until the setting is corrected.
// This differs from a good path that cannot be used at the moment, where the run succeeds and
// counts failures.
TEST_F(FiscalExportTest, FolderSettingIsCheckedBeforeAnyEventChanges) {
    const auto id = event("2026-03-01T10:00:00Z");
    setting("fiscal_mode", "file");
    struct Case {
        const char* folder;  // nullptr: not set
        std::string error;
    };
    const std::vector<Case> cases{
        {nullptr, "mali mod 'file' ama dosya yolu tanımlı değil"},
        {"   ", "mali mod 'file' ama dosya yolu tanımlı değil"},
        {"mali/disa", "mali dizin oluşturulamadı (mali/disa): tam yol gerekli (göreli yol izin verilmez)"},
        {"/etc/x", "mali dizin oluşturulamadı (/etc/x): sistem dizini (/etc) izin verilmez"},
        {"/", "mali dizin oluşturulamadı (/): kök dizin (/) izin verilmez"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder ? c.folder : "not set");
        sql("DELETE FROM meta WHERE key = 'fiscal_file_dir'");
        if (c.folder) setting("fiscal_file_dir", c.folder);
        auto r = run();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().full(), c.error);
        EXPECT_EQ(status_of(id), "pending");
    }
    // The path is refused before any attempt to create it, so nothing appears on disk even if the
    // test runs with the rights to do so.
    EXPECT_FALSE(fs::exists("/etc/x"));
}

TEST_F(FiscalExportTest, OneBusinessWritesOneFilePerUtcDate) {
    file_mode();
    const auto a = event("2026-03-01T09:00:00Z");
    // 01:30 on 2 March in a zone three hours ahead is still 1 March in UTC.
    const auto b = event("2026-03-02T01:30:00+03:00");
    // The payload's keys are given out of order on two levels, with a null inside, to check that
    // sorting reaches nested objects and that nulls are kept.
    const auto c = event("2026-03-02T08:00:00Z", 1, {{"z", 1}, {"a", {{"y", 2}, {"b", nullptr}}}});
    // A receipt number set beforehand must survive the export, which changes the status and time
    // but not this column.
    sql("UPDATE fiscal_events SET device_fis_no = 77 WHERE id = ?1", a);
    auto r = run();
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_EQ(r->exported, 3);
    EXPECT_EQ(r->failed, 0);

    auto written = files();
    ASSERT_EQ(written.size(), 2u);
    const auto first = lines_of(written["fiscal-2026-03-01.jsonl"]);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0]["id"], a);
    EXPECT_EQ(first[1]["id"], b);
    const auto second = lines_of(written["fiscal-2026-03-02.jsonl"]);
    ASSERT_EQ(second.size(), 1u);
    // Columns without a value are written as null and not left out, so the line has the same keys
    // for each event. The doubled braces are how fmt writes a single one; the lone {} takes the
    // id.
    EXPECT_EQ(
        second[0],
        json::Json::parse(fmt::format(
            R"({{"business_code":"A","business_id":1,"business_z_no":null,"created_at":"2026-03-02T08:00:00+00:00",)"
            R"("day_session_id":null,"group_uid":null,"id":{},"kind":"sale","order_local_id":null,)"
            R"("payload":{{"a":{{"b":null,"y":2}},"z":1}}}})",
            c)));
    EXPECT_EQ(value("SELECT COUNT(*) FROM fiscal_events WHERE export_status = 'exported' AND exported_at > ''"), 3);
    EXPECT_EQ(value("SELECT device_fis_no FROM fiscal_events WHERE id = " + std::to_string(a)), 77)
        << "the file integration gives no receipt number";

    // A second run finds nothing pending and appends nothing.
    ASSERT_TRUE(run());
    EXPECT_EQ(files(), written);
}

TEST_F(FiscalExportTest, AnEventWithAnUnusableDateOrPayloadIsStillExported) {
    file_mode();
    const auto id = event("2026-03-01T09:00:00Z");
    // The first ten characters of this created_at are "../../x/y-", which must not end up in a
    // path. The name has to be 23 characters long, 7 for "fiscal-", 10 for a date and 6 for
    // ".jsonl", and lie in the export folder. A payload that does not parse is written as null, so
    // one damaged row does not stay pending for ever.
    sql("UPDATE fiscal_events SET payload_json = '{nicht json', created_at = '../../x/y-00T10:00' WHERE id = ?1", id);
    ASSERT_TRUE(run());
    const auto written = files();
    ASSERT_EQ(written.size(), 1u);
    const std::string name = written.begin()->first;
    EXPECT_TRUE(name.starts_with("fiscal-") && name.ends_with(".jsonl") && name.size() == 23) << name;
    const auto lines = lines_of(written.begin()->second);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0]["payload"].is_null());
    EXPECT_EQ(status_of(id), "exported");
}

TEST_F(FiscalExportTest, FileCodesAreDistinctPerBusiness) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::int64_t, std::string>> businesses;
        std::vector<std::string> codes;  // in ascending id
    };
    const std::vector<Case> cases{
        {"letters outside ASCII dropped", {{1, "A"}, {2, "Ç1"}}, {"A", "1"}},
        {"a later id gives way", {{1, "Ç1"}, {2, "1"}}, {"1", "b2"}},
        {"the b-and-digits form is kept for ids", {{1, "A"}, {2, "b7"}}, {"A", "b2"}},
        {"nothing allowed left", {{1, "A"}, {3, " ÇĞ! "}}, {"A", "b3"}},
        {"cut to eight", {{1, "  ABCDEFGHIJ  "}, {2, "a_b-c.d"}}, {"ABCDEFGH", "a_b-cd"}},
        {"ascending id, whatever the order given", {{5, "X"}, {2, "X"}}, {"X", "b5"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto assigned = assign_file_codes(c.businesses);
        std::vector<std::string> codes;
        for (const auto& [id, code] : assigned) codes.push_back(code);
        EXPECT_EQ(codes, c.codes);
    }
}

// With several active businesses the file code becomes part of the name. Business 2 takes "1" from
// "Ç1", so business 3 falls back to b3, and LONGCODE99 is cut to LONGCODE. The deleted business 9
// still gets its event exported, under b9.
TEST_F(FiscalExportTest, TwoActiveBusinessesWriteAFilePerBusiness) {
    file_mode();
    business(2, "Ç1");
    business(3, "1");
    business(4, "LONGCODE99", false);  // inactive: still a file code of its own
    const auto a = event("2026-03-01T09:00:00Z", 1);
    const auto b = event("2026-03-01T09:01:00Z", 2);
    const auto c = event("2026-03-01T09:02:00Z", 3);
    const auto gone = event("2026-03-01T09:03:00Z", 9);  // its business was deleted
    const auto d = event("2026-03-01T09:04:00Z", 4);
    const auto e = event("2026-03-01T09:05:00Z", 1);
    auto r = run();
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_EQ(r->exported, 6);
    auto written = files();
    std::map<std::string, std::vector<std::int64_t>> ids;
    for (const auto& [name, text] : written) {
        // lines_of also checks here that ids rise within each file, although the events of
        // different businesses are mixed in the store.
        for (const auto& line : lines_of(text)) ids[name].push_back(line["id"].get<std::int64_t>());
    }
    const std::map<std::string, std::vector<std::int64_t>> expected{
        {"fiscal-A-2026-03-01.jsonl", {a, e}},     {"fiscal-1-2026-03-01.jsonl", {b}},
        {"fiscal-b3-2026-03-01.jsonl", {c}},       {"fiscal-b9-2026-03-01.jsonl", {gone}},
        {"fiscal-LONGCODE-2026-03-01.jsonl", {d}},
    };
    EXPECT_EQ(ids, expected);
    // The line carries the code as stored, "Ç1", and not the shortened one from the file name. A
    // deleted business has no code to give, so its lines show an empty one.
    EXPECT_EQ(lines_of(written["fiscal-b9-2026-03-01.jsonl"])[0]["business_code"], "");
    EXPECT_EQ(lines_of(written["fiscal-1-2026-03-01.jsonl"])[0]["business_code"], "Ç1");
}

TEST_F(FiscalExportTest, AShortWriteLeavesOnlyWholeLinesAndTheEventPending) {
    file_mode();
    const auto a = event("2026-03-01T09:00:00Z");
    const auto b = event("2026-03-01T09:01:00Z");
    const auto c = event("2026-03-01T09:02:00Z");
    int calls = 0;
    FiscalExportOptions half;
    // A short write counts as a failure of that line and is not continued. The half line has to be
    // removed again before the next event is written, or c would be glued to it and neither could
    // be parsed. One failed event does not end the run, so c is still exported.
    half.write = [&](int fd, const char* data, std::size_t size) -> ssize_t {
        // The second line stops half way, as on a full disk.
        return ++calls == 2 ? ::write(fd, data, size / 2) : ::write(fd, data, size);
    };
    auto r = run(half);
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_EQ(r->exported, 2);
    EXPECT_EQ(r->failed, 1);
    EXPECT_EQ(status_of(b), "pending");
    auto lines = lines_of(files()["fiscal-2026-03-01.jsonl"]);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["id"], a);
    EXPECT_EQ(lines[1]["id"], c);

    // A later run appends it after the lines already there.
    ASSERT_TRUE(run());
    EXPECT_EQ(status_of(b), "exported");
    // b now follows c, so ids no longer rise within the file and the order check is turned off. A
    // reader cannot rely on the order of ids after a failure.
    lines = lines_of(files()["fiscal-2026-03-01.jsonl"], false);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2]["id"], b);
}

TEST_F(FiscalExportTest, AFailedWriteAlsoKeepsTheEventForTheNextRun) {
    file_mode();
    const auto a = event("2026-03-01T09:00:00Z");
    FiscalExportOptions full;
    full.write = [](int, const char*, std::size_t) -> ssize_t {
        errno = ENOSPC;
        return -1;
    };
    auto r = run(full);
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_EQ(r->failed, 1);
    EXPECT_EQ(status_of(a), "pending");
    // Looking up a name that is not in the map also gives an empty text, so this holds whether or
    // not the failed run created the file.
    EXPECT_EQ(files()["fiscal-2026-03-01.jsonl"], "");
    ASSERT_TRUE(run());
    EXPECT_EQ(status_of(a), "exported");
    EXPECT_EQ(lines_of(files()["fiscal-2026-03-01.jsonl"]).size(), 1u);
}

// The line is written before the event is marked. If the mark fails, the line is already in the
// file and the event still pending, so the next run writes it again. An event may thus appear
// twice but is not lost, and the repeated id lets a reader drop the copy. Unlike a failed write, a
// failed mark makes the run itself return an error.
TEST_F(FiscalExportTest, AFailedMarkWritesTheLineAgainUnderTheSameId) {
    file_mode();
    const auto a = event("2026-03-01T09:00:00Z");
    sql("CREATE TRIGGER no_mark BEFORE UPDATE OF export_status ON fiscal_events "
        "BEGIN SELECT RAISE(ABORT, 'isaretlenemedi'); END");
    auto r = run();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().full().find("isaretlenemedi"), std::string::npos) << r.error().full();
    EXPECT_EQ(status_of(a), "pending");
    EXPECT_EQ(lines_of(files()["fiscal-2026-03-01.jsonl"]).size(), 1u);

    sql("DROP TRIGGER no_mark");
    ASSERT_TRUE(run());
    EXPECT_EQ(status_of(a), "exported");
    const auto lines = lines_of(files()["fiscal-2026-03-01.jsonl"], false);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], lines[1]);
    EXPECT_EQ(lines[1]["id"], a);
}

// A plain file stands where the folder should be, so no line can be written. The run still
// succeeds and counts four failures, and the events stay pending. Once the file is gone, the next
// run creates the folder and writes the same events in id order.
TEST_F(FiscalExportTest, AFolderThatIsAFileFailsEveryEventUntilItIsBack) {
    file_mode();
    std::ofstream(out_) << "not a folder";
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 4; ++i) ids.push_back(event("2026-03-01T09:00:00Z"));
    auto r = run();
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_EQ(r->failed, 4);
    EXPECT_EQ(r->exported, 0);
    EXPECT_EQ(counts().pending, 4);

    fs::remove(out_);
    r = run();
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_EQ(r->exported, 4);
    std::vector<std::int64_t> written;
    for (const auto& line : lines_of(files()["fiscal-2026-03-01.jsonl"]))
        written.push_back(line["id"].get<std::int64_t>());
    EXPECT_EQ(written, ids);
}

// The two events fall on different UTC dates, so each of them meets one of the prepared names. A
// name that is not a regular file fails like one that cannot be opened, and the run goes on to the
// next event.
TEST_F(FiscalExportTest, APlantedLinkOrFifoIsRefusedAsAnOpenFailure) {
    file_mode();
    fs::create_directories(out_);
    const fs::path victim = dir_ / "victim.txt";
    std::ofstream(victim) << "keep";
    fs::create_symlink(victim, out_ / "fiscal-2026-03-01.jsonl");
    // Opening a FIFO for writing normally waits until someone reads from it, so the export has to
    // turn it down without blocking, or this test would hang.
    ASSERT_EQ(::mkfifo((out_ / "fiscal-2026-03-02.jsonl").c_str(), 0600), 0);
    const auto a = event("2026-03-01T09:00:00Z");
    const auto b = event("2026-03-02T09:00:00Z");
    auto r = run();
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_EQ(r->failed, 2);
    EXPECT_EQ(status_of(a), "pending");
    EXPECT_EQ(status_of(b), "pending");
    // The victim's text has no line end, so anything appended through the link would show up in
    // this same first line.
    std::ifstream in(victim);
    std::string kept;
    std::getline(in, kept);
    EXPECT_EQ(kept, "keep");
}

TEST_F(FiscalExportTest, ABackgroundFlushAskedForDuringAnotherReturnsAtOnce) {
    file_mode();
    const auto a = event("2026-03-01T09:00:00Z");
    // Declared outside the block because the results are collected after the lock is released.
    // Waiting for both tasks while it is held would never finish, as one of them needs the store.
    std::future<Status> first;
    std::future<Status> second;
    {
        // With the store held, whichever task runs waits for it; the other only leaves word and returns.
        auto held = handle_->lock();
        first = std::async(std::launch::async, [&] { return fiscal_flush_task(*handle_); });
        second = std::async(std::launch::async, [&] { return fiscal_flush_task(*handle_); });
        const auto ready = [](std::future<Status>& f) { return f.wait_for(0s) == std::future_status::ready; };
        // The limit turns a task that never returns early into a failed check instead of an
        // endless loop.
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (!ready(first) && !ready(second) && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(5ms);
        }
        // If both were ready, one would have finished without the store; if neither were, the
        // second would have queued behind the first instead of returning.
        EXPECT_NE(ready(first), ready(second)) << "exactly one of the two is waiting for the store";
    }
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());
    EXPECT_EQ(status_of(a), "exported");
    // Two requests for a flush still give one line, because an event already marked exported is
    // not picked up again.
    EXPECT_EQ(lines_of(files()["fiscal-2026-03-01.jsonl"]).size(), 1u);
}

}  // namespace
}  // namespace tavolin::fiscal
