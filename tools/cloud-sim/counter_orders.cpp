/*
 * Keeps counter orders as finished JSON objects, one list per tenant, from the moment they are
 * added until an acknowledgement names their ids. add_json checks a JSON body and passes the
 * result to add, which builds and stores the order. pull copies orders out without removing them,
 * so an order comes back on every pull within the limit until ack takes it away. One mutex guards
 * the lists, the acknowledged ids and the id counter; it is not recursive, so no method may call
 * another locking one while it holds the lock.
 */
#include "tools/cloud-sim/counter_orders.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>

#include "core/util/time.hpp"
#include "tools/cloud-sim/html.hpp"

namespace tavolin::cloud_sim {
namespace {

// Rounds to whole cents before formatting, halves away from zero: 0.125 becomes 12.5, then 13, and
// prints as 0.13.
std::string amount(double v) { return fmt::format("{:.2f}", std::round(v * 100) / 100); }

}  // namespace

// Takes quantities, prices and the discount as given. The range checks are in add_json, so a
// direct caller answers for its own values.
nlohmann::json CounterOrderModel::add(std::int64_t tenant, const std::vector<CounterOrderLine>& lines,
                                      const std::optional<std::string>& note, double discount) {
    nlohmann::json items = nlohmann::json::array();
    double sum = 0;
    for (const auto& l : lines) {
        // The sum keeps full precision and only the texts are rounded: 3 x 12.5 and 1 x 10 give
        // 37.5 and 10, so the sum is 47.5.
        const double line_total = static_cast<double>(l.qty) * l.unit_price;
        sum += line_total;
        items.push_back({{"menu_item_id", nullptr},
                         {"name_snapshot", l.name},
                         {"qty", l.qty},
                         {"unit_price", amount(l.unit_price)},
                         {"line_total", amount(line_total)},
                         {"line_note", nullptr}});
    }
    // Taking the id and appending happen under one lock, so ids rise within each tenant's list and
    // pull can hand out the oldest first just by walking from the front.
    std::lock_guard lock(mutex_);
    const std::int64_t id = next_id_++;
    // The total stops at zero while discount_total shows the full discount: a sum of 20 less 25
    // gives "0.00" and "25.00".
    nlohmann::json order = {{"id", id},
                            {"order_no", id},
                            {"total", amount(std::max(0.0, sum - discount))},
                            {"discount_total", amount(discount)},
                            {"note", note ? nlohmann::json(*note) : nlohmann::json(nullptr)},
                            {"created_at", format_rfc3339(std::chrono::system_clock::now())},
                            {"items", std::move(items)}};
    waiting_[tenant].push_back(order);
    return order;
}

// The whole body is checked before add is called, so a refused body uses up no id and leaves the
// lists as they were.
std::optional<nlohmann::json> CounterOrderModel::add_json(std::int64_t tenant, const nlohmann::json& body) {
    if (!body.is_object()) return std::nullopt;
    const auto items = body.find("items");
    if (items == body.end() || !items->is_array() || items->empty()) return std::nullopt;
    std::vector<CounterOrderLine> lines;
    for (const auto& item : *items) {
        if (!item.is_object()) return std::nullopt;
        const auto name = item.find("name");
        if (name == item.end() || !name->is_string() || name->get_ref<const std::string&>().empty()) {
            return std::nullopt;
        }
        // A line without qty or unit_price keeps the defaults of CounterOrderLine, one piece at
        // price 0.
        CounterOrderLine line{name->get<std::string>()};
        if (const auto qty = item.find("qty"); qty != item.end()) {
            // A quantity written as 2.0 is refused because JSON reads it as a floating-point
            // number; a price may be either kind.
            if (!qty->is_number_integer() || qty->get<std::int64_t>() < 1) return std::nullopt;
            line.qty = qty->get<std::int64_t>();
        }
        if (const auto price = item.find("unit_price"); price != item.end()) {
            if (!price->is_number() || price->get<double>() < 0) return std::nullopt;
            line.unit_price = price->get<double>();
        }
        lines.push_back(std::move(line));
    }
    std::optional<std::string> note;
    // A note that is no text is dropped and the order still taken, whereas a bad discount refuses
    // the whole body.
    if (const auto n = body.find("note"); n != body.end() && n->is_string()) note = n->get<std::string>();
    double discount = 0;
    if (const auto d = body.find("discount_total"); d != body.end()) {
        if (!d->is_number() || d->get<double>() < 0) return std::nullopt;
        discount = d->get<double>();
    }
    return add(tenant, lines, note, discount);
}

nlohmann::json CounterOrderModel::pull(std::int64_t tenant, std::size_t limit) const {
    std::lock_guard lock(mutex_);
    nlohmann::json orders = nlohmann::json::array();
    if (const auto it = waiting_.find(tenant); it != waiting_.end()) {
        for (const auto& order : it->second) {
            if (orders.size() >= limit) break;
            orders.push_back(order);
        }
    }
    return {{"orders", std::move(orders)}};
}

std::optional<std::size_t> CounterOrderModel::ack(std::int64_t tenant, const nlohmann::json& body) {
    if (!body.is_object()) return std::nullopt;
    const auto ids = body.find("ids");
    if (ids == body.end() || !ids->is_array()) return std::nullopt;
    std::set<std::int64_t> named;
    for (const auto& id : *ids) {
        // One id that is no integer refuses the acknowledgement before anything is removed or
        // recorded.
        if (!id.is_number_integer()) return std::nullopt;
        named.insert(id.get<std::int64_t>());
    }
    std::lock_guard lock(mutex_);
    auto& list = waiting_[tenant];
    const std::size_t before = list.size();
    std::erase_if(list, [&](const nlohmann::json& order) { return named.contains(order["id"].get<std::int64_t>()); });
    auto& done = acknowledged_[tenant];
    // Walks the body's array and not the set, which keeps order and repeats. With only 7 waiting,
    // [7, 7, 9] removes one order, returns 1 and records all three ids.
    for (const auto& id : *ids) done.push_back(id.get<std::int64_t>());
    return before - list.size();
}

std::size_t CounterOrderModel::waiting(std::int64_t tenant) const {
    std::lock_guard lock(mutex_);
    const auto it = waiting_.find(tenant);
    return it == waiting_.end() ? 0 : it->second.size();
}

std::vector<std::int64_t> CounterOrderModel::acknowledged(std::int64_t tenant) const {
    std::lock_guard lock(mutex_);
    const auto it = acknowledged_.find(tenant);
    return it == acknowledged_.end() ? std::vector<std::int64_t>{} : it->second;
}

std::string CounterOrderModel::page(std::int64_t tenant) const {
    std::string rows;
    {
        std::lock_guard lock(mutex_);
        if (const auto it = waiting_.find(tenant); it != waiting_.end()) {
            for (const auto& order : it->second) {
                std::string lines;
                for (const auto& item : order["items"]) {
                    if (!lines.empty()) lines += ", ";
                    // Names come from the order's sender, so they are escaped before they go into
                    // the HTML.
                    lines += fmt::format("{}x {}", item["qty"].get<std::int64_t>(),
                                         escape_html(item["name_snapshot"].get<std::string>()));
                }
                rows += fmt::format("<tr><td>#{}</td><td>{}</td><td>{} TL</td></tr>\n",
                                    order["order_no"].get<std::int64_t>(), lines,
                                    escape_html(order["total"].get<std::string>()));
            }
        }
    }
    return fmt::format(
        "<!doctype html>\n<html lang=\"tr\"><head><meta charset=\"utf-8\"><title>Tezgah siparişleri</title></head>"
        "<body>\n<h1>Garson terminalinden tezgah siparişi</h1>\n"
        "<form method=\"post\" action=\"/counter-orders\">\n"
        "<label>Ürün <input name=\"name\" value=\"Ayran\" required></label>\n"
        "<label>Adet <input name=\"qty\" type=\"number\" min=\"1\" value=\"1\" required></label>\n"
        "<label>Birim fiyat <input name=\"price\" type=\"number\" min=\"0\" step=\"0.01\" value=\"10\" required>"
        "</label>\n<label>Not <input name=\"note\"></label>\n<button>Sipariş ekle</button>\n</form>\n"
        "<h2>Basılmayı bekleyenler</h2>\n<table><tr><th>No</th><th>Kalemler</th><th>Toplam</th></tr>\n{}</table>\n"
        "</body></html>\n",
        rows);
}

}  // namespace tavolin::cloud_sim
