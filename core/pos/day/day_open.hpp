#pragma once

// Opening the business day: puts the opening float on record and gives the day its Z number. Selling, payments,
// cash movements and shifts all refuse while no day is open.

#include <chrono>
#include <optional>
#include <string>

#include "core/pos/store/day_records.hpp"
#include "core/util/time.hpp"

namespace tavolin::day {

using store::Connection;

// Opens a new day. The caller holds the store lock and has no transaction open: the day commits on its own,
// before its outbox row. Refuses, writing nothing and in this order: a negative float ("acilis kasasi negatif
// olamaz"), a day already open ("zaten acik bir gun var — once mevcut gunu kapatin"), and a missing cashier login
// while cashiers exist. The day gets the highest Z number so far plus 1, the trimmed note (none when blank) and the
// float in kuruş. The "day.open" outbox row follows the commit and is best effort: a failure there is logged and
// the day stays open.
Result<store::DaySession> open_day(Connection& conn, double opening_float, const std::optional<std::string>& note,
                                   SysTime now = std::chrono::system_clock::now());

}  // namespace tavolin::day
