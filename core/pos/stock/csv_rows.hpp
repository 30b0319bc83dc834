#pragma once

// Reading stock and recipe CSV files exported from a spreadsheet, and turning their rows into values.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/util/error.hpp"

namespace tavolin::stock {

// One data row: folded header key -> trimmed field text. When two headers fold to the same key, the later
// column's field is kept.
using CsvRow = std::unordered_map<std::string, std::string>;

struct CsvRows {
    std::vector<std::string> headers;  // folded
    std::vector<CsvRow> rows;
};

inline constexpr std::uint64_t kMaxCsvBytes = 10'485'760;

// The whole file: size checked before opening, a UTF-8 byte-order mark skipped, quoted fields, LF/CR/CRLF, blank
// lines skipped, records of any length. Text that is not UTF-8 is refused naming the record.
Result<CsvRows> read_csv_rows(const std::filesystem::path& path);

// Trimmed, fully lower-cased (root locale: "İ" gives "i" and U+0307), blank and "-" as "_", and ç ö ü ğ ı ş as
// their ASCII letters.
std::string fold_csv_header(std::string_view header);

// A trimmed decimal number with a comma or a point; empty is 0. Spreadsheet formulas and number words are refused.
Result<double> parse_csv_number(std::string_view field);

inline constexpr std::array<std::string_view, 8> kStockUnits = {"adet", "kg",    "gr",   "lt",
                                                                "ml",   "paket", "kutu", "porsiyon"};

struct StockCsvRow {
    std::string name;
    std::string unit;
    double qty = 0;  // on hundredths
    std::optional<double> low_threshold;

    friend bool operator==(const StockCsvRow&, const StockCsvRow&) = default;
};

struct RecipeCsvRow {
    std::string menu_item;
    std::string stock_item;
    double qty_per_unit = 0;  // as read

    friend bool operator==(const RecipeCsvRow&, const RecipeCsvRow&) = default;
};

// The row's values, or the row's error text.
Result<StockCsvRow> parse_stock_csv_row(const CsvRow& row);
Result<RecipeCsvRow> parse_recipe_csv_row(const CsvRow& row);

}  // namespace tavolin::stock
