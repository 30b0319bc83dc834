#pragma once

#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "core/util/error.hpp"

namespace tavolin::platform {

// Asks the desktop to open a folder, a file or a link with its default application.
class Opener {
public:
    virtual ~Opener() = default;
    virtual Status open_path(const std::filesystem::path& path) = 0;
    // Only mailto:, tel:, http: and https: links; the default refuses every link.
    virtual Status open_link(std::string_view url) {
        (void)url;
        return fail("baglanti acilamaz");
    }
};

// The desktop's own handler for paths (xdg-open on Linux), started without a shell. Any path.
std::unique_ptr<Opener> make_system_opener();

// The same, limited to the program's own folders: a path must be one of `allowed` or inside one, after both are
// resolved (symbolic links and "..") to what they name; anything else is refused without starting the handler.
// Links: only mailto:, tel:, http: and https: (scheme matched without regard to case).
std::unique_ptr<Opener> make_system_opener(std::vector<std::filesystem::path> allowed);

// The two rules on their own.
bool path_is_within(const std::filesystem::path& path, const std::vector<std::filesystem::path>& allowed);
bool link_scheme_allowed(std::string_view url);

}  // namespace tavolin::platform
