/*
 * Exercises two ways of changing how a bill ends: writing an unpaid one off as a loss, and opening
 * a closed or written-off one again. The helpers send a request to the test database with the
 * fixture's clock, then read the outcome back from the session, its payments, the table, the
 * fiscal events, the outbox and the audit log. After a success these must tell the same story;
 * after a refusal they must be as before. States that the real calls would not leave behind are
 * set with plain SQL. The expected times rest on a clock that starts at 2026-03-01T10:00 UTC.
 */
#include "core/pos/closing/reopen.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "core/pos/closing/close.hpp"
#include "core/pos/outbox/outbox.hpp"
#include "tests/core/pos/closing/closing_fixture.hpp"

namespace tavolin::closing {
namespace {

using namespace std::chrono_literals;

// Expectations compare whole texts, such as that of rows(), so an extra payment row fails as
// clearly as a missing one. No test here passes a PIN, so any approval has to come from the stored
// login.
class BillUndo : public testing::ClosingFixture {
protected:
    // The base class goes first because conn() belongs to it. A failed ASSERT in SetUp keeps the
    // test body from running on an outbox without its columns.
    void SetUp() override {
        ClosingFixture::SetUp();
        // As the program sets the outbox up at start: the withdrawal reads the in-flight mark.
        ASSERT_TRUE(outbox::ensure_outbox_columns(conn()));
    }
    Result<orders::SessionView> write_off(std::int64_t s, std::string reason = "müşteri ödemeden gitti",
                                          std::optional<std::string> pin = std::nullopt) {
        return write_off_session(conn(), BillUndoRequest{s, std::move(reason), std::move(pin)}, clock_);
    }
    Result<orders::SessionView> reopen(std::int64_t s, std::string reason = "yanlış ödeme",
                                       std::optional<std::string> pin = std::nullopt) {
        return reopen_session(conn(), BillUndoRequest{s, std::move(reason), std::move(pin)}, clock_);
    }
    // Ends a bill by the ordinary one-payment route, so that a reopen has a real close to undo.
    // The account is needed when the method is "account".
    Result<orders::SessionView> close(std::int64_t s, std::string method,
                                      std::optional<std::int64_t> account = std::nullopt) {
        CloseRequest r;
        r.session_local_id = s;
        r.payment_method = std::move(method);
        r.account_id = account;
        return close_session(conn(), r, clock_);
    }
    // The query may fail or give no value, hence two checks before the double dereference. Failure
    // yields -1, a count no expectation asks for, so a broken query cannot pass for an empty
    // outbox.
    std::int64_t outbox_rows(std::int64_t s, std::string_view operation) {
        auto v = conn().query_value<std::int64_t>(
            "SELECT COUNT(*) FROM sync_queue WHERE entity_local_id = ?1 AND operation = ?2", s, operation);
        EXPECT_TRUE(v);
        return v && *v ? **v : -1;
    }
    // A repeated request leaves several rows for one operation, so the highest id picks the
    // latest. Without a row the result is a JSON null; callers check the row count before they
    // read fields.
    json::Json last_payload(std::int64_t s, std::string_view operation) {
        auto v = conn().query_value<std::string>(
            "SELECT payload_json FROM sync_queue WHERE entity_local_id = ?1 AND operation = ?2 ORDER BY id DESC "
            "LIMIT 1",
            s, operation);
        if (!v || !*v) return nullptr;
        return json::Json::parse(**v);
    }
    json::Json fiscal_of(std::int64_t s, std::string_view kind) {
        // The bill events name no order; the table number tells the bills apart.
        auto v = conn().query_value<std::string>(
            "SELECT payload_json FROM fiscal_events WHERE kind = ?2 AND json_extract(payload_json, '$.table_no') = ?1 "
            "ORDER BY id DESC LIMIT 1",
            std::to_string(table_of(s)), kind);
        if (!v || !*v) return nullptr;
        return json::Json::parse(**v);
    }
    // Counts by table, as fiscal_of does, so it is exact while one bill of the test uses that
    // table. The -1 on failure keeps an expected 0 from passing by mistake.
    std::int64_t fiscal_count(std::int64_t s, std::string_view kind) {
        auto v = conn().query_value<std::int64_t>(
            "SELECT COUNT(*) FROM fiscal_events WHERE kind = ?2 AND json_extract(payload_json, '$.table_no') = ?1",
            std::to_string(table_of(s)), kind);
        return v && *v ? **v : -1;
    }
    std::string status_of(std::int64_t s) {
        return value<std::string>("SELECT status FROM sessions WHERE local_id = ?1", s);
    }
    std::string table_state(std::int64_t s) {
        // Both facts come back as one text, such as "occupied 40.00", so a single comparison
        // covers the status and the prepayment.
        return value<std::string>("SELECT status || ' ' || printf('%.2f', online_paid) FROM tables WHERE id = ?1",
                                  table_of(s));
    }
    // A manager logged in an hour ago: approvals pass without a PIN.
    void manager_logged_in() {
        sql("INSERT INTO staff (id, name, pin_hash, role, is_active, created_at) VALUES "
            "(1, 'Can', 'h', 'kasiyer', 1, 'x'), (2, 'Ayşe', 'h', 'yonetici', 1, 'x')");
        // This must be the id of the 'yonetici' row just inserted. With the cashier's id the
        // approval would be missing, as in the last case of WriteOffRefusals.
        put("active_staff_id", "2");
        put("active_staff_since", "2026-03-01T09:00:00+00:00");
    }
};

// The QR money already paid is the part collected; the rest is the loss. The table is freed with its prepayment
// cleared, so the next bill does not count the same money.
TEST_F(BillUndo, WriteOffRecordsTheCollectedPartAndTheLoss) {
    // Each bill is 100. A prepayment of 40 leaves a loss of 60. One of 120 is cut to the 100 owed,
    // so the loss is 0 and not -20, and the excess is noted in the audit log. Cash of 30 taken
    // earlier counts as collected too, which leaves 70. With nothing paid there is no payment row
    // and the whole 100 is lost.
    const struct {
        double online_paid;
        double earlier_cash;
        const char* rows;
        double collected;
        double loss;
        bool overpay_audit;
    } cases[] = {
        {40, 0, "online 40.00 0.00;", 40, 60, false},
        {120, 0, "online 100.00 0.00;", 100, 0, true},
        {0, 30, "nakit 30.00 0.00;", 30, 70, false},
        {0, 0, "", 0, 100, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rows);
        const auto s = bill(100);
        set_online_paid(s, c.online_paid);
        if (c.earlier_cash > 0) pay_earlier(s, "nakit", c.earlier_cash);
        sql("INSERT INTO remote_orders (server_id, table_id, order_no, status, source, total) "
            "VALUES (?1, ?1, 1, 'new', 'qr', 0)",
            table_of(s));
        // The padding tells two rules apart: the session and the fiscal record keep the trimmed
        // reason, the outbox row the untrimmed one.
        auto done = write_off(s, "  kaçtı  ");
        ASSERT_TRUE(done) << done.error().full();
        EXPECT_EQ(done->status, "written_off");
        EXPECT_EQ(rows(s), c.rows);
        EXPECT_EQ(table_state(s), "available 0.00");
        EXPECT_EQ(count("SELECT COUNT(*) FROM remote_orders WHERE table_id = ?1", table_of(s)), 0);
        EXPECT_EQ(value<std::string>("SELECT write_off_reason || '|' || settled_day || '|' || closed_at FROM "
                                     "sessions WHERE local_id = ?1",
                                     s),
                  "kaçtı|2026-03-01|2026-03-01T10:00:00+00:00");

        const auto body = fiscal_of(s, "write_off");
        EXPECT_EQ(body["collected"], c.collected);
        EXPECT_EQ(body["loss"], c.loss);
        EXPECT_EQ(body["total"], 100.0);
        EXPECT_EQ(body["reason"], "kaçtı");
        EXPECT_EQ(body["closed_at"], "2026-03-01T10:00:00+00:00");
        // This test logs nobody in and the write-off still goes through, so the approver is null
        // here and in the outbox row.
        EXPECT_EQ(body["approved_by"], nullptr);

        ASSERT_EQ(outbox_rows(s, "session.write_off"), 1);
        const auto payload = last_payload(s, "session.write_off");
        EXPECT_EQ(payload["reason"], "  kaçtı  ") << "the cloud gets the reason as it was sent";
        EXPECT_EQ(payload["collected"], c.collected);
        EXPECT_EQ(payload["loss"], c.loss);
        EXPECT_EQ(payload["total"], 100.0);
        EXPECT_EQ(payload["local_session_id"], s);
        EXPECT_EQ(payload["approved_by_name"], nullptr);
        // Six keys are checked by name above, which leaves room for one more. A field added to or
        // dropped from the message fails here.
        EXPECT_EQ(payload.size(), 7u);
        EXPECT_EQ(count("SELECT COUNT(*) FROM pos_audit_log WHERE action = 'online_paid_clamped_overpay' AND "
                        "entity_id = ?1",
                        s),
                  c.overpay_audit ? 1 : 0);
    }
}

// A repeat queues its row again under a new key and changes nothing else; it needs no reason, day or approval.
TEST_F(BillUndo, RepeatedWriteOffOnlyQueuesItsRow) {
    const auto s = bill(100);
    set_online_paid(s, 40);
    auto first = write_off(s);
    ASSERT_TRUE(first) << first.error().full();
    // A closed day and a blank reason would each refuse a first write-off. The repeat below has to
    // get past both because the bill is already written off.
    sql("UPDATE day_sessions SET closed_at = '2026-03-01T09:30:00+00:00'");
    clock_.advance(1min);
    auto again = write_off(s, "   ");
    ASSERT_TRUE(again) << again.error().full();
    // The clock has moved on by a minute, so equal views show that closed_at was not stamped anew.
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(outbox_rows(s, "session.write_off"), 2);
    EXPECT_EQ(count("SELECT COUNT(DISTINCT idempotency_key) FROM sync_queue WHERE entity_local_id = ?1", s), 2);
    EXPECT_EQ(fiscal_count(s, "write_off"), 1);
    EXPECT_EQ(rows(s), "online 40.00 0.00;");
}

// Two cases are wrong in two ways at once and so fix which error wins: a missing login comes
// before a blank reason, and a blank reason before a missing approval.
TEST_F(BillUndo, WriteOffRefusals) {
    const struct {
        const char* status;
        const char* staff;  // "" nobody, "cashier", "manager", "nologin"
        const char* reason;
        bool day_closed;
        const char* error;
    } cases[] = {
        {"closed", "", "x", false, "kapanmış adisyon kayba yazılamaz (tahsilat zaten yapıldı)"},
        {"merged", "", "x", false, "birleştirilmiş adisyon kayba yazılamaz"},
        {"open", "", "x", true, "POS_ERR:DAY_CLOSED:Önce günü açın (gün açık değil)"},
        {"open", "nologin", "  ", false, "POS_ERR:LOGIN_REQUIRED:Önce kasiyer girişi yapın (aktif kasiyer yok)"},
        {"open", "cashier", " \t ", false, "kayba yazma gerekçesi zorunlu"},
        {"open", "cashier", "kaçtı", false, "POS_ERR:MANAGER_APPROVAL_REQUIRED:bu işlem için yönetici onayı gerekli"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // The cases share one database, so staff, login and day are set afresh for each; otherwise
        // a login or a closed day would carry over and change which error comes back.
        sql("DELETE FROM staff");
        sql("DELETE FROM meta WHERE key IN ('active_staff_id', 'active_staff_since')");
        sql("UPDATE day_sessions SET closed_at = ?1",
            c.day_closed ? std::optional<std::string>("2026-03-01T09:00:00+00:00") : std::nullopt);
        // "nologin" fills the staff table but leaves active_staff_id unset, which is the state the
        // login error is about.
        if (std::string_view(c.staff) != "") {
            sql("INSERT INTO staff (id, name, pin_hash, role, is_active, created_at) VALUES "
                "(1, 'Can', 'h', 'kasiyer', 1, 'x'), (2, 'Ayşe', 'h', 'yonetici', 1, 'x')");
        }
        if (std::string_view(c.staff) == "cashier") put("active_staff_id", "1");
        const auto s = bill(100);
        set_online_paid(s, 40);
        // Forcing the status by SQL gives the bill no payment or outbox row, so the empty results
        // expected below are down to the refused write-off alone.
        sql("UPDATE sessions SET status = ?1 WHERE local_id = ?2", c.status, s);
        auto done = write_off(s, c.reason);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().full(), c.error);
        EXPECT_EQ(status_of(s), c.status);
        EXPECT_EQ(rows(s), "");
        // The 40 must stay on the table: the bill has not ended, and its prepayment still has to
        // count at the real close.
        EXPECT_EQ(table_state(s), "available 40.00");
        EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE entity_local_id = ?1", s), 0);
    }
    auto missing = write_off(9999);
    ASSERT_FALSE(missing);
    // An unknown id must give the same error as reading the session does, so the text is taken
    // from there.
    EXPECT_EQ(missing.error().full(), orders::session_view(conn(), 9999).error().full());
}

// A manager logged in less than 8 hours ago approves by being there; the cloud learns the approver's name.
TEST_F(BillUndo, ManagerLoggedInApprovesWithoutPin) {
    manager_logged_in();
    const auto s = bill(100);
    auto done = write_off(s);
    ASSERT_TRUE(done) << done.error().full();
    // COALESCE turns NULL into -1, which is no staff id here. Approval by login leaves the
    // approver column empty; the manager shows up as the one who closed the bill.
    EXPECT_EQ(value<std::int64_t>("SELECT COALESCE(written_off_approved_by, -1) FROM sessions WHERE local_id = ?1", s),
              -1);
    EXPECT_EQ(value<std::int64_t>("SELECT closed_by_staff_id FROM sessions WHERE local_id = ?1", s), 2);
    EXPECT_EQ(fiscal_of(s, "write_off")["staff_id"], 2);
}

// The payments of the close go, those taken while the bill was open stay; the bill is open again one revision
// higher, and the fiscal record lists every row it had, in the order they were taken.
TEST_F(BillUndo, ReopenRemovesThePaymentsOfTheClose) {
    const auto s = bill(100);
    pay_earlier(s, "nakit", 30);
    // The card pays what the earlier cash leaves, 100 - 30 = 70. Having two methods on the bill is
    // also why the fiscal record below gives "parcali" as the old method.
    ASSERT_TRUE(close(s, "kart"));
    EXPECT_EQ(rows(s), "nakit 30.00 0.00;kart 70.00 0.00;");
    clock_.advance(10min);
    auto done = reopen(s, "  kart yanlış  ");
    ASSERT_TRUE(done) << done.error().full();
    EXPECT_EQ(done->status, "open");
    EXPECT_EQ(done->reopen_rev, 1);
    EXPECT_EQ(done->closed_at, std::nullopt);
    EXPECT_EQ(rows(s), "nakit 30.00 0.00;");
    // The marks of the close have to be gone, or an open bill would still look settled. They are
    // tested in one query, so a 0 says that something was left but not what.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE local_id = ?1 AND payment_method IS NULL AND settled_day "
                    "IS NULL AND closed_by_staff_id IS NULL AND write_off_reason IS NULL AND cash_rounding_diff = 0",
                    s),
              1);
    EXPECT_EQ(table_state(s), "occupied 0.00");

