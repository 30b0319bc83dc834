/*
 * Checks the picture cache's address rule, file naming, picture detection, database queries and
 * folder trimming without any network traffic. The first tests call pure functions with tables of
 * inputs. The rest use a fixture: rows go into menu_items, files of a chosen size and age are
 * planted on disk, and then a sync or a trim runs over them. The sync gets a resolver that always
 * fails but counts its calls, so the count shows whether an item got as far as a name lookup.
 * Tests that sync insert their rows first, reset guard_, run, and only then read image_local and
 * the announcements back.
 */
#include "core/pos/images/image_cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/core/pos/store/meta/fixture.hpp"

namespace tavolin::images {
namespace {

namespace fs = std::filesystem;

struct UrlCase {
    const char* url;
    bool allowed;
};

TEST(ImageAddress, OnlyHttpsToHostsThatAreNotLocalOrPrivate) {
    const UrlCase cases[] = {
        {"https://cdn.example.com/a.png", true},
        {"http://cdn.example.com/a.png", false},
        {"HTTPS://cdn.example.com/a.png", false},
        {"https:/cdn.example.com/a.png", false},
        {"https://", false},
        {"https:///a.png", false},
        {"https://localhost/a.png", false},
        {"https://LocalHost/a.png", false},
        {"https://user:pw@localhost:8443/a.png", false},
        {"https://localhost@cdn.example.com/a.png", true},
        {"https://printer.local/a.png", false},
        {"https://db.INTERNAL/a.png", false},
        {"https://local.example.com/a.png", true},
        {"https://10.1.2.3/a.png", false},
        {"https://127.0.0.1/a.png", false},
        {"https://172.16.0.1/a.png", false},
        {"https://172.31.255.255/a.png", false},
        {"https://172.32.0.1/a.png", true},
        {"https://192.168.1.1/a.png", false},
        {"https://169.254.169.254/latest", false},
        {"https://0.0.0.0/", false},
        {"https://255.255.255.255/", false},
        {"https://192.0.2.1/", false},
        {"https://198.51.100.1/", false},
        {"https://203.0.113.1/", false},
        {"https://8.8.8.8/a.png", true},
        {"https://[::1]/a.png", false},
        {"https://[::1]:443/a.png", false},
        {"https://[fd12::1]/a.png", false},
        {"https://[fd12::1]:8443/a.png", false},
        {"https://[::]/a.png", false},
        {"https://[::1/a.png", false},
        {"https://[2001:4860:4860::8888]/a.png", true},
        {"https://[2001:4860:4860::8888]:443/a.png", true},
        // The ranges and forms refused beyond the plain private ones.
        {"https://0.1.2.3/", false},
        {"https://100.64.0.1/", false},
        {"https://100.127.255.255/", false},
        {"https://100.128.0.1/", true},
        {"https://224.0.0.1/", false},
        {"https://239.255.255.250/", false},
        {"https://240.0.0.1/", false},
        {"https://[fe80::1]/", false},
        {"https://[ff02::1]/", false},
        {"https://[::ffff:127.0.0.1]/", false},
        {"https://[::ffff:10.0.0.1]/", false},
        {"https://[::ffff:8.8.8.8]/", true},
        {"https://[::127.0.0.1]/", false},
        {"https://[64:ff9b::a00:1]/", false},
        {"https://[64:ff9b::808:808]/", true},
        {"https://127.1/", false},
        {"https://2130706433/", false},
        {"https://0x7f.0.0.1/", false},
        {"https://0177.0.0.1/", false},
        {"https://010.8.8.8/", false},
        {"https://134744072/", false},
    };
    for (const auto& c : cases) {
        // The address is printed on a mismatch, since the loop goes on and one run can report
        // several failing rows.
        EXPECT_EQ(is_allowed_image_url(c.url), c.allowed) << c.url;
    }
}

// The query and the fragment are cut before the last dot of the last path segment is looked for,
// so a?f=b.png and p.png/noext both have no extension. What is found is lowercased and kept only
// if it is a known picture type. Anything else, svg and html included, becomes jpg, which only
// names the file and says nothing about its content.
TEST(ImageAddress, ExtensionsArePictureTypesOrJpg) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://x.example/p/123.WEBP?x=1", "webp"},
        {"https://x.example/p/a.png#frag", "png"},
        {"https://x.example/p/a.JPEG", "jpeg"},
        {"https://x.example/p/a.gif", "gif"},
        {"https://x.example/p/a.tar.jpg", "jpg"},
        {"https://x.example/p/photo1", "jpg"},
        {"https://x.example/p/a.photo1", "jpg"},
        {"https://x.example/p.png/noext", "jpg"},
        {"https://x.example/p/a.", "jpg"},
        {"https://x.example/p/a.svg", "jpg"},
        {"https://x.example/p/a.html", "jpg"},
        {"https://x.example/p/a.p-g", "jpg"},
        {"https://x.example/p/a?f=b.png", "jpg"},
    };
    for (const auto& [url, ext] : cases) EXPECT_EQ(image_extension(url), ext) << url;
}

