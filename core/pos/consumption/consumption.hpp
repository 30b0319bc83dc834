#pragma once

// Orders nobody pays for: what a staff member eats or drinks on the house (source "personel") and what a guest is
// given for a stated reason (source "bedelsiz"). No bill, table, payment or queue number; otherwise a sale: the
// checks, the number taken in a commit of its own, then one transaction with the order, its lines and businesses,
// its recipe stock and its outbox row. The kitchen ticket of such an order, and the void of one of the current
// business day, which gives its stock back and tells the cloud nothing.

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/pos/bills/order_input.hpp"
#include "core/pos/orders/records.hpp"
#include "core/pos/store/sqlite.hpp"
#include "core/printer/payload.hpp"
#include "core/runtime/clock.hpp"
#include "core/util/error.hpp"
#include "core/util/time.hpp"

namespace tavolin::consumption {

using store::Connection;

enum class FreeOrderKind { personnel, complimentary };

// The order's stored source: "personel" or "bedelsiz".
std::string_view free_order_source(FreeOrderKind kind);

// The argument `input` of both creating commands (snake_case keys).
struct CreatePersonnelInput {
    std::optional<std::string> note;
    std::vector<bills::NewOrderItemInput> items;
    std::optional<std::string> reason;                 // complimentary only: the reason code
    std::optional<std::string> approver_pin;           // a manager's PIN for the complimentary limit
    std::optional<std::int64_t> beneficiary_staff_id;  // staff consumption only; not looked up
    std::optional<std::string> client_request_id;      // staff consumption only

    friend bool operator==(const CreatePersonnelInput&, const CreatePersonnelInput&) = default;
};

// An object; `items` required (the lines read with read_new_order_items), the other five missing or null as none,
// unknown keys skipped.
Status from_json_strict(const nlohmann::json& value, CreatePersonnelInput& out);

// The complimentary reason codes, in the order the refusal lists them.
inline constexpr std::array<std::string_view, 6> kCompReasons = {"musteri_sikayeti", "bekleme_gecikme", "yanlis_urun",
                                                                 "sadakat_jesti",    "tanitim_deneme",  "diger"};

// One of the codes byte for byte, else "gecersiz ikram gerekcesi: '<reason>' (izinli: <codes joined by ', '>)".
Status is_comp_reason(std::string_view reason);

struct FreeOrder {
    bool replay = false;  // an earlier staff-consumption call with the same request id made the order
    orders::OrderRecord order;
};

// The whole store side of a creating command, on a connection outside any transaction under the caller's hold of
// the store lock. A staff-consumption request id already stored returns that order once a cashier is logged in,
// writing nothing. The outbox row is written inside the order's transaction, so an order the cloud would never
// hear of is not kept; the drawn number stays used. A complimentary order raises the "comp" alert afterwards.
Result<FreeOrder> record_free_order(Connection& conn, FreeOrderKind kind, const CreatePersonnelInput& input,
                                    const Clock& clock);

// The body of the order's "order.personnel.create" / "order.bedelsiz.create" row under `key`: compact, keys
// sorted, its lines the order's live stored lines read back as order lines.
std::string free_order_sync_payload(FreeOrderKind kind, const orders::OrderRecord& order, std::string_view key);

// The kitchen ticket (kind "order_ticket"): every line of the order on one ticket, the source and "PERSONEL" /
// "BEDELSİZ" as customer, the order's note and its totals in TL without VAT lines. Reads only the venue header.
printer::Payload free_order_ticket(Connection& conn, FreeOrderKind kind, const orders::OrderRecord& order, SysTime now);

// Voids a live order of this kind and of the current business day, with its lines, and gives its recipe stock
// back in one transaction; no reason, approval, audit row or outbox row. On the caller's hold of the store lock.
Result<orders::OrderRecord> void_free_order(Connection& conn, FreeOrderKind kind, std::int64_t order_local_id,
                                            SysTime now);

}  // namespace tavolin::consumption
