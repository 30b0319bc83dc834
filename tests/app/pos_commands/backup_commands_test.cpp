#include "app/pos_commands/backup_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "app/dispatch/dispatcher.hpp"
#include "app/ipc/event_hub.hpp"
#include "app/ipc/ipc_server.hpp"
#include "core/pos/backup/backup.hpp"
#include "core/pos/backup/restore.hpp"
#include "core/pos/store/meta.hpp"
#include "core/util/crypto.hpp"
#include "tests/core/pos/store/store_test_support.hpp"

namespace tavolin::app {
namespace {

using nlohmann::json;
using ::testing::StartsWith;
namespace st = store::testing;

// Counts restart requests instead of carrying them out. The counter is atomic because the command
// may run on a server thread while the test reads it from its own.
class RecordingRestarter final : public platform::Restarter {
public:
    void request_restart() override { ++requests; }
    std::atomic<int> requests{0};
};

// Binary mode keeps the bytes as stored, which the checksum and image comparisons depend on.
std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A device with the program's database in its data folder, the backup commands behind the loopback server.
class BackupOverIpc : public ::testing::Test {
protected:
    // The order matters: the app state is filled before a command can run, and the dispatcher
    // exists before the server starts taking requests. Expected file names and times are written
    // in the clock's UTC value, so the machine's own zone is overridden first.
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        auto opened = st::open_ok(dir_ / "sorvata_pos.db");
        ASSERT_TRUE(opened);
        store_ = std::make_shared<store::StoreHandle>(std::move(*opened));
        app_.state().put(store_);
        auto env = std::make_shared<BackupEnvironment>();
        env->data_dir = dir_.path();
        env->clock = clock_;
        env->restarter = restarter_;
        env->current_config = [] { return config::Config{}; };
        app_.state().put(env);

        CommandTable table;
        register_backup_commands(table);
        // The check has to come before the table is moved into the dispatcher, since the local
        // table may not be relied on afterwards.
        ASSERT_TRUE(table.check());
        dispatcher_.emplace(app_, std::move(table));
        IpcOptions options;
        // The lambda reads dispatcher_ through this at call time, so the server must stop before
        // the dispatcher goes. TearDown stops it, and dispatcher_ is declared before server_ and
        // therefore destroyed after it.
        options.invoke = [this](std::string name, json args, InvokeReply reply) {
            return dispatcher_->dispatch(std::move(name), std::move(args), std::move(reply));
        };
        options.not_found_error = not_found_error;
        options.events = std::make_shared<EventHub>();
        server_ = std::make_unique<IpcServer>(std::move(options));
        // The port is whatever start() returns, so tests must not assume a fixed one.
        auto port = server_->start();
        ASSERT_TRUE(port) << port.error().full();
        client_ = std::make_unique<httplib::Client>("127.0.0.1", *port);
        client_->set_read_timeout(30);
        client_->set_default_headers({{"Authorization", "Bearer " + server_->token()}});
    }
    // googletest runs this even when an ASSERT in SetUp failed, so server_ may still be null here.
    // The client goes first, then the server, and the runtime under the app last.
    void TearDown() override {
        client_.reset();
        if (server_) server_->stop();
        runtime_.stop();
    }

    // A failed connection comes back under "transport", which is neither "ok" nor "err", so the
    // caller's check fails and its dump shows the cause. Refusals are expected with status 200
    // too; they differ in the body alone.
    json invoke(const std::string& command, const json& args = json::object()) {
        auto res = client_->Post("/ipc/invoke/" + command, args.dump(), "application/json");
        if (!res) return {{"transport", httplib::to_string(res.error())}};
        EXPECT_EQ(res->status, 200);
        return json::parse(res->body);
    }
    // The guard is released on return, so a following invoke does not find the store still locked
    // by the test.
    void exec(std::string_view sql) {
        auto guard = store_->lock();
        st::run(guard.conn(), sql);
    }
    void put(std::string_view key, std::string_view value) {
        auto guard = store_->lock();
        ASSERT_TRUE(store::meta_set(guard.conn(), key, value));
    }
    // Adds a yonetici (1) and a kasiyer (2) and makes 2 the active one. Until a test calls this
    // there is no active staff member, and the administrative commands are granted.
    void cashier_logged_in() {
        exec(
            "INSERT INTO staff (id, name, pin_hash, role, is_active, created_at) VALUES "
            "(1, 'Ayşe', 'h', 'yonetici', 1, 'x'), (2, 'Can', 'h', 'kasiyer', 1, 'x')");
        put("active_staff_id", "2");
    }
    [[nodiscard]] std::filesystem::path backups() const { return backup::backups_dir(dir_.path()); }
    [[nodiscard]] std::filesystem::path marker() const { return backup::pending_restore_path(dir_.path()); }

