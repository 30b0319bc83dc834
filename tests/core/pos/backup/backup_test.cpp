/*
 * Runs the backup functions on real files in temporary folders and checks what stays on disk, in
 * the store's meta rows and in the returned entries. Retention, listing and the path guards look
 * at names and folders, so their tests use plain text files that merely bear backup names. The
 * tests that take a backup copy the fixture's open store, and one of them feeds the result on to
 * verify_backup. The fake clock stands at 2025-03-14 09:30 UTC until a test advances it, which is
 * why expected names and times can be written out in full.
 */
#include "core/pos/backup/backup.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <set>

#include "core/util/crypto.hpp"
#include "tests/core/pos/backup/backup_fixture.hpp"

namespace tavolin::backup {
namespace {

using namespace testing;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// Masks the mode down to the nine permission bits. If stat fails, the zeroed struct gives mode 0,
// so the caller's comparison with 0600 or 0700 fails as well instead of reading garbage.
unsigned mode_of(const std::filesystem::path& p) {
    struct stat s {};
    EXPECT_EQ(::stat(p.c_str(), &s), 0) << p;
    return s.st_mode & 0777;
}

// Pads day, hour and minute to two digits so that the order of the names is also the order in
// time: backup_name(3, 1) gives "pos-2025-03-03-0100.db".
std::string backup_name(int day, int hour, int minute = 0) {
    return fmt::format("pos-2025-03-{:02}-{:02}{:02}.db", day, hour, minute);
}

// ---- retention ----

struct RetentionCase {
    const char* name;
    // Both lists are functions so that a case can build its names in a loop. The survivors cover
    // backups alone; the test adds the files and the folder that retention must not touch.
    std::function<std::vector<std::string>()> files;
    std::function<std::set<std::string>()> survivors;
};

// Two rules decide together, and a backup stays if either one wants it: it is among the newest
// seven, or it is the newest of its day within the newest seven days. The cases vary how far the
// two sets overlap.
TEST(PruneBackups, KeepsTheNewestSevenAndTheNewestOfSevenDays) {
    const std::vector<RetentionCase> cases = {
        {"seven backups whatever their days",
         [] {
             // Several files share a day here, and the older ones of a day would go if the day
             // rule stood alone. With seven files in total the first rule keeps them all.
             return std::vector<std::string>{backup_name(1, 1),  backup_name(1, 2), backup_name(3, 1),
                                             backup_name(9, 1),  backup_name(9, 2), backup_name(20, 5),
                                             backup_name(28, 23)};
         },
         [] {
             return std::set<std::string>{backup_name(1, 1), backup_name(1, 2),  backup_name(3, 1),  backup_name(9, 1),
                                          backup_name(9, 2), backup_name(20, 5), backup_name(28, 23)};
         }},
        {"ten a day for ten days",
         [] {
             std::vector<std::string> v;
             for (int d = 1; d <= 10; ++d)
                 for (int h = 0; h < 10; ++h) v.push_back(backup_name(d, h));
             return v;
         },
         [] {
             // Thirteen of the hundred files stay. The last day fills one of the seven day places
             // with its 09:00 backup, which the newest seven already hold, so the day rule adds a
             // file for six days and not for seven.
             std::set<std::string> s;
             for (int h = 3; h < 10; ++h) s.insert(backup_name(10, h));  // the newest 7, all of the last day
             for (int d = 4; d <= 9; ++d) s.insert(backup_name(d, 9));   // the newest of each of the 6 days before
             return s;
         }},
        {"one a day for thirty days",
         [] {
             std::vector<std::string> v;
             for (int d = 1; d <= 30; ++d) v.push_back(backup_name(d, 12));
             return v;
         },
         [] {
             // With one backup a day both rules pick the same files, days 24 to 30, so seven stay
             // and not fourteen.
             std::set<std::string> s;
             for (int d = 24; d <= 30; ++d) s.insert(backup_name(d, 12));
             return s;
         }},
        {"twenty hourly backups of one day",
         [] {
             std::vector<std::string> v;
             for (int h = 0; h < 20; ++h) v.push_back(backup_name(5, h));
             return v;
         },
         [] {
             // The newest of the single day, 19:00, is already among the newest seven, so the day
             // rule adds nothing to hours 13 to 19.
             std::set<std::string> s;
             for (int h = 13; h < 20; ++h) s.insert(backup_name(5, h));
             return s;
         }},
        {"eight backups, one a day",
         [] {
             std::vector<std::string> v;
             for (int d = 1; d <= 8; ++d) v.push_back(backup_name(d, 8));
             return v;
         },
         [] {
             // The smallest case that deletes anything: day 1 is the eighth newest backup and also
             // the eighth newest day, so neither rule keeps it.
             std::set<std::string> s;
             for (int d = 2; d <= 8; ++d) s.insert(backup_name(d, 8));
             return s;
         }},
    };
    // Each name misses the backup pattern in one place: the prefix, the ending, or something added
    // after ".db". Such files must survive, and they must not use up a place that belongs to a
    // real backup.
    const std::set<std::string> others = {"yedek-elle.db", "notlar.txt", "pos-2025-03-01-0000.db.tmp",
                                          "pos-2025-03-01-0000.txt", "pos-manual.db-wal"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        st::TempDir dir;
        for (const auto& f : c.files()) write_text(dir / f, f);
        for (const auto& f : others) write_text(dir / f, "keep");
        // A folder with a backup's name is no backup.
        std::filesystem::create_directories(dir / "pos-2025-01-01-0000.db");

        ASSERT_TRUE(prune_backups(dir.path()));

        std::set<std::string> expected = c.survivors();
        expected.insert(others.begin(), others.end());
        expected.insert("pos-2025-01-01-0000.db");
        const auto left = names_in(dir.path());
        EXPECT_EQ(std::set<std::string>(left.begin(), left.end()), expected);
    }
}

// The day of a backup is the ten bytes after "pos-". Here "2025-03-0" fills nine of them and the
// two-byte letter starts on the tenth, so a cut by bytes lands inside a character. Nine ordinary
// backups lie beside it, which takes the folder past seven files and makes the day rule matter.
TEST(PruneBackups, AMultiByteDayKeyDoesNotFailRetention) {
    st::TempDir dir;
    for (int h = 0; h < 9; ++h) write_text(dir / backup_name(2, h), "x");
    write_text(dir / "pos-2025-03-0\xc3\xa7-x.db", "x");  // a 'ç' across the tenth byte
    EXPECT_TRUE(prune_backups(dir.path()));
}

// A folder that cannot be read is reported with the system's bare message, with no prefix of its
// own. list_backups differs: it takes a missing folder as an empty list.
TEST(PruneBackups, AMissingFolderIsTheReadError) {
    st::TempDir dir;
    auto s = prune_backups(dir / "yok");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().full(), "No such file or directory");
}

// ---- taking a backup ----

class CreateBackup : public BackupFixture {
protected:
    // Opens the backup file on its own, apart from the store, to prove that the copy can be read
    // without the original. The filter on 'probe%' keeps the program's own meta rows out of the
    // comparison.
    std::vector<std::string> rows_of(const std::filesystem::path& file) {
        auto conn = st::raw_open(file);
        return st::strings(conn, "SELECT key || '=' || value FROM meta WHERE key LIKE 'probe%' ORDER BY key");
    }
};

TEST_F(CreateBackup, WritesAPrivateSelfContainedCopyAndRecordsIt) {
    put("probe", "1");
    auto entry = create_backup(*store_, backups(), clock_->now());
    ASSERT_TRUE(entry) << entry.error().full();

    // The name carries the time to the minute and drops the seconds, while created_at in the entry
    // keeps them.
    const auto file = backups() / "pos-2025-03-14-0930.db";
    EXPECT_EQ(entry->path, file.string());
    EXPECT_EQ(entry->created_at, "2025-03-14T09:30:00+00:00");
    // Size and checksum are compared with the file as read back from disk, so the entry must
    // describe the finished file and not an earlier stage of it.
    EXPECT_EQ(entry->size_bytes, std::filesystem::file_size(file));
    EXPECT_EQ(entry->sha256, crypto::sha256_hex(read_text(file)));
    EXPECT_EQ(entry->copied_to, std::nullopt);
    EXPECT_EQ(entry->extra_error, std::nullopt);
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(mode_of(backups()), 0700u);
    EXPECT_THAT(rows_of(file), ElementsAre("probe=1"));
    EXPECT_EQ(meta("last_backup_at"), "2025-03-14T09:30:00+00:00");
    // No second folder: the flag is not touched.
    EXPECT_EQ(meta("last_backup_extra_ok"), std::nullopt);
    // Exactly one name may be left: a temporary file or a journal beside the backup would fail
    // here.
    EXPECT_THAT(names_in(backups()), ElementsAre("pos-2025-03-14-0930.db"));
    // Compares the whole text, which fixes the order of the keys and shows that empty fields are
    // written as null and not left out. The path is put in unescaped, so this relies on a
    // temporary folder whose name has no quote or backslash.
    EXPECT_EQ(to_ordered_json(*entry).dump(),
              fmt::format(R"({{"path":"{}","created_at":"2025-03-14T09:30:00+00:00","size_bytes":{},"copied_to":null,)"
                          R"("extra_error":null,"sha256":"{}"}})",
                          file.string(), entry->size_bytes, *entry->sha256));
}

// The name has no seconds, so two backups of one minute share a path. The later one must replace
// the earlier without an error and without a second file.
TEST_F(CreateBackup, ASecondBackupInTheSameMinuteReplacesTheFirst) {
    put("probe", "first");
    ASSERT_TRUE(create_backup(*store_, backups(), clock_->now()));
    put("probe", "second");
    // 09:30:00 becomes 09:30:40, still inside the minute that "0930" stands for.
    clock_->advance(std::chrono::seconds(40));
    auto entry = create_backup(*store_, backups(), clock_->now());
    ASSERT_TRUE(entry);
    EXPECT_THAT(names_in(backups()), ElementsAre("pos-2025-03-14-0930.db"));
    EXPECT_THAT(rows_of(entry->path), ElementsAre("probe=second"));
}

// The old backup of the minute must outlive a failed attempt to replace it. A folder with a file
// in it takes the name of the temporary file, so the database cannot be written there, and the
// folder is not empty and so cannot simply be removed.
TEST_F(CreateBackup, AFailedBackupLeavesTheEarlierOneOfTheMinute) {
    put("probe", "first");
    auto first = create_backup(*store_, backups(), clock_->now());
    ASSERT_TRUE(first);
    // Something in the way of the temporary file: the VACUUM cannot write.
    write_text(backups() / "pos-2025-03-14-0930.db.tmp" / "engel", "x");
    put("probe", "second");
    const auto at_before = meta("last_backup_at");
    // Stays inside the minute, so the second attempt aims at the path of the first backup.
    clock_->advance(std::chrono::seconds(10));

    auto second = create_backup(*store_, backups(), clock_->now());
    ASSERT_FALSE(second);
    // The message names the final path although the obstacle lies at the temporary one.
    EXPECT_THAT(second.error().full(), StartsWith("VACUUM INTO basarisiz: " + first->path + ": "));
    EXPECT_THAT(rows_of(first->path), ElementsAre("probe=first"));
    EXPECT_EQ(crypto::sha256_hex(read_text(first->path)), first->sha256);
    // A recorded failure would show as 09:30:10 here, because the clock has moved on since the
    // first backup.
    EXPECT_EQ(meta("last_backup_at"), at_before);
}

TEST_F(CreateBackup, AFolderThatCannotBeCreatedFailsBeforeAnythingIsWritten) {
    // A plain file stands where the parent folder should be, so no folder can be created below it,
    // whatever rights the test runs with.
    write_text(dir_ / "dosya", "x");
    auto entry = create_backup(*store_, dir_ / "dosya" / "backups", clock_->now());
    ASSERT_FALSE(entry);
    EXPECT_THAT(entry.error().full(),
                StartsWith("yedek dizini olusturulamadi: " + (dir_ / "dosya" / "backups").string()));
    EXPECT_EQ(meta("last_backup_at"), std::nullopt);
}

// The copy is made with VACUUM INTO, where a quote pasted raw into the SQL text would end the file
// name after "it".
TEST_F(CreateBackup, APathWithASingleQuoteStillBacksUp) {
    const auto folder = dir_ / "it's" / "backups";
    auto entry = create_backup(*store_, folder, clock_->now());
    ASSERT_TRUE(entry) << entry.error().full();
    EXPECT_TRUE(std::filesystem::exists(folder / "pos-2025-03-14-0930.db"));
}

// A failure in the second folder never fails the backup itself: the entry comes back with a reason
// in extra_error and the meta flag says "0". An absent value in a column means that the field or
// the row must be absent too.
TEST_F(CreateBackup, SecondFolderCopiesOrExplainsWhyNot) {
    write_text(dir_ / "bir-dosya", "x");
    const struct {
        const char* name;
        // The folder handed to the call, padded with blanks in the first case to show that they
        // are trimmed.
        std::optional<std::string> argument;
        // The folder stored under backup_extra_dir, which is used when the call names none. A
        // value of blanks counts as no folder, so there is neither a copy nor a flag.
        std::optional<std::string> setting;
        std::optional<std::string> copied_to;
        std::optional<std::string> extra_error_prefix;
        std::optional<std::string> extra_ok;
    } cases[] = {
        {"argument", "  " + (dir_ / "usb").string() + " ", std::nullopt,
         (dir_ / "usb" / "pos-2025-03-14-0930.db").string(), std::nullopt, "1"},
        {"setting", std::nullopt, (dir_ / "usb2").string(), (dir_ / "usb2" / "pos-2025-03-14-0930.db").string(),
         std::nullopt, "1"},
        {"blank setting is none", std::nullopt, "   ", std::nullopt, std::nullopt, std::nullopt},
        {"unusable folder", (dir_ / "bir-dosya" / "alt").string(), std::nullopt, std::nullopt,
         "ikinci yedek dizini olusturulamadi: " + (dir_ / "bir-dosya" / "alt").string(), "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one store. Without this the "1" of the earlier cases would still be
        // there when the blank setting expects no flag at all.
        exec("DELETE FROM meta WHERE key IN ('last_backup_extra_ok', 'backup_extra_dir')");
        if (c.setting) put("backup_extra_dir", *c.setting);
        auto entry = create_backup(*store_, backups(), clock_->now(), c.argument);
        ASSERT_TRUE(entry) << entry.error().full();
        EXPECT_TRUE(std::filesystem::exists(entry->path));
        EXPECT_EQ(entry->copied_to, c.copied_to);
        if (c.copied_to) {
            // The second copy must match the first byte for byte, so the checksum in the entry
            // holds for both files.
            EXPECT_EQ(read_text(*c.copied_to), read_text(entry->path));
        }
        if (c.extra_error_prefix) {
            ASSERT_TRUE(entry->extra_error);
            EXPECT_THAT(*entry->extra_error, StartsWith(*c.extra_error_prefix));
        } else {
            EXPECT_EQ(entry->extra_error, std::nullopt);
        }
        EXPECT_EQ(meta("last_backup_extra_ok"), c.extra_ok);
    }
}

TEST_F(CreateBackup, RetentionRunsInBothFolders) {
    // Nine old backups and the new one make ten in each folder. Each has a day of its own, so both
    // retention rules keep the same seven: days 4 to 9 and the 14th.
    for (int d = 1; d <= 9; ++d) {
        write_text(backups() / backup_name(d, 1), "x");
        write_text(dir_ / "usb" / backup_name(d, 1), "x");
    }
    auto entry = create_backup(*store_, backups(), clock_->now(), (dir_ / "usb").string());
    ASSERT_TRUE(entry);
    EXPECT_EQ(names_in(backups()).size(), 7u);
    EXPECT_EQ(names_in(dir_ / "usb").size(), 7u);
    EXPECT_TRUE(std::filesystem::exists(entry->path));
}

// ---- verification ----

TEST(VerifyBackup, ChecksumAndIntegrityCases) {
    // A bad backup is a successful call with false in its flags. The error result is kept for
    // files that cannot be read at all, which the next test covers.
    st::TempDir dir;
    make_database(dir / "iyi.db");
    // The copy is made before the damage, so the two files differ in the overwritten bytes alone.
    std::filesystem::copy_file(dir / "iyi.db", dir / "bozuk.db");
    damage_database(dir / "bozuk.db");
    write_text(dir / "metin.db", "bu bir veritabani degil");
    const std::string good_sha = crypto::sha256_hex(read_text(dir / "iyi.db"));
    std::string upper = good_sha;
    // toupper is undefined for a negative char, hence the step through unsigned char.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));

    const struct {
        const char* name;
        std::string file;
        std::optional<std::string> expected;
        // Has three states: true or false when a checksum was given, and no value when there was
        // nothing to compare. The checksum and the integrity check are judged apart, so a sound
        // file with a wrong checksum still has integrity_ok true.
        std::optional<bool> checksum_ok;
        bool integrity_ok;
    } cases[] = {
        {"sound, no checksum", "iyi.db", std::nullopt, std::nullopt, true},
        {"sound, checksum in capitals", "iyi.db", upper, true, true},
        {"sound, checksum one short", "iyi.db", good_sha.substr(1), false, true},
        {"sound, other checksum", "iyi.db", std::string(64, '0'), false, true},
        {"damaged", "bozuk.db", std::nullopt, std::nullopt, false},
        {"text file", "metin.db", std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = verify_backup(dir / c.file, c.expected);
        ASSERT_TRUE(r) << r.error().full();
        EXPECT_EQ(r->path, (dir / c.file).string());
        EXPECT_EQ(r->size_bytes, std::filesystem::file_size(dir / c.file));
        EXPECT_EQ(r->sha256, crypto::sha256_hex(read_text(dir / c.file)));
        EXPECT_EQ(r->checksum_ok, c.checksum_ok);
        EXPECT_EQ(r->integrity_ok, c.integrity_ok);
    }
    // The check opens its own read-only connection and leaves nothing beside the file.
    EXPECT_THAT(names_in(dir.path()), ElementsAre("bozuk.db", "iyi.db", "metin.db"));
}

TEST(VerifyBackup, MissingAndUnreadableFilesAreErrors) {
    st::TempDir dir;
    auto missing = verify_backup(dir / "yok.db", std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().full(), "yedek dosyasi bulunamadi: " + (dir / "yok.db").string());

    // A folder exists, so it gets past the check for a missing file and fails at reading, with a
    // different message.
    std::filesystem::create_directories(dir / "klasor.db");
    auto folder = verify_backup(dir / "klasor.db", std::nullopt);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().full(), "yedek okunamadi: " + (dir / "klasor.db").string() + ": Is a directory");
}

TEST_F(CreateBackup, ANewBackupVerifiesAgainstItsOwnChecksum) {
    auto entry = create_backup(*store_, backups(), clock_->now());
    ASSERT_TRUE(entry);
    // The checksum returned by create_backup must be accepted as it is, with no conversion between
    // the two calls.
    auto r = verify_backup(entry->path, entry->sha256);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->passed());
    EXPECT_EQ(to_ordered_json(*r).dump(),
              fmt::format(R"({{"path":"{}","size_bytes":{},"sha256":"{}","checksum_ok":true,"integrity_ok":true}})",
                          entry->path, entry->size_bytes, *entry->sha256));
}

// ---- listing ----

TEST(ListBackups, NewestFirstWithTheTimeFromTheName) {
    st::TempDir dir;
    // Before the first backup the folder does not exist yet. That is an empty list and not an
    // error.
    auto none = list_backups(dir / "backups");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    // Five of these seven names are listed: "backup.db" lacks the prefix and "pos-x.txt" the
    // ending. A name need not hold a valid time to be listed.
    for (const char* name : {"pos-2025-03-13-2300.db", "pos-2025-03-14-0930.db", "pos-manual.db", "pos-2025-03-14.db",
                             "pos-2025-03-14-093.db", "backup.db", "pos-x.txt"}) {
        // Each file holds its own name, so the checksums differ and a mix-up between entries would
        // show.
        write_text(dir / "backups" / name, name);
    }
    auto listed = list_backups(dir / "backups");
    ASSERT_TRUE(listed);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& e : *listed) {
        got.emplace_back(std::filesystem::path(e.path).filename().string(), e.created_at);
        EXPECT_EQ(e.sha256, crypto::sha256_hex(read_text(e.path)));
        EXPECT_EQ(e.size_bytes, std::filesystem::file_size(e.path));
        EXPECT_EQ(e.copied_to, std::nullopt);
        EXPECT_EQ(e.extra_error, std::nullopt);
    }
    using P = std::pair<std::string, std::string>;
    // The order is that of the names' bytes, reversed. Letters come after digits, so "manual"
    // leads. A '.' comes after '-', which puts the bare day before its timed backups, and '0'
    // comes after '.', which puts "0930" before "093".
    EXPECT_THAT(
        got, ElementsAre(P{"pos-manual.db", "manual"}, P{"pos-2025-03-14.db", "2025-03-14"},
                         P{"pos-2025-03-14-0930.db", "2025-03-14 09:30"}, P{"pos-2025-03-14-093.db", "2025-03-14-093"},
                         P{"pos-2025-03-13-2300.db", "2025-03-13 23:00"}));
}

