/*
 * Fills a database with a year of generated till data and hands out an open handle to it. The
 * shared handle goes through the opener, which asks for the cached path, and only a missing file
 * leads to seeding. Seeding runs in one transaction: fixed rows come first, then each day's
 * session, sales, free orders, audit entries, waste, drawer movements and expenses, with ids read
 * back from the insert just made. The values come from three seeded generators, so the order of
 * draws is part of the data. The finished file is checkpointed, closed and renamed into place.
 */
#include "bench/day/year_seed.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "core/pos/store/open.hpp"
#include "core/util/time.hpp"

namespace tavolin::bench {
namespace {

constexpr int kOrdersPerDay = 411;  // ≈ 150,000 a year
// year_database checks only that a file of this name exists. After a change to the rows below, a
// folder that already holds the file keeps serving the old rows until the name changes or the file
// is deleted.
constexpr std::string_view kFileName = "day_year_v4.db";
// Ids run from 1 to this number. It is also the modulus of the staff draws, so another value
// changes who took nearly every order, and the shift rows need at least id 1.
constexpr int kCashiers = 5;
constexpr int kFreeOrdersPerDay = 8;  // ≈ 2 % staff meals and complimentary orders

// A fixed sequence, so every build of the file holds the same rows.
struct Lcg {
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    // The multiplication wraps modulo 2^64, which is defined for unsigned types. The shift keeps
    // the top 31 bits, because the low bits of such a generator repeat after short periods.
    std::uint32_t next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::uint32_t>(state >> 33);
    }
    // Gives 0 to n - 1 and uses up one draw. n must be positive: zero would divide by zero.
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint32_t>(n)); }
};

// One run of a prepared insert with these values.
template <class... Args>
Status put(Result<store::Statement>& st, const Args&... args) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the reset
    // comes first. The statement is dereferenced unchecked, which is why seed tests each one
    // before its first put.
    st->reset();
    if (auto b = st->bind_all(args...); !b) return b;
    return st->run();
}

// The offset counts from midnight UTC of the day, so 5 hours gives 05:00 UTC.
std::string stamp(std::chrono::sys_days day, std::chrono::seconds into) { return format_rfc3339(SysTime(day) + into); }

