#pragma once

// What the cloud knows of a customer's telephone number, for the sale screens: the name, the count and the last
// orders (which the screen offers to repeat), and the warnings for take-away and delivery sales. Read leniently:
// every member that is missing or of another kind takes its default, so an odd answer still gives a card.

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/config.hpp"
#include "core/pos/sync/sync_client.hpp"
#include "core/util/error.hpp"

namespace tavolin::customers {

inline constexpr std::string_view kCustomerLookupPath = "/api/v1/pos/customer-lookup";

struct CustomerOrderItem {
    std::optional<std::int64_t> menu_item_id;
    std::string name;
    std::int64_t qty = 1;

    friend bool operator==(const CustomerOrderItem&, const CustomerOrderItem&) = default;
};

struct CustomerLastOrder {
    std::int64_t order_id = 0;
    std::int64_t order_no = 0;
    double total = 0;  // lira
    std::string created_at;
    std::vector<CustomerOrderItem> items;

    friend bool operator==(const CustomerLastOrder&, const CustomerLastOrder&) = default;
};

struct CustomerFlags {
    bool is_blacklisted = false;
    bool require_prepaid = false;
    std::int64_t failed_deliveries = 0;
    std::optional<std::string> note;

    friend bool operator==(const CustomerFlags&, const CustomerFlags&) = default;
};

struct CustomerCard {
    std::string phone;
    std::optional<std::string> name;
    std::int64_t order_count = 0;
    std::vector<CustomerLastOrder> last_orders;
    std::optional<CustomerFlags> flags;

    friend bool operator==(const CustomerCard&, const CustomerCard&) = default;
};

// The card from the cloud's camelCase answer. Integers are JSON numbers without a fraction within 64 bits (3.0 and
// larger numbers take the default); `phone` falls back to the number asked; `flags` is none when it is missing or
// null and all defaults when it is {}.
CustomerCard read_customer_card(const nlohmann::json& answer, std::string_view asked_phone);
// snake_case keys in field order; a total that is not finite is null.
nlohmann::ordered_json customer_card_json(const CustomerCard& card);

// POST {"phone": …} with the device token. Fails with "Çevrimdışı: müşteri kartı yalnızca çevrimiçiyken
// sorgulanabilir." when the device is not paired (nothing is sent), with the client's error when no answer came,
// and for a status outside 2xx with the answer's `error` (when it is a text that is not blank) or "Müşteri kartı
// sorgulanamadı.". A body that is not JSON counts as {}.
Result<CustomerCard> customer_lookup_request(const config::Config& config, std::string_view phone,
                                             std::chrono::milliseconds timeout = sync::kSyncRequestTimeout);

}  // namespace tavolin::customers
