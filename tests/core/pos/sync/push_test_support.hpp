/*
 * Builds the common ground of the push tests: a paired store, a fake cloud whose outbox requests
 * are answered by a model, and a clock that moves only by hand. Tests insert bills and orders,
 * queue rows for them, then push and compare local ids and marks with what the model recorded. The
 * cloud, the paired config and the store handle come from PairedDb and are shared by the helpers.
 */
#pragma once

// A store with orders and bills, the fake cloud with the stand-in's outbox model behind it, and a paired device.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/pos/sync/outbox_push.hpp"
#include "tests/core/pos/sync/sync_test_support.hpp"
#include "tests/support/cloud_capabilities.hpp"
#include "tests/support/outbox_cloud.hpp"
#include "tools/cloud-sim/outbox_model.hpp"

namespace tavolin::sync::testing {

class PushDb : public PairedDb {
public:
    void SetUp() override {
        PairedDb::SetUp();
        // `late_by` is passed on here, so a test body that changes it afterwards has to build a
        // new OutboxCloud.
        outbox = std::make_unique<test::OutboxCloud>(cloud, late_by);
        test::script_capabilities(cloud, {});
    }
    void TearDown() override {
        // The cloud stops first, so that no request can reach a model already destroyed.
        cloud.stop();
        outbox.reset();
    }

    Result<PushOutcome> push() { return push_outbox(*handle, paired, clock, options); }

    // A bill and an order of it, with no cloud id yet.
    void add_session(std::int64_t local_id) {
        exec(fmt::format("INSERT INTO sessions (local_id, table_id, table_no, opened_at) VALUES ({}, 1, '1', '{}')",
                         local_id, text_at(0)));
    }
    void add_order(std::int64_t local_id, std::int64_t session = 1) {
        // OR IGNORE lets several orders share one bill, or use one that add_session made.
        exec(
            fmt::format("INSERT OR IGNORE INTO sessions (local_id, table_id, table_no, opened_at) "
                        "VALUES ({}, 1, '1', '{}')",
                        session, text_at(0)));
        exec(
            fmt::format("INSERT INTO orders (local_id, session_local_id, table_id, local_order_no, local_order_ref, "
                        "created_at) VALUES ({0}, {1}, 1, {0}, 'R{0}', '{2}')",
                        local_id, session, text_at(0)));
    }
    std::optional<std::int64_t> server_id(std::string_view table, std::int64_t local_id) {
        // A failed query and a NULL id both come back as nullopt. The table name is put into the
        // SQL text because a name cannot be bound as a parameter.
        auto id = conn().query_value<std::optional<std::int64_t>>(
            fmt::format("SELECT server_id FROM {} WHERE local_id = ?1", table), local_id);
        if (!id || !*id) return std::nullopt;
        return **id;
    }

    void queue(std::string_view type, std::int64_t local_id, std::string_view operation, std::string_view key,
               std::string_view payload = "") {
        // Without a payload the body holds just the key.
        const std::string body =
            payload.empty() ? fmt::format(R"({{"idempotency_key":"{}"}})", key) : std::string(payload);
        auto s = outbox::outbox_enqueue(conn(), type, local_id, operation, body, key, clock.now());
        ASSERT_TRUE(s) << s.error().full();
    }

    std::optional<std::string> meta(std::string_view key) { return store::meta_get(conn(), key); }

    // Paths of the outbox requests, in order.
    std::vector<std::string> posted() {
        std::vector<std::string> out;
        for (const auto& r : cloud.requests()) {
            // The master-data exchanges of the pass post too; only the outbox targets count here.
            if (r.method == "POST" && cloud_sim::OutboxModel::target_of(r.path)) out.push_back(r.path);
        }
        return out;
    }

    std::chrono::milliseconds late_by{1000};
    std::unique_ptr<test::OutboxCloud> outbox;
    // 100 days after at(0), the moment the bills and orders above are dated.
    FakeClock clock{at(100 * 86'400)};
    PushOptions options;
};

}  // namespace tavolin::sync::testing
