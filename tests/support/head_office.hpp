#pragma once

// The fake cloud's answers to the domain exchanges of a sync pass: the stand-in's menu, stock and customer-account
// models behind POST menu/sync, stock/sync and ar/sync. A script of the route still wins.

#include <cstddef>
#include <string_view>

#include "tests/support/fake_cloud.hpp"
#include "tools/cloud-sim/account_model.hpp"
#include "tools/cloud-sim/menu_model.hpp"
#include "tools/cloud-sim/stock_model.hpp"

namespace tavolin::test {

inline constexpr char kMenuSyncRoute[] = "/api/v1/pos/menu/sync";
inline constexpr char kStockSyncRoute[] = "/api/v1/pos/stock/sync";
inline constexpr char kArSyncRoute[] = "/api/v1/pos/ar/sync";

class HeadOffice {
public:
    // Becomes the fake's responder until destroyed (the destructor clears it).
    explicit HeadOffice(FakeCloud& cloud);
    ~HeadOffice();
    HeadOffice(const HeadOffice&) = delete;
    HeadOffice& operator=(const HeadOffice&) = delete;

    cloud_sim::MenuModel menu;
    cloud_sim::StockModel stock;
    cloud_sim::AccountModel accounts;

private:
    FakeCloud& cloud_;
};

}  // namespace tavolin::test
