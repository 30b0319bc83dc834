/*
 * Drives the hourly maintenance task, the backup after a day close and the upload with a fake
 * clock and a fake cloud. Advancing the clock wakes the hourly task, and its next sleep tells the
 * test that the cycle is over; an upload may still be under way then, so it is waited for
 * separately. Results are read from the backup folder, the meta rows, the log and the requests the
 * cloud received. Most failures show up nowhere but in the log, which is why the exact lines are
 * checked.
 */
#include "core/pos/backup/maintenance.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/pos/backup/upload.hpp"
#include "core/util/crypto.hpp"
#include "tests/core/config/support.hpp"
#include "tests/core/pos/backup/backup_fixture.hpp"
#include "tests/support/fake_cloud.hpp"

namespace tavolin::backup {
namespace {

using namespace testing;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Upper limit for waiting on a request to the fake cloud. The hours of the maintenance task do not
// count against it, as they pass by advancing clock_.
constexpr auto kWait = std::chrono::seconds(10);

class Maintenance : public BackupFixture {
protected:
    // The log capture starts after the store is open, so lines written while opening it are not
    // counted.
    void SetUp() override {
        BackupFixture::SetUp();
        logs_ = &tavolin::testing::LogCapture::fresh();
    }
    // The runtime stops before the cloud does, so tasks that are still running do not meet a
    // server that has gone.
    void TearDown() override {
        BackupFixture::TearDown();
        cloud_.stop();
    }
    // Gives the device an address and a token in an untidy form, with slashes at the end and
    // blanks around. The requests must still arrive at the plain path and carry "Bearer
    // cihaz-anahtari".
    void pair() {
        const std::string base = cloud_.start();
        ASSERT_FALSE(base.empty());
        cloud_config_.api_base = base + "//";
        cloud_config_.device_token = " cihaz-anahtari ";
        cloud_.script("POST", "/api/v1/pos/backup", test::Answer::json(200, {{"ok", true}}));
    }
    std::size_t logged(std::string_view part) const { return logs_->count(part); }
    std::filesystem::path path_with_wal() const { return dir_ / "sorvata_pos.db-wal"; }

