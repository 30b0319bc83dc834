/*
 * Runs the commands that take payment for a bill, close it, undo or correct a close, and show or
 * print its receipt. Each command builds a request, lets the closing functions do the work on a
 * store connection and hands back their answer or error. Those that print copy the resulting bill
 * out, let the store lock go, and only then build and print the document, because the document
 * builders lock the store themselves. A sync pass follows the commands that settle or undo a bill,
 * while plain queries and the on-screen preview start none.
 */
#include "app/pos_commands/closing_commands.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <utility>

#include "app/dispatch/command_helpers.hpp"
#include "app/pos_commands/printing_commands.hpp"
#include "core/agent/agent_handle.hpp"
#include "core/agent/current_config.hpp"
#include "core/pos/bills/bill_print.hpp"
#include "core/pos/closing/change_payment.hpp"
#include "core/pos/closing/partial.hpp"
#include "core/pos/closing/reopen.hpp"
#include "core/pos/documents/bill_documents.hpp"
#include "core/pos/documents/tickets.hpp"
#include "core/pos/orders/totals.hpp"
#include "core/pos/staff/guards.hpp"
#include "core/pos/store/store_handle.hpp"
#include "core/pos/sync/sync_flight.hpp"
#include "core/printer/renderer.hpp"
#include "core/runtime/clock.hpp"
#include "core/util/bounds.hpp"
#include "core/util/money.hpp"

