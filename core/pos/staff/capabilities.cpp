/*
 * Turns meta keys into the device's capability flags through one shared reader that completes the
 * whole set even when a read fails. The two public loaders differ only in what they do with the
 * first error: one drops it and keeps the defaults, the other returns it instead of the flags.
 */
#include "core/pos/staff/capabilities.hpp"

#include "core/pos/store/meta.hpp"

namespace tavolin::staff {
namespace {

// Every flag, an unreadable key counting as missing; the first read failure is kept in `failed`.
Capabilities read_capabilities(store::Connection& conn, Status& failed) {
    auto flag = [&](std::string_view key) -> std::optional<bool> {
        auto value = store::meta_get_checked(conn, key);
        if (!value) {
            if (failed) failed = fail(std::move(value.error()));
            return std::nullopt;
        }
        if (!*value) return std::nullopt;
        return **value != "0";
    };
    // Read even when both newer keys exist, so its failure also fails the checked load. With
    // cap_discount_void "0", cap_void "1" and no cap_discount, discounts are off and voids are on.
    const bool combined = flag("cap_discount_void").value_or(true);
    return Capabilities{
        .cap_reports = flag("cap_reports").value_or(true),
        .cap_stock = flag("cap_stock").value_or(true),
        .cap_menu_edit = flag("cap_menu_edit").value_or(true),
        .cap_discount = flag("cap_discount").value_or(combined),
        .cap_void = flag("cap_void").value_or(combined),
    };
}

}  // namespace

Capabilities load_capabilities(store::Connection& conn) {
    Status ignored;
    return read_capabilities(conn, ignored);
}

Result<Capabilities> load_capabilities_checked(store::Connection& conn) {
    Status failed;
    Capabilities caps = read_capabilities(conn, failed);
    if (!failed) return fail(std::move(failed.error()));
    return caps;
}

}  // namespace tavolin::staff
