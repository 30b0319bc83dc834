/*
 * Checks how a pool of tips is divided among staff and how tips are reported per closing staff
 * member. distribute_tip_pool runs first over a table of small scenes with known shares, then over
 * seeded random pools where just the sum, the sign and the whole kuruş are checked. tips_by_staff
 * runs once, over bills placed on both sides of its filters. Scenes within a test share one
 * database, so the tables are emptied before each of them.
 */
#include "core/pos/reports/tip_pool.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tests/core/pos/reports/tip_fixture.hpp"

namespace tavolin::reports {
namespace {

using testing::Bill;
using testing::TipFixture;

// "name amount" per share, in recipient order; the error's text when it failed.
std::vector<std::string> shares_text(const Result<std::vector<TipShare>>& shares) {
    // The error becomes the sole element, so a failed call shows its text in the comparison with
    // the expected shares.
    if (!shares) return {"error: " + shares.error().full()};
    std::vector<std::string> out;
    for (const auto& s : *shares) {
        // The leading "-" marks a share without a staff id, which tells the no-cashier share from
        // a member who happens to have the same name.
        out.push_back(fmt::format("{}{} {:.2f}", s.staff_id ? "" : "-", s.name, s.amount));
    }
    return out;
}

// The setups reach the fixture through a TipPool&, and C++ does not let a derived test class use
// protected members through a reference to its base. The using declarations make them public for
// that.
class TipPool : public TipFixture {
public:
    using TipFixture::add;
    using TipFixture::bill;
};

TEST_F(TipPool, SharesByMode) {
    struct Case {
        const char* name;
        const char* mode;
        std::function<void(TipPool&)> setup;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"equal over three active members, the last takes the remainder",
         "esit",
         [](TipPool& t) {
             const auto a = t.add("Ali", "kasiyer", "1111");
             t.add("Banu", "kasiyer", "2222");
             t.add("Cem", "yonetici", "3333");
             // 10000 kuruş over three is 3333 each with 1 left over, which the last member gets:
             // 33.34.
             t.bill({.tip = 100, .closed_by = a});
         },
         {"Ali 33.33", "Banu 33.33", "Cem 33.34"}},
        {"0.05 over two: whole kuruş, the equal remainder to the later",
         "esit",
         [](TipPool& t) {
             // 5 kuruş over two is 2 each, and the odd one goes to Banu. The amounts are whole
             // kuruş, so 0.025 each is not a possible answer.
             t.bill({.tip = 0.05, .closed_by = t.add("Ali", "kasiyer", "1111")});
             t.add("Banu", "kasiyer", "2222");
         },
         {"Ali 0.02", "Banu 0.03"}},
        {"0.01 over three",
         "esit",
         [](TipPool& t) {
             // 1 kuruş cannot be divided, so two members get 0.00. They stay in the list instead
             // of being dropped.
             t.bill({.tip = 0.01, .closed_by = t.add("Ali", "kasiyer", "1111")});
             t.add("Banu", "kasiyer", "2222");
             t.add("Cem", "kasiyer", "3333");
         },
         {"Ali 0.00", "Banu 0.00", "Cem 0.01"}},
        {"a member without bills shares, an inactive one does not",
         "esit",
         [](TipPool& t) {
             t.bill({.tip = 10, .closed_by = t.add("Ali", "kasiyer", "1111")});
             t.add("Banu", "kasiyer", "2222");
             t.add("Eski", "kasiyer", "3333", false);
         },
         {"Ali 5.00", "Banu 5.00"}},
        {"no active member: nothing although tips exist", "esit", [](TipPool& t) { t.bill({.tip = 10}); }, {}},
        {"turnover 300/100",
         "ciro",
         [](TipPool& t) {
             const auto a = t.add("Ali", "kasiyer", "1111");
             const auto b = t.add("Banu", "kasiyer", "2222");
             // Ali's turnover is 200 + 100 = 300 and Banu's is 100, the pool is 6 + 4 = 10, so the
             // shares are 10 * 300 / 400 = 7.50 and 2.50.
             t.bill({.tip = 6, .total = 200, .closed_by = a});
             t.bill({.tip = 0, .total = 100, .closed_by = a});  // counts for the weight, not for the pool
             t.bill({.tip = 4, .total = 100, .closed_by = b});
             // Were this open bill counted, Banu's weight would be 1000 and Ali's share would fall
             // to about 2.31.
             t.bill({.tip = 0, .total = 900, .closed_by = b, .status = "open"});
         },
         {"Ali 7.50", "Banu 2.50"}},
        {"turnover 0 for both: equal",
         "ciro",
         [](TipPool& t) {
             // Both totals stay at their default 0, so there is no weight to divide by and the
             // pool of 10 is split in equal parts.
             t.bill({.tip = 5, .closed_by = t.add("Ali", "kasiyer", "1111")});
             t.bill({.tip = 5, .closed_by = t.add("Banu", "kasiyer", "2222")});
         },
         {"Ali 5.00", "Banu 5.00"}},
        {"any other mode: the closing cashiers equally, the no-cashier share last",
         "",
         [](TipPool& t) {
             t.bill({.tip = 3, .closed_by = t.add("Ali", "kasiyer", "1111")});
             // A bill nobody is recorded as closing still earns a share: the pool of 6 has two
             // parties, Ali and the unknown one, at 3.00 each.
             t.bill({.tip = 3});
         },
         {"Ali 3.00", "-Bilinmiyor 3.00"}},
        {"no tips: nothing", "ciro", [](TipPool& t) { t.bill({.tip = 0, .total = 50}); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(conn().exec("DELETE FROM sessions; DELETE FROM staff"));
        c.setup(*this);
        EXPECT_EQ(shares_text(distribute_tip_pool(conn(), "2026-03-01", "2026-03-01", c.mode)), c.expected);
    }
}

// Whatever the pool and the weights, the shares are whole kuruş that add up to the pool and none is below 0.
TEST_F(TipPool, SharesAddUpToThePoolAndAreNeverNegative) {
    struct Case {
        const char* mode;
        // A list shorter than the staff is filled up with 0 when the bills are written.
        std::vector<double> tips;      // one bill each, closed by the staff member of the same place
        std::vector<double> turnover;  // the weight of each staff member in "ciro"
        std::size_t staff;
    };
    // The fixed cases are the tight ones: 5 kuruş over nine members is less than one each, 7 over
    // three equal weights leaves a remainder, and 3 over weights 1:2:3 would be 0.5, 1 and 1.5
    // before rounding.
    std::vector<Case> cases = {
        {"esit", {0.05}, {0}, 9},
        {"ciro", {0.07}, {1, 1, 1}, 3},
        {"ciro", {0.01, 0.02}, {1, 2, 3}, 3},
    };
    // Staff rows hash their PINs, so the random table stays small.
    std::mt19937 random(20261216);
    for (int i = 0; i < 15; ++i) {
        // The three modes take turns, five cases each, with 1 to 9 members, tips up to 9.99 and
        // turnovers up to 999.99.
        Case c{i % 3 == 0 ? "esit" : i % 3 == 1 ? "ciro" : "", {}, {}, 1 + random() % 9};
        for (std::size_t k = 0; k < c.staff; ++k) {
            c.tips.push_back(static_cast<double>(random() % 1000) / 100.0);
            c.turnover.push_back(static_cast<double>(random() % 100'000) / 100.0);
        }
        cases.push_back(std::move(c));
    }
    for (const auto& c : cases) {
        ASSERT_TRUE(conn().exec("DELETE FROM sessions; DELETE FROM staff"));
        std::vector<std::int64_t> staff;
        for (std::size_t k = 0; k < c.staff; ++k) {
            staff.push_back(add(fmt::format("Kisi {}", k), "kasiyer", fmt::format("{:04}", 1000 + k)));
        }
        std::int64_t pool = 0;
        for (std::size_t k = 0; k < c.staff; ++k) {
            const double tip = k < c.tips.size() ? c.tips[k] : 0;
            const double weight = k < c.turnover.size() ? c.turnover[k] : 0;
            bill({.tip = tip, .total = weight, .closed_by = staff[k]});
            // Tips are rounded to kuruş one by one before they are added, since 0.07 * 100 is
            // slightly more than 7 in binary and truncating or summing doubles could miss by a
            // kuruş.
            pool += std::llround(tip * 100);
        }
        const std::string where = fmt::format("{} over {} with a pool of {} kuruş", c.mode, c.staff, pool);
        auto shares = distribute_tip_pool(conn(), "2026-03-01", "2026-03-01", c.mode);
        ASSERT_TRUE(shares) << shares.error().full() << where;
        std::int64_t paid = 0;
        for (const auto& share : *shares) {
            const double kurus = share.amount * 100;
            // The amount is a double in lira, so times 100 it may be off a whole number by a tiny
            // fraction; the tolerance lets that pass but not half a kuruş.
            EXPECT_NEAR(kurus, std::round(kurus), 1e-6) << where;
            EXPECT_GE(share.amount, 0.0) << where;
            paid += std::llround(kurus);
        }
        EXPECT_EQ(paid, shares->empty() ? 0 : pool) << where;
    }
}

TEST_F(TipPool, ReportCountsTippedClosedBillsOfTheRange) {
    const auto ali = add("Ali", "kasiyer", "1111");
    const auto banu = add("Banu", "kasiyer", "2222");
    bill({.tip = 2.5, .closed_by = banu});
    bill({.tip = 2.5, .closed_by = ali});
    bill({.tip = 2.5});
    bill({.tip = 0, .closed_by = ali});     // no tip: not counted
    bill({.tip = 1.25, .closed_by = 999});  // a deleted member
    bill({.tip = 9, .closed_by = ali, .status = "open"});
    // Closed on 1 March like the others but settled on the 2nd: the settled day wins over the
    // closing time, so the bill is out of the range.
    bill({.tip = 9, .closed_by = ali, .settled_day = "2026-03-02"});
    // Without a settled day the closing time decides: 2026-03-01 in Istanbul is [02-28T21:00Z, 03-01T21:00Z).
    bill({.tip = 1, .closed_by = banu, .settled_day = std::nullopt, .closed_at = "2026-02-28T21:00:00+00:00"});
    // 20:59:59 UTC is 23:59:59 in Istanbul, the last second that still belongs to 1 March. One
    // second later, in the next bill, it is already the 2nd.
    bill({.tip = 1, .closed_by = banu, .settled_day = "", .closed_at = "2026-03-01T20:59:59+00:00"});
    bill({.tip = 7, .closed_by = banu, .settled_day = std::nullopt, .closed_at = "2026-03-01T21:00:00+00:00"});

    auto rows = tips_by_staff(conn(), "2026-03-01", "2026-03-01");
    ASSERT_TRUE(rows) << rows.error().full();
    std::vector<std::string> got;
    for (const auto& r : *rows) {
        // The total is read from the serialized entry, so the number is checked in the form it
        // takes in JSON.
        got.push_back(fmt::format("{} {} {} {}", r.staff_id ? std::to_string(*r.staff_id) : "null", r.staff_name,
                                  r.session_count, serialize_tip_entry(r)["tip_total"].dump()));
    }
    // Banu has 2.5 + 1 + 1 = 4.5 from three bills. Rows come with the highest total first. The
    // bill without a cashier and the one of the deleted member 999 share the name Bilinmiyor but
    // stay two rows, since their ids differ.
    EXPECT_EQ(got, (std::vector<std::string>{fmt::format("{} Banu 3 4.5", banu), fmt::format("{} Ali 1 2.5", ali),
                                             "null Bilinmiyor 1 2.5", "999 Bilinmiyor 1 1.25"}));

    auto bad = tips_by_staff(conn(), "2026-13-01", "2026-03-01");
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().full().find("2026-13-01"), std::string::npos) << bad.error().full();
}

}  // namespace
}  // namespace tavolin::reports
