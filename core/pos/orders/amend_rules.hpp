#pragma once

// What may still change on an order once it was sent, and what follows a change: the guards that protect closed
// days, closed bills, paid counter sales, refunds and money already collected; the void reasons; the order's money
// after its lines changed; the void of a counter order with its stock and account charge. Every operation runs on
// the caller's connection, under its lock and inside its transaction when it has one; none begins or ends one.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/pos/store/sqlite.hpp"
#include "core/util/error.hpp"
#include "core/util/time.hpp"

namespace tavolin::orders {

using store::Connection;

// The reason codes of a void or an amendment, in the order the screens list them.
inline constexpr std::array<std::string_view, 5> kVoidReasons = {"yanlis_giris", "musteri_vazgecti", "stok_yok",
                                                                 "hazirlandi_zayi", "diger"};
// The one reason whose goods were already prepared: their stock is booked as waste, not given back.
inline constexpr std::string_view kWasteReason = "hazirlandi_zayi";

// Byte for byte one of kVoidReasons, else "gecersiz gerekce: '<reason>' (izinli: yanlis_giris, ...)".
Status is_void_reason(std::string_view reason);

// Refuses an order made inside a closed business day (opened_at <= created_at < closed_at, compared as text):
// "Kapalı güne ait sipariş değiştirilemez — gerekiyorsa iade kullanın". A missing order or created_at passes.
Status guard_order_not_in_closed_day(Connection& conn, std::int64_t order_local_id);

// "İade uygulanmış sipariş iptal edilemez (önce iade kayıtları muhasebeyle çözülmeli)" once any refund is recorded.
Status guard_order_not_refunded(Connection& conn, std::int64_t order_local_id);

struct AmendableOrder {
    std::int64_t session_local_id = 0;
    std::optional<std::string> uid;
    friend bool operator==(const AmendableOrder&, const AmendableOrder&) = default;
};

// The checks before one of the order's lines is amended or moved, first refusal wins: a missing order, a void
// order, a closed day, a bill that is not open, or (without a bill) a counter order that is not "unpaid", and a
// refund.
Result<AmendableOrder> guard_order_amendable(Connection& conn, std::int64_t order_local_id);

// Rewrites the order's subtotal, applied discount and total from its live lines; without live lines the order is
// void with subtotal and total 0. Campaigns are not recomputed, nor the bill (recalc_session_totals).
Status recalc_order_after_amend(Connection& conn, std::int64_t order_local_id);

struct OrderItemQty {
    std::optional<std::int64_t> menu_item_id;
    std::int64_t qty = 0;
    friend bool operator==(const OrderItemQty&, const OrderItemQty&) = default;
};

// One entry per live line, in the order the database gives them.
Result<std::vector<OrderItemQty>> order_item_qtys(Connection& conn, std::int64_t order_local_id);

// The line's menu item (none when NULL); a missing line is an error.
Result<std::optional<std::int64_t>> order_item_menu_item_id(Connection& conn, std::int64_t order_item_local_id);

// Whether a bill row with this id exists; a counter order's session_local_id names none.
Result<bool> session_exists(Connection& conn, std::int64_t session_local_id);

struct SessionTotalAndPaid {
    double total = 0;
    double paid = 0;  // the payments collected on the bill while it is open
    friend bool operator==(const SessionTotalAndPaid&, const SessionTotalAndPaid&) = default;
};

// Read in one statement; a missing bill is an error.
Result<SessionTotalAndPaid> session_total_and_paid(Connection& conn, std::int64_t session_local_id);

// The opening words of each change's refusal by the collected-payments floor.
inline constexpr std::string_view kFloorVoidLead = "bu kalemi iptal etmek oturum toplamını";
inline constexpr std::string_view kFloorAmendLead = "bu kalemi düzeltmek oturum toplamını";
inline constexpr std::string_view kFloorMoveLead = "bu kalemi taşımak kaynak oturum toplamını";

// After a change that lowered an open bill and its recalc_session_totals: the bill's total must not fall below what
// was already collected on it, else "<lead> zaten alınmış ara tahsilatın (<paid>) altına düşürür — önce fazla
// tahsilatı iade edin", and the caller rolls its transaction back.
Status check_collected_payments_floor(Connection& conn, std::int64_t session_local_id, std::string_view lead);

// COALESCE(updated_rev, 0); 0 for a missing order.
Result<std::int64_t> order_updated_rev(Connection& conn, std::int64_t order_local_id);

// Records an amendment of a line of an order shared by several businesses ("cross_business_amend"): the amended
// line's business against the one remaining business, or "?" when several remain. Writes nothing for less than a
// cent, one active business or no other business on the order. Never fails: a failed insert is only logged.
void audit_cross_business_amend(Connection& conn, std::int64_t order_local_id, std::int64_t line_business_id,
                                std::int64_t amount_cents, std::string_view reason,
                                const std::optional<std::string>& ref, SysTime now = std::chrono::system_clock::now());

// Voids a counter order the caller has already allowed to be voided: the order and all its lines, its stock given
// back (then booked as waste for kWasteReason; nothing moves without a uid), and its account charge reversed. The
// order's money columns stay. The first failure is returned; the caller's transaction undoes the rest.
Status void_counter_order(Connection& conn, std::int64_t order_local_id, const std::optional<std::string>& reason,
                          std::optional<std::int64_t> voided_by_staff_id,
                          std::optional<std::int64_t> approved_by_staff_id,
                          SysTime now = std::chrono::system_clock::now());

}  // namespace tavolin::orders
