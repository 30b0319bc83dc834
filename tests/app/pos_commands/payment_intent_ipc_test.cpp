// Card payment intents over loopback from the running program, on a device with two businesses, a logged-in
// manager and two table bills written into its file beforehand.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/pos/staff/staff.hpp"
#include "core/pos/store/open.hpp"
#include "tests/support/headless_process.hpp"

namespace {

using Json = nlohmann::ordered_json;
using tavolin::test::HeadlessProcess;
using tavolin::test::TempHome;

// Bill 5: live lines of 20.00 on business 1 and 30.00 on business 2, a void line and a void order beside them.
// Bill 6: 10.00 on business 1.
constexpr const char* kSeed = R"sql(
INSERT INTO businesses (id, name, short_code, color, is_active, sort_order, updated_at)
    VALUES (2, 'Tatlıcı', 'T', '#112233', 1, 1, '2026-01-01T00:00:00+00:00');
INSERT INTO tables (id, table_no, label, updated_at) VALUES (4, '4', 'Bahçe', '2026-01-01T00:00:00+00:00');
INSERT INTO sessions (local_id, table_id, table_no, status, opened_at)
    VALUES (5, 4, '4', 'open', '2026-01-01T10:00:00+00:00'), (6, 4, '4', 'open', '2026-01-01T10:00:00+00:00');
INSERT INTO orders (local_id, session_local_id, table_id, local_order_no, local_order_ref, status, subtotal, total,
                    created_at)
    VALUES (1, 5, 4, 1, 'A-1', 'sent', 50, 50, '2026-01-01T10:05:00+00:00'),
           (2, 5, 4, 2, 'A-2', 'void', 40, 40, '2026-01-01T10:06:00+00:00'),
           (3, 6, 4, 3, 'A-3', 'sent', 10, 10, '2026-01-01T10:07:00+00:00');
INSERT INTO order_items (order_local_id, name_snapshot, qty, unit_price, line_total, business_id, status)
    VALUES (1, 'Kebap', 1, 20, 20, 1, 'pending'), (1, 'Künefe', 1, 30, 30, 2, 'pending'),
           (1, 'İade', 1, 99, 99, 2, 'void'), (2, 'Çorba', 1, 40, 40, 1, 'pending'),
           (3, 'Çay', 1, 10, 10, 1, 'pending');
)sql";

// Shortens the legs to text such as "1:4000 confirmed,2:6000 pending": business, cents, status, in
// the order of the answer. One comparison thus checks the number of legs, their order, amounts and
// states, and an intent without legs gives empty text.
std::string legs_of(const Json& intent) {
    std::string out;
    for (const auto& leg : intent["legs"]) {
        if (!out.empty()) out += ",";
        out += std::to_string(leg["businessId"].get<std::int64_t>()) + ":" +
               std::to_string(leg["amountCents"].get<std::int64_t>()) + " " + leg["status"].get<std::string>();
    }
    return out;
}