    // Not owned. The upload cases call fresh() again without renewing this pointer, so they rely
    // on it still leading to the current capture.
    tavolin::testing::LogCapture* logs_ = nullptr;
    test::FakeCloud cloud_;
};

TEST_F(Maintenance, FirstCycleComesAfterOnePeriodThenBackupCheckUploadAndCheckpoint) {
    pair();
    ASSERT_TRUE(start_hourly_maintenance(context(), std::chrono::hours(1)));
    // The clock may be advanced once the task is asleep. Advancing it earlier would let the task
    // start its hour from the later time and miss the expected wake-up.
    ASSERT_TRUE(clock_->wait_for_sleepers(1));
    EXPECT_FALSE(std::filesystem::exists(backups()));

    // One minute short of the period nothing may have happened. The further minute brings the
    // clock to 10:30, the time in the expected name.
    clock_->advance(std::chrono::minutes(59));
    EXPECT_FALSE(std::filesystem::exists(backups()));
    clock_->advance(std::chrono::minutes(1));
    // The cycle has ended when the task sleeps again.
    ASSERT_TRUE(clock_->wait_for_sleepers(1));

    EXPECT_THAT(names_in(backups()), ElementsAre("pos-2025-03-14-1030.db"));
    EXPECT_EQ(meta("last_backup_verify_ok"), "1");
    const auto file = backups() / "pos-2025-03-14-1030.db";
    // The log gives the size in whole KB, rounded down by the integer division.
    EXPECT_EQ(logged(fmt::format("S041b: saatlik otomatik yedek OK ({} KB) — {}",
                                 std::filesystem::file_size(file) / 1024, file.string())),
              1u);
    EXPECT_EQ(logged("B99: WAL checkpoint (TRUNCATE) tamam"), 1u);

    // The task can sleep again before the upload has arrived, so the request needs its own wait.
    ASSERT_TRUE(cloud_.wait_for_requests("POST", "/api/v1/pos/backup", 1, kWait));
    auto sent = cloud_.last("POST", "/api/v1/pos/backup");
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->header("Authorization"), "Bearer cihaz-anahtari");
    EXPECT_EQ(sent->header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(sent->header("X-Backup-Filename"), "pos-2025-03-14-1030.db");
    EXPECT_EQ(sent->header("X-Backup-Sha256"), crypto::sha256_hex(read_text(file)));
    EXPECT_EQ(sent->header("X-Backup-Taken-At"), "2025-03-14T10:30:00+00:00");
    EXPECT_EQ(sent->body, read_text(file));
}

TEST_F(Maintenance, AFailedCycleIsLoggedAndTheNextOneRuns) {
    // A plain file takes the place of the backup folder, so the backup fails before there is
    // anything to check or upload.
    write_text(backups(), "bir dosya, klasor degil");
    ASSERT_TRUE(start_hourly_maintenance(context(), std::chrono::hours(1)));
    ASSERT_TRUE(clock_->wait_for_sleepers(1));
    clock_->advance(std::chrono::hours(1));
    ASSERT_TRUE(clock_->wait_for_sleepers(1));
    EXPECT_EQ(logged("S041b: saatlik otomatik yedek/doğrulama hatası: yedek dizini olusturulamadi: "), 1u);
    // The checkpoint runs whatever the backup did.
    EXPECT_EQ(logged("B99: WAL checkpoint (TRUNCATE) tamam"), 1u);
    // No check took place, so the flag stays absent and is not set to a failure value.
    EXPECT_EQ(meta("last_backup_verify_ok"), std::nullopt);

    // With the obstacle gone the next cycle creates the folder. The first cycle ran at 10:30 and
    // this one runs at 11:30.
    std::filesystem::remove(backups());
    clock_->advance(std::chrono::hours(1));
    ASSERT_TRUE(clock_->wait_for_sleepers(1));
    EXPECT_THAT(names_in(backups()), ElementsAre("pos-2025-03-14-1130.db"));
    EXPECT_EQ(meta("last_backup_verify_ok"), "1");
}

TEST_F(Maintenance, StopEndsTheTaskWhileItSleeps) {
    ASSERT_TRUE(start_hourly_maintenance(context(), std::chrono::hours(1)));
    ASSERT_TRUE(clock_->wait_for_sleepers(1));
    // Nobody advances the clock again, so stop() itself has to end the sleep. TearDown calls it
    // once more, which means a second call must do no harm.
    runtime_.stop();
    EXPECT_FALSE(std::filesystem::exists(backups()));
}

TEST_F(Maintenance, CheckpointEmptiesTheWriteAheadLog) {
    exec("CREATE TABLE IF NOT EXISTS probe (v TEXT); INSERT INTO probe VALUES ('x')");
    // Makes sure the log holds something first; otherwise the check for size 0 would prove
    // nothing. The file is truncated and not deleted, so it can still be measured.
    ASSERT_GT(std::filesystem::file_size(path_with_wal()), 0u);
    ASSERT_TRUE(wal_checkpoint_truncate(*store_));
    EXPECT_EQ(std::filesystem::file_size(path_with_wal()), 0u);
}

// An upload needs both a token and an address. Each is missing once, and the backup is made and
// kept regardless.
TEST_F(Maintenance, UnpairedDeviceKeepsBackupsButNeverUploads) {
    cloud_.start();
    cloud_config_.api_base = cloud_.base_url();  // no device token
    auto entry = run_hourly_backup(context());
    ASSERT_TRUE(entry);
    EXPECT_TRUE(std::filesystem::exists(entry->path));
    upload_backup(cloud_config_, entry->path, clock_->now());
    cloud_config_.device_token = "tok";
    cloud_config_.api_base = "   ";
    upload_backup(cloud_config_, entry->path, clock_->now());
    // Lets work already handed to the runtime finish, so a late upload would be seen by the next
    // check.
    runtime_.stop();
    EXPECT_THAT(cloud_.requests(), IsEmpty());
}

TEST_F(Maintenance, UploadOutcomesAreOnlyLoggedAndNeverRetried) {
    pair();
    make_database(dir_ / "yedek.db");
    write_text(dir_ / "bos.db", "");
    const struct {
        const char* name;
        std::filesystem::path file;
        std::optional<test::Answer> answer;
        // Stays at 1 for the server error and the dropped connection as well, which shows that
        // nothing is sent twice. Empty and missing files never reach the network.
        std::size_t requests;
        std::optional<std::string> warning;
        // The line about a finished upload needs a success status and a body whose ok is true.
        // Without that body there is neither this line nor a warning.
        bool uploaded_line;
    } cases[] = {
        {"accepted", dir_ / "yedek.db", test::Answer::json(200, {{"ok", true}}), 1, std::nullopt, true},
        {"accepted, ok false", dir_ / "yedek.db", test::Answer::json(200, {{"ok", false}}), 1, std::nullopt, false},
        {"accepted, no JSON", dir_ / "yedek.db", test::Answer::text(201, "tamam"), 1, std::nullopt, false},
        {"server error", dir_ / "yedek.db", test::Answer::text(503, "down"), 1,
         "S041b(c): yedek bulut yükleme hatası: yedek yükleme sunucu hatası: HTTP 503", false},
        {"connection dropped", dir_ / "yedek.db", test::Answer::dropped(), 1,
         "S041b(c): yedek bulut yükleme hatası: yedek yükleme isteği başarısız: ", false},
        {"empty file", dir_ / "bos.db", std::nullopt, 0, std::nullopt, false},
        {"missing file", dir_ / "yok.db", std::nullopt, 0,
         fmt::format("S041b(c): yedek bulut yükleme hatası: yedek okunamadı ({}): No such file or directory",
                     (dir_ / "yok.db").string()),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cloud_.clear_log();
        // Both the requests and the log start from nothing, so the counts belong to the current
        // case.
        tavolin::testing::LogCapture::fresh();
        if (c.answer) cloud_.script("POST", "/api/v1/pos/backup", *c.answer);
        upload_backup(cloud_config_, c.file.string(), clock_->now());
        EXPECT_EQ(cloud_.count("POST", "/api/v1/pos/backup"), c.requests);
        if (c.warning) {
            EXPECT_EQ(logged(*c.warning), 1u);
        } else {
            // This piece of text is common to the warnings in the table, so its absence rules them
            // all out.
            EXPECT_EQ(logged("yedek bulut yükleme hatası"), 0u);
        }
        EXPECT_EQ(logged("S041b(c): yedek buluta yüklendi: " + c.file.string()), c.uploaded_line ? 1u : 0u);
    }
    // The file name header falls back when the name is not text.
    cloud_.clear_log();
    cloud_.script("POST", "/api/v1/pos/backup", test::Answer::json(200, {{"ok", true}}));
    // The byte 0xff is never valid UTF-8, so this name cannot be sent as text in the header. The
    // upload still goes ahead under the fallback name.
    const auto odd = dir_ / "pos-\xff.db";
    std::filesystem::copy_file(dir_ / "yedek.db", odd);
    upload_backup(cloud_config_, odd.string(), clock_->now());
    auto sent = cloud_.last("POST", "/api/v1/pos/backup");
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->header("X-Backup-Filename"), "backup.db");
}

TEST_F(Maintenance, DayCloseBackupUploadsWithoutACheck) {
    pair();
    backup_after_day_close(context());
    // The backup runs in the background without any step of the clock. The file is sent after it
    // is written, so once the request is here the folder can be looked at.
    ASSERT_TRUE(cloud_.wait_for_requests("POST", "/api/v1/pos/backup", 1, kWait));
    EXPECT_THAT(names_in(backups()), ElementsAre("pos-2025-03-14-0930.db"));
    EXPECT_EQ(meta("last_backup_verify_ok"), std::nullopt);
    EXPECT_TRUE(meta("last_backup_at"));
}

TEST_F(Maintenance, ADayCloseBackupFailureIsOneLogLine) {
    write_text(backups(), "engel");
    backup_after_day_close(context());
    runtime_.stop();  // lets the posted task finish
    EXPECT_EQ(logged("arka plan yedegi alinamadi (yutuldu): yedek dizini olusturulamadi: "), 1u);
    // The failure line is the single one that mentions a backup, so nothing was logged about an
    // upload or a second attempt.
    EXPECT_EQ(logged("yedek"), 1u);
}

}  // namespace
}  // namespace tavolin::backup