    st::TempDir dir_;
    std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>(*parse_rfc3339("2025-03-14T09:30:00Z"));
    std::shared_ptr<RecordingRestarter> restarter_ = std::make_shared<RecordingRestarter>();
    Runtime runtime_;
    App app_{runtime_};
    std::shared_ptr<store::StoreHandle> store_;
    std::optional<Dispatcher> dispatcher_;
    std::unique_ptr<IpcServer> server_;
    std::unique_ptr<httplib::Client> client_;
};

TEST_F(BackupOverIpc, BackupNowCreatesAVerifiedFileThatTheListShowsNewestFirst) {
    const json empty = invoke("pos_list_backups");
    EXPECT_EQ(empty, json({{"ok", json::array()}}));

    const json first = invoke("pos_backup_now");
    ASSERT_TRUE(first.contains("ok")) << first.dump();
    // Backup names carry the minute: 09:30 plus 5 gives pos-2025-03-14-0935.db. Without the step
    // both backups would ask for the name ending in 0930.
    clock_->advance(std::chrono::minutes(5));
    const json second = invoke("pos_backup_now");
    ASSERT_TRUE(second.contains("ok")) << second.dump();
    const json& entry = second["ok"];
    EXPECT_EQ(entry["path"], (backups() / "pos-2025-03-14-0935.db").string());
    EXPECT_EQ(entry["created_at"], "2025-03-14T09:35:00+00:00");
    EXPECT_EQ(entry["sha256"], crypto::sha256_hex(read_text(entry["path"].get<std::string>())));
    EXPECT_TRUE(entry["copied_to"].is_null());
    // Pins the number of fields, so adding one to the answer has to be a deliberate change here as
    // well.
    EXPECT_EQ(entry.size(), 6u);

    const json check = invoke("pos_verify_backup", {{"path", entry["path"]}, {"expectedSha256", entry["sha256"]}});
    ASSERT_TRUE(check.contains("ok")) << check.dump();
    EXPECT_EQ(check["ok"]["integrity_ok"], true);
    EXPECT_EQ(check["ok"]["checksum_ok"], true);

    const json listed = invoke("pos_list_backups");
    ASSERT_TRUE(listed.contains("ok")) << listed.dump();
    ASSERT_EQ(listed["ok"].size(), 2u);
    EXPECT_EQ(listed["ok"][0]["path"], entry["path"]);
    // The list writes the time as "2025-03-14 09:35", while the answer to pos_backup_now for the
    // same file has seconds and an offset.
    EXPECT_EQ(listed["ok"][0]["created_at"], "2025-03-14 09:35");
    EXPECT_EQ(listed["ok"][0]["sha256"], entry["sha256"]);
    EXPECT_EQ(listed["ok"][1]["path"], first["ok"]["path"]);
    EXPECT_EQ(listed["ok"][1]["created_at"], "2025-03-14 09:30");
}

TEST_F(BackupOverIpc, ACashierWithoutAdministrationRightsIsRefusedEverywhere) {
    // Made before the cashier logs in, so the path given to verify below names a real backup and
    // the refusal can only concern rights.
    ASSERT_TRUE(invoke("pos_backup_now").contains("ok"));
    const std::string path = (backups() / "pos-2025-03-14-0930.db").string();
    cashier_logged_in();
    // A backup that slipped through would now be named 0931 and could not be mistaken for the 0930
    // one already there.
    clock_->advance(std::chrono::minutes(1));
    const json refusal = {{"err", "bu işlem için yönetici yetkisi gerekir"}};
    EXPECT_EQ(invoke("pos_backup_now"), refusal);
    EXPECT_EQ(invoke("pos_list_backups"), refusal);
    EXPECT_EQ(invoke("pos_verify_backup", {{"path", path}}), refusal);
    EXPECT_EQ(invoke("pos_restart_app"), refusal);
    EXPECT_EQ(restarter_->requests, 0);
    EXPECT_FALSE(std::filesystem::exists(backups() / "pos-2025-03-14-0931.db"));
}

TEST_F(BackupOverIpc, VerifyKeepsToTheBackupFolders) {
    // The file exists, so the refusal below is about where it lies. Its path begins with the
    // backup folder and leaves it through "..", which a plain prefix comparison would let pass.
    std::ofstream(dir_ / "disarida.db") << "x";
    // No backup is made in this test, so the folder has to be created by hand.
    std::filesystem::create_directories(backups());
    EXPECT_EQ(invoke("pos_verify_backup", {{"path", (backups() / ".." / "disarida.db").string()}}),
              json({{"err", "yedek dosyası izinli dizinlerin dışında (yalnız yedekleme dizini)"}}));
    EXPECT_EQ(invoke("pos_verify_backup", {{"path", (backups() / "yok.db").string()}}),
              json({{"err", "yedek dosyası bulunamadı: dosya ya da klasör yok"}}));
    // A number where text is expected fails while the arguments are decoded, and the message names
    // the command and the argument. Just its beginning is pinned.
    const json no_path = invoke("pos_verify_backup", {{"path", 5}});
    ASSERT_TRUE(no_path.contains("err"));
    EXPECT_THAT(no_path["err"].get<std::string>(), StartsWith("pos_verify_backup komutunda geçersiz argüman \"path\""));
}

TEST_F(BackupOverIpc, RestoreIsBlockedThenForcedThenRestartNeedsNoRights) {
    const json made = invoke("pos_backup_now");
    ASSERT_TRUE(made.contains("ok"));
    const json& entry = made["ok"];
    // The row has no closing time, so it counts as an open day. That alone blocks the restore: the
    // message reports 0 unsynchronised records.
    exec("INSERT INTO day_sessions (z_no, opened_at) VALUES (1, '2025-03-14T07:00:00+00:00')");

    const json blocked = invoke("pos_restore_backup", {{"path", entry["path"]}, {"expectedSha256", entry["sha256"]}});
    EXPECT_EQ(blocked, json({{"err",
                              "POS_ERR:RESTORE_BLOCKED:geri yükleme reddedildi: 0 senkronlanmamış kayıt ve açık bir "
                              "gün var. Yönetici onayıyla yine de devam edilebilir (bu kayıtlar KAYBOLUR)."}}));
    // A blocked restore must leave no marker, because a marker is what makes a restore pending.
    EXPECT_FALSE(std::filesystem::exists(marker()));

    const json forced =
        invoke("pos_restore_backup", {{"path", entry["path"]}, {"expectedSha256", entry["sha256"]}, {"force", true}});
    ASSERT_TRUE(forced.contains("ok")) << forced.dump();
    EXPECT_EQ(forced["ok"]["backup_path"], entry["path"]);
    EXPECT_EQ(forced["ok"]["sha256"], entry["sha256"]);
    EXPECT_TRUE(std::filesystem::exists(marker()));

    // With the restore pending, whoever is at the till may restart.
    cashier_logged_in();
    // The same cashier is refused this command when no restore is pending.
    EXPECT_EQ(invoke("pos_restart_app"), json({{"ok", nullptr}}));
    EXPECT_EQ(restarter_->requests, 1);
}

TEST_F(BackupOverIpc, ShareImageIsSavedUnderTheCleanedName) {
    // Spaces and parentheses are dropped while the letter ü, the digit and the extension stay:
    // "gün sonu (1).png" becomes "günsonu1.png". The bytes 137, 80, 78, 71 are 0x89 followed by
    // "PNG".
    const json saved = invoke("pos_save_share_image", {{"fileName", "gün sonu (1).png"}, {"bytes", {137, 80, 78, 71}}});
    ASSERT_TRUE(saved.contains("ok")) << saved.dump();
    EXPECT_EQ(saved["ok"], (dir_ / "paylasim" / "günsonu1.png").string());
    EXPECT_EQ(read_text(dir_ / "paylasim" / "günsonu1.png"), "\x89PNG");

    EXPECT_EQ(invoke("pos_save_share_image", {{"fileName", "a.png"}, {"bytes", json::array()}}),
              json({{"err", "görsel boyutu geçersiz (0-10 MB aralığında olmalı)"}}));
    // 256 is one more than a byte can hold, so the list is refused as an argument instead of being
    // cut down to 0.
    const json bad_byte = invoke("pos_save_share_image", {{"fileName", "a.png"}, {"bytes", {1, 256}}});
    ASSERT_TRUE(bad_byte.contains("err"));
    EXPECT_THAT(bad_byte["err"].get<std::string>(),
                StartsWith("pos_save_share_image komutunda geçersiz argüman \"bytes\""));
}

TEST_F(BackupOverIpc, RestartWithoutPendingRestoreNeedsAdministrationRights) {
    // Nobody is logged in and no marker exists, and the restart is granted; the refusal for a
    // cashier is covered by the rights test above.
    EXPECT_EQ(invoke("pos_restart_app"), json({{"ok", nullptr}}));
    EXPECT_EQ(restarter_->requests, 1);
}

}  // namespace
}  // namespace tavolin::app
