/*
 * Checks that current_config gives the same dry-run fallback for a null agent and for an agent
 * without a configuration, and otherwise the one agent_set_config stored.
 */
#include "core/agent/current_config.hpp"

#include <gtest/gtest.h>

namespace tavolin::agent {
namespace {

TEST(CurrentConfig, DefaultWithoutAgentConfigurationElseTheAgents) {
    const config::Config fallback = current_config(nullptr);
    EXPECT_TRUE(fallback.dry_run);
    EXPECT_TRUE(fallback.printers.empty());
    EXPECT_EQ(fallback.api_base, "");
    EXPECT_EQ(fallback.printer.type, "dry_run");
    EXPECT_EQ(fallback.target, config::default_printer_target());

    agent::AgentHandle agent;
    EXPECT_EQ(current_config(&agent), fallback);
    config::Config loaded;
    loaded.api_base = "https://a.example";
    loaded.device_token = "tok";
    agent::agent_set_config(agent, loaded);
    EXPECT_EQ(current_config(&agent), loaded);
    EXPECT_TRUE(agent.has_config());
    // One agent_set_config call leaves the generation at 1; reading through current_config does
    // not raise it.
    EXPECT_EQ(agent.control().config_generation.load(), 1u);
}

}  // namespace
}  // namespace tavolin::agent
