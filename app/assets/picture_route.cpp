/*
 * Puts a route for cached product pictures in front of another page handler. A request under the
 * prefix is resolved to a real file, checked by name and then again on the open descriptor, and
 * read whole into the answer. Any failed check gives nullopt, with no reason attached; requests
 * outside the prefix pass through untouched.
 */
#include "app/assets/picture_route.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace tavolin::assets {
namespace {

namespace fs = std::filesystem;

// Larger than any picture the cache keeps; a file beyond it is not ours.
constexpr std::uintmax_t kMaxServedBytes = 8 * 1024 * 1024;

// Folds ASCII capitals first, so "A.JPG" counts as a JPEG. No value means the file is not served.
std::optional<std::string_view> picture_type(const fs::path& file) {
    std::string ext = file.extension().string();
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
    if (ext == ".png") return "image/png";
    if (ext == ".gif") return "image/gif";
    if (ext == ".webp") return "image/webp";
    return std::nullopt;
}

std::optional<app::Page> serve_picture(std::string_view requested, const fs::path& folder) {
    // A NUL byte would end the name early in the system calls below, so the file opened could
    // differ from the path asked for.
    if (requested.empty() || requested.find('\0') != std::string_view::npos) return std::nullopt;
    const fs::path asked(requested);
    if (!asked.is_absolute()) return std::nullopt;
    std::error_code ec;
    const fs::path root = fs::canonical(folder, ec);
    if (ec) return std::nullopt;
    const fs::path file = fs::canonical(asked, ec);
    // Both sides are canonical, so links and ".." are already resolved. Comparing the parent
    // admits direct children only: a picture in a subfolder of root is refused.
    if (ec || file.parent_path() != root || !fs::is_regular_file(file, ec)) return std::nullopt;
    const auto type = picture_type(file);
    if (!type) return std::nullopt;
    // Checked on the open file itself: a path check cannot see a hard link to a file outside the folder, and
    // the name may be swapped between a check by name and the open.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::string body;
    struct stat st {};
    // O_NONBLOCK keeps the open from waiting on a FIFO, which S_ISREG then turns away. A link
    // count above 1 means the file has another name somewhere, so it is refused.
    const bool ours = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_size >= 0 &&
                      static_cast<std::uintmax_t>(st.st_size) <= kMaxServedBytes;
    if (ours) {
        body.resize(static_cast<std::size_t>(st.st_size));
        std::size_t got = 0;
        // read may return less than asked, so the loop goes on until the buffer is full. If the
        // file shrank after fstat, read returns 0 and the final resize drops the unfilled tail.
        while (got < body.size()) {
            const ssize_t n = ::read(fd, body.data() + got, body.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        body.resize(got);
    }
    ::close(fd);
    if (!ours) return std::nullopt;
    app::Page page{200, std::string(*type), std::move(body), {}};
    page.headers.emplace_back("X-Content-Type-Options", "nosniff");
    page.headers.emplace_back("Cache-Control", "no-cache");
    return page;
}

}  // namespace

app::PageHandler with_picture_route(std::function<Result<fs::path>()> folder, app::PageHandler pages) {
    return [folder = std::move(folder),
            pages = std::move(pages)](const app::PageRequest& request) -> std::optional<app::Page> {
        constexpr std::string_view prefix = "/asset/";
        if (!request.path.starts_with(prefix)) return pages(request);
        // The folder is asked for on each picture request, so a changed location takes effect
        // without building a new handler.
        auto root = folder();
        if (!root) return std::nullopt;
        // The path must arrive already decoded: "/asset//data/a.png" leaves "/data/a.png", while a
        // rest starting with "%2F" is not absolute and is refused.
        return serve_picture(request.path.substr(prefix.size()), *root);
    };
}

}  // namespace tavolin::assets
