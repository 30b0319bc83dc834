#pragma once

// Whether an item just added to a table bill reached the same table a moment ago through an open remote order
// (a waiter's handheld, another POS, the QR menu): the bill screen warns of a possible double order. Reads only.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"
#include "core/util/time.hpp"

namespace tavolin::orders {

inline constexpr std::int64_t kRemoteDupeWindowSecs = 180;

struct RemoteItemDuplicate {
    std::int64_t order_no = 0;
    std::string source;
    std::int64_t qty = 0;
    std::string name;  // the remote line's name as stored

    friend bool operator==(const RemoteItemDuplicate&, const RemoteItemDuplicate&) = default;
};

// Names compare after a Unicode trim and the full lower case of no locale, byte for byte.
std::string remote_dupe_key(std::string_view name);

// The first line, by server id and then line order, of the table's open remote orders whose name matches and
// whose order is at most `within_secs` whole seconds old (truncated; orders stamped in the future or without a
// readable time always count). A blank name gives none without reading.
Result<std::optional<RemoteItemDuplicate>> find_remote_item_duplicate(store::Connection& conn, std::int64_t table_id,
                                                                      std::string_view item_name,
                                                                      std::int64_t within_secs, SysTime now);

// {order_no, source, qty, name} in this order.
void to_json(nlohmann::ordered_json& j, const RemoteItemDuplicate& d);

}  // namespace tavolin::orders
