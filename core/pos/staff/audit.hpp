#pragma once

// The local audit log of sensitive actions, and the threshold alerts that large voids, waste, refunds and
// complimentary orders raise to the head office through the outbox.

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/pos/store/sqlite.hpp"
#include "core/util/time.hpp"

namespace tavolin::staff {

// Appends one row with the logged-in member as staff_id (NULL when nobody) and `now` as created_at. Runs on the
// connection it is given, so inside the caller's open transaction the row commits with the change it records.
Result<std::int64_t> insert_audit_log(store::Connection& conn, std::string_view action,
                                      const std::optional<std::string>& ref, std::optional<std::int64_t> entity_id,
                                      const std::optional<std::string>& old_value,
                                      const std::optional<std::string>& new_value,
                                      const std::optional<std::string>& reason, std::optional<std::int64_t> approved_by,
                                      SysTime now = std::chrono::system_clock::now());

// The member's name; empty without an id, without the row, or when it cannot be read.
std::string staff_name_or_empty(store::Connection& conn, std::optional<std::int64_t> staff_id);

// Queues a "pos.audit_alert" outbox row when `amount` reaches the void_alert_threshold setting (0 = off). Kinds:
// "void", "waste", "refund", "comp". Never fails: unreadable settings stop it silently, a failed enqueue is logged.
void emit_audit_alert(store::Connection& conn, std::string_view kind, double amount, std::string_view ref,
                      std::optional<std::int64_t> staff_id, SysTime now = std::chrono::system_clock::now());

struct AuditLogEntry {
    std::int64_t local_id = 0;
    std::string action;
    std::optional<std::string> reference;
    std::optional<std::string> old_value;
    std::optional<std::string> new_value;
    std::optional<std::string> reason;
    std::optional<std::int64_t> staff_id;
    std::optional<std::string> staff_name;
    std::optional<std::int64_t> approved_by;
    std::optional<std::string> approver_name;
    std::string created_at;

    friend bool operator==(const AuditLogEntry&, const AuditLogEntry&) = default;
};

nlohmann::ordered_json to_json(const AuditLogEntry& e);

// 100 rows when no limit is given, else the limit brought into 1..500.
std::int64_t audit_list_limit(std::optional<std::int64_t> limit);
// The newest rows first, with the names of the acting and the approving member (null when the row is gone).
Result<std::vector<AuditLogEntry>> list_audit_log(store::Connection& conn, std::int64_t count);

}  // namespace tavolin::staff
