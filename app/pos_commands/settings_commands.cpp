/*
 * Reads and stores two things: the operator's settings record and the venue's name and address,
 * both written as key and text rows through the store's meta functions. Reads go through unit,
 * writes through a transaction on the shared store handle, and both writes answer with what a
 * fresh read on the same connection returns.
 */
#include "app/pos_commands/settings_commands.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <memory>

#include "app/dispatch/command_helpers.hpp"
#include "core/config/paths.hpp"
#include "core/pos/staff/guards.hpp"
#include "core/pos/store/meta.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/util/text.hpp"

namespace tavolin::app {
namespace {

// The command layer answers plain JSON values: the record's values are kept, its key order is not.
nlohmann::ordered_json settings_json(const store::PosSettings& settings) {
    return store::pos_settings_to_json(settings);
}

// A folder the operator chose, when not blank, must pass the user-folder check.
Status check_folder(const std::optional<std::string>& folder) {
    if (!folder) return {};
    const std::string trimmed = trim(*folder);
    if (trimmed.empty()) return {};
    // validate_user_folder answers a refusal when the folder is not acceptable and nothing when it
    // is, so a value here means failure.
    if (auto refusal = config::validate_user_folder(trimmed)) return fail(std::move(*refusal));
    return {};
}

// The venue's name and address as the receipt header reads them; null when unset.
nlohmann::ordered_json venue_json(store::Connection& c) {
    nlohmann::ordered_json out;
    for (const char* key : {"restaurant_name", "restaurant_address"}) {
        auto stored = store::meta_get(c, key);
        // When nothing is read the text stays empty, so an unset key and a blank value both come
        // out as null.
        const std::string text = stored ? trim(*stored) : std::string{};
        out[key] = text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
    }
    return out;
}

}  // namespace

Result<nlohmann::ordered_json> pos_get_settings(App& app) {
    auto settings = unit(app, [](store::Connection& c) { return store::load_pos_settings(c); });
    if (!settings) return fail(std::move(settings.error()));
    return settings_json(*settings);
}

Result<nlohmann::ordered_json> pos_set_settings(App& app, store::PosSettings input) {
    auto handle = shared_store(app);
    if (!handle) return fail(std::move(handle.error()));
    // One unit under the lock: the permission decision, the stored values and the answer belong together.
    auto saved = (*handle)->transaction([&](store::Connection& c) -> Result<store::PosSettings> {
        auto previous = store::load_pos_settings(c);
        if (!previous) return fail(std::move(previous.error()));
        // The comparison needs the stored record, which is why it is loaded first; a change that
        // does not count as sensitive passes without a manager session.
        if (store::is_sensitive_settings_change(input, *previous)) {
            if (auto allowed = staff::require_manager_session(c); !allowed) {
                return fail(std::move(allowed.error()));
            }
        }
        if (auto s = check_folder(input.backup_extra_dir); !s) return fail(std::move(s.error()));
        // A further rule for the backup folder alone: a relative path such as "yedek" would depend
        // on the process's working directory, so it is refused. A blank value passes, as in
        // check_folder.
        if (input.backup_extra_dir && !trim(*input.backup_extra_dir).empty() &&
            !std::filesystem::path(trim(*input.backup_extra_dir)).is_absolute()) {
            return fail(
                fmt::format("Ek yedek klasörü tam yol olmalı (örn. /media/yedek): {}", *input.backup_extra_dir));
        }
        if (auto s = check_folder(input.fiscal_file_dir); !s) return fail(std::move(s.error()));
        // The rows are built in full before the first meta_set, so an input that cannot be turned
        // into rows fails with nothing written.
        auto rows = store::pos_settings_rows(input);
        if (!rows) return fail(std::move(rows.error()));
        for (const auto& [key, text] : *rows) {
            if (auto s = store::meta_set(c, key, text); !s) return fail(std::move(s.error()));
        }
        return store::load_pos_settings(c);
    });
    if (!saved) return fail(std::move(saved.error()));
    return settings_json(*saved);
}

Result<nlohmann::ordered_json> pos_get_venue(App& app) {
    return unit(app, [](store::Connection& c) { return venue_json(c); });
}

Result<nlohmann::ordered_json> pos_set_venue(App& app, std::optional<std::string> name,
                                             std::optional<std::string> address) {
    auto handle = shared_store(app);
    if (!handle) return fail(std::move(handle.error()));
    return (*handle)->transaction([&](store::Connection& c) -> Result<nlohmann::ordered_json> {
        // The pairs hold pointers to the two optionals, so *value is the optional and **value its
        // text. A name of " Kafe " with no address stores "Kafe" and deletes the address key.
        for (const auto& [key, value] :
             {std::pair{"restaurant_name", &name}, std::pair{"restaurant_address", &address}}) {
            const std::string text = *value ? trim(**value) : std::string{};
            auto written = text.empty() ? store::meta_delete(c, key) : store::meta_set(c, key, text);
            if (!written) return fail(std::move(written.error()));
        }
        return venue_json(c);
    });
}

void register_settings_commands(CommandTable& table) {
    table.task("pos_get_settings", &pos_get_settings);
    table.task("pos_set_settings", {"input"}, &pos_set_settings);
    table.task("pos_get_venue", &pos_get_venue);
    table.task("pos_set_venue", {"name", "address"}, &pos_set_venue);
}

}  // namespace tavolin::app