// The name is the first 20 hex digits of the digest, a dash, the version and the extension. A new
// version therefore gets a new file name and is never mistaken for the file of an older one.
TEST(ImageAddress, FileNameIsTheUidDigestAndTheVersion) {
    // SHA-256("abc") = ba7816bf8f01cfea414140de5dae2223…
    EXPECT_EQ(image_file_name("abc", 3, "https://x.example/a.PNG"), "ba7816bf8f01cfea4141-3.png");
    // Version 0 is written out like any other number.
    EXPECT_EQ(image_file_name("abc", 0, "https://x.example/a"), "ba7816bf8f01cfea4141-0.jpg");
}

TEST(ImageAddress, PicturesAreKnownByTheirFirstBytes) {
    using namespace std::string_view_literals;
    // The sv suffix keeps the full literal length. A plain C string would end at the first zero
    // byte and cut the PNG and RIFF samples short.
    EXPECT_TRUE(looks_like_picture("\xFF\xD8\xFF\xE0rest"sv));
    EXPECT_TRUE(looks_like_picture("\x89PNG\r\n\x1A\n\0\0"sv));
    EXPECT_TRUE(looks_like_picture("GIF87a..."sv));
    EXPECT_TRUE(looks_like_picture("GIF89a..."sv));
    // RIFF is a container, so its first four bytes are not enough. The four size bytes are skipped
    // and the tag after them must be WEBP; the WAVE sample below differs only from there on.
    EXPECT_TRUE(looks_like_picture("RIFF\x10\0\0\0WEBPVP8 "sv));
    // Six of the eight signature bytes are present, which must not count as a match.
    EXPECT_FALSE(looks_like_picture("\x89PNG\r\n"sv)) << "a cut signature";
    EXPECT_FALSE(looks_like_picture("<!doctype html><html>"sv));
    EXPECT_FALSE(looks_like_picture("<svg xmlns='http://www.w3.org/2000/svg'/>"sv));
    EXPECT_FALSE(looks_like_picture("RIFF\x10\0\0\0WAVEfmt "sv));
    EXPECT_FALSE(looks_like_picture(""sv));
}

class ImageCache : public store::testing::StoreFixture {
protected:
    // An empty optional stands for a column without a value. ASSERT_TRUE returns from this helper
    // only, so after a failed insert the test is marked as failed but its body carries on.
    void item(std::int64_t id, std::optional<std::string> uid, std::optional<std::string> url, std::int64_t rev,
              std::optional<std::string> local = std::nullopt) {
        auto s = conn().execute(
            "INSERT INTO menu_items (id, name, uid, image_url, image_rev, image_local) VALUES (?1, 'Ürün', ?2, ?3, ?4, "
            "?5)",
            id, uid, url, rev, local);
        ASSERT_TRUE(s) << s.error().full();
    }
    // A failed query is reported by EXPECT_TRUE and then reads as nullopt, as does an item with no
    // recorded file. The error text is evaluated only when the expectation fails.
    std::optional<std::string> local_of(std::int64_t id) {
        auto v = conn().query_value<std::optional<std::string>>("SELECT image_local FROM menu_items WHERE id = ?1", id);
        EXPECT_TRUE(v) << v.error().full();
        return v && *v ? **v : std::nullopt;
    }
    // The callbacks capture this, so the run must not outlive the fixture.
    ImageRun run() {
        ImageRun r{*handle_, [this]() -> Result<fs::path> { return folder_; }, {}, {}};
        r.fetch.url_allowed = is_allowed_image_url;
        // Failing here stops a download before any connection is opened.
        r.fetch.resolve = [this](const std::string&) -> Result<std::vector<IpAddress>> {
            ++lookups_;
            return fail("bu testte ağ yok");
        };
        r.announce = [this](std::int64_t id, const std::string& path) { announced_.emplace_back(id, path); };
        return r;
    }
    // The time is set last because writing and resizing both change it. Resizing gives the file
    // its length without the test having to write that many bytes.
    void file(const fs::path& path, std::uintmax_t size, std::chrono::seconds age) {
        std::ofstream(path, std::ios::binary).put('x');
        fs::resize_file(path, size);
        fs::last_write_time(path, fs::file_time_type::clock::now() - age);
    }

