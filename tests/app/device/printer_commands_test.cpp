/*
 * Runs a test print and a printer probe against a fake network printer and checks both the answer
 * and what is left behind in the agent. The agent sits in the app's state and holds the
 * configuration, the readiness status and a cache of printer objects keyed by target name. A test
 * print gives success or an error, whereas a probe answers with JSON whose ok and detail fields
 * carry the outcome. The configuration has to be installed before either command can reach a
 * printer.
 */
#include "app/device/printer_commands.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/pos/printing/printing.hpp"
#include "core/printer/renderer.hpp"
#include "core/util/time.hpp"
#include "tests/support/fake_printer.hpp"

namespace tavolin::app {
namespace {

using namespace std::chrono_literals;
using test::FakePrinter;
using test::PrinterMode;

config::PrinterEntry entry(std::string target, std::string type, std::optional<std::string> address = {},
                           std::uint16_t port = 9100) {
    return config::PrinterEntry{std::move(target), std::nullopt, false,
                                config::PrinterConfig{std::move(type), std::move(address), port, {}, {}}};
}

class PrinterCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        port_ = fake_.start();
        ASSERT_NE(port_, 0);
        printer::TransportOptions transport;
        transport.deadlines.tcp_probe_read = 20ms;
        agent_ = std::make_shared<agent::AgentHandle>(transport);
        app_.state().put(agent_);
        config_.printers = {entry("kitchen", "network", "127.0.0.1", port_)};
    }
    void TearDown() override {
        runtime_.stop();
        fake_.stop();
    }
    // Kept out of SetUp so that a test can first look at an agent without configuration, or change
    // config_ before the agent gets it.
    void install() { agent::agent_set_config(*agent_, config_); }

    FakePrinter fake_;
    std::uint16_t port_ = 0;
    Runtime runtime_;
    App app_{runtime_};
    std::shared_ptr<agent::AgentHandle> agent_;
    config::Config config_;
};

TEST_F(PrinterCommandsTest, WithoutConfigurationOrPrinters) {
    EXPECT_EQ(test_print_target(app_, "kitchen").error().full(), "config yuklu degil");
    auto probe = probe_printer_target(app_, "kitchen");
    EXPECT_EQ(probe["ok"], false);
    EXPECT_EQ(probe["detail"], "config yok");
    config_.printers.clear();
    install();
    EXPECT_EQ(test_print_target(app_, "bar").error().full(), "bar hedefi icin yazici tanimlanmadi");
    EXPECT_EQ(probe_printer_target(app_, "bar")["detail"], "bar hedefi icin yazici tanimlanmadi");
}

TEST_F(PrinterCommandsTest, TestPrintGoesToTheChosenPrinterAndIsCachedUnderTheAskedName) {
    install();
    // Only kitchen is configured, yet the request for bar prints there; the cache key is the name
    // asked for, not the printer's own.
    ASSERT_TRUE(test_print_target(app_, "bar"));
    // A zeroed time will do: date and time print at a fixed width, 00.01.1900 00:00 being as long
    // as 05.03.2025 14:07, and only the length is compared.
    std::tm any{};
    const auto slip = printer::render_for_printer(test_receipt(any), config_.width);
    ASSERT_TRUE(fake_.wait_for_connections(1, 5s));
    ASSERT_TRUE(fake_.wait_for_bytes(slip.size() + test::kStatusRequests.size(), 5s));
    EXPECT_EQ(fake_.byte_count(), slip.size() + test::kStatusRequests.size());
    EXPECT_TRUE(agent_->printer_readiness().printer_ready);
    EXPECT_EQ(agent_->printer_cache().cached_targets(), std::vector<std::string>{"bar"});
}