    const auto body = fiscal_of(s, "void_sale");
    // Comparing the whole text pins the set of fields as well as their values. The kept 30 is
    // listed beside the removed 70, so the rows add up to the voided total of 100 although just
    // the card row left the bill.
    EXPECT_EQ(body.dump(),
              R"({"ar_debit_reversed":false,"kind":"void_sale","old_payment_method":"parcali","prev_status":"closed",)"
              R"("reason":"kart yanlış","reversed_payments":[{"amount":30.0,"meal_card_provider":"","method":"nakit",)"
              R"("tip":0.0},{"amount":70.0,"meal_card_provider":"","method":"kart","tip":0.0}],"source":"table",)"
              R"("table_no":"1","total":100.0})");

    // The query is not limited to one action, so a size of 1 also shows that the earlier steps
    // left no audit row for this bill.
    auto audit = conn().query_rows<std::string, std::string, std::string, std::string, std::string>(
        "SELECT action, ref, old_value, new_value, reason FROM pos_audit_log WHERE entity_id = ?1", s);
    ASSERT_TRUE(audit);
    ASSERT_EQ(audit->size(), 1u);
    EXPECT_EQ(audit->front(), std::make_tuple(std::string("reopen_session"), std::string("Masa 1"),
                                              std::string("closed"), std::string("open"), std::string("kart yanlış")));

