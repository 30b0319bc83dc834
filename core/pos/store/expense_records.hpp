#pragma once

// An expense's row: the venue's running costs, read by the day's operations and printed in the day-end report.
// Money is cents.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tavolin::store {

struct Expense {
    std::int64_t local_id = 0;
    std::string uid;
    std::optional<std::int64_t> day_session_id;
    std::int64_t business_id = 1;
    std::string supplier;
    std::optional<std::string> invoice_no;
    std::string category;
    std::int64_t amount_cents = 0;
    std::int64_t vat_cents = 0;
    std::string payment_method;
    bool from_drawer = false;
    std::optional<std::string> paid_to;
    std::optional<std::int64_t> cash_movement_id;
    std::optional<std::int64_t> staff_id;
    std::optional<std::string> staff_name;
    std::optional<std::string> note;
    std::string created_at;

    friend bool operator==(const Expense&, const Expense&) = default;
};

// Members in the order above; absent values are null.
void to_json(nlohmann::ordered_json& j, const Expense& e);

}  // namespace tavolin::store
