#pragma once

// The cloud's side of the businesses exchange and of the expenses push, in memory. The businesses exchange answers
// the device's list back as the cloud's list; a number switched on as taken on the page /businesses is refused
// instead, as if another device of the tenant held it ("device_local_id_taken"). The expenses push takes every
// expense (the latest version of each uid), refuses none and lists them on the same page. The device tokens are
// checked by the /api/v1/pos/ guard of PosApi.

#include <httplib.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

namespace tavolin::cloud_sim {

class BusinessDesk {
public:
    // POST businesses/sync and expenses/sync; GET /businesses and its form POST /businesses/conflict (`number`,
    // `taken` "1" or "0"). Registered before PosApi's routes, whose catch-all would take these POSTs.
    void add_routes(httplib::Server& server);

    nlohmann::json answer_businesses(const nlohmann::json& request);
    nlohmann::json answer_expenses(const nlohmann::json& request);
    void set_taken(std::int64_t number, bool taken);
    [[nodiscard]] std::string page() const;

private:
    mutable std::mutex mutex_;
    nlohmann::json businesses_ = nlohmann::json::array();  // the device's list as last sent
    std::set<std::int64_t> taken_;
    std::map<std::string, nlohmann::json> expenses_;  // by uid
};

}  // namespace tavolin::cloud_sim
