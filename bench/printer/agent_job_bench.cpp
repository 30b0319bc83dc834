// One cloud print job through the agent's pipeline, against its floor in the same run: rendering the ticket, a
// bare TCP send of the same bytes to the same fake printer, and one bare signed POST to the same fake cloud.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "bench/common/interleaved.hpp"
#include "core/pos/printing/agent_jobs.hpp"
#include "core/pos/store/open.hpp"
#include "core/printer/renderer.hpp"
#include "tests/support/fake_cloud.hpp"
#include "tests/support/fake_printer.hpp"

namespace {

using namespace tavolin;

constexpr std::string_view kToken = "tok-bench";

printer::Payload ten_line_ticket() {
    printer::Payload p;
    p.kind = "order_ticket";
    p.meta.order_no = json::Json(117);
    p.meta.table_label = "Bahçe 4";
    p.meta.datetime = "01.02.2025 21:10";
    for (int i = 0; i < 10; ++i) {
        printer::PayloadItem it;
        it.qty = 1 + i % 3;
        it.name = fmt::format("{} {}", i % 2 == 0 ? "İskender Porsiyon" : "Şalgam (acılı)", i);
        if (i % 4 == 0) it.modifiers = {{.name = "soğansız", .price_delta = 0, .qty = 1}};
        if (i == 3) it.note = "az pişmiş";
        p.items.push_back(std::move(it));
    }
    return p;
}

// Opens a new loopback connection for each call and closes it after success and after a failed
// connect or send alike. Empty input connects, sends nothing and succeeds.
Status bare_send(std::uint16_t port, const printer::Bytes& bytes) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Status out;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        out = fail("connect");
    } else {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            // The kernel may take fewer bytes than offered, so the next call starts at the offset
            // already sent. MSG_NOSIGNAL turns a closed peer into an error here instead of a
            // SIGPIPE that would end the process.
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                out = fail("send");
                break;
            }
            sent += static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
    return out;
}

void BM_ProcessJobAgainstFloor(benchmark::State& state) {
    // Declared first and so destroyed last, after the handle that takes over the store opened
    // inside it.
    bench::TempFolder folder("tavolin-agent-job-bench");
    auto opened = store::open_pos_db(folder.path() / "sorvata_pos.db");
    if (!opened) {
        state.SkipWithError(opened.error().full().c_str());
        return;
    }
    test::FakePrinter fake_printer;
    const std::uint16_t port = fake_printer.start();
    test::FakeCloud cloud;
    const std::string base = cloud.start();
    cloud.serve_print(std::string(kToken));
    auto client = agent::AgentApiClient::create(base);
    // Has to come before the loop dereferences the client; port 0 or an empty base counts as a
    // fake that did not start.
    if (port == 0 || base.empty() || !client) {
        state.SkipWithError("fake printer or cloud did not start");
        return;
    }
    agent::AgentHandle handle;
    agent::set_agent_store(handle, std::make_shared<store::StoreHandle>(std::move(*opened)));
    config::Config config;
    config.api_base = base;
    config.device_token = std::string(kToken);
    config.printers = {{"kitchen", std::nullopt, true, {"network", "127.0.0.1", port, {}, {}}}};

    const printer::Payload ticket = ten_line_ticket();
    bench::Interleaved run;
    std::int64_t id = 0;
    for (auto _ : state) {
        // Ids go up from 1, so no two iterations process the same id. The floor acknowledges the
        // negated id, -5 beside job 5, so its posts never name a job of this loop.
        const agent::Job job{++id, "order_ticket", "kitchen", std::nullopt, ticket, 0};
        if (!run.op(state, [&]() -> Status {
                auto done = printing::process_job(handle, config, *client, job);
                if (!done) return fail(done.error());
                return {};
            })) {
            break;
        }
        // Rendering is part of the floor, with the width from the same config the job gets, and
        // the acknowledgement goes out only once the send has succeeded.
        if (!run.floor(state, [&]() -> Status {
                const printer::Bytes bytes = printer::render_for_printer(ticket, config.width);
                if (auto sent = bare_send(port, bytes); !sent) return sent;
                auto acked = client->send_ack(config.device_token, -id, "printed", std::nullopt);
                if (!acked) return fail(agent::api_error_text(acked.error()));
                return {};
            })) {
            break;
        }
        run.end_iteration(state);
    }
    run.report(state);
}
BENCHMARK(BM_ProcessJobAgainstFloor)->UseManualTime()->Unit(benchmark::kMicrosecond)->Apply(bench::with_min_max);

}  // namespace

TAVOLIN_BENCH_MAIN();
