/*
 * Runs HTTP requests over libcurl, either collecting the whole answer or handing its body over in
 * chunks. Both ways build a fresh easy handle through the same preparation step, and curl then
 * calls back into the header and body functions, which fill an exchange record on the caller's
 * stack. Whether the final head was complete decides how a break is reported: before it the call
 * fails, after it the answer is returned with the error attached. The process-wide start of curl
 * runs before a client is made. Lookup of reason phrases and form encoding stand apart and touch
 * no connection.
 */
#include "core/util/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include "core/util/text.hpp"

namespace tavolin::http {

namespace {

// The size test comes first because std::equal reads as many characters from `b` as `a` has. The
// casts are needed since tolower is undefined for negative char values.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// A CR or LF inside a header value would end that header line, and what follows would be sent as a
// line of its own.
bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// Filled by on_header while curl runs and read once it returns, or between steps when streaming.
struct Exchange {
    Response response;
    // The head of the current answer; a 1xx head ("100 Continue") is followed by the real one.
    bool in_final_head = false;
    // Set at the blank line that ends a head of status 200 or above; from then on a failure
    // concerns only the body.
    bool head_complete = false;
};

// curl takes any return value other than the number of bytes offered as an error and aborts the
// transfer.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    exchange->response.body.append(data, size * count);
    return size * count;
}

// curl calls this once for each header line, line end included and without a terminating NUL,
// hence the view with an explicit length. The status line, the blank line and "Name: value" lines
// are told apart here; a line without a colon is passed over.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // "HTTP/1.1 200 OK": a new head starts; an earlier interim head is forgotten.
        exchange->response.headers.clear();
        // The digits after the first blank are the status: "HTTP/1.1 404 Not Found" gives 404. A
        // line without them gives 0, which does not count as a final head.
        const auto space = line.find(' ');
        long status = 0;
        if (space != std::string_view::npos) {
            for (std::size_t i = space + 1; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i) {
                status = status * 10 + (line[i] - '0');
            }
        }
        exchange->response.status = status;
        exchange->in_final_head = status >= 200;
        return line.size();
    }
    // The blank line after "100 Continue" is ignored, as in_final_head is still false; the one
    // after the following "200 OK" completes the head.
    if (line == "\r\n" || line == "\n") {
        if (exchange->in_final_head) {
            exchange->head_complete = true;
        }
        return line.size();
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        // Only the first colon separates, so a value such as "10:30" stays whole. The piece passed
        // to trim still has the leading blank and the line end.
        std::string value = trim(line.substr(colon + 1));
        exchange->response.headers.push_back(Header{std::string(line.substr(0, colon)), std::move(value)});
    }
    return line.size();
}

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The detail buffer says more than the code, but curl may leave it empty; then the general text of
// the code is used. The text is copied, so the error outlives the buffer.
Error curl_error(CURLcode code, const char* detail) {
    std::string text = detail != nullptr && detail[0] != '\0' ? std::string(detail) : curl_easy_strerror(code);
    return Error(std::move(text));
}

}  // namespace

// curl_global_init is not thread-safe on every build: done once, before the first handle.
Status start_curl_once() {
    // The outcome is kept with the flag: threads arriving during the first call wait for it, and a
    // failed start is not tried again but reported to every later caller.
    static std::once_flag once;
    static CURLcode result = CURLE_OK;
    std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (result != CURLE_OK) {
        return fail(Error(curl_easy_strerror(result)).context("libcurl başlatılamadı"));
    }
    return {};
}

std::optional<std::string> Response::header(std::string_view name) const {
    for (const auto& h : headers) {
        if (equals_ignoring_case(h.name, name)) {
            return h.value;
        }
    }
    return std::nullopt;
}

Result<std::string> Response::text() const {
    // A broken body is an error here even if part of it came; a caller who wants that part reads
    // `body` directly.
    if (body_error) {
        return fail(*body_error);
    }
    return to_valid_utf8(body);
}

// The constructor is private, so a new client comes only from here, with curl started and the
// options checked.
Result<Client> Client::create(ClientOptions options) {
    if (auto ready = start_curl_once(); !ready) {
        return fail(ready.error());
    }
    if (has_line_break(options.user_agent)) {
        return fail("kullanıcı aracısı satır sonu içeremez");
    }
    // Zero has to be refused because libcurl reads a time-out of 0 as no limit for the exchange.
    if (options.timeout.count() <= 0) {
        return fail("zaman aşımı sıfırdan büyük olmalı");
    }
    return Client(std::move(options));
}

