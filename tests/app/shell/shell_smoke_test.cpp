// Starts the desktop program on the display of this test (xvfb-run gives it one) in a private HOME and looks
// at the screen: the splash window must appear, centred and painted.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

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
    explicit Program(const fs::path& home) {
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
            execl(TAVOLIN_BINARY, TAVOLIN_BINARY, static_cast<char*>(nullptr));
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

TEST(DesktopShell, ShowsThePaintedSplashWindowInTheCentreOfTheScreen) {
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
    QRect splash(0, 0, 640, 400);
    splash.moveCenter(screen->availableGeometry().center());

    const Painting before = look_at(screen->grabWindow(0, splash.x(), splash.y(), 640, 400).toImage());
    ASSERT_LT(before.panel, 0.1) << "the screen already shows something dark grey where the splash goes";

    Program program(home);
    ASSERT_TRUE(program.started());

    // Loading the web engine takes a few seconds; the mark draws itself in over about two more.
    Painting seen;
    QImage shot;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline && program.running()) {
        shot = screen->grabWindow(0, splash.x(), splash.y(), 640, 400).toImage();
        seen = look_at(shot);
        if (seen.panel > 0.5 && seen.bright > 0.002) break;
        std::this_thread::sleep_for(250ms);
    }
    const bool still_running = program.running();
    program.end();
    if (!shot.isNull()) shot.save(QString::fromStdString((fs::temp_directory_path() / "tavolin-splash.png").string()));

    EXPECT_TRUE(still_running) << "the program ended by itself";
    EXPECT_GT(seen.panel, 0.5) << "no splash panel in the centre of the screen";
    EXPECT_GT(seen.bright, 0.002) << "the splash panel shows no brand mark";
    fs::remove_all(home);
}

}  // namespace
