/*
 * Runs the payment intent functions against the database fixture: an intent is created from a list
 * of card legs, one per business, its legs are confirmed or unconfirmed, and the intent ends as
 * completed or cancelled. Tests mostly start from create(), change the intent through the
 * functions and read it back by uid or as the active intent of a scope and bill. The clock is
 * passed in, so a timestamp in a result tells which call wrote it. Where a state can't be reached
 * through the functions, a test writes rows or alters tables by SQL. The last test covers the card
 * weights of a bill, summed from its order lines.
 */
#include "core/pos/orders/payment_intents.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/util/ids.hpp"
#include "core/util/json.hpp"
#include "tests/core/pos/orders/orders_fixture.hpp"

namespace tavolin::orders {
namespace {

using store::testing::at;
using Legs = std::vector<IntentLeg>;

// Stored times spell the zone as +00:00 rather than Z, so this instant is expected as
// 2026-03-01T10:00:00+00:00. The three instants lie five minutes apart, which keeps 10:00, 10:05
// and 10:10 apart in every expectation.
const SysTime t1 = at("2026-03-01T10:00:00Z");
const SysTime t2 = at("2026-03-01T10:05:00Z");
const SysTime t3 = at("2026-03-01T10:10:00Z");

// Business 1 comes with the schema; business 2 is added.
class PaymentIntentsTest : public testing::OrdersFixture {
protected:
    // The base SetUp has to run first, because the insert needs the tables it provides.
    void SetUp() override {
        OrdersFixture::SetUp();
        sql("INSERT INTO businesses (id, name, short_code, color, is_active, sort_order, updated_at) "
            "VALUES (2, 'Tatlıcı', 'T', '#112233', 1, 1, '2026-01-01T00:00:00+00:00')");
    }

    // A failure is recorded without stopping the test, and a default intent is returned so that
    // nothing dereferences an empty result. Tests that expect a refusal call payment_intent_create
    // directly instead.
    PaymentIntent create(std::string_view scope, std::int64_t bill, const Legs& legs, SysTime now = t1) {
        auto p = payment_intent_create(conn(), scope, bill, legs, now);
        EXPECT_TRUE(p) << (p ? "" : p.error().full());
        return p ? *p : PaymentIntent{};
    }

    // The result has two layers: the outer one is empty when the read failed, the inner one when
    // no row has that uid. Both must hold a value before the double dereference.
    PaymentIntent by_uid(const std::string& uid) {
        auto p = payment_intent_by_uid(conn(), uid);
        EXPECT_TRUE(p && *p) << uid;
        return p && *p ? **p : PaymentIntent{};
    }

    std::string status_of(const std::string& uid) { return by_uid(uid).status; }