// The commit on the last line is reached only when each insert has succeeded; the first error
// leaves the function at once.
Status seed(store::Connection& c) {
    auto tx = store::Transaction::begin(c, store::Transaction::Mode::Immediate);
    if (!tx) return fail(std::move(tx.error()));
    // The numbers follow the argument order of the put call, not the column order: total is ?15
    // and sits between ?6 and ?7. A new column needs both its number here and its place in that
    // call.
    auto order = c.prepare(
        "INSERT INTO orders (session_local_id, table_id, local_order_no, local_order_ref, status, source, subtotal, "
        "total, created_at, payment_method, cash_amount, card_amount, paid_at, payment_status, queue_no, day, "
        "discount_type, discount_value, discount_applied, campaign_id, campaign_name, staff_id) "
        "VALUES (?1, ?2, ?3, ?4, ?5, 'pos', ?6, ?15, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?16, ?17, ?18, ?19, ?20, "
        "?21)");
    // ?5 fills both subtotal and total, as these orders carry no discount.
    auto free_order = c.prepare(
        "INSERT INTO orders (session_local_id, table_id, local_order_no, local_order_ref, status, source, subtotal, "
        "total, created_at, day, staff_id, beneficiary_staff_id, comp_reason) "
        "VALUES (0, 0, ?1, ?2, ?3, ?4, ?5, ?5, ?6, ?7, ?8, ?9, ?10)");
    // Inactive, so that the dispatcher-driven benchmarks run without PIN mode; their names still name the orders.
    auto cashier = c.prepare(
        "INSERT INTO staff (id, name, pin_hash, role, is_active, created_at) "
        "VALUES (?1, ?2, 'x', 'kasiyer', 0, '2025-01-01T00:00:00Z')");
    // The line total is worked out in SQL as quantity times unit price, before any discount, so
    // the lines of a sale add up to its subtotal and not to its total.
    auto line = c.prepare(
        "INSERT INTO order_items (order_local_id, name_snapshot, qty, unit_price, line_total, vat_rate, business_id, "
        "campaign_discount_cents) VALUES (?1, ?2, ?3, ?4, ?3 * ?4, ?5, ?6, ?7)");
    // ?1 serves as both id and sort order. A business row that already has the id is replaced
    // instead of failing the insert.
    auto business = c.prepare(
        "INSERT OR REPLACE INTO businesses (id, name, short_code, color, sort_order, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?1, '2025-01-01T00:00:00Z')");
    auto stock_item = c.prepare(
        "INSERT INTO stock_items (name, unit, qty_on_hand, unit_cost_cents, updated_at) "
        "VALUES (?1, 'kg', 1000, ?2, '2025-01-01T00:00:00Z')");
    auto waste = c.prepare(
        "INSERT INTO stock_movements (stock_item_id, delta, reason, created_at) VALUES (?1, ?2, 'waste', ?3)");
    auto bill = c.prepare(
        "INSERT INTO sessions (table_id, table_no, status, subtotal, total, opened_at, closed_at) "
        "VALUES (?1, ?2, 'closed', ?3, ?3, ?4, ?5)");
    auto payment = c.prepare(
        "INSERT INTO session_payments (session_local_id, method, amount, created_at, settled_day, tip_amount) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    auto refund = c.prepare(
        "INSERT INTO refunds (order_local_id, day, created_at, amount_cents, method, scope) "
        "VALUES (?1, ?2, ?3, ?4, ?5, 'full')");
    auto movement = c.prepare(
        "INSERT INTO cash_movements (kind, amount, reason, day_session_id, created_at) VALUES (?1, ?2, ?3, ?4, ?5)");
    auto expense = c.prepare(
        "INSERT INTO expenses (uid, day_session_id, supplier, category, amount_cents, payment_method, from_drawer, "
        "created_at) VALUES (?1, ?2, 'Toptancı', 'malzeme', ?3, 'nakit', 1, ?4)");
    // The counted, expected and difference amounts are constant zeros, not sums over the day's
    // orders.
    auto day_row = c.prepare(
        "INSERT INTO day_sessions (z_no, opened_at, closed_at, opening_float_cents, counted_cash_cents, "
        "expected_cash_cents, over_short_cents, z_snapshot_json) VALUES (?1, ?2, ?3, 50000, 0, 0, 0, ?4)");
    auto shift = c.prepare(
        "INSERT INTO shifts (day_session_id, staff_id, opened_at, closed_at, opening_float_cents, counted_cash_cents, "
        "expected_cash_cents, over_short_cents) VALUES (?1, 1, ?2, ?3, 50000, 0, 0, 0)");
    auto audit = c.prepare(
        "INSERT INTO pos_audit_log (action, ref, entity_id, old_value, new_value, reason, staff_id, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, 'bench', ?6, ?7)");
    auto outbox = c.prepare(
        "INSERT INTO sync_queue (entity_type, entity_local_id, operation, payload_json, idempotency_key, created_at) "
        "VALUES ('order', ?1, 'order.create', '{}', ?2, ?3)");
    // A statement prepared above must also be listed here, since put would otherwise dereference a
    // failed prepare.
    for (auto* st : {&order, &line, &bill, &payment, &refund, &movement, &expense, &day_row, &shift, &audit, &outbox,
                     &business, &stock_item, &waste, &free_order, &cashier}) {
        if (!*st) return fail(std::move(st->error()));
    }
    // Three businesses sharing the till, and a few stock items that go to waste.
    for (auto [id, name, code, colour] :
         {std::tuple{1, "Restoran", "RST", "#AA3311"}, std::tuple{2, "Kafe", "KFE", "#1155AA"},
          std::tuple{3, "Pastane", "PST", "#22AA55"}}) {
        if (auto s = put(business, id, name, code, colour); !s) return s;
    }
    // The same codes as in the business rows above; the audit entries draw from this list, so the
    // two must change together.
    constexpr const char* kCodes[] = {"RST", "KFE", "PST"};
    constexpr int kStockItems = 8;
    // The waste rows draw item ids 1 to 8 and so count on these rows receiving those ids. Unit
    // costs climb from 2500 to 4600 cents.
    for (int k = 0; k < kStockItems; ++k) {
        if (auto s = put(stock_item, fmt::format("Malzeme {}", k + 1), 2500 + k * 300); !s) return s;
    }
    for (int k = 1; k <= kCashiers; ++k) {
        if (auto s = put(cashier, k, fmt::format("Kasiyer {}", k)); !s) return s;
    }
    constexpr double kVatRates[] = {1, 10, 20};

    // Adding, removing or reordering a draw shifts every later value of the same generator, so new
    // random columns are better given a generator of their own.
    Lcg rng;
    // The staff columns draw from a sequence of their own, so the sales above stay the rows they always were.
    Lcg staff_rng{0x2545F4914F6CDD1Dull};
    Lcg audit_rng{0xD1B54A32D192ED03ull};
    const auto first = std::chrono::sys_days(std::chrono::year(kSeedYear) / 1 / 1);
    // Runs on across days and is shared by sales and free orders. A day uses 411 + 8 = 419
    // numbers, so the second day starts at 420.
    std::int64_t order_no = 0;
    for (int d = 0; d < kSeedDays; ++d) {
        const auto day = first + std::chrono::days(d);
        // The first ten characters of an RFC 3339 stamp are the date, such as 2025-01-01.
        const std::string day_text = format_rfc3339(SysTime(day)).substr(0, 10);
        const std::string opened = stamp(day, std::chrono::hours(5));
        const std::string closed = stamp(day, std::chrono::hours(21));
        if (auto s = put(day_row, d + 1, opened, closed, R"({"z_no":)" + std::to_string(d + 1) + "}"); !s) {
            return s;
        }
        // Read before the shift insert, which would replace the last row id. The shift, the drawer
        // movements and the expenses all refer to it.
        const std::int64_t day_id = c.last_insert_rowid();
        if (auto s = put(shift, day_id, opened, closed); !s) return s;
        for (int i = 0; i < kOrdersPerDay; ++i) {
            ++order_no;
            // Orders start 140 s apart with up to 99 s of jitter, so their times always ascend.
            // The last one falls at 18000 + 20 + 410 * 140 + 99 = 75519 s at the latest, 20:58:39,
            // just before the day closes at 21:00.
            const auto at = std::chrono::seconds(5 * 3600 + 20 + i * 140 + rng.below(100));
            const std::string created = stamp(day, at);
            // ≈ 3.5 lines an order, ≈ 525,000 lines a year.
            const int lines = 2 + rng.below(4);
            std::vector<double> prices;
            double gross = 0;
            for (int l = 0; l < lines; ++l) {
                // Whole prices from 15 to 74, so an order's gross lies between 30 and 370 and
                // stays above the flat campaign amount.
                prices.push_back(15.0 + rng.below(60));
                gross += prices.back();
            }
            // One order in ten has a 10 % order discount, one in twenty a campaign on its first line.
            const bool discounted = rng.below(10) == 0;
            // The short circuit keeps the two discounts exclusive, and a discounted order does not
            // draw for a campaign at all. Campaigns thus fall on 4.5 % of all sales.
            const bool campaign = !discounted && rng.below(20) == 0;
            const double campaign_off = campaign ? 5.0 : 0.0;
            // Ten per cent rounded to the cent: a gross of 137 gives round(1370) / 100 = 13.70 and
            // a total of 123.30.
            const double discount = discounted ? std::round(gross * 10) / 100 : campaign_off;
            const double total = gross - discount;
            const bool counter = rng.below(2) == 0;
            // Picks 0 to 4 are cash, 5 to 8 card and 9 a split with half the total in cash. A
            // table order makes the same draw, but its payment row below treats 9 as card.
            const int pick = rng.below(10);
            const char* method = pick < 5 ? "nakit" : pick < 9 ? "kart" : "parcali";
            std::optional<double> cash = pick == 9 ? std::optional<double>(total / 2) : std::nullopt;
            std::optional<std::string> paid_at;
            std::optional<std::string> pay_status;
            // Only counter orders make this draw; the other orders keep both columns null.
            if (counter && rng.below(5) == 0) {  // pay later, settled a few minutes on
                paid_at = stamp(day, at + std::chrono::minutes(10));
                pay_status = "paid";
            }
            std::int64_t session = 0;
            // The bill goes in ahead of the order because the order row carries its id. A counter
            // order keeps session 0.
            if (!counter) {
                if (auto s = put(bill, 1 + rng.below(20), "M", total, created, created); !s) return s;
                session = c.last_insert_rowid();
            }
            // Only the status tells a voided order apart: its lines, payment and possible refund
            // are written like those of any other.
            const bool voided = staff_rng.below(100) == 0;
            const std::int64_t taken_by = 1 + staff_rng.below(kCashiers);
            if (auto s =
                    put(order, session, counter ? 0 : 1, order_no, "POS-" + std::to_string(order_no),
                        voided ? "void" : "sent", gross, created,
                        counter ? std::optional<std::string>(method) : std::nullopt, counter ? cash : std::nullopt,
                        std::optional<double>{}, paid_at, pay_status,
                        counter ? std::optional<std::int64_t>(i + 1) : std::nullopt, day_text, total,
                        discounted ? std::optional<std::string>("yuzde")
                        : campaign ? std::optional<std::string>("kampanya")
                                   : std::nullopt,
                        discounted ? 10.0 : 0.0, discount, campaign ? std::optional<std::int64_t>(1) : std::nullopt,
                        campaign ? std::optional<std::string>("Öğle menüsü") : std::nullopt, taken_by);
                !s) {
                return s;
            }
            const std::int64_t order_id = c.last_insert_rowid();
            for (int l = 0; l < lines; ++l) {
                // The 500 cents are the 5.0 of campaign_off, booked on the first line alone, so
                // the two amounts must change together.
                const std::int64_t campaign_cents = campaign && l == 0 ? 500 : 0;
                if (auto s = put(line, order_id, "Ürün", 1, prices[l], kVatRates[rng.below(3)], 1 + rng.below(3),
                                 campaign_cents);
                    !s) {
                    return s;
                }
            }
            // Counter orders hold their payment on the order row itself; table orders get a
            // payment row tied to the bill.
            if (!counter) {
                const double tip = rng.below(4) == 0 ? 5.0 : 0.0;
                if (auto s = put(payment, session, pick < 5 ? "nakit" : "kart", total, created, day_text, tip); !s) {
                    return s;
                }
            }
            if (rng.below(100) == 0) {
                if (auto s = put(refund, order_id, day_text, stamp(day, at + std::chrono::minutes(30)),
                                 static_cast<std::int64_t>(total * 100), "nakit");
                    !s) {
                    return s;
                }
            }
            // True from day index 335 on, which queues 30 * 411 = 12,330 sales. Free orders are
            // not queued.
            if (d >= kSeedDays - 30) {
                if (auto s = put(outbox, order_id, "order:" + std::to_string(order_id), created); !s) return s;
            }
        }
        // Staff meals (some without a beneficiary) and complimentary orders through the day, one in ten voided.
        for (int f = 0; f < kFreeOrdersPerDay; ++f) {
            ++order_no;
            const bool meal = f % 2 == 0;
            const std::string created = stamp(day, std::chrono::seconds(6 * 3600 + f * 5400 + staff_rng.below(600)));
            // With five cashiers the bound is 15 / 2 + 1 = 8 in integer arithmetic. Draws 0 to 4
            // name cashiers 1 to 5, while 5 to 7 leave a meal without a beneficiary. Complimentary
            // orders draw too but ignore the result.
            const int beneficiary = staff_rng.below(3 * kCashiers / 2 + 1);
            const double prices[] = {15.0 + staff_rng.below(40), 10.0 + staff_rng.below(30)};
            if (auto s =
                    put(free_order, order_no, "POS-" + std::to_string(order_no),
                        staff_rng.below(10) == 0 ? "void" : "sent", meal ? "personel" : "bedelsiz",
                        prices[0] + prices[1], created, day_text, 1 + staff_rng.below(kCashiers),
                        meal && beneficiary < kCashiers ? std::optional<std::int64_t>(beneficiary + 1) : std::nullopt,
                        meal ? std::nullopt : std::optional<std::string>("diger"));
                !s) {
                return s;
            }
            const std::int64_t order_id = c.last_insert_rowid();
            for (const double price : prices) {
                if (auto s = put(line, order_id, meal ? "Personel yemeği" : "İkram", 1, price, 10.0, 1, 0); !s) {
                    return s;
                }
            }
        }
        // The audit log of a day: drawer openings, line changes and logins, three of them cross-business amends.
        constexpr const char* kActions[] = {"drawer_open", "line_void", "staff_login", "price_override"};
        // Entries walk back from the day's newest order number: the first eight refer to the free
        // orders, the rest to the last 22 sales. On the first day that is 419 down to 390, so the
        // number never drops below 1.
        for (int a = 0; a < 30; ++a) {
            const bool cross = a % 10 == 0;
            const std::string from = kCodes[audit_rng.below(3)], to = kCodes[audit_rng.below(3)];
            const std::int64_t cents = 500 + audit_rng.below(5000);
            if (auto s = put(audit, cross ? "cross_business_amend" : kActions[audit_rng.below(4)],
                             fmt::format("Sipariş #{}", order_no - a), order_no - a, fmt::format("{}:{}", from, cents),
                             fmt::format("{}:{}", to, cents), std::int64_t{1} + audit_rng.below(kCashiers),
                             stamp(day, std::chrono::seconds(6 * 3600 + a * 1800 + audit_rng.below(600))));
                !s) {
                return s;
            }
        }
        for (int w = 0; w < 4; ++w) {
            if (auto s = put(waste, 1 + rng.below(kStockItems), -0.25 * (1 + rng.below(4)),
                             stamp(day, std::chrono::hours(10 + w * 3)));
                !s) {
                return s;
            }
        }
        for (int m = 0; m < 3; ++m) {
            if (auto s = put(movement, m == 0 ? "paid_in" : "paid_out", 20.0 + m, "bench", day_id,
                             stamp(day, std::chrono::hours(8 + m * 4)));
                !s) {
                return s;
            }
        }
        for (int e = 0; e < 2; ++e) {
            // The uid joins the zero-based day and the entry's index, as in exp-0-1, which keeps
            // it unique over the year.
            if (auto s = put(expense, fmt::format("exp-{}-{}", d, e), day_id, 10000 + e * 2500,
                             stamp(day, std::chrono::hours(9 + e * 5)));
                !s) {
                return s;
            }
        }
    }
    return tx->commit();
}

}  // namespace

