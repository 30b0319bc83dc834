#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatch/app.hpp"
#include "app/dispatch/command_table.hpp"
#include "core/pos/business/business.hpp"
#include "core/util/error.hpp"

namespace tavolin::app {

// The businesses of the device: pos_business_list and pos_business_is_multi for everyone; pos_business_create,
// pos_business_update and pos_business_set_printer for a manager (anyone while the device has no active staff),
// checked under the store lock before any argument is looked at. None writes an outbox row or asks for a sync: the
// businesses exchange of the next sync pass pushes the changed list. The clock is the Clock in the application
// state when one was put there (tests), else the wall clock.
void register_business_commands(CommandTable& table);

Result<std::vector<business::Business>> pos_business_list(App& app, std::optional<bool> include_inactive);
Result<bool> pos_business_is_multi(App& app);
Result<business::Business> pos_business_create(App& app, std::string name, std::string short_code, std::string color);
Result<business::Business> pos_business_update(App& app, std::int64_t id, std::string name, std::string short_code,
                                               std::string color, bool is_active);
Result<business::Business> pos_business_set_printer(App& app, std::int64_t id, std::optional<std::string> target);

}  // namespace tavolin::app
