/*
 * Gives the store tests a throwaway directory, small query helpers and a comparison of a
 * database's real schema with the one written out in golden. The readers turn columns and indexes
 * into text rows joined by '|', and their expected counterparts build the same text from the
 * golden data, so same_rows can compare both as plain strings. The format strings of the two sides
 * must therefore change together. A failed query in most helpers records a test failure and hands
 * back a fallback value, so the test goes on, while TempDir and raw_open throw because they would
 * have nothing to return.
 */
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/pos/store/open.hpp"
#include "core/pos/store/sqlite.hpp"
#include "tests/core/pos/store/schema_golden.hpp"

namespace tavolin::store::testing {

class TempDir {
public:
    TempDir() {
        // mkdtemp writes the unique name over the six X's in place, so the pattern must be a
        // writable string and must end in them.
        std::string pattern = (std::filesystem::temp_directory_path() / "tavolin-store-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        // The error_code overload makes a failed removal a leftover directory instead of an
        // exception leaving the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    // Two copies would share one path, and the first to die would delete the directory under the
    // other.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// A plain connection for building and inspecting fixture files, outside the program's open sequence.
inline Connection raw_open(const std::filesystem::path& path) {
    // The create flag makes a missing file appear as an empty database, so a fixture can be built
    // from nothing.
    auto conn = Connection::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!conn) throw std::runtime_error(conn.error().full());
    return std::move(*conn);
}

// ADD_FAILURE marks the test failed without leaving it, so statements after a failed one still
// run.
inline void run(Connection& conn, std::string_view sql) {
    if (auto s = conn.exec(sql); !s) ADD_FAILURE() << "SQL failed: " << s.error().full() << "\n" << sql;
}

// An empty optional has two causes: the query failed, which is recorded as a test failure, or it
// ran and gave no value, which is not. A caller that needs a value must check for it.
template <class T, class... Args>
std::optional<T> value(Connection& conn, std::string_view sql, const Args&... args) {
    auto v = conn.query_value<T>(sql, args...);
    if (!v) {
        ADD_FAILURE() << "query failed: " << v.error().full() << "\n" << sql;
        return std::nullopt;
    }
    return *v;
}

inline std::int64_t user_version(Connection& conn) {
    // A new SQLite file has user_version 0, so the fallback of -1 keeps a failed read apart from a
    // fresh file.
    return value<std::int64_t>(conn, "PRAGMA user_version").value_or(-1);
}

inline std::optional<std::string> meta(Connection& conn, std::string_view key) {
    return value<std::string>(conn, "SELECT value FROM meta WHERE key = ?1", key);
}

inline std::vector<std::string> strings(Connection& conn, std::string_view sql) {
    std::vector<std::string> out;
    auto stmt = conn.prepare(sql);
    if (!stmt) {
        ADD_FAILURE() << stmt.error().full();
        return out;
    }
    while (stmt->step().value_or(false)) {
        std::string row;
        for (int i = 0; i < stmt->column_count(); ++i) {
            if (i > 0) row += "|";
            // Text is tried first, with NULL shown as "<null>"; a column that cannot be read as
            // text is read again as a double.
            auto text = stmt->get<std::optional<std::string>>(i);
            if (text) {
                row += text->value_or("<null>");
            } else {
                row += fmt::format("{}", stmt->get<double>(i).value_or(0));
            }
        }
        out.push_back(row);
    }
    return out;
}

inline bool has_column(Connection& conn, std::string_view table, std::string_view column) {
    return value<std::int64_t>(conn, "SELECT COUNT(*) FROM pragma_table_info(?1) WHERE name = ?2", table, column)
               .value_or(0) > 0;
}

inline bool has_table(Connection& conn, std::string_view table) {
    return value<std::int64_t>(conn, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?1", table)
               .value_or(0) > 0;
}

// The file's whole schema as text, for "nothing changed" comparisons.
inline std::vector<std::string> master_rows(Connection& conn) {
    // Automatic indexes have a NULL sql, and NULL joined with || would turn the whole row into
    // NULL, hence the COALESCE. The fixed order lets two snapshots be compared directly.
    return strings(conn,
                   "SELECT type || '|' || name || '|' || tbl_name || '|' || COALESCE(sql, '') FROM sqlite_master "
                   "ORDER BY type, name");
}

// ---- comparing a file with the written-out schema ----

inline std::string squeeze(std::string_view text) {
    std::string out;
    bool space = false;
    for (char ch : text) {
        if (ch == ' ' || ch == '\n' || ch == '\t' || ch == '\r') {
            // A gap is only remembered here and written before the next visible character, so "  a
            // \n b " becomes "a b": the leading gap is dropped because out is empty, the trailing
            // one because nothing follows it.
            space = !out.empty();
            continue;
        }
        if (space) out += ' ';
        space = false;
        out += ch;
    }
    return out;
}

// Index keys pass through here on both sides, so "a, b" and "a,b" compare equal.
inline std::string no_spaces(std::string_view text) {
    std::string out;
    for (char ch : text) {
        if (ch != ' ' && ch != '\n' && ch != '\t' && ch != '\r') out += ch;
    }
    return out;
}

// One pragma_table_info row as "name|type|notnull|default|pk".
inline std::string expected_column_row(const golden::Table& table, const golden::Column& column) {
    const std::string& decl = column.declaration;
    // The type is the first word of the declaration; without a space, find gives npos and the
    // whole text is taken.
    const std::string type = decl.substr(0, decl.find(' '));
    const bool not_null = decl.find("NOT NULL") != std::string::npos;
    std::string dflt = "<null>";
    // Skips the 8 characters of "DEFAULT " and takes all the rest, so a golden declaration must
    // end with its default: "TEXT NOT NULL DEFAULT 'x'" gives 'x' with its quotes.
    if (auto at = decl.find("DEFAULT "); at != std::string::npos) dflt = decl.substr(at + 8);
    int pk = decl.find("PRIMARY KEY") != std::string::npos ? 1 : 0;
    const auto& key = table.primary_key;
    // pk is the place in the key counted from 1, as SQLite reports it: in a table key (a, b),
    // column b gets 2. Columns outside the key keep 0.
    if (auto it = std::find(key.begin(), key.end(), column.name); it != key.end()) pk = int(it - key.begin()) + 1;
    return fmt::format("{}|{}|{}|{}|{}", column.name, type, not_null ? 1 : 0, dflt, pk);
}

inline std::vector<std::string> expected_columns(const golden::Table& table) {
    std::vector<std::string> rows;
    for (const auto& c : table.columns) rows.push_back(expected_column_row(table, c));
    return rows;
}

inline std::vector<std::string> actual_columns(Connection& conn, const std::string& table) {
    std::vector<std::string> rows;
    auto stmt = conn.prepare("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?1) ORDER BY cid");
    // A failure here gives no rows and no message of its own; the comparison then lists the
    // expected columns as missing.
    if (!stmt || !stmt->bind(1, table)) return rows;
    while (stmt->step().value_or(false)) {
        // In the default column "?" means the read failed and "<null>" that there is no default,
        // the same mark expected_column_row uses.
        rows.push_back(fmt::format("{}|{}|{}|{}|{}", stmt->get<std::string>(0).value_or("?"),
                                   stmt->get<std::string>(1).value_or("?"), stmt->get<std::int64_t>(2).value_or(-1),
                                   stmt->get<std::optional<std::string>>(3).value_or("?").value_or("<null>"),
                                   stmt->get<std::int64_t>(4).value_or(-1)));
    }
    return rows;
}

inline const golden::Table* find_table(const std::string& name) {
    for (const auto& t : golden::kTables) {
        if (t.name == name) return &t;
    }
    return nullptr;
}

inline std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Compares two sets of rows and names what is missing and what is extra, rather than printing both in full.
inline ::testing::AssertionResult same_rows(const std::vector<std::string>& actual,
                                            const std::vector<std::string>& expected) {
    // set_difference needs both ranges sorted. It also counts duplicates, so a row found twice but
    // expected once is reported as one extra.
    const auto a = sorted(actual);
    const auto e = sorted(expected);
    std::vector<std::string> missing, extra;
    std::set_difference(e.begin(), e.end(), a.begin(), a.end(), std::back_inserter(missing));
    std::set_difference(a.begin(), a.end(), e.begin(), e.end(), std::back_inserter(extra));
    if (missing.empty() && extra.empty()) return ::testing::AssertionSuccess();
    auto result = ::testing::AssertionFailure();
    for (const auto& m : missing) result << "\n  missing: " << m;
    for (const auto& x : extra) result << "\n  extra:   " << x;
    return result;
}

// Every index of the file as "table|name|unique|keys|where" (keys without spaces, where squeezed); automatic
// indexes as "table|auto:<origin>|1|keys|".
inline std::vector<std::string> actual_indexes(Connection& conn) {
    std::vector<std::string> rows;
    for (const std::string& table :
         strings(conn, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'")) {
        auto list = conn.prepare("SELECT name, \"unique\", origin FROM pragma_index_list(?1)");
        if (!list || !list->bind(1, table)) continue;
        while (list->step().value_or(false)) {
            const std::string name = list->get<std::string>(0).value_or("?");
            const std::int64_t unique = list->get<std::int64_t>(1).value_or(-1);
            const std::string origin = list->get<std::string>(2).value_or("?");
            if (origin != "c") {
                std::string keys;
                auto info = conn.prepare("SELECT name FROM pragma_index_info(?1) ORDER BY seqno");
                if (info && info->bind(1, name)) {
                    while (info->step().value_or(false)) {
                        if (!keys.empty()) keys += ",";
                        keys += info->get<std::string>(0).value_or("?");
                    }
                }
                rows.push_back(fmt::format("{}|auto:{}|{}|{}|", table, origin, unique, keys));
                continue;
            }
            const std::string sql =
                value<std::string>(conn, "SELECT sql FROM sqlite_master WHERE type = 'index' AND name = ?1", name)
                    .value_or("");
            // "CREATE [UNIQUE] INDEX name ON table (keys) [WHERE cond]"
            const auto open = sql.find('(');
            std::size_t close = open;
            // Finds the bracket that closes the key list, not the first one: in "(lower(a), b)"
            // the depth goes 1, 2, 1, 0 and the loop stops at the last.
            for (int depth = 0; close < sql.size(); ++close) {
                if (sql[close] == '(') ++depth;
                if (sql[close] == ')' && --depth == 0) break;
            }
            const std::string keys = no_spaces(sql.substr(open + 1, close - open - 1));
            std::string where = squeeze(sql.substr(close + 1));
            // Drops the 6 characters of "WHERE ", since the golden condition is written without
            // the keyword.
            if (where.rfind("WHERE ", 0) == 0) where = where.substr(6);
            rows.push_back(fmt::format("{}|{}|{}|{}|{}", table, name, unique, keys, where));
        }
    }
    return sorted(rows);
}

inline std::vector<std::string> expected_indexes(bool with_pending_menu_links = false) {
    std::vector<std::string> rows;
    for (const auto& i : golden::kIndexes) {
        rows.push_back(fmt::format("{}|{}|{}|{}|{}", i.table, i.name, i.unique ? 1 : 0, no_spaces(i.keys), i.where));
    }
    for (const auto& a : golden::kAutoIndexes) {
        // pending_menu_links is not there at start-up, so its automatic index is expected only
        // when the caller says the table has been made.
        if (a.table == "pending_menu_links" && !with_pending_menu_links) continue;
        rows.push_back(fmt::format("{}|auto:{}|1|{}|", a.table, a.origin, no_spaces(a.keys)));
    }
    return sorted(rows);
}

// The tables a file made by the program has at start-up: all but pending_menu_links.
inline std::vector<std::string> expected_startup_tables() {
    std::vector<std::string> names;
    for (const auto& t : golden::kTables) {
        if (t.name != "pending_menu_links") names.push_back(t.name);
    }
    return sorted(names);
}

inline std::vector<std::string> actual_tables(Connection& conn) {
    return sorted(strings(conn, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"));
}

// Opens with the program's sequence and hands back the open handle, failing the test on error.
inline std::optional<StoreHandle> open_ok(const std::filesystem::path& db) {
    auto h = open_pos_db(db);
    if (!h) {
        ADD_FAILURE() << "open_pos_db failed: " << fmt::format("{:#}", h.error());
        return std::nullopt;
    }
    return std::move(*h);
}

}  // namespace tavolin::store::testing
