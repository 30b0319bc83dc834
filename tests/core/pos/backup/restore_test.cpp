/*
 * Follows a restore through its two halves. request_restore checks a backup while the program runs
 * and leaves a marker file; apply_pending_restore reads that marker at the next start, before the
 * database is opened, and puts the backup in place of the live file. The request tests use an open
 * store, the start tests work on closed files and write the marker by hand, and the round trip
 * joins the two. Throughout, the checks ask the same questions: is the live database unchanged
 * after a refusal, is the marker gone, and was a safety copy made.
 */
#include "core/pos/backup/restore.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/util/crypto.hpp"
#include "tests/core/config/support.hpp"
#include "tests/core/pos/backup/backup_fixture.hpp"

namespace tavolin::backup {
namespace {

using namespace testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Reads the text that make_database stored, which is how the tests tell the files apart: "canli"
// in the live database and "yedek" in the backup. It gives an empty string when there is no row.
std::string value_in(const std::filesystem::path& db) {
    auto conn = st::raw_open(db);
    return st::value<std::string>(conn, "SELECT v FROM t").value_or("");
}

// SQLite answers with a single row "ok" for a sound file and with descriptions of the faults
// otherwise, so comparing the first row is enough.
bool integrity_ok(const std::filesystem::path& db) {
    auto conn = st::raw_open(db);
    return st::value<std::string>(conn, "PRAGMA integrity_check").value_or("") == "ok";
}

// ---- the request ----

class RestoreRequestTest : public BackupFixture {
public:
    // The backup is taken before a test adds anything, so the rows that the tests write later are
    // not in it and would be lost by a restore.
    void SetUp() override {
        BackupFixture::SetUp();
        auto entry = create_backup(*store_, backups(), clock_->now());
        ASSERT_TRUE(entry);
        backup_ = *entry;
    }
    Result<PendingRestore> request(RestoreRequest r) { return request_restore(*store_, data_dir(), r, clock_->now()); }
    // A request that is valid in itself: the path and checksum that create_backup returned, and no
    // force. Tests change one thing at a time from here.
    RestoreRequest plain() const { return {backup_.path, backup_.sha256, std::nullopt, false}; }
    // A row counts as sent once synced_at holds anything at all, so "x" is enough. The random key
    // keeps several rows from clashing with each other.
    void outbox_row(std::int64_t attempts, bool synced = false) {
        auto guard = store_->lock();
        auto s = guard->execute(
            "INSERT INTO sync_queue (entity_type, entity_local_id, operation, payload_json, idempotency_key, attempts, "
            "created_at, synced_at) VALUES ('order', 1, 'upsert', '{}', ?1, ?2, '2025-03-14T09:00:00+00:00', ?3)",
            crypto::random_hex(8), attempts, synced ? std::optional<std::string>("x") : std::nullopt);
        ASSERT_TRUE(s) << s.error().full();
    }
    void expense(std::string_view created_at) {
        auto guard = store_->lock();
        auto s = guard->execute(
            "INSERT INTO expenses (uid, supplier, category, amount_cents, payment_method, created_at) "
            "VALUES (?1, 'Manav', 'gida', 1000, 'cash', ?2)",
            crypto::random_hex(8), created_at);
        ASSERT_TRUE(s) << s.error().full();
    }
    // Joins each audit row into one string for comparison. In SQL a null makes the whole joined
    // text null, so the three columns that may be empty are replaced by '-'. A row that ends in
    // "---" therefore has no entity, no old value and no approver.
    std::vector<std::string> audit_rows() {
        auto guard = store_->lock();
        return st::strings(guard.conn(),
                           "SELECT action || '|' || ref || '|' || new_value || '|' || reason || '|' || "
                           "COALESCE(entity_id, '-') || COALESCE(old_value, '-') || COALESCE(approved_by, '-') "
                           "FROM pos_audit_log ORDER BY local_id");
    }
    bool marker_exists() const { return std::filesystem::exists(pending_restore_path(data_dir())); }

