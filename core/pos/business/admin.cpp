/*
 * Lists, creates and edits businesses and sets their printer target. Create and edit share the
 * same checks: trimmed name and code, a code no other business uses, and a valid colour, with the
 * first refusal returned before anything is written. Each change is a single statement, after
 * which the row is read back, so the caller gets what was stored and not what it sent.
 */
#include "core/pos/business/admin.hpp"

#include <fmt/format.h>

#include "core/printer/printer_text.hpp"
#include "core/util/ids.hpp"
#include "core/util/text.hpp"

namespace tavolin::business {

namespace {

struct Names {
    std::string name;
    std::string short_code;
};

// The checks of name and code that create and update share; they differ only in the code's wording.
Result<Names> checked_names(std::string_view name, std::string_view short_code, std::string_view code_refusal) {
    // Trimming comes first, so the checks and the stored values agree: " AB " is measured and
    // saved as "AB", and a name of blanks counts as empty.
    Names out{trim(name), trim(short_code)};
    if (out.name.empty()) return fail("işletme adı boş olamaz");
    const std::size_t chars = printer::count_chars(out.short_code);
    if (chars == 0 || chars > 2) return fail(std::string(code_refusal));
    return out;
}

// Another business (active or not) already showing this code in any letter case.
Result<bool> code_taken(Connection& conn, std::string_view short_code, std::optional<std::int64_t> except) {
    // With no id to except, as on create, the row filter is off and the whole table is compared.
    // An update passes its own id: business 3 holding "KB" may be saved again as "kb", since its
    // own row is skipped.
    auto hit = conn.query_value<std::int64_t>(
        "SELECT id FROM businesses WHERE lower(short_code) = lower(?1) AND (?2 IS NULL OR id != ?2)", short_code,
        except);
    if (!hit) return fail(std::move(hit.error()));
    return hit->has_value();
}

Status check_color(std::string_view color) {
    if (!is_valid_business_color(color)) return fail("renk #RRGGBB biçiminde olmalı (ör. #C2612D)");
    return {};
}

}  // namespace

Result<std::vector<Business>> list_businesses(Connection& conn, bool include_inactive) {
    auto all = list_businesses(conn);
    // A failed read is returned as it is, before the list is touched.
    if (!all || include_inactive) return all;
    std::erase_if(*all, [](const Business& b) { return !b.is_active; });
    return all;
}

Result<Business> create_business(Connection& conn, std::string_view name, std::string_view short_code,
                                 std::string_view color, SysTime now) {
    auto names = checked_names(name, short_code, "kısa kod 1-2 karakter olmalı (fişte ve rapor rozetinde görünür)");
    if (!names) return fail(std::move(names.error()));
    auto taken = code_taken(conn, names->short_code, std::nullopt);
    if (!taken) return fail(std::move(taken.error()));
    if (*taken) {
        return fail(
            fmt::format("'{}' kısa kodu zaten kullanılıyor — iki işletme aynı rozeti taşıyamaz", names->short_code));
    }
    if (auto s = check_color(color); !s) return fail(std::move(s.error()));

    // Places the new business last: with sort orders 1, 2 and 5 it gets 6, and in an empty table 0
    // + 1 = 1. A failed read does not stop the creation; it falls back to 1.
    auto next = conn.query_value<std::int64_t>("SELECT COALESCE(MAX(sort_order), 0) + 1 FROM businesses");
    const std::int64_t sort_order = next && *next ? **next : 1;
    if (auto s =
            conn.execute("INSERT INTO businesses (name, short_code, color, is_active, sort_order, updated_at, uid) "
                         "VALUES (?1, ?2, ?3, 1, ?4, ?5, ?6)",
                         names->name, names->short_code, color, sort_order, format_rfc3339(now), new_uuid());
        !s) {
        return fail(std::move(s.error()));
    }
    // The row id belongs to the connection's latest insert, so no other insert may come between
    // the statement above and this read.
    return get_business(conn, conn.last_insert_rowid());
}

Result<Business> update_business(Connection& conn, std::int64_t id, std::string_view name, std::string_view short_code,
                                 std::string_view color, bool is_active, SysTime now) {
    auto names = checked_names(name, short_code, "kısa kod 1-2 karakter olmalı");
    if (!names) return fail(std::move(names.error()));
    // Business 1 is what old rows without a business point at; whichever business is the default may go.
    if (id == 1 && !is_active) return fail("varsayılan işletme pasifleştirilemez (geçmiş kayıtların dayanağıdır)");
    // Inactive businesses keep their codes reserved, so a code can be refused although
    // list_businesses without inactive ones does not show its holder.
    auto taken = code_taken(conn, names->short_code, id);
    if (!taken) return fail(std::move(taken.error()));
    if (*taken) return fail(fmt::format("'{}' kısa kodu zaten kullanılıyor", names->short_code));
    if (auto s = check_color(color); !s) return fail(std::move(s.error()));

    // The uid, sort order and printer target are not part of this statement and keep their values.
    if (auto s = conn.execute("UPDATE businesses SET name = ?2, short_code = ?3, color = ?4, is_active = ?5, "
                              "updated_at = ?6 WHERE id = ?1",
                              id, names->name, names->short_code, color, is_active, format_rfc3339(now));
        !s) {
        return fail(std::move(s.error()));
    }
    return get_business(conn, id);
}

Result<Business> set_business_printer(Connection& conn, std::int64_t id, const std::optional<std::string>& target,
                                      SysTime now) {
    // Stays empty, and is stored as NULL, both when no target is given and when the target is
    // blank after trimming; either one clears the printer. The limit of 40 applies to the trimmed
    // text.
    std::optional<std::string> stored;
    if (target) {
        std::string t = trim(*target);
        if (printer::count_chars(t) > 40) return fail("yazıcı hedefi en fazla 40 karakter olabilir");
        if (!t.empty()) stored = std::move(t);
    }
    if (auto s = conn.execute("UPDATE businesses SET printer_target = ?2, updated_at = ?3 WHERE id = ?1", id, stored,
                              format_rfc3339(now));
        !s) {
        return fail(std::move(s.error()));
    }
    // Must directly follow the UPDATE, whose row count it reads. SQLite counts matched rows even
    // when the values stay the same, so 0 means that no business has this id.
    if (conn.changes() == 0) return fail(fmt::format("işletme bulunamadı: {}", id));
    return get_business(conn, id);
}

}  // namespace tavolin::business
