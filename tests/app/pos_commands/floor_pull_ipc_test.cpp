// The floor the cloud keeps, as the user interface meets it: the running program paired with the fake cloud on
// loopback pulls the tables, the remote orders and the staff list.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/cloud_capabilities.hpp"
#include "tests/support/fake_cloud.hpp"
#include "tests/support/headless_process.hpp"
#include "tests/support/paired_home.hpp"

namespace {

using tavolin::test::Answer;
using tavolin::test::HeadlessProcess;
using tavolin::test::TempHome;
using Json = nlohmann::json;

// Goes through the pull in the order a device meets it: tables first, then a day and a bill on one
// of them, then a remote order for that table, and last the staff list. Each step is checked
// through a command's answer, not by looking into the database.
TEST(FloorPullIpc, PulledTablesOrdersAndStaffReachTheCommands) {
    tavolin::test::FakeCloud cloud;
    const std::string base = cloud.start();
    ASSERT_FALSE(base.empty());
    tavolin::test::script_capabilities(cloud, {});
    // The two sort_order values fix the order of the floor, so index 0 below is table 5 and index
    // 1 is table 6.
    const Json tables = Json::array({{{"id", 5}, {"table_no", "5"}, {"zone", "Salon"}, {"sort_order", 1}},
                                     {{"id", 6}, {"table_no", "6"}, {"zone", "Bahçe"}, {"sort_order", 2}}});
    cloud.script("GET", "/api/v1/pos/tables", Answer::json(200, {{"data", tables}}));
    cloud.script("GET", "/api/v1/pos/staff",
                 Answer::json(200, {{"staff", {{{"id", 7}, {"name", "Merkez"}, {"is_active", true}}}}}));

    // Paired before the start, naming the fake.
    TempHome home;
    ASSERT_TRUE(tavolin::test::write_paired_home(home, base));
    HeadlessProcess program(TAVOLIN_HEADLESS_PATH, home.path());
    ASSERT_TRUE(program.wait_ready()) << program.line();

    const auto first = program.invoke("pos_sync_now");
    ASSERT_TRUE(first.contains("ok")) << first.dump();
    ASSERT_EQ(cloud.count("GET", "/api/v1/pos/tables"), 1u) << first.dump();
    auto floor = program.invoke("pos_list_tables");
    ASSERT_TRUE(floor.contains("ok")) << floor.dump();
    // Checked before indexing, since the next lines read both entries.
    ASSERT_EQ(floor["ok"].size(), 2u) << floor.dump();
    EXPECT_EQ(floor["ok"][0]["id"], 5);
    EXPECT_EQ(floor["ok"][1]["zone"], "Bahçe");

    ASSERT_TRUE(program.invoke("pos_day_open", {{"openingFloat", 0}}).contains("ok"));
    const auto opened = program.invoke("pos_open_session", {{"tableId", 5}, {"guestCount", 2}});
    ASSERT_TRUE(opened.contains("ok")) << opened.dump();
    const auto bill = opened["ok"]["local_id"];

    // Scripted only now, so that the bill on table 5 is already open when the order arrives. The
    // order names that table, which is how it ends up on this bill.
    cloud.script("GET", "/api/v1/pos/orders/pull",
                 Answer::json(200, {{"orders",
                                     {{{"id", 900},
                                       {"table_id", 5},
                                       {"status", "new"},
                                       {"total", 30},
                                       {"items", {{{"name_snapshot", "Çay"}, {"qty", 2}, {"line_total", 30}}}}}}},
                                    {"cursor", "900"}}));
    // The opening started a pass of its own; one that runs while it does answers at once, so ask until a pass of
    // ours has pulled the order.
    nlohmann::ordered_json session;
    // At most fifty tries with 100 ms between them, so about five seconds plus the calls. If the
    // order never comes the loop just ends, and the checks on the last answer below fail with its
    // text.
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(program.invoke("pos_sync_now").contains("ok"));
        session = program.invoke("pos_get_session", {{"sessionId", bill}});
        ASSERT_TRUE(session.contains("ok")) << session.dump();
        if (session["ok"]["remote_total"] != 0.0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Read again because the earlier answer is from before the bill was opened.
    floor = program.invoke("pos_list_tables");
    ASSERT_TRUE(floor.contains("ok")) << floor.dump();
    EXPECT_EQ(floor["ok"][0]["status"], "occupied") << floor.dump();
    // The remote amount is kept apart from the bill's own total; 30 is the total of the one
    // scripted order.
    EXPECT_EQ(session["ok"]["remote_total"], 30.0) << session.dump();
    EXPECT_EQ(session["ok"]["remote_orders"].size(), 1u);

    const auto staff = program.invoke("pos_cloud_staff_list");
    // The cloud's entry has no email and no role. Both come out as empty strings, so the list has
    // the same fields for every person.
    EXPECT_EQ(staff.dump(), R"({"ok":[{"id":7,"name":"Merkez","email":"","role":"","is_active":true}]})");

    // The program stops first, so a request it still has open finds the fake cloud answering.
    ASSERT_TRUE(program.stop(SIGTERM));
    cloud.stop();
}

}  // namespace
