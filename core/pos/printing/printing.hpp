#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/agent/agent_handle.hpp"
#include "core/config/config.hpp"
#include "core/pos/store/sqlite.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/printer/payload.hpp"
#include "core/util/time.hpp"

namespace tavolin::printing {

// Success, or the failure text with its causes, as the operator and the print log see it.
using PrintResult = std::expected<void, std::string>;

// ESC p 0 25 250: a pulse on drawer pin 2, 50 ms on and 500 ms off.
inline constexpr std::array<std::uint8_t, 5> kDrawerPulse{0x1B, 0x70, 0x00, 0x19, 0xFA};

inline constexpr std::chrono::milliseconds kPrintTimeout{30'000};

// The entry for a target: the first with that target (byte for byte), else the first default one, else the first;
// none for an empty list.
const config::PrinterEntry* select_printer(std::span<const config::PrinterEntry> entries, std::string_view target);

// The slot the configuration's own target prints on: the chosen entry's target, or the configuration's target
// when no printer is configured.
std::string default_slot(const config::Config& config);

// The print-log label of a document: "#<order_no>", else "Masa <table_no>", else none.
std::optional<std::string> print_label(const printer::PayloadMeta& meta);

// Sends ready bytes to the target's printer through the cache: the object is built on first use and dropped
// after a failed print. No print-log row. Waits for the result.
PrintResult send_to_target(agent::AgentHandle& agent, const config::Config& config, std::span<const std::uint8_t> bytes,
                           const std::string& target);

// Renders the document at the configuration's width, sends it to `target` and writes one print-log row
// (after the send, with only the database lock held). `store` may be null: then no row is written.
PrintResult print_payload(agent::AgentHandle& agent, const store::StoreHandle* store, const config::Config& config,
                          const printer::Payload& payload, const std::string& target);

// print_payload on the slot of the configuration's own target.
PrintResult print_to_target(agent::AgentHandle& agent, const store::StoreHandle* store, const config::Config& config,
                            const printer::Payload& payload);

// The drawer pulse on the slot of the configuration's own target; no print-log row.
PrintResult open_cash_drawer(agent::AgentHandle& agent, const config::Config& config);

// print_to_target bounded by `timeout`: none when the deadline passed first. The abandoned send is cancelled,
// it leaves no print-log row, and its slot is evicted so that the next print builds a fresh object.
std::optional<PrintResult> with_print_timeout(agent::AgentHandle& agent, const store::StoreHandle* store,
                                              const config::Config& config, const printer::Payload& payload,
                                              std::chrono::milliseconds timeout = kPrintTimeout);

// Drops the target's printer object once the print in progress, if any, has finished.
void evict_printer_slot(agent::AgentHandle& agent, const std::string& target);

// One row of the failure views.
struct PrintFailure {
    std::int64_t id = 0;
    std::string kind;
    std::optional<std::string> label;
    bool ok = false;
    std::optional<std::string> error;
    std::string created_at;
    std::optional<std::string> target;
};

// The newest failed rows first; `limit` goes to SQL unchanged (negative: all of them).
Result<std::vector<PrintFailure>> recent_print_failures(store::Connection& conn, std::int64_t limit);
// Failed rows of the current business day.
Result<std::int64_t> print_failures_today(store::Connection& conn, SysTime now);

json::OrderedJson print_failure_json(const PrintFailure& failure);

}  // namespace tavolin::printing
