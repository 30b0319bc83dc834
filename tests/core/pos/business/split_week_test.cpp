// A seeded week of three businesses: counter sales with order and campaign discounts, pay-later sales paid the
// next day or never, void and staff orders, table bills closed (some after midnight), left open or written off,
// and full and partial refunds, some of them a day later. The sums are kept by the seeder itself, so the breakdown
// is checked against what was written, not against a second copy of its own queries.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/pos/business/split.hpp"
#include "core/pos/business/windows.hpp"
#include "core/util/time.hpp"
#include "tests/core/pos/business/split_fixture.hpp"

namespace tavolin::business {
namespace {

using namespace std::chrono_literals;

// A small deterministic generator, the same on every platform.
class Lcg {
public:
    std::int64_t below(std::int64_t n) {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::int64_t>((state_ >> 33) % static_cast<std::uint64_t>(n));
    }
    bool chance(int percent) { return below(100) < percent; }

private:
    std::uint64_t state_ = 20260302;
};

struct SeededLine {
    std::int64_t business = 1;
    std::int64_t cents = 0;
    std::int64_t item = 0;
    bool is_void = false;
};

struct SeededOrder {
    std::int64_t id = 0;
    std::vector<SeededLine> lines = {};
    std::int64_t discount_cents = 0;
    std::optional<SysTime> turnover_at = std::nullopt;  // none: never turnover
};

struct SeededRefund {
    SysTime at;
    std::int64_t cents = 0;
};

class BusinessSplitWeek : public testing::SalesFixture {
protected:
    void SetUp() override {
        SalesFixture::SetUp();
        business(2, "Tatlıcı", "T");
        business(3, "Kahveci", "K");
        sql("BEGIN");  // one commit for the whole week
        seed();
        sql("COMMIT");
    }

    // Local 09:00 plus a random part of 15 hours, with milliseconds now and then, of day `d` (0 = 2 March).
    SysTime sale_time(int d) {
        const SysTime midnight = store::testing::at("2026-03-01T21:00:00+00:00") + std::chrono::days(d);
        SysTime t = midnight + 9h + std::chrono::seconds(rng.below(15 * 3600));
        if (rng.chance(30)) t += std::chrono::milliseconds(rng.below(1000));
        return t;
    }

    std::vector<SeededLine> lines_for(std::int64_t order) {
        std::vector<SeededLine> lines = {};
        const auto n = 1 + rng.below(4);
        for (std::int64_t i = 0; i < n; ++i) {
            SeededLine l{.business = 1 + rng.below(3), .cents = 50 * (2 + rng.below(99)), .item = ++next_item};
            l.is_void = rng.chance(5);
            lines.push_back(l);
        }
        for (const auto& l : lines) {
            line({.order = order,
                  .business = l.business,
                  .total = l.cents / 100.0,
                  .item = l.item,
                  .cost_cents = rng.chance(50) ? l.cents / 3 : 0,
                  .status = l.is_void ? "void" : "pending"});
        }
        return lines;
    }
    static std::int64_t live_cents(const std::vector<SeededLine>& lines) {
        std::int64_t sum = 0;
        for (const auto& l : lines) sum += l.is_void ? 0 : l.cents;
        return sum;
    }

