/*
 * Follows an update from the feed's JSON answer, through the signature check, to the unpacked
 * version folder and the switched `current` link. The first tests call the parsing and signature
 * functions directly with tables of inputs. The install tests work on a real folder tree under the
 * temp directory, and the updater tests add a fake feed on top of that tree. Results are judged by
 * the error returned and also by what is left on disk: the link's target, the version folders and
 * the download folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/update/install.hpp"
#include "core/update/manifest.hpp"
#include "core/update/signature.hpp"
#include "core/update/updater.hpp"
#include "tests/support/update_packages.hpp"

namespace tavolin::update {
namespace {

namespace fs = std::filesystem;
using testing::PackageEntry;
using testing::UpdateSigner;
using Kind = PackageEntry::Kind;

// The five keys here are the whole accepted set: the table below shows that dropping `signature`,
// repeating `version` or adding `extra` turns the answer into an error.
const std::string kManifest =
    R"({"version":"0.9.3","notes":"Yeni","pub_date":"2026-12-01T10:00:00Z","url":"https://example.com/p/t-0.9.3.tar.gz","signature":"c2ln"})";

// The answer has two layers: the outer one says whether it could be read, the inner one whether it
// holds an offer. "No update" is therefore a success with an empty inside, which is different from
// an error.
TEST(UpdateManifest, FeedAnswersAreReadStrictly) {
    struct Case {
        const char* name;
        long status;
        std::string body;
        std::string running;
        enum { none, offer, error } expect;
    };
    // Versions compare as numbers, part by part: against a running 0.10.0 the offered 0.9.3 is
    // older because 9 < 10, although as text "0.9.3" sorts after "0.10.0". Equal and older
    // versions give no offer, so the feed can't cause a downgrade. In the malformed cases the
    // running version is 0.9.2, so a reader that overlooked the defect would be caught returning a
    // value instead of an error.
    const Case cases[] = {
        {"204 no update", 204, "", "0.9.2", Case::none},
        {"newer version", 200, kManifest, "0.9.2", Case::offer},
        {"newer by the major part", 200, kManifest, "0.10.0", Case::none},
        {"equal version", 200, kManifest, "0.9.3", Case::none},
        {"older version", 200, kManifest, "1.0.0", Case::none},
        {"missing field", 200, R"({"version":"0.9.3","notes":"","pub_date":"","url":"https://e/x.tar.gz"})", "0.9.2",
         Case::error},
        {"field not text", 200,
         R"({"version":"0.9.3","notes":null,"pub_date":"","url":"https://e/x.tar.gz","signature":""})", "0.9.2",
         Case::error},
        {"duplicate key", 200,
         R"({"version":"0.9.3","version":"9.9.9","notes":"","pub_date":"","url":"https://e/x.tar.gz","signature":""})",
         "0.9.2", Case::error},
        {"unknown key", 200,
         R"({"version":"0.9.3","notes":"","pub_date":"","url":"https://e/x.tar.gz","signature":"","extra":1})", "0.9.2",
         Case::error},
        {"bad version", 200, R"({"version":"0.9","notes":"","pub_date":"","url":"https://e/x.tar.gz","signature":""})",
         "0.9.2", Case::error},
        {"plain http elsewhere", 200,
         R"({"version":"0.9.3","notes":"","pub_date":"","url":"http://example.com/x.tar.gz","signature":""})", "0.9.2",
         Case::error},
        {"server error", 500, "", "0.9.2", Case::error},
        {"not json", 200, "<html>", "0.9.2", Case::error},
    };
    for (const auto& c : cases) {
        auto answer = read_feed_answer(c.status, c.body, c.running);
        switch (c.expect) {
            case Case::none:
                ASSERT_TRUE(answer) << c.name << ": " << answer.error().full();
                EXPECT_FALSE(answer->has_value()) << c.name;
                break;
            case Case::offer:
                // Both layers must hold before the double dereference below, so this is an ASSERT
                // and not an EXPECT.
                ASSERT_TRUE(answer && answer->has_value()) << c.name;
                EXPECT_EQ((*answer)->version, "0.9.3");
                EXPECT_EQ((*answer)->notes, "Yeni");
                break;
            case Case::error:
                EXPECT_FALSE(answer) << c.name;
                break;
        }
    }
}

TEST(UpdateManifest, FeedAddressAndAllowedSchemes) {
    // An empty host gives an empty address instead of a path without a host;
    // NoFeedHostChecksNothing covers the same setting at the updater level.
    EXPECT_EQ(feed_url("", "0.9.2"), "");
    // The host's trailing slash is not doubled, and the running version is the last path segment.
    EXPECT_EQ(feed_url("https://u.example.com/", "0.9.2"), "https://u.example.com/dozadid/updates/linux/x86_64/0.9.2");
    EXPECT_TRUE(url_allowed("https://u.example.com/x"));
    // Plain http is accepted for the loopback host, with or without a port, and the scheme is
    // matched without regard to case.
    EXPECT_TRUE(url_allowed("http://127.0.0.1:8080/x"));
    EXPECT_TRUE(url_allowed("HTTP://localhost/x"));
    // Comparing only the start of the address would accept this one: the host is the full name
    // 127.0.0.1.example.com. In the next line the part before `@` is user info and the host is
    // evil.example.
    EXPECT_FALSE(url_allowed("http://127.0.0.1.example.com/x"));
    EXPECT_FALSE(url_allowed("http://127.0.0.1@evil.example/x"));
    EXPECT_FALSE(url_allowed("http://example.com/x"));
    // A loopback host doesn't help other schemes; the exception is for http alone.
    EXPECT_FALSE(url_allowed("ftp://127.0.0.1/x"));
    EXPECT_FALSE(url_allowed("file:///tmp/x"));
}

// Feeds the bytes in two pieces, so the signature tests also depend on the hasher giving the same
// result for chunked input. Needs at least 3 bytes, because `substr(3)` throws std::out_of_range
// on a shorter string.
Blake2b512 hash_of(const std::string& bytes) {
    PackageHasher hasher;
    hasher.update(bytes.substr(0, 3));
    hasher.update(bytes.substr(3));
    return hasher.finish();
}

// Each refused case departs from the good one in a single respect, so its refusal can be put down
// to that. The expected file name and version stay fixed at t-0.9.3.tar.gz and 0.9.3 while the
// key, signature or bytes change.
TEST(UpdateSignature, OnlyAGoodPrehashedSignatureForThisFileAndVersionPasses) {
    const UpdateSigner signer;
    const std::string package = testing::make_version_package("0.9.3", "tavolin-headless");
    const std::string comment = "timestamp:1\tfile:t-0.9.3.tar.gz\tversion:0.9.3";
    std::string flipped = package;
    // Flips the lowest bit of the middle byte; the length stays the same, so only the hash can
    // tell the two packages apart.
    flipped[flipped.size() / 2] ^= 0x01;
    struct Case {
        const char* name;
        std::string key;
        std::string signature;
        std::string bytes;
        bool ok;
    };
    const Case cases[] = {
        {"good", signer.public_key(), signer.sign(package, comment), package, true},
        {"another key id", UpdateSigner::random().public_key(), signer.sign(package, comment), package, false},
        {"another key, same id",
         [&] {
             auto other = UpdateSigner::random();
             // With the id copied over, a comparison of key ids finds no difference, and the
             // refusal has to come from the signature itself. The id must be set before
             // `public_key()` is called, since that builds the text under test.
             other.key_id = signer.key_id;
             return other.public_key();
         }(),
         signer.sign(package, comment), package, false},
        {"one flipped byte", signer.public_key(), signer.sign(package, comment), flipped, false},
        {"another version named", signer.public_key(),
         signer.sign(package, "timestamp:1\tfile:t-0.9.3.tar.gz\tversion:0.9.4"), package, false},
        {"another file named", signer.public_key(),
         signer.sign(package, "timestamp:1\tfile:t-0.9.4.tar.gz\tversion:0.9.3"), package, false},
        {"version only as part of a word", signer.public_key(),
         signer.sign(package, "timestamp:1\tfile:t-0.9.3.tar.gz\tversion:0.9.33"), package, false},
        {"legacy form", signer.public_key(), signer.sign(package, comment, true), package, false},
    };
    for (const auto& c : cases) {
        auto key = read_public_key(c.key);
        ASSERT_TRUE(key) << c.name;
        auto sig = read_signature(c.signature);
        // A signature may be refused while it is read or later in `verify_package`. Both count as
        // a refusal, but a case marked ok must get past this point.
        if (!sig) {
            EXPECT_FALSE(c.ok) << c.name << ": " << sig.error().full();
            continue;
        }
        auto verified = verify_package(*key, *sig, hash_of(c.bytes), "t-0.9.3.tar.gz", "0.9.3");
        EXPECT_EQ(verified.has_value(), c.ok) << c.name << (verified ? "" : ": " + verified.error().full());
    }
}

// The changed comment still names the right file and version as whole words, and the package is
// untouched. What no longer fits is the global signature, which covers the trusted comment.
TEST(UpdateSignature, AChangedTrustedCommentBreaksTheGlobalSignature) {
    const UpdateSigner signer;
    const std::string package = "bytes";
    auto sig = read_signature(signer.sign(package, "file:p.tar.gz version:0.9.3"));
    ASSERT_TRUE(sig);
    sig->trusted_comment = "file:p.tar.gz version:0.9.3 extra";
    auto key = read_public_key(signer.public_key());
    ASSERT_TRUE(key);
    EXPECT_FALSE(verify_package(*key, *sig, hash_of(package), "p.tar.gz", "0.9.3"));
}

TEST(UpdateSignature, TheTestPublicKeyFileHoldsTheTestSignersKey) {
    EXPECT_EQ(UpdateSigner().public_key().size(), 152u);
    // Trailing newlines are dropped before comparing, since a text file usually ends with one and
    // the signer's key text does not.
    std::string file = testing::read_file_bytes(TAVOLIN_TEST_UPDATE_KEY_FILE);
    while (!file.empty() && file.back() == '\n') file.pop_back();
    EXPECT_EQ(file, UpdateSigner().public_key());
}

// Builds the layout of a self-updating install: `versions/0.9.2/bin/tavolin-headless` and a
// `current` link that points to the version folder. Each test gets its own root, removed again in
// TearDown.
class UpdateInstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name together keep tests that run in parallel processes out of each
        // other's folders. An id can be reused after a run that never reached TearDown, hence the
        // `remove_all` before the tree is built.
        root_ = fs::temp_directory_path() / ("tavolin-update-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_ / "versions" / "0.9.2" / "bin");
        // The `bin` folder must exist by now: an ofstream doesn't create folders and would fail
        // without a message. The temporary stream is closed at the end of the statement, so the
        // file is complete.
        std::ofstream(root_ / "versions" / "0.9.2" / "bin" / "tavolin-headless") << "old";
        // The target is relative and is resolved from the link's own folder, `root_`. `current()`
        // returns this text as it is stored, so the tests compare with "versions/0.9.2" and not
        // with a full path.
        fs::create_symlink("versions/0.9.2", root_ / "current");
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path exe() const { return root_ / "versions" / "0.9.2" / "bin" / "tavolin-headless"; }
    // Reuses one file name and truncates it on each call, so a loop over packages never sees bytes
    // of the previous one. The file lies beside `versions`, so it doesn't show up in `versions()`.
    fs::path write_package(const std::string& bytes) const {
        const fs::path file = root_ / "pkg.tar.gz";
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }
    std::string current() const { return fs::read_symlink(root_ / "current").string(); }
    // Lists whatever lies in the folder, so a half-unpacked leftover would make the comparison
    // fail. Sorted because directory iteration has no defined order.
    std::vector<std::string> versions() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(root_ / "versions")) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    fs::path root_;
};

TEST_F(UpdateInstallTest, RestartTargetFollowsCurrentOnlyForASelfUpdatingInstall) {
    EXPECT_EQ(restart_target(exe(), "0.9.2"), root_ / "current" / "bin" / "tavolin-headless");
    // Another running version, a build folder, or a `current` that is a plain folder: the executable itself.
    EXPECT_EQ(restart_target(exe(), "0.9.1"), exe());
    EXPECT_EQ(restart_target("/work/build/test/app/headless/tavolin-headless", "0.9.2"),
              fs::path("/work/build/test/app/headless/tavolin-headless"));
    // Removes the link itself, not the version folder behind it, to make room for a plain folder
    // with the same name.
    fs::remove(root_ / "current");
    fs::create_directory(root_ / "current");
    EXPECT_FALSE(self_updating_install(exe(), "0.9.2"));
}

TEST_F(UpdateInstallTest, AGoodPackageBecomesCurrentAndOneEarlierVersionStays) {
    // Gives the install an older version to clean up: 0.9.1 goes, 0.9.2 stays as the previous one
    // and 0.9.3 becomes current.
    fs::create_directories(root_ / "versions" / "0.9.1" / "bin");
    // Must be taken before installing. Once `current` points to 0.9.3, the same call for 0.9.2
    // returns nothing, as checked further down, while `restart_target` still leads to the new
    // program.
    auto install = self_updating_install(exe(), "0.9.2");
    ASSERT_TRUE(install);
    const auto pkg = write_package(testing::make_version_package("0.9.3", "tavolin-headless"));
    ASSERT_TRUE(install_package(*install, pkg, "0.9.3"));
    EXPECT_EQ(current(), "versions/0.9.3");
    EXPECT_EQ(versions(), (std::vector<std::string>{"0.9.2", "0.9.3"}));
    // The running 0.9.2 restarts into the new version.
    EXPECT_EQ(restart_target(exe(), "0.9.2"), root_ / "current" / "bin" / "tavolin-headless");
    EXPECT_FALSE(self_updating_install(exe(), "0.9.2"));
    struct stat st {};
    // `stat` follows the `current` link, so this looks at the newly unpacked program, which must
    // have kept its owner execute bit.
    ASSERT_EQ(::stat((root_ / "current" / "bin" / "tavolin-headless").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
}

TEST_F(UpdateInstallTest, RefusedEntriesLeaveNothingAndCurrentUnchanged) {
    const std::string v = "0.9.3";
    // A valid program entry that comes first in the cases below except "no program". The package
    // is then refused for its second entry and not for a missing program, and something acceptable
    // has come before the bad entry.
    const PackageEntry bin{Kind::file, v + "/bin/tavolin-headless", "#!/bin/sh\n", 0755};
    struct Case {
        const char* name;
        std::vector<PackageEntry> entries;
        std::uintmax_t max_bytes = std::uintmax_t{1} << 30;
    };
    // The dot-dot name, resolved from `versions`, is versions/0.9.3/../../evil, which is
    // `root_/evil`; the loop looks for that file. In "too large" a 4096-byte entry meets a limit
    // of 1024, while the other cases keep the default of 1 GiB.
    const Case cases[] = {
        {"dot-dot", {bin, {Kind::file, v + "/../../evil", "x"}}},
        {"absolute name", {bin, {Kind::file, "/tmp/evil-" + v, "x"}}},
        {"symbolic link", {bin, {Kind::symlink, v + "/bin/link", "/etc/passwd"}}},
        {"hard link", {bin, {Kind::hardlink, v + "/bin/hard", v + "/bin/tavolin-headless"}}},
        {"device", {bin, {Kind::device, v + "/bin/null", ""}}},
        {"set-id bit", {bin, {Kind::file, v + "/bin/suid", "x", 04755}}},
        {"another folder", {bin, {Kind::file, "0.9.4/bin/x", "x"}}},
        {"too large", {bin, {Kind::file, v + "/big", std::string(4096, 'b')}}, 1024},
        {"no program", {{Kind::file, v + "/bin/other", "x"}}},
    };
    // The cases share one tree without a reset between them. That works because each must leave
    // `current` and `versions` as it found them, which the checks at the end of the loop body
    // confirm.
    for (const auto& c : cases) {
        auto install = self_updating_install(exe(), "0.9.2");
        ASSERT_TRUE(install);
        const auto pkg = write_package(testing::make_package(c.entries));
        auto installed = install_package(*install, pkg, v, {.max_bytes = c.max_bytes});
        EXPECT_FALSE(installed) << c.name;
        EXPECT_EQ(current(), "versions/0.9.2") << c.name;
        EXPECT_EQ(versions(), (std::vector<std::string>{"0.9.2"})) << c.name;
        EXPECT_FALSE(fs::exists(root_ / "evil")) << c.name;
        EXPECT_FALSE(fs::exists("/tmp/evil-" + v)) << c.name;
    }
}

// Adds a fake feed to the install tree, so the updater runs from the request to the switched link.
class UpdaterTest : public UpdateInstallTest {
protected:
    // Returns a fresh configuration that a test can alter. The key belongs to the default
    // `UpdateSigner`, so offers signed by another default instance verify, and those signed by
    // `UpdateSigner::random()` do not.
    UpdaterConfig config() {
        UpdaterConfig c;
        c.host = feed_.base_url();
        c.public_key = UpdateSigner().public_key();
        c.running_version = "0.9.2";
        c.exe = exe();
        c.download_dir = root_ / "cache";
        return c;
    }
    testing::FakeUpdateFeed feed_;
};

TEST_F(UpdaterTest, ChecksDownloadsVerifiesAndInstallsWithProgress) {
    const std::string package = testing::make_version_package("0.9.3", "tavolin-headless");
    feed_.offer("0.9.2", "0.9.3", package, UpdateSigner());
    Updater updater(config());
    auto found = updater.check();
    ASSERT_TRUE(found && found->has_value());
    EXPECT_EQ((*found)->version, "0.9.3");
    std::vector<nlohmann::ordered_json> events;
    auto installed = updater.install("0.9.3", [&](const nlohmann::ordered_json& e) { events.push_back(e); });
    ASSERT_TRUE(installed) << installed.error().full();
    EXPECT_EQ(current(), "versions/0.9.3");
    // At least three events: the start, one or more pieces of progress, and the finish.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front()["event"], "Started");
    EXPECT_EQ(events.front()["contentLength"], package.size());
    EXPECT_EQ(events.back()["event"], "Finished");
    // `chunkLength` is the size of one piece, not a running total, so the pieces must add up to
    // the package size announced in `Started`.
    std::size_t sum = 0;
    for (const auto& e : events) {
        if (e["event"] == "Progress") sum += e["chunkLength"].get<std::size_t>();
    }
    EXPECT_EQ(sum, package.size());
    // `is_empty` throws when the folder is missing, so this also shows that the download folder
    // exists and that the package was removed from it after the install.
    EXPECT_TRUE(fs::is_empty(root_ / "cache"));
}

TEST_F(UpdaterTest, EveryFailureDeletesTheDownloadAndChangesNothing) {
    const std::string package = testing::make_version_package("0.9.3", "tavolin-headless");
    struct Case {
        const char* name;
        std::function<void(UpdaterConfig&)> setup;
        std::string error_part;
    };
    // The bound is one byte below the package size, the smallest excess that has to be refused. In
    // "package missing" the feed still offers the version and only the package address answers
    // 404, so the failure comes at the download.
    const Case cases[] = {
        {"another key", [&](UpdaterConfig&) { feed_.offer("0.9.2", "0.9.3", package, UpdateSigner::random()); },
         "başka bir anahtar"},
        {"over the bound",
         [&](UpdaterConfig& c) {
             feed_.offer("0.9.2", "0.9.3", package, UpdateSigner());
             c.max_package_bytes = package.size() - 1;
         },
         "512 MiB"},
        {"no signing key",
         [&](UpdaterConfig& c) {
             feed_.offer("0.9.2", "0.9.3", package, UpdateSigner());
             c.public_key.clear();
         },
         std::string(kNoSigningKey)},
        {"not a self-updating install",
         [&](UpdaterConfig& c) {
             feed_.offer("0.9.2", "0.9.3", package, UpdateSigner());
             c.exe = "/usr/bin/tavolin-headless";
         },
         std::string(kNotSelfUpdating)},
        {"package missing",
         [&](UpdaterConfig&) {
             feed_.offer("0.9.2", "0.9.3", package, UpdateSigner());
             feed_.set("/packages/tavolin-0.9.3.tar.gz", 404, "");
         },
         "HTTP 404"},
    };
    for (const auto& c : cases) {
        auto cfg = config();
        // Has to run before the Updater is built, because the case's changes go into the `cfg` it
        // is constructed from.
        c.setup(cfg);
        Updater updater(cfg);
        // `install` is called without a `check` before it and with a null progress callback; both
        // must be accepted, so that the failure is the one the case sets up.
        auto installed = updater.install("0.9.3", nullptr);
        ASSERT_FALSE(installed) << c.name;
        EXPECT_NE(installed.error().full().find(c.error_part), std::string::npos)
            << c.name << ": " << installed.error().full();
        EXPECT_EQ(current(), "versions/0.9.2") << c.name;
        EXPECT_EQ(versions(), (std::vector<std::string>{"0.9.2"})) << c.name;
        // Some cases can fail before the download folder is created, so a missing folder is as
        // good as an empty one.
        EXPECT_TRUE(!fs::exists(root_ / "cache") || fs::is_empty(root_ / "cache")) << c.name;
    }
}

TEST_F(UpdaterTest, NoFeedHostChecksNothing) {
    auto cfg = config();
    cfg.host.clear();
    Updater updater(cfg);
    auto found = updater.check();
    // Having no feed host is a valid setting: the check succeeds and holds no offer.
    ASSERT_TRUE(found);
    EXPECT_FALSE(found->has_value());
}

}  // namespace
}  // namespace tavolin::update
