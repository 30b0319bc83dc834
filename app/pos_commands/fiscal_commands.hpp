#pragma once

#include <memory>

#include "app/dispatch/app.hpp"
#include "app/dispatch/command_helpers.hpp"
#include "app/dispatch/command_table.hpp"
#include "core/pos/fiscal/export.hpp"
#include "core/util/error.hpp"

namespace tavolin::app {

// The fiscal tab: pos_fiscal_flush, pos_fiscal_counts.
void register_fiscal_commands(CommandTable& table);

// The export that spawn_fiscal_flush runs after a sale, a refund or a day close: one run on the blocking pool.
std::shared_ptr<FiscalFlushPass> fiscal_flush_pass();

// One export now, then the counts.
Result<fiscal::FiscalCounts> pos_fiscal_flush(App& app);
Result<fiscal::FiscalCounts> pos_fiscal_counts(App& app);

}  // namespace tavolin::app