    EXPECT_EQ(outbox_rows(s, "session.close"), 0) << "the unsent close is taken back with its payments";
    ASSERT_EQ(outbox_rows(s, "session.reopen"), 1);
    const auto payload = last_payload(s, "session.reopen");
    EXPECT_EQ(payload["rev"], 1);
    EXPECT_EQ(payload["local_session_id"], s);
    EXPECT_EQ(payload.size(), 3u);

    // Reopening it again is a repeat: the row once more, with the same revision.
    auto again = reopen(s, "");
    ASSERT_TRUE(again) << again.error().full();
    EXPECT_EQ(*again, *done);
    EXPECT_EQ(outbox_rows(s, "session.reopen"), 2);
    // The revision counts reopens that took place, not requests. A repeat that sent 2 would
    // announce a second reopen that never happened.
    EXPECT_EQ(last_payload(s, "session.reopen")["rev"], 1);
    EXPECT_EQ(fiscal_count(s, "void_sale"), 1);
}

// A written-off bill comes back with its QR money on the table, and the next close records it once.
TEST_F(BillUndo, ReopenedWriteOffGivesTheQrMoneyBack) {
    const auto s = bill(100);
    set_online_paid(s, 40);
    ASSERT_TRUE(write_off(s));
    auto done = reopen(s);
    ASSERT_TRUE(done) << done.error().full();
    EXPECT_EQ(rows(s), "");
    // The write-off had moved the 40 from the table into an "online" row, so undoing it must drop
    // the row and restore the 40 together. With both present the money would count twice; with
    // neither it would be lost. The next close then takes 40 + 60 = 100.
    EXPECT_EQ(table_state(s), "occupied 40.00");
    EXPECT_DOUBLE_EQ(done->online_paid, 40);
    EXPECT_EQ(fiscal_of(s, "void_sale")["prev_status"], "written_off");
    // A write-off sets no payment method, so there is no old one to report.
    EXPECT_EQ(fiscal_of(s, "void_sale")["old_payment_method"], nullptr);
    ASSERT_TRUE(close(s, "kart"));
    EXPECT_EQ(rows(s), "online 40.00 0.00;kart 60.00 0.00;");
    EXPECT_EQ(table_state(s), "available 0.00");

    // A bill without payment rows must still report an empty list and not null, so that the field
    // keeps its type.
    const auto nothing_paid = bill(50);
    ASSERT_TRUE(write_off(nothing_paid));
    ASSERT_TRUE(reopen(nothing_paid));
    EXPECT_EQ(fiscal_of(nothing_paid, "void_sale")["reversed_payments"], json::Json::array());
}