Result<std::filesystem::path> year_database(const std::filesystem::path& cache_dir) {
    const auto path = cache_dir / kFileName;
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) return path;
    std::filesystem::create_directories(cache_dir, ec);
    // Built under another name and renamed once complete, so a run that stopped halfway leaves nothing kept.
    const auto building = cache_dir / (std::string(kFileName) + ".building");
    // Leftovers of a stopped run go first, side files included, because SQLite could take an old
    // -wal for part of the new database.
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(building.string() + suffix, ec);
    {
        // The enclosing block ends the handle's life before the side files are removed and the
        // file is renamed.
        auto store = store::open_pos_db(building);
        if (!store) return fail(std::move(store.error()));
        if (auto s = store->with_unit([](store::Connection& c) { return seed(c); }); !s) {
            return fail(std::move(s.error()));
        }
        // Moves the committed pages from the WAL into the main file. Without it, deleting the -wal
        // below could throw away seeded rows. It is a unit of its own because a checkpoint cannot
        // run inside the seeding transaction.
        if (auto s = store->with_unit([](store::Connection& c) { return c.exec("PRAGMA wal_checkpoint(TRUNCATE)"); });
            !s) {
            return fail(std::move(s.error()));
        }
    }
    for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(building.string() + suffix, ec);
    // Both names lie in the same folder, so the file appears under its final name in one step.
    // This is the only file operation here whose error code is checked.
    std::filesystem::rename(building, path, ec);
    if (ec) return fail(fmt::format("{}: {}", path.string(), ec.message()));
    return path;
}

Result<store::StoreHandle> open_year_database(const std::filesystem::path& cache_dir) {
    auto path = year_database(cache_dir);
    if (!path) return fail(std::move(path.error()));
    return store::open_pos_db(*path);
}

store::StoreHandle& shared_year_database(const std::filesystem::path& cache_dir) {
    // A function-local static is initialised once, even with concurrent first calls. The folder
    // passed by later callers is therefore ignored.
    static std::optional<store::StoreHandle> handle = [&] {
        auto opened = open_year_database(cache_dir);
        if (!opened) {
            std::fprintf(stderr, "year database: %s\n", opened.error().full().c_str());
            std::exit(1);
        }
        return std::optional<store::StoreHandle>(std::move(*opened));
    }();
    return *handle;
}

}  // namespace tavolin::bench