    // Only the path is set here. Tests that plant files create the folder themselves.
    fs::path folder_ = dir_.path() / "cache" / "urun-gorsel";
    std::atomic<int> lookups_{0};
    std::vector<std::pair<std::int64_t, std::string>> announced_;
};

// Items 1 and 5 qualify. Item 2 has no uid, item 3 no address, and item 4 already has a recorded
// file. The checks by index also rely on the lower id coming first.
TEST_F(ImageCache, PendingItemsHaveAnAddressAUidAndNoCachedFile) {
    item(1, "u1", "https://x.example/1.png", 2);
    item(2, std::nullopt, "https://x.example/2.png", 0);
    item(3, "u3", std::nullopt, 0);
    item(4, "u4", "https://x.example/4.png", 1, "/c/4.png");
    item(5, "u5", "https://x.example/5.gif", 0);
    auto pending = pending_images(conn());
    ASSERT_TRUE(pending) << pending.error().full();
    ASSERT_EQ(pending->size(), 2u);
    EXPECT_EQ((*pending)[0].id, 1);
    EXPECT_EQ((*pending)[0].uid, "u1");
    EXPECT_EQ((*pending)[0].rev, 2);
    EXPECT_EQ((*pending)[0].url, "https://x.example/1.png");
    EXPECT_EQ((*pending)[1].id, 5);
}

TEST_F(ImageCache, TheCachedPathIsTheItemsRecordedFile) {
    item(1, "u1", "https://x.example/1.png", 1, "/c/1.png");
    item(2, "u2", "https://x.example/2.png", 1);
    // Item 3 has no row at all. That is still a success with an empty result, the same as a row
    // without a file.
    const std::vector<std::pair<std::int64_t, std::optional<std::string>>> cases = {
        {1, "/c/1.png"}, {2, std::nullopt}, {3, std::nullopt}};
    for (const auto& [id, path] : cases) {
        auto cached = cached_image_path(conn(), id);
        ASSERT_TRUE(cached) << cached.error().full();
        EXPECT_EQ(*cached, path) << id;
    }
}

TEST_F(ImageCache, AFileOfTheSameVersionIsRecordedAndAnnouncedWithoutARequest) {
    item(1, "u1", "https://cdn.example.com/1.PNG?v=2", 2);
    item(2, "u2", "https://cdn.example.com/2.png", 0);
    fs::create_directories(folder_);
    // The version in the name comes from image_rev and not from the v=2 in the address, and .PNG
    // becomes .png, so the name ends in -2.png. The planted file must match it exactly to be
    // found.
    const fs::path there = folder_ / image_file_name("u1", 2, "https://cdn.example.com/1.PNG?v=2");
    file(there, 10, std::chrono::seconds(0));
    guard_.reset();

    sync_menu_images(run(), std::vector<std::int64_t>{1});

    EXPECT_EQ(lookups_, 0) << "no request for a file already there";
    ASSERT_EQ(announced_.size(), 1u);
    EXPECT_EQ(announced_[0], std::make_pair(std::int64_t{1}, there.string()));
    EXPECT_EQ(local_of(1), there.string());
    // Item 2 is pending too and would have caused a lookup, so the zero above also shows that the
    // filter held.
    EXPECT_EQ(local_of(2), std::nullopt) << "outside the id filter";
}