TEST(ListBackups, NamesThatDoNotSplitCleanly) {
    EXPECT_EQ(created_at_from_name("pos-2025-03-14-0930.db"), "2025-03-14 09:30");
    EXPECT_EQ(created_at_from_name("pos-.db"), "");
    // The last part is four bytes long and is cut after the second, which falls between the two
    // letters, so the colon goes in as it does for "0930".
    EXPECT_EQ(created_at_from_name("pos-a-b-c-\xc3\xa7\xc3\xa7.db"), "a-b-c \xc3\xa7:\xc3\xa7");
    // Also four bytes, but here the cut would fall inside the two-byte letter, so the text is left
    // as it is.
    EXPECT_EQ(created_at_from_name("pos-a-b-c-x\xc3\xa7y.db"), "a-b-c-x\xc3\xa7y");
    EXPECT_EQ(created_at_from_name("\xff.db"), "");
}

// ---- path guards ----

class PathGuards : public BackupFixture {};

// The guard resolves the path first and compares it with the allowed folders afterwards. A missing
// file therefore gives the "not found" message, and dots or a similar prefix cannot pass for being
// inside.
TEST_F(PathGuards, OnlyFilesInsideTheBackupFoldersPass) {
    write_text(backups() / "pos-2025-03-14-0930.db", "x");
    write_text(dir_ / "usb" / "pos-2025-03-14-0930.db", "x");
    write_text(dir_ / "disarida.db", "x");
    const std::string outside = "yedek dosyası izinli dizinlerin dışında (yalnız yedekleme dizini)";
    const std::string inside = (backups() / "pos-2025-03-14-0930.db").string();

    auto through_dots =
        ensure_in_backup_dirs(*store_, backups(), (backups() / "alt" / ".." / "pos-2025-03-14-0930.db").string());
    // "alt" does not exist: canonicalising needs every component.
    EXPECT_FALSE(through_dots);
    std::filesystem::create_directories(backups() / "alt");
    through_dots =
        ensure_in_backup_dirs(*store_, backups(), (backups() / "alt" / ".." / "pos-2025-03-14-0930.db").string());
    ASSERT_TRUE(through_dots);
    EXPECT_EQ(through_dots->string(), inside);

    // The text begins with the backup folder, but the path resolves to a file in the data folder.
    // That file exists, so the refusal is about its place and not about a missing file.
    auto leaving = ensure_in_backup_dirs(*store_, backups(), (backups() / ".." / "disarida.db").string());
    ASSERT_FALSE(leaving);
    EXPECT_EQ(leaving.error().full(), outside);

    auto missing = ensure_in_backup_dirs(*store_, backups(), (backups() / "yok.db").string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().full(), "yedek dosyası bulunamadı: No such file or directory");

    // A sibling whose name begins with the folder's is not inside it.
    write_text(dir_ / "backups-eski" / "pos-2025-03-14-0930.db", "x");
    EXPECT_FALSE(
        ensure_in_backup_dirs(*store_, backups(), (dir_ / "backups-eski" / "pos-2025-03-14-0930.db").string()));

    // One path is judged three times while only the setting changes: refused without it, allowed
    // once it names the folder, refused again when it is cleared. The setting has to be read on
    // each call for this to hold.
    const std::string in_usb = (dir_ / "usb" / "pos-2025-03-14-0930.db").string();
    EXPECT_FALSE(ensure_in_backup_dirs(*store_, backups(), in_usb));
    put("backup_extra_dir", " " + (dir_ / "usb").string() + " ");
    EXPECT_TRUE(ensure_in_backup_dirs(*store_, backups(), in_usb));
    put("backup_extra_dir", "");
    auto cleared = ensure_in_backup_dirs(*store_, backups(), in_usb);
    ASSERT_FALSE(cleared);
    EXPECT_EQ(cleared.error().full(), outside);
}

TEST_F(PathGuards, TheApplicationFolderGuardAlsoAllowsTheDataFolder) {
    // Lies in the data folder but outside the backup folder, so the narrower guard of the previous
    // test would refuse it.
    write_text(dir_ / "stok.csv", "x");
    write_text(dir_.path().parent_path() / "baska.csv", "x");
    auto inside = ensure_in_app_dirs(*store_, data_dir(), backups(), (dir_ / "stok.csv").string());
    ASSERT_TRUE(inside);
    auto outside = ensure_in_app_dirs(*store_, data_dir(), backups(), (dir_ / ".." / "baska.csv").string());
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error().full(), "dosya izinli dizinlerin dışında (uygulama veri dizini / yedekleme dizini)");
    // The file lies above the test's own temporary folder, so the test takes it away itself.
    std::filesystem::remove(dir_.path().parent_path() / "baska.csv");
    auto missing = ensure_in_app_dirs(*store_, data_dir(), backups(), (dir_ / "yok.csv").string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().full(), "dosya bulunamadı: No such file or directory");
}

}  // namespace
}  // namespace tavolin::backup
