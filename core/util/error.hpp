#pragma once

#include <fmt/format.h>

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavolin {

// A failure as a value: a message and the causes under it, outermost first.
// fmt "{}" writes the message alone, "{:#}" the message with its causes, each after ": ".
class Error {
public:
    explicit Error(std::string message) { chain_.push_back(std::move(message)); }

    // Wraps this error under a new outer message: "outer: this: its causes".
    [[nodiscard]] Error context(std::string outer) const& {
        Error e(std::move(outer));
        e.chain_.insert(e.chain_.end(), chain_.begin(), chain_.end());
        return e;
    }
    [[nodiscard]] Error context(std::string outer) && {
        chain_.insert(chain_.begin(), std::move(outer));
        return std::move(*this);
    }

    [[nodiscard]] const std::string& message() const { return chain_.front(); }
    // The messages below the outermost one, nearest first.
    [[nodiscard]] std::vector<std::string> causes() const { return {chain_.begin() + 1, chain_.end()}; }

    [[nodiscard]] std::string full() const {
        std::string out = chain_.front();
        for (auto it = chain_.begin() + 1; it != chain_.end(); ++it) {
            out += ": ";
            out += *it;
        }
        return out;
    }

    friend bool operator==(const Error&, const Error&) = default;

private:
    std::vector<std::string> chain_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected<Error>(Error(std::move(message))); }
inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }

}  // namespace tavolin

template <>
struct fmt::formatter<tavolin::Error> {
    bool alternate = false;
    constexpr auto parse(fmt::format_parse_context& ctx) {
        auto it = ctx.begin();
        if (it != ctx.end() && *it == '#') {
            alternate = true;
            ++it;
        }
        return it;
    }
    template <class Ctx>
    auto format(const tavolin::Error& e, Ctx& ctx) const {
        return fmt::format_to(ctx.out(), "{}", alternate ? e.full() : e.message());
    }
};
