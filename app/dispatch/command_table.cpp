#include "app/dispatch/command_table.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <utility>

#include "core/util/clip.hpp"
#include "core/util/field_text.hpp"

namespace tavolin::app {

namespace {

// The members that carry a note a person typed, wherever they stand in a command's arguments, and their names
// on screen.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kNoteKeys{{
    {"note", "Not"},
    {"line_note", "Satır notu"},
    {"allergy_note", "Alerji notu"},
    {"customer_note", "Müşteri notu"},
}};

std::optional<std::string> note_refusal_in(const nlohmann::json& value) {
    if (value.is_array()) {
        for (const auto& item : value) {
            if (auto refused = note_refusal_in(item)) return refused;
        }
    } else if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (it.value().is_string()) {
                for (const auto& [key, label] : kNoteKeys) {
                    if (it.key() != key) continue;
                    if (auto refused = text_refusal(label, it.value().get_ref<const std::string&>(), TextKind::note))
                        return refused;
                }
            } else if (auto refused = note_refusal_in(it.value())) {
                return refused;
            }
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> CommandTable::note_refusal(const nlohmann::json& args) { return note_refusal_in(args); }

std::string invalid_argument_error(std::string_view command, std::string_view key, std::string_view detail) {
    // Each part may carry what the caller sent; none of it is echoed at length.
    return fmt::format("{} komutunda geçersiz argüman \"{}\": {}", clip(command), clip(key), clip(detail, 200));
}

Status CommandTable::check() const {
    if (duplicates_.empty()) return {};
    return fail(fmt::format("command registered more than once: {}", fmt::join(duplicates_, ", ")));
}

const CommandTable::Command* CommandTable::find(const std::string& name) const {
    auto it = commands_.find(name);
    return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> out;
    out.reserve(commands_.size());
    for (const auto& [name, command] : commands_) out.push_back(name);
    return out;
}

void CommandTable::insert(const std::string& name, Command command) {
    if (!commands_.emplace(name, std::move(command)).second) duplicates_.push_back(name);
}

// The key is already named by the invalid-argument text; the readers' own "alan "<key>": " would repeat it.
std::string CommandTable::without_field_prefix(const Error& e, const std::string& key) {
    std::string text = e.full();
    std::string prefix = fmt::format("alan \"{}\": ", key);
    if (text.starts_with(prefix)) text.erase(0, prefix.size());
    return text;
}

}  // namespace tavolin::app
