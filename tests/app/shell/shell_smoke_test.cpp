// Starts the desktop program on the display of this test (xvfb-run gives it one) in a private HOME and looks at
// its windows: the user interface closes the splash and shows the main window; closing the main window hides it;
// a second start shows the first one's main window and ends. A paired device with a manager opens on the lock
// screen, kept as a screenshot for a person to look at.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Last: Xlib's macros (Status, Bool, None) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Painting {
    double panel = 0;   // share of pixels in the splash panel's colour #0A0A0A
    double bright = 0;  // share of light pixels (the brand mark)
};

Painting look_at(const QImage& image) {
    Painting p;
    const double total = double(image.width()) * image.height();
    if (total == 0) return p;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - 10) <= 6 && std::abs(c.green() - 10) <= 6 && std::abs(c.blue() - 10) <= 6) {
                p.panel += 1;
            }
            if (qGray(c.rgb()) > 180) p.bright += 1;
        }
    }
    p.panel /= total;
    p.bright /= total;
    return p;
}

// A display without a session bus: Qt's accessibility bridge would otherwise wait on D-Bus's autolaunch, at
// times forever, while the first web view is laid out. A bus address that cannot exist fails at once.
constexpr const char* no_session_bus = "unix:path=/nonexistent/tavolin-test-bus";

// The program in a process group of its own, so that its web-engine helpers end with it.
class Program {
public:
    explicit Program(const fs::path& home, const char* binary = TAVOLIN_BINARY) {
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            setenv("HOME", home.c_str(), 1);
            setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
            setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
            setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
            setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
            unsetenv("TAVOLIN_UI_PORT");
            setenv("DBUS_SESSION_BUS_ADDRESS", no_session_bus, 1);
            execl(binary, binary, static_cast<char*>(nullptr));
            _exit(127);
        }
        if (pid_ > 0) setpgid(pid_, pid_);
    }
    ~Program() { end(); }

    [[nodiscard]] bool started() const { return pid_ > 0; }

    // False once the program has ended by itself.
    bool running() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        return true;
    }

    // The exit status once it has ended by itself within `timeout`; none while it still runs.
    std::optional<int> wait_exit(std::chrono::seconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(50ms);
        }
        return std::nullopt;
    }

    // SIGTERM, then SIGKILL if it has not ended within a few seconds.
    void end() {
        if (pid_ <= 0) return;
        kill(-pid_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(-pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(50ms);
        }
        kill(-pid_, SIGKILL);  // helpers that outlived it
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// The top-level windows of the display by title, as the X server sees them; no window manager runs.
class Display {
public:
    Display() : display_(XOpenDisplay(nullptr)) {}
    ~Display() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;
    [[nodiscard]] bool open() const { return display_ != nullptr; }

    // The viewable top-level windows titled `title`.
    std::vector<Window> viewable(const std::string& title) {
        std::vector<Window> found;
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) == 0) return found;
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(display_, children[i], &attributes) == 0) continue;
            if (attributes.map_state != IsViewable) continue;
            XTextProperty name{};
            if (XGetWMName(display_, children[i], &name) == 0 || name.value == nullptr) continue;
            const std::string text(reinterpret_cast<const char*>(name.value), name.nitems);
            XFree(name.value);
            if (text == title) found.push_back(children[i]);
        }
        if (children != nullptr) XFree(children);
        return found;
    }

    // What the close button of a window manager sends.
    void request_close(Window window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, window, False, NoEventMask, &event);
        XFlush(display_);
    }

private:
    ::Display* display_;
};

