/*
 * Writes an expense as a JSON object: members keep the order in which they are assigned, as
 * ordered_json stores them by insertion, so moving a line here changes the output.
 */
#include "core/pos/store/expense_records.hpp"

#include "core/pos/store/row_read.hpp"

namespace tavolin::store {

void to_json(nlohmann::ordered_json& j, const Expense& e) {
    using J = nlohmann::ordered_json;
    // Replaces whatever j held, so members of a reused value do not stay in front.
    j = J::object();
    j["local_id"] = e.local_id;
    j["uid"] = e.uid;
    j["day_session_id"] = or_null(e.day_session_id);
    j["business_id"] = e.business_id;
    j["supplier"] = e.supplier;
    j["invoice_no"] = or_null(e.invoice_no);
    j["category"] = e.category;
    j["amount_cents"] = e.amount_cents;
    j["vat_cents"] = e.vat_cents;
    j["payment_method"] = e.payment_method;
    j["from_drawer"] = e.from_drawer;
    j["paid_to"] = or_null(e.paid_to);
    j["cash_movement_id"] = or_null(e.cash_movement_id);
    j["staff_id"] = or_null(e.staff_id);
    j["staff_name"] = or_null(e.staff_name);
    j["note"] = or_null(e.note);
    j["created_at"] = e.created_at;
}

}  // namespace tavolin::store