// Each bill could be reopened but for one thing. 05:59:59 is one second before the day's opening,
// whose own instant passes in ReopenWithinTheOpenDayOnly. 90000 seconds lies beyond the 86400 that
// ClockSkewThatPasses accepts, and both signs are tried because a clock can run ahead or behind.
TEST_F(BillUndo, ReopenRefusals) {
    const struct {
        const char* status;
        const char* closed_at;
        const char* reason;
        const char* skew;
        bool other_open;
        const char* error;
    } cases[] = {
        {"merged", "2026-03-01T09:00:00+00:00", "x", nullptr, false,
         "yalnız kapanmış veya kayba yazılmış adisyon geri açılabilir"},
        {"closed", nullptr, "x", nullptr, false, "adisyonun kapanış zamanı bulunamadı — geri açılamaz"},
        {"closed", "2026-03-01T05:59:59+00:00", "x", nullptr, false,
         "bu adisyon önceki bir Z'de kapandı — önce o Z'yi geri açın"},
        {"written_off", "2026-03-01T09:00:00+00:00", " ", nullptr, false, "geri açma gerekçesi zorunlu"},
        {"closed", "2026-03-01T09:00:00+00:00", "x", "90000", false,
         "POS_ERR:CLOCK_SKEW_TOO_LARGE:cihaz saati sunucudan 25 saatten fazla sapmış — bu durumda kapanış/tahsilat "
         "zaman damgaları güvenilmez olabileceğinden geri açma REDDEDİLDİ. Cihaz saatini/saat dilimini düzeltip "
         "tekrar deneyin."},
        {"closed", "2026-03-01T09:00:00+00:00", "x", "-90000", false,
         "POS_ERR:CLOCK_SKEW_TOO_LARGE:cihaz saati sunucudan 25 saatten fazla sapmış — bu durumda kapanış/tahsilat "
         "zaman damgaları güvenilmez olabileceğinden geri açma REDDEDİLDİ. Cihaz saatini/saat dilimini düzeltip "
         "tekrar deneyin."},
        {"closed", "2026-03-01T09:00:00+00:00", "x", nullptr, true, "masada başka açık adisyon var — önce onu kapatın"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // A skew left over from the case before could refuse the reopen first and hide the error
        // expected here.
        sql("DELETE FROM meta WHERE key = 'clock_skew_seconds'");
        if (c.skew) put("clock_skew_seconds", c.skew);
        const auto s = bill(100);
        pay_earlier(s, "kart", 100);
        // Written directly because a real close would set a closing time, and one case needs it to
        // be NULL. It also queues no outbox row, so the 0 expected below means that the refused
        // reopen queued none.
        sql("UPDATE sessions SET status = ?1, closed_at = ?2 WHERE local_id = ?3", c.status,
            c.closed_at ? std::optional<std::string>(c.closed_at) : std::nullopt, s);
        std::int64_t other = 0;
        // A second open bill on the same table is what blocks this reopen, and it must still be
        // open after the refusal.
        if (c.other_open) other = add_session(table_of(s));
        auto done = reopen(s, c.reason);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().full(), c.error);
        EXPECT_EQ(status_of(s), c.status);
        EXPECT_EQ(rows(s), "kart 100.00 0.00;");
        if (other != 0) {
            EXPECT_EQ(status_of(other), "open");
        }
        EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE entity_local_id = ?1", s), 0);
    }
    // Placed after the loop because the day stays closed for the rest of the test. The next bill
    // is fit for reopening in other respects, so the day alone can refuse it.
    sql("UPDATE day_sessions SET closed_at = '2026-03-01T09:30:00+00:00'");
    const auto s = bill(100);
    sql("UPDATE sessions SET status = 'closed', closed_at = '2026-03-01T09:00:00+00:00' WHERE local_id = ?1", s);
    auto day_closed = reopen(s);
    ASSERT_FALSE(day_closed);
    EXPECT_EQ(day_closed.error().full(), "POS_ERR:DAY_CLOSED:Önce günü açın (gün açık değil)");
}

