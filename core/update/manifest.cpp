/*
 * Decides whether an update server's answer offers something to install. read_feed_answer() checks
 * the status and the exact set of fields, compares the offered version with the running one
 * through parse_version(), and passes the package address to url_allowed(). An empty optional
 * means there is nothing to install, while an error means the answer could not be used. feed_url()
 * builds the address for a given running version.
 */
#include "core/update/manifest.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "core/util/json.hpp"

namespace tavolin::update {

Result<Version> parse_version(std::string_view text) {
    Version out{};
    std::size_t part = 0;
    std::string_view rest = text;
    while (true) {
        const auto dot = rest.find('.');
        const std::string_view piece = rest.substr(0, dot);
        // An empty piece covers empty text and a leading, doubled or trailing dot. The bound on
        // part keeps out[part] in range when there are too many numbers.
        if (piece.empty() || part >= out.size() ||
            !std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return fail(fmt::format("geçersiz sürüm: {}", text.substr(0, 40)));
        }
        auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), out[part]);
        // A piece made only of digits can still be too large for its slot, which from_chars
        // reports through ec.
        if (ec != std::errc() || end != piece.data() + piece.size()) {
            return fail(fmt::format("geçersiz sürüm: {}", text.substr(0, 40)));
        }
        ++part;
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    // Too few numbers are an error too; missing parts are not taken as zero.
    if (part != out.size()) return fail(fmt::format("geçersiz sürüm: {}", text.substr(0, 40)));
    return out;
}

Result<std::optional<Manifest>> read_feed_answer(long status, std::string_view body, std::string_view running_version) {
    if (status == 204) return std::optional<Manifest>{};
    if (status != 200) return fail(fmt::format("güncelleme sunucusu HTTP {} döndürdü", status));
    auto parsed = json::parse_strict(body);
    if (!parsed) return fail(std::move(parsed.error()).context("güncelleme bildirimi okunamadı"));
    if (!parsed->is_object()) return fail("güncelleme bildirimi bir JSON nesnesi değil");
    static constexpr std::string_view kFields[] = {"version", "notes", "pub_date", "url", "signature"};
    for (const auto& [key, value] : parsed->items()) {
        if (std::find(std::begin(kFields), std::end(kFields), key) == std::end(kFields)) {
            return fail(fmt::format("güncelleme bildiriminde bilinmeyen alan: {}", key.substr(0, 40)));
        }
    }
    Manifest m;
    // Paired with kFields by index, so both lists must keep the same order.
    std::string* slots[] = {&m.version, &m.notes, &m.pub_date, &m.url, &m.signature};
    for (std::size_t i = 0; i < std::size(kFields); ++i) {
        auto found = parsed->find(std::string(kFields[i]));
        if (found == parsed->end() || !found->is_string()) {
            return fail(fmt::format("güncelleme bildiriminde {} alanı eksik ya da metin değil", kFields[i]));
        }
        *slots[i] = found->get<std::string>();
    }
    auto offered = parse_version(m.version);
    if (!offered) return fail(std::move(offered.error()));
    auto running = parse_version(running_version);
    if (!running) return fail(std::move(running.error()));
    // An equal or older offer gives the same result as a 204, and its address is not examined.
    if (*offered <= *running) return std::optional<Manifest>{};
    if (!url_allowed(m.url)) return fail("güncelleme paketinin adresi güvenli değil (https gerekir)");
    return std::optional<Manifest>{std::move(m)};
}

std::string feed_url(std::string_view host, std::string_view running_version) {
    if (host.empty()) return {};
    while (!host.empty() && host.back() == '/') host.remove_suffix(1);
    return fmt::format("{}/dozadid/updates/linux/x86_64/{}", host, running_version);
}

bool url_allowed(std::string_view url) {
    // Lowers only ASCII letters of the address, so the prefix passed in must already be lower
    // case.
    const auto lower_prefix = [&url](std::string_view prefix) {
        if (url.size() < prefix.size()) return false;
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            const char c = url[i];
            if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != prefix[i]) return false;
        }
        return true;
    };
    // The prefix is 8 characters long, so at least one more must follow.
    if (lower_prefix("https://")) return url.size() > 8;
    if (!lower_prefix("http://")) return false;
    std::string_view rest = url.substr(7);
    const auto end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    if (authority.find('@') != std::string_view::npos) return false;
    std::string_view host = authority;
    if (host.starts_with("[")) {
        // An IPv6 address contains colons itself, so it is cut after the bracket. Without a
        // closing bracket, npos + 1 wraps to 0 and the empty host is refused.
        host = host.substr(0, host.find(']') + 1);
    } else {
        host = host.substr(0, host.find(':'));
    }
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

}  // namespace tavolin::update
