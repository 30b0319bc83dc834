/*
 * Runs a real IpcServer inside the test process and speaks to it over loopback, through httplib's
 * client or, where that would not send the request, through raw sockets. The tests cover the
 * limits on request heads, the Host, Origin and token checks, and then the pages, commands, shell
 * facilities and event streams behind them. A command's result travels as ok or err inside an HTTP
 * 200, so other statuses speak of the request and not of the command. Each start brings a new
 * token, so headers must be built after the last start.
 */
#include "app/ipc/ipc_server.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback_socket.hpp"

namespace tavolin::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::closed_unanswered;
using test::connect_loopback;
using test::receive_until;
using test::send_all;

std::string not_found(std::string_view name) { return fmt::format("Komut bulunamadı: {}", name); }

// The search goes on behind the inserted text, so a replacement that contains the pattern is not
// expanded again. The pattern must not be empty: it would be found at every position and the loop
// would not end.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
    for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
        s.replace(at, from.size(), to);
    }
    return s;
}

// One request over a fresh socket, for what httplib's client will not send; answers the head of the answer.
std::string raw_response_head(std::uint16_t port, const std::string& request) {
    const int fd = connect_loopback(port);
    if (fd < 0) return "connect failed";
    send_all(fd, request);
    auto got = receive_until(fd, "\r\n\r\n");
    ::close(fd);
    // If the head never became complete, find gives npos and substr returns everything that did
    // arrive, so a cut-off answer still shows up in the failed comparison.
    return got.substr(0, got.find("\r\n\r\n"));
}

std::string raw_status_line(std::uint16_t port, const std::string& request) {
    auto head = raw_response_head(port, request);
    return head.substr(0, head.find("\r\n"));
}

// A running server with five scripted commands behind it: echo and fail answer at once, later
// answers from another thread, drop releases its reply and hang keeps it. The server calls invoke
// from its own threads, not from the test's.
class IpcServerTest : public ::testing::Test {
protected:
    void SetUp() override { start_server({}); }

    // The server stops before the repliers are joined, so that no new call adds a thread while the
    // list is walked. Every thread has to be joined, since destroying a joinable std::thread ends
    // the process.
    void TearDown() override {
        clients_.clear();
        server_->stop();
        for (auto& t : repliers_) t.join();
    }

    // Replaces the running server. The hooks and the hub are set here and overwrite what the
    // caller put there; all other options stay as given. Afterwards port_ and the token belong to
    // the new server, so clients made earlier are of no use for it.
    void start_server(IpcOptions options) {
        if (server_) server_->stop();
        // The lambda owns the reply and only lends it to invoke. A branch that neither answers nor
        // moves it away therefore releases it when the lambda returns, which is all that drop
        // needs.
        options.invoke = [this](std::string name, json args, InvokeReply reply) { return invoke(name, args, reply); };
        options.not_found_error = not_found;
        options.events = hub_;
        server_ = std::make_unique<IpcServer>(std::move(options));
        auto port = server_->start();
        ASSERT_TRUE(port) << port.error().full();
        port_ = *port;
    }

    // The result says whether the command exists, not whether it succeeded: false makes the server
    // answer with the not-found text, while a failure goes through the reply as an unexpected
    // string.
    bool invoke(const std::string& name, const json& args, InvokeReply& reply) {
        if (name == "echo") {
            reply(args);
        } else if (name == "fail") {
            reply(std::unexpected(std::string("Masa bulunamadı")));
        } else if (name == "later") {
            // Answers from another thread, after the dispatch call has returned.
            auto returned = std::make_shared<std::promise<void>>();
            // The thread holds the future, which keeps the shared state alive after the local
            // promise is gone, so it can still be waiting when invoke has returned.
            repliers_.emplace_back([f = returned->get_future(), r = std::move(reply), args]() mutable {
                f.wait();
                r(args.value("x", json()));
            });
            returned->set_value();
        } else if (name == "drop") {
            // The reply is released unanswered.
        } else if (name == "hang") {
            // The stored reply stays alive without an answer, which keeps the caller's request
            // open. The notification tells the test that the call has arrived.
            std::lock_guard lock(held_mu_);
            held_.push_back(std::move(reply));
            held_cv_.notify_all();
        } else {
            return false;
        }
        return true;
    }

    // Makes a new client on each call and keeps it until TearDown. The clients are held by pointer
    // so that a returned reference stays valid when the vector grows.
    httplib::Client& client(httplib::Headers headers = {}) {
        auto& c = clients_.emplace_back(std::make_unique<httplib::Client>("127.0.0.1", port_));
        c->set_connection_timeout(5);
        c->set_read_timeout(10);
        c->set_default_headers(std::move(headers));
        return *c;
    }
    httplib::Headers bearer() const { return {{"Authorization", "Bearer " + server_->token()}}; }
    httplib::Client& authed() { return client(bearer()); }

    // Runs a command with the right token and returns the parsed body. Status 200 is expected for
    // failures too, because the body tells ok from err; a request that got no answer comes back as
    // a transport object that matches neither.
    json invoke_json(const std::string& command, const std::string& body) {
        auto res = authed().Post("/ipc/invoke/" + command, body, "application/json");
        if (!res) return {{"transport", httplib::to_string(res.error())}};
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
        return json::parse(res->body);
    }

    // Puts in the values that exist only once the server runs. {short} is the token without its
    // last character, 63 of 64. Other braces, such as those of a JSON body, pass unchanged.
    std::string fill(std::string s) const {
        s = replace_all(std::move(s), "{port}", std::to_string(port_));
        s = replace_all(std::move(s), "{short}", server_->token().substr(0, 63));
        return replace_all(std::move(s), "{token}", server_->token());
    }

