/*
 * Looks through a table's open remote orders for a line with the same name as an item just added.
 * Both names pass through remote_dupe_key, so they compare in the same form, and the search stops
 * at the first match.
 */
#include "core/pos/orders/remote_dupe.hpp"

#include <chrono>
#include <utility>

#include "core/pos/orders/session_view.hpp"
#include "core/util/text.hpp"

namespace tavolin::orders {

std::string remote_dupe_key(std::string_view name) { return to_lower_root(trim(name)); }

Result<std::optional<RemoteItemDuplicate>> find_remote_item_duplicate(store::Connection& conn, std::int64_t table_id,
                                                                      std::string_view item_name,
                                                                      std::int64_t within_secs, SysTime now) {
    const std::string wanted = remote_dupe_key(item_name);
    // Without this check a blank name would match a remote line whose own name is blank.
    if (wanted.empty()) return std::optional<RemoteItemDuplicate>{};
    auto open = remote_orders_open(conn, table_id);
    if (!open) return fail(std::move(open.error()));
    for (const auto& order : *open) {
        if (order.created_at) {
            if (auto at = parse_rfc3339(*order.created_at)) {
                const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - *at).count();
                // With a window of 180, an order 180.9 seconds old truncates to 180 and still
                // counts, while 181 is skipped. A future stamp gives an age of 0 or below, which
                // passes any window of 0 or more.
                if (age > within_secs) continue;
            }
        }
        for (const auto& line : order.items) {
            if (remote_dupe_key(line.name_snapshot) == wanted) {
                return std::optional(RemoteItemDuplicate{order.order_no, order.source, line.qty, line.name_snapshot});
            }
        }
    }
    return std::optional<RemoteItemDuplicate>{};
}

void to_json(nlohmann::ordered_json& j, const RemoteItemDuplicate& d) {
    j = nlohmann::ordered_json::object();
    j["order_no"] = d.order_no;
    j["source"] = d.source;
    j["qty"] = d.qty;
    j["name"] = d.name;
}

}  // namespace tavolin::orders
