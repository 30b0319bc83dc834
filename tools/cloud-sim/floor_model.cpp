/*
 * Keeps tables and orders as JSON values, so reads copy them straight into an answer. Calls about
 * bills find the table through a map from bill to table and end in set_status, while orders are
 * added by table id. One mutex guards the tables, orders, map, version and stream count; the
 * public methods that use this state take it, and set_status relies on it being held. The version
 * rises only when a table's status really changes or an order is added, so comparing two values
 * tells a reader whether something is new.
 */
#include "tools/cloud-sim/floor_model.hpp"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <string_view>

#include "core/util/time.hpp"

namespace tavolin::cloud_sim {

// Ids run from 1 to 12 in order, so table n sits at index n - 1, and set_status depends on that.
// Labels in the second zone start again at 1: i = 9 gives "Bahçe 1" with a capacity of 6.
FloorModel::FloorModel() {
    for (int i = 1; i <= 12; ++i) {
        const bool salon = i <= 8;
        tables_.push_back({{"id", i},
                           {"tenant_id", 1},
                           {"table_no", fmt::format("{}", i)},
                           {"label", salon ? fmt::format("Salon {}", i) : fmt::format("Bahçe {}", i - 8)},
                           {"capacity", salon ? 4 : 6},
                           {"status", "available"},
                           {"sort_order", i},
                           {"zone", salon ? "Salon" : "Bahçe"},
                           {"online_paid", 0},
                           {"payment_lock", false}});
    }
}

nlohmann::json FloorModel::tables() const {
    std::lock_guard lock(mutex_);
    return {{"data", tables_}};
}

nlohmann::json FloorModel::staff() const {
    const nlohmann::json list = nlohmann::json::array({
        {{"id", 1},
         {"name", "Merkez Yönetici"},
         {"email", "yonetici@ornek.test"},
         {"role", "admin"},
         {"is_active", true}},
        {{"id", 2}, {"name", "Garson Ali"}, {"email", "ali@ornek.test"}, {"role", "waiter"}, {"is_active", true}},
    });
    return {{"data", {{"staff", list}}}};
}

// Ids ascend through the list, so a page is the first `limit` orders above the cursor. With five
// orders, since "2" and limit 2, the page holds 3 and 4, one order is left, has_more is true and
// the cursor is "4".
nlohmann::json FloorModel::orders_after(const std::string& since, std::size_t limit) const {
    std::int64_t after = 0;
    // Empty text, or text with no leading number, leaves `after` at 0, which reads from the first
    // order.
    std::from_chars(since.data(), since.data() + since.size(), after);
    std::lock_guard lock(mutex_);
    nlohmann::json page = nlohmann::json::array();
    std::size_t left = 0;
    for (const auto& order : orders_) {
        if (order["id"].get<std::int64_t>() <= after) continue;
        if (page.size() < limit) {
            page.push_back(order);
        } else {
            ++left;
        }
    }
    nlohmann::json answer = {{"orders", page}, {"has_more", left > 0}};
    // An empty page has no last order, so the answer then carries no cursor.
    if (!page.empty()) answer["cursor"] = fmt::format("{}", page.back()["id"].get<std::int64_t>());
    return answer;
}

bool FloorModel::add_order(std::int64_t table_id, const std::string& item, double price) {
    std::lock_guard lock(mutex_);
    if (table_id < 1 || table_id > static_cast<std::int64_t>(tables_.size())) return false;
    // Orders are only appended, so the size plus one is the next free id and the list stays sorted
    // for orders_after.
    const std::int64_t id = static_cast<std::int64_t>(orders_.size()) + 1;
    const std::string now = format_rfc3339(std::chrono::system_clock::now());
    orders_.push_back({{"id", id},
                       {"tenant_id", 1},
                       {"table_id", table_id},
                       {"session_status", "open"},
                       {"order_no", id},
                       {"status", "new"},
                       {"source", "qr"},
                       {"total", price},
                       {"items",
                        {{{"name_snapshot", item},
                          {"qty", 1},
                          {"unit_price", price},
                          {"line_total", price},
                          {"station", "kitchen"},
                          {"service_type", "dine_in"}}}},
                       {"created_at", now},
                       {"updated_at", now}});
    // An order does not change the table's status, so the version has to be raised here.
    ++version_;
    return true;
}

// Takes no lock itself: the callers hold the mutex, and one thread must not lock a std::mutex
// twice.
void FloorModel::set_status(std::int64_t table_id, std::string_view status) {
    if (table_id < 1 || table_id > static_cast<std::int64_t>(tables_.size())) return;
    auto& table = tables_[static_cast<std::size_t>(table_id - 1)];
    // Setting the same status again must not raise the version, or it would announce a change that
    // did not happen.
    if (table["status"] == status) return;
    table["status"] = status;
    ++version_;
}

void FloorModel::table_claimed(std::int64_t table_id) {
    std::lock_guard lock(mutex_);
    set_status(table_id, "occupied");
}

void FloorModel::bill_opened(std::int64_t session_id, std::optional<std::int64_t> table_id) {
    std::lock_guard lock(mutex_);
    if (table_id) bill_tables_[session_id] = *table_id;
    // Without a table the remembered one is used; a bill that was never seen on a table changes
    // nothing.
    if (auto it = bill_tables_.find(session_id); it != bill_tables_.end()) set_status(it->second, "occupied");
}

// The bill's entry stays in the map, so that a later bill_opened without a table still finds where
// it was.
void FloorModel::bill_ended(std::int64_t session_id) {
    std::lock_guard lock(mutex_);
    if (auto it = bill_tables_.find(session_id); it != bill_tables_.end()) set_status(it->second, "available");
}

void FloorModel::bill_moved(std::int64_t session_id, std::int64_t table_id) {
    std::lock_guard lock(mutex_);
    // The old table is freed before its map entry is overwritten, because that entry is the only
    // record of it. A move to the same table frees it and takes it again, so it ends occupied.
    if (auto it = bill_tables_.find(session_id); it != bill_tables_.end()) set_status(it->second, "available");
    bill_tables_[session_id] = table_id;
    set_status(table_id, "occupied");
}

// The result says whether the table exists: closing a free table also returns true, with no new
// version.
bool FloorModel::close_table(std::int64_t table_id) {
    std::lock_guard lock(mutex_);
    if (table_id < 1 || table_id > static_cast<std::int64_t>(tables_.size())) return false;
    set_status(table_id, "available");
    return true;
}

std::uint64_t FloorModel::version() const {
    std::lock_guard lock(mutex_);
    return version_;
}

void FloorModel::stream_opened() {
    std::lock_guard lock(mutex_);
    ++open_streams_;
}

void FloorModel::stream_closed() {
    std::lock_guard lock(mutex_);
    --open_streams_;
}

// Holds the lock for the whole build, so statuses, order counts and the stream count belong to the
// same moment.
std::string FloorModel::page() const {
    std::lock_guard lock(mutex_);
    std::string rows;
    for (const auto& t : tables_) {
        const auto id = t["id"].get<std::int64_t>();
        std::size_t count = 0;
        for (const auto& o : orders_) count += o["table_id"].get<std::int64_t>() == id ? 1 : 0;
        const bool free = t["status"] == "available";
        rows += fmt::format(
            "<tr><td>{}</td><td>{}</td><td>{}</td><td>{}</td><td><form method=\"post\" action=\"/tables/{}/order\">"
            "<button>Sipariş ekle (Çay, 25 TL)</button></form></td><td>{}</td></tr>\n",
            t["label"].get<std::string>(), t["zone"].get<std::string>(), free ? "Boş" : "Dolu", count, id,
            free ? std::string()
                 : fmt::format("<form method=\"post\" action=\"/tables/{}/close\"><button>Masayı kapat</button></form>",
                               id));
    }
    return fmt::format(
        "<!doctype html>\n<html lang=\"tr\"><head><meta charset=\"utf-8\"><title>Masalar</title></head><body>\n"
        "<h1>Masalar</h1>\n<p>Olay akışına bağlı cihaz: {}</p>\n<table><tr><th>Masa</th><th>Bölge</th><th>Durum</th>"
        "<th>Uzak sipariş</th><th></th><th></th></tr>\n{}</table>\n"
        "</body></html>\n",
        open_streams_, rows);
}

}  // namespace tavolin::cloud_sim
