/*
 * Downloads one picture over HTTPS, following redirects itself so that each address in the chain
 * passes the same checks before a connection is made. For each hop, the address is parsed and its
 * host turned into a list of permitted numeric addresses, then a single curl request is run that
 * may connect only to those. Curl's callbacks and the code that starts the request share one state
 * object on the stack, which records the status, the redirect target, the body and the reason for
 * a deliberate abort. A single deadline covers the whole chain, and the first failure ends the
 * download.
 */
#include "core/pos/images/picture_fetch.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/format.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>

#include "core/util/http_client.hpp"

namespace tavolin::images {

namespace {

bool in_v4(const std::array<std::uint8_t, 16>& b, std::uint32_t net, int prefix) {
    const std::uint32_t value =
        (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | std::uint32_t{b[3]};
    // Prefix 0 needs its own case because shifting a 32-bit value by 32 is undefined. A prefix of
    // 10 shifts by 22 and gives 0xFFC00000.
    const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
    return (value & mask) == (net & mask);
}

// Uses the same byte order as the value in in_v4, and is constexpr so that the table of ranges can
// be a compile-time constant.
constexpr std::uint32_t v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return (std::uint32_t{a} << 24) | (std::uint32_t{b} << 16) | (std::uint32_t{c} << 8) | std::uint32_t{d};
}

bool is_public_v4(const std::array<std::uint8_t, 16>& b) {
    struct Range {
        std::uint32_t net;
        int prefix;
    };
    static constexpr Range refused[] = {
        {v4(0, 0, 0, 0), 8},       {v4(10, 0, 0, 0), 8},     {v4(100, 64, 0, 0), 10}, {v4(127, 0, 0, 0), 8},
        {v4(169, 254, 0, 0), 16},  {v4(172, 16, 0, 0), 12},  {v4(192, 0, 2, 0), 24},  {v4(192, 168, 0, 0), 16},
        {v4(198, 51, 100, 0), 24}, {v4(203, 0, 113, 0), 24}, {v4(224, 0, 0, 0), 4},   {v4(240, 0, 0, 0), 4},
    };
    return std::none_of(std::begin(refused), std::end(refused),
                        [&](const Range& r) { return in_v4(b, r.net, r.prefix); });
}

// The IPv4 address an IPv6 form carries (mapped, compatible, or the well-known translation prefix).
std::optional<std::array<std::uint8_t, 16>> embedded_v4(const std::array<std::uint8_t, 16>& b) {
    static constexpr std::uint8_t nat64[12] = {0x00, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
    const bool zero80 = std::all_of(b.begin(), b.begin() + 10, [](std::uint8_t x) { return x == 0; });
    const bool mapped = zero80 && b[10] == 0xff && b[11] == 0xff;
    const bool compatible = zero80 && b[10] == 0 && b[11] == 0;
    const bool translated = std::equal(b.begin(), b.begin() + 12, std::begin(nat64));
    if (!mapped && !compatible && !translated) return std::nullopt;
    // The carried address moves from the last four bytes to the first four, where in_v4 reads it.
    std::array<std::uint8_t, 16> out{};
    std::copy(b.begin() + 12, b.end(), out.begin());
    return out;
}

struct CurlDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// The text curl_url_get hands out belongs to the caller, so it is copied and released with
// curl_free. A part the address does not have comes back as nullopt, as does a failed read.
std::optional<std::string> url_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
    char* text = nullptr;
    if (curl_url_get(u, part, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
}

// Curl reports an IPv6 host as "[::1]", while inet_pton accepts only "::1".
std::string strip_brackets(std::string host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}

// One hop, parsed the way curl will use it, with the addresses it may connect to.
struct Hop {
    // Lent to curl as a raw pointer in run_hop, so the Hop must outlive the transfer.
    UrlHandle url;
    std::string host;
    std::string port;
    std::vector<IpAddress> addresses;
    // The host is itself a numeric address, so no name is looked up and run_hop needs no pinning
    // entry.
    bool literal = false;
};

// The order matters: the textual rule comes first, then curl's own parse, then the numeric checks,
// and a name is resolved only when all of these have passed. A returned Hop has at least one
// address, and each one has passed address_allowed.
Result<Hop> check_hop(const std::string& url, const FetchOptions& options) {
    const auto refused = [&] { return fail(fmt::format("izin verilmeyen görsel host/şema: {}", url)); };
    // Without a url_allowed function every address is refused.
    if (!options.url_allowed || !options.url_allowed(url)) return refused();
    Hop hop;
    hop.url.reset(curl_url());
    if (!hop.url || curl_url_set(hop.url.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        return fail(fmt::format("geçersiz görsel adresi: {}", url));
    }
    // The host and scheme as curl itself read them, so that the check and the connection see one address.
    const auto scheme = url_part(hop.url.get(), CURLUPART_SCHEME);
    auto host = url_part(hop.url.get(), CURLUPART_HOST);
    // With CURLU_DEFAULT_PORT an https address that names no port yields 443. The pinning entry
    // needs a port, as curl matches it by host and port together.
    auto port = url_part(hop.url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (scheme != "https" || !host || host->empty() || !port) return refused();
    hop.host = strip_brackets(*host);
    hop.port = *port;
    // Must come before the lookup, because a system resolver may read a form such as 127.1 as a
    // numeric address instead of a name.
    if (is_loose_ipv4(hop.host)) return refused();
    if (auto literal = parse_ip(hop.host)) {
        if (!options.address_allowed(*literal)) return refused();
        hop.addresses.push_back(*literal);
        hop.literal = true;
        return hop;
    }
    auto resolved = options.resolve ? options.resolve(hop.host) : fail("çözümleyici yok");
    if (!resolved)
        return fail(std::move(resolved.error()).context(fmt::format("görsel hostu çözülemedi: {}", hop.host)));
    if (resolved->empty()) return fail(fmt::format("görsel hostu çözülemedi: {}", hop.host));
    // One refused address refuses the whole host, even when the others are public, since curl
    // could choose any address in the list.
    for (const auto& address : *resolved) {
        if (!options.address_allowed(address)) {
            return fail(fmt::format("izin verilmeyen görsel adresi: {} -> {}", hop.host, address.text()));
        }
    }
    hop.addresses = std::move(*resolved);
    return hop;
}

// State of one request, reached by the callbacks through their user pointer and read by run_hop
// afterwards. The two pointers are borrowed and must stay valid until curl_easy_perform returns.
struct Exchange {
    const FetchOptions* options = nullptr;
    const std::vector<IpAddress>* allowed = nullptr;
    long status = 0;
    // True once the current status line is 200 or above. An interim 1xx head keeps it false, so
    // its headers and its blank line are passed over.
    bool final_head = false;
    bool head_complete = false;
    std::optional<std::string> location;
    // Holds the declared length itself because the error message quotes it.
    std::optional<std::uint64_t> declared_too_big;
    bool over_cap = false;
    bool socket_refused = false;
    std::string body;
};

bool is_success(long status) { return status >= 200 && status <= 299; }
bool is_redirect(long status) { return status >= 300 && status <= 399; }

// Curl passes one header line per call. Returning anything but the full length aborts the
// transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    const std::string_view line(data, size * count);
    // A status line starts a new head, so what the previous one left is reset. After a 100 and
    // then a 302, only the 302 and its Location count.
    if (line.starts_with("HTTP/")) {
        long status = 0;
        const auto space = line.find(' ');
        if (space != std::string_view::npos) {
            // Parsing stops at the first non-digit, so "HTTP/1.1 302 Found" gives 302. An
            // unreadable status stays 0, which is neither success nor redirect.
            std::from_chars(line.data() + space + 1, line.data() + line.size(), status);
        }
        ex->status = status;
        ex->final_head = status >= 200;
        ex->location.reset();
        return line.size();
    }
    if (line == "\r\n" || line == "\n") {
        if (ex->final_head) ex->head_complete = true;
        return line.size();
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || !ex->final_head) return line.size();
    std::string name(line.substr(0, colon));
    // Header names are case-insensitive, so "Content-Length" and "content-length" must compare
    // equal.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
        value.remove_suffix(1);
    }
    if (name == "location") ex->location = std::string(value);
    // Checked for 2xx only, as other bodies are dropped anyway. A length that is malformed or
    // overflows 64 bits is passed over here, and the running count in on_body still enforces the
    // cap.
    if (name == "content-length" && is_success(ex->status)) {
        std::uint64_t length = 0;
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
        // A declared size above the cap ends the exchange before any of the body is read.
        if (ec == std::errc{} && end == value.data() + value.size() && length > ex->options->max_bytes) {
            ex->declared_too_big = length;
            return 0;
        }
    }
    return line.size();
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    const std::size_t n = size * count;
    // Only a 2xx body is kept; a redirect's or an error page's is not read.
    if (!is_success(ex->status)) return CURL_WRITEFUNC_ERROR;
    // Tested before appending, so the body never grows past the cap. A body of exactly max_bytes
    // is accepted; one more byte aborts.
    if (ex->body.size() + n > ex->options->max_bytes) {
        ex->over_cap = true;
        return CURL_WRITEFUNC_ERROR;
    }
    ex->body.append(data, n);
    return n;
}

// The last gate: curl opens a socket only to an address that was checked for this hop.
curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
    auto* ex = static_cast<Exchange*>(user);
    std::optional<IpAddress> target;
    if (address->family == AF_INET && address->addrlen >= sizeof(sockaddr_in)) {
        IpAddress ip;
        const auto* in = reinterpret_cast<const sockaddr_in*>(&address->addr);
        // The socket structure holds the address in network byte order, the same layout inet_pton
        // writes in parse_ip. The remaining 12 bytes stay zero, which the whole-array comparison
        // relies on.
        std::memcpy(ip.bytes.data(), &in->sin_addr, 4);
        target = ip;
    } else if (address->family == AF_INET6 && address->addrlen >= sizeof(sockaddr_in6)) {
        IpAddress ip;
        ip.v6 = true;
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address->addr);
        std::memcpy(ip.bytes.data(), &in6->sin6_addr, 16);
        target = ip;
    }
    // An address family other than these two leaves target empty and is refused. The flag fails
    // the hop in run_hop whatever the transfer's own result.
    if (!target || std::find(ex->allowed->begin(), ex->allowed->end(), *target) == ex->allowed->end()) {
        ex->socket_refused = true;
        return CURL_SOCKET_BAD;
    }
    return ::socket(address->family, address->socktype, address->protocol);
}

// Gives curl's "host:port:address,address" form, with IPv6 addresses in brackets because their
// colons would otherwise be ambiguous.
std::string resolve_entry(const Hop& hop) {
    std::string entry = hop.host + ":" + hop.port + ":";
    for (std::size_t i = 0; i < hop.addresses.size(); ++i) {
        if (i > 0) entry += ',';
        const auto& a = hop.addresses[i];
        entry += a.v6 ? "[" + a.text() + "]" : a.text();
    }
    return entry;
}

struct HopAnswer {
    long status = 0;
    std::optional<std::string> location;
    std::string body;
};

// Runs one blocking request without following redirects. A 3xx, 4xx or 5xx answer is returned as a
// HopAnswer for fetch_picture to judge; an error here means that the exchange itself failed or was
// aborted.
Result<HopAnswer> run_hop(const Hop& hop, const FetchOptions& options, std::chrono::milliseconds left) {
    std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    if (!handle) return fail("libcurl bağlantısı oluşturulamadı");
    CURL* curl = handle.get();
    Exchange ex;
    ex.options = &options;
    ex.allowed = &hop.addresses;
    std::unique_ptr<curl_slist, SlistDeleter> pinned;
    // Curl keeps a pointer to this list instead of a copy, so it must live until the transfer
    // ends.
    if (!hop.literal) pinned.reset(curl_slist_append(nullptr, resolve_entry(hop).c_str()));
    char error_buffer[CURL_ERROR_SIZE] = {};

    bool ok = true;
    // After the first option that fails, the rest are skipped and the request is never sent.
    // Values pass through a variadic call, so numeric options must be long, hence 0L and 1L.
    auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(curl, option, value) == CURLE_OK; };
    set(CURLOPT_ERRORBUFFER, error_buffer);
    set(CURLOPT_CURLU, hop.url.get());
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    // An empty proxy switches off the proxies the environment names.
    set(CURLOPT_PROXY, "");
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (options.ca_file) set(CURLOPT_CAINFO, options.ca_file->c_str());
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(left.count()));
    set(CURLOPT_HTTPGET, 1L);
    set(CURLOPT_USERAGENT, "Tavolin");
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_HEADERDATA, &ex);
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, &ex);
    set(CURLOPT_OPENSOCKETFUNCTION, &on_open_socket);
    set(CURLOPT_OPENSOCKETDATA, &ex);
    if (pinned) set(CURLOPT_RESOLVE, pinned.get());
    // A named host without its pinning list is an error, because curl would otherwise resolve the
    // name again by itself.
    if (!ok || (!hop.literal && !pinned)) return fail("görsel isteği hazırlanamadı");

    const CURLcode done = curl_easy_perform(curl);
    // The callbacks' own flags are read before curl's result, which would describe a deliberate
    // abort only as a general write or socket error.
    if (ex.declared_too_big) {
        return fail(fmt::format("görsel çok büyük ({} bayt > {} sınırı)", *ex.declared_too_big, options.max_bytes));
    }
    if (ex.over_cap) return fail(fmt::format("görsel indirilirken boyut limiti aşıldı ({} bayt)", options.max_bytes));
    if (ex.socket_refused) return fail(fmt::format("izin verilmeyen görsel adresi: {}", hop.host));
    // A non-2xx answer was cut off on purpose once its head was in.
    if (done != CURLE_OK && !(ex.head_complete && !is_success(ex.status))) {
        return fail(error_buffer[0] != '\0' ? std::string(error_buffer) : std::string(curl_easy_strerror(done)));
    }
    return HopAnswer{ex.status, std::move(ex.location), std::move(ex.body)};
}

}  // namespace