    BackupEntry backup_;
};

// Unsent rows and an open day both block a plain request, and force gets past either. Each refusal
// and each forced pass leaves an audit row, while an unblocked request leaves none.
TEST_F(RestoreRequestTest, UnsentDataOrAnOpenDayBlocksUnlessForced) {
    const std::string blocked_reason = "force=false — bekleyen senkron ve/veya açık gün nedeniyle reddedildi";
    const std::string forced_reason = "force=true — bekleyen senkron ve/veya açık güne rağmen devam edildi";
    const struct {
        const char* name;
        // Gets the fixture as an argument because the table is built before the loop, and a case
        // should change the store only when its turn comes.
        std::function<void(RestoreRequestTest&)> arrange;
        std::optional<std::string> refusal;  // none: not blocked
        // The expected new_value of the audit row, the same for the refusal and for the forced
        // pass that follows. Not used when the case is not blocked.
        std::string counts;
    } cases[] = {
        {"one unsent outbox row", [](RestoreRequestTest& t) { t.outbox_row(0); },
         "POS_ERR:RESTORE_BLOCKED:geri yükleme reddedildi: 1 senkronlanmamış kayıt. Yönetici onayıyla yine de devam "
         "edilebilir (bu kayıtlar KAYBOLUR).",
         "pending=1 day_open=false"},
        {"an open day",
         [](RestoreRequestTest& t) {
             t.exec("INSERT INTO day_sessions (z_no, opened_at) VALUES (1, '2025-03-14T07:00:00+00:00')");
         },
         "POS_ERR:RESTORE_BLOCKED:geri yükleme reddedildi: 0 senkronlanmamış kayıt ve açık bir gün var. Yönetici "
         "onayıyla yine de devam edilebilir (bu kayıtlar KAYBOLUR).",
         "pending=0 day_open=true"},
        // A dead-lettered row is lost as surely as a pending one.
        {"a dead outbox row", [](RestoreRequestTest& t) { t.outbox_row(50); },
         "POS_ERR:RESTORE_BLOCKED:geri yükleme reddedildi: 1 senkronlanmamış kayıt. Yönetici onayıyla yine de devam "
         "edilebilir (bu kayıtlar KAYBOLUR).",
         "pending=1 day_open=false"},
        {"an expense not yet pushed", [](RestoreRequestTest& t) { t.expense("2025-03-14T08:00:00+00:00"); },
         "POS_ERR:RESTORE_BLOCKED:geri yükleme reddedildi: 1 senkronlanmamış kayıt. Yönetici onayıyla yine de devam "
         "edilebilir (bu kayıtlar KAYBOLUR).",
         "pending=1 day_open=false"},
        {"sent rows and pushed expenses",
         [](RestoreRequestTest& t) {
             // Sent in spite of three attempts: what matters is synced_at and not the number of
             // tries.
             t.outbox_row(3, true);
             t.expense("2025-03-14T08:00:00+00:00");
             // Whether an expense has been pushed is not kept in its own row but in these two meta
             // values. Both are set to cover the one expense, its id and its time.
             t.put("expenses_pushed_id", std::to_string(t.count("SELECT MAX(local_id) FROM expenses")));
             t.put("expenses_last_pushed_at", "2025-03-14T08:00:00+00:00");
         },
         std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one store, and the rows of an earlier case would add to the counts. The
        // 'expenses_%' rows go too, so that a new expense is not taken for one already pushed.
        exec(
            "DELETE FROM sync_queue; DELETE FROM day_sessions; DELETE FROM expenses; DELETE FROM pos_audit_log; "
            "DELETE FROM meta WHERE key LIKE 'expenses_%'");
        // A forced request leaves a marker behind, which would spoil the check that a refusal
        // writes none.
        std::filesystem::remove(pending_restore_path(data_dir()));
        c.arrange(*this);

        auto refused = request(plain());
        if (!c.refusal) {
            ASSERT_TRUE(refused) << refused.error().full();
            EXPECT_TRUE(audit_rows().empty());
            continue;
        }
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().full(), *c.refusal);
        EXPECT_FALSE(marker_exists());
        // The refusal itself must be on record, so the audit row has to be stored although the
        // request fails.
        EXPECT_THAT(audit_rows(), ElementsAre("restore_backup_blocked|" + backup_.path + "|" + c.counts + "|" +
                                              blocked_reason + "|---"));

        // Same store and same unsent data as in the refusal; only the flag differs. The counts in
        // the audit row therefore repeat what was about to be lost.
        RestoreRequest forced = plain();
        forced.force = true;
        auto passed = request(forced);
        ASSERT_TRUE(passed) << passed.error().full();
        EXPECT_TRUE(marker_exists());
        // Takes the last row because the one for the refusal comes before it.
        EXPECT_EQ(audit_rows().back(),
                  "restore_backup_forced|" + backup_.path + "|" + c.counts + "|" + forced_reason + "|---");
    }
}

// Approval is a separate condition from unsent data. It applies as soon as there are staff, even
// when nothing is waiting to be sent.
TEST_F(RestoreRequestTest, EveryRestoreNeedsAManagerWhileCashiersExist) {
    auto none = request(plain());
    ASSERT_TRUE(none) << "no cashiers: no PIN asked";
    std::filesystem::remove(pending_restore_path(data_dir()));

    exec(
        "INSERT INTO staff (id, name, pin_hash, role, is_active, created_at) VALUES "
        "(1, 'Ayşe', 'h', 'yonetici', 1, 'x'), (2, 'Can', 'h', 'kasiyer', 1, 'x')");
    // Stands for the two ways of lacking approval: nobody signed in, and a cashier signed in.
    for (const char* who : {"", "2"}) {
        SCOPED_TRACE(who);
        exec("DELETE FROM meta WHERE key IN ('active_staff_id', 'active_staff_since')");
        if (*who) put("active_staff_id", who);
        RestoreRequest forced = plain();
        // Force is set on purpose, to show that it does not take the place of a manager.
        forced.force = true;
        auto refused = request(forced);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().full(), "POS_ERR:MANAGER_APPROVAL_REQUIRED:bu işlem için yönetici onayı gerekli");
        EXPECT_FALSE(marker_exists());
        // Unlike a refusal over unsent data, this one leaves no audit row.
        EXPECT_TRUE(audit_rows().empty());
    }
    put("active_staff_id", "1");
    // Taken from the system clock, while the request is given the fake clock's time.
    put("active_staff_since", format_rfc3339(std::chrono::system_clock::now()));
    EXPECT_TRUE(request(plain()));
}

TEST_F(RestoreRequestTest, TheMarkerHoldsTheComputedChecksumAndTheWatermark) {
    // A sent row does not block the request but still raises the watermark, which is 1 in the
    // marker below.
    outbox_row(0, true);
    std::string upper = *backup_.sha256;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // The checksum is accepted in capitals, but the marker stores the one computed from the file,
    // in small letters, so the later comparison does not depend on what the caller typed.
    auto marker = request({backup_.path, upper, std::nullopt, false});
    ASSERT_TRUE(marker) << marker.error().full();
    EXPECT_EQ(marker->sha256, backup_.sha256);
    EXPECT_EQ(marker->backup_path, backup_.path);
    EXPECT_EQ(marker->outbox_watermark, 1);
    EXPECT_EQ(marker->requested_at, "2025-03-14T09:30:00+00:00");
    const auto file = pending_restore_path(data_dir());
    // The exact text matters because another run of the program reads it: the names and order of
    // the keys, and the watermark as a number.
    EXPECT_EQ(read_text(file), fmt::format(R"({{"backup_path":"{}","sha256":"{}","outbox_watermark":1,)"
                                           R"("requested_at":"2025-03-14T09:30:00+00:00"}})",
                                           backup_.path, *backup_.sha256));
    struct stat s {};
    ASSERT_EQ(::stat(file.c_str(), &s), 0);
    EXPECT_EQ(s.st_mode & 0777, 0600u);

    // The last request wins.
    clock_->advance(std::chrono::minutes(1));
    // No checksum is given this time, and the request still passes. The new marker replaces the
    // old one, so the time read back from the file is 09:31.
    auto again = request({backup_.path, std::nullopt, std::nullopt, false});
    ASSERT_TRUE(again);
    EXPECT_EQ(parse_pending_restore(read_text(file))->requested_at, "2025-03-14T09:31:00+00:00");
}

TEST_F(RestoreRequestTest, BadBackupsAreRefusedBeforeAnyMarker) {
    // Lies inside the backup folder, so it passes the path guard and is refused for its contents.
    write_text(backups() / "pos-2025-03-01-0000.db", "bozuk");
    write_text(dir_ / "disarida.db", "x");
    const struct {
        const char* name;
        RestoreRequest r;
        std::string error;
    } cases[] = {
        {"damaged",
         {(backups() / "pos-2025-03-01-0000.db").string(), std::nullopt, std::nullopt, false},
         "yedek butunluk kontrolunden gecemedi (bozuk) — geri yukleme iptal"},
        {"other checksum",
         {backup_.path, std::string(64, 'a'), std::nullopt, false},
         "yedek checksum uyusmuyor — geri yukleme iptal"},
        {"outside",
         {(dir_ / "disarida.db").string(), std::nullopt, std::nullopt, false},
         "yedek dosyası izinli dizinlerin dışında (yalnız yedekleme dizini)"},
        {"missing",
         {(backups() / "yok.db").string(), std::nullopt, std::nullopt, false},
         "yedek dosyası bulunamadı: No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto refused = request(c.r);
        ASSERT_FALSE(refused);
        // The messages for "outside" and "missing" are those of the path guard, with Turkish
        // letters, and not those of verify_backup. The path is judged before the file is examined.
        EXPECT_EQ(refused.error().full(), c.error);
        EXPECT_FALSE(marker_exists());
    }
}

// ---- the start ----

class ApplyRestore : public ::testing::Test {
public:
    // Safety copies are named by local time, so the zone is fixed to make the names follow now_.
    ApplyRestore() {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    void SetUp() override {
        logs_ = &tavolin::testing::LogCapture::fresh();
        make_database(live(), "canli");
        make_database(backup(), "yedek");
        // Makes the backup 300 KiB larger so that copying it takes several chunks. The test that
        // fails the third chunk depends on this.
        std::string big(300 * 1024, 'b');
        auto conn = st::raw_open(backup());
        st::run(conn, "CREATE TABLE blob (b BLOB)");
        ASSERT_TRUE(conn.execute("INSERT INTO blob VALUES (?1)", big));
    }
    [[nodiscard]] std::filesystem::path live() const { return dir_ / "sorvata_pos.db"; }
    [[nodiscard]] std::filesystem::path backup() const { return dir_ / "backups" / "pos-2025-03-14-0930.db"; }
    [[nodiscard]] RestoreFiles files() const { return {live(), pending_restore_path(dir_.path())}; }
    // Writes the marker directly and so goes around the checks of request_restore. That lets a
    // test name a file which a request would refuse, such as a damaged one. Without a watermark
    // the start does not look for writes made after the request.
    void mark(const std::filesystem::path& path, std::optional<std::string> sha) {
        PendingRestore m{path.string(), std::move(sha), std::nullopt, std::nullopt};
        write_text(files().marker_path, to_ordered_json(m).dump());
    }
    std::string sha_of(const std::filesystem::path& p) { return crypto::sha256_hex(read_text(p)); }
    // Finds the copies by the start of their names, so -wal and -shm files saved with them are
    // included.
    std::vector<std::string> safety_copies() {
        std::vector<std::string> out;
        for (const auto& n : names_in(dir_.path()))
            if (n.starts_with("pre-restore-")) out.push_back(n);
        return out;
    }

    st::TempDir dir_;
    // Gives safety copies the name "pre-restore-2025-03-15-080005.db", this time down to the
    // second.
    SysTime now_ = at("2025-03-15T08:00:05Z");
    tavolin::testing::LogCapture* logs_ = nullptr;
};

// The ordinary start. The call succeeds with an empty outcome and writes nothing to the log, so an
// absent marker is not treated as a failure.
TEST_F(ApplyRestore, WithoutAMarkerNothingHappens) {
    auto outcome = apply_pending_restore_checked(files(), now_);
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(*outcome);
    EXPECT_EQ(value_in(live()), "canli");
    EXPECT_TRUE(logs_->events().empty());
}

TEST_F(ApplyRestore, TheMarkerIsConsumedAndTheBackupPutInPlace) {
    mark(backup(), sha_of(backup()));
    // Taken before the restore, because afterwards the old database exists only as the safety copy
    // that is compared with it.
    const std::string old_sha = sha_of(live());
    apply_pending_restore(files(), now_);

    EXPECT_FALSE(std::filesystem::exists(files().marker_path));
    EXPECT_EQ(value_in(live()), "yedek");
    EXPECT_THAT(safety_copies(), ElementsAre("pre-restore-2025-03-15-080005.db"));
    // The safety copy is the replaced file byte for byte, not merely a database with the same
    // rows.
    EXPECT_EQ(sha_of(dir_ / "pre-restore-2025-03-15-080005.db"), old_sha);
    EXPECT_EQ(logs_->count(fmt::format("S041b: yedek geri yüklendi ({}); güvenlik kopyası: Some(\"{}\")",
                                       backup().string(), (dir_ / "pre-restore-2025-03-15-080005.db").string())),
              1u);
    // The backup itself is never touched.
    EXPECT_TRUE(integrity_ok(backup()));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "sorvata_pos.db.tmp"));
}

// In each of these cases the marker can be read but cannot be carried out. It is removed all the
// same, because otherwise each later start would run into the same refusal. The live file stays as
// it was, and no safety copy is made for a restore that does not happen.
TEST_F(ApplyRestore, RefusalsEndTheRequestForGood) {
    std::filesystem::create_directories(dir_ / "backups");
    write_text(dir_ / "backups" / "bozuk.db", "bozuk");
    const struct {
        const char* name;
        std::function<void(ApplyRestore&)> arrange;
        std::string error;
    } cases[] = {
        {"changed since the request", [](ApplyRestore& t) { t.mark(t.backup(), std::string(64, 'f')); },
         "yedek checksum uyusmuyor (beklenen dosya degil) — geri yukleme iptal edildi"},
        {"damaged", [](ApplyRestore& t) { t.mark(t.dir_ / "backups" / "bozuk.db", std::nullopt); },
         "yedek butunluk kontrolunden gecemedi (bozuk) — geri yukleme iptal edildi"},
        {"the live database itself",
         [](ApplyRestore& t) { t.mark(t.dir_ / "backups" / ".." / "sorvata_pos.db", std::nullopt); },
         "geri yukleme kaynagi canli veritabani ile AYNI dosya olamaz: "},
        {"gone", [](ApplyRestore& t) { t.mark(t.dir_ / "backups" / "yok.db", std::nullopt); },
         "yedek dosyasi bulunamadi: "},
        {"not JSON", [](ApplyRestore& t) { write_text(t.files().marker_path, "{"); },
         "geri yukleme isareti bozuk (JSON cozulemedi): "},
        {"no backup_path", [](ApplyRestore& t) { write_text(t.files().marker_path, R"({"sha256":null})"); },
         "geri yukleme isareti bozuk (JSON cozulemedi): "},
        {"a key twice",
         [](ApplyRestore& t) {
             // Both values are the same valid path, so it is the repeated key alone that makes the
             // marker invalid.
             write_text(t.files().marker_path, fmt::format(R"({{"backup_path":"{}","backup_path":"{}"}})",
                                                           t.backup().string(), t.backup().string()));
         },
         "geri yukleme isareti bozuk (JSON cozulemedi): "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew for each case, just before the marker is written, so a change made by one
        // case could not hide behind another.
        const std::string before = sha_of(live());
        c.arrange(*this);
        auto outcome = apply_pending_restore_checked(files(), now_);
        ASSERT_FALSE(outcome);
        EXPECT_THAT(outcome.error().full(), StartsWith(c.error));
        EXPECT_FALSE(std::filesystem::exists(files().marker_path));
        EXPECT_EQ(sha_of(live()), before);
        EXPECT_TRUE(safety_copies().empty());
    }
    // The same refusal through the call that returns no outcome. It has to turn the error into one
    // log line.
    mark(backup(), std::string(64, 'f'));
    tavolin::testing::LogCapture::fresh();
    apply_pending_restore(files(), now_);
    EXPECT_EQ(
        logs_->count("S041b: bekleyen geri yükleme uygulanamadı: yedek checksum uyusmuyor (beklenen dosya degil)"), 1u);
}

TEST_F(ApplyRestore, AnUnreadableMarkerStaysForTheNextStart) {
    // A folder in the marker's place exists but cannot be read as a file. Nothing is known about
    // the request then, so it is kept, in contrast to a marker that is read and found to be
    // broken.
    std::filesystem::create_directories(files().marker_path);
    auto outcome = apply_pending_restore_checked(files(), now_);
    ASSERT_FALSE(outcome);
    EXPECT_THAT(outcome.error().full(), StartsWith("geri yukleme isareti okunamadi: " + files().marker_path.string()));
    EXPECT_TRUE(std::filesystem::exists(files().marker_path));
}

TEST_F(ApplyRestore, TheOlderArrayFormIsAccepted) {
    // In this form the values are told apart by position: first the path, then the checksum. The
    // two later fields are missing and count as absent.
    write_text(files().marker_path, fmt::format(R"(["{}",null])", backup().string()));
    auto outcome = apply_pending_restore_checked(files(), now_);
    ASSERT_TRUE(outcome) << outcome.error().full();
    EXPECT_EQ(value_in(live()), "yedek");
}

TEST_F(ApplyRestore, WithoutALiveDatabaseTheBackupIsCopiedIntoPlace) {
    // There is nothing to save in this case, so the restore must go ahead without a safety copy
    // and say so in the log.
    std::filesystem::remove(live());
    mark(backup(), std::nullopt);
    apply_pending_restore(files(), now_);
    EXPECT_EQ(value_in(live()), "yedek");
    EXPECT_TRUE(safety_copies().empty());
    EXPECT_EQ(logs_->count("güvenlik kopyası: None"), 1u);
}

// Seven old copies and the new one make eight databases. The five newest stay: 4 to 7 March and
// the new one of the 15th. Files ending in "-wal" are neither counted nor deleted, so all seven
// remain, even those whose database is gone. The live database has no log here, so the restore
// adds none.
TEST_F(ApplyRestore, FiveNewestSafetyCopiesStayWithEverySidecarCopy) {
    for (int i = 1; i <= 7; ++i) {
        write_text(dir_ / fmt::format("pre-restore-2025-03-0{}-120000.db", i), "eski");
        write_text(dir_ / fmt::format("pre-restore-2025-03-0{}-120000.db-wal", i), "eski");
    }
    mark(backup(), std::nullopt);
    auto outcome = apply_pending_restore_checked(files(), now_);
    ASSERT_TRUE(outcome) << outcome.error().full();
    std::vector<std::string> dbs;
    std::size_t sidecars = 0;
    for (const auto& n : safety_copies()) {
        if (n.ends_with(".db")) dbs.push_back(n);
        if (n.ends_with("-wal")) ++sidecars;
    }
    EXPECT_THAT(dbs, ElementsAre("pre-restore-2025-03-04-120000.db", "pre-restore-2025-03-05-120000.db",
                                 "pre-restore-2025-03-06-120000.db", "pre-restore-2025-03-07-120000.db",
                                 "pre-restore-2025-03-15-080005.db"));
    EXPECT_EQ(sidecars, 7u);
}

TEST_F(ApplyRestore, StaleSidecarsAreSavedThenRemoved) {
    // The previous run ended with committed writes still in its log.
    {
        // Keeps the database open while the second connection writes. As long as a connection
        // remains, SQLite does not fold the log into the main file and delete it.
        auto conn = st::raw_open(live());
        st::run(conn, "PRAGMA journal_mode=WAL");
        auto writer = st::raw_open(live());
        // Without automatic checkpoints the update stays in the log, so the main file still says
        // "canli" and the log alone holds "gunlukte".
        st::run(writer, "PRAGMA wal_autocheckpoint=0; UPDATE t SET v = 'gunlukte'");
        // Both files must be copied before the connections close at the end of this block, because
        // the last one to close would merge the log and remove it.
        std::filesystem::copy_file(live(), dir_ / "kopya.db");
        std::filesystem::copy_file(path_with_suffix(live(), "-wal"), dir_ / "kopya.db-wal");
    }
    // Puts the copied pair in place of the tidily closed files, which leaves the state of a
    // program that ended abruptly.
    std::filesystem::remove(live());
    std::filesystem::rename(dir_ / "kopya.db", live());
    std::filesystem::rename(dir_ / "kopya.db-wal", path_with_suffix(live(), "-wal"));
    // The index file has to exist so that its removal can be checked. SQLite rebuilds it from the
    // log on the first opening, so its contents do not matter.
    write_text(path_with_suffix(live(), "-shm"), std::string(32768, '\0'));
    const std::string wal_before = read_text(path_with_suffix(live(), "-wal"));

    mark(backup(), std::nullopt);
    auto outcome = apply_pending_restore_checked(files(), now_);
    ASSERT_TRUE(outcome) << outcome.error().full();
    ASSERT_TRUE((*outcome)->safety_copy);
    // A log left beside the restored file would belong to another database, and SQLite might try
    // to apply it.
    EXPECT_FALSE(std::filesystem::exists(path_with_suffix(live(), "-wal")));
    EXPECT_FALSE(std::filesystem::exists(path_with_suffix(live(), "-shm")));
    // The saved log is named after the safety copy, which is how SQLite finds it when the copy is
    // opened. Compare it before value_in opens that copy below, since closing the connection may
    // merge the log and delete it.
    EXPECT_EQ(read_text(path_with_suffix(*(*outcome)->safety_copy, "-wal")), wal_before);
    EXPECT_TRUE(std::filesystem::exists(path_with_suffix(*(*outcome)->safety_copy, "-shm")));
    EXPECT_EQ(value_in(live()), "yedek");
    // The safety copy with its log holds the last state of the replaced database.
    EXPECT_EQ(value_in(*(*outcome)->safety_copy), "gunlukte");
}

// The backup goes into a temporary file first and takes the live name only when complete, so a
// full disk halfway costs the temporary file and nothing else. The safety copy is written without
// trouble; it is the second copy that fails.
TEST_F(ApplyRestore, ACopyThatFailsHalfWayLeavesTheLiveDatabaseIntact) {
    const std::string before = sha_of(live());
    for (const char* failure : {"No space left on device", "Input/output error"}) {
        SCOPED_TRACE(failure);
        // Written again in each round, because the failed attempt uses up the marker.
        mark(backup(), std::nullopt);
        std::size_t chunks = 0;
        const ChunkWriter fails_half_way = [&](const std::filesystem::path& target, int fd, std::string_view chunk) {
            // The target is reported under its final name although the bytes go to the temporary
            // file. Counting for that name alone lets other copies through: chunks 1 and 2 are
            // written and the third fails.
            if (target == live() && ++chunks > 2) return Status(fail(failure));
            return write_all(target, fd, chunk);
        };
        auto outcome = apply_pending_restore_checked(files(), now_, fails_half_way);
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().full(),
                  fmt::format("geri yukleme kopyasi basarisiz: {}: {}", live().string(), failure));
        // Proves that the failure came in the middle of the copy. With a smaller backup the writer
        // would never reach a third chunk, and the test would show nothing.
        EXPECT_GT(chunks, 2u);
        EXPECT_EQ(sha_of(live()), before);
        EXPECT_TRUE(integrity_ok(live()));
        EXPECT_EQ(value_in(live()), "canli");
        EXPECT_FALSE(std::filesystem::exists(dir_ / "sorvata_pos.db.tmp"));
        EXPECT_FALSE(std::filesystem::exists(files().marker_path));
    }
}

// Sidecars are moved aside before the database is replaced, and one that will not move ends the
// restore. A new database with an old sidecar must not come about, and neither may the live one
// lose its own.
TEST_F(ApplyRestore, ASidecarThatCannotBeMovedAwayAbandonsTheRestore) {
    write_text(path_with_suffix(live(), "-wal"), "");
    write_text(path_with_suffix(live(), "-shm"), "paylasim");
    // Something in the way of the shm's parking place.
    write_text(path_with_suffix(live(), "-shm.restore-stale") / "engel", "x");
    // Taken after the sidecars are laid out and without opening the database, as opening it could
    // change them.
    const std::string before = sha_of(live());
    mark(backup(), std::nullopt);
    auto outcome = apply_pending_restore_checked(files(), now_);
    ASSERT_FALSE(outcome);
    EXPECT_THAT(outcome.error().full(), StartsWith("bayat sidecar kaldirilamadi, geri yukleme iptal edildi: " +
                                                   path_with_suffix(live(), "-shm").string()));
    EXPECT_EQ(sha_of(live()), before);
    // The error names the -shm, yet the -wal must be there too: a failure on one sidecar may not
    // leave the other one missing.
    EXPECT_TRUE(std::filesystem::exists(path_with_suffix(live(), "-wal")));
    EXPECT_EQ(read_text(path_with_suffix(live(), "-shm")), "paylasim");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "sorvata_pos.db.tmp"));
}