// The three items end at different stages: item 1 at the address rule because of http, item 2 at
// the name lookup, and item 3 at the file already on disk.
TEST_F(ImageCache, AFailedItemStaysPendingAndTheOthersGoOn) {
    item(1, "u1", "http://cdn.example.com/1.png", 0);
    item(2, "u2", "https://cdn.example.com/2.png", 0);
    item(3, "u3", "https://cdn.example.com/3.png", 0);
    fs::create_directories(folder_);
    file(folder_ / image_file_name("u3", 0, "https://cdn.example.com/3.png"), 10, std::chrono::seconds(0));
    guard_.reset();

    sync_menu_images(run());

    EXPECT_EQ(local_of(1), std::nullopt) << "refused address";
    EXPECT_EQ(local_of(2), std::nullopt) << "the name could not be resolved";
    EXPECT_NE(local_of(3), std::nullopt);
    // Only item 2 reaches the resolver, since the refusal of item 1 and the file of item 3 both
    // come before a lookup.
    EXPECT_EQ(lookups_, 1);
    EXPECT_EQ(announced_.size(), 1u);
}

// Id 1 already has a recorded file and id 99 has no row, so the filter leaves an empty list.
TEST_F(ImageCache, IdsOfItemsThatAreNotPendingDoNothing) {
    item(1, "u1", "https://cdn.example.com/1.png", 0, "/somewhere/1.png");
    guard_.reset();
    auto r = run();
    bool asked_for_folder = false;
    // The folder callback is replaced to see whether it is called at all.
    r.folder = [&]() -> Result<fs::path> {
        asked_for_folder = true;
        return folder_;
    };
    sync_menu_images(r, std::vector<std::int64_t>{1, 99});
    EXPECT_FALSE(asked_for_folder) << "no work, no folder, no trim";
    EXPECT_TRUE(announced_.empty());
    EXPECT_EQ(local_of(1), "/somewhere/1.png");
}

TEST_F(ImageCache, TrimRemovesTheOldestUntilTheLimitAndStalePartialFiles) {
    fs::create_directories(folder_);
    constexpr std::uintmax_t MiB = 1024 * 1024;
    // Ten files of 25 MiB, the first the oldest: 250 MiB in all.
    for (int i = 0; i < 10; ++i) {
        // The ages run from 100 hours for f0 down to 91 for f9. All are older than the stale
        // partial file below, so age alone does not remove a finished picture.
        file(folder_ / ("f" + std::to_string(i) + ".png"), 25 * MiB, std::chrono::hours(100 - i));
    }
    file(folder_ / "young.png.1a2b3c4d.part", 5 * MiB, std::chrono::hours(23));
    file(folder_ / "old.png.1a2b3c4d.part", 5 * MiB, std::chrono::hours(25));
    // Five seconds short of a day. The slack keeps the file under the age limit even if some time
    // passes before the trim looks at it.
    file(folder_ / "edge.png.1a2b3c4d.part", 1, std::chrono::seconds(86400 - 5));
    fs::create_directories(folder_ / "sub");

    trim_image_folder(folder_);

    // Removing f0 leaves 225 MiB and removing f1 leaves 200 MiB, where the trim stops.
    for (int i = 0; i < 2; ++i) EXPECT_FALSE(fs::exists(folder_ / ("f" + std::to_string(i) + ".png"))) << i;
    for (int i = 2; i < 10; ++i) EXPECT_TRUE(fs::exists(folder_ / ("f" + std::to_string(i) + ".png"))) << i;
    EXPECT_TRUE(fs::exists(folder_ / "young.png.1a2b3c4d.part"));
    EXPECT_FALSE(fs::exists(folder_ / "old.png.1a2b3c4d.part"));
    EXPECT_TRUE(fs::exists(folder_ / "edge.png.1a2b3c4d.part"));
    EXPECT_TRUE(fs::is_directory(folder_ / "sub"));
    std::uintmax_t total = 0;
    for (const auto& e : fs::directory_iterator(folder_)) {
        if (e.is_regular_file() && e.path().extension() != ".part") total += e.file_size();
    }
    EXPECT_LE(total, kMaxCacheBytes);
    // The bound above would also hold if too much were deleted; the exact sum shows that nothing
    // beyond the two oldest went.
    EXPECT_EQ(total, 200 * MiB);
}

// A missing folder is left missing and not created. The file in the second half is over 40 days
// old and stays, because the total is under the limit.
TEST_F(ImageCache, TrimOfAFolderUnderTheLimitOrMissingRemovesNothing) {
    trim_image_folder(folder_);
    EXPECT_FALSE(fs::exists(folder_));
    fs::create_directories(folder_);
    file(folder_ / "a.png", 10, std::chrono::hours(1000));
    trim_image_folder(folder_);
    EXPECT_TRUE(fs::exists(folder_ / "a.png"));
}

}  // namespace
}  // namespace tavolin::images
