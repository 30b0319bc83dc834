#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include "app/dispatch/app.hpp"
#include "app/dispatch/command_table.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "core/pos/store/open.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/runtime/clock.hpp"
#include "core/runtime/runtime.hpp"
#include "core/util/json.hpp"
#include "core/util/time.hpp"
#include "tests/core/pos/store/store_test_support.hpp"

namespace tavolin::app::testing {

// Commands by name through the dispatcher, on a database opened by the program's own sequence, with no staff (PIN
// mode off) unless a test adds some, and a fake clock in the application state. A test's SetUp calls `start` with
// the area's register function.
class CommandFixture : public ::testing::Test {
protected:
    void start(void (*add_commands)(CommandTable&)) {
        auto opened = store::open_pos_db(dir / store::kPosDbFileName);
        ASSERT_TRUE(opened) << fmt::format("{:#}", opened.error());
        store = std::make_shared<store::StoreHandle>(std::move(*opened));
        app.state().put(store);
        app.state().put<Clock>(clock);
        CommandTable table;
        add_commands(table);
        ASSERT_TRUE(table.check());
        dispatcher = std::make_unique<Dispatcher>(app, std::move(table));
    }
    void TearDown() override { runtime.stop(); }

    CommandAnswer call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
        auto promise = std::make_shared<std::promise<CommandAnswer>>();
        auto future = promise->get_future();
        if (!dispatcher->dispatch(name, std::move(args),
                                  [promise](CommandAnswer a) { promise->set_value(std::move(a)); })) {
            return std::unexpected(not_found_error(name));
        }
        // Generous: a sanitizer build on a busy machine runs a 50,000-row import for most of a minute.
        if (future.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
            return std::unexpected(std::string("no answer"));
        }
        return future.get();
    }
    // The error text, or "ok: " and the answer when the command did not fail.
    std::string err(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
        auto a = call(name, std::move(args));
        return a ? "ok: " + a->dump() : a.error();
    }
    // The answer's text as the wire carries it: fixed member order.
    std::string ok(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
        auto a = call(name, std::move(args));
        EXPECT_TRUE(a) << name << ": " << (a ? "" : a.error());
        return a ? tavolin::json::write_ordered(*a) : "";
    }
    void sql(std::string_view text) {
        auto s = store->with_unit([&](store::Connection& c) { return c.exec(text); });
        ASSERT_TRUE(s) << s.error().full() << "\n" << text;
    }
    std::int64_t count(std::string_view query) {
        auto v = store->with_unit([&](store::Connection& c) { return c.query_value<std::int64_t>(query); });
        return v && *v ? **v : -1;
    }
    std::string text(std::string_view query) {
        auto v = store->with_unit([&](store::Connection& c) { return c.query_value<std::string>(query); });
        return v && *v ? **v : "";
    }

    store::testing::TempDir dir;
    Runtime runtime{RuntimeOptions{.workers = 2, .blocking_threads = 1}};
    App app{runtime};
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(parse_rfc3339("2026-03-01T10:00:00Z").value());
    std::shared_ptr<store::StoreHandle> store;
    std::unique_ptr<Dispatcher> dispatcher;
};

}  // namespace tavolin::app::testing
