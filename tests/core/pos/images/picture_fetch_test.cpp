// The guarded picture download over TLS against the fake cloud's HTTPS mode on loopback. A test resolver maps the
// test host names to 127.0.0.1 and a test policy allows that one resolved address; the textual address rule stays
// the program's own.
#include "core/pos/images/picture_fetch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/pos/images/image_cache.hpp"
#include "tests/core/pos/store/meta/fixture.hpp"
#include "tests/support/fake_cloud.hpp"

namespace tavolin::images {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Answer;
using test::FakeCloud;

// The eight signature bytes are enough for the content check; the rest is filler. A size below
// eight would cut the signature.
std::string png(std::size_t size) {
    std::string bytes = "\x89PNG\r\n\x1A\n";
    bytes.resize(size, 'p');
    return bytes;
}

// The parse result is dereferenced unchecked, so the text must be a valid address.
IpAddress ip(const char* text) { return *parse_ip(text); }

class PictureFetch : public ::testing::Test {
protected:
    void SetUp() override {
        // The port is known only once the server has started. A fatal failure here makes the test
        // framework skip the test body.
        base_ = cloud_.start_tls("gorsel.test", {"diger.test"});
        ASSERT_FALSE(base_.empty());
        port_ = std::to_string(cloud_.port());
    }

    // Names the test maps: two to the fake, one to a private address, one to a public and a private address.
    FetchOptions options() {
        FetchOptions o;
        o.url_allowed = is_allowed_image_url;
        // A name outside the map fails to resolve, so these tests never depend on real DNS.
        o.resolve = [](const std::string& host) -> Result<std::vector<IpAddress>> {
            static const std::map<std::string, std::vector<IpAddress>> names = {
                {"gorsel.test", {ip("127.0.0.1")}},
                {"diger.test", {ip("127.0.0.1")}},
                {"ic.test", {ip("10.0.0.1")}},
                {"karisik.test", {ip("93.184.216.34"), ip("192.168.1.5")}},
            };
            auto it = names.find(host);
            if (it == names.end()) return fail("bilinmeyen ad");
            return it->second;
        };
        // Only this one address passes, so a name that resolves to anything else is refused,
        // public addresses included.
        o.address_allowed = [](const IpAddress& a) { return a == ip("127.0.0.1"); };
        // The client has to trust the fake's own certificate authority, or each handshake would
        // fail.
        o.ca_file = cloud_.ca_file();
        return o;
    }
    std::string url(const std::string& host, const std::string& path) { return "https://" + host + ":" + port_ + path; }

    FakeCloud cloud_;
    std::string base_;
    std::string port_;
};

// The limit is 2 * 1024 * 1024 = 2097152 bytes, and a body of exactly that size is still accepted.
TEST_F(PictureFetch, TheCapIsExactlyTwoMebibytes) {
    cloud_.script("GET", "/tam.png", Answer::text(200, png(2097152), "image/png"));
    auto whole = fetch_picture(base_ + "/tam.png", options());
    ASSERT_TRUE(whole) << whole.error().full();
    EXPECT_EQ(whole->size(), 2097152u);

    // One byte over, with no length announced, so the excess can only be noticed while the body is
    // being read.
    cloud_.script("GET", "/fazla.png", Answer::text(200, png(2097153), "image/png").without_length());
    auto over = fetch_picture(base_ + "/fazla.png", options());
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().full(), "görsel indirilirken boyut limiti aşıldı (2097152 bayt)");

    // The body is only 1000 bytes, but the announced length is over the limit. The different error
    // text shows that the refusal came from the header and not from counting bytes.
    Answer declared = Answer::text(200, png(1000), "image/png");
    declared.declared_length = 3000000;
    cloud_.script("GET", "/buyuk.png", declared);
    auto big = fetch_picture(base_ + "/buyuk.png", options());
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().full(), "görsel çok büyük (3000000 bayt > 2097152 sınırı)");
}

TEST_F(PictureFetch, StatusesOtherThanSuccessAreFailures) {
    cloud_.script("GET", "/yok.png", Answer::text(404, "<html>yok</html>", "text/html"));
    auto missing = fetch_picture(base_ + "/yok.png", options());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().full(), "HTTP 404 Not Found");

    // A redirect without a Location has nowhere to go and is reported as an unexpected answer.
    cloud_.script("GET", "/bos.png", Answer::text(302, "", "text/plain"));
    auto no_target = fetch_picture(base_ + "/bos.png", options());
    ASSERT_FALSE(no_target);
    EXPECT_EQ(no_target.error().full(), "beklenmeyen görsel yanıtı: HTTP 302");
}

