#pragma once

// The floor of a report benchmark: the statements the report ran, with their bound values written in, prepared
// once and only stepped, so the floor is the SQL's own work without any preparing or reading into records.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"

namespace tavolin::bench {

namespace detail {
// A trigger's start is reported with its statement again, the text given as a comment: not a statement of its own.
inline int record_expanded(unsigned, void* ctx, void* p, void* x) {
    const char* unexpanded = static_cast<const char*>(x);
    if (unexpanded != nullptr && unexpanded[0] == '-' && unexpanded[1] == '-') return 0;
    if (char* text = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(p))) {
        static_cast<std::vector<std::string>*>(ctx)->push_back(text);
        sqlite3_free(text);
    }
    return 0;
}
}  // namespace detail

// Every statement `run` makes on the connection, in order, with its bound values written in.
template <class F>
std::vector<std::string> statements_of(store::Connection& c, F&& run) {
    std::vector<std::string> out;
    sqlite3_trace_v2(c.raw(), SQLITE_TRACE_STMT, detail::record_expanded, &out);
    run();
    sqlite3_trace_v2(c.raw(), 0, nullptr, nullptr);
    return out;
}

class BareStatements {
public:
    BareStatements(store::Connection& c, const std::vector<std::string>& texts) {
        for (const std::string& sql : texts) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(c.raw(), sql.c_str(), -1, &st, nullptr) == SQLITE_OK) statements_.push_back(st);
        }
    }
    ~BareStatements() {
        for (sqlite3_stmt* st : statements_) sqlite3_finalize(st);
    }
    BareStatements(const BareStatements&) = delete;
    BareStatements& operator=(const BareStatements&) = delete;

    Status run() {
        for (sqlite3_stmt* st : statements_) {
            while (sqlite3_step(st) == SQLITE_ROW) benchmark::DoNotOptimize(sqlite3_column_type(st, 0));
            sqlite3_reset(st);
        }
        return {};
    }
    [[nodiscard]] std::size_t size() const { return statements_.size(); }

private:
    std::vector<sqlite3_stmt*> statements_;
};

}  // namespace tavolin::bench