namespace {

// One easy handle set up for a request, with what it points into.
struct Prepared {
    // curl stores bare pointers to the header list and the error buffer, so this object must stay
    // in place and alive until the transfer is over. Both callers keep it as a local and pass it
    // by reference.
    std::unique_ptr<CURL, CurlDeleter> handle;
    std::unique_ptr<curl_slist, SlistDeleter> header_list;
    char error_buffer[CURL_ERROR_SIZE] = {};
};

// Runs before a handle is made. A colon in a name is refused because the receiver splits at the
// first one: name "A:B" with value "c" would arrive as header "A" with value "B: c".
Status check_request(const Request& request) {
    for (const auto& h : request.headers) {
        if (has_line_break(h.name) || has_line_break(h.value) || h.name.find(':') != std::string::npos) {
            return fail(fmt::format("geçersiz başlık: {}", h.name));
        }
    }
    // The message leaves the token out, so it cannot reach a log or the screen that way.
    if (request.bearer_token && has_line_break(*request.bearer_token)) {
        return fail("geçersiz yetki belirteci");
    }
    return {};
}

// `timeout` of none leaves the exchange without an overall limit.
Status prepare(Prepared& p, const Request& request, const std::string& user_agent, long connect_timeout_ms,
               std::optional<long> timeout_ms, curl_write_callback on_write, void* write_data, Exchange& exchange) {
    if (auto checked = check_request(request); !checked) return checked;
    p.handle.reset(curl_easy_init());
    if (!p.handle) {
        return fail("libcurl bağlantısı oluşturulamadı");
    }
    CURL* curl = p.handle.get();

    auto add_header = [&](const std::string& line) {
        curl_slist* next = curl_slist_append(p.header_list.get(), line.c_str());
        // On null the old list is untouched and still owned. On success curl returns the head of
        // the list, which is the same pointer once the list is not empty; reset without release
        // would then free the list just extended.
        if (next != nullptr) {
            (void)p.header_list.release();
            p.header_list.reset(next);
        }
        return next != nullptr;
    };
    bool headers_ok = true;
    for (const auto& h : request.headers) {
        headers_ok = headers_ok && add_header(h.name + ": " + h.value);
    }
    if (request.bearer_token) {
        headers_ok = headers_ok && add_header("Authorization: Bearer " + *request.bearer_token);
    }
    // curl would otherwise announce a body with "Expect: 100-continue" and wait for the server's go-ahead.
    headers_ok = headers_ok && add_header("Expect:");
    if (!headers_ok) {
        return fail("istek başlıkları hazırlanamadı");
    }

    bool set_ok = true;
    // After the first option that fails the rest are skipped, and the single check at the end
    // reports it. The generic `value` keeps the type given, which matters because curl_easy_setopt
    // is variadic: a number must arrive as long or curl_off_t, hence 1L and the casts.
    auto set = [&](CURLoption option, auto value) {
        set_ok = set_ok && curl_easy_setopt(curl, option, value) == CURLE_OK;
    };
    set(CURLOPT_ERRORBUFFER, p.error_buffer);
    set(CURLOPT_URL, request.url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    // Signals cannot interrupt name resolution on worker threads; the time-out still holds.
    set(CURLOPT_NOSIGNAL, 1L);
    // Only send passes a limit; a stream may stay open as long as chunks keep coming.
    if (timeout_ms) set(CURLOPT_TIMEOUT_MS, *timeout_ms);
    set(CURLOPT_CONNECTTIMEOUT_MS, connect_timeout_ms);
    if (!user_agent.empty()) {
        set(CURLOPT_USERAGENT, user_agent.c_str());
    }
    set(CURLOPT_ACCEPT_ENCODING, "");
    set(CURLOPT_HTTPHEADER, p.header_list.get());
    set(CURLOPT_WRITEFUNCTION, on_write);
    set(CURLOPT_WRITEDATA, write_data);
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_HEADERDATA, &exchange);
    // CURLOPT_CUSTOMREQUEST changes only the word sent. What curl does about a body follows from
    // the options below, so a PUT with a body is set up like a POST and sent under its own name.
    if (request.method == "GET") {
        set(CURLOPT_HTTPGET, 1L);
    } else {
        set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    // curl does not copy these bytes, so `request` must live until the transfer ends; send and
    // stream block until then. The explicit size lets a body contain NUL bytes. A POST without a
    // body gets size 0, so that curl does not look for data elsewhere.
    if (request.body) {
        set(CURLOPT_POSTFIELDS, request.body->data());
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    } else if (request.method == "POST") {
        set(CURLOPT_POSTFIELDS, "");
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    }
    if (!set_ok) {
        return fail("istek hazırlanamadı");
    }
    return {};
}

// `head_seen` records that the body callback has dealt with the head, unlike
// `exchange.head_complete`, which says that it arrived. `refused` keeps a refusal by on_head apart
// from a real write error.
struct StreamState {
    Exchange exchange;
    const StreamHandlers* handlers = nullptr;
    std::chrono::steady_clock::time_point last_chunk;
    bool head_seen = false;
    bool refused = false;
};

std::size_t on_stream_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* state = static_cast<StreamState*>(user);
    // The first piece of the body is the moment to show the head, as all its headers are in by
    // then. Returning the error code makes curl end the transfer before any chunk is handed on.
    if (!state->head_seen) {
        state->head_seen = true;
        if (state->handlers->on_head && !state->handlers->on_head(state->exchange.response)) {
            state->refused = true;
            return CURL_WRITEFUNC_ERROR;
        }
    }
    // Taken before on_chunk runs, so the time the handler itself needs counts towards the idle
    // limit.
    state->last_chunk = state->handlers->now();
    if (state->handlers->on_chunk) state->handlers->on_chunk(std::string_view(data, size * count));
    return size * count;
}

}  // namespace

