#pragma once

#include <filesystem>
#include <functional>

#include "app/ipc/ipc_server.hpp"
#include "core/util/error.hpp"

namespace tavolin::assets {

// GET /asset/<file path as one encoded segment>: a cached product picture. Served only when the path, with its
// symbolic links and ".." resolved, names a regular file directly in the picture folder with a picture extension,
// and then with its picture type and "X-Content-Type-Options: nosniff"; every other /asset/ path is not found.
// Other paths go to `pages`.
app::PageHandler with_picture_route(std::function<Result<std::filesystem::path>()> folder, app::PageHandler pages);

}  // namespace tavolin::assets