    // Shared by every server that the fixture starts, so a test can emit events and count streams
    // here without asking the server.
    std::shared_ptr<EventHub> hub_ = std::make_shared<EventHub>();
    std::unique_ptr<IpcServer> server_;
    std::uint16_t port_ = 0;
    std::vector<std::unique_ptr<httplib::Client>> clients_;
    std::vector<std::thread> repliers_;
    // Guards held_, which a server thread fills in invoke while the test waits on held_cv_.
    std::mutex held_mu_;
    std::condition_variable held_cv_;
    std::vector<InvokeReply> held_;
};

TEST_F(IpcServerTest, BindsLoopbackWithAFreshTokenPerStart) {
    EXPECT_NE(port_, 0);
    // The token is 64 lowercase hex digits, which is 32 bytes written out.
    EXPECT_EQ(server_->token().size(), 64u);
    EXPECT_EQ(server_->token().find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(server_->ui_address(), fmt::format("http://127.0.0.1:{}/?t={}", port_, server_->token()));
    const auto first = server_->token();
    // A second server in the same process must not take over the first one's token.
    start_server({});
    EXPECT_NE(server_->token(), first);
}

// The headers of one request and the status it must get: 200 when let in, 401 without the right
// token, 403 for a Host or Origin that is not the server's own.
struct AccessCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;  // {port} and {token} are filled in
    int status;
};

class IpcAccessTest : public IpcServerTest, public ::testing::WithParamInterface<AccessCase> {};

// Every case against a page, a command and a shell facility, so no road is left open.
TEST_P(IpcAccessTest, PagesAndCommandsAnswerAlike) {
    httplib::Headers headers;
    for (const auto& [key, value] : GetParam().headers) headers.emplace(key, fill(value));
    auto page = client(headers).Get("/");
    auto command = client(headers).Post("/ipc/invoke/echo", "{}", "application/json");
    auto shell = client(headers).Post("/ipc/shell/updater/check", "{}", "application/json");
    ASSERT_TRUE(page && command && shell);
    EXPECT_EQ(page->status, GetParam().status);
    EXPECT_EQ(command->status, GetParam().status);
    EXPECT_EQ(shell->status, GetParam().status);
    // A refusal has no body on any of the three routes, so the caller learns nothing beyond the
    // status.
    if (GetParam().status != 200) {
        EXPECT_EQ(page->body, "");
        EXPECT_EQ(command->body, "");
        EXPECT_EQ(shell->body, "");
    }
}

// A std::string rather than a literal, so that + can join it to a generated value.
const std::string B = "Bearer ";
// Each refused case differs from a good one in one point. Sending 63 of the 64 characters catches
// a comparison over the shorter length, and a digit in front of the token catches a search for it
// anywhere in the cookie. The foreign Host and Origin cases carry the right token, so the 403 is
// due to that header alone. Without a token a foreign Host still gives 403 and not 401, so Host is
// judged first.
INSTANTIATE_TEST_SUITE_P(
    Cases, IpcAccessTest,
    ::testing::Values(
        AccessCase{"no_token", {}, 401}, AccessCase{"wrong_bearer", {{"Authorization", B + std::string(64, '0')}}, 401},
        AccessCase{"bearer_prefix_of_token", {{"Authorization", "Bearer {short}"}}, 401},
        AccessCase{"bearer", {{"Authorization", "Bearer {token}"}}, 200},
        AccessCase{"bearer_other_scheme", {{"Authorization", "Basic {token}"}}, 401},
        AccessCase{"cookie", {{"Cookie", "tavolin_{port}={token}"}}, 200},
        AccessCase{"cookie_among_others", {{"Cookie", "a=b; tavolin_{port}={token}; c=d"}}, 200},
        AccessCase{"cookie_wrong_token", {{"Cookie", "tavolin_{port}=0{token}"}}, 401},
        AccessCase{"cookie_of_another_port", {{"Cookie", "tavolin_1={token}"}}, 401},
        AccessCase{"token_as_bare_cookie_value", {{"Cookie", "{token}"}}, 401},
        AccessCase{"host_localhost", {{"Authorization", "Bearer {token}"}, {"Host", "localhost:{port}"}}, 200},
        AccessCase{"host_foreign", {{"Authorization", "Bearer {token}"}, {"Host", "evil.example:{port}"}}, 403},
        AccessCase{"host_without_port", {{"Authorization", "Bearer {token}"}, {"Host", "127.0.0.1"}}, 403},
        AccessCase{"host_foreign_without_token", {{"Host", "evil.example"}}, 403},
        AccessCase{"origin_own", {{"Authorization", "Bearer {token}"}, {"Origin", "http://127.0.0.1:{port}"}}, 200},
        AccessCase{
            "origin_own_localhost", {{"Authorization", "Bearer {token}"}, {"Origin", "http://localhost:{port}"}}, 200},
        AccessCase{"origin_foreign", {{"Authorization", "Bearer {token}"}, {"Origin", "http://evil.example"}}, 403},
        AccessCase{"origin_other_port", {{"Authorization", "Bearer {token}"}, {"Origin", "http://127.0.0.1:1"}}, 403},
        AccessCase{"origin_https", {{"Authorization", "Bearer {token}"}, {"Origin", "https://127.0.0.1:{port}"}}, 403},
        AccessCase{"origin_null", {{"Authorization", "Bearer {token}"}, {"Origin", "null"}}, 403}),
    [](const auto& info) { return std::string(info.param.name); });