Result<Response> Client::send(const Request& request) const {
    Prepared prepared;
    Exchange exchange;
    const long timeout_ms = static_cast<long>(options_.timeout.count());
    // The same time-out bounds connecting and the whole exchange. `exchange` is given twice, for
    // the body callback and for the header callback.
    if (auto ready =
            prepare(prepared, request, options_.user_agent, timeout_ms, timeout_ms, &on_body, &exchange, exchange);
        !ready) {
        return fail(std::move(ready.error()));
    }

    const CURLcode performed = curl_easy_perform(prepared.handle.get());
    if (performed != CURLE_OK) {
        Error error = curl_error(performed, prepared.error_buffer);
        // If a 200 announces 1000 bytes and the time-out comes after 300, the caller gets a
        // response with status 200, those 300 bytes and `body_error` set. Without a complete head
        // there is no status to return, so the call fails.
        if (!exchange.head_complete) {
            return fail(std::move(error));
        }
        exchange.response.body_error = std::move(error);
    }
    return std::move(exchange.response);
}

Result<StreamResult> Client::stream(const Request& request, const StreamHandlers& handlers) const {
    struct MultiDeleter {
        void operator()(CURLM* m) const { curl_multi_cleanup(m); }
    };
    Prepared prepared;
    StreamState state;
    state.handlers = &handlers;
    const long connect_ms = static_cast<long>(options_.timeout.count());
    if (auto ready = prepare(prepared, request, options_.user_agent, connect_ms, std::nullopt, &on_stream_body, &state,
                             state.exchange);
        !ready) {
        return fail(std::move(ready.error()));
    }
    // Declared after `prepared`, so it is destroyed first, while the easy handle still exists. The
    // multi interface is used because curl_easy_perform would not return between chunks to look at
    // the stop token and the idle limit.
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!multi || curl_multi_add_handle(multi.get(), prepared.handle.get()) != CURLM_OK) {
        return fail("libcurl bağlantısı oluşturulamadı");
    }
    CURL* easy = prepared.handle.get();

    StreamResult result;
    std::optional<CURLcode> finished;
    bool head_timed = false;
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            // A failure of the multi handle is treated like a finished transfer with an error and
            // takes the same path below.
            finished = CURLE_FAILED_INIT;
        }
        int left = 0;
        // The transfer's own result comes only through this queue; curl_multi_perform reports just
        // the state of the multi handle.
        while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
            if (msg->msg == CURLMSG_DONE) finished = msg->data.result;
        }
        // Tested before the stop token, so an answer that has already ended is reported as
        // finished even if a stop came meanwhile.
        if (finished || running == 0) break;
        if (handlers.stop.stop_requested()) {
            result.end = StreamEnd::stopped;
            break;
        }
        // The idle limit counts only once the answer's head is in; before that the connect time-out holds.
        if (state.exchange.head_complete) {
            // The clock starts when the head is first found complete. Otherwise `last_chunk` would
            // still hold its default, and the limit would seem long exceeded before the first
            // chunk.
            if (!head_timed) {
                head_timed = true;
                state.last_chunk = handlers.now();
            }
            if (handlers.idle.count() > 0 && handlers.now() - state.last_chunk >= handlers.idle) {
                result.end = StreamEnd::idle;
                break;
            }
        }
        // Returns early when the socket has something and after 100 ms at the latest, which bounds
        // how late a stop or the idle limit is noticed.
        curl_multi_poll(multi.get(), nullptr, 0, 100, nullptr);
    }
    curl_multi_remove_handle(multi.get(), easy);

    // Comes first because a refusal also ends the transfer with a write error, which the next
    // branch would report as a broken read.
    if (state.refused) {
        result.end = StreamEnd::refused;
    } else if (finished && *finished != CURLE_OK) {
        Error error = curl_error(*finished, prepared.error_buffer);
        if (!state.exchange.head_complete) return fail(std::move(error));
        // `end` stays `finished` here, so a caller must look at `read_error` to tell a whole body
        // from a broken one.
        result.read_error = std::move(error);
    } else if (!state.exchange.head_complete && result.end != StreamEnd::stopped) {
        return fail("yanit alinamadi");
    }
    // A head without a body never reached the body callback.
    if (!state.head_seen && state.exchange.head_complete && handlers.on_head && result.end == StreamEnd::finished) {
        (void)handlers.on_head(state.exchange.response);
    }
    // After a stop before the head, the status may still be 0. The body is empty in any case, as
    // its bytes went to on_chunk.
    result.head = std::move(state.exchange.response);
    return result;
}

