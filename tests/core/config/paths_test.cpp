/*
 * Checks where DataFolders puts the program's files and which folders a user may choose.
 * DataFolders derives its paths from the roaming, local and home folders it is given, and copies
 * files over from an older folder at most once per object. The tests point those folders into a
 * temporary directory, and a test that expects a copy fills the older folder before it builds the
 * object. validate_user_folder stands apart: it answers with a refusal text, or with nothing when
 * the folder is allowed.
 */
#include "core/config/paths.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/core/config/support.hpp"

namespace tavolin::config {
namespace {

namespace fs = std::filesystem;
using testing::LogCapture;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Members are initialised in the order they are declared, so tmp must come first and roaming
// before the two paths made from it. The paths are only names here: the folders appear when a test
// or DataFolders creates them.
class FoldersTest : public ::testing::Test {
protected:
    TempDir tmp;
    fs::path roaming = tmp.path() / "roaming";
    fs::path local = tmp.path() / "local";
    fs::path home = tmp.path() / "home";
    fs::path new_dir = roaming / "Tavolin" / "Vodadez" / "config";
    fs::path legacy = roaming / "Sorvata" / "Print Agent" / "config";

    platform::UserFolders user_folders() const { return {roaming, local, home}; }
};

TEST_F(FoldersTest, FoldersFollowTheUserFolders) {
    DataFolders folders(user_folders());
    EXPECT_EQ(folders.data_dir(), new_dir);
    EXPECT_TRUE(fs::is_directory(new_dir));
    EXPECT_EQ(folders.config_path(), new_dir / "config.json");
    // The database has the same file name as in the legacy folder, so a copied one is found at
    // this path.
    EXPECT_EQ(folders.db_path(), new_dir / "sorvata_pos.db");
    EXPECT_EQ(folders.fallback_token_path(), new_dir / "device_token.secret");
    EXPECT_EQ(folders.logs_dir(), local / "Tavolin" / "Vodadez" / "data" / "logs");
    EXPECT_TRUE(fs::is_directory(local / "Tavolin" / "Vodadez" / "data" / "logs"));
    EXPECT_EQ(folders.device_binding_dir(), local / "Tavolin" / "Vodadez" / "data" / "device-binding");
}

// One unknown folder is enough to send everything to the current directory, even what belongs
// under the folder that is known. In the first round the roaming folder is known and holds a
// legacy config.json, so the missing new folder shows that nothing was copied.
TEST_F(FoldersTest, UnknownFoldersFallBackToTheCurrentDirectoryWithoutLegacyCopy) {
    write_file(legacy / "config.json", "{}");
    for (auto folders :
         {platform::UserFolders{roaming, std::nullopt, home}, platform::UserFolders{std::nullopt, local, home}}) {
        DataFolders data(folders);
        EXPECT_EQ(data.data_dir(), fs::path("."));
        EXPECT_EQ(data.logs_dir(), fs::path("./logs"));
        EXPECT_EQ(data.device_binding_dir(), fs::path("./device-binding"));
        EXPECT_FALSE(fs::exists(new_dir));
    }
}

TEST_F(FoldersTest, XdgVariablesNameTheFolders) {
    struct Case {
        std::optional<std::string> config_home;
        std::optional<std::string> data_home;
        fs::path roaming;
        fs::path local;
    };
    const std::string base = tmp.path().string();
    const std::vector<Case> cases{
        {base + "/cfg", base + "/data", tmp.path() / "cfg", tmp.path() / "data"},
        {std::nullopt, std::nullopt, home / ".config", home / ".local" / "share"},
        // Relative values are ignored by the convention.
        {"relative/cfg", "", home / ".config", home / ".local" / "share"},
    };
    // HOME stays fixed for all rows, because it supplies the defaults when an XDG value is unset,
    // empty or relative.
    testing::ScopedEnv h("HOME", home.string());
    for (const auto& c : cases) {
        testing::ScopedEnv a("XDG_CONFIG_HOME", c.config_home);
        testing::ScopedEnv b("XDG_DATA_HOME", c.data_home);
        auto found = platform::user_folders();
        EXPECT_EQ(found.roaming, c.roaming);
        EXPECT_EQ(found.local, c.local);
        EXPECT_EQ(found.home, home);
    }
}

struct LegacyCase {
    std::string name;
    std::vector<std::pair<std::string, std::string>> legacy_files;
    std::vector<std::string> legacy_folders;
    std::vector<std::pair<std::string, std::string>> new_files;
    std::vector<std::string> dangling_links;  // names in the new folder that point into a missing folder
    std::vector<std::pair<std::string, std::string>> expected;  // files of the new folder afterwards
    std::vector<std::string> absent;
    std::optional<int> info_count;  // the count of the one information entry, or none
    // Has a default so that rows without a failed copy can leave it out.
    std::size_t copy_warnings = 0;
};

// config.json decides whether anything is copied: it must exist in the legacy folder and not in
// the new one. Then files ending in .db, .db-wal or .db-shm go along. The count covers only files
// really copied: in the first row config.json, the database and its journal make 3, while
// notes.txt and the folder named old.db stay behind.
TEST_F(FoldersTest, LegacyCopy) {
    const std::vector<LegacyCase> cases{
        {"takes config, databases and their journals only",
         {{"config.json", "{\"old\":1}"}, {"sorvata_pos.db", "DB"}, {"sorvata_pos.db-wal", "WAL"}, {"notes.txt", "n"}},
         {"old.db"},
         {},
         {},
         {{"config.json", "{\"old\":1}"}, {"sorvata_pos.db", "DB"}, {"sorvata_pos.db-wal", "WAL"}},
         {"notes.txt", "old.db"},
         3},
        {"a config.json in the new folder stops everything",
         {{"config.json", "old"}, {"sorvata_pos.db", "DB"}},
         {},
         {{"config.json", "new"}},
         {},
         {{"config.json", "new"}},
         {"sorvata_pos.db"},
         std::nullopt},
        {"no config.json in the legacy folder stops everything",
         {{"sorvata_pos.db", "DB"}, {"x.db-shm", "S"}},
         {},
         {},
         {},
         {},
         {"sorvata_pos.db", "x.db-shm"},
         std::nullopt},
        {"a file of the same name is neither overwritten nor counted",
         {{"config.json", "old"}, {"sorvata_pos.db", "OLD"}, {"a.db-shm", "S"}},
         {},
         {{"sorvata_pos.db", "MINE"}},
         {},
         {{"config.json", "old"}, {"sorvata_pos.db", "MINE"}, {"a.db-shm", "S"}},
         {},
         2},
        {"a failed copy lets the others through and is not counted",
         {{"config.json", "old"}, {"a.db", "A"}, {"b.db", "B"}},
         {},
         {},
         {"a.db"},
         {{"config.json", "old"}, {"b.db", "B"}},
         {},
         2,
         1},
        {"no information entry when nothing was copied",
         {{"config.json", "old"}},
         {},
         {},
         {"config.json"},
         {},
         {},
         std::nullopt,
         1},
        {"names shorter than three bytes are skipped",
         {{"config.json", "c"}, {"db", "x"}},
         {},
         {},
         {},
         {{"config.json", "c"}},
         {"db"},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir case_tmp;
        const fs::path r = case_tmp.path() / "roaming";
        const fs::path n = r / "Tavolin" / "Vodadez" / "config";
        const fs::path l = r / "Sorvata" / "Print Agent" / "config";
        for (const auto& [name, content] : c.legacy_files) write_file(l / name, content);
        for (const auto& name : c.legacy_folders) fs::create_directories(l / name);
        for (const auto& [name, content] : c.new_files) write_file(n / name, content);
        // The links below need an existing parent. It also shows that a new folder without
        // config.json does not stop the copy.
        fs::create_directories(n);
        // fs::exists follows a link, so this name looks free, but writing through it fails because
        // the folder it points into is not there. Taking away permissions instead would not stop a
        // test run as root.
        for (const auto& name : c.dangling_links) fs::create_symlink(case_tmp.path() / "missing" / name, n / name);

        // Taken before the folders object is built, so that the counts below see the entries of
        // this row alone.
        auto& logs = LogCapture::fresh();
        DataFolders folders(platform::UserFolders{r, case_tmp.path() / "local", case_tmp.path() / "home"});
        EXPECT_EQ(folders.data_dir(), n);

        for (const auto& [name, content] : c.expected) {
            ASSERT_TRUE(fs::exists(n / name)) << name;
            EXPECT_EQ(read_file(n / name), content) << name;
        }
        for (const auto& name : c.absent) EXPECT_FALSE(fs::exists(n / name)) << name;
        for (const auto& [name, content] : c.legacy_files) EXPECT_EQ(read_file(l / name), content) << "legacy kept";

        const std::size_t infos = logs.count("legacy migration: 'Sorvata Print Agent' -> 'Tavolin Vodadez' icin");
        if (c.info_count) {
            ASSERT_EQ(infos, 1u);
            EXPECT_EQ(
                logs.count(fmt::format("icin {} dosya tasindi ({} -> {})", *c.info_count, l.string(), n.string())), 1u);
        } else {
            EXPECT_EQ(infos, 0u);
        }
        EXPECT_EQ(logs.count("kopyalanamadi"), c.copy_warnings);
    }
}

TEST_F(FoldersTest, LegacyCopyRunsOncePerFoldersObject) {
    write_file(legacy / "config.json", "old");
    DataFolders folders(user_folders());
    folders.data_dir();
    ASSERT_TRUE(fs::exists(new_dir / "config.json"));
    // Removing it meets the conditions for a copy again, so only the memory of the first run can
    // keep the second call from copying config.json and late.db.
    fs::remove(new_dir / "config.json");
    write_file(legacy / "late.db", "L");
    folders.data_dir();
    EXPECT_FALSE(fs::exists(new_dir / "config.json"));
    EXPECT_FALSE(fs::exists(new_dir / "late.db"));
}

TEST_F(FoldersTest, ValidateUserFolder) {
    fs::create_directories(home / "yedek");
    fs::create_symlink("/etc", tmp.path() / "link-to-etc");
    const std::string h = home.string();
    struct Case {
        std::string text;
        std::optional<std::string> refusal;
    };
    // Blank text is allowed, and a folder need not exist yet. The refusal quotes a drive as typed
    // but a system folder by its top name, so /var/tmp reports /var. The rows below the home
    // folder pass only while the temporary directory itself lies outside the refused system
    // folders.
    const std::vector<Case> cases{
        {"", std::nullopt},
        {"  \t ", std::nullopt},
        {"/", "kök dizin (/) izin verilmez"},
        {"  //  ", "kök dizin (/) izin verilmez"},
        {"C:\\", "sürücü kökü (C:\\) izin verilmez"},
        {"D:", "sürücü kökü (D:) izin verilmez"},
        {h, "ev dizininin KENDİSİ izin verilmez (bir alt dizin seçin)"},
        {" " + h + "/ ", "ev dizininin KENDİSİ izin verilmez (bir alt dizin seçin)"},
        {h + "/yedek", std::nullopt},
        {h + "/not-made-yet", std::nullopt},
        {"/usr/local/backup-that-does-not-exist", "sistem dizini (/usr) izin verilmez"},
        {"/etc", "sistem dizini (/etc) izin verilmez"},
        {"/var/tmp", "sistem dizini (/var) izin verilmez"},
        // The canonical form is what is checked.
        {(tmp.path() / "link-to-etc").string(), "sistem dizini (/etc) izin verilmez"},
        // Components are compared, not text prefixes.
        {"/usrx/backup", std::nullopt},
        {"/Program Files (x86)/fiscal", "sistem dizini (/Program Files (x86)) izin verilmez"},
        {"/Program Files/fiscal", "sistem dizini (/Program Files) izin verilmez"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(validate_user_folder(c.text, home), c.refusal) << "'" << c.text << "'";
    }
    // The table refuses this same path; with no home folder to compare it to, that check falls
    // away.
    EXPECT_EQ(validate_user_folder(h, std::nullopt), std::nullopt) << "without a known home folder";
}

}  // namespace
}  // namespace tavolin::config
