// Round trip of one trivial command: in process (dispatch until the reply arrives) and through the IPC server
// over loopback HTTP with a kept-alive connection, as the web view calls it.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/dispatch/app.hpp"
#include "app/dispatch/command_table.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/ipc/event_hub.hpp"
#include "app/ipc/ipc_server.hpp"
#include "core/runtime/runtime.hpp"

namespace {

using namespace tavolin;
using namespace tavolin::app;

// Member order matters: the app is built on the runtime and the dispatcher on the app. The
// destructor body runs before any member is destroyed, so the runtime stops while both still
// exist.
struct Program {
    Runtime runtime;
    App app{runtime};
    Dispatcher dispatcher{app, table()};

    static CommandTable table() {
        CommandTable t;
        t.task("bench_noop", [](App&) { return true; });
        t.at_once("bench_noop_at_once", [](App&) { return true; });
        return t;
    }
    ~Program() { runtime.stop(); }
};

// Waits for one reply that may come from another thread.
class Latch {
public:
    // The callback holds a pointer to this latch, which must outlive it. Notifying under the lock
    // keeps the waiter from returning, and perhaps destroying the latch, before the notify is
    // done.
    Reply reply() {
        return [this](CommandAnswer answer) {
            std::lock_guard lock(mu_);
            ok_ = answer.has_value();
            done_ = true;
            cv_.notify_one();
        };
    }
    // The predicate also covers a reply that came before the wait began. Clearing done_ readies
    // the latch for the next round, so only one reply may be outstanding at a time.
    bool wait() {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return done_; });
        done_ = false;
        return ok_;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool done_ = false;
    bool ok_ = false;
};

void dispatch_in_process(benchmark::State& state, const char* command) {
    Program program;
    Latch latch;
    for (auto _ : state) {
        // A refused dispatch skips the wait, which could otherwise block forever on a reply that
        // never comes.
        if (!program.dispatcher.dispatch(command, nlohmann::json::object(), latch.reply()) || !latch.wait()) {
            state.SkipWithError("the command did not answer ok");
            break;
        }
    }
}

void BM_DispatchTaskInProcess(benchmark::State& state) { dispatch_in_process(state, "bench_noop"); }
void BM_DispatchAtOnceInProcess(benchmark::State& state) { dispatch_in_process(state, "bench_noop_at_once"); }

void BM_DispatchTaskOverIpc(benchmark::State& state) {
    Program program;
    IpcOptions options;
    // Holds program by reference; the server is declared after it and so is destroyed first.
    options.invoke = [&program](std::string name, nlohmann::json args, InvokeReply reply) {
        return program.dispatcher.dispatch(std::move(name), std::move(args), std::move(reply));
    };
    options.not_found_error = not_found_error;
    options.events = std::make_shared<EventHub>();
    IpcServer server(std::move(options));
    auto port = server.start();
    if (!port) {
        state.SkipWithError("the IPC server did not start");
        return;
    }
    {
        // The inner block closes the kept-alive connection before the server is stopped.
        httplib::Client client("127.0.0.1", *port);
        client.set_keep_alive(true);
        // Keeps Nagle's algorithm from holding back small requests and distorting the timing.
        client.set_tcp_nodelay(true);
        client.set_default_headers({{"Authorization", "Bearer " + server.token()}});
        for (auto _ : state) {
            auto res = client.Post("/ipc/invoke/bench_noop", "{}", "application/json");
            if (!res || res->status != 200 || res->body != R"({"ok":true})") {
                // Leaves the loop only, so that server.stop() still runs.
                state.SkipWithError("the call did not answer ok");
                break;
            }
        }
    }
    server.stop();
}

// Wall time, because CPU time of the calling thread would miss work done on other threads.
BENCHMARK(BM_DispatchTaskInProcess)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DispatchAtOnceInProcess)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DispatchTaskOverIpc)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