std::string IpAddress::text() const {
    char buffer[INET6_ADDRSTRLEN] = {};
    inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), buffer, sizeof buffer);
    return buffer;
}

// Copied into a string because inet_pton needs a terminating zero, which a string_view does not
// promise.
std::optional<IpAddress> parse_ip(std::string_view text) {
    const std::string s(text);
    IpAddress ip;
    if (inet_pton(AF_INET, s.c_str(), ip.bytes.data()) == 1) return ip;
    ip.v6 = true;
    if (inet_pton(AF_INET6, s.c_str(), ip.bytes.data()) == 1) return ip;
    return std::nullopt;
}

bool is_loose_ipv4(std::string_view text) {
    const std::string s(text);
    in_addr out{};
    return !s.empty() && inet_aton(s.c_str(), &out) != 0 && !parse_ip(text);
}

bool is_public_address(const IpAddress& address) {
    if (!address.v6) return is_public_v4(address.bytes);
    const auto& b = address.bytes;
    if (auto carried = embedded_v4(b)) return is_public_v4(*carried);
    if ((b[0] & 0xfe) == 0xfc) return false;                  // fc00::/7
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return false;  // fe80::/10
    if (b[0] == 0xff) return false;                           // ff00::/8
    return true;
}

Resolver system_resolver() {
    return [](const std::string& host) -> Result<std::vector<IpAddress>> {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        // Fixing the socket type keeps getaddrinfo from listing each address once per type.
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        if (const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found); rc != 0) {
            return fail(gai_strerror(rc));
        }
        std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(found, &freeaddrinfo);
        std::vector<IpAddress> out;
        for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
            IpAddress ip;
            if (a->ai_family == AF_INET) {
                std::memcpy(ip.bytes.data(), &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr, 4);
            } else if (a->ai_family == AF_INET6) {
                ip.v6 = true;
                std::memcpy(ip.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr, 16);
            } else {
                continue;
            }
            // Drops duplicates while keeping the resolver's order, which is also the order of the
            // pinning entry.
            if (std::find(out.begin(), out.end(), ip) == out.end()) out.push_back(ip);
        }
        return out;
    };
}

