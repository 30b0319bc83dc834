#pragma once

// Importing stock items and recipe lines from CSV files: a preview that writes nothing, and a commit that writes
// every row of the file in one transaction or none.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/pos/stock/csv_rows.hpp"
#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"
#include "core/util/time.hpp"

namespace tavolin::stock {

struct ImportTotals {
    std::int64_t create = 0;
    std::int64_t update = 0;
    std::int64_t skip = 0;

    friend bool operator==(const ImportTotals&, const ImportTotals&) = default;
};

struct ImportPreviewRow {
    std::int64_t row_no = 0;  // the header is row 1
    std::string action;       // "create", "update" or "skip"
    std::string resolved;
    nlohmann::json raw;  // the row as read
};

struct StockImportPreview {
    std::vector<ImportPreviewRow> rows;
    std::vector<std::string> errors;
    ImportTotals totals;
};

void to_json(nlohmann::ordered_json& j, const ImportTotals& t);
void to_json(nlohmann::ordered_json& j, const ImportPreviewRow& r);
void to_json(nlohmann::ordered_json& j, const StockImportPreview& p);

// The previews behind the stock guard: the file read and every row described, nothing written.
Result<StockImportPreview> import_stock_csv(store::Connection& conn, const std::filesystem::path& path);
Result<StockImportPreview> import_recipe_csv(store::Connection& conn, const std::filesystem::path& path);

// Behind the manager and stock guards: the file is read once, previewed, refused whole when a row is wrong, else
// written in one transaction with each record queued for the cloud. Stock quantities are set without a movement.
// Returns what was created and updated. The caller must not have a transaction open.
Result<ImportTotals> commit_stock_csv(store::Connection& conn, const std::filesystem::path& path,
                                      SysTime now = std::chrono::system_clock::now());
Result<ImportTotals> commit_recipe_csv(store::Connection& conn, const std::filesystem::path& path,
                                       SysTime now = std::chrono::system_clock::now());

}  // namespace tavolin::stock
