/*
 * Answers page requests from a table of Brotli-compressed files held in memory. serve_page looks
 * the path up, falls back to the start page for paths that look like routes, and then either hands
 * out the stored bytes or decompresses them, depending on what the client accepts. The content
 * type and the security policy are derived from the file that was found. Nothing here keeps state
 * between calls; the one precondition is that the table is sorted by path, because the lookup is a
 * binary search.
 */
#include "app/assets/assets.hpp"

#include <brotli/decode.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace tavolin::assets {

const EmbeddedFile* find_file(std::span<const EmbeddedFile> table, std::string_view path) {
    // lower_bound gives the first entry not less than the path, which may be a neighbour, so the
    // equality test decides. Asking for "/b.js" among "/a.js" and "/c.js" lands on "/c.js" and
    // returns nullptr. The pointer refers into the table's own storage.
    auto it = std::ranges::lower_bound(table, path, {}, &EmbeddedFile::path);
    return it != table.end() && it->path == path ? &*it : nullptr;
}

Result<std::string> decompress(const EmbeddedFile& file) {
    std::string out(file.size, '\0');
    // In: the room in the buffer. Out: the number of bytes written.
    std::size_t size = out.size();
    // The decoder needs a non-null output even for an empty file.
    uint8_t empty = 0;
    auto* target = out.empty() ? &empty : reinterpret_cast<uint8_t*>(out.data());
    // A success result is not enough: a stream that ends early for its recorded size also
    // succeeds, and only the size comparison catches it. A longer stream fails because the buffer
    // has no room.
    if (BrotliDecoderDecompress(file.brotli.size(), file.brotli.data(), &size, target) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        size != file.size) {
        return fail(fmt::format("gömülü dosya açılamadı: {}", file.path));
    }
    return out;
}

std::string_view content_type_for(std::string_view path) {
    struct Type {
        std::string_view extension;
        std::string_view content_type;
    };
    static constexpr std::array<Type, 17> types{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".webp", "image/webp"},
        {".gif", "image/gif"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
        {".txt", "text/plain; charset=utf-8"},
        {".webmanifest", "application/manifest+json"},
    }};
    // Only the last segment counts, so the dot in "/v1.2/app" is no extension, and only its last
    // dot, so "/app.min.js" gives ".js". The comparison is case-sensitive.
    const auto slash = path.rfind('/');
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        const auto extension = name.substr(dot);
        for (const auto& t : types) {
            if (t.extension == extension) return t.content_type;
        }
    }
    return "application/octet-stream";
}

std::string content_security_policy(std::string_view script_hashes) {
    // No nonce in style-src: a nonce there switches 'unsafe-inline' off, and the screens use inline styles.
    std::string policy =
        "default-src 'self'; connect-src 'self' ipc:; img-src 'self' asset: data: blob:; "
        "style-src 'self' 'unsafe-inline'; font-src 'self' data:; ";
    // Without hashes no script-src is written, and scripts fall under default-src 'self', which
    // still blocks inline ones.
    if (!script_hashes.empty()) policy += fmt::format("script-src 'self' {}; ", script_hashes);
    policy += "object-src 'none'; base-uri 'self'; frame-src 'none'; form-action 'self'";
    return policy;
}

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

bool accepts_brotli(std::string_view accept_encoding) {
    // Each round cuts one item off the front. For "gzip, br;q=0.5" the first item is skipped; the
    // second trims to "br" with weight "0.5", where the '5' is neither '0' nor '.', so the answer
    // is true. The first "br" item decides.
    while (!accept_encoding.empty()) {
        const auto comma = accept_encoding.find(',');
        std::string_view item = accept_encoding.substr(0, comma);
        accept_encoding = comma == std::string_view::npos ? std::string_view{} : accept_encoding.substr(comma + 1);

        const auto semicolon = item.find(';');
        if (trim(item.substr(0, semicolon)) != "br") continue;
        if (semicolon == std::string_view::npos) return true;
        std::string_view weight = trim(item.substr(semicolon + 1));
        if (!weight.starts_with("q=")) return true;
        weight.remove_prefix(2);
        // q=0, q=0.0, q=0.000 refuse; any other weight admits.
        return weight.find_first_not_of("0.") != std::string_view::npos;
    }
    return false;
}

namespace {

bool has_extension(std::string_view path) {
    const auto slash = path.rfind('/');
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return name.find('.') != std::string_view::npos;
}

Page error_page(int status, std::string body) {
    Page page;
    page.status = status;
    page.content_type = "text/plain; charset=utf-8";
    page.body = std::move(body);
    page.headers.emplace_back("Content-Security-Policy", content_security_policy({}));
    return page;
}

}  // namespace

Page serve_page(std::span<const EmbeddedFile> table, std::string_view path, bool accepts_brotli) {
    const EmbeddedFile* file = find_file(table, path == "/" ? "/index.html" : path);
    // "/orders/12" becomes the start page, but a missing "/old.js" stays a 404, so a script
    // request is never answered with HTML.
    if (!file && !has_extension(path)) file = find_file(table, "/index.html");
    if (!file) return error_page(404, "Not Found");

    Page page;
    // Taken from the file found, not the path asked for: "/orders/12" has no extension and would
    // be labelled as a binary download.
    page.content_type = std::string(content_type_for(file->path));
    if (accepts_brotli) {
        page.body.assign(reinterpret_cast<const char*>(file->brotli.data()), file->brotli.size());
        page.headers.emplace_back("Content-Encoding", "br");
    } else {
        auto bytes = decompress(*file);
        if (!bytes) return error_page(500, "Internal Server Error");
        page.body = std::move(*bytes);
    }
    // The hashes must belong to the file being served, or the browser would refuse its inline
    // scripts.
    page.headers.emplace_back("Content-Security-Policy", content_security_policy(file->script_hashes));
    // The body differs by Accept-Encoding, so a cache must keep both forms apart.
    page.headers.emplace_back("Vary", "Accept-Encoding");
    return page;
}

Page serve_page(std::string_view path, bool accepts_brotli) {
    return serve_page(embedded_files(), path, accepts_brotli);
}

}  // namespace tavolin::assets
