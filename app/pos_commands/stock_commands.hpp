#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch/app.hpp"
#include "app/dispatch/command_table.hpp"
#include "core/pos/stock/csv_import.hpp"
#include "core/pos/stock/stock.hpp"
#include "core/pos/stock/stock_count.hpp"
#include "core/pos/stock/stock_items.hpp"
#include "core/util/error.hpp"

namespace tavolin::app {

// The stock screen: pos_stock_create, pos_stock_update, pos_stock_delete and pos_stock_adjust (a logged-in manager
// while PIN mode is on, and the stock capability), pos_stock_count_finalize (the same guards; all lines or none),
// pos_stock_list and pos_stock_low (no guard). Each runs under one
// hold of the store lock; a committed write then asks for a sync pass. The clock is the Clock in the application
// state when one was put there (tests), else the wall clock.
// pos_stock_import_preview and pos_recipe_import_preview (the stock capability), pos_stock_import_commit and
// pos_recipe_import_commit (manager and stock capability) take a CSV file in the application's folders and ask for
// no sync pass.
void register_stock_commands(CommandTable& table);

// The resolved path of a CSV file to import: inside the application's folders and named ".csv" (any case), checked
// before the store is held and before the file is opened.
Result<std::filesystem::path> csv_import_path(App& app, std::string_view path);
Result<stock::StockImportPreview> pos_stock_import_preview(App& app, std::string path);
Result<stock::ImportTotals> pos_stock_import_commit(App& app, std::string path);
Result<stock::StockImportPreview> pos_recipe_import_preview(App& app, std::string path);
Result<stock::ImportTotals> pos_recipe_import_commit(App& app, std::string path);

Result<stock::StockItem> pos_stock_create(App& app, stock::StockItemInput input);
Result<stock::StockItem> pos_stock_update(App& app, std::int64_t id, stock::StockItemInput input);
Status pos_stock_delete(App& app, std::int64_t id);
Result<stock::StockItem> pos_stock_adjust(App& app, std::int64_t id, double delta, std::string reason);
Result<std::vector<stock::StockCountResult>> pos_stock_count_finalize(App& app, std::vector<stock::CountLine> lines);
Result<std::vector<stock::StockItem>> pos_stock_list(App& app);
Result<std::vector<stock::StockItem>> pos_stock_low(App& app);

}  // namespace tavolin::app
