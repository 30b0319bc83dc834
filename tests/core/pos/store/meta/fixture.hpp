#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/pos/store/business_day.hpp"
#include "core/pos/store/open.hpp"
#include "tests/core/pos/store/store_test_support.hpp"

namespace tavolin::store::testing {

// A database opened with the program's own sequence, in a folder of its own, with the business zone back at
// Europe/Istanbul (the zone is process-wide).
class StoreFixture : public ::testing::Test {
protected:
    void SetUp() override {
        set_business_tz("Europe/Istanbul");
        auto opened = open_ok(dir_ / "sorvata_pos.db");
        ASSERT_TRUE(opened);
        handle_.emplace(std::move(*opened));
    }
    void TearDown() override { set_business_tz("Europe/Istanbul"); }

    Connection& conn() { return guard().conn(); }
    StoreGuard& guard() {
        if (!guard_) guard_.emplace(handle_->lock());
        return *guard_;
    }
    void put(std::string_view key, std::string_view value) {
        auto s = conn().execute("INSERT OR REPLACE INTO meta (key, value) VALUES (?1, ?2)", key, value);
        ASSERT_TRUE(s) << s.error().full();
    }
    std::optional<std::string> stored(std::string_view key) { return meta(conn(), key); }

    TempDir dir_;
    std::optional<StoreHandle> handle_;
    std::optional<StoreGuard> guard_;
};

inline SysTime at(std::string_view rfc3339) {
    auto t = parse_rfc3339(rfc3339);
    if (!t) throw std::runtime_error("bad time in test");
    return *t;
}

}  // namespace tavolin::store::testing
