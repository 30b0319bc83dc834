/*
 * Turns JSON order lines into NewOrderItemInput values and decides whether their prices need the
 * discount capability. Reading has two layers: members_of lines up an object's keys or an array's
 * positions as one table of pointers, and the typed readers then fill a struct whose defaults
 * stand for what is absent. The first error ends the reading and picks up the element's index on
 * its way out. The price check takes lines already read and compares them with the menu in the
 * database.
 */
#include "core/pos/bills/order_input.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <string_view>

#include "core/pos/business/business.hpp"
#include "core/pos/menu/records.hpp"
#include "core/pos/staff/guards.hpp"
#include "core/util/json.hpp"

namespace tavolin::bills {
namespace {

using Json = nlohmann::json;

// A member that is present: null only where the field may be empty.
Status read_int(const Json& v, std::string_view key, std::int64_t& out) {
    auto n = json::as_int(v, key);
    if (!n) return fail(std::move(n.error()));
    out = *n;
    return {};
}

// Null is a value here and empties the field; an absent member does not get this far and leaves
// the field as it was.
Status read_opt_int(const Json& v, std::string_view key, std::optional<std::int64_t>& out) {
    if (v.is_null()) {
        out.reset();
        return {};
    }
    std::int64_t n = 0;
    if (auto s = read_int(v, key, n); !s) return s;
    out = n;
    return {};
}

Status read_double(const Json& v, std::string_view key, double& out) {
    auto d = json::as_double(v, key);
    if (!d) return fail(std::move(d.error()));
    out = *d;
    return {};
}

Status read_text(const Json& v, std::string_view key, std::string& out) {
    auto s = json::as_string(v, key);
    if (!s) return fail(std::move(s.error()));
    out = std::move(*s);
    return {};
}

Status read_opt_text(const Json& v, std::string_view key, std::optional<std::string>& out) {
    if (v.is_null()) {
        out.reset();
        return {};
    }
    std::string s;
    if (auto r = read_text(v, key, s); !r) return r;
    out = std::move(s);
    return {};
}

// The members of a record in their array order; `present[i]` is null for a key the object does not carry.
template <std::size_t N>
Result<std::array<const Json*, N>> members_of(const Json& value, const std::array<std::string_view, N>& keys,
                                              std::string_view what) {
    // The pointers lead into `value`, so they hold only as long as that JSON lives unchanged. A
    // slot stays null when nothing was sent for it; a JSON null that was sent gets a pointer like
    // other values.
    std::array<const Json*, N> present{};
    if (value.is_object()) {
        for (std::size_t i = 0; i < N; ++i) {
            auto it = value.find(keys[i]);
            if (it != value.end()) present[i] = &*it;
        }
    } else if (value.is_array()) {
        if (value.size() < 1 || value.size() > N) {
            return fail(fmt::format("{}: dizi biçiminde 1-{} değer olmalı, {} geldi", what, N, value.size()));
        }
        // A short array leaves its tail absent: a line sent as [7, "Ayran"] sets the item id and
        // the name and keeps qty at 1 and station at "kitchen".
        for (std::size_t i = 0; i < value.size(); ++i) present[i] = &value[i];
    } else {
        return fail(
            fmt::format("{}: geçersiz tür: nesne ya da dizi bekleniyordu, {} geldi", what, json::kind_name(value)));
    }
    return present;
}

// The order is the array form and also the meaning of p[0] to p[4] in read_modifier, so a key can
// move only together with its index there.
constexpr std::array<std::string_view, 5> kModifierKeys = {"name", "price_delta", "id", "menu_item_id", "qty"};

Result<SelectedModifier> read_modifier(const Json& value) {
    auto m = members_of(value, kModifierKeys, "ek-seçim");
    if (!m) return fail(std::move(m.error()));
    const auto& p = *m;
    SelectedModifier out;
    if (p[0] == nullptr) return fail("ek-seçim: eksik alan \"name\"");
    if (auto s = read_text(*p[0], "name", out.name); !s) return fail(std::move(s.error()));
    if (p[1] != nullptr) {
        if (auto s = read_double(*p[1], "price_delta", out.price_delta); !s) return fail(std::move(s.error()));
    }
    if (p[2] != nullptr) {
        if (auto s = read_opt_int(*p[2], "id", out.id); !s) return fail(std::move(s.error()));
    }
    if (p[3] != nullptr) {
        if (auto s = read_opt_int(*p[3], "menu_item_id", out.menu_item_id); !s) {
            return fail(std::move(s.error()));
        }
    }
    if (p[4] != nullptr) {
        if (auto s = read_int(*p[4], "qty", out.qty); !s) return fail(std::move(s.error()));
    }
    return out;
}

Status read_modifiers(const Json& value, std::vector<SelectedModifier>& out) {
    if (!value.is_array()) {
        return fail(
            fmt::format("alan \"modifiers\": geçersiz tür: dizi bekleniyordu, {} geldi", json::kind_name(value)));
    }
    out.clear();
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        auto m = read_modifier(value[i]);
        // Indexes count from 0 and read_new_order_items puts its own in front, so a bad first
        // modifier on the third line reads "kalem 2: modifiers[0]: ...".
        if (!m) return fail(fmt::format("modifiers[{}]: {:#}", i, m.error()));
        out.push_back(std::move(*m));
    }
    return {};
}

constexpr std::array<std::string_view, 12> kLineKeys = {"menu_item_id", "name",      "qty",          "unit_price",
                                                        "modifiers",    "line_note", "station",      "pay_method",
                                                        "allergy_note", "course",    "service_type", "business_id"};

Status read_line_into(const Json& value, NewOrderItemInput& out) {
    auto m = members_of(value, kLineKeys, "kalem");
    if (!m) return fail(std::move(m.error()));
    const auto& p = *m;
    // members_of lets a single value through, which would be the item id alone; the name sits in
    // the second place.
    if (value.is_array() && value.size() < 2) return fail("kalem: dizi biçiminde en az 2 değer olmalı");
    if (p[1] == nullptr) return fail("kalem: eksik alan \"name\"");
    // Each step below skips an absent member and otherwise keeps its result in `s`, so the first
    // failure is what returns. Types are settled here; the range of quantities and prices is not
    // looked at.
    Status s;
    if (p[0] != nullptr && !(s = read_opt_int(*p[0], "menu_item_id", out.menu_item_id))) return s;
    if (!(s = read_text(*p[1], "name", out.name))) return s;
    if (p[2] != nullptr && !(s = read_int(*p[2], "qty", out.qty))) return s;
    if (p[3] != nullptr && !(s = read_double(*p[3], "unit_price", out.unit_price))) return s;
    if (p[4] != nullptr && !(s = read_modifiers(*p[4], out.modifiers))) return s;
    if (p[5] != nullptr && !(s = read_opt_text(*p[5], "line_note", out.line_note))) return s;
    if (p[6] != nullptr && !(s = read_text(*p[6], "station", out.station))) return s;
    if (p[7] != nullptr && !(s = read_opt_text(*p[7], "pay_method", out.pay_method))) return s;
    if (p[8] != nullptr && !(s = read_opt_text(*p[8], "allergy_note", out.allergy_note))) return s;
    if (p[9] != nullptr && !(s = read_opt_int(*p[9], "course", out.course))) return s;
    if (p[10] != nullptr && !(s = read_text(*p[10], "service_type", out.service_type))) return s;
    if (p[11] != nullptr && !(s = read_opt_int(*p[11], "business_id", out.business_id))) return s;
    return {};
}

// `a` is the price sent. NaN compares false with `>`, so without the finite test it would pass as
// equal. Against a menu price of 45, 45.0005 is the same and 45.01 differs.
bool differs(double a, double b) { return !std::isfinite(a) || std::fabs(a - b) > 0.001; }

// The delta the menu gives a modifier id: the item's own options first, then any modifier row; none when the
// menu does not know the id.
std::optional<double> menu_delta(Connection& conn, const menu::MenuItem& item, std::int64_t id) {
    for (const auto& group : item.modifier_groups) {
        for (const auto& option : group.options) {
            if (option.id == id) return option.price_delta;
        }
    }
    // Matches by id alone, whichever item the modifier row belongs to. A failed query answers like
    // an unknown id, and the caller then accepts only a zero delta.
    auto row = conn.query_value<double>("SELECT price_delta FROM menu_modifiers WHERE id = ?1", id);
    if (!row || !*row) return std::nullopt;
    return **row;
}

// Needs a line with a menu item, as the id is dereferenced unchecked. An item that cannot be read
// counts as different, so a failed read leads to the capability question and not past it.
bool is_priced_differently(Connection& conn, const NewOrderItemInput& line) {
    if (line.modifiers.empty()) {
        // Only the price matters here: the whole item (its image with it) is read only when modifiers need it.
        auto price = conn.query_value<double>("SELECT price FROM menu_items WHERE id = ?1", *line.menu_item_id);
        return !price || !*price || differs(line.unit_price, **price);
    }
    auto item = menu::menu_item_with_modifiers(conn, *line.menu_item_id);
    if (!item) return true;
    if (differs(line.unit_price, item->price)) return true;
    for (const auto& m : line.modifiers) {
        if (!std::isfinite(m.price_delta)) return true;
        // A companion goes this way even when it also has an id. The comparison is exact, without
        // the 0.001 of the menu prices: a delta of 0.0005 already counts.
        if (m.menu_item_id || !m.id) {
            // A companion item is free inside its box menu; a free-text modifier has no menu price at all.
            if (m.price_delta != 0.0) return true;
            continue;
        }
        auto own = menu_delta(conn, *item, *m.id);
        // Lowering counts as much as raising: a modifier the menu prices at 10 but sent at 0
        // differs. With no menu delta to compare, 0 passes and 5 does not.
        if (own ? differs(m.price_delta, *own) : m.price_delta != 0.0) return true;
    }
    return false;
}

}  // namespace