    // On a failed query the result is -1, which no COUNT can give, so the caller's comparison
    // fails as well.
    std::int64_t count(std::string_view text) {
        auto v = conn().query_value<std::int64_t>(text);
        EXPECT_TRUE(v && *v) << text;
        return v && *v ? **v : -1;
    }
};

// The text is "kart" followed by |business:cents for each leg, without sorting. Swapping two legs
// therefore gives another fingerprint, in line with create, which treats a reordered list as a
// different one.
TEST(PaymentIntentFingerprint, ListsTheLegsInTheOrderGiven) {
    EXPECT_EQ(payment_intent_fingerprint(Legs{{1, 1500}, {2, 2500}}), "kart|1:1500|2:2500");
    EXPECT_EQ(payment_intent_fingerprint(Legs{{2, 2500}, {1, 1500}}), "kart|2:2500|1:1500");
    // Ids are written as they come; the fingerprint does no validation, so a negative business id
    // passes straight through.
    EXPECT_EQ(payment_intent_fingerprint(Legs{{-3, 7}}), "kart|-3:7");
}

TEST_F(PaymentIntentsTest, ANewIntentReadsBackWithItsLegsInTheOrderGivenAndItsCamelCaseForm) {
    // Business 2 goes first on purpose: had the legs been sorted by business id anywhere on the
    // way, the expectations below would fail.
    const PaymentIntent p = create("session", 5, Legs{{2, 2500}, {1, 1500}});
    EXPECT_TRUE(is_uuid(p.uid)) << p.uid;
    EXPECT_TRUE(std::none_of(p.uid.begin(), p.uid.end(), [](char ch) { return ch >= 'A' && ch <= 'Z'; })) << p.uid;
    const std::string expected =
        R"({"id":1,"uid":")" + p.uid +
        R"(","scope":"session","sessionLocalId":5,"orderLocalId":null,"method":"kart","status":"pending",)"
        R"("totalCents":4000,"legs":[)"
        R"({"businessId":2,"businessName":"Tatlıcı","shortCode":"T","color":"#112233","amountCents":2500,)"
        R"("status":"pending","confirmedAt":null,"confirmedByStaffId":null},)"
        R"({"businessId":1,"businessName":"İşletme 1","shortCode":"A","color":"#C2612D","amountCents":1500,)"
        R"("status":"pending","confirmedAt":null,"confirmedByStaffId":null}],)"
        R"("createdAt":"2026-03-01T10:00:00+00:00","updatedAt":"2026-03-01T10:00:00+00:00"})";
    // Comparing the whole text pins the key order as well as names and values. The literal id 1
    // relies on this being the first intent in the database, and totalCents is the sum of the
    // legs, 2500 + 1500 = 4000.
    EXPECT_EQ(json::write_ordered(nlohmann::ordered_json(p)), expected);
    // The fingerprint doesn't appear in the JSON form, so it is read from its column.
    auto fp = conn().query_value<std::string>("SELECT fingerprint FROM payment_intents WHERE id = ?1", p.id);
    ASSERT_TRUE(fp && *fp);
    EXPECT_EQ(**fp, "kart|2:2500|1:1500");
    // Each leg stores its zero-based position in the given list: business 2 at 0, business 1 at 1.
    // The subquery orders the rows before group_concat joins them.
    auto order = conn().query_value<std::string>(
        "SELECT group_concat(business_id || ':' || sort_order, ',') FROM "
        "(SELECT business_id, sort_order FROM payment_intent_legs ORDER BY id)");
    ASSERT_TRUE(order && *order);
    EXPECT_EQ(**order, "2:0,1:1");
}

TEST_F(PaymentIntentsTest, TheSameLegsReturnThePendingIntentUntouchedWithItsConfirmations) {
    const PaymentIntent first = create("session", 5, Legs{{1, 4000}, {2, 6000}});
    // The confirmation makes the pending intent differ from a fresh one, so the repeat below shows
    // whether create returns the stored intent or rebuilds it.
    auto confirmed = payment_intent_confirm(conn(), first.uid, 1, 7, t2);
    ASSERT_TRUE(confirmed) << confirmed.error().full();

    // Called at t3, so any write by the repeat would show as 10:10.
    const PaymentIntent again = create("session", 5, Legs{{1, 4000}, {2, 6000}}, t3);
    // Compared with the confirmed state and not with first, whose leg was still pending and whose
    // update time was t1.
    EXPECT_EQ(again, *confirmed);
    EXPECT_EQ(again.created_at, "2026-03-01T10:00:00+00:00");
    EXPECT_EQ(again.updated_at, "2026-03-01T10:05:00+00:00") << "nothing written by the repeat";
    EXPECT_EQ(again.legs[0].status, "confirmed");
    EXPECT_EQ(count("SELECT COUNT(*) FROM payment_intents"), 1);
}

