#include "app/assets/picture_route.hpp"

#include <fstream>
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
    if (requested.empty() || requested.find('\0') != std::string_view::npos) return std::nullopt;
    const fs::path asked(requested);
    if (!asked.is_absolute()) return std::nullopt;
    std::error_code ec;
    const fs::path root = fs::canonical(folder, ec);
    if (ec) return std::nullopt;
    const fs::path file = fs::canonical(asked, ec);
    if (ec || file.parent_path() != root || !fs::is_regular_file(file, ec)) return std::nullopt;
    const auto type = picture_type(file);
    if (!type) return std::nullopt;
    const auto size = fs::file_size(file, ec);
    if (ec || size > kMaxServedBytes) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string body(static_cast<std::size_t>(size), '\0');
    in.read(body.data(), static_cast<std::streamsize>(body.size()));
    body.resize(static_cast<std::size_t>(in.gcount()));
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
        auto root = folder();
        if (!root) return std::nullopt;
        return serve_picture(request.path.substr(prefix.size()), *root);
    };
}

}  // namespace tavolin::assets
