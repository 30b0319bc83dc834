#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/dispatch/app.hpp"
#include "app/dispatch/command_table.hpp"
#include "core/util/error.hpp"

namespace tavolin::app {

// The stamp card of the counter, bill and queue screens: pos_loyalty_lookup, pos_loyalty_stamp and
// pos_loyalty_redeem. The store lock is taken only for one statement at a time, never while the cloud is asked.
void register_loyalty_commands(CommandTable& table);

// The cloud's card (cached when it says something), else the cached card, else "Cihaz çevrimdışı ve bu telefon
// için önbellekte kayıt yok"; the cloud's refusal fails.
Result<nlohmann::ordered_json> pos_loyalty_lookup(App& app, std::string phone);
// The cloud's answer (its card cached), or the stamp queued for the next sync pass with `queued` true and a card of
// zeros; the cloud's refusal fails and queues nothing.
Result<nlohmann::ordered_json> pos_loyalty_stamp(App& app, std::string phone, bool force,
                                                 std::optional<std::string> pos_staff_name);
// Online only, behind the head office's discount capability; nothing is kept, so a retry with the same
// redemption id is safe.
Result<nlohmann::ordered_json> pos_loyalty_redeem(App& app, std::string phone, std::string client_redemption_id,
                                                  std::optional<std::string> pos_staff_name);

}  // namespace tavolin::app
