#pragma once

// Counter orders taken on a waiter terminal and waiting for a venue's counter to print them: a list per tenant,
// handed out oldest first by the pull and removed by the acknowledgement. Shared by the stand-in and the tests.
// Safe to use from several threads.

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tavolin::cloud_sim {

struct CounterOrderLine {
    std::string name;
    std::int64_t qty = 1;
    double unit_price = 0;
};

class CounterOrderModel {
public:
    // Adds a waiting order with the next id and order number, now as its time and the amounts as texts with two
    // decimals: each line's total is its quantity times its price, the order's total their sum less the discount.
    // Returns it as the pull hands it out.
    nlohmann::json add(std::int64_t tenant, const std::vector<CounterOrderLine>& lines,
                       const std::optional<std::string>& note = std::nullopt, double discount = 0);
    // The same from a JSON object {"items": [{"name", "qty", "unit_price"}], "note"?, "discount_total"?};
    // none when it is not of that shape or has no line.
    std::optional<nlohmann::json> add_json(std::int64_t tenant, const nlohmann::json& body);

    // {"orders": [...]}: at most `limit` waiting orders of the tenant, oldest first.
    [[nodiscard]] nlohmann::json pull(std::int64_t tenant, std::size_t limit) const;
    // Removes the tenant's orders whose ids the body {"ids": [...]} names; how many went, or none for a body of
    // another shape.
    std::optional<std::size_t> ack(std::int64_t tenant, const nlohmann::json& body);

    [[nodiscard]] std::size_t waiting(std::int64_t tenant) const;
    // Every acknowledged id of the tenant, in the order the acknowledgements named them.
    [[nodiscard]] std::vector<std::int64_t> acknowledged(std::int64_t tenant) const;

    // The page at /counter-orders: the waiting orders and a form that adds one.
    [[nodiscard]] std::string page(std::int64_t tenant) const;

private:
    mutable std::mutex mutex_;
    std::int64_t next_id_ = 1;
    std::map<std::int64_t, std::vector<nlohmann::json>> waiting_;
    std::map<std::int64_t, std::vector<std::int64_t>> acknowledged_;
};

}  // namespace tavolin::cloud_sim
