#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatch/app.hpp"
#include "app/dispatch/command_table.hpp"
#include "core/pos/business/business.hpp"
#include "core/pos/business/reports.hpp"
#include "core/pos/business/split.hpp"
#include "core/pos/orders/cart_drafts.hpp"
#include "core/pos/reports/product_reports.hpp"
#include "core/util/error.hpp"

namespace tavolin::app {

// The businesses of the device: pos_business_list and pos_business_is_multi for everyone; pos_business_create,
// pos_business_update and pos_business_set_printer for a manager (anyone while the device has no active staff),
// checked under the store lock before any argument is looked at. None writes an outbox row or asks for a sync: the
// businesses exchange of the next sync pass pushes the changed list. The clock is the Clock in the application
// state when one was put there (tests), else the wall clock.
void register_business_commands(CommandTable& table);

// The per-business reports share one frame: `day`, `from` and `to` (optional) give the window of
// business_day_windows; the cashier's "reports" permission and the head office's reports flag are checked first; the
// cashier, the permission and the report are read on one committed snapshot on the blocking pool, so one state
// decides all of them and sales go on meanwhile. The cashier's report business narrows a report to its own rows
// where the report is per business; errors carry their causes joined by ": ".
Result<std::vector<business::BusinessHourlyRow>> pos_business_hourly(App& app, std::optional<std::string> day,
                                                                     std::optional<std::string> from,
                                                                     std::optional<std::string> to);
// The whole window's check: the cashier's report business does not narrow it.
Result<business::BusinessVerifyResult> pos_business_verify(App& app, std::optional<std::string> day,
                                                           std::optional<std::string> from,
                                                           std::optional<std::string> to);
Result<std::vector<business::BusinessBreakdownRow>> pos_business_breakdown(App& app, std::optional<std::string> day,
                                                                           std::optional<std::string> from,
                                                                           std::optional<std::string> to);
Result<std::vector<business::BusinessSettlementRow>> pos_business_settlement(App& app, std::optional<std::string> day,
                                                                             std::optional<std::string> from,
                                                                             std::optional<std::string> to);
// What the orders of `source` (any text, as given) gave out, per business and item.
Result<std::vector<business::BusinessConsumptionRow>> pos_business_consumption(App& app, std::string source,
                                                                               std::optional<std::string> day,
                                                                               std::optional<std::string> from,
                                                                               std::optional<std::string> to);
Result<std::vector<business::BusinessStaffSalesRow>> pos_business_staff_sales(App& app, std::optional<std::string> day,
                                                                              std::optional<std::string> from,
                                                                              std::optional<std::string> to);
// The two cross-business reports always cover every business, whatever the cashier's report business.
Result<business::CrossAmendsReport> pos_business_cross_amends(App& app, std::optional<std::string> day,
                                                              std::optional<std::string> from,
                                                              std::optional<std::string> to);
Result<business::CrossBasketReport> pos_business_cross_basket(App& app, std::optional<std::string> day,
                                                              std::optional<std::string> from,
                                                              std::optional<std::string> to);
// `business_id` narrows the query; then only the cashier's report business is kept, so another business gives [].
Result<std::vector<business::BusinessPaymentBreakdownRow>> pos_business_payment_breakdown(
    App& app, std::optional<std::string> day, std::optional<std::string> from, std::optional<std::string> to,
    std::optional<std::int64_t> business_id);
// What each product sold per business, with its cost and profit: `business_id` filters it, but a cashier with a
// report business always gets that business's rows.
Result<std::vector<reports::ProductProfitRow>> pos_business_product_profit(App& app, std::optional<std::string> day,
                                                                           std::optional<std::string> from,
                                                                           std::optional<std::string> to,
                                                                           std::optional<std::int64_t> business_id);
// How often each item that box menus give out left the shop alone and inside box menus.
Result<std::vector<reports::CompanionUsageRow>> pos_business_companion_usage(App& app, std::optional<std::string> day,
                                                                             std::optional<std::string> from,
                                                                             std::optional<std::string> to);

// The sale screens' carts (core/pos/orders/carts.hpp), for everyone: no permission, no outbox, no sync. Each holds
// the store lock for its whole body.
Result<nlohmann::ordered_json> pos_cart_save(App& app, std::string mode, std::string lines_json);
Result<nlohmann::ordered_json> pos_cart_load(App& app, std::string mode);
Status pos_cart_clear(App& app, std::string mode);
Result<orders::CartDraft> pos_cart_park(App& app, std::string mode, std::string lines_json,
                                        std::optional<std::string> label);
Result<std::vector<orders::CartDraft>> pos_cart_list_parked(App& app);
std::int64_t pos_cart_parked_count(App& app);
Result<orders::CartDraft> pos_cart_resume(App& app, std::int64_t id);
Status pos_cart_discard(App& app, std::int64_t id);

Result<std::vector<business::Business>> pos_business_list(App& app, std::optional<bool> include_inactive);
Result<bool> pos_business_is_multi(App& app);
Result<business::Business> pos_business_create(App& app, std::string name, std::string short_code, std::string color);
Result<business::Business> pos_business_update(App& app, std::int64_t id, std::string name, std::string short_code,
                                               std::string color, bool is_active);
Result<business::Business> pos_business_set_printer(App& app, std::int64_t id, std::optional<std::string> target);

}  // namespace tavolin::app
