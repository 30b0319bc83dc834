// The Secret Service store against a private session bus, with and without a keyring daemon on it.
#include "platform/secret_store.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/config/token_store.hpp"
#include "tests/core/config/support.hpp"

// Children get the environment as it is when they are spawned, so variables meant for a daemon
// must be set before its Child is built.
extern char** environ;

namespace tavolin::platform {
namespace {

namespace fs = std::filesystem;
using tavolin::testing::ScopedEnv;
using tavolin::testing::TempDir;
using tavolin::testing::write_file;

// Tries each PATH folder in order: "/usr/bin:/bin" is cut at index 8, which leaves "/bin" for the
// next round. Without a further colon, substr takes the whole rest and the loop ends. An unset
// PATH finds nothing.
bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "";
    while (!rest.empty()) {
        auto colon = rest.find(':');
        fs::path candidate = fs::path(std::string(rest.substr(0, colon))) / program;
        if (::access(candidate.c_str(), X_OK) == 0) return true;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return false;
}

// A child process of this test, ended by its id.
class Child {
public:
    // args is a copy because argv needs writable character pointers that stay valid until the
    // spawn returns; it must hold at least the program name. A negative descriptor leaves that
    // stream inherited.
    Child(std::vector<std::string> args, int stdin_fd, int stdout_fd) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The duplicate made in the child does not carry close-on-exec, so a pipe end opened with
        // O_CLOEXEC survives as stream 0 or 1 while the original closes.
        if (stdin_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
        if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() {
        // The guard matters because kill with -1 would signal every process the user may signal.
        // Waiting afterwards reaps the child and makes sure it is gone before later destructors
        // run.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // True once the spawn succeeded; it does not mean the program is ready to serve.
    [[nodiscard]] bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

// A session bus of its own with no activatable services, so nothing starts behind the test's back.
class PrivateBus {
public:
    // Returns only after the daemon has printed its address or closed its output, so a non-empty
    // address means clients can connect. The socket lies inside folder, which must outlive this
    // object.
    explicit PrivateBus(const fs::path& folder) {
        const fs::path config = folder / "bus.conf";
        write_file(config,
                   "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                   "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><listen>unix:path=" +
                       (folder / "bus").string() +
                       "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                       "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        int out[2];
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        // --nofork keeps the daemon under the spawned id, so ending the Child ends the bus. The
        // parent closes its own write end straight after; otherwise the read below would hang if
        // the daemon died without printing.
        daemon_ = std::make_unique<Child>(
            std::vector<std::string>{"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address"},
            -1, out[1]);
        ::close(out[1]);
        // The address is printed once the bus listens.
        char buffer[512];
        // Yields 0 when the daemon exits early; the address then stays empty, which the tests
        // check before going on.
        ssize_t n = ::read(out[0], buffer, sizeof buffer - 1);
        ::close(out[0]);
        if (n > 0) {
            address_ = std::string(buffer, static_cast<std::size_t>(n));
            while (!address_.empty() && (address_.back() == '\n' || address_.back() == ' ')) address_.pop_back();
        }
    }
    [[nodiscard]] const std::string& address() const { return address_; }

private:
    std::unique_ptr<Child> daemon_;
    std::string address_;
};

// Asks the bus whether anyone owns the name, over a fresh connection each time. A failed
// connection, an error or a timeout all count as "not owned", so callers can simply poll.
bool name_owned(const std::string& address, const char* name) {
    GError* err = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    if (bus == nullptr) {
        g_clear_error(&err);
        return false;
    }
    // The call takes over the floating argument variant, so only the reply has to be released
    // here. The limit is 2000 milliseconds.
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &err);
    // Must be a gboolean, which is int-sized: g_variant_get writes that many bytes, more than a
    // C++ bool usually holds.
    gboolean owned = FALSE;
    if (reply != nullptr) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    g_clear_error(&err);
    g_object_unref(bus);
    return owned != FALSE;
}

TEST(SecretServiceStore, BusWithoutProviderCannotBeOpened) {
    if (!on_path("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
    TempDir tmp;
    PrivateBus bus(tmp.path());
    ASSERT_FALSE(bus.address().empty());
    // Set before the store is made, so that it meets this bus and not the session of whoever runs
    // the test.
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());
    auto store = make_system_secret_store(std::chrono::seconds(5));
    auto opened = store->open();
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().full(), "no Secret Service provider on the session bus");
}

TEST(SecretServiceStore, KeyringRoundTrip) {
    if (!on_path("dbus-daemon") || !on_path("gnome-keyring-daemon")) {
        GTEST_SKIP() << "dbus-daemon or gnome-keyring-daemon is not installed";
    }
    TempDir tmp;
    // These three point the keyring daemon at the temporary folder, keeping the user's real
    // keyrings out of the test. They have to precede the Child that inherits them.
    ScopedEnv home("HOME", tmp.path().string());
    ScopedEnv data("XDG_DATA_HOME", (tmp.path() / "data").string());
    ScopedEnv runtime_dir("XDG_RUNTIME_DIR", tmp.path().string());
    PrivateBus bus(tmp.path());
    ASSERT_FALSE(bus.address().empty());
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());

    // The keyring daemon reads the new login keyring's password from its standard input.
    int in[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);  // the child must not hold the write end open
    int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // Declared after the bus and the folder, so it is destroyed first and the daemon ends while
    // both still exist.
    Child keyring({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, in[0], devnull);
    ::close(in[0]);
    ::close(devnull);
    ASSERT_TRUE(keyring.started());
    // Sends the 13 characters without a newline or terminating null, as either could become part
    // of the password. Closing the write end then marks its end.
    ASSERT_EQ(::write(in[1], "test-password", 13), 13);
    ::close(in[1]);
    // Waits for the daemon to come up on the bus, not for time to pass.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls every 20 milliseconds for up to about 20 seconds. A failed assertion leaves the test,
    // and the destructors still stop both daemons.
    while (!name_owned(bus.address(), "org.freedesktop.secrets")) {
        ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the keyring daemon did not come up";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    auto secrets = std::shared_ptr<SecretStore>(make_system_secret_store(std::chrono::seconds(10)));
    ASSERT_TRUE(secrets->open());
    const SecretEntry entry{"test.tavolin", "device_token"};
    // An absent entry is a successful answer holding nothing, not an error. Likewise remove
    // succeeds both times and its value tells whether something was deleted: true, then false.
    EXPECT_EQ(secrets->get(entry).value(), std::nullopt);
    ASSERT_TRUE(secrets->set(entry, "tok-1"));
    EXPECT_EQ(secrets->get(entry).value(), "tok-1");
    EXPECT_EQ(secrets->remove(entry).value(), true);
    EXPECT_EQ(secrets->remove(entry).value(), false);

    config::DataFolders folders(UserFolders{tmp.path() / "config", tmp.path() / "local", tmp.path()});
    // Works on the same opened store as above, and the fixed machine id keeps the result
    // independent of the host.
    config::DeviceTokenStore tokens(
        folders, secrets,
        config::TokenStoreSettings{.service = "test.tavolin",
                                   .legacy_xor_key = "",
                                   .machine_id = [] { return std::optional<std::string>("m"); },
                                   .warnings = std::make_shared<config::OnceWarnings>()});
    // Plants an older token in the fallback file. Storing in the keyring must delete it, or an
    // outdated token would remain on disk.
    write_file(folders.fallback_token_path(), "stale copy");
    // The blanks around the token are dropped, so "tok-2" is what reads back.
    EXPECT_EQ(tokens.store_device_token(" tok-2 "), config::TokenStored::credential_store);
    EXPECT_FALSE(fs::exists(folders.fallback_token_path()));
    EXPECT_EQ(tokens.read_device_token().value(), "tok-2");
    ASSERT_TRUE(tokens.forget_device_credentials());
    // After forgetting, reading still succeeds but holds no token.
    EXPECT_EQ(tokens.read_device_token().value(), std::nullopt);
}

}  // namespace
}  // namespace tavolin::platform
