/*
 * Checks entering a tip on an open bill and sharing out the tips of a range of days. An
 * application gathers the tips settled in the range, splits them by mode and writes one audit row
 * per share; if paid from the drawer, it also writes one cash movement tied to the open day and
 * shift. Once a range is applied, later ranges that overlap it are refused, so the order of calls
 * within a test matters. A failed application must leave no rows, or it could not be repeated.
 */
#include "core/pos/tips/tips.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/core/pos/reports/tip_fixture.hpp"

namespace tavolin::tips {
namespace {

using reports::testing::Bill;

class Tips : public reports::testing::TipFixture {
protected:
    // Fills the request from plain arguments and takes the time from the fixture's clock. By
    // default nothing is paid from the drawer and nobody is named as approver.
    Result<std::int64_t> apply(std::string first, std::string last, std::string mode, bool drawer = false,
                               std::optional<std::int64_t> approver = std::nullopt) {
        return apply_tip_distribution(conn(),
                                      TipApplication{.first_day = std::move(first),
                                                     .last_day = std::move(last),
                                                     .mode = std::move(mode),
                                                     .approved_by = approver,
                                                     .paid_from_drawer = drawer},
                                      clock_.now());
    }
    // Turns success and failure into one comparable text. The number of shares is dropped, so
    // tests that need it read the result of apply() directly.
    std::string error_of(const Result<std::int64_t>& r) { return r ? "ok" : r.error().full(); }
    // The id is fixed at 5 so the cash movement's day_session_id can be checked. A failing ASSERT
    // here leaves only this helper, not the test that called it.
    void open_day() {
        ASSERT_TRUE(
            conn().exec("INSERT INTO day_sessions (id, z_no, opened_at) VALUES (5, 1, "
                        "'2026-03-01T06:00:00+00:00')"));
    }
    // Renders each distribution row as "ref entity [old] new reason approver", in the order
    // written. A NULL id prints as "-" and a NULL text as "null", so both differ from an empty
    // string.
    std::vector<std::string> audit_rows() {
        auto rows =
            conn()
                .query_rows<std::string, std::optional<std::int64_t>, std::optional<std::string>,
                            std::optional<std::string>, std::optional<std::string>, std::optional<std::int64_t>>(
                    "SELECT ref, entity_id, old_value, new_value, reason, approved_by FROM pos_audit_log "
                    "WHERE action = 'tip_distribution' ORDER BY local_id");
        EXPECT_TRUE(rows);
        std::vector<std::string> out;
        for (const auto& [ref, entity, old_value, new_value, reason, approved] : *rows) {
            out.push_back(fmt::format("{} {} [{}] {} {} {}", ref, entity ? std::to_string(*entity) : "-",
                                      old_value.value_or("null"), new_value.value_or("null"), reason.value_or("null"),
                                      approved ? std::to_string(*approved) : "-"));
        }
        return out;
    }
};

TEST_F(Tips, SettingATip) {
    const auto open = bill({.status = "open"});
    const auto closed = bill({.tip = 4});
    // stored is the tip of the open bill after the case, even when the case addresses another
    // bill. The cases run in order on one database: the accepted ones move it through 12.35, 5 and
    // 0, and the refused ones must leave that 0. 12.345 shows rounding to two decimals; -0.0 is
    // accepted because it is not less than zero.
    struct Case {
        double tip;
        std::int64_t id;
        std::string result;
        double stored;
    } cases[] = {
        {12.345, open, "ok", 12.35},
        {5, open, "ok", 5},
        {0, open, "ok", 0},
        {-0.0, open, "ok", 0},
        {-0.01, open, "bahşiş negatif/geçersiz olamaz", 0},
        {std::numeric_limits<double>::quiet_NaN(), open, "bahşiş negatif/geçersiz olamaz", 0},
        {std::numeric_limits<double>::infinity(), open, "bahşiş negatif/geçersiz olamaz", 0},
        {3, closed, fmt::format("açık adisyon bulunamadı: {}", closed), 0},
        {3, 77, "açık adisyon bulunamadı: 77", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} on {}", c.tip, c.id));
        auto s = set_session_tip(conn(), c.id, c.tip);
        EXPECT_EQ(s ? "ok" : s.error().full(), c.result);
        // -1 stands for a missing or NULL tip, which would otherwise look like a stored 0.
        auto tip = conn().query_value<double>("SELECT tip FROM sessions WHERE local_id = ?1", open);
        EXPECT_EQ(tip.value().value_or(-1), c.stored);
    }
    auto closed_tip = conn().query_value<double>("SELECT tip FROM sessions WHERE local_id = ?1", closed);
    EXPECT_EQ(closed_tip.value().value_or(-1), 4) << "a closed bill keeps its tip";

    // The calls above ran before this test added any staff and needed no login. Once a cashier
    // exists, the same call is refused until someone logs in.
    const auto cashier = add("Kasa", "kasiyer", "1357");
    auto s = set_session_tip(conn(), open, 1);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().full(), "bahşiş girmek için aktif kasiyer oturumu gerekli");
    log_in(cashier, clock_.now());
    EXPECT_TRUE(set_session_tip(conn(), open, 1));
}

TEST_F(Tips, ApplyingWritesOneAuditRowPerShare) {
    const auto ali = add("Ali", "kasiyer", "1111");
    const auto banu = add("Banu", "kasiyer", "2222");
    const auto manager = add("Cem", "yonetici", "3333");
    // An empty pool is an error rather than a distribution of zero shares.
    EXPECT_EQ(error_of(apply("2026-03-01", "2026-03-01", "esit")), "dagitilacak bahsis havuzu yok");
    // One cent cannot be split three ways: Ali and Banu get 0.00 and the last share, Cem's, takes
    // the remaining 0.01, so the shares still sum to the pool. The zero shares get audit rows too,
    // hence the count of 3.
    bill({.tip = 0.01, .closed_by = ali});

    auto applied = apply("2026-03-01", "2026-03-01", "esit", false, manager);
    ASSERT_TRUE(applied) << applied.error().full();
    EXPECT_EQ(*applied, 3);
    const std::string m = std::to_string(manager);
    EXPECT_EQ(audit_rows(),
              (std::vector<std::string>{fmt::format("2026-03-01:2026-03-01:esit {} [] 0.00|Ali esit {}", ali, m),
                                        fmt::format("2026-03-01:2026-03-01:esit {} [] 0.00|Banu esit {}", banu, m),
                                        fmt::format("2026-03-01:2026-03-01:esit {} [] 0.01|Cem esit {}", manager, m)}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM cash_movements"), 0) << "not paid from the drawer: no movement, no day";
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue"), 0);

    // This bill names no closing cashier, so its whole 3.00 goes to a single share without a staff
    // id. The mode "x" is not refused; it appears unchanged in the ref and the reason.
    bill({.tip = 3, .settled_day = "2026-03-05"});
    ASSERT_TRUE(apply("2026-03-05", "2026-03-05", "x"));
    EXPECT_EQ(audit_rows().back(), "2026-03-05:2026-03-05:x - [] 3.00|Bilinmiyor x -") << "no cashier: empty entity";
}

TEST_F(Tips, ARangeIsPaidOnce) {
    // Tips on the 1st, 4th and 9th keep the pools filled, so the refusals below come from the
    // range and the accepted 6th to 9th has something to share.
    bill({.tip = 10, .closed_by = add("Ali", "kasiyer", "1111")});
    bill({.tip = 10, .settled_day = "2026-03-04"});
    bill({.tip = 10, .settled_day = "2026-03-09"});
    ASSERT_TRUE(apply("2026-03-01", "2026-03-05", "esit"));
    // The message quotes the range and mode applied earlier, not the ones now requested, which is
    // why requests with "ciro" or "x" also expect "esit" here.
    const char* refusal = "bu tarih araligi (2026-03-01:2026-03-05:esit) icin bahsis dagitimi zaten uygulanmis";
    // Both ends of a range are inclusive: 5th to 9th collides on the 5th alone, and 20 February to
    // 1 March on the 1st alone. A different mode does not help. The 6th to 9th is free and
    // succeeds, and that success is what refuses the last case, so the order of the cases must
    // stay.
    struct Case {
        const char* first;
        const char* last;
        const char* mode;
        std::string result;
    } cases[] = {
        {"2026-03-01", "2026-03-05", "esit", refusal},
        {"2026-03-01", "2026-03-05", "ciro", refusal},
        {"2026-03-05", "2026-03-09", "ciro", refusal},
        {"2026-02-20", "2026-03-01", "x", refusal},
        {"2026-03-06", "2026-03-09", "ciro", "ok"},
        {"2026-03-09", "2026-03-09", "esit",
         "bu tarih araligi (2026-03-06:2026-03-09:ciro) icin bahsis dagitimi "
         "zaten uygulanmis"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{}..{} {}", c.first, c.last, c.mode));
        EXPECT_EQ(error_of(apply(c.first, c.last, c.mode)), c.result);
    }
}

TEST_F(Tips, PayingFromTheDrawer) {
    const auto ali = add("Ali", "kasiyer", "1111");
    const auto manager = add("Cem", "yonetici", "3333");
    // 12.35 + 7.65 = 20.00, the amount expected in the drawer movement; the equal split gives
    // 10.00 each.
    bill({.tip = 12.35, .closed_by = ali});
    bill({.tip = 7.65, .closed_by = manager});

    EXPECT_EQ(error_of(apply("2026-03-01", "2026-03-01", "ciro", true, manager)),
              "POS_ERR:DAY_CLOSED:Gün kapalı — bahşiş kasadan ödenecekse önce günü açın (ya da 'kasadan ödenmedi' "
              "seçeneğiyle uygulayın)");
    // The closed day is refused before anything is recorded.
    EXPECT_EQ(count("SELECT COUNT(*) FROM pos_audit_log"), 0);

    open_day();
    // A failing movement insert leaves no audit row behind; the application can then be repeated.
    ASSERT_TRUE(
        conn().exec("CREATE TRIGGER no_cash BEFORE INSERT ON cash_movements BEGIN "
                    "SELECT RAISE(ABORT, 'kasa kapalı'); END"));
    // Searches for the trigger's text instead of comparing the whole message, so any wording
    // around it is accepted.
    EXPECT_NE(error_of(apply("2026-03-01", "2026-03-01", "esit", true, manager)).find("kasa kapalı"),
              std::string::npos);
    EXPECT_EQ(count("SELECT COUNT(*) FROM pos_audit_log"), 0);
    ASSERT_TRUE(conn().exec("DROP TRIGGER no_cash"));

    // The same range works now because neither failed attempt left a trace that would count as
    // applied.
    ASSERT_TRUE(apply("2026-03-01", "2026-03-01", "esit", true, manager));
    auto rows = conn()
                    .query_rows<std::string, double, std::string, std::string, std::optional<std::int64_t>,
                                std::int64_t, std::optional<std::int64_t>>(
                        "SELECT kind, amount, reason, note, staff_id, day_session_id, shift_id FROM cash_movements");
    // One movement covers the whole pool; the individual shares appear only in its note.
    ASSERT_TRUE(rows && rows->size() == 1);
    const auto& [kind, amount, reason, note, staff_id, day_id, shift_id] = rows->front();
    EXPECT_EQ(kind, "paid_out");
    EXPECT_EQ(amount, 20.0);
    EXPECT_EQ(reason, "tip_distribution");
    EXPECT_EQ(note, "bahşiş dağıtımı 2026-03-01..2026-03-01 (esit) — 2 kişi: Ali 10.00, Cem 10.00");
    // The movement is booked on the approver, not on the staff who receive the money.
    EXPECT_EQ(staff_id, manager);
    EXPECT_EQ(day_id, 5);
    EXPECT_FALSE(shift_id) << "no shift open";

    ASSERT_TRUE(conn().exec("INSERT INTO shifts (id, day_session_id, opened_at) VALUES (8, 5, 'x')"));
    // A new settled day is needed, since the 1st has already been distributed.
    bill({.tip = 1, .settled_day = "2026-03-02"});
    ASSERT_TRUE(apply("2026-03-02", "2026-03-02", "", true));
    // The newest movement carries the shift opened just above, while the first one was written
    // without a shift.
    EXPECT_EQ(count("SELECT shift_id FROM cash_movements ORDER BY local_id DESC LIMIT 1"), 8);
    EXPECT_EQ(count("SELECT COUNT(*) FROM cash_movements WHERE staff_id IS NULL"), 1) << "approved without approver";
}

}  // namespace
}  // namespace tavolin::tips
