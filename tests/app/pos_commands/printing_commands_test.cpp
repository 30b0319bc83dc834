/*
 * Checks the commands that report failed prints, called through a bare CommandTable on a store
 * file in a temporary directory. Rows go straight into the print log through the store, and the
 * commands' JSON answers are then compared with them. No printer is involved, so a failure here is
 * just a row whose ok is false.
 */
#include "app/pos_commands/printing_commands.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "core/pos/printing/print_log.hpp"
#include "tests/core/pos/store/store_test_support.hpp"

namespace tavolin::app {
namespace {

namespace st = store::testing;

class PrintingCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = st::open_ok(dir_ / "sorvata_pos.db");
        ASSERT_TRUE(opened);
        store_ = std::make_shared<store::StoreHandle>(std::move(*opened));
        app_.state().put(store_);
        register_printing_commands(table_);
        ASSERT_TRUE(table_.check());
    }
    void TearDown() override { runtime_.stop(); }

    // The name must be one register_printing_commands has added, since the result of find is used
    // unchecked.
    CommandAnswer call(const std::string& name, const nlohmann::json& args) {
        return table_.find(name)->run(app_, args);
    }

    st::TempDir dir_;
    Runtime runtime_;
    App app_{runtime_};
    std::shared_ptr<store::StoreHandle> store_;
    CommandTable table_;
};

TEST_F(PrintingCommandsTest, FailureViewsThroughTheCommandTable) {
    const SysTime now = std::chrono::system_clock::now();
    {
        // The guard lives in its own block, so the store is unlocked again before the commands
        // below read it.
        auto guard = store_->lock();
        // This failure is 48 hours old, so the recent list shows it while today's count leaves it
        // out.
        ASSERT_TRUE(printing::insert_print_log(guard.conn(), "bill", "Masa 3", false, "eski", "kasa",
                                               now - std::chrono::hours(48)));
        ASSERT_TRUE(printing::insert_print_log(guard.conn(), "bill", std::nullopt, true, std::nullopt, "kasa", now));
        ASSERT_TRUE(printing::insert_print_log(guard.conn(), "order_ticket", "#5", false, "x", "kitchen", now));
    }
    auto recent = call("pos_print_failures_recent", {{"limit", 30}});
    ASSERT_TRUE(recent) << recent.error();
    // The successful print is missing, and the newer failure comes first.
    ASSERT_EQ(recent->size(), 2u);
    EXPECT_EQ((*recent)[0]["label"], "#5");
    EXPECT_EQ((*recent)[1]["label"], "Masa 3");
    EXPECT_EQ((*recent)[0]["ok"], false);

    auto today = call("pos_print_failures_today", nlohmann::json::object());
    ASSERT_TRUE(today) << today.error();
    EXPECT_EQ(*today, 1);

    // The limit has no default: absent, null and fractional values are refused with an error that
    // names it.
    for (const auto& bad :
         {nlohmann::json::object(), nlohmann::json{{"limit", nullptr}}, nlohmann::json{{"limit", 1.5}}}) {
        auto refused = call("pos_print_failures_recent", bad);
        ASSERT_FALSE(refused) << bad.dump();
        EXPECT_TRUE(refused.error().find("limit") != std::string::npos) << refused.error();
    }
}

}  // namespace
}  // namespace tavolin::app
