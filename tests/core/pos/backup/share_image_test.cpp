/*
 * Checks how a requested name becomes a file name and how image bytes are saved under it in the
 * "paylasim" folder of a given directory. Saving goes through the naming rule, so even "../a.png"
 * lands in that folder. Failures are read from the text of the returned error.
 */
#include "core/pos/backup/share_image.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/core/pos/backup/backup_fixture.hpp"

namespace tavolin::backup {
namespace {

using namespace testing;
using ::testing::ElementsAre;

TEST(ShareImageName, KeepsLettersDigitsAndThreeMarksOfTheLastComponent) {
    // Unwanted characters are dropped one by one, so "gün sonu (1).png" loses only its spaces and
    // brackets. The name with the invalid UTF-8 byte \xff gives the fallback instead, not ".png".
    const struct {
        const char* requested;
        const char* saved;
    } cases[] = {
        {"../../x.png", "x.png"},
        {"gün sonu (1).png", "günsonu1.png"},
        {"Kasa_Özet-3.PNG", "Kasa_Özet-3.PNG"},
        {"ölçü²½.png", "ölçü²½.png"},  // digits of other kinds are digits
        {"日報.png", "日報.png"},
        {"a:b*c?.png", "abc.png"},
        {"", "gun-sonu.png"},
        {".", "gun-sonu.png"},
        {"..", "gun-sonu.png"},
        {"dir/", "gun-sonu.png"},
        {"!!! ???", "gun-sonu.png"},
        {"?.?", "gun-sonu.png"},  // what is left would name the folder's parent
        {"\xff.png", "gun-sonu.png"},
    };
    for (const auto& c : cases) EXPECT_EQ(share_image_file_name(c.requested), c.saved) << c.requested;
}

TEST(ShareImage, SizeLimitsAndReplacement) {
    st::TempDir dir;
    const std::string size_error = "görsel boyutu geçersiz (0-10 MB aralığında olmalı)";
    auto empty = save_share_image(dir.path(), "a.png", {});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().full(), size_error);
    auto too_big = save_share_image(dir.path(), "a.png", std::vector<std::uint8_t>(kMaxShareImageBytes + 1, 1));
    ASSERT_FALSE(too_big);
    EXPECT_EQ(too_big.error().full(), size_error);
    // Both sizes are refused before the folder is made, so a bad call leaves nothing on disk.
    EXPECT_FALSE(std::filesystem::exists(dir / "paylasim"));

    auto largest = save_share_image(dir.path(), "a.png", std::vector<std::uint8_t>(kMaxShareImageBytes, 7));
    ASSERT_TRUE(largest) << largest.error().full();
    EXPECT_EQ(*largest, dir / "paylasim" / "a.png");
    EXPECT_EQ(std::filesystem::file_size(*largest), kMaxShareImageBytes);

    // The name reduces to "a.png", so this save overwrites the largest image, and no other file
    // may remain beside it.
    auto replaced = save_share_image(dir.path(), "../a.png", {1, 2, 3});
    ASSERT_TRUE(replaced);
    EXPECT_EQ(read_text(*replaced), std::string("\x01\x02\x03"));
    EXPECT_THAT(names_in(dir / "paylasim"), ElementsAre("a.png"));
}

TEST(ShareImage, FolderAndWriteFailures) {
    st::TempDir dir;
    // A plain file already holds the folder's name, so the folder cannot be created.
    write_text(dir / "paylasim", "bir dosya");
    auto no_folder = save_share_image(dir.path(), "a.png", {1});
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error().full().rfind("klasör oluşturulamadı: ", 0), 0u);

    st::TempDir other;
    // A directory with content stands where the image should go, and a file cannot replace it.
    std::filesystem::create_directories(other / "paylasim" / "a.png" / "dolu");
    auto no_write = save_share_image(other.path(), "a.png", {1});
    ASSERT_FALSE(no_write);
    EXPECT_EQ(no_write.error().full().rfind("görsel yazılamadı: ", 0), 0u);
}

}  // namespace
}  // namespace tavolin::backup
