/*
 * Settles which business an item is stored under, checking a given id or falling back to a
 * default.
 */
#include "core/pos/menu/business.hpp"

#include <fmt/format.h>

namespace tavolin::menu {

Result<std::int64_t> require_business_for_item(store::Connection& conn, std::optional<std::int64_t> business_id) {
    if (business_id && *business_id > 0) {
        auto found =
            conn.query_value<std::int64_t>("SELECT 1 FROM businesses WHERE id = ?1 AND is_active = 1", *business_id);
        if (!found || !*found) return fail(fmt::format("işletme bulunamadı veya pasif: {}", *business_id));
        return *business_id;
    }
    // An unreadable count arrives as 1, so it leads to the default below and does not block the
    // edit.
    if (active_business_count(conn) >= 2) {
        return fail("ürünün hangi işletmeye ait olduğu seçilmeli — satış ekranında bu seçim yapılamaz");
    }
    return 1;
}

}  // namespace tavolin::menu
