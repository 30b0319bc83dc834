/*
 * Appends print outcomes to the print_log table. The three functions form a chain: the unsynced
 * one wraps the overload that reads the system clock, and that one calls the overload with an
 * explicit time, which does the insert. Failures come back as a Status, and nothing is logged
 * here.
 */
#include "core/pos/printing/print_log.hpp"

#include <fmt/format.h>

#include <chrono>

#include "core/pos/store/business_day.hpp"
#include "core/pos/store/disk_sync.hpp"

namespace tavolin::printing {

Status insert_print_log(store::Connection& conn, std::string_view kind, std::optional<std::string_view> label, bool ok,
                        std::optional<std::string_view> error, std::optional<std::string_view> target, SysTime now) {
    // The timestamp and the business day come from the same `now`, so a row written around a day
    // change cannot mix two moments.
    const std::string created_at = format_rfc3339(now);
    const std::string day = business_day(conn, now);
    auto stmt = conn.prepare(
        "INSERT INTO print_log (kind, label, ok, error, created_at, day, target) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    if (!stmt) return fail(std::move(stmt.error()));
    // The arguments follow the order of ?1 to ?7; a new column has to be added at the same place
    // in both lists.
    if (auto b = stmt->bind_all(kind, label, ok, error, created_at, day, target); !b) return b;
    return stmt->run();
}

Status insert_print_log(store::Connection& conn, std::string_view kind, std::optional<std::string_view> label, bool ok,
                        std::optional<std::string_view> error, std::optional<std::string_view> target) {
    return insert_print_log(conn, kind, label, ok, error, target, std::chrono::system_clock::now());
}

Status insert_print_log_unsynced(store::Connection& conn, std::string_view kind, std::optional<std::string_view> label,
                                 bool ok, std::optional<std::string_view> error,
                                 std::optional<std::string_view> target) {
    return without_disk_sync(conn,
                             [&](store::Connection& c) { return insert_print_log(c, kind, label, ok, error, target); });
}

}  // namespace tavolin::printing
