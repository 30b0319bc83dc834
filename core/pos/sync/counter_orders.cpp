/*
 * Fetches waiting counter orders from the cloud and reports back the ids the caller hands over. A
 * pull goes from the HTTP answer through read_counter_orders_answer to one strict reader per
 * order, which calls another per line. A bad line refuses its order, but a bad order does not
 * refuse the answer. Acknowledging is a separate call, so a pull on its own confirms nothing.
 */
#include "core/pos/sync/counter_orders.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "core/pos/sync/sync_client.hpp"
#include "core/util/json_record.hpp"
#include "core/util/text.hpp"

namespace tavolin::sync {
namespace {

using json::Json;

using json::read_int;
using json::read_opt_int;
using json::read_opt_text;
using json::read_text;

// Names the record and the absent key, for example: siparis kalemi: alan "qty" eksik.
std::unexpected<Error> missing(std::string_view record, std::string_view key) {
    return fail(fmt::format("{}: alan \"{}\" eksik", record, key));
}

// The base address as the configuration accepts it, without trailing "/".
std::string accepted_base(const config::Config& config) { return config::normalize_api_base(config.api_base); }

}  // namespace

Result<CounterOrderItem> read_counter_order_item(const Json& value) {
    // A key's position here is also its case number in the switch, its bit in `seen` and its place
    // when the value is an array. Moving or inserting a key means changing the switch and the list
    // of required positions with it.
    static constexpr std::array<std::string_view, 6> keys = {"menu_item_id", "name_snapshot", "qty",
                                                             "unit_price",   "line_total",    "line_note"};
    CounterOrderItem item;
    auto seen = json::visit_record(value, "items", keys, [&](std::size_t i, const Json& f) -> Status {
        switch (i) {
            case 0:
                return read_opt_int(f, keys[i], item.menu_item_id);
            case 1:
                return read_text(f, keys[i], item.name_snapshot);
            case 2:
                return read_int(f, keys[i], item.qty);
            case 3:
                // A missing or null unit price is the empty text, which prints no unit price.
                return f.is_null() ? Status{} : read_text(f, keys[i], item.unit_price);
            case 4:
                return read_text(f, keys[i], item.line_total);
            default:
                return read_opt_text(f, keys[i], item.line_note);
        }
    });
    if (!seen) return fail(std::move(seen.error()));
    // A key that is absent never reaches the switch, so its absence can be noticed only after the
    // visit. Positions 1, 2 and 4 are name_snapshot, qty and line_total; the other three may be
    // left out and keep their defaults.
    for (std::size_t required : {1U, 2U, 4U}) {
        if (!seen->test(required)) return missing("siparis kalemi", keys[required]);
    }
    return item;
}

Result<CounterOrder> read_counter_order(const Json& value) {
    // The same arrangement as in the item reader: position, case number and bit in `seen` must
    // stay in step.
    static constexpr std::array<std::string_view, 7> keys = {"id",   "order_no",   "total", "discount_total",
                                                             "note", "created_at", "items"};
    CounterOrder order;
    auto seen = json::visit_record(value, "orders", keys, [&](std::size_t i, const Json& f) -> Status {
        switch (i) {
            case 0:
                return read_int(f, keys[i], order.id);
            case 1:
                return read_int(f, keys[i], order.order_no);
            case 2:
                return read_text(f, keys[i], order.total);
            case 3:
                // A null discount leaves the text empty, the same result as a missing one.
                return f.is_null() ? Status{} : read_text(f, keys[i], order.discount_total);
            case 4:
                return read_opt_text(f, keys[i], order.note);
            case 5:
                return read_opt_text(f, keys[i], order.created_at);
            // Position 6, the lines. The kind is tested before the loop so that an object or a
            // text gives a clear error instead of being walked as if it were a list.
            default: {
                if (!f.is_array()) {
                    return fail(fmt::format("alan \"items\": dizi bekleniyordu, {} geldi", json::kind_name(f)));
                }
                for (const Json& line : f) {
                    auto item = read_counter_order_item(line);
                    // One unreadable line refuses the whole order, so no order comes out with a
                    // line silently left out or with totals that do not match its lines.
                    if (!item) return fail(std::move(item.error()));
                    order.items.push_back(std::move(*item));
                }
                return {};
            }
        }
    });
    if (!seen) return fail(std::move(seen.error()));
    // Positions 0, 1, 2 and 6 are id, order_no, total and items. An empty `items` array counts as
    // present and gives an order without lines.
    for (std::size_t required : {0U, 1U, 2U, 6U}) {
        if (!seen->test(required)) return missing("tezgah siparisi", keys[required]);
    }
    return order;
}

Result<std::vector<CounterOrder>> read_counter_orders_answer(std::string_view body,
                                                             const std::function<void(const Error&)>& skipped) {
    auto answer = json::parse_last_wins(body);
    if (!answer) return fail(std::move(answer.error()));
    std::vector<CounterOrder> out;
    if (!answer->is_object()) return out;
    const auto list = answer->find("orders");
    if (list == answer->end() || !list->is_array()) return out;
    for (const Json& element : *list) {
        auto order = read_counter_order(element);
        if (!order) {
            // The callback may be an empty std::function, and calling one would throw. The refused
            // order is not in the returned list, so a caller that acknowledges from that list does
            // not acknowledge it.
            if (skipped) skipped(order.error());
            continue;
        }
        out.push_back(std::move(*order));
    }
    return out;
}

Result<std::vector<CounterOrder>> pull_counter_orders(const config::Config& config,
                                                      const std::function<void(const Error&)>& skipped) {
    // An unpaired device is a success with no orders, not an error, and no request is made.
    if (!cloud_configured(config)) return std::vector<CounterOrder>{};
    auto client = sync_http_client();
    if (!client) return fail(std::move(client.error()));
    auto response =
        client->get(accepted_base(config) + std::string(kCounterOrdersPullPath), {}, trim(config.device_token));
    if (!response) return fail(std::move(response.error()));
    // Has to come before the success test, which would turn a 404 into a failure.
    if (response->status == 404) return std::vector<CounterOrder>{};
    if (!response->is_success()) return fail(fmt::format("tezgah siparisleri cekilemedi: HTTP {}", response->status));
    auto body = response->text();
    if (!body) return fail(std::move(body.error()));
    return read_counter_orders_answer(*body, skipped);
}

Status ack_counter_orders(const config::Config& config, const std::vector<std::int64_t>& ids) {
    auto client = sync_http_client();
    if (!client) return fail(std::move(client.error()));
    // The inner pair of a text and a value makes this an object, so the ids 7 and 9 go out as
    // {"ids":[7,9]}. An empty list is still posted, as {"ids":[]}.
    auto response = client->post_json(accepted_base(config) + std::string(kCounterOrdersAckPath),
                                      nlohmann::json{{"ids", ids}}, {}, trim(config.device_token));
    if (!response) return fail(std::move(response.error()));
    // A cloud that answers 404 here is treated as one with nothing to acknowledge, in keeping with
    // the pull.
    if (response->status == 404 || response->is_success()) return {};
    return fail(fmt::format("tezgah siparisi ack edilemedi: HTTP {}", response->status));
}

}  // namespace tavolin::sync