// ---- request and start together ----

class RestoreRoundTrip : public BackupFixture {
public:
    // Points at the same database and data folder as the fixture's store, so the marker written by
    // the request is the one that the start reads.
    RestoreFiles files() const { return {db_path(), pending_restore_path(data_dir())}; }
};

TEST_F(RestoreRoundTrip, TheRequestedBackupIsWhatTheNextStartOpens) {
    put("probe", "yedekte");
    auto entry = create_backup(*store_, backups(), clock_->now());
    ASSERT_TRUE(entry);
    // Changes the store after the backup, so the two states can be told apart. It is a meta row
    // and not an outbox row, so it does not block the request.
    put("probe", "sonra");
    auto marker =
        request_restore(*store_, data_dir(), {entry->path, entry->sha256, std::nullopt, false}, clock_->now());
    ASSERT_TRUE(marker) << marker.error().full();
    // The store must be closed before the file beneath it is replaced, as it is when the program
    // really ends.
    store_.reset();  // the program ends

    auto outcome = apply_pending_restore_checked(files(), clock_->now());
    ASSERT_TRUE(outcome) << outcome.error().full();
    // Opens the restored file the way the program does, not with a raw connection, so it must also
    // be acceptable as the program's database.
    auto reopened = st::open_ok(db_path());
    ASSERT_TRUE(reopened);
    auto guard = reopened->lock();
    EXPECT_EQ(store::meta_get(guard.conn(), "probe"), "yedekte");
}

