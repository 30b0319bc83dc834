#include "app/assets/page_handler.hpp"

#include "app/assets/assets.hpp"

namespace tavolin::assets {

app::PageHandler ui_page_handler() {
    return [](const app::PageRequest& request) -> std::optional<app::Page> {
        Page page = serve_page(request.path, accepts_brotli(request.accept_encoding));
        // The not-found answer is ours too, so that it carries the policy like every other page.
        return app::Page{page.status, std::move(page.content_type), std::move(page.body), std::move(page.headers)};
    };
}

}  // namespace tavolin::assets
