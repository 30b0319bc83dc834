#pragma once

// The cloud's record of a day close: one "day.close" outbox row per day under the key "day:<id>", rewritten and
// sent again by every close of the day.

#include <cstdint>
#include <optional>
#include <string>

#include "core/pos/store/day_records.hpp"
#include "core/util/error.hpp"
#include "core/util/json.hpp"
#include "core/util/time.hpp"

namespace tavolin::day {

using store::Connection;

// The close's payload from the day as just written and its Z snapshot text. The snapshot is read leniently: a
// missing or unparsable one is null and its figures 0; `online_revenue` is the snapshot's whole kuruş `online`
// over 100 (0 for anything else).
Result<json::OrderedJson> day_close_payload(Connection& conn, std::int64_t day_id,
                                            const std::optional<std::string>& snapshot_json);

// Inside the close's transaction: withdraws the day's unsent "day.open" row (left alone while a push is sending
// it: it arrives and the close follows it), then writes the payload under "day:<id>", re-arming a row already
// there.
Status day_close_outbox(Connection& conn, std::int64_t day_id, const std::optional<std::string>& snapshot_json,
                        SysTime now);

}  // namespace tavolin::day
