/*
 * Checks how order tickets are put together: which printer a line or receipt goes to, and what the
 * payload holds in its header, items, note and totals. The plain tests call functions on values
 * made in memory. Those on TicketsTest write orders, lines, bills and businesses through the
 * fixture, read an order back as a record and pass it to a builder, so the lines must be stored
 * before the ticket is built. Routing falls back to a default target where no known printer
 * matches.
 */
#include "core/pos/documents/tickets.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/pos/documents/bill_documents.hpp"
#include "tests/core/pos/documents/documents_fixture.hpp"

namespace tavolin::documents {
namespace {

using ::testing::ElementsAre;

orders::OrderItemRecord at_station(std::string name, std::string station) {
    orders::OrderItemRecord l;
    l.name_snapshot = std::move(name);
    l.station = std::move(station);
    return l;
}

// Cuts groups down to target and line names in their given order, so one comparison covers the
// order of the groups and of the lines inside them.
std::vector<std::pair<std::string, std::vector<std::string>>> shape(const std::vector<StationGroup>& groups) {
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    for (const auto& g : groups) {
        std::vector<std::string> names;
        for (const auto& l : g.lines) names.push_back(l.name_snapshot);
        out.emplace_back(g.target, names);
    }
    return out;
}

TEST(GroupLinesByStation, Cases) {
    using Shape = std::vector<std::pair<std::string, std::vector<std::string>>>;
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> lines;  // name, station
        std::vector<std::string> known;
        Shape want;
    };
    const std::vector<std::string> kb = {"kitchen", "bar"};
    // A line goes to its trimmed station if that is a known name, otherwise to the default
    // "kitchen". In the terrace case, a opens kitchen, b opens bar, and c falls back to kitchen,
    // where it joins a instead of opening a third group. With no known printers even a line for
    // bar falls back, which leaves one group.
    const std::vector<Case> cases = {
        {"no lines", {}, kb, {}},
        {"padded bar joins bar", {{"a", "bar"}, {"b", "  bar\t"}}, kb, {{"bar", {"a", "b"}}}},
        {"case-sensitive", {{"a", "Bar"}}, kb, {{"kitchen", {"a"}}}},
        {"unknown station to the default, groups by first appearance",
         {{"a", "kitchen"}, {"b", "bar"}, {"c", "terrace"}},
         kb,
         {{"kitchen", {"a", "c"}}, {"bar", {"b"}}}},
        {"bar first", {{"a", "bar"}, {"b", "kitchen"}}, kb, {{"bar", {"a"}}, {"kitchen", {"b"}}}},
        {"blank station", {{"a", "  "}}, kb, {{"kitchen", {"a"}}}},
        {"no printers: one group", {{"a", "bar"}, {"b", "kitchen"}}, {}, {{"kitchen", {"a", "b"}}}},
    };
    for (const auto& c : cases) {
        std::vector<orders::OrderItemRecord> lines;
        for (const auto& [n, s] : c.lines) lines.push_back(at_station(n, s));
        EXPECT_EQ(shape(group_lines_by_station(lines, c.known, "kitchen")), c.want) << c.name;
    }
}

TEST(TicketTargets, KnownInOrderAndTheDefaultSlot) {
    config::Config cfg;
    cfg.target = "kasa";
    EXPECT_EQ(ticket_targets(cfg).default_target, "kasa");  // no printers: the configuration's own target
    EXPECT_TRUE(ticket_targets(cfg).known.empty());
    // cfg.target is still "kasa" here, so the last check shows that a printer marked as default
    // outranks the configuration's own target. The mark also beats list order, as bar comes first.
    cfg.printers = {{"bar", std::nullopt, false, {}}, {"kitchen", std::nullopt, true, {}}};
    const auto t = ticket_targets(cfg);
    EXPECT_THAT(t.known, ElementsAre("bar", "kitchen"));
    EXPECT_EQ(t.default_target, "kitchen");  // the first default entry
}

TEST(AddTicketBanner, Cases) {
    struct Case {
        std::optional<std::string> note;
        std::string want;
    };
    // Trimming only decides whether there is a note at all. A blank one leaves no empty line under
    // the banner, while a real one follows on the next line with its outer spaces kept.
    const std::vector<Case> cases = {
        {std::nullopt, "*** KOPYA / SURET — HAZIRLAMAYIN ***"},
        {"   ", "*** KOPYA / SURET — HAZIRLAMAYIN ***"},
        {" acılı olsun ", "*** KOPYA / SURET — HAZIRLAMAYIN ***\n acılı olsun "},
    };
    for (const auto& c : cases) {
        printer::Payload p;
        p.note = c.note;
        add_ticket_banner(p, "KOPYA / SURET — HAZIRLAMAYIN");
        EXPECT_EQ(p.note, c.want);
    }
}

// The no-solo flag comes first in each result and the void flag second. The status must match
// exactly, so "Void" on the third line does not count as void.
TEST(LineTicketFlags, NoSoloAndExactlyVoid) {
    std::vector<orders::OrderItemRecord> lines(3);
    lines[0].no_solo_ticket = true;
    lines[0].status = "sent";
    lines[1].status = "void";
    lines[2].status = "Void";
    EXPECT_EQ(line_ticket_flags(lines), (std::vector<LineTicketFlags>{{true, false}, {false, true}, {false, false}}));
}

// A good read passes through, while an error is dropped and replaced by the defaults. The caller
// gets plain settings and cannot tell that the read failed.
TEST(PosSettingsOrDefault, FailureGivesTheDefaults) {
    store::PosSettings read = store::default_pos_settings();
    read.pos_mode = "masa";
    EXPECT_EQ(pos_settings_or_default(read).pos_mode, "masa");
    EXPECT_EQ(pos_settings_or_default(std::unexpected(Error("disk"))), store::default_pos_settings());
}

class TicketsTest : public testing::DocumentsFixture {};

// The totals repeat the amounts of the order row: subtotal stays 100 although the line of 40 is
// void. VAT is worked out from the lines instead and leaves the void one out, so no 20 % entry
// appears.
TEST_F(TicketsTest, CounterTicketFields) {
    put("restaurant_name", "Köşe");
    const auto id = order({.subtotal = 100, .total = 90, .discount = 10, .campaign = "Happy", .queue_no = 7});
    line(id, {.name = "Tost", .total = 60, .rate = 10, .allergens = R"(["milk"])"});
    line(id, {.name = "Kola", .total = 40, .rate = 20, .station = "bar", .status = "void"});
    const auto p = build_order_ticket(store(), read_order(id));
    EXPECT_EQ(p.kind, "order_ticket");
    EXPECT_EQ(p.header.restaurant, "Köşe");
    EXPECT_EQ(p.meta.order_no, json::Json(7));
    EXPECT_FALSE(p.meta.table_no);
    EXPECT_FALSE(p.meta.session_id);
    EXPECT_FALSE(p.meta.order_count);
    EXPECT_EQ(p.meta.source, "counter");
    EXPECT_EQ(p.meta.customer_name, "Ayşe");
    EXPECT_EQ(p.meta.payment_method, "nakit");
    ASSERT_EQ(p.items.size(), 2u);  // void lines too
    EXPECT_THAT(p.items[0].allergens, ElementsAre("Sut"));
    ASSERT_TRUE(p.totals);
    EXPECT_EQ(p.totals->subtotal, 100);
    EXPECT_EQ(p.totals->discount, 10);
    EXPECT_EQ(p.totals->discount_label, "Happy");
    EXPECT_EQ(p.totals->total, 90);
    EXPECT_FALSE(p.totals->service_charge);
    ASSERT_EQ(p.totals->vat_lines.size(), 1u);  // 60 − 10 at 10 %
    EXPECT_EQ(p.totals->vat_lines[0].rate, 10);
    // Prices include VAT: the discount lowers 60 to 50, and 50 × 10 / 110 = 4.545…, which rounds
    // to 4.55.
    EXPECT_DOUBLE_EQ(p.totals->vat_lines[0].vat, 4.55);
}

// Just the exact text "paket" is kept as a source; "Paket" and an empty one become "counter". A
// discount must be above 0.001 to be shown, so 0.001 itself is hidden and 0.0011 is not.
TEST_F(TicketsTest, CounterTicketSourceDiscountThresholdAndNoQueueNumber) {
    struct Case {
        std::string source;
        double discount;
        std::string want_source;
        bool discount_shown;
    };
    const std::vector<Case> cases = {
        {"paket", 0.001, "paket", false},
        {"Paket", 0.0011, "counter", true},
        {"counter", 0, "counter", false},
        {"", 5, "counter", true},
    };
    for (const auto& c : cases) {
        const auto id = order({.source = c.source, .discount = c.discount});
        orders::OrderRecord o = read_order(id);
        // Set again on the record so that the builder gets exactly the text of the case, whatever
        // was stored for it.
        o.source = c.source;
        const auto p = build_order_ticket(store(), o);
        EXPECT_EQ(p.meta.source, c.want_source) << c.source;
        EXPECT_EQ(p.totals->discount.has_value(), c.discount_shown) << c.discount;
        EXPECT_FALSE(p.meta.order_no);
        EXPECT_TRUE(p.totals->vat_lines.empty());  // no lines
    }
}

TEST_F(TicketsTest, CounterTicketNoteFromDeliveryBlock) {
    struct Case {
        const char* name;
        std::optional<std::string> delivery;
        std::optional<std::string> customer_note;
        std::optional<std::string> want;
    };
    // Without a delivery block the customer note passes through untouched, outer spaces included.
    // With one, the heading is printed even if the fields are blank, then a line for each field
    // that has text after trimming, and the trimmed customer note last. Null, blank and absent
    // fields take no line.
    const std::vector<Case> cases = {
        {"no block: the note as stored", std::nullopt, "  kapıda öde ", "  kapıda öde "},
        {"no block, no note", std::nullopt, std::nullopt, std::nullopt},
        {"blank block", R"({"name":" ","phone":null,"address":"","note":"\t"})", std::nullopt, "--- PAKET SERVİS ---"},
        {"full block", R"({"name":" Ayşe ","phone":"0555","address":"Moda Cad. 12","note":"zil bozuk"})", "  acele  ",
         "--- PAKET SERVİS ---\nAd: Ayşe\nTel: 0555\nAdres: Moda Cad. 12\nNot: zil bozuk\nacele"},
        {"blank customer note left out", R"({"phone":"0555"})", "   ", "--- PAKET SERVİS ---\nTel: 0555"},
    };
    for (const auto& c : cases) {
        const auto id = order({.source = "paket", .customer_note = c.customer_note, .delivery_json = c.delivery});
        EXPECT_EQ(build_order_ticket(store(), read_order(id)).note, c.want) << c.name;
    }
}

// The first two orders have no bill, and such orders share session 0. Collecting VAT by session
// alone would therefore put the other order's 20 % line on this ticket.
TEST_F(TicketsTest, CounterTicketCarriesOnlyItsOwnOrdersVat) {
    const auto other = order({.subtotal = 200, .total = 200});
    line(other, {.total = 200, .rate = 20});
    const auto mine = order({.subtotal = 110, .total = 110});
    line(mine, {.total = 110, .rate = 10});
    const auto p = build_order_ticket(store(), read_order(mine));
    ASSERT_EQ(p.totals->vat_lines.size(), 1u);
    EXPECT_EQ(p.totals->vat_lines[0].rate, 10);
    EXPECT_DOUBLE_EQ(p.totals->vat_lines[0].base, 100);
    EXPECT_DOUBLE_EQ(p.totals->vat_lines[0].vat, 10);

    // An order of a real bill carries the whole bill's VAT lines.
    const auto bill = add_session(add_table(3));
    const auto first = order({.session = bill});
    line(first, {.total = 120, .rate = 20});
    const auto second = order({.session = bill});
    line(second, {.total = 110, .rate = 10});
    const auto q = build_order_ticket(store(), read_order(second));
    // The one line of second is at 10 %, yet the 20 % of first is listed too. It stands at index 1
    // although its order was entered earlier.
    ASSERT_EQ(q.totals->vat_lines.size(), 2u);
    EXPECT_EQ(q.totals->vat_lines[1].rate, 20);
}

TEST_F(TicketsTest, StationTicketFields) {
    const auto table = add_table(12);
    // 4711 is stored beside the bill's local id, and it is this number, not bill_id, that the
    // ticket shows as session_id.
    const auto bill_id = add_session(table, "2026-03-01T10:00:00+00:00", "open", 4711);
    const auto id = order({.session = bill_id, .customer_note = "acılı"});
    line(id, {.name = "Köfte", .total = 150});
    line(id, {.name = "Ayran", .total = 20, .status = "void"});
    const auto bill = read_bill(bill_id);
    const auto p = build_station_ticket(store(), bill, read_order(id));
    EXPECT_EQ(p.kind, "order_ticket");
    EXPECT_EQ(p.meta.order_no, json::Json("POS-0007"));
    EXPECT_EQ(p.meta.table_no, json::Json("12"));
    EXPECT_EQ(p.meta.source, "pos");
    EXPECT_EQ(p.meta.session_id, 4711);
    EXPECT_FALSE(p.meta.customer_name);
    EXPECT_FALSE(p.meta.payment_method);
    EXPECT_FALSE(p.meta.order_count);
    EXPECT_EQ(p.items.size(), 2u);
    EXPECT_EQ(p.note, "acılı");
    EXPECT_FALSE(p.totals);
}

// Lines stay untagged while one business is active. Business 1 is not inserted here: the store
// already has it, with code A, and adding business 2 switches the tags on.
TEST_F(TicketsTest, BusinessTagsOnlyWithTwoActiveBusinesses) {
    std::vector<printer::PayloadItem> lines(3);
    lines[0].business_id = 1;
    lines[1].business_id = 9;  // not in the list
    lines[2].business_id = std::nullopt;
    // Works on a copy because business_printer_targets writes the tags into the vector it is
    // given, and the later checks need lines untagged.
    auto one = lines;
    business_printer_targets(store(), one);
    EXPECT_FALSE(one[0].business_code);

    sql("INSERT INTO businesses (id, name, short_code, color, is_active, sort_order, updated_at) "
        "VALUES (2, 'Kafe', 'K', '#000000', 1, 1, '2026-03-01T09:00:00+00:00')");
    auto two = lines;
    business_printer_targets(store(), two);
    EXPECT_EQ(two[0].business_code, "A");
    EXPECT_EQ(two[0].business_name, "İşletme 1");
    EXPECT_FALSE(two[1].business_code);
    EXPECT_FALSE(two[2].business_code);

    // finish_ticket: banner first, then the tags.
    printer::Payload p;
    p.items = lines;
    const auto done = finish_ticket(std::string("DEĞİŞTİ"), store(), p);
    EXPECT_EQ(done.note, "*** DEĞİŞTİ ***");
    EXPECT_EQ(done.items[0].business_code, "A");
    EXPECT_FALSE(finish_ticket(std::nullopt, store(), p).note);
}

// Gives one target per document, in document order. The stored target must equal a known name
// exactly: ' bar' with its leading space goes to the default, although a line's station would have
// been trimmed. A blank or unknown target and a business that does not exist go to the default as
// well.
TEST_F(TicketsTest, BusinessReceiptTargets) {
    sql("INSERT INTO businesses (id, name, short_code, color, is_active, sort_order, updated_at, printer_target) "
        "VALUES (2, 'Bar', 'B', '#000000', 1, 1, '2026-03-01T09:00:00+00:00', 'bar'), "
        "(3, 'Kafe', 'K', '#000000', 1, 2, '2026-03-01T09:00:00+00:00', ' bar'), "
        "(4, 'Teras', 'T', '#000000', 1, 3, '2026-03-01T09:00:00+00:00', 'terrace'), "
        "(5, 'Boş', 'E', '#000000', 1, 4, '2026-03-01T09:00:00+00:00', '  ')");
    // A document without items counts as business 1. Pointing that business at bar, and not at the
    // default kitchen, makes this visible in the last result.
    sql("UPDATE businesses SET printer_target = 'bar' WHERE id = 1");
    auto doc = [](std::optional<std::int64_t> business) {
        printer::Payload p;
        if (business) {
            printer::PayloadItem item;
            item.business_id = *business;
            p.items.push_back(item);
        }
        return p;
    };
    const std::vector<printer::Payload> docs = {doc(2), doc(3), doc(4), doc(5), doc(77), doc(std::nullopt)};
    const std::vector<std::string> known = {"kitchen", "bar"};
    EXPECT_THAT(business_receipt_targets(store(), docs, known, "kitchen"),
                ElementsAre("bar", "kitchen", "kitchen", "kitchen", "kitchen", "bar"));
}

// An order without a bill gives 0 as a normal result, while an order that does not exist gives an
// error, so 0 does not mean that the order is missing.
TEST_F(TicketsTest, OrderSessionOf) {
    const auto bill = add_session(add_table(1));
    EXPECT_EQ(order_session_of(store(), order({.session = bill})), bill);
    EXPECT_EQ(order_session_of(store(), order({})), 0);
    auto missing = order_session_of(store(), 12345);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().full(), "Query returned no rows");
}

}  // namespace
}  // namespace tavolin::documents
