#pragma once

// The venue's floor as the stand-in keeps it: a dozen tables in two zones, the orders added to them from its page,
// and the staff list. Every change raises a version that the event stream announces.

#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tavolin::cloud_sim {

class FloorModel {
public:
    FloorModel();

    // {"data": [...]} with the tables.
    [[nodiscard]] nlohmann::json tables() const;
    // {"data": {"staff": [...]}}.
    [[nodiscard]] nlohmann::json staff() const;
    // A page of the orders after `since` (the cursor: an order id in decimal text; empty for the start).
    [[nodiscard]] nlohmann::json orders_after(const std::string& since, std::size_t limit) const;
    // Adds an order of one line to the table; false for an unknown table.
    bool add_order(std::int64_t table_id, const std::string& item, double price);

    [[nodiscard]] std::uint64_t version() const;
    // Open event streams, shown on the page: a change made while none is open reaches a device only at its next pass.
    void stream_opened();
    void stream_closed();
    // The page at /tables: every table with a button that adds an order to it.
    [[nodiscard]] std::string page() const;

private:
    mutable std::mutex mutex_;
    nlohmann::json tables_ = nlohmann::json::array();
    nlohmann::json orders_ = nlohmann::json::array();
    std::uint64_t version_ = 1;
    int open_streams_ = 0;
};

}  // namespace tavolin::cloud_sim
