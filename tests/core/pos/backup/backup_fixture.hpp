#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/pos/backup/backup.hpp"
#include "core/pos/backup/maintenance.hpp"
#include "core/pos/store/meta.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/runtime/clock.hpp"
#include "core/runtime/runtime.hpp"
#include "core/util/time.hpp"
#include "tests/core/pos/store/store_test_support.hpp"

namespace tavolin::backup::testing {

namespace st = store::testing;

inline SysTime at(std::string_view rfc3339) {
    auto t = parse_rfc3339(rfc3339);
    if (!t) throw std::runtime_error("bad time in test");
    return *t;
}

inline void write_text(const std::filesystem::path& p, std::string_view text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

inline std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A device's data folder with the program's database open in it, a fake clock and a runtime. The machine's local
// zone is fixed to UTC so that backup names follow the clock.
class BackupFixture : public ::testing::Test {
public:
    BackupFixture() {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }

    void SetUp() override {
        auto opened = st::open_ok(db_path());
        ASSERT_TRUE(opened);
        store_.emplace(std::move(*opened));
    }
    void TearDown() override { runtime_.stop(); }

    [[nodiscard]] std::filesystem::path data_dir() const { return dir_.path(); }
    [[nodiscard]] std::filesystem::path db_path() const { return dir_ / "sorvata_pos.db"; }
    [[nodiscard]] std::filesystem::path backups() const { return backups_dir(data_dir()); }

    BackupContext context() {
        return BackupContext{*store_, &runtime_, clock_, data_dir(), [this] { return cloud_config_; }};
    }

    void exec(std::string_view sql) {
        auto guard = store_->lock();
        st::run(guard.conn(), sql);
    }
    std::optional<std::string> meta(std::string_view key) {
        auto guard = store_->lock();
        return store::meta_get(guard.conn(), key);
    }
    void put(std::string_view key, std::string_view value) {
        auto guard = store_->lock();
        ASSERT_TRUE(store::meta_set(guard.conn(), key, value));
    }
    std::int64_t count(std::string_view sql) {
        auto guard = store_->lock();
        return st::value<std::int64_t>(guard.conn(), sql).value_or(-1);
    }

    st::TempDir dir_;
    std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>(at("2025-03-14T09:30:00Z"));
    Runtime runtime_;
    std::optional<store::StoreHandle> store_;
    config::Config cloud_config_;  // unpaired unless a test says otherwise
};

// A small database file that passes the integrity check.
inline void make_database(const std::filesystem::path& p, std::string_view marker = "x") {
    std::filesystem::create_directories(p.parent_path());
    auto conn = st::raw_open(p);
    st::run(conn, "CREATE TABLE t (v TEXT)");
    auto s = conn.execute("INSERT INTO t (v) VALUES (?1)", marker);
    EXPECT_TRUE(s);
}

// Overwrites bytes in the middle of a database file so that its pages no longer agree.
inline void damage_database(const std::filesystem::path& p) {
    std::string bytes = read_text(p);
    ASSERT_GT(bytes.size(), 4096u);
    for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 512 && i < bytes.size(); ++i) bytes[i] = '\x5a';
    // The first page's b-tree header as well: a damaged root page.
    for (std::size_t i = 100; i < 140; ++i) bytes[i] = '\x7f';
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace tavolin::backup::testing
