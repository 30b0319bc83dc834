#include "app/pos_commands/image_commands.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/config/paths.hpp"
#include "core/pos/images/image_cache.hpp"
#include "core/pos/store/store_handle.hpp"

namespace tavolin::app {
namespace {

using Json = nlohmann::ordered_json;

// One run of the program: its store, the cache folder, the production address rule, and the event.
Result<images::ImageRun> program_image_run(App& app) {
    auto store = shared_store(app);
    if (!store) return fail(std::move(store.error()));
    images::ImageRun run{**store, image_cache_folder, {}, {}};
    run.fetch.url_allowed = images::is_allowed_image_url;
    // The event's failure is ignored: the user interface reads the path with the next menu.
    run.announce = [&app](std::int64_t id, const std::string& path) {
        app.emit("menu:image-ready", Json{{"id", id}, {"path", path}});
    };
    return run;
}

// At most one run at a time and one waiting: a burst of sales asks for one more run, not one each.
class CoalescedRuns {
public:
    template <class F>
    void request(F&& run) {
        {
            std::lock_guard lock(mutex_);
            if (running_) {
                waiting_ = true;
                return;
            }
            running_ = true;
        }
        for (;;) {
            run();
            std::lock_guard lock(mutex_);
            if (!waiting_) {
                running_ = false;
                return;
            }
            waiting_ = false;
        }
    }

private:
    std::mutex mutex_;
    bool running_ = false;
    bool waiting_ = false;
};

}  // namespace

Result<std::filesystem::path> image_cache_folder() {
    auto cache = config::app_cache_dir();
    if (!cache) return fail("kullanıcı önbellek klasörü bilinmiyor");
    return *cache / "urun-gorsel";
}

Result<Json> pos_menu_images_warm(App& app, std::vector<std::int64_t> ids) {
    auto run = program_image_run(app);
    if (!run) return fail(std::move(run.error()));
    app.runtime().run_blocking([&] { images::sync_menu_images(*run, ids); });
    return Json(nullptr);
}

Result<Json> pos_menu_image_path(App& app, std::int64_t id) {
    auto path = unit(app, [&](store::Connection& c) { return images::cached_image_path(c, id); });
    if (!path) return fail(std::move(path.error()));
    if (!*path) return Json(nullptr);
    return Json(**path);
}

std::shared_ptr<BackgroundImageRun> background_image_run() {
    auto runs = std::make_shared<CoalescedRuns>();
    return std::make_shared<BackgroundImageRun>(BackgroundImageRun{[runs](App& app) {
        runs->request([&app] {
            auto run = program_image_run(app);
            if (run) images::sync_menu_images(*run);
        });
    }});
}

void register_image_commands(CommandTable& table) {
    table.task("pos_menu_images_warm", {"ids"}, &pos_menu_images_warm);
    table.task("pos_menu_image_path", {"id"}, &pos_menu_image_path);
}

}  // namespace tavolin::app