// Each hop goes through the same checks as the first address: the rule on the text, then the rule
// on the resolved addresses.
TEST_F(PictureFetch, RedirectsAreFollowedOnlyToCheckedHosts) {
    cloud_.script("GET", "/ilk.png",
                  Answer::text(302, "", "text/plain").with_header("Location", url("diger.test", "/son.png")));
    cloud_.script("GET", "/son.png", Answer::text(200, png(64), "image/png"));
    auto followed = fetch_picture(base_ + "/ilk.png", options());
    ASSERT_TRUE(followed) << followed.error().full();
    EXPECT_EQ(*followed, png(64));

    // A relative target is taken against the hop's own address.
    cloud_.script("GET", "/goreli.png", Answer::text(301, "", "text/plain").with_header("Location", "/son.png"));
    EXPECT_TRUE(fetch_picture(base_ + "/goreli.png", options()));

    cloud_.clear_log();
    const std::pair<std::string, std::string> refused[] = {
        {"https://127.0.0.1:" + port_ + "/gizli",
         "izin verilmeyen görsel host/şema: https://127.0.0.1:" + port_ + "/gizli"},
        {url("ic.test", "/gizli"), "izin verilmeyen görsel adresi: ic.test -> 10.0.0.1"},
        {"http://gorsel.test:" + port_ + "/gizli",
         "izin verilmeyen görsel host/şema: http://gorsel.test:" + port_ + "/gizli"},
        {url("karisik.test", "/gizli"), "izin verilmeyen görsel adresi: karisik.test -> 93.184.216.34"},
    };
    for (const auto& [target, error] : refused) {
        // The same path is scripted anew in each round, so only the redirect target changes.
        cloud_.script("GET", "/yonlen.png", Answer::text(302, "", "text/plain").with_header("Location", target));
        auto r = fetch_picture(base_ + "/yonlen.png", options());
        ASSERT_FALSE(r) << target;
        EXPECT_EQ(r.error().full(), error);
    }
    EXPECT_EQ(cloud_.count("GET", "/gizli"), 0u) << "no request to a refused target";

    // A name with one public and one private address is refused (the production policy judges every address).
    FetchOptions production = options();
    // Now the public address passes and the error names the second one, 192.168.1.5. One good
    // address is not enough to let a name through.
    production.address_allowed = is_public_address;
    auto mixed = fetch_picture("https://karisik.test/a.png", production);
    ASSERT_FALSE(mixed);
    EXPECT_EQ(mixed.error().full(), "izin verilmeyen görsel adresi: karisik.test -> 192.168.1.5");

    // The path redirects to itself, so only the hop limit can end the chain.
    cloud_.script("GET", "/dongu.png", Answer::text(302, "", "text/plain").with_header("Location", "/dongu.png"));
    auto loop = fetch_picture(base_ + "/dongu.png", options());
    ASSERT_FALSE(loop);
    EXPECT_EQ(loop.error().full(), "görsel adresi çok fazla yönlendirildi");
    EXPECT_EQ(cloud_.count("GET", "/dongu.png"), 4u) << "the first request and three redirects";
}

// The name passes the text rule, so the refusal comes from the resolved address. The empty request
// log shows that it happens before anything is sent.
TEST_F(PictureFetch, TheProductionPolicyRefusesANameOnLoopback) {
    cloud_.script("GET", "/a.png", Answer::text(200, png(64), "image/png"));
    FetchOptions production = options();
    production.address_allowed = is_public_address;
    auto r = fetch_picture(base_ + "/a.png", production);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full(), "izin verilmeyen görsel adresi: gorsel.test -> 127.0.0.1");
    EXPECT_TRUE(cloud_.requests().empty());
}

