/*
 * Keeps secrets in the desktop's Secret Service through blocking libsecret and D-Bus calls. Each
 * operation creates a Deadline and passes its cancellable to the library; when the time-out
 * passes, a watchdog thread cancels the call and glib_error words the cancellation as a missing
 * answer. open only finds out whether a bus and a provider exist and keeps no connection for
 * later. get, set and remove address an entry by the same two attributes, service and username.
 */
#include "platform/secret_store.hpp"

#include <libsecret/secret.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

namespace tavolin::platform {

namespace {

constexpr const char* kSecretsName = "org.freedesktop.secrets";

// With DONT_MATCH_NAME a lookup goes by the attributes alone, so an item saved under another
// schema name is found as well. The schema is built once and lives until the program ends, so the
// pointer stays valid.
const SecretSchema* generic_schema() {
    static const SecretSchema schema = [] {
        // Zeroing matters: the first attribute with a null name ends the list.
        SecretSchema s{};
        s.name = "org.freedesktop.Secret.Generic";
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"username", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

// Cancels the store call it guards when the time-out passes, so a bus that never answers cannot hold the
// calling thread.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds timeout) : cancellable_(g_cancellable_new()) {
        // Started in the constructor's body, when the mutex, the condition variable and done_ that
        // the thread uses already exist.
        watchdog_ = std::thread([this, timeout] {
            std::unique_lock lock(mutex_);
            // The predicate covers wake-ups without cause and a done_ set before the wait began;
            // false means the time ran out with the call still unfinished.
            if (!done_cv_.wait_for(lock, timeout, [this] { return done_; })) {
                g_cancellable_cancel(cancellable_);
            }
        });
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;
    // The order matters: done_ is set under the lock, the thread is woken and joined, and only
    // then is the cancellable released, since the thread may use it until it ends. A quick call
    // therefore does not wait out the time-out.
    ~Deadline() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        done_cv_.notify_one();
        watchdog_.join();
        g_object_unref(cancellable_);
    }
    [[nodiscard]] GCancellable* cancellable() const { return cancellable_; }

private:
    GCancellable* cancellable_;
    std::mutex mutex_;
    std::condition_variable done_cv_;
    bool done_ = false;
    std::thread watchdog_;
};

// Takes ownership of err and frees it; null is allowed and gives a general message. A cancellation
// can be worded as a time-out because only Deadline cancels these calls.
Error glib_error(GError* err, std::chrono::milliseconds timeout) {
    std::string message;
    if (err != nullptr && g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        message = fmt::format("Secret Service did not answer within {} ms", timeout.count());
    } else {
        message = err != nullptr && err->message != nullptr ? err->message : "Secret Service error";
    }
    if (err != nullptr) {
        g_error_free(err);
    }
    return Error(std::move(message));
}

// A non-empty address variable is enough and is not tried out here. Otherwise a file named "bus"
// must exist in the runtime folder, such as "/run/user/1000/bus".
bool session_bus_configured() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0') {
        return true;
    }
    // Without either, GLib would try to launch a bus of its own.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    return runtime != nullptr && *runtime != '\0' &&
           std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

class LibsecretStore final : public SecretStore {
public:
    explicit LibsecretStore(std::chrono::milliseconds timeout) : timeout_(timeout) {}

    Status open() override {
        if (!session_bus_configured()) {
            return fail("no D-Bus session bus");
        }
        // One Deadline spans the connection and both name queries, so together they get a single
        // time-out and not one each.
        Deadline deadline(timeout_);
        GError* err = nullptr;
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, deadline.cancellable(), &err);
        if (bus == nullptr) {
            return fail(glib_error(err, timeout_).context("D-Bus session bus"));
        }
        auto has = name_available(bus, deadline.cancellable());
        // Gives up only the reference obtained above; GLib shares the session connection within
        // the process.
        g_object_unref(bus);
        if (!has) {
            return fail(has.error());
        }
        // Two levels: has itself fails when the bus could not be asked, while a false value means
        // it answered that there is no provider.
        if (!*has) {
            return fail("no Secret Service provider on the session bus");
        }
        return {};
    }

