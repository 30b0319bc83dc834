#pragma once

// The venue's floor as the stand-in keeps it: a dozen tables in two zones, each table's state as the devices' bills
// make it, the orders added to them from its page, and the staff list. Every change raises a version that the
// event stream announces.

#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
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

    // A device claimed the table for a bill it opens: occupied.
    void table_claimed(std::int64_t table_id);
    // A bill with the cloud id `session_id` opened (or reopened, with no table: on the table it had) on the table.
    void bill_opened(std::int64_t session_id, std::optional<std::int64_t> table_id);
    // The bill left its table: closed, written off or merged into another. The table is free.
    void bill_ended(std::int64_t session_id);
    // The bill moved to another table: the old one is free, the new one occupied.
    void bill_moved(std::int64_t session_id, std::int64_t table_id);
    // The table closed on the page, as a waiter or the panel would: free; false for an unknown table.
    bool close_table(std::int64_t table_id);

    [[nodiscard]] std::uint64_t version() const;
    // Open event streams, shown on the page: a change made while none is open reaches a device only at its next pass.
    void stream_opened();
    void stream_closed();
    // The page at /tables: every table with a button that adds an order to it.
    [[nodiscard]] std::string page() const;

private:
    // Under the lock; unknown tables are ignored.
    void set_status(std::int64_t table_id, std::string_view status);

    mutable std::mutex mutex_;
    nlohmann::json tables_ = nlohmann::json::array();
    nlohmann::json orders_ = nlohmann::json::array();
    std::map<std::int64_t, std::int64_t> bill_tables_;  // cloud id of a bill -> its table
    std::uint64_t version_ = 1;
    int open_streams_ = 0;
};

}  // namespace tavolin::cloud_sim
