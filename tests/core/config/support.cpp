/*
 * Gives tests a temporary folder, whole-file reads and writes, scoped environment variables,
 * captured log events and an in-memory credential store. TempDir and ScopedEnv act in the
 * constructor and undo it in the destructor, so a test holds one for as long as it needs the
 * effect. LogCapture is one process-wide object guarded by a mutex, and fresh() must be called
 * before the logging that a test wants to count. FakeSecretStore keeps its secrets in a public map
 * and fails an operation while that operation's own error field is set.
 */
#include "tests/core/config/support.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "core/util/crypto.hpp"

namespace tavolin::testing {

TempDir::TempDir() {
    root_ = std::filesystem::temp_directory_path() / ("tavolin-config-test-" + crypto::random_hex(8));
    std::filesystem::create_directories(root_);
}

TempDir::~TempDir() {
    std::error_code ec;
    // Folders a test made read-only must be writable again to be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(root_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Runs before increment() opens the entry, so a folder without read permission can still
        // be entered on the next step.
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ec);
    }
    // Errors end in ec and are dropped, since a destructor must not throw.
    std::filesystem::remove_all(root_, ec);
}

void write_file(const std::filesystem::path& path, std::string_view content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // A failed open sets the stream's fail state too, so this one check covers both the open and
    // the write.
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) {
        // Copied at once, because setenv may invalidate the pointer from getenv. An empty old
        // value is kept as an empty string, which differs from a variable that was not set.
        old_ = old;
    }
    if (value) {
        ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    if (old_) {
        ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

// A later call returns the same object, so a reference taken from an earlier call loses its events
// as well.
LogCapture& LogCapture::fresh() {
    static std::shared_ptr<LogCapture> capture = [] {
        auto sink = std::make_shared<LogCapture>();
        auto filter = log::Filter::parse("trace");
        log::install_logger(std::make_shared<log::Logger>(*filter, std::vector<std::shared_ptr<log::Sink>>{sink}));
        return sink;
    }();
    std::lock_guard lock(capture->mutex_);
    capture->events_.clear();
    return *capture;
}

void LogCapture::write(const log::Event& event) {
    std::lock_guard lock(mutex_);
    events_.push_back({event.level, std::string(event.target), std::string(event.message),
                       std::vector<log::Field>(event.fields.begin(), event.fields.end())});
}

std::vector<CapturedEvent> LogCapture::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::size_t LogCapture::count(std::string_view part) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& e : events_) {
        // An event counts once, even if its message contains the text twice.
        if (e.message.find(part) != std::string::npos) {
            ++n;
        }
    }
    return n;
}

std::vector<std::string> LogCapture::messages(log::Level least) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& e : events_) {
        if (e.level >= least) out.push_back(e.message);
    }
    return out;
}

Status FakeSecretStore::open() {
    if (open_error) {
        return fail(*open_error);
    }
    return {};
}

Result<std::optional<std::string>> FakeSecretStore::get(const platform::SecretEntry& entry) {
    if (get_error) {
        return fail(*get_error);
    }
    auto it = secrets.find(key(entry));
    if (it == secrets.end()) {
        // A missing entry is a success without a value, not an error.
        return std::optional<std::string>{};
    }
    return std::optional<std::string>(it->second);
}

Status FakeSecretStore::set(const platform::SecretEntry& entry, std::string_view secret) {
    if (set_error) {
        return fail(*set_error);
    }
    secrets[key(entry)] = std::string(secret);
    return {};
}

Result<bool> FakeSecretStore::remove(const platform::SecretEntry& entry) {
    if (remove_error) {
        return fail(*remove_error);
    }
    return secrets.erase(key(entry)) > 0;
}

}  // namespace tavolin::testing
