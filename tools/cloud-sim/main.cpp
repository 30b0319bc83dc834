// tavolin-cloud-sim: a local stand-in for the cloud account, on 127.0.0.1 only. It is not the cloud service: it
// keeps its state in memory and answers the exchanges the program's flows need, so that a device can be paired
// and tested on one machine.
//
//   CLOUD_SIM_PORT=N          listen on port N (default: a port the system picks)
//   CLOUD_SIM_AUTO_APPROVE=1  approve every pairing code as soon as it is handed out (tests)
//   CLOUD_SIM_PRINT_DEMO=1    queue one test order ticket for the target "kitchen" at start (tests)
//
// POST /sim/print/jobs with a job object adds it to the print service's job list; the page's "Test işi gönder"
// queues an order ticket for a target and the page shows each job's acknowledgement.
// POST /api/v1/pos/menu/sync serves a seed menu (two categories, ten items, the group "Boy" on the drinks, a 10 %
// campaign) by cursor and accepts every pushed menu change.
// POST /api/v1/pos/stock/sync serves six stock items and the recipes of the seed drinks and toast by cursor, and takes
// every pushed stock and recipe change and every movement; the page /stock lists the items and the movements.
// POST /api/v1/pos/ar/sync serves one customer account with a credit limit and accepts every pushed account and
// transaction change; the page /accounts lists both.
// POST /sim/counter-orders with {"items": [{"name", "qty", "unit_price"}], "note"?, "discount_total"?} adds a
// waiter terminal's counter order; the page /counter-orders does the same with a form.
//
// Prints "tavolin-cloud-sim: http://127.0.0.1:PORT" once it listens; runs until SIGTERM or SIGINT.
#include <fmt/format.h>
#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>

#include "tools/cloud-sim/account_model.hpp"
#include "tools/cloud-sim/business_desk.hpp"
#include "tools/cloud-sim/device_pairing.hpp"
#include "tools/cloud-sim/direct_api.hpp"
#include "tools/cloud-sim/html.hpp"
#include "tools/cloud-sim/loyalty_cards.hpp"
#include "tools/cloud-sim/menu_model.hpp"
#include "tools/cloud-sim/pos_api.hpp"
#include "tools/cloud-sim/print_desk.hpp"
#include "tools/cloud-sim/print_service.hpp"
#include "tools/cloud-sim/stock_model.hpp"

namespace {

std::string_view env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string_view(value) : std::string_view();
}

int run() {
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    int port = 0;
    if (const std::string_view text = env("CLOUD_SIM_PORT"); !text.empty()) {
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
        if (ec != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535) {
            fmt::print(stderr, "tavolin-cloud-sim: CLOUD_SIM_PORT is not a port: {}\n", text);
            return 2;
        }
    }
    const bool auto_approve = env("CLOUD_SIM_AUTO_APPROVE") == "1";
    const bool print_demo = env("CLOUD_SIM_PRINT_DEMO") == "1";

    httplib::Server server;
    const int bound =
        port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) {
        fmt::print(stderr, "tavolin-cloud-sim: cannot listen on 127.0.0.1:{}\n", port);
        return 1;
    }
    const std::string base_url = fmt::format("http://127.0.0.1:{}", bound);

    tavolin::cloud_sim::DevicePairing pairing({.base_url = base_url, .auto_approve = auto_approve});
    pairing.add_routes(server);
    tavolin::cloud_sim::PosApi pos_api(pairing);
    // Before PosApi's routes, whose catch-all would take these POSTs; an order status that is no kitchen change is
    // the outbox's.
    tavolin::cloud_sim::DirectApi direct_api;
    direct_api.add_routes(
        server, [&pos_api](const httplib::Request& req, httplib::Response& res) { pos_api.answer_outbox(req, res); });
    tavolin::cloud_sim::LoyaltyCards loyalty_cards;
    loyalty_cards.add_routes(server);
    tavolin::cloud_sim::MenuModel menu;
    menu.add_routes(server);
    tavolin::cloud_sim::StockModel stock;
    stock.add_routes(server);
    tavolin::cloud_sim::AccountModel accounts;
    accounts.add_routes(server);
    tavolin::cloud_sim::BusinessDesk business_desk;
    business_desk.add_routes(server);
    pos_api.add_routes(server);
    tavolin::cloud_sim::PrintService print_service(
        {.token_ok = [&pairing](std::string_view token) { return pairing.knows_token(token); },
         .max_skew = std::chrono::seconds(300),
         .now_seconds = {}});
    print_service.add_routes(server);
    // Fills the print service's job list: the body is one job object, listed as it stands.
    server.Post("/sim/print/jobs", [&print_service](const httplib::Request& req, httplib::Response& res) {
        auto job = nlohmann::json::parse(req.body, nullptr, false);
        if (!job.is_object()) {
            res.status = 400;
            res.set_content(R"({"error":"job bir JSON nesnesi olmali"})", "application/json");
            return;
        }
        print_service.add_job(std::move(job));
        res.set_content(R"({"ok":true})", "application/json");
    });
    tavolin::cloud_sim::PrintDesk print_desk(print_service);
    print_desk.add_routes(server);
    if (print_demo) print_desk.send_test_job("kitchen");
    // The update feed: no update is ever offered here.
    server.Get(R"(/dozadid/updates/.+)", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    server.Get("/", [&pos_api, &print_desk](const httplib::Request&, httplib::Response& res) {
        res.set_content(
            "<!doctype html>\n<html lang=\"tr\"><head><meta charset=\"utf-8\"><title>tavolin-cloud-sim</title></head>"
            "<body>\n<pre>tavolin-cloud-sim: a local stand-in for the cloud account, not the cloud service.\n"
            "Tables: /tables  Counter orders of a waiter terminal: /counter-orders\n"
            "Businesses (number conflicts) and expenses: /businesses\n"
            "Stock items and the device's stock movements: /stock  Customer accounts: /accounts\n\n" +
                tavolin::cloud_sim::escape_html(pos_api.outbox_report()) + "</pre>\n" + print_desk.html() +
                "</body></html>\n",
            "text/html; charset=utf-8");
    });

    std::thread stopper([&] {
        int received = 0;
        while (sigwait(&stop_signals, &received) != 0) {
        }
        server.stop();
    });

    fmt::print("tavolin-cloud-sim: {}\n", base_url);
    std::fflush(stdout);
    const bool listened = server.listen_after_bind();
    if (!listened) {
        // The listening loop ended on its own: wake the signal thread so it can be joined.
        ::kill(::getpid(), SIGTERM);
    }
    stopper.join();
    return listened ? 0 : 1;
}

}  // namespace

int main() {
    try {
        return run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavolin-cloud-sim: %s\n", e.what());
        return 1;
    }
}
