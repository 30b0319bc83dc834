#include "app/dispatch/command_table.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/util/clip.hpp"

namespace tavolin::app {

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