// Only a whole number beyond a day either way refuses; the limit itself and anything else pass.
TEST_F(BillUndo, ClockSkewThatPasses) {
    // The list type is spelled out because it cannot be deduced from string literals mixed with
    // nullptr, which here means that the key is missing. 90000.5 is past the limit but is no whole
    // number, so it is ignored like "x".
    for (const char* skew :
         std::initializer_list<const char*>{"86400", "-86400", "+86400", "x", "90000.5", "", nullptr}) {
        SCOPED_TRACE(skew ? skew : "missing");
        sql("DELETE FROM meta WHERE key = 'clock_skew_seconds'");
        if (skew) put("clock_skew_seconds", skew);
        const auto s = bill(100);
        ASSERT_TRUE(close(s, "kart"));
        auto done = reopen(s);
        ASSERT_TRUE(done) << done.error().full();
    }
}

// Only the charge of the close is taken back, once; an account payment taken while the bill was open keeps its
// row and its charge.
TEST_F(BillUndo, ReopenReversesTheCloseAccountChargeOnce) {
    const auto acct = account(std::nullopt);
    const auto s = bill(100);
    // An account charge of 20 from while the bill was open, entered by hand as a debit, a balance
    // and a payment row that have to agree. The debit carries this bill's id too, so the reopen
    // cannot choose what to reverse by the bill alone.
    sql("INSERT INTO ar_transactions (account_local_id, kind, amount, session_local_id, note, created_at, uid) "
        "VALUES (?1, 'debit', 20, ?2, 'kısmi', '2026-03-01T09:00:00+00:00', 'early-debit')",
        acct, s);
    sql("UPDATE ar_accounts SET balance = 20 WHERE local_id = ?1", acct);
    pay_earlier(s, "account", 20);
    ASSERT_TRUE(close(s, "account", acct));
    // The close charges the remaining 80 on top of the early 20. The reopen credits those 80, so
    // the balance goes back to 20 and not to 0.
    EXPECT_DOUBLE_EQ(value<double>("SELECT balance FROM ar_accounts WHERE local_id = ?1", acct), 100);

    clock_.advance(1min);
    ASSERT_TRUE(reopen(s, "cari yanlış"));
    EXPECT_EQ(fiscal_of(s, "void_sale")["ar_debit_reversed"], true);
    EXPECT_DOUBLE_EQ(value<double>("SELECT balance FROM ar_accounts WHERE local_id = ?1", acct), 20);
    EXPECT_EQ(rows(s), "account 20.00 0.00;");
    EXPECT_EQ(
        value<std::string>("SELECT note FROM ar_transactions WHERE kind = 'credit' AND account_local_id = ?1", acct),
        "Masa 1 adisyon geri açıldı — cari yanlış");

    // This close is by card and charges the account nothing, so its reopen has nothing to reverse.
    // Crediting the first charge again would take the balance from 20 to -60.
    ASSERT_TRUE(close(s, "kart"));
    clock_.advance(1min);
    ASSERT_TRUE(reopen(s));
    EXPECT_EQ(fiscal_of(s, "void_sale")["ar_debit_reversed"], false);
    EXPECT_DOUBLE_EQ(value<double>("SELECT balance FROM ar_accounts WHERE local_id = ?1", acct), 20);
    EXPECT_EQ(count("SELECT COUNT(*) FROM ar_transactions WHERE kind = 'credit' AND account_local_id = ?1", acct), 1);
}

