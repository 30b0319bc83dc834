#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "tests/core/pos/store/meta/fixture.hpp"

namespace tavolin::stock::testing {

// A database of the program's own shape with the two statement helpers the stock tests write and check rows with.
class StockFixture : public store::testing::StoreFixture {
protected:
    template <class... Args>
    void sql(std::string_view text, const Args&... args) {
        auto s = conn().execute(text, args...);
        ASSERT_TRUE(s) << s.error().full() << "\n" << text;
    }
    // The first column of the first row, which must be there.
    template <class T, class... Args>
    T one(std::string_view text, const Args&... args) {
        auto v = conn().query_value<T>(text, args...);
        EXPECT_TRUE(v && *v) << text;
        return v && *v ? **v : T{};
    }
};

}  // namespace tavolin::stock::testing