// Follows the counter's intent from opening to completion, then the intents of two bills through
// replacement and cancellation. It ends with the stored rows, so steps that were refused on the
// way must not have left any. Later checks depend on intents opened earlier, which makes the order
// of the blocks part of the test.
TEST(PaymentIntentIpc, IntentsAreOpenedConfirmedAndCompletedPerBusiness) {
    TempHome home;
    const auto data = home.path() / ".config/Tavolin/Vodadez/config";
    std::filesystem::create_directories(data);
    std::int64_t manager = 0;
    {
        auto db = tavolin::store::open_pos_db(data / "sorvata_pos.db");
        ASSERT_TRUE(db) << db.error().full();
        auto hash = tavolin::staff::hash_pin("2468");
        ASSERT_TRUE(hash);
        // The seed and the manager go in through one unit of work, and a failing seed returns its
        // error before the insert is tried.
        auto made = db->with_unit([&](tavolin::store::Connection& c) -> tavolin::Status {
            if (auto s = c.exec(kSeed); !s) return s;
            auto s = c.execute(
                "INSERT INTO staff (name, pin_hash, role, is_active, created_at) "
                "VALUES ('Müdür', ?1, 'yonetici', 1, '2026-01-01T00:00:00+00:00')",
                *hash);
            // Read directly after the insert on the same connection, since another insert would
            // replace the value.
            manager = c.last_insert_rowid();
            return s;
        });
        ASSERT_TRUE(made) << made.error().full();
    }
    HeadlessProcess program(TAVOLIN_HEADLESS_PATH, home.path());
    ASSERT_TRUE(program.wait_ready()) << program.line();
    ASSERT_TRUE(program.invoke("pos_staff_login", {{"staffId", manager}, {"pin", "2468"}}).contains("ok"));

    // The counter: 30.00 and 10.00 on business 1, 60.00 on business 2.
    const nlohmann::json counter = {{"items",
                                     {{{"name", "Çorba"}, {"qty", 1}, {"unit_price", 30}, {"business_id", 1}},
                                      {{"name", "Su"}, {"qty", 2}, {"unit_price", 5}, {"business_id", 1}},
                                      {{"name", "Baklava"}, {"qty", 1}, {"unit_price", 60}, {"business_id", 2}}}},
                                    {"cardTotal", 100}};
    // The basket adds up to the card total: 30 + 2 x 5 = 40 on business 1 and 60 on business 2,
    // together 100. In cents the legs are 4000 and 6000.
    const Json opened = program.invoke("pos_payment_intent_open_counter", counter);
    ASSERT_TRUE(opened.contains("ok")) << opened.dump();
    const Json intent = opened["ok"];
    // The uid and the time differ from run to run, so they are taken from the answer and put back
    // into the expected text. Everything else is compared literally, including the order of keys,
    // the session id of 0 for the counter, and an updatedAt equal to createdAt.
    const std::string uid = intent["uid"];
    const std::string created = intent["createdAt"];
    EXPECT_EQ(intent.dump(),
              R"({"id":1,"uid":")" + uid +
                  R"(","scope":"counter","sessionLocalId":0,"orderLocalId":null,"method":"kart","status":"pending",)"
                  R"("totalCents":10000,"legs":[)"
                  R"({"businessId":1,"businessName":"İşletme 1","shortCode":"A","color":"#C2612D",)"
                  R"("amountCents":4000,"status":"pending","confirmedAt":null,"confirmedByStaffId":null},)"
                  R"({"businessId":2,"businessName":"Tatlıcı","shortCode":"T","color":"#112233",)"
                  R"("amountCents":6000,"status":"pending","confirmedAt":null,"confirmedByStaffId":null}],)"
                  R"("createdAt":")" +
                  created + R"(","updatedAt":")" + created + R"("})");

    const auto confirm = [&](const std::string& u, std::int64_t business) {
        return program.invoke("pos_payment_intent_confirm", {{"uid", u}, {"businessId", business}});
    };
    const auto complete = [&](const std::string& u, std::int64_t order) {
        return program.invoke("pos_payment_intent_complete", {{"uid", u}, {"orderLocalId", order}});
    };

    const Json first = confirm(uid, 1)["ok"];
    EXPECT_EQ(first["legs"][0]["confirmedByStaffId"], manager) << first.dump();
    // Kept so that a repeated confirmation can be shown to leave the first time in place.
    const std::string confirmed_at = first["legs"][0]["confirmedAt"];

    // Opening the same basket with the same card total returns the intent that is already pending,
    // with its uid and its confirmed leg. A new intent at this point would lose a confirmation
    // that was already recorded.
    const Json again = program.invoke("pos_payment_intent_open_counter", counter)["ok"];
    EXPECT_EQ(again["uid"], uid);
    EXPECT_EQ(again["createdAt"], created);
    EXPECT_EQ(legs_of(again), "1:4000 confirmed,2:6000 pending") << "the confirmation is kept";

    // Business 2 is still pending, so completion is refused; the next check shows that the refusal
    // left the intent's status as it was.
    EXPECT_EQ(complete(uid, 77).dump(), R"({"err":"tüm işletmelerin POS çekimi onaylanmadan sipariş tamamlanamaz"})");
    EXPECT_EQ(program.invoke("pos_payment_intent_active", {{"scope", "counter"}})["ok"]["status"], "pending");
    // Business 3 has no leg in this intent, so there is nothing to confirm for it.
    EXPECT_EQ(confirm(uid, 3).dump(), R"({"err":"bu siparişte 3 numaralı işletme yok"})");
    EXPECT_EQ(confirm(uid, 1)["ok"]["legs"][0]["confirmedAt"], confirmed_at) << "the first confirmation's time";
    EXPECT_EQ(legs_of(confirm(uid, 2)["ok"]), "1:4000 confirmed,2:6000 confirmed");

    const Json done = complete(uid, 77);
    EXPECT_EQ(done["ok"]["status"], "completed") << done.dump();
    EXPECT_EQ(done["ok"]["orderLocalId"], 77);
    // Completing a second time succeeds but keeps the first order, 77, and ignores 88. A repeated
    // call therefore cannot move the payment to another order.
    EXPECT_EQ(complete(uid, 88)["ok"]["orderLocalId"], 77);
    // Completion is final: a leg can no longer be taken back.
    EXPECT_EQ(program.invoke("pos_payment_intent_unconfirm", {{"uid", uid}, {"businessId", 1}}).dump(),
              R"({"err":"tamamlanmış ödeme geri alınamaz"})");
    // A completed intent no longer counts as active. Passing a session id of 0 names the counter,
    // the same scope that the earlier call reached without it.
    EXPECT_EQ(program.invoke("pos_payment_intent_active", {{"scope", "counter"}, {"sessionLocalId", 0}}).dump(),
              R"({"ok":null})");

    // Bills: the void line and the void order weigh nothing; each bill keeps its own intent.
    const auto open_bill = [&](std::int64_t bill, double total) {
        return program.invoke("pos_payment_intent_open_session", {{"sessionLocalId", bill}, {"cardTotal", total}});
    };
    // 20 and 30 make the card total of 50. The void line of 99 would have raised business 2, and
    // the void order of 40 would have raised business 1, so legs of 2000 and 3000 show that both
    // were left out.
    const Json bill5 = open_bill(5, 50)["ok"];
    EXPECT_EQ(legs_of(bill5), "1:2000 pending,2:3000 pending") << bill5.dump();
    EXPECT_EQ(bill5["scope"], "session");
    EXPECT_EQ(bill5["sessionLocalId"], 5);
    EXPECT_EQ(legs_of(open_bill(6, 10)["ok"]), "1:1000 pending");
    // The first counter intent is completed, so the same basket now opens a new one. It stays
    // pending to the end and appears in the final list of rows.
    ASSERT_TRUE(program.invoke("pos_payment_intent_open_counter", counter).contains("ok"));
    const Json still = program.invoke("pos_payment_intent_active", {{"scope", "session"}, {"sessionLocalId", 5}});
    EXPECT_EQ(still["ok"], bill5) << "untouched by bill 6 and the counter";

    // A card total of nothing opens nothing and leaves the pending intent as it was.
    for (const double nothing : {0.0, -5.0, 0.004}) {
        // 0.004 is above zero but rounds to 0 cents, so it is refused like 0 and -5. The raw
        // string has the delimiter x because the text itself contains a closing parenthesis
        // followed by a quote, which would end a plain one.
        EXPECT_EQ(open_bill(5, nothing).dump(), R"x({"err":"ödeme bacağı yok (kart tutarı sıfır?)"})x") << nothing;
    }
    // The card total is fine here, but a bill without lines gives no business to charge, so the
    // answer is the same error.
    EXPECT_EQ(open_bill(999, 50).dump(), R"x({"err":"ödeme bacağı yok (kart tutarı sıfır?)"})x") << "no lines";
    EXPECT_EQ(program.invoke("pos_payment_intent_active", {{"scope", "session"}, {"sessionLocalId", 5}})["ok"], bill5);

    // Another card total replaces it.
    const Json replaced = open_bill(5, 60.125)["ok"];
    EXPECT_NE(replaced["uid"], bill5["uid"]);
    EXPECT_EQ(replaced["totalCents"], 6013) << "half a cent rounds away from zero";
    // Replacing the intent cancelled the old one. Its uid is still found, so the answer names its
    // state, unlike the unknown uid below, which is reported as not found.
    EXPECT_EQ(confirm(bill5["uid"], 1).dump(), R"x({"err":"bu ödeme akışı artık açık değil (cancelled)"})x");
    EXPECT_EQ(complete(bill5["uid"], 5).dump(), R"({"err":"iptal edilmiş ödeme tamamlanamaz"})");
    EXPECT_EQ(confirm("yok", 1).dump(), R"({"err":"ödeme kaydı bulunamadı"})");

    EXPECT_EQ(program.invoke("pos_payment_intent_cancel", {{"uid", replaced["uid"]}}).dump(), R"({"ok":null})");
    // Cancelling an unknown uid succeeds quietly, while confirming one is an error. A cancel can
    // thus be sent without knowing whether the intent exists.
    EXPECT_EQ(program.invoke("pos_payment_intent_cancel", {{"uid", "yok"}}).dump(), R"({"ok":null})");
    EXPECT_EQ(program.invoke("pos_payment_intent_active", {{"scope", "session"}, {"sessionLocalId", 5}}).dump(),
              R"({"ok":null})");

    // Arguments are checked before the body; the locked screen refuses every intent command.
    EXPECT_NE(program.invoke("pos_payment_intent_open_session", {{"sessionLocalId", 5}}).dump().find("cardTotal"),
              std::string::npos);
    // 1.5 is not a whole number, so the argument is refused by name before the state of the intent
    // matters; this one is already completed.
    EXPECT_NE(
        program.invoke("pos_payment_intent_confirm", {{"uid", uid}, {"businessId", 1.5}}).dump().find("businessId"),
        std::string::npos);
    ASSERT_TRUE(program.invoke("pos_staff_lock").contains("ok"));
    // The variable holds a refusal. Bill 6 keeps the pending intent it had before the lock, as the
    // final rows show.
    const Json pending = program.invoke("pos_payment_intent_open_session", {{"sessionLocalId", 6}, {"cardTotal", 10}});
    EXPECT_EQ(pending.dump(), R"({"err":"Ekran kilitli. Devam etmek için PIN ile giriş yapın."})");

    ASSERT_TRUE(program.stop(SIGTERM).has_value());
    auto db = tavolin::store::open_pos_db(data / "sorvata_pos.db");
    ASSERT_TRUE(db) << db.error().full();
    auto row = db->with_unit([](tavolin::store::Connection& c) {
        // The inner query sorts by id, so the joined text lists the intents in the order they were
        // created. The part after the bar counts queue entries that mention intents; 0 means that
        // intents are not queued for sync.
        return c.query_value<std::string>(
            "SELECT (SELECT group_concat(scope || ' ' || session_local_id || ' ' || status, ',') FROM "
            "(SELECT * FROM payment_intents ORDER BY id)) || '|' || (SELECT COUNT(*) FROM sync_queue WHERE "
            "entity_type LIKE '%intent%' OR operation LIKE '%intent%')");
    });
    ASSERT_TRUE(row && *row) << (row ? "no row" : row.error().full());
    // Five rows in order: the completed counter, bill 5 replaced by another total, bill 6 still
    // pending, the second counter, and bill 5's replacement that was cancelled. The refused
    // openings and the repeated one added none.
    EXPECT_EQ(**row,
              "counter 0 completed,session 5 cancelled,session 6 pending,counter 0 pending,session 5 cancelled|0");
}

