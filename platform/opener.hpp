#pragma once

#include <filesystem>
#include <memory>

#include "core/util/error.hpp"

namespace tavolin::platform {

// Asks the desktop to open a folder or file with its default application.
class Opener {
public:
    virtual ~Opener() = default;
    virtual Status open_path(const std::filesystem::path& path) = 0;
};

// The desktop's own handler for paths (xdg-open on Linux), started without a shell.
std::unique_ptr<Opener> make_system_opener();

}  // namespace tavolin::platform
