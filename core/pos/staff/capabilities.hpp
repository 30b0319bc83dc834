#pragma once

// The head office's capability flags for this device, as the sync step stores them in meta.

#include "core/pos/store/sqlite.hpp"

namespace tavolin::staff {

struct Capabilities {
    bool cap_reports = true;
    bool cap_stock = true;
    bool cap_menu_edit = true;
    bool cap_discount = true;
    bool cap_void = true;

    friend bool operator==(const Capabilities&, const Capabilities&) = default;
};

// The JSON form, members in the order above (kept by an ordered JSON type).
template <class BasicJson>
void to_json(BasicJson& j, const Capabilities& c) {
    j = BasicJson::object();
    j["cap_reports"] = c.cap_reports;
    j["cap_stock"] = c.cap_stock;
    j["cap_menu_edit"] = c.cap_menu_edit;
    j["cap_discount"] = c.cap_discount;
    j["cap_void"] = c.cap_void;
}

// A flag is off only when its value is exactly "0" ("false" and "00" are on); a missing key is on. cap_discount
// and cap_void fall back to the older combined key cap_discount_void when their own is missing. Never fails: an
// unreadable key is missing.
Capabilities load_capabilities(store::Connection& conn);

// The same flags for the guards, which refuse rather than pass when a key cannot be read.
Result<Capabilities> load_capabilities_checked(store::Connection& conn);

}  // namespace tavolin::staff
