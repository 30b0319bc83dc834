/*
 * Matches CSV rows to stored records by a folded name, describes what each row would do, and on
 * commit writes them. A preview collects the errors of the whole file instead of stopping at the
 * first. A commit runs the same preview, refuses the file if it holds an error, then writes row by
 * row in one immediate transaction, with an outbox entry for each record. The counts are returned
 * once the transaction has committed.
 */
#include "core/pos/stock/csv_import.hpp"

#include <fmt/format.h>

#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/pos/staff/guards.hpp"
#include "core/pos/stock/recipes.hpp"
#include "core/pos/stock/stock.hpp"
#include "core/util/ids.hpp"
#include "core/util/json.hpp"

namespace tavolin::stock {
namespace {

using OJson = nlohmann::ordered_json;

// Names compare as the store's trim() and lower() make them: blanks off both ends, ASCII letters lower-cased.
std::string name_key(std::string_view name) {
    // Only A to Z are lowered, so "  ÇAY " becomes "Çay" with its first letter untouched, and
    // "çay" is a different key. A name of blanks alone gives the empty key.
    const auto begin = name.find_first_not_of(' ');
    if (begin == std::string_view::npos) return {};
    name = name.substr(begin, name.find_last_not_of(' ') - begin + 1);
    std::string key(name);
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return key;
}

using NameMap = std::unordered_map<std::string, std::int64_t>;

// Key -> id; of several rows with one name the lowest id wins.
Result<NameMap> name_map(store::Connection& conn, std::string_view sql) {
    // The query must return its rows in rising id order: try_emplace below keeps the first row
    // stored under a key, and that order alone makes it the lowest id.
    auto rows = conn.query_rows<std::int64_t, std::string>(sql);
    if (!rows) return fail(std::move(rows.error()));
    NameMap out;
    out.reserve(rows->size());
    for (auto& [id, name] : *rows) out.try_emplace(name_key(name), id);
    return out;
}

// Deleted items are left out, so a stock row naming one counts as new and a recipe row naming one
// as unknown, unless a live item shares the name.
Result<NameMap> stock_names(store::Connection& conn) {
    return name_map(conn, "SELECT local_id, name FROM stock_items WHERE deleted = 0 ORDER BY local_id");
}
Result<NameMap> menu_names(store::Connection& conn) {
    return name_map(conn, "SELECT id, name FROM menu_items ORDER BY id");
}

std::optional<std::int64_t> find(const NameMap& names, std::string_view name) {
    auto it = names.find(name_key(name));
    if (it == names.end()) return std::nullopt;
    return it->second;
}

std::string num(double v) { return json::format_double_plain(v); }

nlohmann::json raw_of(const CsvRow& row) {
    nlohmann::json raw = nlohmann::json::object();
    for (const auto& [k, v] : row) raw[k] = v;
    return raw;
}

// Records a bad row in three places that must agree: the error list, which refuse_errors reads to
// stop a commit, the skip count, and the list of preview rows.
void add_error(StockImportPreview& p, std::int64_t row_no, const CsvRow& row, const std::string& error) {
    p.errors.push_back(fmt::format("Satır {}: {}", row_no, error));
    ++p.totals.skip;
    p.rows.push_back({row_no, "skip", fmt::format("HATA: {}", error), raw_of(row)});
}

Result<StockImportPreview> preview_stock(store::Connection& conn, const CsvRows& file) {
    auto names = stock_names(conn);
    if (!names) return fail(std::move(names.error()));
    StockImportPreview p;
    p.rows.reserve(file.rows.size());
    // The header is row 1, so the increment in the loop gives the first data row number 2. Blank
    // lines never reach file.rows, so the number counts records and can be lower than the line
    // seen in an editor.
    std::int64_t row_no = 1;
    for (const auto& row : file.rows) {
        ++row_no;
        auto parsed = parse_stock_csv_row(row);
        if (!parsed) {
            add_error(p, row_no, row, parsed.error().full());
            continue;
        }
        // An unknown name means a create, not an error, so the file's validity rests on its text
        // alone. That lets commit_stock_csv run this before its transaction: a name added
        // meanwhile changes a row's action, not whether it is accepted.
        const bool known = find(*names, parsed->name).has_value();
        ++(known ? p.totals.update : p.totals.create);
        p.rows.push_back(
            {row_no, known ? "update" : "create",
             fmt::format("{} '{}' | birim={} miktar={} min={}", known ? "Güncelle" : "Yeni", parsed->name, parsed->unit,
                         num(parsed->qty), parsed->low_threshold ? num(*parsed->low_threshold) : "-"),
             raw_of(row)});
    }
    return p;
}

// The ids of a recipe row, or its error text.
Result<std::pair<std::int64_t, std::int64_t>> recipe_ids(const NameMap& menu, const NameMap& stock,
                                                         const RecipeCsvRow& row) {
    // The menu item is checked first, so a row with two unknown names reports only the product.
    auto m = find(menu, row.menu_item);
    if (!m) return fail(fmt::format("ürün bulunamadı: '{}'", row.menu_item));
    auto s = find(stock, row.stock_item);
    if (!s) return fail(fmt::format("stok kalemi bulunamadı: '{}'", row.stock_item));
    return std::pair{*m, *s};
}

// Takes the maps rather than the connection, so commit_recipe_csv can pass the ones it read inside
// its own transaction. Whether a recipe line already exists is not looked up here;
// write_recipe_line tells that at commit.
Result<StockImportPreview> preview_recipes(const NameMap& menu, const NameMap& stock, const CsvRows& file) {
    StockImportPreview p;
    p.rows.reserve(file.rows.size());
    std::int64_t row_no = 1;
    for (const auto& row : file.rows) {
        ++row_no;
        auto parsed = parse_recipe_csv_row(row);
        if (!parsed) {
            add_error(p, row_no, row, parsed.error().full());
            continue;
        }
        if (auto ids = recipe_ids(menu, stock, *parsed); !ids) {
            add_error(p, row_no, row, ids.error().full());
            continue;
        }
        ++p.totals.create;
        p.rows.push_back({row_no, "create",
                          fmt::format("'{}' reçetesine '{}' x{} eklenecek", parsed->menu_item, parsed->stock_item,
                                      num(parsed->qty_per_unit)),
                          raw_of(row)});
    }
    return p;
}

// Commits need a manager session on top of the stock capability, which is all the previews ask
// for. The session is checked first, so its error is the one returned when both are missing.
Status commit_guards(store::Connection& conn) {
    if (auto s = staff::require_manager_session(conn); !s) return fail(std::move(s.error()));
    return staff::require_stock_capability(conn);
}

Status refuse_errors(const StockImportPreview& p) {
    if (p.errors.empty()) return {};
    return fail(fmt::format("{} satır hatalı; içe aktarma iptal: {}", p.errors.size(), fmt::join(p.errors, "; ")));
}

}  // namespace

void to_json(OJson& j, const ImportTotals& t) {
    j = OJson::object();
    j["create"] = t.create;
    j["update"] = t.update;
    j["skip"] = t.skip;
}

void to_json(OJson& j, const ImportPreviewRow& r) {
    j = OJson::object();
    j["row_no"] = r.row_no;
    j["action"] = r.action;
    j["resolved"] = r.resolved;
    j["raw"] = r.raw;
}

void to_json(OJson& j, const StockImportPreview& p) {
    j = OJson::object();
    j["rows"] = p.rows;
    j["errors"] = p.errors;
    j["totals"] = p.totals;
}

Result<StockImportPreview> import_stock_csv(store::Connection& conn, const std::filesystem::path& path) {
    if (auto s = staff::require_stock_capability(conn); !s) return fail(std::move(s.error()));
    auto file = read_csv_rows(path);
    if (!file) return fail(std::move(file.error()));
    return preview_stock(conn, *file);
}

Result<StockImportPreview> import_recipe_csv(store::Connection& conn, const std::filesystem::path& path) {
    if (auto s = staff::require_stock_capability(conn); !s) return fail(std::move(s.error()));
    auto file = read_csv_rows(path);
    if (!file) return fail(std::move(file.error()));
    auto menu = menu_names(conn);
    if (!menu) return fail(std::move(menu.error()));
    auto stock = stock_names(conn);
    if (!stock) return fail(std::move(stock.error()));
    return preview_recipes(*menu, *stock, *file);
}

Result<ImportTotals> commit_stock_csv(store::Connection& conn, const std::filesystem::path& path, SysTime now) {
    if (auto s = commit_guards(conn); !s) return fail(std::move(s.error()));
    // Read once: what is written is what the preview pass checked.
    auto file = read_csv_rows(path);
    if (!file) return fail(std::move(file.error()));
    auto preview = preview_stock(conn, *file);
    if (!preview) return fail(std::move(preview.error()));
    if (auto s = refuse_errors(*preview); !s) return fail(std::move(s.error()));

    const std::string at = format_rfc3339(now);
    // Immediate mode takes SQLite's write lock now rather than at the first write. The names are
    // read again under it, because another connection may have added or deleted items since the
    // preview, and the choice between update and insert must rest on the current rows.
    auto tx = store::Transaction::begin(conn, store::Transaction::Mode::Immediate);
    if (!tx) return fail(std::move(tx.error()));
    auto names = stock_names(conn);
    if (!names) return fail(std::move(names.error()));
    // The stored name is left alone, so a CSV spelling that differs in case does not rename the
    // item. The quantity replaces the stock on hand: with 5 stored and 3 in the file, 3 remains.
    auto update = conn.prepare(
        "UPDATE stock_items SET unit = ?2, qty_on_hand = ?3, low_threshold = ?4, rev = rev + 1, source = 'csv', "
        "updated_at = ?5 WHERE local_id = ?1");
    if (!update) return fail(std::move(update.error()));
    auto insert = conn.prepare(
        "INSERT INTO stock_items (uid, tenant_id, name, unit, qty_on_hand, low_threshold, rev, source, updated_at, "
        "deleted) VALUES (?1, 0, ?2, ?3, ?4, ?5, 1, 'csv', ?6, 0)");
    if (!insert) return fail(std::move(insert.error()));

    ImportTotals done;
    for (const auto& row : file->rows) {
        auto parsed = parse_stock_csv_row(row);
        if (!parsed) return fail(std::move(parsed.error()));
        std::int64_t id = 0;
        if (auto known = find(*names, parsed->name)) {
            id = *known;
            // A stepped SQLite statement has to be reset before it can be bound again; both
            // statements are prepared once and reused.
            update->reset();
            if (auto b = update->bind_all(id, parsed->unit, parsed->qty, parsed->low_threshold, at); !b)
                return fail(std::move(b.error()));
            if (auto s = update->step(); !s) return fail(std::move(s.error()));
            ++done.update;
        } else {
            insert->reset();
            if (auto b =
                    insert->bind_all(new_uid(), parsed->name, parsed->unit, parsed->qty, parsed->low_threshold, at);
                !b) {
                return fail(std::move(b.error()));
            }
            if (auto s = insert->step(); !s) return fail(std::move(s.error()));
            // Read right after the insert, since a later insert on this connection would replace
            // the value.
            id = conn.last_insert_rowid();
            // Makes the new item visible to later rows. If the file holds "Sut" and then "SUT",
            // both have the key "sut": the first inserts, the second updates the same id, the
            // totals are 1 and 1, and the last quantity stays.
            names->try_emplace(name_key(parsed->name), id);
            ++done.create;
        }
        // Queued inside the same transaction, so the item and its outbox entry are committed
        // together.
        if (auto s = save_stock_outbox(conn, id, now); !s) return fail(std::move(s.error()));
    }
    if (auto s = tx->commit(); !s) return fail(std::move(s.error()));
    return done;
}

Result<ImportTotals> commit_recipe_csv(store::Connection& conn, const std::filesystem::path& path, SysTime now) {
    if (auto s = commit_guards(conn); !s) return fail(std::move(s.error()));
    auto file = read_csv_rows(path);
    if (!file) return fail(std::move(file.error()));

    const std::string at = format_rfc3339(now);
    auto tx = store::Transaction::begin(conn, store::Transaction::Mode::Immediate);
    if (!tx) return fail(std::move(tx.error()));
    auto menu = menu_names(conn);
    if (!menu) return fail(std::move(menu.error()));
    auto stock = stock_names(conn);
    if (!stock) return fail(std::move(stock.error()));
    // Unlike the stock import, this preview runs inside the transaction: unknown names are errors
    // here, so the check and the writes must use the same maps. The loop below resolves against
    // them again and finds the same ids.
    auto preview = preview_recipes(*menu, *stock, *file);
    if (!preview) return fail(std::move(preview.error()));
    if (auto s = refuse_errors(*preview); !s) return fail(std::move(s.error()));

    ImportTotals done;
    for (const auto& row : file->rows) {
        auto parsed = parse_recipe_csv_row(row);
        if (!parsed) return fail(std::move(parsed.error()));
        auto ids = recipe_ids(*menu, *stock, *parsed);
        if (!ids) return fail(std::move(ids.error()));
        auto written = write_recipe_line(conn, ids->first, ids->second, parsed->qty_per_unit, at);
        if (!written) return fail(std::move(written.error()));
        // Counted by what the write did. The skip count stays 0, since a file with a skipped row
        // was refused above.
        ++(written->created ? done.create : done.update);
        if (auto s = save_recipe_outbox(conn, written->local_id, now); !s) return fail(std::move(s.error()));
    }
    if (auto s = tx->commit(); !s) return fail(std::move(s.error()));
    return done;
}

}  // namespace tavolin::stock