// With PIN mode off a confirmation records no cashier; an intent outlives the program, and a leg whose business was
// removed meanwhile reads as unassigned.
TEST(PaymentIntentIpc, WithoutStaffNoCashierIsRecordedAndAGoneBusinessReadsUnassigned) {
    TempHome home;
    const auto data = home.path() / ".config/Tavolin/Vodadez/config";
    std::filesystem::create_directories(data);
    // Opens the file for one statement text and closes it again on return, so it is called while
    // no program is running. The lambda returns nothing, as the ASSERT macros require, and a
    // failing one leaves just the lambda.
    const auto run_sql = [&](const char* text) {
        auto db = tavolin::store::open_pos_db(data / "sorvata_pos.db");
        ASSERT_TRUE(db) << db.error().full();
        auto done = db->with_unit([&](tavolin::store::Connection& c) { return c.exec(text); });
        ASSERT_TRUE(done) << done.error().full();
    };
    // The seed contains no staff, and that is what leaves PIN mode off for this test.
    run_sql(kSeed);
    std::string uid;
    {
        HeadlessProcess program(TAVOLIN_HEADLESS_PATH, home.path());
        ASSERT_TRUE(program.wait_ready()) << program.line();
        // 12.5 plus 3 x 2.5 = 7.5 gives the card total of 20, so the legs are 1250 and 750 cents.
        // No login comes before this call.
        const Json opened =
            program.invoke("pos_payment_intent_open_counter",
                           {{"items",
                             {{{"name", "Pide"}, {"qty", 1}, {"unit_price", 12.5}, {"business_id", 1}},
                              {{"name", "Sütlaç"}, {"qty", 3}, {"unit_price", 2.5}, {"business_id", 2}}}},
                            {"cardTotal", 20}});
        ASSERT_TRUE(opened.contains("ok")) << opened.dump();
        uid = opened["ok"]["uid"];
        EXPECT_EQ(legs_of(opened["ok"]), "1:1250 pending,2:750 pending");
        // Business 2 has the second leg, so index 1 picks the one just confirmed. The leg of
        // business 1 stays pending, which keeps the intent active for the second run.
        const Json confirmed =
            program.invoke("pos_payment_intent_confirm", {{"uid", uid}, {"businessId", 2}})["ok"]["legs"][1];
        EXPECT_TRUE(confirmed["confirmedAt"].is_string()) << confirmed.dump();
        EXPECT_TRUE(confirmed["confirmedByStaffId"].is_null()) << confirmed.dump();
        ASSERT_TRUE(program.stop(SIGTERM).has_value());
    }
    // Done between the two runs, so the second program starts with a leg whose business has no row
    // any more.
    run_sql("DELETE FROM businesses WHERE id = 2");

    HeadlessProcess program(TAVOLIN_HEADLESS_PATH, home.path());
    ASSERT_TRUE(program.wait_ready()) << program.line();
    const Json active = program.invoke("pos_payment_intent_active", {{"scope", "counter"}})["ok"];
    EXPECT_EQ(active["uid"], uid);
    const Json leg = active["legs"][1];
    // The leg keeps its business id, amount, status and time; the name, short code and colour are
    // replaced by the unassigned values. The time is taken from the leg itself because it changes
    // with the run.
    EXPECT_EQ(leg.dump(), R"({"businessId":2,"businessName":"Atanmamış","shortCode":"?","color":"#888888",)"
                          R"("amountCents":750,"status":"confirmed","confirmedAt":)" +
                              leg["confirmedAt"].dump() + R"(,"confirmedByStaffId":null})");
}

}  // namespace