// The request was allowed because nothing was waiting then. The row added afterwards lies above
// the watermark in the marker, and a restore would lose it without anybody having been asked.
TEST_F(RestoreRoundTrip, WritesAfterTheRequestStopTheRestore) {
    auto entry = create_backup(*store_, backups(), clock_->now());
    ASSERT_TRUE(entry);
    auto marker = request_restore(*store_, data_dir(), {entry->path, std::nullopt, std::nullopt, false}, clock_->now());
    ASSERT_TRUE(marker) << marker.error().full();
    // Work went on before the restart.
    exec(
        "INSERT INTO sync_queue (entity_type, entity_local_id, operation, payload_json, idempotency_key, created_at) "
        "VALUES ('order', 7, 'upsert', '{}', 'k-7', '2025-03-14T09:40:00+00:00')");
    store_.reset();
    // Started after the store is closed, so that the count covers the start alone.
    auto& logs = tavolin::testing::LogCapture::fresh();

    apply_pending_restore(files(), clock_->now());
    EXPECT_EQ(logs.count("S041b: bekleyen geri yükleme uygulanamadı: geri yukleme reddedildi: istekten sonra canli "
                         "veritabanina yeni kayitlar yazildi"),
              1u);
    EXPECT_FALSE(std::filesystem::exists(files().marker_path));
    auto conn = st::raw_open(db_path());
    // The row that stopped the restore is still there, waiting to be sent.
    EXPECT_EQ(st::value<std::int64_t>(conn, "SELECT COUNT(*) FROM sync_queue"), 1);
}

TEST(PendingRestoreMarker, PathsAndNames) {
    // The suffix is added to the whole name and does not replace ".db", since that is where SQLite
    // looks for a sidecar.
    EXPECT_EQ(path_with_suffix("/d/sorvata_pos.db", "-wal"), std::filesystem::path("/d/sorvata_pos.db-wal"));
    EXPECT_EQ(pending_restore_path("/d"), std::filesystem::path("/d/pending_restore.json"));
    // An unknown key is ignored and a null checksum equals an absent one. A repeated key or a
    // missing backup_path is refused, as the start tests show.
    auto m = parse_pending_restore(R"({"backup_path":"/b/x.db","sha256":null,"other":1})");
    ASSERT_TRUE(m);
    EXPECT_EQ(*m, (PendingRestore{"/b/x.db", std::nullopt, std::nullopt, std::nullopt}));
}

}  // namespace
}  // namespace tavolin::backup