TEST_F(PictureFetch, TlsIsVerifiedAndTheEnvironmentsProxyIsNotUsed) {
    cloud_.script("GET", "/a.png", Answer::text(200, png(64), "image/png"));
    FetchOptions untrusted = options();
    // With no usable certificate file the download must fail; falling back to an unverified
    // connection would make it succeed.
    untrusted.ca_file = fs::path("/nonexistent/ca.pem");
    EXPECT_FALSE(fetch_picture(base_ + "/a.png", untrusted));

    ::setenv("https_proxy", "http://127.0.0.1:9", 1);
    ::setenv("HTTPS_PROXY", "http://127.0.0.1:9", 1);
    // If the proxy variables were honoured, the request would go to port 9 and not to the fake.
    // They are set in both spellings, as libraries differ in which one they read, and cleared
    // before the check so that later tests in this process do not inherit them.
    auto r = fetch_picture(base_ + "/a.png", options());
    ::unsetenv("https_proxy");
    ::unsetenv("HTTPS_PROXY");
    EXPECT_TRUE(r) << r.error().full();
}

// The answer is held back for 30 seconds. The lower bound shows that the fetch really waited and
// did not fail at once, the upper one that it gave up long before the answer came.
TEST_F(PictureFetch, AStallEndsAtTheTimeOut) {
    cloud_.script("GET", "/yavas.png", Answer::text(200, png(64), "image/png").with_delay(30s));
    const auto started = std::chrono::steady_clock::now();
    auto r = fetch_picture(base_ + "/yavas.png", options());
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(r);
    EXPECT_GE(took, 7500ms);
    EXPECT_LE(took, 12s);
}

// The image run against the fake: the store, the folder and the downloads together.
class PictureRun : public store::testing::StoreFixture {
protected:
    // This override replaces the base SetUp, so the base has to be called explicitly to prepare
    // the store.
    void SetUp() override {
        StoreFixture::SetUp();
        base_ = cloud_.start_tls("gorsel.test");
        ASSERT_FALSE(base_.empty());
    }
    // The version is fixed at 1, so saved files have names with -1 before the extension.
    void item(std::int64_t id, const std::string& uid, const std::string& path) {
        auto s = conn().execute(
            "INSERT INTO menu_items (id, name, uid, image_url, image_rev) VALUES (?1, 'Ürün', ?2, ?3, 1)", id, uid,
            base_ + path);
        ASSERT_TRUE(s) << s.error().full();
    }
    // A failed query and an empty column both read as nullopt, so only a check that finds a path
    // also proves that the query worked.
    std::optional<std::string> local_of(std::int64_t id) {
        auto v = handle_->with_unit([&](store::Connection& c) {
            return c.query_value<std::optional<std::string>>("SELECT image_local FROM menu_items WHERE id = ?1", id);
        });
        return v && *v ? **v : std::nullopt;
    }
    ImageRun run() {
        ImageRun r{*handle_, [this]() -> Result<fs::path> { return folder_; }, {}, {}};
        r.fetch.url_allowed = is_allowed_image_url;
        // Only the fake's name resolves.
        r.fetch.resolve = [](const std::string& host) -> Result<std::vector<IpAddress>> {
            if (host == "gorsel.test") return std::vector<IpAddress>{ip("127.0.0.1")};
            return fail("bilinmeyen ad");
        };
        r.fetch.address_allowed = [](const IpAddress& a) { return a == ip("127.0.0.1"); };
        r.fetch.ca_file = cloud_.ca_file();
        r.announce = [this](std::int64_t id, const std::string& path) {
            // Two runs started on separate threads share this list, so each append takes the lock.
            std::lock_guard lock(announced_mutex_);
            announced_.emplace_back(id, path);
        };
        return r;
    }
    // Every entry is listed, so a partial file left behind would show up in the comparison.
    // Sorting is needed because directory iteration has no fixed order, and a folder that was
    // never created counts as empty.
    std::vector<fs::path> files() {
        std::vector<fs::path> out;
        if (!fs::exists(folder_)) return out;
        for (const auto& e : fs::directory_iterator(folder_)) out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }
    // The whole file is read in binary mode. A file that cannot be opened gives an empty string.
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    FakeCloud cloud_;
    std::string base_;
    // The fixture does not create this folder; the run does when it saves a picture.
    fs::path folder_ = dir_.path() / "urun-gorsel";
    std::mutex announced_mutex_;
    std::vector<std::pair<std::int64_t, std::string>> announced_;
};