// Polls until `done` holds or the deadline passes; false on the deadline or when the program ended.
template <class F>
bool wait_until(Program& program, std::chrono::seconds timeout, F done) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline && program.running()) {
        if (done()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

// What pairing leaves behind: a configuration and a device token, so the device starts paired without a cloud.
void pair(const fs::path& home) {
    const fs::path config = home / ".config/Tavolin/Vodadez/config";
    fs::create_directories(config);
    std::ofstream(config / "config.json")
        << R"({"api_base": "http://127.0.0.1:9", "target": "cashier", "printer": {"type": "dry_run"}})";
    std::ofstream(config / "device_token.secret") << "smoke-cihaz-jetonu";
    fs::permissions(config / "device_token.secret", fs::perms::owner_read | fs::perms::owner_write);
}

// One command over the program's loopback HTTP; the answer's body, or empty when the exchange failed.
std::string invoke(int port, const std::string& token, const std::string& command, const std::string& body) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return {};
    timeval timeout{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = "POST /ipc/invoke/" + command +
                                    " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                    "\r\nAuthorization: Bearer " + token +
                                    "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\n\r\n" + body;
        if (send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
            char chunk[4096];
            ssize_t n = 0;
            while ((n = recv(fd, chunk, sizeof chunk, 0)) > 0) answer.append(chunk, static_cast<std::size_t>(n));
        }
    }
    close(fd);
    const auto start = answer.find("\r\n\r\n");
    return start == std::string::npos ? std::string() : answer.substr(start + 4);
}

const std::string main_title = "Tavolin Vodadez";
const std::string splash_title = "Tavolin";

TEST(DesktopShell, TheMainWindowHidesOnCloseAndASecondStartShowsItAgain) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
    char home_template[] = "/tmp/tavolin-shell-XXXXXX";
    ASSERT_NE(mkdtemp(home_template), nullptr);
    const fs::path home = home_template;
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all);

    int argc = 1;
    char name[] = "shell_smoke_test";
    char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("DBUS_SESSION_BUS_ADDRESS", no_session_bus);
    QGuiApplication qt(argc, argv);
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    Display display;
    ASSERT_TRUE(display.open());
    ASSERT_TRUE(display.viewable(main_title).empty()) << "another program's main window is on this display";

    Program first(home);
    ASSERT_TRUE(first.started());

    // Once the user interface has mounted it closes the splash and shows the main window, painted.
    const bool shown = wait_until(first, 90s, [&] {
        if (display.viewable(main_title).size() != 1 || !display.viewable(splash_title).empty()) return false;
        const QImage centre = screen->grabWindow(0, 300, 200, 200, 200).toImage();
        return look_at(centre).bright > 0.9;
    });
    ASSERT_TRUE(shown) << "the main window did not replace the splash";
    const Window main_window = display.viewable(main_title).front();

    // Its close button only hides it. The user interface announces itself ready more than once while it finds
    // its first page, and each time the main window is shown again: the close is repeated until it holds.
    const bool hidden = wait_until(first, 20s, [&] {
        display.request_close(main_window);
        for (int i = 0; i < 10; ++i) {
            if (display.viewable(main_title).empty()) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    });
    EXPECT_TRUE(hidden) << "the main window stayed on screen";
    EXPECT_TRUE(first.running()) << "closing the main window ended the program";

    // A second start in the same home hands over to the first and ends; no second main window appears.
    Program second(home);
    ASSERT_TRUE(second.started());
    const std::optional<int> second_status = second.wait_exit(60s);
    ASSERT_TRUE(second_status) << "the second start kept running";
    EXPECT_EQ(*second_status, 0);
    EXPECT_TRUE(wait_until(first, 20s, [&] { return display.viewable(main_title).size() == 1; }))
        << "the first instance's main window was not shown again";
    EXPECT_EQ(display.viewable(main_title), std::vector<Window>{main_window});
    EXPECT_TRUE(first.running());

    first.end();
    fs::remove_all(home);
}

// The headless program, in the same HOME, prepares what the desktop program then shows; it opens no window.
class Headless {
public:
    explicit Headless(const fs::path& home) : program_(home, TAVOLIN_HEADLESS_BINARY) {
        const fs::path address_file = home / ".config/Tavolin/Vodadez/config/ui-address";
        fs::remove(address_file);
        std::string address;
        ready_ = wait_until(program_, 30s, [&] {
            std::ifstream in(address_file);
            return std::getline(in, address) && address.find("?t=") != std::string::npos;
        });
        if (!ready_) return;
        const auto colon = address.rfind(':');
        port_ = std::stoi(address.substr(colon + 1, address.find('/', colon) - colon - 1));
        token_ = address.substr(address.find("?t=") + 3);
    }
    [[nodiscard]] bool ready() const { return ready_; }
    // The command's answer; a test asserts on its "ok".
    std::string call(const std::string& command, const std::string& body) {
        return invoke(port_, token_, command, body);
    }

private:
    Program program_;
    bool ready_ = false;
    int port_ = 0;
    std::string token_;
};

// Share of dark pixels: text, icons and the rail's monogram.
double dark_share(const QImage& image) {
    double n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) n += qGray(image.pixel(x, y)) < 80 ? 1 : 0;
    return n / std::max(1.0, double(image.width()) * image.height());
}

// Waits until the main window shows a picture that holds still for a second and satisfies `wanted`; the last
// picture is saved as `file` either way, for a person to look at.
template <class F>
bool settled(Program& program, Display& display, QScreen* screen, const std::string& file, F wanted) {
    QImage shot;
    const bool ok = wait_until(program, 90s, [&] {
        if (display.viewable(main_title).size() != 1 || !display.viewable(splash_title).empty()) return false;
        const QImage before = screen->grabWindow(display.viewable(main_title).front()).toImage();
        std::this_thread::sleep_for(1s);
        shot = screen->grabWindow(display.viewable(main_title).front()).toImage();
        return !shot.isNull() && shot == before && wanted(shot);
    });
    const fs::path kept = fs::path(SCREENSHOT_DIR) / file;
    fs::create_directories(kept.parent_path());
    if (!shot.isNull()) shot.save(QString::fromStdString(kept.string()));
    std::cout << "screenshot: " << kept << std::endl;
    return ok;
}