Result<std::string> fetch_picture(const std::string& url, const FetchOptions& options) {
    if (auto ready = http::start_curl_once(); !ready) return fail(std::move(ready.error()));
    // Set once for all hops: with 8000 ms, a first hop that takes 3000 ms leaves at most 5000 ms
    // for the rest.
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    std::string current = url;
    for (int hops = 0;; ++hops) {
        auto hop = check_hop(current, options);
        if (!hop) return fail(std::move(hop.error()));
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Zero must not reach curl, which takes a timeout of 0 as no limit. The time spent in
        // check_hop, name lookup included, has already been subtracted.
        if (left.count() <= 0) return fail("görsel indirme zaman aşımına uğradı");
        auto answer = run_hop(*hop, options, left);
        if (!answer) return fail(std::move(answer.error()));
        if (is_success(answer->status)) return std::move(answer->body);
        if (answer->status >= 400 && answer->status <= 599) {
            return fail(fmt::format("HTTP {} {}", answer->status, http::reason_phrase(answer->status)));
        }
        // Reached by a status below 200, by one above 599 and by a 3xx without a target, such as a
        // 304.
        if (!is_redirect(answer->status) || !answer->location || answer->location->empty()) {
            return fail(fmt::format("beklenmeyen görsel yanıtı: HTTP {}", answer->status));
        }
        // hops counts the redirects already followed. With max_redirects at 3, up to four requests
        // are made, and a redirect in the fourth answer is the error.
        if (hops >= options.max_redirects) return fail("görsel adresi çok fazla yönlendirildi");
        // The target, taken relative to this hop's address, goes through the whole check again.
        UrlHandle next(curl_url_dup(hop->url.get()));
        if (!next || curl_url_set(next.get(), CURLUPART_URL, answer->location->c_str(), 0) != CURLUE_OK) {
            return fail(fmt::format("geçersiz yönlendirme: {}", *answer->location));
        }
        // Reads the joined address back as full text, so that url_allowed sees an absolute address
        // even when Location was only a path.
        auto target = url_part(next.get(), CURLUPART_URL);
        if (!target) return fail(fmt::format("geçersiz yönlendirme: {}", *answer->location));
        current = std::move(*target);
    }
}

}  // namespace tavolin::images
