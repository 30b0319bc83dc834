/*
 * Builds a fixed list of menu entries once and hands out the part after the caller's cursor on
 * each exchange. Changes sent by the device are acknowledged and kept in a separate list, so they
 * never enter the feed or come back to the device. The campaigns are outside the cursor and go out
 * whole every time. The mutex covers the exchange and the count of pushed changes.
 */
#include "tools/cloud-sim/menu_model.hpp"

#include <fmt/format.h>

#include <utility>

#include "tools/cloud-sim/change_feed.hpp"

namespace tavolin::cloud_sim {
namespace {

using nlohmann::json;

// Wraps seed data as a first revision that is not deleted. It carries no cursor, because that
// follows from the entry's place in the list.
json delta(std::string kind, std::string uid, json data) {
    return {
        {"kind", std::move(kind)}, {"uid", std::move(uid)}, {"rev", 1}, {"deleted", false}, {"data", std::move(data)}};
}

struct SeedItem {
    const char* uid;
    const char* name;
    double price;
    // Decides both the category of the item and whether it is linked to the size group.
    bool drink;
};

constexpr SeedItem kSeedItems[] = {
    {"sim-item-cay", "Çay", 15, true},
    {"sim-item-turk-kahvesi", "Türk Kahvesi", 45, true},
    {"sim-item-latte", "Latte", 60, true},
    {"sim-item-sahlep", "Sahlep", 55, true},
    {"sim-item-ihlamur", "Ihlamur", 30, true},
    {"sim-item-simit", "Simit", 20, false},
    {"sim-item-tost", "Kaşarlı Tost", 70, false},
    {"sim-item-menemen", "Menemen", 90, false},
    {"sim-item-gozleme", "Peynirli Gözleme", 80, false},
    {"sim-item-corba", "Mercimek Çorbası", 65, false},
};

}  // namespace

// The order of the entries matters to a reader that takes them in sequence: categories and the
// group come first, then the modifiers, then each item directly before its link, so every uid is
// introduced before another entry refers to it. That makes 2 + 1 + 3 + 10 + 5 = 21 entries.
MenuModel::MenuModel() {
    deltas_.push_back(delta("category", "sim-cat-icecek",
                            {{"name", "Sıcak İçecekler"}, {"station", "bar"}, {"sort_order", 1}, {"is_active", true}}));
    deltas_.push_back(delta("category", "sim-cat-yiyecek",
                            {{"name", "Yiyecekler"}, {"station", "kitchen"}, {"sort_order", 2}, {"is_active", true}}));
    deltas_.push_back(delta("modifier_group", "sim-group-boy",
                            {{"name", "Boy"},
                             {"type", "single"},
                             {"is_required", true},
                             {"min_select", 1},
                             {"max_select", 1},
                             {"sort_order", 1}}));
    const std::pair<const char*, double> sizes[] = {{"Küçük", 0}, {"Orta", 5}, {"Büyük", 10}};
    int order = 0;
    for (const auto& [name, delta_price] : sizes) {
        // Counting up before use gives the uids sim-mod-boy-1 to sim-mod-boy-3, and makes the
        // first size, with no surcharge, the default.
        ++order;
        deltas_.push_back(delta("modifier", fmt::format("sim-mod-boy-{}", order),
                                {{"group_uid", "sim-group-boy"},
                                 {"name", name},
                                 {"price_delta", delta_price},
                                 {"is_default", order == 1},
                                 {"sort_order", order}}));
    }
    // Item positions start again at 1 and run on across both categories, so the first food item,
    // after five drinks, has sort_order 6.
    order = 0;
    for (const SeedItem& item : kSeedItems) {
        ++order;
        deltas_.push_back(delta("item", item.uid,
                                {{"category_uid", item.drink ? "sim-cat-icecek" : "sim-cat-yiyecek"},
                                 {"name", item.name},
                                 {"price", item.price},
                                 {"is_available", true},
                                 {"sort_order", order},
                                 {"vat_rate", 10}}));
        if (item.drink) {
            deltas_.push_back(delta("item_modifier_group", fmt::format("sim-link-{}", item.uid),
                                    {{"item_uid", item.uid}, {"group_uid", "sim-group-boy"}}));
        }
    }
    campaigns_ = json::array({{{"id", 1},
                               {"name", "Açılış indirimi %10"},
                               {"priority", 1},
                               {"rule", {{"discount", {{"kind", "percent"}, {"value", 10}}}}}}});
}

// The delta and next_cursor are computed from the same `since` under one lock. What the device
// pushes in this request does not affect either.
json MenuModel::exchange(const json& request) {
    const std::int64_t since = since_of(request);
    std::lock_guard lock(mutex_);
    json applied = json::array();
    for (json& change : changes_of(request, "changes")) {
        // The device's own revision is echoed: rev 4 gives new_rev 4, while a missing rev or one
        // that is no integer, such as the text "4", gives 1.
        const json rev = change.contains("rev") && change["rev"].is_number_integer() ? change["rev"] : json(1);
        applied.push_back({{"uid", change["uid"]}, {"accepted", true}, {"new_rev", rev}});
        // The change is moved away last, since the lines above still read its uid and rev.
        pushed_.push_back(std::move(change));
    }
    return {{"data",
             {{"applied", std::move(applied)},
              {"delta", changes_after(deltas_, since)},
              {"next_cursor", feed_cursor(deltas_, since)},
              {"campaigns", campaigns_}}}};
}

// The handler keeps `this`, so the model must outlive the server's use of the route.
void MenuModel::add_routes(httplib::Server& server) {
    add_exchange_route(server, "/api/v1/pos/menu/sync",
                       [this](const nlohmann::json& request) { return exchange(request); });
}

// Counts every change received, including one that is sent twice.
std::size_t MenuModel::pushed() const {
    std::lock_guard lock(mutex_);
    return pushed_.size();
}

}  // namespace tavolin::cloud_sim
