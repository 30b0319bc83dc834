/*
 * Reads an identity value from the meta store and, when it finds none or an empty one, makes it,
 * stores it and returns it; a failed store returns the error, never the unsaved value.
 */
#include "core/pos/store/identity.hpp"

#include "core/pos/store/meta.hpp"
#include "core/util/ids.hpp"

namespace tavolin::store {

namespace {

template <class MakeValue>
Result<std::string> ensure_meta_value(Connection& conn, std::string_view key, MakeValue make_value) {
    if (auto stored = meta_get(conn, key); stored && !stored->empty()) return std::move(*stored);
    // Runs only when nothing usable was stored.
    std::string value = make_value();
    if (auto s = meta_set(conn, key, value); !s) return fail(std::move(s.error()));
    return value;
}

}  // namespace

Result<std::string> ensure_device_id(Connection& conn) {
    return ensure_meta_value(conn, "device_id", [] { return new_uuid(); });
}

Result<std::string> ensure_device_prefix(Connection& conn) {
    return ensure_meta_value(conn, "device_prefix", [] { return std::string("POS"); });
}

}  // namespace tavolin::store
