#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "core/agent/agent_handle.hpp"
#include "core/config/config.hpp"
#include "core/printer/transport.hpp"
#include "core/runtime/clock.hpp"
#include "tests/app/pos_commands/command_fixture.hpp"
#include "tests/core/pos/store/meta/fixture.hpp"
#include "tests/support/fake_printer.hpp"

namespace tavolin::app::testing {

inline config::PrinterEntry network_printer(std::string target, std::uint16_t port, bool is_default) {
    return config::PrinterEntry{std::move(target), std::nullopt, is_default,
                                config::PrinterConfig{"network", "127.0.0.1", port, {}, {}}};
}

// Printed bytes without the bold switches (ESC E n), so that a label and its bold value read as one text.
inline std::string without_bold(std::string bytes) {
    for (std::size_t at = bytes.find("\x1b"
                                     "E");
         at != std::string::npos; at = bytes.find("\x1b"
                                                  "E",
                                                  at)) {
        bytes.erase(at, 3);
    }
    return bytes;
}

// A print agent whose one target, "kasa" (the default), is a network printer on loopback at port.
inline std::shared_ptr<agent::AgentHandle> kasa_printer_agent(std::uint16_t port) {
    using namespace std::chrono_literals;
    printer::TransportOptions transport;
    transport.deadlines.tcp_write = 200ms;
    transport.deadlines.tcp_connect = 500ms;
    auto agent = std::make_shared<agent::AgentHandle>(transport);
    config::Config config;
    config.target = "kasa";
    config.printers = {network_printer("kasa", port, true)};
    agent::agent_set_config(*agent, config);
    return agent;
}

// A command area on the fixture's dispatcher, on a fake clock at 2026-03-01T10:30Z, with a print agent whose
// kitchen (the default target) and bar targets are fake network printers on loopback.
class PrinterCommandFixture : public CommandFixture {
protected:
    void start_with_printers(void (*add_commands)(CommandTable&)) {
        using namespace std::chrono_literals;
        clock = std::make_shared<FakeClock>(store::testing::at("2026-03-01T10:30:00Z"));
        kitchen_port = kitchen.start();
        bar_port = bar.start();
        ASSERT_NE(kitchen_port, 0);
        ASSERT_NE(bar_port, 0);
        printer::TransportOptions transport;
        transport.deadlines.tcp_probe_read = 20ms;
        transport.deadlines.tcp_connect = 2'000ms;
        agent = std::make_shared<agent::AgentHandle>(transport);
        config::Config config;
        config.target = "kitchen";
        config.printers = {network_printer("kitchen", kitchen_port, true), network_printer("bar", bar_port, false)};
        agent::agent_set_config(*agent, config);
        app.state().put(agent);
        start(add_commands);
    }
    void TearDown() override {
        CommandFixture::TearDown();
        kitchen.stop();
        bar.stop();
    }

    std::shared_ptr<agent::AgentHandle> agent;
    test::FakePrinter kitchen;
    test::FakePrinter bar;
    std::uint16_t kitchen_port = 0;
    std::uint16_t bar_port = 0;
};

}  // namespace tavolin::app::testing