    Result<std::optional<std::string>> get(const SecretEntry& entry) override {
        Deadline deadline(timeout_);
        GError* err = nullptr;
        gchar* secret = secret_password_lookup_sync(generic_schema(), deadline.cancellable(), &err, "service",
                                                    entry.service.c_str(), "username", entry.user.c_str(), nullptr);
        // A null secret can mean a failure or a missing entry, so err has to be looked at first.
        if (err != nullptr) {
            return fail(glib_error(err, timeout_));
        }
        if (secret == nullptr) {
            return std::optional<std::string>{};
        }
        std::string value(secret);
        // Memory from libsecret needs its own release function, which also clears it; the value
        // was copied just before.
        secret_password_free(secret);
        return std::optional<std::string>(std::move(value));
    }

    Status set(const SecretEntry& entry, std::string_view secret) override {
        Deadline deadline(timeout_);
        GError* err = nullptr;
        // The label is only for display in a keyring manager: service "app" and user "kasa" give
        // "app kasa". Lookups use the attributes.
        const std::string label = entry.service + " " + entry.user;
        // libsecret needs a zero-terminated string, which a string_view does not promise.
        const std::string value(secret);
        // Storing with attributes that already exist in the collection updates that item instead
        // of adding a second one.
        gboolean ok = secret_password_store_sync(generic_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                 value.c_str(), deadline.cancellable(), &err, "service",
                                                 entry.service.c_str(), "username", entry.user.c_str(), nullptr);
        if (!ok) {
            return fail(glib_error(err, timeout_));
        }
        return {};
    }

    Result<bool> remove(const SecretEntry& entry) override {
        Deadline deadline(timeout_);
        GError* err = nullptr;
        gboolean removed = secret_password_clear_sync(generic_schema(), deadline.cancellable(), &err, "service",
                                                      entry.service.c_str(), "username", entry.user.c_str(), nullptr);
        // FALSE is returned both for an error and for nothing removed; err tells them apart.
        if (err != nullptr) {
            return fail(glib_error(err, timeout_));
        }
        return removed != FALSE;
    }

private:
    // The provider may run already or be started by the bus on first use.
    Result<bool> name_available(GDBusConnection* bus, GCancellable* cancellable) {
        // On success the caller owns the reply and must unref it. args may be a floating variant,
        // as g_variant_new returns, because the call consumes it.
        auto call = [&](const char* method, GVariant* args) -> Result<GVariant*> {
            GError* err = nullptr;
            GVariant* reply = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, args, nullptr,
                G_DBUS_CALL_FLAGS_NONE, static_cast<int>(timeout_.count()), cancellable, &err);
            if (reply == nullptr) {
                return fail(glib_error(err, timeout_).context("D-Bus session bus"));
            }
            return reply;
        };
        // Asks first whether the provider is running; only if not does the second query ask
        // whether the bus could start it.
        auto owner = call("NameHasOwner", g_variant_new("(s)", kSecretsName));
        if (!owner) {
            return fail(owner.error());
        }
        gboolean has_owner = FALSE;
        g_variant_get(*owner, "(b)", &has_owner);
        g_variant_unref(*owner);
        if (has_owner) {
            return true;
        }
        auto names = call("ListActivatableNames", nullptr);
        if (!names) {
            return fail(names.error());
        }
        bool activatable = false;
        GVariantIter* iter = nullptr;
        const gchar* name = nullptr;
        g_variant_get(*names, "(as)", &iter);
        // "&s" lends a pointer into the reply, so name is not freed, and the reply must stay alive
        // until the loop is over.
        while (g_variant_iter_loop(iter, "&s", &name)) {
            if (std::string_view(name) == kSecretsName) {
                activatable = true;
            }
        }
        g_variant_iter_free(iter);
        g_variant_unref(*names);
        return activatable;
    }

    std::chrono::milliseconds timeout_;
};

}  // namespace

std::unique_ptr<SecretStore> make_system_secret_store(std::chrono::milliseconds timeout) {
    return std::make_unique<LibsecretStore>(timeout);
}

}  // namespace tavolin::platform
