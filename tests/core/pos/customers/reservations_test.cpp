/*
 * Checks that upcoming reservations come back as the cloud's list, or as an empty list when the
 * call or its data fails. The fixture's fetch has no error branch, because a failure and a day
 * without bookings look the same to the caller. Tests script an answer for the GET path, fetch,
 * and then inspect the recorded requests.
 */
#include "core/pos/customers/reservations.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/util/json.hpp"
#include "tests/support/fake_cloud.hpp"

namespace tavolin::customers {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::Answer;
using test::FakeCloud;

config::Config paired(std::string api_base, std::string token = "cihaz-belirteci") {
    config::Config c = config::default_config();
    c.api_base = std::move(api_base);
    c.device_token = std::move(token);
    return c;
}

// A complete row with the four keys that the result keeps. Tests remove or change one of them to
// get a row that must be rejected.
json reservation(std::int64_t table, const char* name) {
    return {{"tableId", table}, {"startsAt", "2026-03-01T19:30:00+03:00"}, {"customerName", name}, {"partySize", 4}};
}

class Reservations : public ::testing::Test {
protected:
    void SetUp() override {
        base = cloud.start();
        ASSERT_FALSE(base.empty());
    }
    void TearDown() override { cloud.stop(); }

    std::string fetch(const config::Config& config, std::chrono::milliseconds timeout = 15s) {
        return tavolin::json::write_ordered(upcoming_reservations_json(fetch_upcoming_reservations(config, timeout)));
    }

    FakeCloud cloud;
    std::string base;
};

TEST_F(Reservations, TheListAsTheCloudGivesItOrEmpty) {
    json with_id = reservation(3, "Ayşe");
    // Keys outside the four are dropped from the output and must not make the row invalid.
    with_id["id"] = 99;
    with_id["note"] = "pencere";
    json without_name = reservation(4, "x");
    without_name.erase("customerName");
    json text_size = reservation(4, "x");
    // Text is not converted to a number, so "4" spoils the row.
    text_size["partySize"] = "4";
    struct Case {
        const char* name;
        Answer answer;
        const char* list;
    };
    // The list is all or nothing: one row without customerName empties it, although Mehmet's row
    // beside it is complete. Rows keep the cloud's order, table 3 before table 1. A 500 gives an
    // empty list even with a valid row in its body.
    const std::vector<Case> cases = {
        {"two, extra keys dropped", Answer::json(200, {{"data", {with_id, reservation(1, "Mehmet")}}, {"meta", 1}}),
         R"([{"tableId":3,"startsAt":"2026-03-01T19:30:00+03:00","customerName":"Ayşe","partySize":4},)"
         R"({"tableId":1,"startsAt":"2026-03-01T19:30:00+03:00","customerName":"Mehmet","partySize":4}])"},
        {"data []", Answer::json(200, {{"data", json::array()}}), "[]"},
        {"no data", Answer::json(200, json::object()), "[]"},
        {"data null", Answer::json(200, {{"data", nullptr}}), "[]"},
        {"one without customerName", Answer::json(200, {{"data", {reservation(1, "Mehmet"), without_name}}}), "[]"},
        {"a size as text", Answer::json(200, {{"data", {text_size}}}), "[]"},
        {"500", Answer::json(500, {{"data", {reservation(1, "Mehmet")}}}), "[]"},
        {"not JSON", Answer::text(200, "[]"), "[]"},
        {"dropped", Answer::dropped(), "[]"},
    };
    for (const auto& c : cases) {
        cloud.script("GET", std::string(kUpcomingReservationsPath), c.answer);
        EXPECT_EQ(fetch(paired(base + "/")), c.list) << c.name;
    }
    const auto sent = cloud.requests("GET", kUpcomingReservationsPath);
    // The dropped call is counted too, so equal sizes also mean that no case sent a second
    // request.
    ASSERT_EQ(sent.size(), cases.size()) << "no doubled slash";
    EXPECT_EQ(sent[0].query, "");
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer cihaz-belirteci");
}

TEST_F(Reservations, OfflineOrTooSlowIsEmpty) {
    EXPECT_EQ(fetch(paired("", "t")), "[]");
    EXPECT_EQ(fetch(paired(base, " ")), "[]");
    // Checked before the slow answer is scripted, because that call does reach the server.
    EXPECT_TRUE(cloud.requests().empty());
    cloud.script("GET", std::string(kUpcomingReservationsPath),
                 Answer::json(200, {{"data", {reservation(1, "Mehmet")}}}).with_delay(30s));
    // The row in the delayed answer is valid, so only the 300 ms limit can empty the list.
    EXPECT_EQ(fetch(paired(base), 300ms), "[]");
}

}  // namespace
}  // namespace tavolin::customers