    void seed() {
        std::int64_t order_id = 0;
        std::int64_t bill_id = 0;
        for (int d = 0; d < 7; ++d) {
            for (int k = 0; k < 40; ++k) {
                SeededOrder o{.id = ++order_id};
                const SysTime created = sale_time(d);
                // Lines first: the order's subtotal is what its live lines hold.
                o.lines = lines_for(o.id);
                const std::int64_t subtotal = live_cents(o.lines);
                const bool campaign = rng.chance(10);
                if (campaign) {
                    // A campaign's discount sits on its lines and the order carries their sum.
                    for (std::size_t i = 0; i < o.lines.size(); ++i) {
                        if (o.lines[i].is_void) continue;
                        const std::int64_t c = rng.below(o.lines[i].cents / 5 + 1);
                        o.discount_cents += c;
                        auto s = conn().execute(
                            "UPDATE order_items SET campaign_discount_cents = ?2 WHERE menu_item_id = ?1",
                            o.lines[i].item, c);
                        ASSERT_TRUE(s) << s.error().full();
                    }
                } else if (rng.chance(30)) {
                    o.discount_cents = rng.below(subtotal / 10 + 1);
                }
                Counter c{.id = o.id,
                          .created_at = format_rfc3339(created),
                          .subtotal = subtotal / 100.0,
                          .discount = o.discount_cents / 100.0};
                o.turnover_at = created;
                if (rng.chance(3)) c.status = "void";
                if (rng.chance(3)) c.source = "personel";
                if (rng.chance(2)) c.source = "bedelsiz";
                if (rng.chance(10)) {
                    // Pay-later: paid the next day, or not at all.
                    if (rng.chance(50)) {
                        const SysTime paid = created + 20h;
                        c.paid_at = format_rfc3339(paid);
                        c.payment_status = "paid";
                        o.turnover_at = paid;
                    } else {
                        c.payment_status = "unpaid";
                        o.turnover_at.reset();
                    }
                }
                if (c.status == "void" || c.source != "counter") o.turnover_at.reset();
                counter(c);
                orders.push_back(std::move(o));
            }
            for (int k = 0; k < 12; ++k) {
                const std::int64_t session = ++bill_id;
                const SysTime opened = sale_time(d);
                const auto roll = rng.below(10);
                const std::string status = roll < 8 ? "closed" : roll < 9 ? "open" : "written_off";
                // Closed one to five hours later: some bills of the evening close after midnight.
                const SysTime closed = opened + std::chrono::minutes(60 + rng.below(240));
                bill(session, status, status == "open" ? std::nullopt : std::optional(format_rfc3339(closed)));
                const auto n = 1 + rng.below(3);
                for (std::int64_t j = 0; j < n; ++j) {
                    SeededOrder o{.id = ++order_id};
                    o.lines = lines_for(o.id);
                    const std::int64_t subtotal = live_cents(o.lines);
                    if (rng.chance(20)) o.discount_cents = rng.below(subtotal / 10 + 1);
                    table_order(o.id, session, format_rfc3339(opened + std::chrono::minutes(j)), subtotal / 100.0,
                                o.discount_cents / 100.0);
                    if (status == "closed") o.turnover_at = closed;
                    orders.push_back(std::move(o));
                }
            }
        }
        // One sale at 23:59:59.500 local on the 4th.
        SeededOrder edge{.id = ++order_id};
        edge.lines = lines_for(edge.id);
        edge.turnover_at = store::testing::at("2026-03-04T20:59:59.500+00:00");
        counter({.id = edge.id,
                 .created_at = format_rfc3339(*edge.turnover_at),
                 .subtotal = live_cents(edge.lines) / 100.0});
        orders.push_back(std::move(edge));

        // Refunds of about one sale in ten, some the next day; half of them partial, by lines whose amounts need
        // not add up to the refund.
        std::int64_t refund_id = 0;
        for (const auto& o : orders) {
            if (!o.turnover_at || !rng.chance(10)) continue;
            const std::int64_t net = live_cents(o.lines) - o.discount_cents;
            if (net <= 0) continue;
            const SysTime at = *o.turnover_at + std::chrono::minutes(rng.below(30 * 60));
            std::int64_t cents = 1 + rng.below(net);
            std::string scope = "full";
            std::string lines_json = "[]";
            if (rng.chance(50)) {
                scope = "partial";
                lines_json = "[";
                std::int64_t listed = 0;
                for (const auto& l : o.lines) {
                    if (l.is_void || !rng.chance(60)) continue;
                    lines_json += fmt::format(R"({}{{"name":"x","qty":1,"amount":{},"menu_item_id":{}}})",
                                              listed++ ? "," : "", l.cents / 100.0, l.item);
                }
                lines_json += "]";
            }
            refund(++refund_id, o.id, format_rfc3339(at), cents, scope, lines_json);
            refunds.push_back({at, cents});
        }
    }

    struct Expected {
        std::int64_t gross = 0;
        std::int64_t discount = 0;
        std::int64_t refunds = 0;
    };
    Expected expected(SysTime from, SysTime to) const {
        Expected e;
        for (const auto& o : orders) {
            if (!o.turnover_at || *o.turnover_at < from || *o.turnover_at > to) continue;
            e.gross += live_cents(o.lines);
            e.discount += o.discount_cents;
        }
        for (const auto& r : refunds) {
            if (r.at >= from && r.at <= to) e.refunds += r.cents;
        }
        return e;
    }

    // The breakdown's gross of the window, after checking every sum against the seeder's.
    std::int64_t expect_adds_up(const std::string& from, const std::string& to, const std::string& label) {
        const Expected e = expected(store::testing::at(from), store::testing::at(to));
        auto rows = business_breakdown(conn(), from, to);
        EXPECT_TRUE(rows) << rows.error().full();
        if (!rows) return -1;
        Expected got;
        std::int64_t net_less_refunds = 0;
        for (const auto& r : *rows) {
            got.gross += r.gross_cents;
            got.discount += r.discount_cents;
            got.refunds += r.refund_cents;
            net_less_refunds += r.net_cents - r.refund_cents;
        }
        EXPECT_EQ(got.gross, e.gross) << label;
        EXPECT_EQ(got.discount, e.discount) << label;
        EXPECT_EQ(got.refunds, e.refunds) << label;
        EXPECT_EQ(net_less_refunds, e.gross - e.discount - e.refunds) << label;
        auto check = check_business_invariant(conn(), from, to);
        EXPECT_TRUE(check) << check.error().full();
        if (!check) return -1;
        EXPECT_TRUE(check->ok) << label << ": " << check->message;
        EXPECT_EQ(check->expected_gross_cents, e.gross) << label;
        EXPECT_EQ(check->expected_discount_cents, e.discount) << label;
        return got.gross;
    }

    Lcg rng;
    std::int64_t next_item = 0;
    std::vector<SeededOrder> orders;
    std::vector<SeededRefund> refunds;
};

TEST_F(BusinessSplitWeek, business_split_adds_up) {
    ASSERT_GT(refunds.size(), 20u);
    const auto first = calendar_day_bounds("2026-03-02");
    const auto last = calendar_day_bounds("2026-03-08");
    ASSERT_TRUE(first && last);
    const std::int64_t week = expect_adds_up(first->first, last->second, "the week");
    EXPECT_GT(week, 0);

    // Day by day (and the day after, for late closes and refunds), every sale in exactly one day: the days' gross
    // adds up to the week's.
    std::int64_t days = 0;
    for (int d = 2; d <= 9; ++d) {
        const auto day = calendar_day_bounds(fmt::format("2026-03-{:02}", d));
        ASSERT_TRUE(day);
        const std::int64_t gross = expect_adds_up(day->first, day->second, day->first);
        if (d <= 8) days += gross;
    }
    EXPECT_EQ(days, week);
}

}  // namespace
}  // namespace tavolin::business
