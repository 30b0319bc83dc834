#pragma once

#include "core/agent/agent_handle.hpp"
#include "core/config/config.hpp"

namespace tavolin::agent {

// The print agent's loaded configuration, or the built-in default when there is no agent or it has none.
inline config::Config current_config(const agent::AgentHandle* agent) {
    if (agent != nullptr) {
        if (auto loaded = agent::agent_config(*agent)) {
            return std::move(*loaded);
        }
    }
    return config::default_config();
}

}  // namespace tavolin::agent
