#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>

#include "core/runtime/runtime.hpp"

namespace tavolin::app {

// The application's shared objects, one per type (StoreHandle, AgentHandle, DeviceLoginSession …). The setup step
// puts them before the first command is dispatched; handlers and tasks look them up by type.
class AppState {
public:
    // Replaces whatever value of type T was there.
    template <class T>
    void put(std::shared_ptr<T> value) {
        std::unique_lock lock(mutex_);
        values_[std::type_index(typeid(T))] = std::move(value);
    }

    // The value of type T, or nullptr when none was put.
    template <class T>
    [[nodiscard]] std::shared_ptr<T> get() const {
        std::shared_lock lock(mutex_);
        auto it = values_.find(std::type_index(typeid(T)));
        if (it == values_.end()) return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

private:
    mutable std::shared_mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

// Sends one program event ("agent:status-changed" …) to the user interface. Payloads keep their members in the
// order they were written: the agent's status has a fixed member order on the wire.
using EventEmitter = std::function<void(std::string_view event, const nlohmann::ordered_json& payload)>;

// The application configuration of this build: only its plug-in settings are read.
nlohmann::json default_app_config();

// The application handle that every command handler and background task is given.
class App {
public:
    explicit App(Runtime& runtime, nlohmann::json config = default_app_config())
        : runtime_(runtime), config_(std::move(config)) {}
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    [[nodiscard]] AppState& state() { return state_; }
    [[nodiscard]] const AppState& state() const { return state_; }
    [[nodiscard]] Runtime& runtime() { return runtime_; }
    // {"plugins": {"updater": {"active": true}, …}}; fixed for the life of the program.
    [[nodiscard]] const nlohmann::json& config() const { return config_; }

    // The IPC server plugs its event hub in here; until then events go nowhere.
    void set_event_emitter(EventEmitter emitter) {
        std::lock_guard lock(emitter_mutex_);
        emitter_ = std::move(emitter);
    }
    void emit(std::string_view event, const nlohmann::ordered_json& payload) const {
        EventEmitter emitter;
        {
            std::lock_guard lock(emitter_mutex_);
            emitter = emitter_;
        }
        if (emitter) emitter(event, payload);
    }

private:
    Runtime& runtime_;
    const nlohmann::json config_;
    AppState state_;
    mutable std::mutex emitter_mutex_;
    EventEmitter emitter_;
};

}  // namespace tavolin::app