TEST_F(PaymentIntentsTest, AnotherLegListCancelsThePendingIntentOfThatScopeAndBillOnly) {
    struct Case {
        const char* what;
        const char* scope;
        std::int64_t bill;
        Legs legs;
        // True when the new intent must replace the one of session bill 5; when false, both stay
        // pending side by side.
        bool cancels;
    };
    // Reuse needs the same scope, bill and ordered legs. The second case keeps the total at 10000
    // and only swaps the legs, and still replaces the intent; the last one has identical legs and
    // bill but another scope, and leaves it alone.
    const Case cases[] = {
        {"another card total", "session", 5, {{1, 4100}, {2, 6000}}, true},
        {"the same legs in another order", "session", 5, {{2, 6000}, {1, 4000}}, true},
        {"another bill", "session", 6, {{1, 100}}, false},
        {"the counter", "counter", 0, {{1, 100}}, false},
        {"the counter with the bill's very legs", "counter", 5, {{1, 4000}, {2, 6000}}, false},
    };
    for (const auto& c : cases) {
        // Both tables are emptied because a pending intent left by one case would be reused or
        // cancelled by the next case's create.
        sql("DELETE FROM payment_intents");
        sql("DELETE FROM payment_intent_legs");
        const PaymentIntent old = create("session", 5, Legs{{1, 4000}, {2, 6000}}, t1);
        // The second create runs at t2, so the cancellation of the old intent and the creation of
        // the new one carry the same time, 10:05.
        const PaymentIntent fresh = create(c.scope, c.bill, c.legs, t2);
        EXPECT_NE(fresh.uid, old.uid) << c.what;
        EXPECT_EQ(fresh.status, "pending") << c.what;
        EXPECT_EQ(fresh.created_at, "2026-03-01T10:05:00+00:00") << c.what;
        const PaymentIntent after = by_uid(old.uid);
        if (c.cancels) {
            EXPECT_EQ(after.status, "cancelled") << c.what;
            EXPECT_EQ(after.updated_at, "2026-03-01T10:05:00+00:00") << c.what;
            // Cancelling changes the status and time of the intent itself; its legs keep their own
            // status.
            EXPECT_EQ(after.legs, old.legs) << c.what << ": the legs stay as they were";
        } else {
            EXPECT_EQ(after, old) << c.what;
        }
        // Whatever the case, session bill 5 has one active intent: the fresh one if it replaced
        // the old, otherwise the old one.
        auto active = payment_intent_active(conn(), "session", 5);
        ASSERT_TRUE(active && *active) << c.what;
        EXPECT_EQ((*active)->uid, c.cancels ? fresh.uid : old.uid) << c.what;
    }
}

TEST_F(PaymentIntentsTest, AllCounterIntentsShareBillZero) {
    const PaymentIntent first = create("counter", 0, Legs{{1, 500}});
    // The counter has no bill of its own, so two different counter sales meet on bill 0 and the
    // later one cancels the earlier.
    const PaymentIntent second = create("counter", 0, Legs{{1, 700}}, t2);
    EXPECT_EQ(status_of(first.uid), "cancelled");
    auto active = payment_intent_active(conn(), "counter", 0);
    ASSERT_TRUE(active && *active);
    EXPECT_EQ((*active)->uid, second.uid);
    // Scope is part of the lookup: bill 0 under "session" finds nothing although the counter has a
    // pending intent on bill 0. Finding none is a success holding an empty optional, not an error.
    auto none = payment_intent_active(conn(), "session", 0);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

TEST_F(PaymentIntentsTest, TheNewestPendingIntentIsTheActiveOne) {
    // Two pending intents of one bill cannot come from the create path; written as rows, the newer one wins.
    sql("INSERT INTO payment_intents (uid, scope, session_local_id, status, total_cents, created_at, updated_at) "
        "VALUES ('u-1', 'session', 5, 'pending', 1, 't', 't'), ('u-2', 'session', 5, 'pending', 2, 't', 't'), "
        "('u-3', 'session', 5, 'completed', 3, 't', 't')");
    // All three rows carry the same created_at, so time can't decide between them. u-3 was
    // inserted last but is completed and is passed over, which leaves u-2 ahead of u-1.
    auto active = payment_intent_active(conn(), "session", 5);
    ASSERT_TRUE(active && *active);
    EXPECT_EQ((*active)->uid, "u-2");
    EXPECT_TRUE((*active)->legs.empty());
}

TEST_F(PaymentIntentsTest, AnEmptyLegListFailsBeforeAnyRead) {
    // This intent shows that the refusal comes before the step that would cancel it; otherwise a
    // bad call would cost the bill its open payment.
    const PaymentIntent pending = create("session", 5, Legs{{1, 4000}});
    auto empty = payment_intent_create(conn(), "session", 5, Legs{}, t2);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().full(), "ödeme bacağı yok (kart tutarı sıfır?)");
    EXPECT_EQ(status_of(pending.uid), "pending");

    // With the table gone, a query on it would give a database error. Getting the same refusal
    // text again shows that the check on the leg list comes first.
    sql("DROP TABLE payment_intents");
    auto without_table = payment_intent_create(conn(), "session", 5, Legs{}, t2);
    ASSERT_FALSE(without_table);
    EXPECT_EQ(without_table.error().full(), "ödeme bacağı yok (kart tutarı sıfır?)") << "nothing was read";
}

