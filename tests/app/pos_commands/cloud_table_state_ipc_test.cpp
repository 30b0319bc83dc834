// The tables' states on the stand-in follow what the running program sends: a bill's create or claim makes its
// table occupied, a close or a transfer frees it. A bill left open therefore never reads as closed on the server,
// however long it stays; a table closed on the stand-in's page does.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "core/config/pairing.hpp"
#include "core/pos/orders/session_view.hpp"
#include "core/pos/store/open.hpp"
#include "tests/support/cloud_sim_process.hpp"
#include "tests/support/headless_process.hpp"

namespace {

using namespace std::chrono_literals;
using tavolin::test::HeadlessProcess;
using tavolin::test::TempHome;
using Json = nlohmann::json;
using Answered = nlohmann::ordered_json;

Json ok_of(const Answered& answer) {
    EXPECT_TRUE(answer.contains("ok")) << answer.dump();
    return answer.contains("ok") ? Json(answer["ok"]) : Json();
}

template <class Done>
bool sync_until(HeadlessProcess& program, Done done) {
    for (int i = 0; i < 150; ++i) {
        EXPECT_TRUE(program.invoke("pos_sync_now").contains("ok"));
        if (done()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

// The state the stand-in's /tables page shows for a table: "Dolu" or "Boş"; empty when the row is missing.
std::string page_state(httplib::Client& sim, const std::string& label) {
    auto res = sim.Get("/tables");
    if (!res || res->status != 200) return {};
    const std::string row = "<tr><td>" + label + "</td><td>Salon</td><td>";
    const auto at = res->body.find(row);
    if (at == std::string::npos) return {};
    const auto from = at + row.size();
    return res->body.substr(from, res->body.find("</td>", from) - from);
}

bool post_page(httplib::Client& sim, const std::string& path) {
    auto res = sim.Post(path);
    return res && (res->status == 303 || res->status == 200);
}

TEST(CloudTableStateIpc, OpenBillsStayOccupiedAndOnlyATableClosedOnTheServerRaisesTheHint) {
    tavolin::test::CloudSimProcess stand_in(TAVOLIN_CLOUD_SIM_PATH, {"CLOUD_SIM_AUTO_APPROVE=1"});
    ASSERT_FALSE(stand_in.url().empty());
    httplib::Client sim(stand_in.url());
    sim.set_read_timeout(10);
    TempHome home;
    HeadlessProcess program(TAVOLIN_HEADLESS_PATH, home.path(), {{"TAVOLIN_CLOUD_URL", stand_in.url()}});
    ASSERT_TRUE(program.wait_ready()) << program.line();
    ASSERT_TRUE(program
                    .invoke("pos_device_login_start",
                            {{"host", std::string(tavolin::config::build_cloud_url())}, {"deviceName", "Kasa 1"}})
                    .contains("ok"));
    Answered login;
    for (int i = 0; i < 100; ++i) {
        login = program.invoke("pos_device_login_poll");
        if (!login.contains("ok") || login["ok"]["status"] != "pending") break;
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(login["ok"]["status"], "done") << login.dump();
    ASSERT_TRUE(sync_until(program, [&] { return ok_of(program.invoke("pos_list_tables")).size() == 12; }));
    ASSERT_EQ(page_state(sim, "Salon 1"), "Boş");

    ASSERT_TRUE(program.invoke("pos_day_open", {{"openingFloat", 0}}).contains("ok"));
    auto open_on = [&](int table) {
        return ok_of(program.invoke("pos_open_session", {{"tableId", table}, {"guestCount", 2}}))["local_id"];
    };
    const Json left_open = open_on(1);
    const Json closed = open_on(2);
    const Json moved = open_on(3);
    ASSERT_TRUE(program.invoke("pos_transfer_session", {{"sessionId", moved}, {"targetTableId", 4}}).contains("ok"));
    const auto paid =
        program.invoke("pos_close_session", {{"sessionId", closed}, {"serviceCharge", 0}, {"paymentMethod", "nakit"}});
    ASSERT_TRUE(paid.contains("ok") || paid.value("err", "").starts_with("Adisyon kapatildi")) << paid.dump();

    ASSERT_TRUE(sync_until(program,
                           [&] {
                               return page_state(sim, "Salon 1") == "Dolu" && page_state(sim, "Salon 2") == "Boş" &&
                                      page_state(sim, "Salon 3") == "Boş" && page_state(sim, "Salon 4") == "Dolu";
                           }))
        << page_state(sim, "Salon 1") << page_state(sim, "Salon 2") << page_state(sim, "Salon 3")
        << page_state(sim, "Salon 4");

    // The server closes table 4 from its page. An order added after each state shows when a pass has pulled the
    // tables since: the same pass pulls the tables first, then the orders.
    ASSERT_TRUE(post_page(sim, "/tables/1/order"));
    ASSERT_TRUE(post_page(sim, "/tables/4/close"));
    ASSERT_TRUE(post_page(sim, "/tables/4/order"));
    ASSERT_EQ(page_state(sim, "Salon 4"), "Boş");
    auto remote_total = [&](const Json& bill) {
        return ok_of(program.invoke("pos_get_session", {{"sessionId", bill}}))["remote_total"];
    };
    ASSERT_TRUE(sync_until(program, [&] { return remote_total(left_open) == 25.0 && remote_total(moved) == 25.0; }));
    ASSERT_TRUE(program.stop(SIGTERM));

    // Three minutes on, as the bill screen would read the two open bills.
    auto db = tavolin::store::open_pos_db(program.data_dir() / "sorvata_pos.db");
    ASSERT_TRUE(db) << db.error().full();
    const auto later = std::chrono::system_clock::now() + 3min;
    db->with_unit([&](tavolin::store::Connection& c) {
        auto open_view = tavolin::orders::session_view(c, left_open.get<std::int64_t>(), later);
        ASSERT_TRUE(open_view) << open_view.error().full();
        EXPECT_FALSE(open_view->server_closed_hint);
        auto closed_view = tavolin::orders::session_view(c, moved.get<std::int64_t>(), later);
        ASSERT_TRUE(closed_view) << closed_view.error().full();
        EXPECT_EQ(closed_view->table_no, "4");
        EXPECT_TRUE(closed_view->server_closed_hint);
    });
}

}  // namespace
