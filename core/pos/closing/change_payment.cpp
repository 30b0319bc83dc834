/*
 * Corrects the payment type of a closed bill in place. Checks and the manager's approval come
 * first; then one immediate transaction rewrites the payment and session rows, writes the audit
 * entry, records a fiscal void and a new sale, and swaps the queued close row. The bill is read
 * before and after the updates, because the void describes the old state while the sale and the
 * close row describe the new one.
 */
#include "core/pos/closing/change_payment.hpp"

#include <cmath>
#include <string_view>

#include "core/pos/closing/close_outbox.hpp"
#include "core/pos/closing/close_steps.hpp"
#include "core/pos/closing/undo_steps.hpp"
#include "core/pos/fiscal/events.hpp"
#include "core/pos/orders/totals.hpp"
#include "core/pos/outbox/outbox.hpp"
#include "core/pos/staff/audit.hpp"
#include "core/pos/staff/guards.hpp"
#include "core/pos/store/meta.hpp"
#include "core/pos/store/pos_settings.hpp"
#include "core/pos/store/row_read.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"

namespace tavolin::closing {

namespace {

// Goes into both the fiscal void and the audit entry, so the two records carry the same reason.
constexpr std::string_view kReason = "ödeme tipi düzeltme";

// The statement must take the session id as its only parameter; a result without a row counts as
// 0.
Result<std::int64_t> count_of(Connection& conn, std::string_view sql, std::int64_t session_local_id) {
    auto v = conn.query_value<std::int64_t>(sql, session_local_id);
    if (!v) return fail(std::move(v.error()));
    return v->value_or(0);
}

// `account` and `online` are parts of `all`, not additions to it: a single online payment gives 1,
// 0, 1.
struct PaymentRows {
    std::int64_t all = 0;
    std::int64_t account = 0;
    std::int64_t online = 0;
};

Result<PaymentRows> payment_rows(Connection& conn, std::int64_t session_local_id) {
    // Each comparison yields 1 or 0, so SUM counts the matches. Over no rows SUM is NULL, which
    // COALESCE turns into 0.
    auto rows = conn.query_rows<std::int64_t, std::int64_t, std::int64_t>(
        "SELECT COUNT(*), COALESCE(SUM(method = 'account'), 0), COALESCE(SUM(method = 'online'), 0) "
        "FROM session_payments WHERE session_local_id = ?1",
        session_local_id);
    if (!rows) return fail(std::move(rows.error()));
    if (rows->empty()) return PaymentRows{};
    const auto& [all, account, online] = rows->front();
    return PaymentRows{all, account, online};
}

// The cash increment; missing or not a number is 0, a failed read is the error.
Result<double> cash_increment_checked(Connection& conn) {
    auto stored = store::meta_get_checked(conn, "cash_rounding");
    if (!stored) return fail(std::move(stored.error()));
    const auto inc = store::opt_text_to_f64(*stored);
    // A stored NaN or infinity becomes 0, which the caller treats as no cash rounding.
    return inc && std::isfinite(*inc) ? *inc : 0.0;
}

// Withdraws the bill's unsent close rows and queues one of the bill as it now stands.
Status replace_close_row(Connection& conn, const orders::SessionView& bill, SysTime now) {
    // Withdrawing must come first: the new row has the same entity and operation and is unsent
    // too, so the opposite order would withdraw it as well. Both steps rely on the caller's
    // transaction, so a failed enqueue does not cost the bill its old close row.
    auto withdrawn = outbox::outbox_withdraw_unsent(conn, "session", bill.local_id, "session.close");
    if (!withdrawn) return fail(std::move(withdrawn.error()));
    return enqueue_session_close(conn, bill, now);
}

// The fiscal record follows the correction: the old payment is voided and the sale recorded with the new one.
Status record_corrected_sale(Connection& conn, const orders::SessionView& before, const orders::SessionView& after,
                             const std::optional<std::string>& old_method, json::Json reversed,
                             const std::optional<std::string>& provider, SysTime now) {
    // Built from the bill as it was, with the payments read before the updates; the void is
    // recorded ahead of the sale that replaces it.
    const json::Json voided = detail::void_sale_body(before, kReason, old_method, std::move(reversed), false);
    if (auto s = fiscal::record_fiscal_bill_events(conn, "void_sale", after.local_id, voided, now); !s) {
        return fail(std::move(s.error()));
    }
    auto closer = conn.query_value<std::optional<std::int64_t>>(
        "SELECT closed_by_staff_id FROM sessions WHERE local_id = ?1", after.local_id);
    if (!closer) return fail(std::move(closer.error()));
    // The new sale names the person who closed the bill, not the manager who approved the
    // correction. A missing row and a NULL column both mean no cashier.
    const std::optional<std::int64_t> cashier = *closer ? **closer : std::nullopt;
    // Read back from the session row, so this function has to run after that row has received the
    // new method.
    auto method =
        conn.query_value<std::string>("SELECT payment_method FROM sessions WHERE local_id = ?1", after.local_id);
    if (!method) return fail(std::move(method.error()));
    // The fields set next can be fixed values because only a bill with one payment, neither
    // account nor online, gets this far. `cash_due` is the total to two decimals, without the cash
    // rounding.
    auto body = detail::sale_body(conn, after, method->value_or(""), cashier, after.closed_at);
    if (!body) return fail(std::move(body.error()));
    (*body)["meal_card_provider"] = store::or_null<json::Json>(provider);
    (*body)["account_id"] = nullptr;
    (*body)["online_paid"] = 0.0;
    (*body)["cash_due"] = store::finite_or_null<json::Json>(round2(after.total));
    if (auto s = fiscal::record_fiscal_bill_events(conn, "sale", after.local_id, *body, now); !s) {
        return fail(std::move(s.error()));
    }
    return {};
}

}  // namespace

Result<orders::SessionView> change_session_payment(Connection& conn, const PaymentCorrection& request,
                                                   const Clock& clock) {
    const std::int64_t id = request.session_local_id;
    // The answer holds until the replacement below only because the caller keeps sync passes out;
    // a pass in between could send the very row that is to be withdrawn.
    auto unsent = count_of(conn,
                           "SELECT COUNT(*) FROM sync_queue WHERE entity_type = 'session' AND entity_local_id = ?1 "
                           "AND operation = 'session.close' AND synced_at IS NULL",
                           id);
    if (!unsent) return fail(std::move(unsent.error()));
    if (*unsent == 0) {
        return fail("Kapanış buluta işlendi — ödeme tipini düzeltmek için adisyonu geri açıp yeniden kapatın.");
    }
    auto view = orders::session_view(conn, id, clock.now());
    if (!view) return fail(std::move(view.error()));
    if (view->status != "closed") return fail("yalnız kapanmış adisyonun ödeme tipi düzeltilebilir");
    if (auto s = detail::check_closed_in_open_day(
            conn, *view, "gun kapali — duzeltilemez", "adisyonun kapanış zamanı bulunamadı — düzeltilemez",
            "bu adisyon önceki bir Z'de kapandı — önce o Z'yi geri açın (geçmiş gün için düzeltme kaydı)");
        !s) {
        return fail(std::move(s.error()));
    }
    const std::string& method = request.new_method;
    // The accepted text is stored as it stands in both the session and its payment row, so nothing
    // outside these three values may pass.
    if (method != "nakit" && method != "kart" && method != "meal_card") {
        return fail("düzeltilecek yöntem nakit|kart|meal_card olmalı (cari için geri açın)");
    }
    std::optional<std::string> provider;
    if (request.meal_card_provider) {
        // A provider of blanks only counts as none, so it can neither satisfy the meal card check
        // nor force the full correction below.
        if (std::string trimmed = trim(*request.meal_card_provider); !trimmed.empty()) provider = std::move(trimmed);
    }
    if (method == "meal_card" && !provider) return fail("yemek kartı sağlayıcısı gerekli");
    auto rows = payment_rows(conn, id);
    if (!rows) return fail(std::move(rows.error()));
    if (rows->all == 0) return fail("bu adisyonda tahsilat kaydı yok (online/kayıp kapanış) — düzeltilemez");
    // Past these checks the bill has exactly one payment row, which is why the later statements
    // can select it by `session_local_id` alone.
    if (rows->all > 1 || rows->account > 0)
        return fail("bölünmüş/parçalı ya da cari kapanış — geri açıp yeniden kapatın");
    if (rows->online > 0) {
        return fail("online (PayTR/QR) tahsilat kasa yöntemine çevrilemez — geri açıp yeniden kapatın");
    }
    auto stored_method =
        conn.query_value<std::optional<std::string>>("SELECT payment_method FROM sessions WHERE local_id = ?1", id);
    const std::optional<std::string> stored =
        stored_method && *stored_method ? **stored_method : std::optional<std::string>{};
    // `stored` keeps an absent method apart for the fiscal void; the comparison and the audit
    // entry use the empty text instead.
    const std::string old_method = stored.value_or("");
    const SysTime now = clock.now();

    // A meal card correction never takes this shortcut, since it must name a provider; changing
    // just the provider therefore runs the full path, approval included.
    if (method == old_method && !provider) {
        // Nothing of the bill changes; the close row is still replaced, under a new key.
        auto tx = store::Transaction::begin(conn, store::Transaction::Mode::Immediate);
        if (!tx) return fail(std::move(tx.error()));
        if (auto s = replace_close_row(conn, *view, now); !s) return fail(std::move(s.error()));
        if (auto c = tx->commit(); !c) return fail(std::move(c.error()));
        return view;
    }

    // The shortcut above returns before this point and needs no approval. The approver's id ends
    // up in the audit entry.
    auto approval = staff::require_manager_approval(conn, request.approver_pin, clock);
    if (!approval) return fail(std::move(approval.error()));

    auto tx = store::Transaction::begin(conn, store::Transaction::Mode::Immediate);
    if (!tx) return fail(std::move(tx.error()));
    auto increment = cash_increment_checked(conn);
    if (!increment) return fail(std::move(increment.error()));
    const double inc = *increment;
    auto amount = conn.query_value<double>("SELECT amount FROM session_payments WHERE session_local_id = ?1", id);
    if (!amount) return fail(std::move(amount.error()));
    if (!*amount) return fail("bu adisyonda tahsilat kaydı yok (online/kayıp kapanış) — düzeltilemez");
    const double old_amount = **amount;
    // Must be read before the updates, or the void would reverse the new method and amount instead
    // of the old ones.
    auto reversed = detail::reversed_payments(conn, id);
    if (!reversed) return fail(std::move(reversed.error()));

    const double total = view->total;
    // Suppose a total of 102.30 rounds to 102.50 in cash. Card to cash sets the amount to 102.50,
    // cash to card sets it back to 102.30, and card to meal card leaves it as it was.
    const bool cash_now = method == "nakit" && inc > 0;
    double new_amount = old_amount;
    if (cash_now) {
        new_amount = orders::cash_round(total, inc);
    } else if (old_method == "nakit" && inc > 0) {
        // The cash rounding is taken back off.
        new_amount = round2(total);
    }
    // The tolerance lies well below one kuruş: floating-point noise causes no write, while a real
    // change of 0.01 does.
    if (std::abs(new_amount - old_amount) > 0.001) {
        if (auto s =
                conn.execute("UPDATE session_payments SET amount = ?1 WHERE session_local_id = ?2", new_amount, id);
            !s) {
            return fail(std::move(s.error()));
        }
    }
    // In that example the difference is 0.20, and it is negative when cash rounds down. Other
    // methods write 0, which clears what an earlier cash close left.
    const double diff = cash_now ? round2(orders::cash_round(total, inc) - round2(total)) : 0.0;
    if (auto s = conn.execute("UPDATE sessions SET cash_rounding_diff = ?1, payment_method = ?2 WHERE local_id = ?3",
                              diff, method, id);
        !s) {
        return fail(std::move(s.error()));
    }
    // The provider is written every time, so a bill moved from meal card to cash without one does
    // not keep the old provider.
    if (auto s =
            conn.execute("UPDATE session_payments SET method = ?1, meal_card_provider = ?2 WHERE session_local_id = ?3",
                         method, provider, id);
        !s) {
        return fail(std::move(s.error()));
    }
    if (auto s = staff::insert_audit_log(conn, "change_payment", view->table_no, id, old_method, method,
                                         std::string(kReason), approval->approved_by, now);
        !s) {
        return fail(std::move(s.error()));
    }
    // Read on the same connection, this view already includes the uncommitted updates; the sale,
    // the close row and the caller all get it.
    auto corrected = orders::session_view(conn, id, now);
    if (!corrected) return fail(std::move(corrected.error()));
    if (auto s = record_corrected_sale(conn, *view, *corrected, stored, std::move(*reversed), provider, now); !s) {
        return fail(std::move(s.error()));
    }
    if (auto s = replace_close_row(conn, *corrected, now); !s) return fail(std::move(s.error()));
    // Every earlier failure returns before this commit, so the payment, audit, fiscal and queue
    // changes take effect together or not at all.
    if (auto c = tx->commit(); !c) return fail(std::move(c.error()));
    return corrected;
}

}  // namespace tavolin::closing
