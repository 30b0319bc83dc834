#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatch/app.hpp"
#include "app/dispatch/command_table.hpp"
#include "core/pos/closing/close.hpp"
#include "core/pos/closing/payments.hpp"
#include "core/pos/orders/session_view.hpp"
#include "core/util/error.hpp"

namespace tavolin::app {

// The closing area: pos_close_session, pos_close_session_split, pos_add_session_payment,
// pos_add_session_payment_account, pos_refund_session_payment, pos_session_payment_status,
// pos_check_duplicate_charge, pos_print_bill_preview, pos_preview_receipt, pos_write_off_session,
// pos_reopen_session, pos_change_session_payment.
void register_closing_commands(CommandTable& table);

Result<orders::SessionView> pos_close_session(App& app, std::int64_t session_id, double service_charge,
                                              std::string payment_method, std::optional<std::string> meal_card_provider,
                                              std::optional<std::int64_t> account_id, std::optional<bool> force,
                                              std::optional<std::string> approver_pin);
Result<orders::SessionView> pos_close_session_split(App& app, std::int64_t session_id, double service_charge,
                                                    std::vector<closing::SplitPart> splits, std::optional<bool> force,
                                                    std::optional<std::string> approver_pin);

Result<closing::SessionPaymentStatus> pos_add_session_payment(
    App& app, std::int64_t session_id, std::string method, double amount, std::optional<std::string> meal_card_provider,
    std::optional<std::string> txn_ref, std::optional<std::string> slip_no, std::optional<std::string> last4,
    std::optional<std::string> idem_uid);
Result<closing::SessionPaymentStatus> pos_add_session_payment_account(App& app, std::int64_t session_id, double amount,
                                                                      std::int64_t account_id,
                                                                      std::optional<std::string> note,
                                                                      std::optional<std::string> approver_pin);
Result<closing::SessionPaymentStatus> pos_refund_session_payment(App& app, std::int64_t session_id, double amount,
                                                                 std::string method, std::string reason,
                                                                 std::optional<std::string> approver_pin);
Result<closing::SessionPaymentStatus> pos_session_payment_status(App& app, std::int64_t session_id);
Result<bool> pos_check_duplicate_charge(App& app, std::int64_t session_id, std::string method, double amount,
                                        std::optional<std::int64_t> window_sec);

// Writing an open bill off, reopening a closed or written-off one, and correcting the payment type of a closed
// one; each answers the bill as it now stands.
Result<orders::SessionView> pos_write_off_session(App& app, std::int64_t session_id, std::string reason,
                                                  std::optional<std::string> approver_pin);
Result<orders::SessionView> pos_reopen_session(App& app, std::int64_t session_id, std::string reason,
                                               std::optional<std::string> approver_pin);
Result<orders::SessionView> pos_change_session_payment(App& app, std::int64_t session_id, std::string new_method,
                                                       std::optional<std::string> meal_card_provider,
                                                       std::optional<std::string> approver_pin);

// The rendered text of a document, for a preview on screen.
struct ReceiptPreview {
    std::string kind;
    std::string text;
};
void to_json(nlohmann::ordered_json& j, const ReceiptPreview& preview);

// Prints the bill of an open table and records when it was printed.
Result<orders::SessionView> pos_print_bill_preview(App& app, std::int64_t session_id);
// The bill ("bill") or one order's kitchen ticket ("order_ticket") as preview text; nothing is stored.
Result<ReceiptPreview> pos_preview_receipt(App& app, std::string kind, std::int64_t session_id,
                                           std::optional<std::int64_t> order_id, std::optional<double> service_charge);

}  // namespace tavolin::app
