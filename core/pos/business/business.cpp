/*
 * Reads the businesses from the store and settles which one each order line is booked to. The
 * queries share one column list and one row mapper, so their positions must change together. The
 * line assignment first checks that more than one business is active, then loads the ordered menu
 * items, then goes over the lines twice, because a drink can only be placed once all the food of
 * the order is known. Count and default reads fall back to 1, while functions that return a Result
 * pass the store's error on.
 */
#include "core/pos/business/business.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <set>
#include <string_view>
#include <unordered_map>

#include "core/pos/business/conflicts.hpp"
#include "core/pos/store/meta.hpp"
#include "core/pos/store/row_read.hpp"
#include "core/util/json.hpp"
#include "core/util/text.hpp"

namespace tavolin::business {

namespace {

// map_business_row reads these columns by position, 0 to 8, so a column added or moved here must
// be added or moved there too. Callers append their own WHERE or ORDER BY.
constexpr std::string_view kBusinessColumns =
    "SELECT id, name, short_code, color, is_active, sort_order, server_id, uid, printer_target FROM businesses";

// Lower-case, with the dotless i folded to i and the combining dot above dropped, so that "İÇECEK", "içecek" and
// "ICECEK" read alike.
std::string fold_name(std::string_view name) {
    // Lower-casing comes first because the loop looks only for the byte pairs of the small dotless
    // i and the combining dot.
    std::string lower = to_lower_tr(name);
    std::string out;
    out.reserve(lower.size());
    for (std::size_t i = 0; i < lower.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(lower[i]);
        // Letters are matched as UTF-8 byte pairs. The length test keeps a lead byte at the very
        // end from reading past the string, and the extra step skips the second byte of the pair.
        if (c == 0xC4 && i + 1 < lower.size() && static_cast<unsigned char>(lower[i + 1]) == 0xB1) {  // U+0131
            out.push_back('i');
            ++i;
        } else if (c == 0xCC && i + 1 < lower.size() && static_cast<unsigned char>(lower[i + 1]) == 0x87) {  // U+0307
            ++i;
        } else {
            // All other bytes pass unchanged, so ç and ş keep their two bytes. That is why the
            // word list of is_drink_category spells each word both ways.
            out.push_back(lower[i]);
        }
    }
    return out;
}

// The defaults matter for a line whose item was not found: drink stays false, so such a line
// counts as food when the drinks are placed.
struct ItemInfo {
    std::int64_t business_id = 1;
    bool drink = false;
};

}  // namespace

std::int64_t active_business_count(Connection& conn) {
    auto count = conn.query_value<std::int64_t>("SELECT COUNT(*) FROM businesses WHERE is_active = 1");
    // A failed read and an empty answer both count as one business, which makes
    // assign_line_businesses leave every line undecided.
    if (!count || !*count) return 1;
    return **count;
}

std::int64_t default_business(Connection& conn) {
    auto id =
        conn.query_value<std::int64_t>("SELECT id FROM businesses WHERE is_active = 1 ORDER BY sort_order, id LIMIT 1");
    if (!id || !*id) return 1;
    return **id;
}

Result<Business> map_business_row(const store::Statement& row) {
    Business b;
    auto id = row.get<std::int64_t>(0);
    if (!id) return fail(std::move(id.error()));
    b.id = *id;
    auto name = row.get<std::string>(1);
    if (!name) return fail(std::move(name.error()));
    b.name = std::move(*name);
    auto code = row.get<std::string>(2);
    if (!code) return fail(std::move(code.error()));
    b.short_code = std::move(*code);
    auto color = row.get<std::string>(3);
    if (!color) return fail(std::move(color.error()));
    b.color = std::move(*color);
    auto active = row.get<std::int64_t>(4);
    if (!active) return fail(std::move(active.error()));
    b.is_active = *active != 0;
    auto sort = row.get<std::int64_t>(5);
    if (!sort) return fail(std::move(sort.error()));
    b.sort_order = *sort;
    // The last three columns may be null and are read as optionals, so a null is no error:
    // server_id stays none, while a null uid becomes an empty text.
    auto server = row.get<std::optional<std::int64_t>>(6);
    if (!server) return fail(std::move(server.error()));
    b.server_id = *server;
    auto uid = row.get<std::optional<std::string>>(7);
    if (!uid) return fail(std::move(uid.error()));
    b.uid = uid->value_or("");
    auto target = row.get<std::optional<std::string>>(8);
    if (!target) return fail(std::move(target.error()));
    if (*target) {
        // A stored target of nothing but blanks reads as no printer, and a padded one loses its
        // padding.
        std::string trimmed = trim(**target);
        if (!trimmed.empty()) b.printer_target = std::move(trimmed);
    }
    return b;
}

Result<Business> get_business(Connection& conn, std::int64_t id) {
    auto stmt = conn.prepare(fmt::format("{} WHERE id = ?1", kBusinessColumns));
    if (!stmt) return fail(std::move(stmt.error()));
    if (auto b = stmt->bind(1, id); !b) return fail(std::move(b.error()));
    auto row = stmt->step();
    if (!row) return fail(std::move(row.error()));
    // A step that succeeds without a row means the id does not exist; a failed step has already
    // returned the store's own error above.
    if (!*row) return fail(fmt::format("işletme bulunamadı: {}", id));
    return map_business_row(*stmt);
}

Result<std::vector<Business>> list_businesses(Connection& conn) {
    auto stmt = conn.prepare(fmt::format("{} ORDER BY sort_order, id", kBusinessColumns));
    if (!stmt) return fail(std::move(stmt.error()));
    std::vector<Business> out;
    while (true) {
        auto row = stmt->step();
        if (!row) return fail(std::move(row.error()));
        if (!*row) break;
        auto b = map_business_row(*stmt);
        if (!b) return fail(std::move(b.error()));
        out.push_back(std::move(*b));
    }
    return out;
}

void to_json(nlohmann::ordered_json& j, const Business& b) {
    j = nlohmann::ordered_json{
        {"id", b.id},
        {"name", b.name},
        {"short_code", b.short_code},
        {"color", b.color},
        {"is_active", b.is_active},
        {"sort_order", b.sort_order},
        {"server_id", store::or_null(b.server_id)},
        {"uid", b.uid},
        {"printer_target", store::or_null(b.printer_target)},
    };
}

std::string business_label(Connection& conn, std::int64_t id) {
    auto b = get_business(conn, id);
    // A missing row and a failed read both end here, so a label can be built without handling
    // errors.
    if (!b) return std::to_string(id);
    return b->short_code;
}

bool is_drink_category(std::string_view name, const std::optional<std::string>& station) {
    if (station && *station == "bar") return true;
    std::string folded = fold_name(name);
    static constexpr std::array<std::string_view, 4> kWords = {"icecek", "içecek", "mesrubat", "meşrubat"};
    // A part of the name is enough: "Soğuk İçecekler" folds to a text that contains "içecek" and
    // so counts as drinks.
    return std::ranges::any_of(kWords, [&](std::string_view w) { return folded.find(w) != std::string::npos; });
}

std::vector<LineBusiness> assign_line_businesses(Connection& conn, std::span<const LineBusinessInput> lines) {
    // This list of empty decisions is the answer of each early exit, so its length matches the
    // lines even when a read fails.
    std::vector<LineBusiness> none(lines.size());
    if (lines.empty()) return none;
    if (active_business_count(conn) <= 1) return none;

    // The set drops repeated items, so the number of marks equals the number of values bound:
    // items 4, 9, 4 give "?,?" and two binds.
    std::set<std::int64_t> ids;
    for (const auto& line : lines) {
        if (line.menu_item_id) ids.insert(*line.menu_item_id);
    }
    std::unordered_map<std::int64_t, ItemInfo> items;
    if (!ids.empty()) {
        std::string marks;
        for (std::size_t i = 0; i < ids.size(); ++i) marks += i == 0 ? "?" : ",?";
        // The left join keeps an item without a matching category in the result, so its own
        // business is still found.
        auto stmt = conn.prepare(
            fmt::format("SELECT mi.id, mi.business_id, COALESCE(mc.name, ''), mc.station FROM menu_items mi "
                        "LEFT JOIN menu_categories mc ON mc.id = mi.category_id WHERE mi.id IN ({})",
                        marks));
        if (!stmt) return none;
        int index = 0;
        for (auto id : ids) {
            if (!stmt->bind(++index, id)) return none;
        }
        while (true) {
            auto row = stmt->step();
            // A failure halfway throws away the items read so far; otherwise the rest of the order
            // would be booked as if its items were unknown.
            if (!row) return none;
            if (!*row) break;
            auto id = stmt->get<std::int64_t>(0);
            auto biz = stmt->get<std::int64_t>(1);
            auto name = stmt->get<std::string>(2);
            auto station = stmt->get<std::optional<std::string>>(3);
            if (!id || !biz || !name || !station) return none;
            items[*id] = ItemInfo{*biz, is_drink_category(*name, *station)};
        }
    }

    const std::int64_t fallback = default_business(conn);
    std::vector<ItemInfo> own;
    own.reserve(lines.size());
    std::set<std::int64_t> food;
    for (const auto& line : lines) {
        ItemInfo info;
        auto found = line.menu_item_id ? items.find(*line.menu_item_id) : items.end();
        if (found != items.end()) {
            // The menu's business wins over the one the sale screen proposes; the proposal counts
            // only for a line whose item was not found, and only when it is above zero.
            info = found->second;
        } else {
            info.business_id = line.business_id && *line.business_id > 0 ? *line.business_id : fallback;
        }
        // Collects the distinct businesses of the food. This pass must finish before any drink is
        // placed, since a drink may stand ahead of the food in the order.
        if (!info.drink) food.insert(info.business_id);
        own.push_back(info);
    }

    std::vector<LineBusiness> out;
    out.reserve(lines.size());
    for (const auto& info : own) {
        if (!info.drink) {
            out.emplace_back(info.business_id);
        } else if (food.size() == 1) {
            // All food belongs to one business, so the drink joins it: food of business 2 with a
            // drink of business 1 books both to 2.
            out.emplace_back(*food.begin());
        } else if (food.empty()) {
            // An order of drinks alone goes to the default business, whatever business the items
            // belong to.
            out.emplace_back(fallback);
        } else {
            // With food of several businesses there is no single one to follow, so the drink stays
            // with its own.
            out.emplace_back(info.business_id);
        }
    }
    return out;
}

Status require_business_unlocked(Connection& conn, std::int64_t business_id) {
    for (const auto& conflict : read_business_conflicts(conn)) {
        // Only the asked business is blocked; a conflict of another one does not stop this sale.
        if (conflict.device_local_id != business_id) continue;
        return fail(fmt::format(
            "POS_ERR:BUSINESS_CONFLICT:{} işletmesi ({}) numara çakışması nedeniyle KİLİTLİ — bu cihazın satışları "
            "buluta YAZILMAYABİLİR. Ayarlar > İşletmeler'den \"Çakışmayı Çöz\" ile yeniden kontrol edin ya da teknik "
            "desteği arayın: {}",
            conflict.name, conflict.device_local_id, conflict.message));
    }
    return {};
}

bool is_valid_business_color(std::string_view color) {
    // The length is tested first, so the first character exists when it is read. "#12aBcF" passes,
    // while the short form "#abc" fails on its length.
    if (color.size() != 7 || color[0] != '#') return false;
    return std::all_of(color.begin() + 1, color.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

}  // namespace tavolin::business
