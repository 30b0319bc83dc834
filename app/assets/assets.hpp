#pragma once

// The user-interface files built into the program, and the answer the web view gets for a page path.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/util/error.hpp"

namespace tavolin::assets {

// One built file: its path (beginning with "/"), its bytes in the Brotli format, the size once decompressed,
// and for an HTML page the CSP hash sources of its inline scripts ("'sha256-…' 'sha256-…'").
struct EmbeddedFile {
    std::string_view path;
    std::span<const unsigned char> brotli;
    std::size_t size = 0;
    std::string_view script_hashes;
};

// The table generated from web/build at build time (a placeholder page when there was no web build), sorted
// by path.
std::span<const EmbeddedFile> embedded_files();

// Exact lookup in a table sorted by path; nullptr when absent.
const EmbeddedFile* find_file(std::span<const EmbeddedFile> table, std::string_view path);

Result<std::string> decompress(const EmbeddedFile& file);

// The content type served for a path, by its extension; "application/octet-stream" when unknown.
std::string_view content_type_for(std::string_view path);

// The content security policy of a served page, allowing the given inline-script hash sources.
std::string content_security_policy(std::string_view script_hashes);

// Whether an Accept-Encoding header value admits "br" (a "q=0" weight refuses it).
bool accepts_brotli(std::string_view accept_encoding);

struct Page {
    int status = 200;
    std::string content_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // Content-Security-Policy, Content-Encoding …
};

// The answer for a GET of `path` (without its query): "/" is the start page; an unknown path without an
// extension is a route of the single-page app and gets the start page too; an unknown file is 404. With
// `accepts_brotli` the stored bytes go out as they are, with "Content-Encoding: br".
Page serve_page(std::span<const EmbeddedFile> table, std::string_view path, bool accepts_brotli);
Page serve_page(std::string_view path, bool accepts_brotli);

}  // namespace tavolin::assets
