/*
 * Runs the commands that open, show, list and close the business day through the in-process
 * dispatcher, on the fixture's database and a fake clock. Answers are mostly compared as the exact
 * JSON text a client would receive, so member order, number format and error wording all count.
 * Rows that the commands would be slow to produce are written straight with SQL. A close also
 * starts work in the background, so its test polls for the results, and a day has to be opened
 * before it can be closed.
 */
#include "app/pos_commands/day_commands.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "app/dispatch/command_helpers.hpp"
#include "app/pos_commands/backup_commands.hpp"
#include "core/runtime/clock.hpp"
#include "tests/app/pos_commands/command_fixture.hpp"
#include "tests/core/pos/store/meta/fixture.hpp"

namespace tavolin::app {
namespace {

using nlohmann::json;

class DayCommandsTest : public testing::CommandFixture {
protected:
    void SetUp() override {
        // The expected answers carry this opening time.
        clock = std::make_shared<FakeClock>(store::testing::at("2026-03-01T07:30:00Z"));
        start(&register_day_commands);
    }

    // The answer as the IPC layer would send it: {"ok": …} or {"err": …}.
    std::string call(const std::string& name, json args = json::object()) {
        // The base class is named because this method hides its call(); without that it would call
        // itself forever. The success text is joined by hand, since putting the answer into a
        // plain json object would sort its members by name.
        auto a = CommandFixture::call(name, std::move(args));
        return a ? R"({"ok":)" + a->dump() + "}" : json{{"err", a.error()}}.dump();
    }
};

TEST_F(DayCommandsTest, FreshDeviceThenOpenThenRefuseASecondOpen) {
    EXPECT_EQ(call("pos_day_current"), R"({"ok":null})");
    EXPECT_EQ(call("pos_day_list"), R"({"ok":[]})");

    const std::string opened =
        R"({"ok":{"id":1,"z_no":1,"opened_at":"2026-03-01T07:30:00+00:00","closed_at":null,"opening_float":200.0,)"
        R"("counted_cash":null,"expected_cash":null,"over_short":null,"note":"ilk gün","counted_card":null,)"
        R"("counted_meal_card":null,"variance_reason":null,"variance_approved_by":null}})";
    // The note is stored without its surrounding blanks, and a later pos_day_current must return
    // the same text byte for byte.
    EXPECT_EQ(call("pos_day_open", {{"openingFloat", 200}, {"note", " ilk gün "}}), opened);
    EXPECT_EQ(call("pos_day_current"), opened);
    EXPECT_EQ(call("pos_day_open", {{"openingFloat", 50.25}}),
              R"({"err":"zaten acik bir gun var — once mevcut gunu kapatin"})");
    // The open day is never among the closed ones.
    EXPECT_EQ(call("pos_day_list", {{"limit", 5}}), R"({"ok":[]})");
}

TEST_F(DayCommandsTest, ArgumentsAndTheClosedDayList) {
    const json missing = {{"err", invalid_argument_error("pos_day_open", "openingFloat", "eksik")}};
    EXPECT_EQ(call("pos_day_open", json::object()), missing.dump());
    // One kuruş below zero is already refused; a float of 0 is accepted further down.
    EXPECT_EQ(call("pos_day_open", {{"openingFloat", -0.01}}), R"({"err":"acilis kasasi negatif olamaz"})");

    // 33 days are more than the default limit of 30, so a missing limit shows. They all share the
    // same times, so the newest one cannot be told by time alone.
    for (int z = 1; z <= 33; ++z) {
        sql(
            fmt::format("INSERT INTO day_sessions (z_no, opened_at, closed_at, opening_float_cents) VALUES ({}, "
                        "'2026-02-01T08:00:00+00:00', '2026-02-01T22:00:00+00:00', 5)",
                        z));
    }
    // An error gives 999, which no list here can reach, so it never passes for an empty list.
    auto count = [&](json args) {
        auto text = call("pos_day_list", std::move(args));
        auto parsed = json::parse(text);
        return parsed.contains("ok") ? parsed["ok"].size() : std::size_t{999};
    };
    // A missing and a null limit both mean 30, while 0 is taken literally and -1 lists all 33.
    EXPECT_EQ(count(json::object()), 30u);
    EXPECT_EQ(count({{"limit", nullptr}}), 30u);
    EXPECT_EQ(count({{"limit", 0}}), 0u);
    EXPECT_EQ(count({{"limit", -1}}), 33u);
    const auto newest = json::parse(call("pos_day_list", {{"limit", 1}}));
    EXPECT_EQ(newest["ok"][0]["z_no"], 33);
    EXPECT_EQ(newest["ok"][0]["opening_float"], 0.05);

    // Z numbers continue over the closed days.
    const auto day = json::parse(call("pos_day_open", {{"openingFloat", 0}}));
    EXPECT_EQ(day["ok"]["z_no"], 34) << day.dump();
}

TEST_F(DayCommandsTest, AClosedDayStartsTheFiscalExportAndABackupARefusedOneNeither) {
    // The counter stands in for the real export. It is atomic because the pass may run on another
    // thread while the test reads it.
    std::atomic<int> exports{0};
    app.state().put(std::make_shared<FiscalFlushPass>(FiscalFlushPass{[&](App&) -> Status {
        ++exports;
        return {};
    }}));
    app.state().put(std::make_shared<BackupEnvironment>(BackupEnvironment{dir.path(), clock, nullptr, {}}));
    // Checking that the folder exists comes first: is_empty returns false on an error, so a
    // missing folder would otherwise look like one with a backup in it.
    const auto backups = [&] {
        std::error_code ec;
        return std::filesystem::exists(dir / "backups", ec) && !std::filesystem::is_empty(dir / "backups", ec);
    };

    EXPECT_EQ(call("pos_day_close", {{"countedCash", 0}}), R"({"err":"acik gun yok"})");
    ASSERT_TRUE(json::parse(call("pos_day_open", {{"openingFloat", 10}})).contains("ok"));
    EXPECT_EQ(call("pos_day_close", {{"countedCash", 9}}), R"({"err":"Kasa farkı -1.00 TL — gerekçe zorunlu"})");
    EXPECT_EQ(exports.load(), 0);
    EXPECT_FALSE(backups());

    const auto closed = json::parse(call("pos_day_close", {{"countedCash", 10}}));
    ASSERT_TRUE(closed.contains("ok")) << closed.dump();
    // Waits up to 600 * 50 ms = 30 s, and stops as soon as both the export and the backup have
    // shown up.
    for (int i = 0; i < 600 && (exports.load() == 0 || !backups()); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(exports.load(), 1);
    EXPECT_TRUE(backups());
}

}  // namespace
}  // namespace tavolin::app