namespace tavolin::app {
namespace {

// Returns the configuration by value, so a caller works with one snapshot: pos_preview_receipt
// takes its copy at the start and reads the paper width from it at the end.
config::Config current_config(App& app) {
    const auto agent = app.state().get<agent::AgentHandle>();
    return agent::current_config(agent.get());
}

// The bill document on the printer of the configuration's target. The document builders take the store lock for
// their own reads, so the caller must not hold it.
printing::PrintResult print_bill(App& app, const store::StoreHandle& store, const orders::SessionView& bill,
                                 std::optional<std::string> kind = std::nullopt) {
    printer::Payload payload = documents::build_bill(store, bill, documents::receipt_vat_totals(store, bill.local_id));
    // Without a kind the payload keeps the one build_bill gave it, as after a close;
    // pos_print_bill_preview passes "bill_preview" to mark paper handed out while the bill is
    // still open.
    if (kind) payload.kind = std::move(*kind);
    return print_to_target(app, current_config(app), payload);
}

// Refusal for an unforced close while the QR payment lock is held. Its last words tell the user
// that confirming closes anyway, which is the same command sent again with force set to true.
constexpr std::string_view kQrPaying =
    "Müşteri şu anda QR'dan ödeme yapıyor — birkaç saniye bekleyip yenileyin (yine de kapatmak için onaylayın)";

// Wording for a forced close that failed although the user had already confirmed. The full text of
// the cause is placed inside the message, so the underlying reason is not lost. The ten minutes
// are plain text here, tied to no constant, so a change to the lock's lifetime has to be carried
// into this sentence by hand.
Error forced_close_refused(const Error& cause) {
    return Error(fmt::format(
        "QR ödeme kilidi kapanışı engelledi: {}. Müşterinin ödemesi tamamlanınca kilit senkronla düşer; ödeme "
        "tamamlanmazsa kilit yaklaşık 10 dakika sonra kendiliğinden bayat sayılır ve kapanış açılır — o zaman tekrar "
        "deneyin.",
        cause.full()));
}

// After the store lock is released: the bill on paper, then a sync pass whatever the print gave.
Result<orders::SessionView> print_closed_bill(App& app, const store::StoreHandle& store, orders::SessionView closed) {
    // The bill is printed before it is moved into the answer; the other way round, print_bill
    // would read a moved-from view. A printer error does not undo the close: the message says that
    // the bill was closed and only the paper failed.
    const auto printed = print_bill(app, store, closed);
    return answer_after_print(app, printed, std::move(closed), [](const std::string& error) {
        return fmt::format("Adisyon kapatildi ancak yazici hatasi: {}", error);
    });
}

}  // namespace

// Closes a bill with one payment method and prints it. The flags combine like this: an open bill
// with the QR lock and no force is refused at once; with force the close is attempted, and a
// failure is reported through forced_close_refused; a bill that was already closed skips the QR
// check and goes straight to close_session.
Result<orders::SessionView> pos_close_session(App& app, std::int64_t session_id, double service_charge,
                                              std::string payment_method, std::optional<std::string> meal_card_provider,
                                              std::optional<std::int64_t> account_id, std::optional<bool> force,
                                              std::optional<std::string> approver_pin) {
    if (auto refused = amount_over_bound("Servis ücreti", service_charge)) return fail(std::move(*refused));
    auto store = shared_store(app);
    if (!store) return fail(std::move(store.error()));
    const auto clock = clock_of(app);
    const bool forced = force.value_or(false);
    orders::SessionView closed;
    {
        // The view, the QR check and the close share one hold of the store lock, so no other
        // holder of that lock can change the bill between the check and the close. The block ends
        // before printing because print_bill needs the lock for itself.
        auto guard = (*store)->lock();
        auto view = orders::session_view(guard.conn(), session_id, clock->now());
        if (!view) return fail(std::move(view.error()));
        const bool was_closed = view->status == "closed";
        // Both facts are read before close_session runs, since they describe the bill as it was:
        // was_closed decides whether to print and locked decides how an error is worded.
        const bool locked = view->payment_lock;
        if (!was_closed && !forced && locked) return fail(std::string(kQrPaying));

        closing::CloseRequest request;
        request.session_local_id = session_id;
        request.service_charge = service_charge;
        request.payment_method = std::move(payment_method);
        request.meal_card_provider = std::move(meal_card_provider);
        request.account_id = account_id;
        request.approver_pin = std::move(approver_pin);
        auto done = closing::close_session(guard.conn(), request, *clock);
        if (!done) return fail(forced && locked ? forced_close_refused(done.error()) : std::move(done.error()));
        // A repeated close, for example a second press of the button, gets close_session's answer
        // but no second receipt and no further sync.
        if (was_closed) return done;
        closed = std::move(*done);
    }
    return print_closed_bill(app, **store, std::move(closed));
}

// Closes a bill paid in several parts, following the same path as pos_close_session: check under
// the lock, close, release, print.
Result<orders::SessionView> pos_close_session_split(App& app, std::int64_t session_id, double service_charge,
                                                    std::vector<closing::SplitPart> splits, std::optional<bool> force,
                                                    std::optional<std::string> approver_pin) {
    if (auto refused = amount_over_bound("Servis ücreti", service_charge)) return fail(std::move(*refused));
    // Every part is checked before the store is touched and before splits is moved into the
    // request, so one amount over the bound refuses the whole close. With parts of 50, 70 and one
    // over the bound, the first two are not taken either.
    for (const auto& part : splits) {
        if (auto refused = amount_over_bound("Ödeme tutarı", part.amount)) return fail(std::move(*refused));
    }
    auto store = shared_store(app);
    if (!store) return fail(std::move(store.error()));
    const auto clock = clock_of(app);
    const bool forced = force.value_or(false);
    orders::SessionView closed;
    {
        auto guard = (*store)->lock();
        auto view = orders::session_view(guard.conn(), session_id, clock->now());
        if (!view) return fail(std::move(view.error()));
        // Unlike the single close, the QR lock is consulted before the bill's status.
        const bool locked = view->payment_lock;
        if (!forced && locked) return fail(std::string(kQrPaying));
        // A bill that is already closed is answered as it stands, and the new parts are dropped
        // without reaching close_session_split. With the QR lock still set and no force, the same
        // closed bill is refused one step earlier.
        if (view->status == "closed") return view;

        closing::SplitCloseRequest request;
        request.session_local_id = session_id;
        request.service_charge = service_charge;
        request.parts = std::move(splits);
        request.approver_pin = std::move(approver_pin);
        auto done = closing::close_session_split(guard.conn(), request, *clock);
        if (!done) return fail(forced && locked ? forced_close_refused(done.error()) : std::move(done.error()));
        closed = std::move(*done);
    }
    return print_closed_bill(app, **store, std::move(closed));
}

// Records one payment towards a bill. While the bill stays open the new status is returned at
// once, with nothing printed; when the payment closes the bill, the receipt is printed and a sync
// follows. The caller gets the payment status in both cases, never the bill view, which is read
// only for the printer.
Result<closing::SessionPaymentStatus> pos_add_session_payment(
    App& app, std::int64_t session_id, std::string method, double amount, std::optional<std::string> meal_card_provider,
    std::optional<std::string> txn_ref, std::optional<std::string> slip_no, std::optional<std::string> last4,
    std::optional<std::string> idem_uid) {
    if (auto refused = amount_over_bound("Ödeme tutarı", amount)) return fail(std::move(*refused));
    auto store = shared_store(app);
    if (!store) return fail(std::move(store.error()));
    const auto clock = clock_of(app);
    closing::SessionPaymentStatus status;
    orders::SessionView closed;
    {
        auto guard = (*store)->lock();
        closing::PartialPayment payment;
        payment.session_local_id = session_id;
        payment.method = std::move(method);
        payment.amount = amount;
        payment.meal_card_provider = std::move(meal_card_provider);
        payment.txn_ref = std::move(txn_ref);
        payment.slip_no = std::move(slip_no);
        payment.last4 = std::move(last4);
        payment.idem_uid = std::move(idem_uid);
        auto taken = closing::add_session_payment(guard.conn(), payment, *clock);
        if (!taken) return fail(std::move(taken.error()));
        // A partial payment reaches the cloud with the bill's close.
        if (!taken->closed) return taken;
        status = *taken;
        // Read after the payment and under the same lock hold, so the receipt shows the bill as
        // this payment left it.
        auto view = orders::session_view(guard.conn(), session_id, clock->now());
        if (!view) return fail(std::move(view.error()));
        closed = std::move(*view);
    }
    const auto printed = print_bill(app, **store, closed);
    return answer_after_print(app, printed, status, [](const std::string& error) {
        return fmt::format("Tahsilat kaydedildi, adisyon kapatıldı ancak yazıcı hatası: {}", error);
    });
}

// Books a payment to an account. Unlike pos_add_session_payment it prints nothing, even if the
// payment settles the bill, and it starts a sync after every success rather than only after a
// close.
Result<closing::SessionPaymentStatus> pos_add_session_payment_account(App& app, std::int64_t session_id, double amount,
                                                                      std::int64_t account_id,
                                                                      std::optional<std::string> note,
                                                                      std::optional<std::string> approver_pin) {
    if (auto refused = amount_over_bound("Ödeme tutarı", amount)) return fail(std::move(*refused));
    closing::AccountPayment payment;
    payment.session_local_id = session_id;
    payment.amount = amount;
    payment.account_id = account_id;
    payment.note = std::move(note);
    payment.approver_pin = std::move(approver_pin);
    auto status = unit(app, [&](store::Connection& conn, const Clock& clock) {
        return closing::add_session_payment_account(conn, payment, clock);
    });
    if (status) spawn_background_sync(app);
    return status;
}

// Passes the refund on as given, with no bound check of its own on the amount; accepting or
// refusing it is left to refund_session_payment. No print or sync is started from here.
Result<closing::SessionPaymentStatus> pos_refund_session_payment(App& app, std::int64_t session_id, double amount,
                                                                 std::string method, std::string reason,
                                                                 std::optional<std::string> approver_pin) {
    closing::PaymentRefund refund;
    refund.session_local_id = session_id;
    refund.amount = amount;
    refund.method = std::move(method);
    refund.reason = std::move(reason);
    refund.approver_pin = std::move(approver_pin);
    return unit(app, [&](store::Connection& conn, const Clock& clock) {
        return closing::refund_session_payment(conn, refund, clock);
    });
}

Result<closing::SessionPaymentStatus> pos_session_payment_status(App& app, std::int64_t session_id) {
    return unit(app, [&](store::Connection& conn, SysTime now) {
        return closing::session_payment_status(conn, session_id, now);
    });
}

// Only answers the question, and a true result blocks nothing in this command. An unset window_sec
// is handed on unset, so the default window belongs to check_duplicate_charge.
Result<bool> pos_check_duplicate_charge(App& app, std::int64_t session_id, std::string method, double amount,
                                        std::optional<std::int64_t> window_sec) {
    return unit(app, [&](store::Connection& conn, SysTime now) {
        return closing::check_duplicate_charge(conn, session_id, method, amount, window_sec, now);
    });
}

Result<orders::SessionView> pos_write_off_session(App& app, std::int64_t session_id, std::string reason,
                                                  std::optional<std::string> approver_pin) {
    // Filled by position: bill, reason, PIN. Reopening uses the same request type, so a field
    // added to it affects both commands.
    const closing::BillUndoRequest request{session_id, std::move(reason), std::move(approver_pin)};
    return sync_after(app, unit(app, [&](store::Connection& conn, const Clock& clock) {
                          return closing::write_off_session(conn, request, clock);
                      }));
}

Result<orders::SessionView> pos_reopen_session(App& app, std::int64_t session_id, std::string reason,
                                               std::optional<std::string> approver_pin) {
    const closing::BillUndoRequest request{session_id, std::move(reason), std::move(approver_pin)};
    return sync_after(app, unit(app, [&](store::Connection& conn, const Clock& clock) {
                          return closing::reopen_session(conn, request, clock);
                      }));
}

// Corrects the payment type of a bill. A running sync makes it refuse instead of wait, so the user
// has to try again; after a successful correction sync_after sends the bill on its way again.
Result<orders::SessionView> pos_change_session_payment(App& app, std::int64_t session_id, std::string new_method,
                                                       std::optional<std::string> meal_card_provider,
                                                       std::optional<std::string> approver_pin) {
    auto store = shared_store(app);
    if (!store) return fail(std::move(store.error()));
    // A running pass may be sending the close row that the correction replaces.
    if (sync::sync_in_flight(**store)) {
        return fail("Senkronizasyon şu an çalışıyor — birkaç saniye bekleyip tekrar deneyin.");
    }
    // Also filled by position, and the last two fields are both optional strings: swapping
    // provider and PIN would still compile.
    const closing::PaymentCorrection request{session_id, std::move(new_method), std::move(meal_card_provider),
                                             std::move(approver_pin)};
    return sync_after(app, unit(app, [&](store::Connection& conn, const Clock& clock) {
                          return closing::change_session_payment(conn, request, clock);
                      }));
}

// nlohmann::json finds this overload by argument-dependent lookup, so it has to stay in the
// namespace of ReceiptPreview. ordered_json keeps insertion order, which puts kind before text in
// the answer.
void to_json(nlohmann::ordered_json& j, const ReceiptPreview& preview) {
    j = nlohmann::ordered_json::object();
    j["kind"] = preview.kind;
    j["text"] = preview.text;
}

// Works in three steps: read the bill in one unit, print with no lock held, then stamp it in a
// second unit. A failed print returns before the stamp, so a bill is not marked as printed when no
// paper came out.
Result<orders::SessionView> pos_print_bill_preview(App& app, std::int64_t session_id) {
    auto store = shared_store(app);
    if (!store) return fail(std::move(store.error()));
    const auto clock = clock_of(app);
    auto view = (*store)->with_unit(
        [&](store::Connection& conn) { return orders::session_view(conn, session_id, clock->now()); });
    if (!view) return view;
    if (view->status != "open") return fail("Hesap fisi yalniz ACIK adisyonda basilir.");

    if (auto printed = print_bill(app, **store, *view, "bill_preview"); !printed) return fail(printed.error());

    // A close may have run while the bill printed: only a bill still open gets the stamp.
    return (*store)->with_unit(
        [&](store::Connection& conn) { return bills::record_bill_printed(conn, session_id, clock->now()); });
}

// Renders a document as text without a printer. Everything read from the bill comes from one view,
// and a trial service charge is applied to that local copy alone.
Result<ReceiptPreview> pos_preview_receipt(App& app, std::string kind, std::int64_t session_id,
                                           std::optional<std::int64_t> order_id, std::optional<double> service_charge) {
    auto store = shared_store(app);
    if (!store) return fail(std::move(store.error()));
    const config::Config config = current_config(app);
    const SysTime now = now_of(app);
    // std::isfinite keeps out NaN and infinity, which a plain comparison with zero would not fully
    // catch. An absent charge also gives false, so the later check asks for the value's presence
    // too: absent keeps the stored charge, 0 is accepted, and -5 is an error.
    const bool valid_charge = service_charge && std::isfinite(*service_charge) && *service_charge >= 0;
    // Shown only, the stored bill keeping its own charge: the totals as the close would store them with this charge.
    std::optional<orders::SessionTotals> shown;
    auto view = (*store)->with_unit([&](store::Connection& conn) -> Result<orders::SessionView> {
        auto v = orders::session_view(conn, session_id, now);
        if (!v || kind != "bill" || !valid_charge) return v;
        // Rounded here and again when the view is patched, so the charge shown and the totals
        // beside it come from the same figure.
        auto totals = orders::session_totals(conn, session_id, round2(*service_charge));
        if (!totals) return fail(std::move(totals.error()));
        shown = *totals;
        return v;
    });
    if (!view) return fail(std::move(view.error()));

    printer::Payload payload;
    if (kind == "order_ticket") {
        if (!order_id) return fail("order_ticket onizleme icin order_id zorunlu");
        // Points into view->orders, so the view must stay alive and its order list unchanged until
        // the ticket is built.
        const orders::OrderRecord* order = nullptr;
        for (const auto& o : view->orders) {
            if (o.local_id == *order_id) order = &o;
        }
        if (order == nullptr) return fail(fmt::format("Siparis bulunamadi: {}", *order_id));
        payload = documents::build_station_ticket(**store, *view, *order);
    } else if (kind == "bill") {
        if (service_charge && !valid_charge) return fail("servis ücreti negatif/geçersiz olamaz");
        if (shown) {
            view->service_charge = round2(*service_charge);
            view->subtotal = shown->subtotal;
            view->total = shown->total;
        }
        payload = documents::build_bill(**store, *view, documents::receipt_vat_totals(**store, session_id));
    } else {
        return fail(fmt::format("bilinmeyen fis tipi: {}", kind));
    }
    return ReceiptPreview{kind, printer::render_preview(payload, config.width)};
}

// A function pointer carries no parameter names, so each list must name the arguments in the order
// of the function's parameters after App. The four commands entered with printing are those that
// call print_bill; pos_preview_receipt only renders text and is a task like the rest.
void register_closing_commands(CommandTable& table) {
    table.printing(
        "pos_close_session",
        {"sessionId", "serviceCharge", "paymentMethod", "mealCardProvider", "accountId", "force", "approverPin"},
        &pos_close_session);
    table.printing("pos_close_session_split", {"sessionId", "serviceCharge", "splits", "force", "approverPin"},
                   &pos_close_session_split);
    table.printing("pos_add_session_payment",
                   {"sessionId", "method", "amount", "mealCardProvider", "txnRef", "slipNo", "last4", "idemUid"},
                   &pos_add_session_payment);
    table.task("pos_add_session_payment_account", {"sessionId", "amount", "accountId", "note", "approverPin"},
               &pos_add_session_payment_account);
    table.task("pos_refund_session_payment", {"sessionId", "amount", "method", "reason", "approverPin"},
               &pos_refund_session_payment);
    table.task("pos_session_payment_status", {"sessionId"}, &pos_session_payment_status);
    table.task("pos_check_duplicate_charge", {"sessionId", "method", "amount", "windowSec"},
               &pos_check_duplicate_charge);
    table.printing("pos_print_bill_preview", {"sessionId"}, &pos_print_bill_preview);
    table.task("pos_preview_receipt", {"kind", "sessionId", "orderId", "serviceCharge"}, &pos_preview_receipt);
    table.task("pos_write_off_session", {"sessionId", "reason", "approverPin"}, &pos_write_off_session);
    table.task("pos_reopen_session", {"sessionId", "reason", "approverPin"}, &pos_reopen_session);
    table.task("pos_change_session_payment", {"sessionId", "newMethod", "mealCardProvider", "approverPin"},
               &pos_change_session_payment);
}

}  // namespace tavolin::app
