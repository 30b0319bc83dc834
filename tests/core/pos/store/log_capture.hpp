/*
 * Presents the captured program log to store tests as plain strings; each query formats the events
 * anew, so it also sees those logged since the last one.
 */
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/core/config/support.hpp"

namespace tavolin::store::testing {

// The program log's events from the object's making on, each as "LEVEL message".
class LogCapture {
public:
    LogCapture() : capture_(tavolin::testing::LogCapture::fresh()) {}
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const auto& e : capture_.events()) {
            out.push_back(fmt::format("{} {}", log::level_name(e.level), e.message));
        }
        return out;
    }
    // Matches any part of a line, so the text may include the level.
    bool has(std::string_view text) const {
        for (const auto& l : lines()) {
            if (l.find(text) != std::string::npos) return true;
        }
        return false;
    }

private:
    // Held by reference, not owned.
    tavolin::testing::LogCapture& capture_;
};

}  // namespace tavolin::store::testing
