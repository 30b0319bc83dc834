#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/dispatch/app.hpp"
#include "app/dispatch/command_table.hpp"
#include "core/util/error.hpp"

namespace tavolin::app {

// The cash drawer: pos_open_drawer, pos_open_drawer_manual, pos_drawer_no_sale_report.
void register_drawer_commands(CommandTable& table);

// The bare pulse with the current configuration; nothing is checked or recorded.
Result<nlohmann::ordered_json> pos_open_drawer(App& app);
// A no-sale opening: the row under the lock, the pulse without it, then the audit entry and the fifth opening's
// alert. A failed pulse takes the row back and answers "Çekmece açılamadı (no-sale kaydı geri alındı): …".
Result<nlohmann::ordered_json> pos_open_drawer_manual(App& app, std::string reason, std::optional<std::string> note);
// The open day's manual openings: total, by cashier, by reason.
Result<nlohmann::ordered_json> pos_drawer_no_sale_report(App& app);

}  // namespace tavolin::app