// All four answers have status 200, so items 2 and 3 fail on their content and item 4 on its size.
TEST_F(PictureRun, PicturesAreSavedRecordedAndAnnouncedAndABadOneStaysPending) {
    item(1, "u1", "/1.png");
    item(2, "u2", "/2.html");
    item(3, "u3", "/3.svg");
    item(4, "u4", "/4.png");
    cloud_.script("GET", "/1.png", Answer::text(200, png(500), "image/png"));
    cloud_.script("GET", "/2.html", Answer::text(200, "<!doctype html><p>giriş</p>", "text/html"));
    cloud_.script("GET", "/3.svg", Answer::text(200, "<svg xmlns='http://www.w3.org/2000/svg'/>", "image/svg+xml"));
    cloud_.script("GET", "/4.png", Answer::text(200, png(2097153), "image/png").without_length());
    guard_.reset();

    sync_menu_images(run());

    // The bare path gives the same name as the full address, because only the extension is taken
    // from it.
    const fs::path saved = folder_ / image_file_name("u1", 1, "/1.png");
    EXPECT_EQ(local_of(1), saved.string());
    EXPECT_EQ(read(saved), png(500));
    ASSERT_EQ(announced_.size(), 1u);
    EXPECT_EQ(announced_[0], std::make_pair(std::int64_t{1}, saved.string()));
    for (std::int64_t id : {2, 3, 4}) EXPECT_EQ(local_of(id), std::nullopt) << id;
    EXPECT_EQ(files(), std::vector<fs::path>{saved.filename()}) << "no file for a page, an SVG or a cut-off body";
}

// Four items against a limit of three leave one waiting for a free slot.
TEST_F(PictureRun, AtMostThreeDownloadsAtOnceAndAFailureIsTriedAgain) {
    std::atomic<int> active{0};
    std::atomic<int> most{0};
    std::atomic<bool> fail_first{true};
    cloud_.set_responder([&](const test::RecordedRequest& req) -> std::optional<Answer> {
        const int now = ++active;
        int seen = most.load();
        // Raises the recorded maximum without a lock. A failed exchange reloads seen, and the loop
        // ends once this count is stored or another thread has stored one at least as high. With
        // now at 3 and most at 2, the exchange writes 3.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        // The pause keeps requests open long enough to overlap; quick answers might never reach
        // three at once.
        std::this_thread::sleep_for(300ms);
        // The count drops before the answer goes out, so the client cannot start its next download
        // while this one is still counted.
        --active;
        // The path is tested first, so only /4.png uses up the flag. exchange returns true once,
        // which makes its first request fail and later ones succeed.
        if (req.path == "/4.png" && fail_first.exchange(false)) return Answer::text(500, "hata", "text/plain");
        return Answer::text(200, png(100), "image/png");
    });
    for (int i = 1; i <= 4; ++i) item(i, "u" + std::to_string(i), "/" + std::to_string(i) + ".png");
    guard_.reset();

    sync_menu_images(run());
    // Equality checks both sides: the limit is not exceeded, and downloads do run in parallel.
    EXPECT_EQ(most.load(), 3);
    for (int i = 1; i <= 3; ++i) EXPECT_NE(local_of(i), std::nullopt) << i;
    EXPECT_EQ(local_of(4), std::nullopt) << "the failed item stays pending";

    cloud_.clear_log();
    sync_menu_images(run());
    EXPECT_NE(local_of(4), std::nullopt) << "and the next run fetches it";
    // Items 1 to 3 have a recorded file by now and are no longer pending.
    EXPECT_EQ(cloud_.requests().size(), 1u) << "only the pending item is asked for";
}

// The delay gives both runs time to find the item pending and no file on disk, so they can
// download the same picture side by side. The 1500000 bytes stay under the size limit.
TEST_F(PictureRun, TwoRunsOfOneItemAtOnceLeaveOneWholeFile) {
    item(1, "u1", "/1.png");
    const std::string picture = png(1500000);
    cloud_.script("GET", "/1.png", Answer::text(200, picture, "image/png").with_delay(200ms));
    guard_.reset();

    {
        // A jthread joins when it is destroyed, so both runs have finished at the end of this
        // block and the checks below see the final state.
        std::jthread a([&] { sync_menu_images(run(), std::vector<std::int64_t>{1}); });
        std::jthread b([&] { sync_menu_images(run(), std::vector<std::int64_t>{1}); });
    }
    const fs::path saved = folder_ / image_file_name("u1", 1, "/1.png");
    EXPECT_EQ(files(), std::vector<fs::path>{saved.filename()});
    // Comparing the full content would reveal a mixed or cut-off file, which the name alone would
    // not.
    EXPECT_EQ(read(saved), picture);
    EXPECT_EQ(local_of(1), saved.string());
}

}  // namespace
}  // namespace tavolin::images