Result<Response> Client::post_json(std::string url, const nlohmann::json& body, std::vector<Header> headers,
                                   std::optional<std::string> bearer_token) const {
    Request request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers = std::move(headers);
    // Added behind the caller's headers without looking for the same name, so a caller should not
    // pass these two itself.
    request.headers.push_back(Header{"Content-Type", "application/json"});
    request.headers.push_back(Header{"Accept", "application/json"});
    // With the default handler dump throws on a string that is not UTF-8; `replace` puts U+FFFD in
    // its place and the request still goes out.
    request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    request.bearer_token = std::move(bearer_token);
    return send(request);
}

Result<Response> Client::get(std::string url, std::vector<Header> headers,
                             std::optional<std::string> bearer_token) const {
    Request request;
    request.method = "GET";
    request.url = std::move(url);
    request.headers = std::move(headers);
    request.bearer_token = std::move(bearer_token);
    return send(request);
}

std::string_view reason_phrase(long status) {
    switch (status) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 418:
            return "I'm a teapot";
        case 421:
            return "Misdirected Request";
        case 422:
            return "Unprocessable Entity";
        case 423:
            return "Locked";
        case 424:
            return "Failed Dependency";
        case 425:
            return "Too Early";
        case 426:
            return "Upgrade Required";
        case 428:
            return "Precondition Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 451:
            return "Unavailable For Legal Reasons";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        case 506:
            return "Variant Also Negotiates";
        case 507:
            return "Insufficient Storage";
        case 508:
            return "Loop Detected";
        case 510:
            return "Not Extended";
        case 511:
            return "Network Authentication Required";
        default:
            // An empty view whose data() is null, so it must not be passed on as a C string.
            return {};
    }
}

std::string form_encode(std::span<const std::pair<std::string, std::string>> pairs) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    auto put = [&out](std::string_view text) {
        for (const char ch : text) {
            // Unsigned, so that the shift below gives an index from 0 to 15 for bytes above 7F
            // too. "çay 1" becomes "%C3%A7ay+1": the two bytes of "ç" are encoded one by one.
            const auto c = static_cast<unsigned char>(ch);
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
                c == '.' || c == '_') {
                out += ch;
            } else if (c == ' ') {
                out += '+';
            } else {
                out += '%';
                out += kHex[c >> 4];
                out += kHex[c & 0x0F];
            }
        }
    };
    for (const auto& [key, value] : pairs) {
        // Serves as the test for the first pair, since even an empty key and value leave "=" in
        // `out`.
        if (!out.empty()) out += '&';
        put(key);
        out += '=';
        put(value);
    }
    return out;
}

}  // namespace tavolin::http
