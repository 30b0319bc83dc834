#pragma once

#include <vector>

#include "app/dispatch/app.hpp"
#include "app/dispatch/command_table.hpp"
#include "core/pos/business/conflicts.hpp"
#include "core/util/error.hpp"

namespace tavolin::app {

// The numbering conflicts for the settings screen and its banner: pos_business_conflict_status reads the list;
// pos_business_conflict_resolve makes the businesses exchange due, runs it once outside the store lock and reads
// the list again. Neither checks a permission: the lock they report concerns every cashier alike.
void register_business_conflict_commands(CommandTable& table);

Result<std::vector<business::BusinessConflict>> pos_business_conflict_status(App& app);
// Fails only when the due time cannot be written; a failed or skipped exchange (an unpaired device) is logged and
// the stored list is answered.
Result<std::vector<business::BusinessConflict>> pos_business_conflict_resolve(App& app);

}  // namespace tavolin::app
