#pragma once

// A database of one year of a busy café for the business-day benchmarks: about 150,000 orders (counter and table)
// with about 3 lines each, their payments with some tips, 1 % refunds, a few drawer movements and expenses a day,
// 365 closed days each with a shift and a snapshot, and the outbox of the last 30 days. Five (inactive) cashiers
// took the orders; 1 % of the sales are voided, one in ten has a manual discount and one in twenty a campaign's,
// and about 2 % more orders are staff meals and complimentary ones. The audit log holds 30 entries a day, three of
// them cross-business amends. Built once and kept beside the build; later
// runs open the kept file.

#include <filesystem>

#include "core/pos/store/store_handle.hpp"
#include "core/util/error.hpp"

namespace tavolin::bench {

inline constexpr int kSeedYear = 2025;
inline constexpr int kSeedDays = 365;

// The kept file, built first when it is missing (or was left half-built).
Result<std::filesystem::path> year_database(const std::filesystem::path& cache_dir);

// Opens it with the program's own sequence.
Result<store::StoreHandle> open_year_database(const std::filesystem::path& cache_dir);

// The one handle a benchmark program shares, opened at first use; a file that cannot be opened ends the program
// with its error, since no figure would mean anything.
store::StoreHandle& shared_year_database(const std::filesystem::path& cache_dir);

}  // namespace tavolin::bench