TEST_F(PaymentIntentsTest, CancellingChangesOnlyAPendingIntent) {
    const PaymentIntent pending = create("session", 5, Legs{{1, 4000}});
    ASSERT_TRUE(payment_intent_cancel(conn(), pending.uid, t2));
    EXPECT_EQ(by_uid(pending.uid).updated_at, "2026-03-01T10:05:00+00:00");

    const PaymentIntent done = create("session", 6, Legs{{1, 100}});
    // The leg must be confirmed before complete accepts the intent; a missing staff id is fine.
    ASSERT_TRUE(payment_intent_confirm(conn(), done.uid, 1, std::nullopt, t1));
    ASSERT_TRUE(payment_intent_complete(conn(), done.uid, 77, t1));
    // Both snapshots are taken before the repeated cancels at t3, so even a changed updated_at
    // would break the comparison.
    const PaymentIntent completed = by_uid(done.uid);
    const PaymentIntent cancelled = by_uid(pending.uid);

    // Cancel reports success for a completed, an already cancelled and an unknown uid alike. A
    // caller that needs to know whether anything was cancelled has to read the intent.
    for (const std::string& uid : {done.uid, pending.uid, std::string("yok-boyle-bir-uid")}) {
        EXPECT_TRUE(payment_intent_cancel(conn(), uid, t3)) << uid;
    }
    EXPECT_EQ(by_uid(done.uid), completed);
    EXPECT_EQ(by_uid(pending.uid), cancelled);
    auto unknown = payment_intent_by_uid(conn(), "yok-boyle-bir-uid");
    ASSERT_TRUE(unknown);
    EXPECT_FALSE(*unknown);
}

TEST_F(PaymentIntentsTest, ALegOfAGoneBusinessReadsAsUnassigned) {
    // Business 9 has no row at all and create still accepts it, while business 2 loses its row
    // after the intent is made. Both end at the same placeholders.
    const PaymentIntent p = create("counter", 0, Legs{{2, 300}, {9, 200}});
    sql("DELETE FROM businesses WHERE id = 2");
    // Name, short code and color are resolved when the intent is read, so deleting the business
    // changes how an existing leg looks. Its id and amount are the leg's own and survive.
    const PaymentIntent read = by_uid(p.uid);
    ASSERT_EQ(read.legs.size(), 2u);
    for (const auto& leg : read.legs) {
        EXPECT_EQ(leg.business_name, "Atanmamış") << leg.business_id;
        EXPECT_EQ(leg.short_code, "?") << leg.business_id;
        EXPECT_EQ(leg.color, "#888888") << leg.business_id;
    }
    EXPECT_EQ(read.legs[0].business_id, 2);
    EXPECT_EQ(read.legs[1].amount_cents, 200);
}

TEST_F(PaymentIntentsTest, AFailedLegReadGivesTheIntentWithoutLegs) {
    const PaymentIntent p = create("counter", 0, Legs{{1, 300}});
    // Renaming the table makes the read of the legs fail while the intent's own row stays
    // readable.
    sql("ALTER TABLE payment_intent_legs RENAME TO legs_elsewhere");
    auto read = payment_intent_by_uid(conn(), p.uid);
    ASSERT_TRUE(read && *read) << (read ? "none" : read.error().full());
    // The failure isn't reported, so a caller can't tell this result from an intent that has no
    // legs. The total still reads 300 because it comes from the intent's row and isn't summed from
    // legs.
    EXPECT_TRUE((*read)->legs.empty());
    EXPECT_EQ((*read)->total_cents, 300);
}

