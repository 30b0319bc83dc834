// The program's footprint outside its database: what the opener may open and the start-at-login entry.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/setup/autostart.hpp"
#include "platform/opener.hpp"

namespace tavolin {
namespace {

namespace fs = std::filesystem;

// Checks two things outside the database: which paths and links may be handed to the system
// opener, and the desktop entry that starts the program at login. Each test that touches the disk
// builds its own Folder, a temporary directory that is created empty and deleted with the object.
// The opener test lays out allowed and forbidden directories in it; the autostart test uses it as
// the configuration directory, so the user's real one is not written to.
class Folder {
public:
    Folder() {
        // The process id and the test name keep parallel runs and different tests out of each
        // other's directories.
        path_ = fs::temp_directory_path() / ("tavolin-folders-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    // remove_all deletes a symbolic link itself and does not follow it.
    ~Folder() { fs::remove_all(path_); }
    [[nodiscard]] const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

TEST(Opener, OnlyTheProgramsOwnFoldersAndFourLinkSchemes) {
    Folder root;
    const fs::path data = root.path() / "data";
    const fs::path logs = root.path() / "logs";
    fs::create_directories(data / "paylasim");
    fs::create_directories(logs);
    fs::create_directories(root.path() / "data-other");
    // The link lies inside an allowed folder but points outside it, so comparing the path text
    // alone would accept it.
    fs::create_symlink(root.path() / "data-other", data / "kacis");
    const std::vector<fs::path> allowed = {data, logs, data / "paylasim"};

    // The paths are judged by where they lead: ".." is fine while the result stays inside. The
    // files need not exist, as gun-sonu.png is never created.
    struct Case {
        fs::path path;
        bool allowed;
    } paths[] = {
        {data, true},
        {logs, true},
        {data / "paylasim" / "gun-sonu.png", true},
        {data / "paylasim" / ".." / "sorvata_pos.db", true},
        {data / ".." / "data-other", false},
        {root.path() / "data-other", false},  // shares the folder name's first letters only
        {data / "kacis" / "x", false},        // a link out of the folder
        {"/etc/passwd", false},
        {"", false},
    };
    for (const Case& c : paths) EXPECT_EQ(platform::path_is_within(c.path, allowed), c.allowed) << c.path;

    // The scheme is matched without regard to case, and text without an allowed scheme, such as
    // "--help" or an empty string, is refused.
    struct Link {
        const char* url;
        bool allowed;
    } links[] = {
        {"https://tavolin.example/destek", true},
        {"HTTP://tavolin.example", true},
        {"mailto:destek@tavolin.example", true},
        {"tel:+902120000000", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"--help", false},
        {"ftp://tavolin.example", false},
        {"", false},
    };
    for (const Link& l : links) EXPECT_EQ(platform::link_scheme_allowed(l.url), l.allowed) << l.url;

    // Refused before any handler is started.
    auto opener = platform::make_system_opener(allowed);
    EXPECT_FALSE(opener->open_path("/etc"));
    EXPECT_FALSE(opener->open_link("file:///etc/passwd"));
}

std::string read(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(Autostart, TheEntryStartsTheProgramWithoutArgumentsAndGoesAway) {
    Folder config;
    // The space in the program path shows that Exec has to be quoted.
    const app::Autostart autostart(config.path(), "/opt/Tavolin Vodadez/tavolin");
    EXPECT_FALSE(autostart.is_enabled());
    ASSERT_TRUE(autostart.enable());
    EXPECT_TRUE(autostart.is_enabled());
    EXPECT_EQ(autostart.entry_path(), config.path() / "autostart" / "tavolin.desktop");
    const std::string entry = read(autostart.entry_path());
    EXPECT_TRUE(entry.starts_with("[Desktop Entry]\n")) << entry;
    EXPECT_NE(entry.find("\nType=Application\n"), std::string::npos);
    EXPECT_NE(entry.find("\nExec=\"/opt/Tavolin Vodadez/tavolin\"\n"), std::string::npos) << entry;
    ASSERT_TRUE(autostart.enable());  // again: replaced, not doubled
    ASSERT_TRUE(autostart.disable());
    EXPECT_FALSE(autostart.is_enabled());
    // Disabling an entry that is already gone counts as success.
    EXPECT_TRUE(autostart.disable());
}

TEST(Autostart, ExecQuotesWhatTheDesktopFileWouldOtherwiseRead) {
    EXPECT_EQ(app::desktop_exec_value("/usr/bin/tavolin"), R"("/usr/bin/tavolin")");
    // Two layers of escaping apply. Quoting puts a backslash before $ and ", and the desktop
    // file's string rules double that backslash; % becomes %% so that it is not read as a field
    // code.
    EXPECT_EQ(app::desktop_exec_value("/home/a$b/%u/x\"y"), R"("/home/a\\$b/%%u/x\\"y")");
    // One backslash becomes two by quoting and four by the string rules.
    EXPECT_EQ(app::desktop_exec_value("/a\\b"), R"("/a\\\\b")");
}

}  // namespace
}  // namespace tavolin