TEST_F(PrinterCommandsTest, FailingTestPrintKeepsStatusAndObjectAndAFailingProbeEvictsIt) {
    install();
    // An earlier error is planted to show whether the failed test print overwrites it: onceki must
    // still be there afterwards.
    agent_->set_printer_failed("onceki");
    fake_.set_mode(PrinterMode::refuse);
    auto printed = test_print_target(app_, "kitchen");
    ASSERT_FALSE(printed);
    EXPECT_TRUE(printed.error().full().starts_with("yazici baglanamadi: 127.0.0.1:")) << printed.error().full();
    EXPECT_FALSE(agent_->printer_readiness().printer_ready);
    EXPECT_EQ(agent_->printer_readiness().last_printer_error, "onceki");
    EXPECT_EQ(agent_->printer_cache().cached_targets(), std::vector<std::string>{"kitchen"});

    const std::string before = format_rfc3339_z(std::chrono::system_clock::now());
    auto probe = probe_printer_target(app_, "kitchen");
    EXPECT_EQ(probe["ok"], false);
    EXPECT_EQ(probe["detail"], printed.error().full());
    // The first 19 characters are the date and time down to the second, as in 2025-03-05T14:07:00;
    // in this form text order is time order.
    EXPECT_GE(probe["checked_at"].get<std::string>().substr(0, 19), before.substr(0, 19));
    EXPECT_TRUE(agent_->printer_cache().cached_targets().empty());

    fake_.set_mode(PrinterMode::accept);
    probe = probe_printer_target(app_, "kitchen");
    // 44 characters reach to the comma after detail, which pins the key order too: ok comes first,
    // where sorted keys would start with checked_at.
    EXPECT_EQ(probe.dump().substr(0, 44), R"({"ok":true,"detail":"network backend hazir",)");
    EXPECT_EQ(agent_->printer_cache().cached_targets(), std::vector<std::string>{"kitchen"});
}

TEST_F(PrinterCommandsTest, DryRunRules) {
    struct Case {
        bool dry_run;
        std::string type;
        bool sends;  // whether the entry's printer object is used
    };
    // The flag wins over a network type, and DRY_RUN counts in capitals, but dryrun without the
    // underscore still goes through a printer object.
    const std::vector<Case> cases = {
        {true, "network", false}, {false, "DRY_RUN", false}, {false, "dryrun", true}, {false, "console", true}};
    for (const auto& c : cases) {
        // A fresh agent for each case replaces the last one in the state, so no cache entry or
        // ready flag carries over.
        auto agent = std::make_shared<agent::AgentHandle>();
        app_.state().put(agent);
        config_.dry_run = c.dry_run;
        config_.printers = {entry("kitchen", c.type, "127.0.0.1", port_)};
        agent::agent_set_config(*agent, config_);
        ASSERT_TRUE(test_print_target(app_, "kitchen")) << c.type;
        EXPECT_TRUE(agent->printer_readiness().printer_ready) << c.type;
        EXPECT_EQ(agent->printer_cache().cached_targets().size(), c.sends ? 1u : 0u) << c.type;
    }
    EXPECT_EQ(fake_.connection_count(), 0u);
    // The last case is still installed, a console printer with the flag off, and it reports itself
    // as dry_run.
    auto probe = probe_printer_target(app_, "kitchen");
    EXPECT_EQ(probe["detail"], "dry_run backend hazir");
}

TEST_F(PrinterCommandsTest, ProbeOfAnUnbuildablePrinterCachesNothing) {
    // 0xzz is not a hexadecimal number, so building the printer fails and there is no object to
    // keep.
    config_.printers = {config::PrinterEntry{"kitchen", std::nullopt, false,
                                             config::PrinterConfig{"usb", std::nullopt, 9100, "0xzz", "0x0202"}}};
    install();
    auto probe = probe_printer_target(app_, "kitchen");
    EXPECT_EQ(probe["ok"], false);
    EXPECT_EQ(probe["detail"], "USB yazici icin gecerli VID sart (orn. 0x04b8)");
    EXPECT_TRUE(agent_->printer_cache().cached_targets().empty());
}

TEST(TestReceipt, IsTheFixedSlipWithTheLocalTime) {
    std::tm when{};
    when.tm_year = 2025 - 1900;
    // std::tm counts months from 0 and years from 1900, so 2 is March and prints as 03.
    when.tm_mon = 2;
    when.tm_mday = 5;
    when.tm_hour = 14;
    when.tm_min = 7;
    const auto slip = test_receipt(when);
    EXPECT_EQ(slip.kind, "test");
    EXPECT_EQ(slip.header.restaurant, "SORVATA");
    EXPECT_EQ(slip.header.address, "Yazici Test");
    EXPECT_EQ(slip.meta.datetime, "05.03.2025 14:07");
    EXPECT_FALSE(slip.meta.order_no);
    ASSERT_EQ(slip.items.size(), 1u);
    EXPECT_EQ(slip.items[0].name, "TEST URUN");
    EXPECT_EQ(slip.items[0].qty, 1);
    EXPECT_EQ(slip.items[0].unit_price, 0.0);
    EXPECT_EQ(slip.note, "Bu bir test fisidir.");
    ASSERT_TRUE(slip.totals);
    EXPECT_EQ(slip.totals->subtotal, 0.0);
    EXPECT_EQ(slip.totals->currency, "TL");
    EXPECT_FALSE(slip.totals->discount);
}

}  // namespace
}  // namespace tavolin::app
