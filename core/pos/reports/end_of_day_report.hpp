#pragma once

// The end-of-day report: the one record of a business day's figures. The day close stores it as JSON in
// day_sessions.z_snapshot_json, the day screens and printouts read it, and a stored text must read back exactly,
// so the writer and the strict reader live together here. Money is REAL lira to two decimals, except `online`,
// which is integer kuruş.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/pos/reports/vat.hpp"
#include "core/pos/store/shift_records.hpp"
#include "core/util/error.hpp"
#include "core/util/json.hpp"

namespace tavolin::reports {

using store::Shift;

struct ProductSale {
    std::string name;
    std::int64_t qty = 0;
    double revenue = 0;

    friend bool operator==(const ProductSale&, const ProductSale&) = default;
};

struct MealCardProviderSale {
    std::string provider;  // empty when the sale named none
    double revenue = 0;
    std::int64_t count = 0;

    friend bool operator==(const MealCardProviderSale&, const MealCardProviderSale&) = default;
};

struct RefundEntry {
    std::string order_local_ref;
    std::optional<std::int64_t> queue_no;
    double amount = 0;
    std::string method;  // "nakit", "kart", "meal_card" or "account"
    std::optional<std::string> reason;
    std::string scope;  // "full" or "partial"
    std::string created_at;

    friend bool operator==(const RefundEntry&, const RefundEntry&) = default;
};

struct CrossDayRefundEntry {
    std::int64_t id = 0;
    std::int64_t ref_day_id = 0;
    std::string item_name;
    double amount = 0;
    bool is_cash = false;
    std::optional<std::string> note;
    std::string created_at;
    bool is_tip = false;

    friend bool operator==(const CrossDayRefundEntry&, const CrossDayRefundEntry&) = default;
};

struct TipEntry {
    std::optional<std::int64_t> staff_id;
    std::string staff_name;
    std::int64_t session_count = 0;
    double tip_total = 0;

    friend bool operator==(const TipEntry&, const TipEntry&) = default;
};

struct WasteEntry {
    std::int64_t stock_item_id = 0;
    std::string name;
    std::string unit;
    double qty = 0;
    double cost = 0;

    friend bool operator==(const WasteEntry&, const WasteEntry&) = default;
};

struct WriteOffEntry {
    std::string table_no;
    double amount = 0;
    std::string reason;  // empty when none was given
    std::optional<std::int64_t> staff_id;
    std::optional<std::string> staff_name;
    std::optional<std::string> closed_at;

    friend bool operator==(const WriteOffEntry&, const WriteOffEntry&) = default;
};

struct SeatingStats {
    std::int64_t closed_sessions = 0;
    std::int64_t total_guests = 0;
    double avg_seating_min = 0;
    double turnover_per_table = 0;

    friend bool operator==(const SeatingStats&, const SeatingStats&) = default;
};

struct UnverifiedPayment {
    std::string table_no;  // "-" when the payment's bill is gone
    std::string method;
    double amount = 0;
    std::string created_at;

    friend bool operator==(const UnverifiedPayment&, const UnverifiedPayment&) = default;
};

// The 46 fields in the order of the stored object.
struct EndOfDayReport {
    std::string day;
    std::vector<ProductSale> products;
    double total_revenue = 0;
    double cash_revenue = 0;
    double card_revenue = 0;
    double meal_card_revenue = 0;
    std::vector<MealCardProviderSale> meal_card_providers;
    double account_revenue = 0;
    std::int64_t account_count = 0;
    double ar_cash_collected = 0;
    double cash_movements_net = 0;
    std::int64_t online = 0;  // kuruş
    std::int64_t order_count = 0;
    std::vector<ProductSale> personnel_items;
    std::vector<ProductSale> bedelsiz_items;
    std::vector<RefundEntry> refunds;
    double refund_total = 0;
    double refund_cash = 0;
    double refund_card = 0;
    double refund_meal_card = 0;
    double refund_account = 0;
    std::int64_t refund_count = 0;
    double cross_day_refund_total = 0;
    double cross_day_refund_cash = 0;
    std::int64_t cross_day_refund_count = 0;
    std::vector<CrossDayRefundEntry> cross_day_refunds;
    double net_revenue = 0;
    double paket_revenue = 0;
    std::int64_t paket_count = 0;
    std::vector<Shift> shifts;
    std::vector<VatBucket> vat_breakdown;
    std::int64_t unfiscalized_count = 0;
    double unfiscalized_total = 0;
    double tip_total = 0;
    double tip_cash = 0;
    double tip_card = 0;
    std::vector<TipEntry> tips_by_staff;
    double waste_cost = 0;
    std::vector<WasteEntry> waste_items;
    double loss_total = 0;
    std::int64_t loss_count = 0;
    std::vector<WriteOffEntry> write_offs;
    SeatingStats seating;
    std::vector<UnverifiedPayment> unverified_payments;
    double unverified_total = 0;
    double cash_rounding_diff = 0;

    friend bool operator==(const EndOfDayReport&, const EndOfDayReport&) = default;
};

// The report as one JSON object, keys in the declared order at every level. A REAL that is not finite is written
// as 0.0 and logged as a warning naming its key, so a stored report always reads back.
json::OrderedJson end_of_day_report_json(const EndOfDayReport& report);

// The compact text of end_of_day_report_json: REALs in their shortest round-trip form with whole numbers keeping
// ".0", absent optionals as null. What the day close stores and the report commands answer.
std::string serialize_end_of_day_report(const EndOfDayReport& report);

// Reads a stored text back, strictly: exactly one object with blanks around it allowed; keys matched exactly;
// unknown keys skipped whatever their value; a repeated known key, a missing required key, a value of the wrong
// type or a null where none is allowed refuses the whole text, the error naming the key. Absent optional keys
// read as 0, 0.0, an empty list or an all-zero `seating`. The same rules hold inside every member object.
Result<EndOfDayReport> de_end_of_day_report(std::string_view text);

}  // namespace tavolin::reports