// A left click where a window manager would deliver it.
void click(::Display* x, Window window, int at_x, int at_y) {
    for (const int type : {ButtonPress, ButtonRelease}) {
        XEvent event{};
        event.xbutton.type = type;
        event.xbutton.window = window;
        event.xbutton.root = DefaultRootWindow(x);
        event.xbutton.x = at_x;
        event.xbutton.y = at_y;
        event.xbutton.button = Button1;
        event.xbutton.same_screen = True;
        event.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
        XSendEvent(x, window, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &event);
        XFlush(x);
        std::this_thread::sleep_for(100ms);
    }
}

// A table-service device: first without cashiers, its open bill; then with a manager, the lock screen.
TEST(DesktopShell, ATableBillAndTheLockScreenAreDrawn) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
    char home_template[] = "/tmp/tavolin-shell-XXXXXX";
    ASSERT_NE(mkdtemp(home_template), nullptr);
    const fs::path home = home_template;
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all);
    pair(home);

    {
        Headless headless(home);
        ASSERT_TRUE(headless.ready()) << "the headless program wrote no address";
        auto settings = nlohmann::json::parse(headless.call("pos_get_settings", "{}"), nullptr, false);
        ASSERT_TRUE(settings.contains("ok")) << settings;
        settings["ok"]["pos_mode"] = "masa";
        const nlohmann::json input = {{"input", settings["ok"]}};
        ASSERT_NE(headless.call("pos_set_settings", input.dump()).find(R"("ok")"), std::string::npos);
        ASSERT_NE(headless.call("pos_day_open", R"({"openingFloat":0})").find(R"("ok")"), std::string::npos);
        const fs::path db = home / ".config/Tavolin/Vodadez/config/sorvata_pos.db";
        const std::string insert =
            "sqlite3 '" + db.string() +
            "' \"INSERT INTO tables (id, table_no, label, capacity, status, sort_order, updated_at, zone) VALUES "
            "(5, '5', 'Pencere', 4, 'available', 5, '2026-01-01T00:00:00Z', 'Salon');\"";
        ASSERT_EQ(std::system(insert.c_str()), 0);
        const std::string opened = headless.call("pos_open_session", R"({"tableId":5,"guestCount":2})");
        ASSERT_NE(opened.find(R"("ok")"), std::string::npos) << opened;
    }

    int argc = 1;
    char name[] = "shell_smoke_test";
    char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("DBUS_SESSION_BUS_ADDRESS", no_session_bus);
    QGuiApplication qt(argc, argv);
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    Display display;
    ASSERT_TRUE(display.open());
    ::Display* x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr);

    {
        Program desktop(home);
        ASSERT_TRUE(desktop.started());
        // The map with the rail's dark monogram; its first tile is the open bill of table 5.
        EXPECT_TRUE(settled(desktop, display, screen, "table-map.png",
                            [](const QImage& shot) { return dark_share(shot.copy(0, 0, 72, 72)) > 0.05; }));
        const Window main_window = display.viewable(main_title).front();
        click(x, main_window, 72 + 16 + 70, 48 + 16 + 60 + 60 + 70);
        // The bill: its cart panel on the right holds the empty cart and the send button.
        EXPECT_TRUE(settled(desktop, display, screen, "table-bill.png", [](const QImage& shot) {
            return dark_share(shot.copy(0, 0, 72, 72)) > 0.05 &&
                   dark_share(shot.copy(shot.width() - 440, 48, 420, shot.height() - 60)) > 0.002;
        })) << "no bill after the click";
        desktop.end();
    }

    {
        Headless headless(home);
        ASSERT_TRUE(headless.ready());
        const std::string created =
            headless.call("pos_staff_create", R"({"name": "Deniz Yönetici", "pin": "2468", "role": "yonetici"})");
        ASSERT_NE(created.find(R"("ok")"), std::string::npos) << created;
    }
    {
        Program desktop(home);
        ASSERT_TRUE(desktop.started());
        // The lock screen covers the rail and shows the keypad's dark digits in the middle.
        EXPECT_TRUE(settled(desktop, display, screen, "lock-screen.png", [](const QImage& shot) {
            return dark_share(shot.copy(0, 0, 72, 72)) < 0.001 &&
                   dark_share(shot.copy(shot.width() / 2 - 150, shot.height() / 2 - 120, 300, 240)) > 0.002;
        })) << "no lock screen";
        desktop.end();
    }
    XCloseDisplay(x);
    fs::remove_all(home);
}

}  // namespace