Result<NewOrderItemInput> read_new_order_item(const nlohmann::json& value) {
    NewOrderItemInput out;
    if (auto s = read_line_into(value, out); !s) return fail(std::move(s.error()));
    return out;
}

Result<std::vector<NewOrderItemInput>> read_new_order_items(const nlohmann::json& value) {
    if (!value.is_array()) {
        return fail(fmt::format("kalemler: geçersiz tür: dizi bekleniyordu, {} geldi", json::kind_name(value)));
    }
    std::vector<NewOrderItemInput> out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        auto line = read_new_order_item(value[i]);
        if (!line) return fail(fmt::format("kalem {}: {:#}", i, line.error()));
        out.push_back(std::move(*line));
    }
    return out;
}

// Members absent from `value` keep what `out` already held, and after a failure the fields read
// before the bad one stay set, so pass a fresh struct and drop it on error.
Status from_json_strict(const nlohmann::json& value, NewOrderItemInput& out) { return read_line_into(value, out); }

// Repeats stay: two lines of item 7 give 7 twice. Companion items named by modifiers are not among
// them.
std::vector<std::int64_t> collect_line_menu_item_ids(std::span<const NewOrderItemInput> lines) {
    std::vector<std::int64_t> ids;
    for (const auto& line : lines) {
        if (line.menu_item_id) ids.push_back(*line.menu_item_id);
    }
    return ids;
}

std::vector<std::int64_t> collect_line_modifier_ids(std::span<const NewOrderItemInput> lines) {
    std::vector<std::int64_t> ids;
    for (const auto& line : lines) {
        for (const auto& m : line.modifiers) {
            if (m.id) ids.push_back(*m.id);
        }
    }
    return ids;
}

std::vector<std::optional<std::int64_t>> assign_order_line_businesses(Connection& conn,
                                                                      std::span<const NewOrderItemInput> lines) {
    std::vector<business::LineBusinessInput> inputs;
    inputs.reserve(lines.size());
    for (const auto& line : lines) inputs.push_back({line.menu_item_id, line.business_id});
    return business::assign_line_businesses(conn, inputs);
}

Status check_price_override_permission(Connection& conn, std::span<const NewOrderItemInput> lines) {
    for (const auto& line : lines) {
        // A free-text line has no menu price to compare, and this test also keeps
        // is_priced_differently from dereferencing an empty id.
        if (!line.menu_item_id) continue;
        if (is_priced_differently(conn, line)) return staff::require_capability(conn, staff::CapabilityKind::discount);
    }
    return {};
}

}  // namespace tavolin::bills
