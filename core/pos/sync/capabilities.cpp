#include "core/pos/sync/capabilities.hpp"

#include "core/pos/store/meta.hpp"

namespace tavolin::sync {

Capabilities load_capabilities(store::Connection& conn) {
    const bool combined = store::meta_flag(conn, "cap_discount_void").value_or(true);
    return Capabilities{
        .cap_reports = store::meta_flag(conn, "cap_reports").value_or(true),
        .cap_stock = store::meta_flag(conn, "cap_stock").value_or(true),
        .cap_menu_edit = store::meta_flag(conn, "cap_menu_edit").value_or(true),
        .cap_discount = store::meta_flag(conn, "cap_discount").value_or(combined),
        .cap_void = store::meta_flag(conn, "cap_void").value_or(combined),
    };
}

}  // namespace tavolin::sync