// A close before the day's opening belongs to an earlier Z; one after it is reopened.
TEST_F(BillUndo, ReopenWithinTheOpenDayOnly) {
    const auto after = bill(100);
    ASSERT_TRUE(close(after, "nakit"));
    ASSERT_TRUE(reopen(after));
    // The instant of the opening still counts as the open day; ReopenRefusals has the close one
    // second earlier, which is refused.
    const auto at_opening = bill(100);
    sql("UPDATE sessions SET status = 'closed', closed_at = '2026-03-01T06:00:00+00:00' WHERE local_id = ?1",
        at_opening);
    ASSERT_TRUE(reopen(at_opening));
}

// The unsent close is withdrawn with the payments it reports; while a push is sending it, the reopen is refused
// and the bill stays closed.
TEST_F(BillUndo, ReopenWaitsForThePushOfTheCloseRow) {
    const auto s = bill(100);
    ASSERT_TRUE(close(s, "kart"));
    // Set by hand to imitate a push that has taken the row and not yet finished. Withdrawing the
    // row at that moment could leave the cloud with a close that no longer exists here.
    sql("UPDATE sync_queue SET in_flight = 1 WHERE entity_local_id = ?1", s);
    auto done = reopen(s);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().full(),
              "Bu kayıt şu an buluta gönderiliyor — geri alınamadı; birkaç saniye bekleyip tekrar deneyin.");
    // The session, its payment, the fiscal record and the outbox are checked together, since a
    // refusal that changed just one of them would leave the records at odds.
    EXPECT_EQ(status_of(s), "closed");
    EXPECT_EQ(rows(s), "kart 100.00 0.00;");
    EXPECT_EQ(fiscal_count(s, "void_sale"), 0);
    EXPECT_EQ(outbox_rows(s, "session.reopen"), 0);
}

}  // namespace
}  // namespace tavolin::closing