TEST_F(PaymentIntentsTest, ABusinessTwiceWritesNothingNewAndTheReplacedIntentStaysCancelled) {
    const PaymentIntent old = create("session", 5, Legs{{1, 4000}});
    // The third leg repeats business 1, so the unique constraint on intent and business is hit
    // only after the earlier legs could be written. The whole new intent has to be undone, not
    // just the last leg.
    auto twice = payment_intent_create(conn(), "session", 5, Legs{{1, 100}, {2, 50}, {1, 200}}, t2);
    ASSERT_FALSE(twice);
    EXPECT_NE(twice.error().full().find("UNIQUE constraint failed: payment_intent_legs.intent_id, "
                                        "payment_intent_legs.business_id"),
              std::string::npos)
        << twice.error().full();
    // One intent and one leg are left, both from the first create: the new intent's row and its
    // legs were rolled back.
    EXPECT_EQ(count("SELECT COUNT(*) FROM payment_intents"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM payment_intent_legs"), 1);
    // The cancellation isn't part of what is rolled back. After this failure the bill has no
    // pending intent, so a caller must create one again with a valid list.
    EXPECT_EQ(status_of(old.uid), "cancelled");
    // An open transaction left behind would break later work on the same connection.
    EXPECT_FALSE(conn().in_transaction());
    auto active = payment_intent_active(conn(), "session", 5);
    ASSERT_TRUE(active);
    EXPECT_FALSE(*active);
}

TEST_F(PaymentIntentsTest, ConfirmUnconfirmAndCompleteKeepTheirRules) {
    const PaymentIntent p = create("session", 5, Legs{{1, 4000}, {2, 6000}});
    // Legs keep the order given, so business 2 is found at legs[1] in the checks that follow.
    auto first = payment_intent_confirm(conn(), p.uid, 2, 7, t2);
    ASSERT_TRUE(first) << first.error().full();
    EXPECT_EQ(first->legs[1].confirmed_at, "2026-03-01T10:05:00+00:00");
    EXPECT_EQ(first->legs[1].confirmed_by_staff_id, 7);
    EXPECT_EQ(first->updated_at, "2026-03-01T10:05:00+00:00");

    // A second confirmation keeps the first time and cashier, but stamps the intent.
    auto second = payment_intent_confirm(conn(), p.uid, 2, 8, t3);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->legs[1], first->legs[1]);
    EXPECT_EQ(second->updated_at, "2026-03-01T10:10:00+00:00");

    // Only business 2 is confirmed here; the pending leg of business 1 is enough to refuse, and
    // the intent stays pending so that it can go on.
    auto not_all = payment_intent_complete(conn(), p.uid, 77, t3);
    ASSERT_FALSE(not_all);
    EXPECT_EQ(not_all.error().full(), "tüm işletmelerin POS çekimi onaylanmadan sipariş tamamlanamaz");
    EXPECT_EQ(status_of(p.uid), "pending");

    // Undoing clears the time and the cashier together with the status, so no trace of the earlier
    // confirmation is left on the leg.
    auto undone = payment_intent_unconfirm(conn(), p.uid, 2, t3);
    ASSERT_TRUE(undone);
    EXPECT_EQ(undone->legs[1].status, "pending");
    EXPECT_EQ(undone->legs[1].confirmed_at, std::nullopt);
    EXPECT_EQ(undone->legs[1].confirmed_by_staff_id, std::nullopt);
    ASSERT_TRUE(payment_intent_unconfirm(conn(), p.uid, 3, t3)) << "no leg for the business is no failure";

    // Staff is optional: a leg confirmed without one counts fully towards completion, and the
    // field stays null.
    ASSERT_TRUE(payment_intent_confirm(conn(), p.uid, 1, std::nullopt, t3));
    ASSERT_TRUE(payment_intent_confirm(conn(), p.uid, 2, std::nullopt, t3));
    auto done = payment_intent_complete(conn(), p.uid, 77, t3);
    ASSERT_TRUE(done) << done.error().full();
    EXPECT_EQ(done->status, "completed");
    EXPECT_EQ(done->order_local_id, 77);
    EXPECT_EQ(done->legs[0].confirmed_by_staff_id, std::nullopt);
}

TEST_F(PaymentIntentsTest, TheStepsRefuseWithTheirOwnTexts) {
    const PaymentIntent open = create("session", 5, Legs{{1, 4000}});
    const PaymentIntent cancelled = create("session", 6, Legs{{1, 100}});
    ASSERT_TRUE(payment_intent_cancel(conn(), cancelled.uid, t2));
    const PaymentIntent completed = create("counter", 0, Legs{{1, 100}});
    ASSERT_TRUE(payment_intent_confirm(conn(), completed.uid, 1, std::nullopt, t2));
    ASSERT_TRUE(payment_intent_complete(conn(), completed.uid, 77, t2));
    // A pending intent with no legs can't be made through create, which refuses an empty list, so
    // it is written as a row.
    sql("INSERT INTO payment_intents (uid, scope, session_local_id, status, total_cents, created_at, updated_at) "
        "VALUES ('legless', 'session', 9, 'pending', 0, 't', 't')");

    // The three helpers turn a result into its error text, or "ok", so that each refusal below is
    // a single comparison.
    const auto confirm = [&](const std::string& uid, std::int64_t business) {
        auto r = payment_intent_confirm(conn(), uid, business, std::nullopt, t3);
        return r ? std::string("ok") : r.error().full();
    };
    const auto unconfirm = [&](const std::string& uid) {
        auto r = payment_intent_unconfirm(conn(), uid, 1, t3);
        return r ? std::string("ok") : r.error().full();
    };
    // The order id is 88 here but 77 in the first completion, so an overwrite would show.
    const auto complete = [&](const std::string& uid) {
        auto r = payment_intent_complete(conn(), uid, 88, t3);
        return r ? std::string("ok") : r.error().full();
    };
    EXPECT_EQ(confirm("yok", 1), "ödeme kaydı bulunamadı");
    EXPECT_EQ(unconfirm("yok"), "ödeme kaydı bulunamadı");
    EXPECT_EQ(complete("yok"), "ödeme kaydı bulunamadı");
    EXPECT_EQ(confirm(open.uid, 3), "bu siparişte 3 numaralı işletme yok");
    EXPECT_EQ(confirm(cancelled.uid, 1), "bu ödeme akışı artık açık değil (cancelled)");
    EXPECT_EQ(confirm(completed.uid, 1), "bu ödeme akışı artık açık değil (completed)");
    // Unconfirm answers both closed states with the same text, while confirm names the status in
    // brackets.
    EXPECT_EQ(unconfirm(cancelled.uid), "tamamlanmış ödeme geri alınamaz");
    EXPECT_EQ(unconfirm(completed.uid), "tamamlanmış ödeme geri alınamaz");
    EXPECT_EQ(complete(cancelled.uid), "iptal edilmiş ödeme tamamlanamaz");
    // Having no legs doesn't count as having all of them confirmed.
    EXPECT_EQ(complete("legless"), "tüm işletmelerin POS çekimi onaylanmadan sipariş tamamlanamaz");
    // Completing twice succeeds, which lets a caller repeat the step. The repeat writes nothing:
    // order id 77 and the time 10:05 of the first completion stay.
    EXPECT_EQ(complete(completed.uid), "ok");
    EXPECT_EQ(by_uid(completed.uid).order_local_id, 77) << "a repeated complete keeps the first order id";
    EXPECT_EQ(by_uid(completed.uid).updated_at, "2026-03-01T10:05:00+00:00");
    EXPECT_EQ(by_uid(cancelled.uid).updated_at, "2026-03-01T10:05:00+00:00");
}

TEST_F(PaymentIntentsTest, ABillWeighsItsLiveLinesOfLiveOrdersPerBusiness) {
    const std::int64_t bill = add_session(add_table(4));
    const std::int64_t other = add_session(add_table(5));
    const std::int64_t live = add_order(bill, 0, 0);
    const std::int64_t voided = add_order(bill, 0, 0, "void");
    const std::int64_t elsewhere = add_order(other, 0, 0);
    // The total is bound to both unit_price and line_total, which fits because the quantity is 1.
    const auto line = [&](std::int64_t order, std::int64_t business, double total, std::string_view status) {
        sql("INSERT INTO order_items (order_local_id, name_snapshot, qty, unit_price, line_total, business_id, "
            "status) VALUES (?1, 'x', 1, ?2, ?2, ?3, ?4)",
            order, total, business, status);
    };
    // These rows cover what must be left out: a void line (99), live lines of a void order (40
    // each) and a line of another bill (5). Business 3 has lines only in the void order, so it
    // must not appear at all.
    line(live, 2, 0.1, "pending");
    line(live, 2, 0.2, "served");  // summed in lira, then rounded once: 30 cents, not 0.30000000000000004 × 100
    line(live, 1, 12.5, "pending");
    line(live, 1, 99, "void");
    line(voided, 1, 40, "pending");
    line(voided, 3, 40, "pending");
    line(elsewhere, 1, 5, "pending");
    auto weights = session_card_weights(conn(), bill);
    ASSERT_TRUE(weights) << weights.error().full();
    // Business 1 gets 12.5 lira, 1250 cents, and is listed first although the lines of business 2
    // were written first.
    EXPECT_EQ(*weights, (std::vector<BusinessWeight>{{1, 1250}, {2, 30}}));

    // An unknown bill gives an empty list and no error.
    auto nothing = session_card_weights(conn(), 999);
    ASSERT_TRUE(nothing);
    EXPECT_TRUE(nothing->empty());
}

}  // namespace
}  // namespace tavolin::orders
