// The product pictures over loopback from the running program: the warm command on a picture already in the cache
// folder, the stored path, the ready event on the event stream, the picture route with what it refuses, and a
// picture that cannot be fetched.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <cctype>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/pos/images/image_cache.hpp"
#include "core/pos/store/open.hpp"
#include "tests/support/event_reader.hpp"
#include "tests/support/headless_process.hpp"

namespace {

namespace fs = std::filesystem;
using tavolin::test::EventReader;
using tavolin::test::HeadlessProcess;
using tavolin::test::TempHome;

// Missing parent folders are made first, since opening the stream does not create them. The stream
// is a temporary and closes at the end of the statement, so the bytes are on disk when the
// function returns.
void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// What the web view's file-to-asset conversion sends (encodeURIComponent): the whole path as one encoded segment.
std::string encoded_segment(const std::string& path) {
    // Bytes are read as unsigned because isalnum may not be given a negative value, and because
    // each byte of a longer character is encoded by itself: "ç" becomes %C3%A7. A slash becomes
    // %2F, so the path stays one segment.
    std::string out = "/asset/";
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += fmt::format("%{:02X}", c);
        }
    }
    return out;
}

// The picture already lies where the cache would put it, so the warm command has nothing to fetch.
// The test follows it from the stored path to the event and the picture route, then asks that
// route for everything it must refuse.
TEST(ImageIpc, ACachedPictureIsRecordedAnnouncedAndServedAndNothingElseIs) {
    TempHome home;
    const auto data = home.path() / ".config/Tavolin/Vodadez/config";
    const auto folder = home.path() / ".cache/com.tavolin.vodadez/urun-gorsel";
    fs::create_directories(data);
    const std::string url = "https://cdn.example.com/menu/ayran.png?v=2";
    {
        // The database is opened in a block of its own, so it is closed again before the program
        // starts on the same file.
        auto db = tavolin::store::open_pos_db(data / "sorvata_pos.db");
        ASSERT_TRUE(db) << db.error().full();
        // Item 1 has no image_local and is the pending one. Item 2 already has a path, which the
        // commands give back as stored.
        auto s = db->with_unit([&](tavolin::store::Connection& c) {
            return c.execute(
                "INSERT INTO menu_items (id, name, price, uid, image_url, image_rev, image_local) VALUES "
                "(1, 'Ayran', 20, 'u-1', ?1, 2, NULL), (2, 'Çay', 10, 'u-2', ?1, 1, '/eski/cay.png')",
                url);
        });
        ASSERT_TRUE(s) << s.error().full();
    }
    const std::string picture = std::string("\x89PNG\r\n\x1A\n", 8) + "resim";
    // The file name comes from the item's uid, its picture revision and the address. All three
    // must match the inserted row, or the program would look for another file and try to download
    // it.
    const fs::path cached = folder / tavolin::images::image_file_name("u-1", 2, url);
    write(cached, picture);
    // The outside file holds the same valid picture bytes, so when the route refuses it the reason
    // is the place and not the content.
    write(home.path() / "disari.png", picture);
    write(folder / "sayfa.html", "<script>alert(1)</script>");
    fs::create_symlink(home.path() / "disari.png", folder / "bag.png");
    // A hard link is a file of the folder by every name check, yet its bytes are the outside file's.
    write(home.path() / "gizli.png", picture);
    fs::create_hard_link(home.path() / "gizli.png", folder / "sabit.png");

    HeadlessProcess program(TAVOLIN_HEADLESS_PATH, home.path());
    ASSERT_TRUE(program.wait_ready()) << program.line();
    // The reader must be connected before the warm command runs, as the event is sent during it
    // and could otherwise be missed.
    EventReader events(program.port(), program.token());
    ASSERT_TRUE(events.wait_connected());

    // Items that are not pending: nothing happens.
    EXPECT_EQ(program.invoke("pos_menu_images_warm", {{"ids", {2, 99}}}).dump(), R"({"ok":null})");
    EXPECT_EQ(program.invoke("pos_menu_image_path", {{"id", 1}}).dump(), R"({"ok":null})");
    EXPECT_EQ(program.invoke("pos_menu_image_path", {{"id", 2}}).dump(), R"({"ok":"/eski/cay.png"})");

    EXPECT_EQ(program.invoke("pos_menu_images_warm", {{"ids", {1}}}).dump(), R"({"ok":null})");
    const auto path = program.invoke("pos_menu_image_path", {{"id", 1}});
    ASSERT_EQ(path.value("ok", ""), cached.string()) << path.dump();
    // The event carries the id and the same path as the command, so a listener can show the
    // picture without asking again.
    EXPECT_EQ(nlohmann::json::parse(events.wait_for("menu:image-ready", 1)),
              (nlohmann::json{{"id", 1}, {"path", cached.string()}}));
    // An unknown id answers null, the same as an item without a picture, while ids given as a
    // string instead of a list is an error.
    EXPECT_EQ(program.invoke("pos_menu_image_path", {{"id", 999}}).dump(), R"({"ok":null})");
    EXPECT_TRUE(program.invoke("pos_menu_images_warm", {{"ids", "1"}}).contains("err"));

    httplib::Client client("127.0.0.1", program.port());
    const httplib::Headers bearer = {{"Authorization", "Bearer " + program.token()}};
    auto served = client.Get(encoded_segment(cached.string()), bearer);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, 200);
    EXPECT_EQ(served->get_header_value("Content-Type"), "image/png");
    // This header tells a browser to keep to the given content type and not guess another from the
    // bytes.
    EXPECT_EQ(served->get_header_value("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(served->body, picture);

    // In order: a file outside the folder, a symbolic and a hard link to such files, a path that
    // climbs out, a file that is no picture, a missing file, the folder itself and a relative
    // path. Three steps up from the folder lead to the home folder, so the fourth entry names
    // disari.png.
    const std::string refused[] = {
        (home.path() / "disari.png").string(),
        (folder / "bag.png").string(),
        (folder / "sabit.png").string(),
        folder.string() + "/../../../disari.png",
        (folder / "sayfa.html").string(),
        (folder / "yok.png").string(),
        folder.string(),
        "urun-gorsel/" + cached.filename().string(),
    };
    // Every one gets the same 404, so the answer does not tell a forbidden file from a missing
    // one. The body is checked too, so that the page's text cannot come along with the status.
    for (const auto& target : refused) {
        auto r = client.Get(encoded_segment(target), bearer);
        ASSERT_TRUE(r) << target;
        EXPECT_EQ(r->status, 404) << target;
        EXPECT_TRUE(r->body.empty() || r->body.find("script") == std::string::npos) << target;
    }
    // Asks for the very picture that was served above, so the missing token is the only reason for
    // the refusal.
    auto no_token = client.Get(encoded_segment(cached.string()));
    ASSERT_TRUE(no_token);
    EXPECT_EQ(no_token->status, 401);
    EXPECT_TRUE(no_token->body.empty());

    ASSERT_TRUE(program.stop(SIGTERM).has_value());
}

// The address is turned down before any download, so the test needs no network. The command still
// answers ok, and the log is the place where the failure shows.
TEST(ImageIpc, APictureThatCannotBeFetchedIsWrittenToTheProgramsLog) {
    TempHome home;
    const auto data = home.path() / ".config/Tavolin/Vodadez/config";
    fs::create_directories(data);
    {
        auto db = tavolin::store::open_pos_db(data / "sorvata_pos.db");
        ASSERT_TRUE(db) << db.error().full();
        // image_local is left out and so is NULL, which makes the item pending.
        auto s = db->with_unit([&](tavolin::store::Connection& c) {
            return c.execute(
                "INSERT INTO menu_items (id, name, price, uid, image_url, image_rev) VALUES "
                "(3, 'Sahlep', 30, 'u-3', 'http://cdn.example.com/sahlep.png', 1)");
        });
        ASSERT_TRUE(s) << s.error().full();
    }
    HeadlessProcess program(TAVOLIN_HEADLESS_PATH, home.path());
    ASSERT_TRUE(program.wait_ready()) << program.line();

    EXPECT_EQ(program.invoke("pos_menu_images_warm", {{"ids", {3}}}).dump(), R"({"ok":null})");
    // Read straight after the warm command, so the line has to be in the log by the time that
    // command answers.
    const auto logs = program.invoke("get_recent_logs");
    EXPECT_NE(logs.dump().find("urun gorseli indirilemedi (id=3, uid=u-3): izin verilmeyen görsel host/şema: "
                               "http://cdn.example.com/sahlep.png"),
              std::string::npos)
        << logs.dump();
    // A failed picture leaves no path behind.
    EXPECT_EQ(program.invoke("pos_menu_image_path", {{"id", 3}}).dump(), R"({"ok":null})");

    ASSERT_TRUE(program.stop(SIGTERM).has_value());
}

}  // namespace
