/*
 * Checks how a bill's total is divided among cash, card and meal card, how stored payments are
 * summed and matched against a repeated charge, and what goes into the queue when a bill closes.
 * The split tests are pure calculations with no database. The BillPayments tests write sessions
 * and payments straight into the fixture's database, then read them back through the status,
 * breakdown and outbox functions. JSON is compared as exact text, so field order and number format
 * are part of what is checked.
 */
#include "core/pos/closing/payments.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <vector>

#include "core/pos/closing/close_outbox.hpp"
#include "core/pos/orders/session_view.hpp"
#include "core/pos/outbox/outbox.hpp"
#include "tests/core/pos/closing/closing_fixture.hpp"

namespace tavolin::closing {
namespace {

using namespace std::chrono_literals;
using store::testing::at;

TEST(PaymentSplit, ByMethodAmountsAndLines) {
    const std::optional<double> none;
    // The lines add up to the total of 100 in all four lists; they differ in which lines name a
    // payment method.
    const std::vector<SplitLine> unmarked = {{60, std::nullopt}, {40, std::nullopt}};
    const std::vector<SplitLine> marked = {{60, "nakit"}, {40, "kart"}};
    const std::vector<SplitLine> half = {{60, "nakit"}, {40, std::nullopt}};
    const std::vector<SplitLine> meal = {{60, "nakit"}, {40, "meal_card"}};
    const struct {
        const char* method;
        std::optional<double> cash, card, meal;
        const std::vector<SplitLine>* lines;
        PaymentSplit split;
        const char* error;
    } cases[] = {
        {"kart", none, none, none, &unmarked, {0, 100, 0}, nullptr},
        {"nakit", 5.0, none, none, &unmarked, {100, 0, 0}, nullptr},
        {"meal_card", none, none, none, &unmarked, {0, 0, 100}, nullptr},
        {"havale", none, none, none, &unmarked, {}, "gecersiz odeme yontemi: havale"},
        {"parcali", 30.0, none, none, &unmarked, {30, 70, 0}, nullptr},
        {"parcali",
         30.0,
         60.0,
         none,
         &unmarked,
         {},
         "parcali odeme tutari uyusmuyor: nakit(30) + kart(60) + yemek(0) != ara toplam(100)"},
        {"parcali", none, 25.5, 20.0, &unmarked, {54.5, 25.5, 20}, nullptr},
        {"parcali", none, none, 20.0, &unmarked, {0, 80, 20}, nullptr},
        {"parcali",
         120.0,
         none,
         none,
         &unmarked,
         {},
         "odeme dagilimi gecersiz/negatif olamaz: nakit(120.00) / kart(-20.00) / yemek(0.00)"},
        {"parcali", none, none, none, &marked, {60, 40, 0}, nullptr},
        {"parcali", none, none, none, &unmarked, {}, "parcali odemede nakit, kart veya yemek karti tutari verilmeli"},
        {"parcali", none, none, none, &half, {}, "parcali (kalem-bazli) odemede her kalemin pay_method'u olmali"},
        {"parcali", none, none, none, &meal, {}, "gecersiz kalem odeme yontemi: meal_card"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        auto split =
            validate_payment_split(c.method, 100, c.cash, c.card, c.meal, std::span<const SplitLine>(*c.lines));
        if (c.error) {
            ASSERT_FALSE(split);
            EXPECT_EQ(split.error().full(), c.error);
        } else {
            ASSERT_TRUE(split) << split.error().full();
            EXPECT_EQ(*split, c.split);
        }
    }
}

// The order lines as the interface sends them: the line total of the money rules, modifiers included.
TEST(PaymentSplit, FromOrderLines) {
    // A type local to this test, so the call works on any line type with suitable members, not
    // just on SplitLine.
    struct Line {
        std::int64_t qty;
        double unit_price;
        std::vector<orders::SelectedModifier> modifiers;
        std::optional<std::string> pay_method;
    };
    // The modifier's 2.5 is added to the unit price before multiplying: 2 x (10 + 2.5) = 25 in
    // cash, and 1 x 5 = 5 by card, which together match the total of 30.
    const std::vector<Line> lines = {{2, 10, {{"Ekstra", 2.5, std::nullopt, std::nullopt, 1}}, "nakit"},
                                     {1, 5, {}, "kart"}};
    auto split =
        validate_payment_split("parcali", 30, std::nullopt, std::nullopt, std::nullopt, std::span<const Line>(lines));
    ASSERT_TRUE(split) << split.error().full();
    EXPECT_EQ(*split, (PaymentSplit{25, 5, 0}));
}

TEST(PaymentSplit, NormalizePayMethod) {
    // "parcali" becomes a single method when one part alone has money in it. A part of 0.005
    // counts as nothing, so 99.995 by card gives "kart". With all parts at zero it stays
    // "parcali", and a method other than "parcali" is returned as it is.
    const struct {
        const char* method;
        double cash, card, meal;
        const char* out;
    } cases[] = {
        {"parcali", 100, 0, 0, "nakit"},   {"parcali", 0, 100, 0, "kart"},    {"parcali", 0, 0, 100, "meal_card"},
        {"parcali", 50, 50, 0, "parcali"}, {"parcali", 0, 50, 50, "parcali"}, {"parcali", 0.005, 99.995, 0, "kart"},
        {"parcali", 0, 0, 0, "parcali"},   {"kart", 100, 0, 0, "kart"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalize_pay_method(c.method, c.cash, c.card, c.meal), c.out) << c.cash << " " << c.card;
    }
}

class BillPayments : public testing::ClosingFixture {
protected:
    // Takes created_at as plain text, so a test can store a time of any age, or one that is no
    // time at all.
    void paid_at(std::int64_t s, const char* method, double amount, const std::string& created_at) {
        sql("INSERT INTO session_payments (session_local_id, method, amount, created_at, settled_day) "
            "VALUES (?1, ?2, ?3, ?4, '2026-03-01')",
            s, method, amount, created_at);
    }
};

TEST_F(BillPayments, DuplicateChargeWindow) {
    const SysTime now = at("2026-03-01T10:00:00Z");
    // The default window is 180 seconds with the end included: 180 is a duplicate, 181 is not. A
    // window passed in replaces it, also with its end included. Amounts may differ by less than a
    // kuruş, so 50.004 matches 50 and 50.01 does not. A payment dated in the future does not
    // match.
    const struct {
        const char* method;
        double stored;
        std::int64_t age_sec;
        const char* asked_method;
        double asked;
        std::optional<std::int64_t> window;
        bool duplicate;
    } cases[] = {
        {"kart", 50, 179, "kart", 50, std::nullopt, true},
        {"kart", 50, 180, "kart", 50, std::nullopt, true},
        {"kart", 50, 181, "kart", 50, std::nullopt, false},
        {"kart", 50, 10, "kart", 50.004, std::nullopt, true},
        {"kart", 50, 10, "kart", 50.01, std::nullopt, false},
        {"nakit", 50, 10, "kart", 50, std::nullopt, false},
        {"kart", 50, 30, "kart", 50, 20, false},
        {"kart", 50, 30, "kart", 50, 30, true},
        {"kart", 50, -5, "kart", 50, std::nullopt, false},
        {"kart", -50, 10, "kart", -50, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.age_sec);
        const auto s = bill(100);
        paid_at(s, c.method, c.stored, format_rfc3339(now - std::chrono::seconds(c.age_sec)));
        // Same method and amount, but an unreadable time. It must be skipped without an error; if
        // it counted, the case aged 181 seconds would come out as a duplicate.
        paid_at(s, c.method, c.stored, "dün");
        auto dup = check_duplicate_charge(conn(), s, c.asked_method, c.asked, c.window, now);
        ASSERT_TRUE(dup) << dup.error().full();
        EXPECT_EQ(*dup, c.duplicate);
    }
}

TEST_F(BillPayments, StatusAndBreakdown) {
    const auto s = bill(100);
    sql("UPDATE sessions SET total = 100 WHERE local_id = ?1", s);
    // More than the bill's total; the status reports it cut to 100. Together with the 20 prepaid
    // the bill is overpaid, and remaining stops at 0 instead of going negative.
    set_online_paid(s, 130);
    pay_earlier(s, "kart", 20);
    // Reading the status does not close the bill, even with nothing remaining.
    auto status = session_payment_status(conn(), s, clock_.now());
    ASSERT_TRUE(status);
    EXPECT_EQ(nlohmann::ordered_json(*status).dump(),
              R"({"total":100.0,"online_paid":100.0,"prepaid":20.0,"remaining":0.0,"closed":false})");

    const auto b = bill(100);
    pay_earlier(b, "kart", 20);
    pay_earlier(b, "kart", -5);
    pay_earlier(b, "nakit", 30);
    sql("INSERT INTO session_payments (session_local_id, method, amount, created_at, settled_day, meal_card_provider) "
        "VALUES (?1, 'meal_card', 10, 'x', 'y', 'Ticket')",
        b);
    // Payments are summed by method, with refunds taken off: 20 - 5 = 15 by card. The entries come
    // sorted by method, not in the order they were stored.
    auto breakdown = session_payment_breakdown(conn(), b);
    ASSERT_TRUE(breakdown);
    EXPECT_EQ(nlohmann::ordered_json(*breakdown).dump(),
              R"([{"method":"kart","amount":15.0,"meal_card_provider":null},)"
              R"({"method":"meal_card","amount":10.0,"meal_card_provider":"Ticket"},)"
              R"({"method":"nakit","amount":30.0,"meal_card_provider":null}])");
    EXPECT_EQ(*session_distinct_methods(conn(), b), 3);
    auto missing = session_payment_status(conn(), 999, clock_.now());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().full(), "adisyon bulunamadi: 999");
}

// The "session.close" row: the bill's totals and payments, with its business day and closing time; each call a
// row of its own under a new key.
TEST_F(BillPayments, SessionCloseOutboxRow) {
    const auto s = bill(100);
    pay_earlier(s, "nakit", 100);
    // The settled day is the day before the closing date, so the payload must take it from the row
    // and not derive it from closed_at.
    sql("UPDATE sessions SET status = 'closed', subtotal = 100, total = 100, closed_at = '2026-03-01T10:00:00+00:00', "
        "settled_day = '2026-02-28', server_id = 77 WHERE local_id = ?1",
        s);
    // Called twice on purpose: the second call must add another row, not find and reuse the first.
    ASSERT_TRUE(enqueue_session_close(conn(), s, clock_.now()));
    ASSERT_TRUE(enqueue_session_close(conn(), s, clock_.now()));
    auto stmt = conn().prepare(
        "SELECT payload_json, idempotency_key, entity_type, entity_local_id, operation FROM sync_queue "
        "WHERE operation = 'session.close' ORDER BY id");
    ASSERT_TRUE(stmt);
    std::vector<std::string> keys;
    while (*stmt->step()) {
        auto payload = json::Json::parse(*stmt->get<std::string>(0));
        const std::string key = *stmt->get<std::string>(1);
        keys.push_back(key);
        EXPECT_EQ(*stmt->get<std::string>(2), "session");
        EXPECT_EQ(*stmt->get<std::int64_t>(3), s);
        // The key differs from row to row, so it is taken out before the text is compared and
        // checked separately after the loop.
        payload.erase("idempotency_key");
        EXPECT_EQ(json::write_compact_sorted(payload),
                  R"({"closed_at":"2026-03-01T10:00:00+00:00","local_session_id":1,"order_count":1,)"
                  R"("payment_breakdown":[{"amount":100.0,"meal_card_provider":null,"method":"nakit"}],)"
                  R"("service_charge":0.0,"session_ref":{"local":1,"server":77},"settled_day":"2026-02-28",)"
                  R"("subtotal":100.0,"total":100.0})");
    }
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_NE(keys[0], keys[1]);

    // Both fields are set from the bill's row, replacing what the body held: "x" becomes null
    // because this bill is still open. Other fields are kept. An unknown bill or a body that is
    // not valid JSON is an error.
    auto attached = attach_settled_day(conn(), bill(5), R"({"a":1,"settled_day":"x"})");
    ASSERT_TRUE(attached);
    EXPECT_EQ(*attached, R"({"a":1,"closed_at":null,"settled_day":null})");
    EXPECT_FALSE(attach_settled_day(conn(), 999, "{}"));
    EXPECT_FALSE(attach_settled_day(conn(), s, "{nope"));
}

// A bill the cloud does not know: a null server; one entry per method and provider, a method's payments with the
// same provider summed; a voided order not counted; whole amounts with a fraction part.
TEST_F(BillPayments, SessionCloseBodyOfAnUnknownBill) {
    const auto s = bill(150);
    // Voided, so order_count below stays at 1.
    add_order(s, 20, 20, "void");
    sql("UPDATE sessions SET status = 'closed', subtotal = 150, total = 150, closed_at = '2026-03-01T11:00:00+00:00' "
        "WHERE local_id = ?1",
        s);
    pay_earlier(s, "nakit", 30);
    pay_earlier(s, "nakit", 30.5);
    // The provider that appears twice is summed to 2 x 29.75 = 59.5, while the other keeps its own
    // entry of 29.75.
    for (const char* provider : {"Ticket", "Sodexo", "Ticket"}) {
        sql("INSERT INTO session_payments (session_local_id, method, amount, created_at, settled_day, "
            "meal_card_provider) VALUES (?1, 'meal_card', 29.75, 'x', 'y', ?2)",
            s, provider);
    }
    auto view = orders::session_view(conn(), s, clock_.now());
    ASSERT_TRUE(view) << view.error().full();
    // Takes the key from the caller and puts it in the body. Unlike the queued row in the test
    // above, this body has no settled_day.
    auto body = session_close_sync_payload(conn(), *view, "k-1");
    ASSERT_TRUE(body) << body.error().full();
    EXPECT_EQ(*body, R"({"closed_at":"2026-03-01T11:00:00+00:00","idempotency_key":"k-1","local_session_id":1,)"
                     R"("order_count":1,"payment_breakdown":[)"
                     R"({"amount":29.75,"meal_card_provider":"Sodexo","method":"meal_card"},)"
                     R"({"amount":59.5,"meal_card_provider":"Ticket","method":"meal_card"},)"
                     R"({"amount":60.5,"meal_card_provider":null,"method":"nakit"}],)"
                     R"("service_charge":0.0,"session_ref":{"local":1,"server":null},"subtotal":150.0,"total":150.0})");
}

}  // namespace
}  // namespace tavolin::closing
