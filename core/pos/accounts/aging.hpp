#pragma once

// How old the open debt of one customer account is: credits set against debits, what is left of each debit summed
// by its age in days of 86,400 seconds.

#include <cstdint>
#include <nlohmann/json.hpp>

#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"
#include "core/util/time.hpp"

namespace tavolin::accounts {

struct ArAging {
    double d0_30 = 0;
    double d31_60 = 0;
    double d61_90 = 0;
    double d90_plus = 0;
    double total = 0;
    friend bool operator==(const ArAging&, const ArAging&) = default;
};

void to_json(nlohmann::ordered_json& j, const ArAging& aging);

// Reads only; the account itself is not looked up, so an id without transactions gives zeros.
Result<ArAging> account_aging(store::Connection& conn, std::int64_t account_id, SysTime now);

}  // namespace tavolin::accounts
