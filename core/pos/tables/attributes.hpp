#pragma once

// The descriptive attributes of an open bill: its waiter, guest count and note. Each writes the bill's row
// directly (no transaction, no outbox row) on the connection it is given and answers with the bill as it now is.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/pos/orders/session_view.hpp"
#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"
#include "core/util/time.hpp"

namespace tavolin::tables {

// The guest count a bill can hold.
inline constexpr std::int64_t kMaxGuests = 99;

// Sets (or with none clears) the waiter of an open bill; the staff id is not checked against the staff table.
// No open bill of that id: "açık adisyon bulunamadı: <id>".
Result<orders::SessionView> assign_session_waiter(store::Connection& conn, std::int64_t session_local_id,
                                                  std::optional<std::int64_t> staff_id,
                                                  SysTime now = std::chrono::system_clock::now());

// Stores the guest count clamped to 0..99 and audits the change as "session.guests_updated" (old and new counts).
// A bill that is not open: "yalnız açık adisyonun kişi sayısı değiştirilebilir". When the audit row cannot be
// written its failure is the result, while the new count stays stored.
Result<orders::SessionView> update_session_guests(store::Connection& conn, std::int64_t session_local_id,
                                                  std::int64_t guest_count,
                                                  SysTime now = std::chrono::system_clock::now());

// Sets note and reminder time, each trimmed and stored as NULL when nothing is left; the reminder is kept as text
// without parsing. No open bill of that id: "açık adisyon bulunamadı: <id>".
Result<orders::SessionView> set_session_note(store::Connection& conn, std::int64_t session_local_id,
                                             const std::optional<std::string>& note,
                                             const std::optional<std::string>& remind_at,
                                             SysTime now = std::chrono::system_clock::now());

}  // namespace tavolin::tables
