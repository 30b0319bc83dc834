/*
 * Tests the opener, the file writer and the machine id lookup against real files in a temporary
 * folder made anew by each test, so the tests need no order. The opener is observed through a
 * script placed first on PATH, the file functions through the contents and mode bits they leave
 * behind, and the lookup through a list of candidate files.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>

#include "platform/file_access.hpp"
#include "platform/machine_id.hpp"
#include "platform/opener.hpp"
#include "tests/core/config/support.hpp"

namespace tavolin::platform {
namespace {

namespace fs = std::filesystem;
using tavolin::testing::read_file;
using tavolin::testing::TempDir;
using tavolin::testing::write_file;

// Uses lstat, so a symbolic link would report its own mode and not its target's. The mask drops
// the file type, leaving a value comparable with 0600u.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
}

TEST(Opener, PassesThePathAsOneArgumentWithoutAShell) {
    TempDir tmp;
    const fs::path bin = tmp.path() / "bin";
    const fs::path record = tmp.path() / "args";
    // The script records its argument count and its first argument, so a path split at blanks
    // would show a count above 1.
    write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '" + record.string() + "'\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    tavolin::testing::ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");

    // A shell would split this name at the blanks and the semicolon and run both substitutions;
    // "touch pwned" would then leave a file in the working directory.
    const fs::path folder = tmp.path() / "a folder; $(touch pwned) `id`";
    fs::create_directories(folder);
    auto opener = make_system_opener();
    ASSERT_TRUE(opener->open_path(folder));
    // The record is read right after the call, so open_path must not return before the script has
    // finished.
    EXPECT_EQ(read_file(record), "1\n" + folder.string() + "\n");
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));

    write_file(bin / "xdg-open", "#!/bin/sh\nexit 4\n");
    auto failed = opener->open_path(folder);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().full(), "xdg-open exit status 4");
}

TEST(FileAccess, AtomicWritesReplaceWholeAndSecretsAreOwnerOnly) {
    TempDir tmp;
    const fs::path file = tmp.path() / "sub" / "secret.txt";
    fs::create_directories(file.parent_path());
    // Opened to everyone first, so the 0700 below can only come from the write itself.
    fs::permissions(file.parent_path(), fs::perms::all);
    ASSERT_TRUE(write_file_atomic(file, "one", FileKind::secret));
    EXPECT_EQ(read_file(file), "one");
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(mode_of(file.parent_path()), 0700u);

    // A link put where the file goes is replaced, not followed.
    const fs::path outside = tmp.path() / "outside.txt";
    write_file(outside, "keep");
    // create_symlink fails if the path exists, so the earlier file has to go first.
    fs::remove(file);
    fs::create_symlink(outside, file);
    ASSERT_TRUE(write_file_atomic(file, "two", FileKind::secret));
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_EQ(read_file(outside), "keep");
    EXPECT_EQ(read_file(file), "two");

    ASSERT_TRUE(write_file_atomic(tmp.path() / "plain.json", "{}"));
    EXPECT_EQ(read_file(tmp.path() / "plain.json"), "{}");

    // No temporary file is left behind, also after a failed write.
    fs::create_directories(tmp.path() / "occupied");
    // A folder already stands at the target, so no file can take its place and the write must
    // fail.
    EXPECT_FALSE(write_file_atomic(tmp.path() / "occupied", "x", FileKind::secret));
    for (const auto& entry : fs::directory_iterator(tmp.path())) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
    }
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
    }

    write_file(tmp.path() / "wide", "x");
    // Starts at 0777, so the expected 0600 shows that the owner's execute bit is removed as well.
    fs::permissions(tmp.path() / "wide", fs::perms::all);
    ASSERT_TRUE(restrict_to_owner(tmp.path() / "wide"));
    EXPECT_EQ(mode_of(tmp.path() / "wide"), 0600u);
}

// A missing file, a blank one and one holding "uninitialized" are each passed over, and the id
// comes back without its newline. With only the first three sources there is no id at all.
TEST(MachineId, FirstNonEmptySourceWins) {
    TempDir tmp;
    write_file(tmp.path() / "empty", " \n");
    write_file(tmp.path() / "uninit", "uninitialized\n");
    write_file(tmp.path() / "real", "3d1219c7c4c5404aaa1f6d2a48adfda4\n");
    const std::array<fs::path, 4> sources{tmp.path() / "missing", tmp.path() / "empty", tmp.path() / "uninit",
                                          tmp.path() / "real"};
    EXPECT_EQ(machine_id_from(sources), "3d1219c7c4c5404aaa1f6d2a48adfda4");
    EXPECT_EQ(machine_id_from(std::span(sources).first(3)), std::nullopt);
}

}  // namespace
}  // namespace tavolin::platform
