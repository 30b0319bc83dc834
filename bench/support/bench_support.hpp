#pragma once

// What the command benchmarks share beside the interleaved run: a wait for one command's reply, a seeded
// database and a program over it.

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/dispatch/app.hpp"
#include "app/dispatch/command_table.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "bench/common/interleaved.hpp"
#include "core/agent/agent_handle.hpp"
#include "core/pos/store/open.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/runtime/runtime.hpp"

namespace tavolin::bench {

// Waits for one reply that comes from a worker thread; wait() gives its error text, empty when it answered ok.
class Latch {
public:
    app::Reply reply() {
        return [this](app::CommandAnswer answer) {
            std::lock_guard lock(mu_);
            error_ = answer ? std::string() : answer.error();
            done_ = true;
            cv_.notify_one();
        };
    }
    std::string wait() {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return done_; });
        done_ = false;
        return error_;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool done_ = false;
    std::string error_;
};

// The program's database in a scratch folder, filled by `seed`; `error` says why when it could not be made.
struct SeededDatabase {
    TempFolder folder;
    std::optional<store::StoreHandle> store;
    std::string error;

    template <class Seed>
    SeededDatabase(const std::string& prefix, Seed&& seed) : folder(prefix) {
        if (folder.path().empty()) {
            error = "mkdtemp failed";
            return;
        }
        auto opened = store::open_pos_db(folder.path() / store::kPosDbFileName);
        if (!opened) {
            error = opened.error().full();
            return;
        }
        store.emplace(std::move(*opened));
        if (auto s = store->with_unit(seed); !s) error = s.error().full();
    }
};

// One command area on a dispatcher over the database, with a print agent whose kitchen target is a dry run.
class DryRunProgram {
public:
    DryRunProgram(const store::StoreHandle& store, void (*add_commands)(app::CommandTable&)) {
        app_.state().put(std::make_shared<store::StoreHandle>(store));
        auto agent = std::make_shared<agent::AgentHandle>();
        config::Config config;
        config.target = "kitchen";
        config.printers = {config::PrinterEntry{"kitchen", std::nullopt, true,
                                                config::PrinterConfig{"dry_run", std::nullopt, 9100, {}, {}}}};
        agent::agent_set_config(*agent, config);
        app_.state().put(agent);
        app::CommandTable table;
        add_commands(table);
        dispatcher_.emplace(app_, std::move(table));
    }
    ~DryRunProgram() {
        dispatcher_.reset();
        runtime_.stop();
    }
    DryRunProgram(const DryRunProgram&) = delete;
    DryRunProgram& operator=(const DryRunProgram&) = delete;

    // Sends the command and waits for its answer: the error text, empty when it answered ok.
    std::string call(const std::string& name, nlohmann::json args) {
        if (!dispatcher_->dispatch(name, std::move(args), latch_.reply())) return name + " is not registered";
        return latch_.wait();
    }

private:
    Runtime runtime_;
    app::App app_{runtime_};
    std::optional<app::Dispatcher> dispatcher_;
    Latch latch_;
};

}  // namespace tavolin::bench
