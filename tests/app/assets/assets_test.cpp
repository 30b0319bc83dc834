/*
 * Tests how embedded web files are served: which file answers a path, and with what status,
 * content type, encoding and security policy. ServePageTest compresses a few short pages into a
 * table of its own, so its cases do not depend on the built front end. The EmbeddedTable tests use
 * the table compiled into the program and compare it with the folder it came from. The other tests
 * call the policy, content-type and Accept-Encoding helpers directly.
 */
#include "app/assets/assets.hpp"

#include <brotli/encode.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>

namespace tavolin::assets {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A missing header and an empty one both give "", so comparing with "" is how a test states that a
// header is absent. The name must match in case.
std::string header(const Page& page, std::string_view name) {
    for (const auto& [key, value] : page.headers) {
        if (key == name) return value;
    }
    return {};
}

// size goes in as the buffer's capacity and comes back as the number of bytes written, so the
// buffer is cut to it afterwards.
std::vector<unsigned char> brotli(std::string_view text) {
    std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
    std::vector<unsigned char> out(size);
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                      reinterpret_cast<const uint8_t*>(text.data()), &size, out.data()));
    out.resize(size);
    return out;
}

// A small table like the generated one: sorted by path, the start page with two inline scripts.
class ServePageTest : public ::testing::Test {
protected:
    struct Source {
        std::string path;
        std::string text;
        std::string hashes;
    };
    // Keep the entries sorted by path when adding one; '_' comes before the lower-case letters. A
    // test below also relies on "/index.html" being at index 3.
    std::vector<Source> sources{
        {"/_app/immutable/entry/start.AbC123.js", "export const start = 1;", ""},
        {"/_app/version.json", R"({"version":"1"})", ""},
        {"/brand/t-mark-static.svg", "<svg/>", ""},
        {"/index.html", "<html><script>boot()</script><script>start()</script></html>", "'sha256-boot' 'sha256-start'"},
        {"/splashscreen.html", "<html>splash</html>", ""},
    };
    std::vector<std::vector<unsigned char>> compressed;
    std::vector<EmbeddedFile> table;

    void SetUp() override {
        for (const auto& s : sources) compressed.push_back(brotli(s.text));
        for (std::size_t i = 0; i < sources.size(); ++i) {
            // The third value is the length before compression, which decompress holds its result
            // against.
            table.push_back({sources[i].path, compressed[i], sources[i].text.size(), sources[i].hashes});
        }
    }
    // The search result is dereferenced unchecked, so path must be one of sources.
    const Source& source(std::string_view path) const { return *std::ranges::find(sources, path, &Source::path); }
};

