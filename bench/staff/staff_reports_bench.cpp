// The staff reports through the dispatcher on the year database of the business-day benchmarks (five cashiers,
// voids, manual and campaign discounts, about 2 % staff meals and complimentary orders): the sales of one day, the
// staff meals of one day as whole orders, the audit of 31 days and the staff meals of the year per beneficiary.
// Each command's unit of work alternates with its floor in the same iterations: the statements the command ran,
// with their bound values written in, prepared beforehand and only stepped; command_us is the whole command's
// median round trip through the dispatcher in the same rounds.
//
// Run with --benchmark_repetitions=N: each repetition is one round; op_us, floor_us and ratio are per round.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/pos_commands/staff_report_commands.hpp"
#include "bench/common/bare_statements.hpp"
#include "bench/common/interleaved.hpp"
#include "bench/day/year_seed.hpp"
#include "bench/support/bench_support.hpp"
#include "core/pos/consumption/consumption_reports.hpp"
#include "core/pos/staff/guards.hpp"
#include "core/pos/staff_reports/staff_reports.hpp"

namespace {

using namespace tavolin;

store::StoreHandle& year() { return bench::shared_year_database(TAVOLIN_BENCH_CACHE_DIR); }

bench::DryRunProgram& program() {
    static bench::DryRunProgram p(year(), &app::register_staff_report_commands);
    return p;
}

// Every statement the command ran on the store's connection, with its bound values written in.
std::vector<std::string> statements_of_command(const std::string& name, const nlohmann::json& args) {
    store::Connection* conn = nullptr;
    {
        auto guard = year().lock();
        conn = &guard.conn();
    }
    std::string error;
    auto texts = bench::statements_of(*conn, [&] { error = program().call(name, args); });
    if (!error.empty()) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), error.c_str());
        std::exit(1);
    }
    return texts;
}

// One round: the command's unit of work under the store lock (its guard, its read, its rows as JSON) against the
// floor, and the whole command through the dispatcher and the blocking pool in the same iterations, whose fixed
// hand-offs would swamp a ratio to a floor of a few hundred microseconds.
template <class Unit>
void run_against_floor(benchmark::State& state, const std::string& name, const nlohmann::json& args, Unit&& unit) {
    const auto texts = statements_of_command(name, args);
    std::optional<bench::BareStatements> statements;
    {
        auto guard = year().lock();
        statements.emplace(guard.conn(), texts);
    }
    bench::Interleaved run;
    std::vector<double> command_us;
    for (auto _ : state) {
        const bool read = run.op(state, [&]() -> Status {
            return year().with_unit([&](store::Connection& c) -> Status {
                auto rows = unit(c);
                if (!rows) return fail(std::move(rows.error()));
                benchmark::DoNotOptimize(rows->size());
                return {};
            });
        });
        if (!read || !run.floor(state, [&] {
                return year().with_unit([&](store::Connection&) { return statements->run(); });
            })) {
            break;
        }
        run.end_iteration(state);
        const auto start = bench::Interleaved::Clock::now();
        if (auto error = program().call(name, args); !error.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
        command_us.push_back(
            std::chrono::duration<double, std::micro>(bench::Interleaved::Clock::now() - start).count());
    }
    run.report(state);
    state.counters["command_us"] = bench::median(command_us);
    state.counters["statements"] = static_cast<double>(statements->size());
    auto guard = year().lock();
    statements.reset();
}

// The rows as the command writes them.
template <class Rows, class Write>
Result<json::OrderedJson> as_json(Rows rows, Write&& write) {
    if (!rows) return fail(std::move(rows.error()));
    json::OrderedJson out = json::OrderedJson::array();
    for (const auto& row : *rows) out.push_back(write(row));
    return out;
}

void BM_StaffSales_OneDay(benchmark::State& state) {
    run_against_floor(
        state, "pos_staff_sales", {{"day", "2025-07-05"}}, [](store::Connection& c) -> Result<json::OrderedJson> {
            if (auto s = staff::require_report_view(c); !s) return fail(std::move(s.error()));
            return as_json(staff_reports::staff_sales(c, "2025-07-05"), staff_reports::staff_sales_row_json);
        });
}

void BM_SourceOrders_OneDay(benchmark::State& state) {
    run_against_floor(state, "pos_list_source_orders", {{"day", "2025-07-05"}, {"source", "personel"}},
                      [](store::Connection& c) {
                          return as_json(consumption::source_orders_of_day(c, "2025-07-05", "personel"),
                                         [](const orders::OrderRecord& o) { return json::OrderedJson(o); });
                      });
}

void BM_StaffAudit_31Days(benchmark::State& state) {
    run_against_floor(state, "pos_staff_audit_report", {{"fromDay", "2025-07-01"}, {"toDay", "2025-07-31"}},
                      [](store::Connection& c) -> Result<json::OrderedJson> {
                          if (auto s = staff::require_manager_session(c); !s) return fail(std::move(s.error()));
                          if (auto s = staff::require_capability(c, staff::CapabilityKind::reports); !s) {
                              return fail(std::move(s.error()));
                          }
                          return as_json(staff_reports::staff_audit_report(c, "2025-07-01", "2025-07-31"),
                                         staff_reports::staff_audit_row_json);
                      });
}

void BM_PersonnelByStaff_365Days(benchmark::State& state) {
    run_against_floor(state, "pos_personnel_report_by_staff", {{"fromDay", "2025-01-01"}, {"toDay", "2025-12-31"}},
                      [](store::Connection& c) {
                          return as_json(consumption::personnel_by_staff(c, "2025-01-01", "2025-12-31"),
                                         consumption::staff_consumption_row_json);
                      });
}

}  // namespace

BENCHMARK(BM_StaffSales_OneDay)->Apply(bench::with_min_max)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SourceOrders_OneDay)->Apply(bench::with_min_max)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StaffAudit_31Days)->Apply(bench::with_min_max)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PersonnelByStaff_365Days)->Apply(bench::with_min_max)->UseManualTime()->Unit(benchmark::kMillisecond);

TAVOLIN_BENCH_MAIN();
