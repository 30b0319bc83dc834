#pragma once

// A device folder prepared before the program starts: tables 1–3 and two menu items written into a new database,
// no staff (so no PIN lock), for the tests of the running program under faults.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "core/pos/store/open.hpp"
#include "tests/support/headless_process.hpp"

namespace tavolin::test {

inline std::filesystem::path device_data_dir(const std::filesystem::path& home) {
    return home / ".config/Tavolin/Vodadez/config";
}

inline void seed_floor(const std::filesystem::path& home) {
    const auto data = device_data_dir(home);
    std::filesystem::create_directories(data);
    auto db = store::open_pos_db(data / "sorvata_pos.db");
    ASSERT_TRUE(db) << db.error().full();
    auto made = db->with_unit([](store::Connection& c) {
        return c.exec(
            "INSERT INTO tables (id, table_no, label, capacity, sort_order, updated_at) VALUES "
            "(1, '1', 'Salon 1', 4, 1, 'x'), (2, '2', 'Salon 2', 4, 2, 'x'), (3, '3', 'Salon 3', 4, 3, 'x'); "
            "INSERT INTO menu_items (id, name, price, uid) VALUES (1, 'Adana', 100, 'u-1'), (2, 'Ayran', 40, 'u-2')");
    });
    ASSERT_TRUE(made) << made.error().full();
}

// The device's one printer, "kitchen", a network printer on loopback.
inline nlohmann::json kitchen_printer_config(std::uint16_t port) {
    const nlohmann::json printer = {{"type", "network"}, {"address", "127.0.0.1"}, {"port", port}};
    return {{"api_base", "http://127.0.0.1:9"},
            {"target", "kitchen"},
            {"printer", printer},
            {"printers", {{{"target", "kitchen"}, {"is_default", true}, {"config", printer}}}}};
}

inline nlohmann::json one_line_order(std::int64_t session, std::int64_t item = 2, double price = 40) {
    return {
        {"input",
         {{"session_id", session},
          {"items",
           {{{"menu_item_id", item}, {"name", item == 1 ? "Adana" : "Ayran"}, {"qty", 1}, {"unit_price", price}}}}}}};
}

}  // namespace tavolin::test