TEST_F(ServePageTest, AnswersEachPathWithTheRightFileOrNotFound) {
    struct Case {
        std::string_view path;
        int status;
        std::optional<std::string_view> file;  // the file whose bytes are served
        std::string_view content_type;
    };
    // A path whose last part has no extension is treated as a route and gets the start page. A
    // missing file with an extension gets 404, so a request for a lost script is not answered with
    // HTML.
    const Case cases[] = {
        {"/", 200, "/index.html", "text/html; charset=utf-8"},
        {"/index.html", 200, "/index.html", "text/html; charset=utf-8"},
        {"/pos/masalar", 200, "/index.html", "text/html; charset=utf-8"},  // deep link survives a reload
        {"/pos/", 200, "/index.html", "text/html; charset=utf-8"},
        {"/onboarding", 200, "/index.html", "text/html; charset=utf-8"},
        {"/splashscreen.html", 200, "/splashscreen.html", "text/html; charset=utf-8"},
        {"/_app/immutable/entry/start.AbC123.js", 200, "/_app/immutable/entry/start.AbC123.js",
         "text/javascript; charset=utf-8"},
        {"/_app/version.json", 200, "/_app/version.json", "application/json"},
        {"/brand/t-mark-static.svg", 200, "/brand/t-mark-static.svg", "image/svg+xml"},
        {"/_app/immutable/entry/missing.js", 404, std::nullopt, "text/plain; charset=utf-8"},
        {"/favicon.png", 404, std::nullopt, "text/plain; charset=utf-8"},
        {"/pos/masalar.html", 404, std::nullopt, "text/plain; charset=utf-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // false stands for a client that does not accept Brotli, so the body must be the plain
        // text and carry no Content-Encoding.
        const Page page = serve_page(table, c.path, false);
        EXPECT_EQ(page.status, c.status);
        EXPECT_EQ(page.content_type, c.content_type);
        // The 404 cases name no file, so their body is left open; the policy header below is
        // expected on them as well.
        if (c.file) {
            EXPECT_EQ(page.body, source(*c.file).text);
        }
        EXPECT_EQ(header(page, "Content-Encoding"), "");
        EXPECT_THAT(header(page, "Content-Security-Policy"), HasSubstr("default-src 'self'"));
    }
}

// The hashes belong to the file served and not to the path asked for: the route "/pos/masalar"
// carries those of "/index.html", while the splash page has none to carry.
TEST_F(ServePageTest, PolicyCarriesTheInlineScriptHashesOfThePageServed) {
    EXPECT_THAT(header(serve_page(table, "/", false), "Content-Security-Policy"),
                HasSubstr("script-src 'self' 'sha256-boot' 'sha256-start';"));
    EXPECT_THAT(header(serve_page(table, "/pos/masalar", false), "Content-Security-Policy"),
                HasSubstr("script-src 'self' 'sha256-boot' 'sha256-start';"));
    EXPECT_THAT(header(serve_page(table, "/splashscreen.html", false), "Content-Security-Policy"),
                Not(HasSubstr("sha256-")));
}

TEST_F(ServePageTest, SendsTheStoredBytesWhenTheClientAcceptsBrotli) {
    const Page page = serve_page(table, "/pos/masalar", true);
    // ASSERT ends the test here, as comparing the body of an error page would say nothing.
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(header(page, "Content-Encoding"), "br");
    const auto& index = table[3];
    // The body must equal the compressed bytes one for one, which shows they are passed on without
    // being decoded.
    EXPECT_EQ(page.body, std::string(reinterpret_cast<const char*>(index.brotli.data()), index.brotli.size()));
    EXPECT_THAT(header(page, "Content-Security-Policy"), HasSubstr("'sha256-boot'"));
}

TEST_F(ServePageTest, DamagedBytesAreAServerErrorNotAnEmptyPage) {
    const unsigned char garbage[] = {0xff, 0x00, 0x13, 0x37};
    // The recorded length of 50 does not matter here, since these four bytes already fail to
    // decode.
    const std::vector<EmbeddedFile> broken{{"/index.html", garbage, 50, ""}};
    EXPECT_FALSE(decompress(broken[0]).has_value());
    EXPECT_EQ(serve_page(broken, "/", false).status, 500);

    // A stream that decodes, but to fewer bytes than recorded, is damaged too.
    const auto short_stream = brotli("abc");
    // "abc" decodes to 3 bytes while 4 are recorded, so only the length check can catch it.
    const std::vector<EmbeddedFile> truncated{{"/index.html", short_stream, 4, ""}};
    EXPECT_FALSE(decompress(truncated[0]).has_value());
}

TEST(ContentSecurityPolicy, IsThePolicyOfTheApplicationWithHardeningAndNoStyleNonce) {
    // The whole policy is compared as one string, so a changed, added or reordered directive has
    // to be changed here too.
    EXPECT_EQ(content_security_policy("'sha256-a' 'sha256-b'"),
              "default-src 'self'; connect-src 'self' ipc:; img-src 'self' asset: data: blob:; "
              "style-src 'self' 'unsafe-inline'; font-src 'self' data:; script-src 'self' 'sha256-a' 'sha256-b'; "
              "object-src 'none'; base-uri 'self'; frame-src 'none'; form-action 'self'");
    // Without hashes the script-src directive is left out, and browsers then apply default-src to
    // scripts.
    EXPECT_THAT(content_security_policy(""), Not(HasSubstr("script-src")));
    EXPECT_THAT(content_security_policy("'sha256-a'"), Not(HasSubstr("nonce")));
}

TEST(ContentType, FollowsTheExtensionOfTheFileName) {
    // An unknown extension and a name without one both fall back to application/octet-stream.
    const std::map<std::string_view, std::string_view> cases{
        {"/index.html", "text/html; charset=utf-8"},
        {"/_app/immutable/chunks/x.Ab.js", "text/javascript; charset=utf-8"},
        {"/_app/immutable/assets/0.Ab.css", "text/css; charset=utf-8"},
        {"/_app/immutable/assets/font.Ab.woff2", "font/woff2"},
        {"/dev/sample.png", "image/png"},
        {"/dev/sample.jpg", "image/jpeg"},
        {"/favicon.svg", "image/svg+xml"},
        {"/data.bin", "application/octet-stream"},
        {"/v1.2/LICENSE", "application/octet-stream"},  // a dot in a folder name is no extension
    };
    for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

TEST(AcceptsBrotli, ReadsTheTokenAndItsWeight) {
    // The token must be exactly "br", so "brotli" does not count. Blanks around it and its weight
    // are accepted. A weight of zero refuses however it is written ("0" or "0.000"), while 0.001
    // still accepts.
    const std::pair<std::string_view, bool> cases[] = {
        {"gzip, deflate, br", true},
        {"br", true},
        {" br ;q=0.5 , gzip", true},
        {"br;q=1", true},
        {"gzip, deflate", false},
        {"", false},
        {"brotli", false},
        {"br;q=0", false},
        {"br; q=0.000, gzip", false},
        {"gzip;q=0, br;q=0.001", true},
    };
    for (const auto& [header_value, expected] : cases)
        EXPECT_EQ(accepts_brotli(header_value), expected) << header_value;
}

// The table built into this program, against the folder it was generated from.
TEST(EmbeddedTable, RoundTripsEveryBuiltFile) {
    const std::filesystem::path dir = TAVOLIN_ASSET_DIR;
    std::size_t files_on_disk = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        if (entry.is_regular_file()) ++files_on_disk;
    }
    const auto table = embedded_files();
    // Equal counts reveal a file on disk that the table lacks; the loop below runs over the table
    // and would not notice it.
    ASSERT_EQ(table.size(), files_on_disk);
    EXPECT_TRUE(std::ranges::is_sorted(table, {}, &EmbeddedFile::path));

    for (const auto& file : table) {
        SCOPED_TRACE(std::string(file.path));
        // The leading slash is cut off because joining dir with an absolute path would discard
        // dir.
        std::ifstream in(dir / file.path.substr(1), std::ios::binary);
        ASSERT_TRUE(in);
        const std::string on_disk{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const auto bytes = decompress(file);
        // Stops before bytes is dereferenced when a file cannot be decoded.
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(*bytes, on_disk);
    }
}

TEST(EmbeddedTable, ServesTheStartPageForRoutesAndNotFoundForMissingCode) {
    const EmbeddedFile* index = find_file(embedded_files(), "/index.html");
    // index is dereferenced below, so the test must end here if the start page is missing.
    ASSERT_NE(index, nullptr);
    ASSERT_NE(find_file(embedded_files(), "/splashscreen.html"), nullptr);
    const std::string index_text = *decompress(*index);

    for (std::string_view path : {"/", "/pos/masalar"}) {
        SCOPED_TRACE(path);
        // Without a table argument the embedded table is used, hence the comparison with
        // index_text.
        const Page page = serve_page(path, false);
        EXPECT_EQ(page.status, 200);
        EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
        EXPECT_EQ(page.body, index_text);
        // The expected policy is built from the table's own hashes, since they depend on the page
        // that was built in.
        EXPECT_EQ(header(page, "Content-Security-Policy"), content_security_policy(index->script_hashes));
    }
    EXPECT_EQ(serve_page("/_app/immutable/chunks/does-not-exist.js", false).status, 404);
}

}  // namespace
}  // namespace tavolin::assets