// The target is requested with the token in its t parameter; the location is where the answer must
// send the browser.
struct ExchangeCase {
    const char* name;
    const char* target;
    const char* location;
};

class IpcExchangeTest : public IpcServerTest, public ::testing::WithParamInterface<ExchangeCase> {};

TEST_P(IpcExchangeTest, RightTokenSetsTheCookieAndRedirectsWithoutTheQuery) {
    // This client sends no credentials in its headers, so the token in the query is all it has to
    // show.
    auto res = client().Get(fill(GetParam().target));
    ASSERT_TRUE(res);
    EXPECT_TRUE(res->status == 302 || res->status == 303) << res->status;
    // The query is dropped whole and not just its token: /a/b?x=1&t=... leads to /a/b.
    EXPECT_EQ(res->get_header_value("Location"), GetParam().location);
    EXPECT_EQ(res->get_header_value("Set-Cookie"), fill("tavolin_{port}={token}; HttpOnly; SameSite=Strict; Path=/"));

    // The cookie alone now opens pages and commands.
    const httplib::Headers cookie{{"Cookie", fill("tavolin_{port}={token}")}};
    auto page = client(cookie).Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
}

// A browser reads a Location that begins with two slashes as the name of a host. In the last case
// //evil.example/x must therefore come back with a single slash, as a path on this server.
INSTANTIATE_TEST_SUITE_P(Targets, IpcExchangeTest,
                         ::testing::Values(ExchangeCase{"root", "/?t={token}", "/"},
                                           ExchangeCase{"splash", "/splashscreen.html?t={token}", "/splashscreen.html"},
                                           ExchangeCase{"other_query", "/a/b?x=1&t={token}", "/a/b"},
                                           // Never a redirect to another site.
                                           ExchangeCase{"double_slash", "//evil.example/x?t={token}",
                                                        "/evil.example/x"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(IpcServerTest, ExchangeWithAWrongTokenIsRefusedWithoutACookie) {
    // Nothing, too short, and one character too long: {token}0 has 65 characters and must not pass
    // because its first 64 are right.
    for (const char* target : {"/?t=", "/?t=abc", "/?t={token}0"}) {
        auto res = client().Get(fill(target));
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 401) << target;
        EXPECT_FALSE(res->has_header("Set-Cookie")) << target;
    }
    // The right token is no help under a foreign Host: the answer is 403 and no cookie is handed
    // out.
    auto foreign = client({{"Host", "evil.example"}}).Get(fill("/?t={token}"));
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->status, 403);
    EXPECT_FALSE(foreign->has_header("Set-Cookie"));
}

TEST_F(IpcServerTest, CommandAnswersOkWithTheValue) {
    const json args = {{"orderId", 7}, {"note", "çay şekersiz"}, {"items", {1, 2.5, nullptr}}};
    EXPECT_EQ(invoke_json("echo", args.dump()), json({{"ok", args}}));
    // An empty body counts as an empty object, so a command without arguments needs no body.
    EXPECT_EQ(invoke_json("echo", ""), json({{"ok", json::object()}}));
}

// Written by hand because httplib's client adds a Content-Length to a POST. The server must take
// the missing length as no body, neither waiting for one nor refusing the request.
TEST_F(IpcServerTest, PostWithoutALengthHasAnEmptyBody) {
    EXPECT_EQ(raw_status_line(port_, fill("POST /ipc/invoke/echo HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                                          "Authorization: Bearer {token}\r\n\r\n")),
              "HTTP/1.1 200 OK");
}

TEST_F(IpcServerTest, CommandAnswersErrWithTheHandlersText) {
    EXPECT_EQ(invoke_json("fail", "{}"), json({{"err", "Masa bulunamadı"}}));
}

TEST_F(IpcServerTest, ReplyFromAnotherThreadIsWaitedFor) {
    EXPECT_EQ(invoke_json("later", R"({"x":[1,2]})"), json({{"ok", {1, 2}}}));
}

TEST_F(IpcServerTest, ReplyDroppedUnansweredEndsTheCallWithAnError) {
    // The handler took the command but let its reply go. The page gets an err that names the
    // command instead of waiting for an answer that cannot come.
    const auto answer = invoke_json("drop", "{}");
    ASSERT_TRUE(answer.contains("err")) << answer;
    EXPECT_NE(answer["err"].get<std::string>().find("drop"), std::string::npos);
}

TEST_F(IpcServerTest, ArgumentsThatAreNotAnObjectAnswerErr) {
    // Valid JSON of another type is refused like broken text, and so are a repeated key and a
    // second document behind the first. The single blank at the end is not an empty body, so it
    // does not count as an empty object.
    for (const char* body : {"[1,2]", "42", "\"text\"", "null", "not json", "{\"a\":1,\"a\":2}", "{} {}", " "}) {
        const auto answer = invoke_json("echo", body);
        ASSERT_TRUE(answer.contains("err")) << body << " -> " << answer;
        EXPECT_NE(answer["err"].get<std::string>().find("JSON nesnesi"), std::string::npos) << answer;
    }
}

TEST_F(IpcServerTest, UnknownCommandAnswersTheNotFoundErrorNamingIt) {
    // The path as sent, then the name the error must quote. Command names are case-sensitive, %20
    // is decoded before the lookup, and a slash stays part of the name.
    const std::pair<const char*, const char*> cases[] = {
        {"echoo", "echoo"}, {"ECHO", "ECHO"}, {"%20echo", " echo"}, {"", ""}, {"echo/x", "echo/x"}};
    for (const auto& [path, name] : cases) {
        EXPECT_EQ(invoke_json(path, "{}"), json({{"err", not_found(name)}})) << path;
    }
}

// The page's update check runs on every load: an unbuilt facility must answer like a command, not fail the request.
TEST_F(IpcServerTest, ShellFacilityNotBuiltAnswersErrNamingIt) {
    // The fixture gives the server no shell facilities, so every name here is unknown, with or
    // without a slash in it.
    for (const char* facility : {"updater/check", "restart", "version"}) {
        auto res = authed().Post(std::string("/ipc/shell/") + facility, "{}", "application/json");
        ASSERT_TRUE(res) << facility;
        EXPECT_EQ(res->status, 200) << facility;
        EXPECT_EQ(json::parse(res->body), json({{"err", std::string("kabuk işlevi yok: ") + facility}}));
    }
    // The arguments are judged before the name: a body that is not an object is refused for that,
    // even though the facility does not exist either.
    auto bad = authed().Post("/ipc/shell/restart", "[1]", "application/json");
    ASSERT_TRUE(bad);
    EXPECT_NE(json::parse(bad->body)["err"].get<std::string>().find("JSON nesnesi"), std::string::npos);
}

TEST_F(IpcServerTest, ReservedAndUnknownPathsAreNotServed) {
    auto& c = authed();
    // The token is right and echo exists, but GET does not run a command: under /ipc these paths
    // are 404 like a page that does not exist.
    for (const char* path : {"/ipc/shell/version", "/ipc/invoke/echo", "/ipc", "/ipc/", "/nope.html"}) {
        auto res = c.Get(path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 404) << path;
    }
    // A POST outside /ipc is refused for its method, with 405, not for its path.
    auto post = c.Post("/index.html", "{}", "application/json");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, 405);
}

TEST_F(IpcServerTest, PlaceholderPageCarriesAPolicy) {
    // No page handler is set by the fixture, so this page comes from the server itself.
    auto res = authed().Get("/");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_TRUE(res->has_header("Content-Security-Policy"));
}

TEST_F(IpcServerTest, PagesComeFromThePageHandlerWithTheirHeaders) {
    IpcOptions options;
    // The handler answers nullopt for a page it does not have, and the server turns that into a
    // 404. This holds for / as well: once a handler is set, the server's own page no longer stands
    // in.
    options.pages = [](const PageRequest& req) -> std::optional<Page> {
        if (req.path != "/app.js") return std::nullopt;
        return Page{200,
                    "text/javascript",
                    std::string("\x0b\x02\x80pre-compressed", 17),
                    {{"Content-Encoding", "br"}, {"Content-Security-Policy", "default-src 'self'"}}};
    };
    start_server(std::move(options));
    // Built after start_server, because the token has changed with it.
    auto& c = client({{"Authorization", "Bearer " + server_->token()}, {"Accept-Encoding", "gzip, br"}});
    // The body is not real Brotli data, just three bytes and the 14 characters of pre-compressed,
    // 17 in all. The client must hand it over as received instead of trying to unpack it.
    c.set_decompress(false);
    auto res = c.Get("/app.js");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    // Already compressed: sent as it is, not compressed a second time.
    EXPECT_EQ(res->get_header_value_count("Content-Encoding"), 1u);
    EXPECT_EQ(res->get_header_value("Content-Encoding"), "br");
    EXPECT_EQ(res->body, std::string("\x0b\x02\x80pre-compressed", 17));
    EXPECT_EQ(res->get_header_value("Content-Security-Policy"), "default-src 'self'");
    auto missing = c.Get("/");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
}

TEST_F(IpcServerTest, BodiesAboveTheLimitAreRefused) {
    // 16,777,216 bytes. In the first request {} and limit - 1 blanks make limit + 1 bytes, so the
    // declared length is true and only its size can be the reason for the refusal.
    constexpr std::size_t limit = 16 * 1024 * 1024;
    const auto head = fill(
        "POST /ipc/invoke/echo HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
        "Authorization: Bearer {token}\r\nContent-Type: application/json\r\n");
    // A declared length over the limit is refused without being kept.
    EXPECT_EQ(raw_status_line(port_, head + fmt::format("Content-Length: {}\r\n\r\n", limit + 1) + "{}" +
                                         std::string(limit - 1, ' ')),
              "HTTP/1.1 413 Payload Too Large");

    // A chunked body declares nothing and is counted as it comes.
    std::string chunked = head + "Transfer-Encoding: chunked\r\n\r\n";
    const std::string piece(1024 * 1024, ' ');
    for (int i = 0; i < 16; ++i) chunked += fmt::format("{:x}\r\n{}\r\n", piece.size(), piece);
    // The sixteen pieces of 1 MiB reach the limit exactly, and these three bytes go past it, so
    // the refusal depends on the last chunk. The text as a whole is blanks and an empty object,
    // which would otherwise be accepted.
    chunked += "3\r\n{} \r\n0\r\n\r\n";
    EXPECT_EQ(raw_status_line(port_, chunked), "HTTP/1.1 413 Payload Too Large");

    // Exactly at the limit is still read.
    std::string at_limit = "{}" + std::string(limit - 2, ' ');
    EXPECT_EQ(invoke_json("echo", at_limit), json({{"ok", json::object()}}));
}

TEST_F(IpcServerTest, EventStreamReceivesEmittedEvents) {
    std::promise<void> connected;
    std::promise<std::string> received;
    std::string seen;
    auto& c = authed();
    std::thread reader([&] {
        c.Get(
            "/ipc/events",
            [&](const httplib::Response& res) {
                EXPECT_EQ(res.status, 200);
                EXPECT_EQ(res.get_header_value("Content-Type"), "text/event-stream");
                connected.set_value();
                return true;
            },
            [&](const char* data, std::size_t len) {
                seen.append(data, len);
                // A frame ends with a blank line and may arrive in several pieces. Returning false
                // ends the request, which lets the reader thread finish.
                if (seen.find("\n\n") == std::string::npos) return true;
                received.set_value(seen);
                return false;
            });
    });
    // The event is emitted only after the head of the answer has arrived, so that it cannot come
    // before the stream.
    ASSERT_EQ(connected.get_future().wait_for(10s), std::future_status::ready);
    hub_->emit("agent:status-changed", {{"running", false}});
    auto frame = received.get_future();
    ASSERT_EQ(frame.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(frame.get(), "event: agent:status-changed\ndata: {\"running\":false}\n\n");
    reader.join();
}

TEST_F(IpcServerTest, EventStreamOfAClientThatLeftIsDropped) {
    IpcOptions options;
    // No event is sent in this test, so keep-alive lines are all the stream carries. The short
    // interval brings the first one soon, and the client leaves when it sees it.
    options.event_keep_alive = 5ms;
    start_server(std::move(options));
    std::promise<void> connected;
    auto& c = authed();
    std::string seen;
    std::thread reader([&] {
        c.Get(
            "/ipc/events", [&](const httplib::Response&) { return true; },
            [&](const char* data, std::size_t len) {
                seen.append(data, len);
                if (seen.find(": keep-alive\n\n") == std::string::npos) return true;
                connected.set_value();
                return false;  // the client goes away
            });
    });
    ASSERT_EQ(connected.get_future().wait_for(10s), std::future_status::ready);
    reader.join();
    // The server may notice the departure some time after the client has returned, so the count is
    // polled for up to 10 s rather than read once.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (hub_->subscriber_count() != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(hub_->subscriber_count(), 0u);
}

TEST_F(IpcServerTest, StopIsPromptWithAnOpenEventStreamAndAWaitingCall) {
    IpcOptions options;
    // With an hour between keep-alive lines the stream has nothing to wake it during the test
    // except the stop.
    options.event_keep_alive = 1h;
    start_server(std::move(options));

    std::promise<void> connected;
    auto& events = authed();
    std::thread reader([&] {
        events.Get(
            "/ipc/events",
            [&](const httplib::Response&) {
                connected.set_value();
                return true;
            },
            [](const char*, std::size_t) { return true; });
    });
    auto& commands = authed();
    std::promise<int> call_status;
    std::thread caller([&] {
        auto res = commands.Post("/ipc/invoke/hang", "{}", "application/json");
        call_status.set_value(res ? res->status : -1);
    });
    ASSERT_EQ(connected.get_future().wait_for(10s), std::future_status::ready);
    {
        // The call must already be parked in held_ when the stop comes; otherwise it might be
        // turned away on arrival and would not show what happens to a waiting one.
        std::unique_lock lock(held_mu_);
        ASSERT_TRUE(held_cv_.wait_for(lock, 10s, [&] { return !held_.empty(); }));
    }

    const auto before = std::chrono::steady_clock::now();
    server_->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 3s);
    reader.join();
    caller.join();
    // The command has not replied up to here, so the 503 comes from the stop. A status of -1 would
    // mean that the connection ended without an answer.
    EXPECT_EQ(call_status.get_future().get(), 503);
    held_.front()(json(true));  // a late answer after the stop is harmless
}

// The page's call whose body is still on its way when the program stops (a restart) meets the stop, as a waiting
// call does; a 400 would blame the page.
TEST_F(IpcServerTest, ABodyCutOffByTheStopIsAnsweredUnavailable) {
    const int fd = connect_loopback(port_);
    ASSERT_GE(fd, 0);
    // The head promises 20 bytes and only 5 follow, so the server is still waiting for the other
    // 15 when it is stopped.
    ASSERT_TRUE(send_all(fd, fill("POST /ipc/invoke/echo HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nAuthorization: Bearer "
                                  "{token}\r\nContent-Type: application/json\r\nContent-Length: 20\r\n\r\n{\"a\":")));
    std::this_thread::sleep_for(300ms);  // the head is complete: a worker is reading the body
    server_->stop();
    const auto answer = receive_until(fd, "\r\n");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 503 ")) << answer;
    ::close(fd);
}

// Resident memory of this process, which includes the server under test. The second number in
// statm counts pages: 5000 pages of 4096 bytes are 20,480,000 bytes. If the file cannot be read
// the result is 0.
std::size_t resident_bytes() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    long pages = 0;
    long resident = 0;
    if (f != nullptr) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<std::size_t>(resident) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Heads are bounded before httplib or the token check sees them: each case carries the right token, so a
// closed connection can only be the limit.
TEST_F(IpcServerTest, RequestHeadsPastTheLimitsAreClosedUnanswered) {
    // `pad` bytes more in header values of at most 4000 bytes each, httplib's own bound on one line being 8 KiB.
    const auto head = [&](std::size_t extra_headers, std::size_t pad) {
        std::string h = fill("GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nAuthorization: Bearer {token}\r\n");
        for (std::size_t i = 0; i < extra_headers; ++i) h += fmt::format("X-N{}: v\r\n", i);
        // Each turn takes the whole line off pad, name and line end included, so the head grows by
        // exactly the bytes asked for. For 5000, the first line has 8 + 4000 bytes and the second
        // 8 + 984. A rest of 8 bytes or fewer would still cost a line of at least 9 and overshoot.
        for (std::size_t i = 0; pad > 0; ++i) {
            const auto line = fmt::format("X-P{}: \r\n", i).size();
            const auto value = std::min<std::size_t>(pad > line ? pad - line : 1, 4000);
            h += fmt::format("X-P{}: {}\r\n", i, std::string(value, 'a'));
            pad -= std::min(pad, line + value);
        }
        return h + "\r\n";
    };
    // The size of the request line, the two fixed headers and the closing blank line, subtracted
    // below so that the limits apply to the whole head.
    const auto base = head(0, 0).size();
    // Host and Authorization count too: 98 + 2 makes 100 headers, which pass, and 99 + 2 makes
    // 101, which do not. By size, 16,384 bytes pass and 16,385 do not, whether they come at once
    // or in pieces.
    const struct {
        const char* name;
        std::string request;
        bool answered;
        std::size_t piece = 0;  // sent in pieces of this size, each read on its own; 0: at once
    } cases[] = {
        {"100 headers", head(98, 0), true},
        {"101 headers", head(99, 0), false},
        {"head of 16 KiB", head(0, 16 * 1024 - base), true},
        {"head over 16 KiB", head(0, 16 * 1024 - base + 1), false},
        {"head of 16 KiB in pieces", head(0, 16 * 1024 - base), true, 1000},
        {"head over 16 KiB in pieces", head(0, 16 * 1024 - base + 1), false, 1000},
    };
    // Checks the padding itself: a head that missed the edge by a few bytes could give the
    // expected result without testing the limit.
    ASSERT_EQ(cases[2].request.size(), 16u * 1024);
    ASSERT_EQ(cases[3].request.size(), 16u * 1024 + 1);
    for (const auto& c : cases) {
        const int fd = connect_loopback(port_);
        ASSERT_GE(fd, 0);
        const std::string_view request = c.request;
        const std::size_t step = c.piece > 0 ? c.piece : request.size();
        for (std::size_t at = 0; at < request.size(); at += step) {
            // The result is not checked, because the server may close on a refused head before its
            // last piece has been sent.
            send_all(fd, request.substr(at, step));
            if (c.piece > 0) std::this_thread::sleep_for(5ms);
        }
        if (c.answered) {
            EXPECT_TRUE(receive_until(fd, "\r\n").starts_with("HTTP/1.1 200 ")) << c.name;
        } else {
            EXPECT_TRUE(closed_unanswered(fd, 5s)) << c.name;
        }
        ::close(fd);
    }
}

// A call refused before its body is read (a tab left from the program's last start, with the old token) leaves the
// body unread: the connection ends with the refusal, so that the body is never read as the next request's head.
TEST_F(IpcServerTest, ARefusedCallsUnreadBodyIsNotTakenForTheNextRequest) {
    const struct {
        const char* name;
        const char* auth;  // the Authorization line, or nothing
        const char* origin;
        const char* status;
    } cases[] = {
        {"old token", "Authorization: Bearer eski\r\n", "", "HTTP/1.1 401 "},
        {"other site", "Authorization: Bearer {token}\r\n", "Origin: http://example.com\r\n", "HTTP/1.1 403 "},
    };
    for (const auto& c : cases) {
        const int fd = connect_loopback(port_);
        ASSERT_GE(fd, 0);
        // fmt::format turns the doubled braces into single ones, which leaves {port} for fill and
        // {} as the two-byte body. The {token} inside the auth argument is not read as a format
        // field, so it reaches fill as well.
        ASSERT_TRUE(send_all(fd, fill(fmt::format("POST /ipc/invoke/echo HTTP/1.1\r\nHost: 127.0.0.1:{{port}}\r\n{}{}"
                                                  "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{{}}",
                                                  c.auth, c.origin))));
        const auto refused = receive_until(fd, "\r\n\r\n");
        EXPECT_TRUE(refused.starts_with(c.status)) << c.name << ": " << refused;
        EXPECT_NE(refused.find("Connection: close"), std::string::npos) << c.name << ": " << refused;
        // A request sent after it on the same connection is never answered as a malformed one.
        send_all(fd, fill("GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nAuthorization: Bearer {token}\r\n\r\n"));
        const auto after = receive_until(fd, "\r\n");
        // If the server went on reading, the unread {} would stand in front of GET and make a
        // malformed request line, which earns a 400. An empty answer from a closed connection
        // passes.
        EXPECT_EQ(after.find("400"), std::string::npos) << c.name << ": " << after;
        ::close(fd);
    }
}

TEST_F(IpcServerTest, SlowHeadsAndIdleKeptAliveConnectionsAreClosed) {
    IpcOptions options;
    options.head_timeout = 300ms;
    start_server(std::move(options));

    const int slow = connect_loopback(port_);
    ASSERT_GE(slow, 0);
    const auto began = std::chrono::steady_clock::now();
    send_all(slow, "GET / HTTP/1.1\r\nHost: ");
    EXPECT_TRUE(closed_unanswered(slow, 5s));
    // The server may count from the connection, which was made shortly before began, so a little
    // less than 300 ms is allowed.
    EXPECT_GE(std::chrono::steady_clock::now() - began, 250ms);
    ::close(slow);

    const int idle = connect_loopback(port_);
    ASSERT_GE(idle, 0);
    send_all(idle, fill("GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nAuthorization: Bearer {token}\r\n\r\n"));
    // Reads the page to its end, so that the next check sees only the bare close and no leftover
    // bytes.
    const auto answer = receive_until(idle, "</html>");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK")) << answer;
    // The header speaks in whole seconds, so the 300 ms appear as 1.
    EXPECT_NE(answer.find("\r\nKeep-Alive: timeout=1, "), std::string::npos) << answer;
    EXPECT_TRUE(closed_unanswered(idle, 5s));
    ::close(idle);
}

// A local program holding many connections, some feeding a head a byte at a time, never keeps the page and
// the commands from their answers.
TEST_F(IpcServerTest, FloodOfSlowAndIdleConnectionsLeavesTheUiServed) {
    std::vector<int> idle;
    for (int i = 0; i < 2000; ++i) {
        const int fd = connect_loopback(port_);
        // A failed connect is passed over. Both ends of each connection use up file descriptors of
        // this one process, and the flood needs many connections rather than an exact number.
        if (fd >= 0) idle.push_back(fd);
    }
    std::vector<int> slow;
    for (int i = 0; i < 64; ++i) {
        const int fd = connect_loopback(port_);
        if (fd >= 0) slow.push_back(fd);
    }
    std::atomic<bool> done{false};
    std::thread feeder([&] {
        // There is no blank line at the end, so the request never becomes complete. At one byte
        // every 200 ms the 5 s of probes use about 25 bytes, and the text is longer than that.
        const std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: aaaaaaaaaaaaaaaaaaaaaaaa";
        for (std::size_t at = 0; !done && at < head.size(); ++at) {
            // MSG_NOSIGNAL keeps a connection closed by the server from ending the test with
            // SIGPIPE, and MSG_DONTWAIT keeps one full socket from holding up the others.
            for (const int fd : slow) ::send(fd, head.data() + at, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            std::this_thread::sleep_for(200ms);
        }
    });

    std::vector<double> millis;
    int failures = 0;
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < until) {
        // The clock starts before the client is made, and each probe has a client of its own, so
        // the time includes getting a new connection through the flood.
        const auto t0 = std::chrono::steady_clock::now();
        httplib::Client c("127.0.0.1", port_);
        c.set_connection_timeout(2);
        c.set_read_timeout(2);
        c.set_default_headers(bearer());
        auto command = c.Post("/ipc/invoke/echo", R"({"probe":1})", "application/json");
        auto page = c.Get("/");
        if (!command || command->status != 200 || !page || page->status != 200) ++failures;
        millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        std::this_thread::sleep_for(100ms);
    }
    done = true;
    feeder.join();
    for (const int fd : idle) ::close(fd);
    for (const int fd : slow) ::close(fd);

    EXPECT_EQ(failures, 0);
    ASSERT_FALSE(millis.empty());
    // Puts the middle value in its place without sorting the rest. The median is judged, so a few
    // slow probes on a busy machine do not fail the test.
    std::nth_element(millis.begin(), millis.begin() + static_cast<std::ptrdiff_t>(millis.size() / 2), millis.end());
    EXPECT_LT(millis[millis.size() / 2], 50.0);
    EXPECT_EQ(invoke_json("echo", "{}"), json({{"ok", json::object()}}));
}

TEST_F(IpcServerTest, HeadsOfAMillionHeadersAreRefusedWithoutGrowingMemory) {
    const auto before = resident_bytes();
    std::vector<std::thread> senders;
    std::atomic<int> refused{0};
    for (int i = 0; i < 16; ++i) {
        senders.emplace_back([&] {
            if (test::million_header_head_refused(port_)) ++refused;
        });
    }
    for (auto& t : senders) t.join();
    EXPECT_EQ(refused, 16);
    // Read after the senders have been joined, so it shows what stays resident and not the peak in
    // between. The senders ran in this process too, so whatever they leave behind counts towards
    // the 40 MiB.
    EXPECT_LT(resident_bytes(), before + 40 * 1024 * 1024);
    EXPECT_EQ(invoke_json("echo", "{}"), json({{"ok", json::object()}}));
}

TEST_F(IpcServerTest, EventStreamsHoldNoWorkerAndTheOldestGoesFirst) {
    IpcOptions options;
    // Far fewer than the 64 streams opened below. If a stream held its worker, the third one would
    // already get no answer.
    options.worker_threads = 2;
    options.max_event_streams = 8;
    start_server(std::move(options));

    std::vector<int> streams;
    for (int i = 0; i < 64; ++i) {
        const int fd = connect_loopback(port_);
        ASSERT_GE(fd, 0);
        send_all(fd,
                 fill("GET /ipc/events HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nAuthorization: Bearer {token}\r\n\r\n"));
        // Waiting for each head before the next connection is made settles the order of the
        // streams, so front() is certain to be the oldest.
        const auto head = receive_until(fd, "\r\n\r\n");
        ASSERT_TRUE(head.starts_with("HTTP/1.1 200 OK")) << i << ": " << head;
        streams.push_back(fd);
    }
    // Two workers, 64 streams: the commands still answer.
    EXPECT_EQ(invoke_json("echo", R"({"a":1})"), json({{"ok", {{"a", 1}}}}));
    EXPECT_EQ(invoke_json("later", R"({"x":2})"), json({{"ok", 2}}));

    // From the ninth stream on, each new one pushes out the oldest. After 64, streams 0 to 55 are
    // gone and 56 to 63 remain, so the last one gets the event and the first one is closed.
    hub_->emit("agent:status-changed", {{"running", true}});
    EXPECT_NE(receive_until(streams.back(), "\n\n").find("event: agent:status-changed\ndata: {\"running\":true}\n\n"),
              std::string::npos);
    EXPECT_TRUE(closed_unanswered(streams.front(), 5s));
    EXPECT_EQ(hub_->subscriber_count(), 8u);
    for (const int fd : streams) ::close(fd);
}

TEST_F(IpcServerTest, ErrorTextsQuoteAtMostAHundredCharactersOfTheCaller) {
    const std::string name(5000, 'x');
    // The ellipsis comes on top of the 100 characters. A name of exactly 100 is quoted whole and
    // without it.
    const auto clipped = std::string(100, 'x') + "…";
    EXPECT_EQ(invoke_json(name, "{}"), json({{"err", not_found(clipped)}}));
    EXPECT_EQ(invoke_json(name.substr(0, 100), "{}"), json({{"err", not_found(name.substr(0, 100))}}));
    auto shell = authed().Post("/ipc/shell/" + name, "{}", "application/json");
    ASSERT_TRUE(shell);
    EXPECT_EQ(json::parse(shell->body), json({{"err", "kabuk işlevi yok: " + clipped}}));
}

TEST_F(IpcServerTest, ExchangeLocationCarriesOnlyPrintableCharacters) {
    // A tab, a DEL byte and a two-byte UTF-8 letter, sent raw so that no client encodes them
    // first. The token is still accepted, but the redirect leads to / instead of repeating the
    // path in a header.
    for (const char* target : {"/a\tb", "/a\x7f", "/\xc3\xa7"}) {
        const auto head = raw_response_head(
            port_, fill(std::string("GET ") + target + "?t={token} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n"));
        EXPECT_TRUE(head.starts_with("HTTP/1.1 303")) << head;
        EXPECT_NE(head.find("\r\nLocation: /\r\n"), std::string::npos) << head;
    }
}

TEST(IpcPort, ComesFromTheEnvironmentWhenSet) {
    // A nullptr value leaves the variable unset, which gives port 0 and so any free port. A value
    // that is set must be a number from 1 to 65535 with nothing around it: a written 0 is an
    // error, and so are 80x and a leading blank. nullopt marks the cases that must fail.
    const struct {
        const char* value;
        std::optional<std::uint16_t> port;
    } cases[] = {{nullptr, 0},          {"", 0},
                 {"8123", 8123},        {"65535", 65535},
                 {"0", std::nullopt},   {"65536", std::nullopt},
                 {"80x", std::nullopt}, {"-1", std::nullopt},
                 {" 80", std::nullopt}};
    for (const auto& c : cases) {
        if (c.value) {
            ::setenv("TAVOLIN_UI_PORT", c.value, 1);
        } else {
            ::unsetenv("TAVOLIN_UI_PORT");
        }
        const auto port = ui_port_from_environment();
        if (c.port) {
            ASSERT_TRUE(port) << (c.value ? c.value : "unset");
            EXPECT_EQ(*port, *c.port);
        } else {
            ASSERT_FALSE(port) << c.value;
            EXPECT_NE(port.error().message().find("TAVOLIN_UI_PORT"), std::string::npos);
        }
    }
    ::unsetenv("TAVOLIN_UI_PORT");
}

TEST(IpcPort, FixedPortIsUsedAndABusyOneIsAnError) {
    auto hub = std::make_shared<EventHub>();
    auto options = [&](std::uint16_t port) {
        IpcOptions o;
        o.invoke = [](std::string, json, InvokeReply) { return false; };
        o.not_found_error = not_found;
        o.events = hub;
        o.port = port;
        return o;
    };
    IpcServer first(options(0));
    auto port = first.start();
    ASSERT_TRUE(port);
    // The first server is still bound to this port. A port set through this option is binding, so
    // start fails instead of moving to another one.
    IpcServer fixed(options(*port));
    EXPECT_FALSE(fixed.start());
}

TEST(IpcPort, PreferredPortIsTakenWhenFreeAndAnotherWhenBusy) {
    auto hub = std::make_shared<EventHub>();
    auto options = [&](std::uint16_t preferred) {
        IpcOptions o;
        o.invoke = [](std::string, json, InvokeReply) { return false; };
        o.not_found_error = not_found;
        o.events = hub;
        o.preferred_port = preferred;
        return o;
    };
    std::uint16_t freed = 0;
    {
        // Serves only to find a port that is free. Leaving the block destroys the server, which
        // must release the port for the next one to take it.
        IpcServer probe(options(0));
        auto port = probe.start();
        ASSERT_TRUE(port);
        freed = *port;
    }
    IpcServer again(options(freed));
    auto same = again.start();
    ASSERT_TRUE(same);
    EXPECT_EQ(*same, freed);
    // The server named again is still running on this port, so the same wish now has to lead
    // elsewhere.
    IpcServer other(options(freed));
    auto moved = other.start();
    ASSERT_TRUE(moved) << "a busy preferred port is no error";
    EXPECT_NE(*moved, freed);
}

TEST(IpcPort, PortOfAnEarlierAddressLine) {
    // Port 0 means that the line gives no usable port: a number outside 1 to 65535, other
    // characters among the digits, or a host other than 127.0.0.1. After a good port there may be
    // a path, a query or nothing at all.
    const struct {
        std::string_view line;
        std::uint16_t port;
    } cases[] = {{"http://127.0.0.1:8123/?t=abc", 8123},
                 {"http://127.0.0.1:65535/", 65535},
                 {"http://127.0.0.1:8123", 8123},
                 {"http://127.0.0.1:0/", 0},
                 {"http://127.0.0.1:65536/", 0},
                 {"http://127.0.0.1:/", 0},
                 {"http://127.0.0.1:80x/", 0},
                 {"http://192.0.2.1:8123/", 0},
                 {"", 0}};
    for (const auto& c : cases) EXPECT_EQ(port_of_ui_address(c.line), c.port) << c.line;
}

}  // namespace
}  // namespace tavolin::app
