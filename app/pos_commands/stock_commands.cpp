/*
 * Carries the stock screen's commands from the dispatcher to the stock code in the core.
 * Quantities typed for a new or edited item are range-checked before the store is touched, and a
 * CSV path is resolved and checked before its file is read. The work then runs in one unit through
 * blocking_unit. Item edits, adjustments and counts pass their result through sync_after, while
 * imports and plain reads return it directly.
 */
#include "app/pos_commands/stock_commands.hpp"

#include <type_traits>
#include <utility>

#include "app/dispatch/command_helpers.hpp"
#include "app/pos_commands/backup_commands.hpp"
#include "core/pos/backup/backup.hpp"
#include "core/pos/staff/guards.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/runtime/clock.hpp"
#include "core/util/bounds.hpp"

namespace tavolin::app {
namespace {

// A quantity on hand or a threshold outside what a stock can hold. Both may be below zero: an edit books the
// stock the manager counted, however far it went negative.
std::optional<std::string> stock_input_refusal(const stock::StockItemInput& input) {
    // The quantity is judged first, so when both values are out of range the caller reads only
    // about the quantity. A missing threshold is accepted as it is.
    if (auto refused = quantity_refusal("Stok miktarı", input.qty_on_hand, true)) return refused;
    if (input.low_threshold) return quantity_refusal("Uyarı eşiği", *input.low_threshold, true);
    return std::nullopt;
}

}  // namespace

// Gives the four import commands one path check. The resolved path is what gets returned, and
// callers must open that one rather than the text they received, since the checks were made on it.
Result<std::filesystem::path> csv_import_path(App& app, std::string_view path) {
    auto ctx = backup_context(app);
    if (!ctx) return fail(std::move(ctx.error()));
    auto resolved = backup::ensure_in_app_dirs(ctx->store, ctx->data_dir, ctx->backups_folder(), path);
    if (!resolved) return fail(std::move(resolved.error()));
    // The data folder holds the settings and the database too: none of them may be echoed back as rows.
    std::string ext = resolved->extension().string();
    // Lowers ASCII letters by hand, so the result does not depend on the locale. For ".CSV", 'C'
    // becomes 67 - 65 + 97 = 99, which is 'c', and the dot is left alone.
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    // Only the last extension counts: "stok.csv.bak" yields ".bak" and is refused, as is a name
    // without an extension.
    if (ext != ".csv") return fail("yalnız .csv uzantılı dosyalar içe aktarılabilir");
    return resolved;
}

// Shows what an import would bring. Nothing is kept for the commit, which gets the path again and
// works from the file as it is by then.
Result<stock::StockImportPreview> pos_stock_import_preview(App& app, std::string path) {
    auto file = csv_import_path(app, path);
    if (!file) return fail(std::move(file.error()));
    return blocking_unit(app, [&](store::Connection& c) { return stock::import_stock_csv(c, *file); });
}

// Checks the path anew instead of relying on an earlier preview, so it can be called without one.
Result<stock::ImportTotals> pos_stock_import_commit(App& app, std::string path) {
    auto file = csv_import_path(app, path);
    if (!file) return fail(std::move(file.error()));
    // No sync pass: the queued rows travel with the next one.
    return blocking_unit(app,
                         [&](store::Connection& c, SysTime now) { return stock::commit_stock_csv(c, *file, now); });
}

Result<stock::StockImportPreview> pos_recipe_import_preview(App& app, std::string path) {
    auto file = csv_import_path(app, path);
    if (!file) return fail(std::move(file.error()));
    return blocking_unit(app, [&](store::Connection& c) { return stock::import_recipe_csv(c, *file); });
}

// Follows the same steps as the stock commit, again without asking for a sync pass.
Result<stock::ImportTotals> pos_recipe_import_commit(App& app, std::string path) {
    auto file = csv_import_path(app, path);
    if (!file) return fail(std::move(file.error()));
    return blocking_unit(app,
                         [&](store::Connection& c, SysTime now) { return stock::commit_recipe_csv(c, *file, now); });
}

Result<stock::StockItem> pos_stock_create(App& app, stock::StockItemInput input) {
    if (auto refused = stock_input_refusal(input)) return fail(std::move(*refused));
    // blocking_unit has finished by the time sync_after gets its result, so the pass is asked for
    // after the unit and not inside it.
    return sync_after(app, blocking_unit(app, [&](store::Connection& c, SysTime now) {
                          return stock::create_stock_item(c, input, now);
                      }));
}

// Applies the same range check as creation, so an edit cannot bring in a quantity that creation
// would refuse.
Result<stock::StockItem> pos_stock_update(App& app, std::int64_t id, stock::StockItemInput input) {
    if (auto refused = stock_input_refusal(input)) return fail(std::move(*refused));
    return sync_after(app, blocking_unit(app, [&](store::Connection& c, SysTime now) {
                          return stock::update_stock_item(c, id, input, now);
                      }));
}

Status pos_stock_delete(App& app, std::int64_t id) {
    return sync_after(app, blocking_unit(app, [&](store::Connection& c, SysTime now) {
                          return stock::delete_stock_item(c, id, now);
                      }));
}

Result<stock::StockItem> pos_stock_adjust(App& app, std::int64_t id, double delta, std::string reason) {
    // The session check shares the unit with the adjustment, so the session cannot change between
    // the check and the write. A refusal leaves before adjust_stock is called.
    return sync_after(app, blocking_unit(app, [&](store::Connection& c, SysTime now) -> Result<stock::StockItem> {
                          // The stock capability is checked inside the adjustment.
                          if (auto s = staff::require_manager_session(c); !s) {
                              return fail(std::move(s.error()));
                          }
                          return stock::adjust_stock(c, id, delta, reason, now);
                      }));
}

// The whole count goes down as one list in one unit. Splitting it into a call per line would lose
// the rule that all lines are booked or none.
Result<std::vector<stock::StockCountResult>> pos_stock_count_finalize(App& app, std::vector<stock::CountLine> lines) {
    return sync_after(app, blocking_unit(app, [&](store::Connection& c, SysTime now) {
                          return stock::finalize_stock_count(c, lines, now);
                      }));
}

// Reads go without sync_after, as they leave nothing new to send.
Result<std::vector<stock::StockItem>> pos_stock_list(App& app) {
    return blocking_unit(app, [](store::Connection& c) { return stock::list_stock_items(c); });
}

Result<std::vector<stock::StockItem>> pos_stock_low(App& app) {
    return blocking_unit(app, [](store::Connection& c) { return stock::low_stock_items(c); });
}

// The names in braces stand in the order of the parameters after app, so a change to a signature
// must be matched here.
void register_stock_commands(CommandTable& table) {
    table.task("pos_stock_create", {"input"}, &pos_stock_create);
    table.task("pos_stock_update", {"id", "input"}, &pos_stock_update);
    table.task("pos_stock_delete", {"id"}, &pos_stock_delete);
    table.task("pos_stock_adjust", {"id", "delta", "reason"}, &pos_stock_adjust);
    table.task("pos_stock_count_finalize", {"lines"}, &pos_stock_count_finalize);
    table.task("pos_stock_import_preview", {"path"}, &pos_stock_import_preview);
    table.task("pos_stock_import_commit", {"path"}, &pos_stock_import_commit);
    table.task("pos_recipe_import_preview", {"path"}, &pos_recipe_import_preview);
    table.task("pos_recipe_import_commit", {"path"}, &pos_recipe_import_commit);
    table.task("pos_stock_list", &pos_stock_list);
    table.task("pos_stock_low", &pos_stock_low);
}

}  // namespace tavolin::app
