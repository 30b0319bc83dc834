#pragma once

// Counter orders taken on a waiter terminal and waiting in the cloud: the pull that hands out up to 25 of them and
// the acknowledgement that tells the cloud which were printed. Nothing of them is stored locally.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/config/config.hpp"
#include "core/util/error.hpp"
#include "core/util/json.hpp"

namespace tavolin::sync {

inline constexpr std::string_view kCounterOrdersPullPath = "/api/v1/pos/counter-orders/pull?limit=25";
inline constexpr std::string_view kCounterOrdersAckPath = "/api/v1/pos/counter-orders/ack";

// Amounts stay the texts the cloud sent; counter_amount reads them.
struct CounterOrderItem {
    std::optional<std::int64_t> menu_item_id;
    std::string name_snapshot;
    std::int64_t qty = 0;
    std::string unit_price;
    std::string line_total;
    std::optional<std::string> line_note;

    friend bool operator==(const CounterOrderItem&, const CounterOrderItem&) = default;
};

struct CounterOrder {
    std::int64_t id = 0;
    std::int64_t order_no = 0;
    std::string total;
    std::string discount_total;
    std::optional<std::string> note;
    std::optional<std::string> created_at;
    std::vector<CounterOrderItem> items;

    friend bool operator==(const CounterOrder&, const CounterOrder&) = default;
};

// Strict readers of an object or of an array of the values in field order. Integers refuse text, fractions and
// values outside 64 bits; amounts must be JSON text (a number refuses the whole order). Missing optional amounts
// are the empty text; `id`, `order_no`, `total`, `items` and each line's `name_snapshot`, `qty` and `line_total`
// are required.
Result<CounterOrderItem> read_counter_order_item(const json::Json& value);
Result<CounterOrder> read_counter_order(const json::Json& value);

// An amount text as a number: optional sign, digits, a point, an optional exponent, no blanks. Anything else, the
// empty text and values that are not finite included, is 0. Inline, so that the slip's builder needs no link to
// the sync library.
inline double counter_amount(std::string_view text) {
    std::string_view digits = text;
    // from_chars takes no leading "+"; a second sign after it is still refused.
    if (digits.starts_with('+')) {
        digits.remove_prefix(1);
        if (digits.starts_with('-') || digits.starts_with('+')) return 0.0;
    }
    if (digits.empty()) return 0.0;
    double value = 0.0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value)) return 0.0;
    return value;
}

// Every readable order of a 2xx answer body, in order. A body that is not JSON fails; one whose `orders` is not an
// array gives none; an order that does not read is handed to `skipped` with the reader's text and left out.
Result<std::vector<CounterOrder>> read_counter_orders_answer(std::string_view body,
                                                             const std::function<void(const Error&)>& skipped);

// GET <api base>/api/v1/pos/counter-orders/pull?limit=25 with the device token, 15 s. 404 gives none; any other
// status outside 2xx fails with "tezgah siparisleri cekilemedi: HTTP <status>". The token goes only to the
// address as the configuration accepts it: https, or plain http on a loopback host.
Result<std::vector<CounterOrder>> pull_counter_orders(const config::Config& config,
                                                      const std::function<void(const Error&)>& skipped);

// POST <api base>/api/v1/pos/counter-orders/ack {"ids":[...]} in the order given. 2xx and 404 are done; any other
// status fails with "tezgah siparisi ack edilemedi: HTTP <status>".
Status ack_counter_orders(const config::Config& config, const std::vector<std::int64_t>& ids);

}  // namespace tavolin::sync
