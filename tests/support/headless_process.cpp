/*
 * Spawns a program with a built environment and its stdout and stderr on pipes, then talks to it
 * over HTTP. wait_ready() must succeed before invoke(), since it takes the port and the bearer
 * token from the first output line. stop() signals the child and collects its status; a child not
 * collected that way is killed by the destructor. Reads and waits on the child are bounded by a
 * deadline computed once from the steady clock.
 */
#include "tests/support/headless_process.hpp"

#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <regex>
#include <thread>

namespace tavolin::test {
namespace {

using namespace std::chrono_literals;
using SteadyTime = std::chrono::steady_clock::time_point;

// Reads from `fd` until `stop` says so, end of file, or the deadline.
std::string read_until(int fd, SteadyTime deadline, const std::function<bool(const std::string&)>& stop) {
    std::string got;
    char buf[4096];
    // The test sees all the text so far, so a line that arrives in pieces is still found. A read
    // may also bring bytes beyond the point asked for, and these are returned too.
    while (!stop(got)) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Must come before poll(), which would wait without limit on a negative time.
        if (left <= 0ms) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        const auto n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

// Polls every 5 ms because waitpid() has no time-out of its own. The result is the raw wait
// status, to be taken apart with WIFEXITED and the like; once it is returned the child has been
// reaped.
std::optional<int> wait_exit(pid_t pid, SteadyTime deadline) {
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return status;
        std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
}

}  // namespace

HeadlessProcess::HeadlessProcess(const std::string& program, const std::filesystem::path& home,
                                 std::vector<std::pair<std::string, std::string>> env)
    : home_(home) {
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return;
    }
    // The child gets this list instead of the test's own environment, so settings of the session
    // running the tests do not leak in.
    std::vector<std::pair<std::string, std::string>> vars = {
        {"HOME", home.string()},
        {"XDG_CONFIG_HOME", (home / ".config").string()},
        {"XDG_DATA_HOME", (home / ".local/share").string()},
        {"XDG_CACHE_HOME", (home / ".cache").string()},
        {"XDG_RUNTIME_DIR", (home / "run").string()},
        {"PATH", "/usr/bin:/bin"},
    };
    for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
        if (const char* v = std::getenv(keep)) vars.emplace_back(keep, v);
    }
    for (auto& [name, value] : env) {
        // Removing the default first keeps a name from appearing twice: an env entry for PATH
        // replaces "/usr/bin:/bin".
        std::erase_if(vars, [&](const auto& v) { return v.first == name; });
        vars.emplace_back(name, value);
    }
    std::vector<std::string> texts;
    for (const auto& [name, value] : vars) texts.push_back(name + "=" + value);
    std::vector<char*> envp;
    // Taken only after texts is complete, as a growing vector moves its strings and would leave
    // these pointers dangling.
    for (auto& t : texts) envp.push_back(t.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::string path = program;
    char* argv[] = {path.data(), nullptr};
    // posix_spawn() returns an error number rather than setting errno. With pid_ at -1,
    // wait_ready() and stop() return at once.
    if (::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    // With the parent's copies of the write ends closed, end of file arrives as soon as no process
    // on the child's side holds them.
    out_ = out[0];
    err_ = err[0];
}

HeadlessProcess::~HeadlessProcess() {
    // Also reached when stop() timed out, since exited_ is then still false. The wait after the
    // kill leaves no zombie.
    if (pid_ > 0 && !exited_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
}

bool HeadlessProcess::wait_ready(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return false;
    line_ = read_until(out_, std::chrono::steady_clock::now() + timeout,
                       [](const std::string& s) { return s.find('\n') != std::string::npos; });
    std::smatch m;
    static const std::regex shape(R"(Tavolin UI: (http://127\.0\.0\.1:([0-9]+)/\?t=([0-9a-f]{64}))\n)");
    // The whole text read has to match, so anything after the newline fails too; line_ keeps it
    // for the test to show.
    if (!std::regex_match(line_, m, shape)) return false;
    address_ = m[1];
    port_ = std::stoi(m[2]);
    token_ = m[3];
    return true;
}

nlohmann::ordered_json HeadlessProcess::invoke(const std::string& name, const nlohmann::json& args) {
    return invoke_text(name, args.dump());
}

nlohmann::ordered_json HeadlessProcess::invoke_text(const std::string& name, const std::string& body) {
    httplib::Client client("127.0.0.1", port_);
    // Longer than any deadline of the program's own (a stalled printer's write of a big ticket takes ~30 s), with
    // room for a sanitizer build on a busy machine; a hang still ends at the test's own time limit.
    client.set_read_timeout(120);
    client.set_default_headers({{"Authorization", "Bearer " + token_}});
    auto res = client.Post("/ipc/invoke/" + name, body, "application/json");
    if (!res) return {{"transport", httplib::to_string(res.error())}};
    if (res->status != 200) return {{"transport", "status " + std::to_string(res->status)}};
    // The false turns exceptions off: a body that is not JSON comes back as a discarded value.
    return nlohmann::ordered_json::parse(res->body, nullptr, false);
}

std::optional<int> HeadlessProcess::stop(int signal) {
    if (pid_ <= 0) return std::nullopt;
    ::kill(pid_, signal);
    auto status = wait_exit(pid_, std::chrono::steady_clock::now() + 20s);
    exited_ = status.has_value();
    return status;
}

std::string HeadlessProcess::read_rest_of_stdout(std::chrono::milliseconds timeout) {
    // The condition is never met, so reading goes on to end of file or the deadline.
    return read_until(out_, std::chrono::steady_clock::now() + timeout, [](const std::string&) { return false; });
}

std::string HeadlessProcess::read_stderr(std::chrono::milliseconds timeout) {
    return read_until(err_, std::chrono::steady_clock::now() + timeout, [](const std::string&) { return false; });
}

TempHome::TempHome() {
    char pattern[] = "/tmp/tavolin-home-XXXXXX";
    // mkdtemp() fills in the X's in place. On failure path_ stays empty and the destructor removes
    // nothing.
    if (::mkdtemp(pattern) != nullptr) path_ = pattern;
}

TempHome::~TempHome() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

}  // namespace tavolin::test
