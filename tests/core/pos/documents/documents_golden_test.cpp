/*
 * Renders four documents from stored rows at a width of 48 and compares both the printer bytes and
 * the text preview with checked-in files. The helpers insert rows, read them back, run the real
 * builders and then overwrite the time, so that the output does not depend on when the test runs.
 * In update mode the same documents are written to the files and nothing is compared.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/pos/documents/bill_documents.hpp"
#include "core/pos/documents/tickets.hpp"
#include "core/printer/renderer.hpp"
#include "tests/core/pos/documents/documents_fixture.hpp"

namespace tavolin::documents {
namespace {

// A file that cannot be opened reads as an empty string, so a missing golden file shows up as a
// failed comparison and not as an exception.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Binary mode keeps newline bytes as they are, which matters for printer data, and truncation
// drops the tail of a longer earlier file.
void write_file(const std::filesystem::path& path, std::string_view data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Small venue fixtures built from stored rows, so that the files show what the builders make of the store.
class DocumentsGoldenTest : public testing::DocumentsFixture {
protected:
    // The base set-up has to run first, because put() writes into what it prepares.
    void SetUp() override {
        DocumentsFixture::SetUp();
        put("restaurant_name", "KÖŞE LOKANTASI");
        put("restaurant_address", "Moda Cad. 12, Kadıköy");
    }

    printer::Payload counter_ticket() {
        // A takeaway order with no session. The sums agree with the lines below: 85 + 40 = 125,
        // less the discount of 10, gives 115. Its lines belong to two stations but land on one
        // ticket, as the whole order goes to the builder.
        const auto id = order({.source = "paket",
                               .subtotal = 125,
                               .total = 115,
                               .discount = 10,
                               .campaign = "Öğle menüsü",
                               .queue_no = 7,
                               .customer_note = "acele",
                               .delivery_json = R"({"name":"Ayşe","phone":"0555 111 22 33","address":"Moda Cad. 3"})"});
        const auto tost =
            line(id, {.name = "Kaşarlı Tost", .total = 85, .rate = 10, .allergens = R"(["milk","gluten"])"});
        // LineRow has no fields for modifiers or the line note, so they are set afterwards. This
        // must come before read_order(), or the ticket would be built without them.
        sql("UPDATE order_items SET modifiers_json = '[{\"name\":\"sucuk\",\"price_delta\":5,\"qty\":1}]', "
            "line_note = 'az pişmiş' WHERE local_id = ?1",
            tost);
        line(id, {.name = "Çay", .qty = 2, .total = 40, .rate = 20, .station = "bar"});
        auto p = build_order_ticket(store(), read_order(id));
        p.meta.datetime = "01.03.2026 13:05";
        return p;
    }

    printer::Payload station_ticket() {
        const auto bill_id = add_session(add_table(12), "2026-03-01T10:00:00+00:00", "open", 4711);
        const auto id = order({.session = bill_id, .customer_note = "masa 12 acele"});
        line(id, {.name = "Adana Kebap", .qty = 2, .total = 380, .allergens = R"(["sesame","soja"])"});
        auto p = finish_ticket(std::string("KOPYA / SURET — HAZIRLAMAYIN"), store(),
                               build_station_ticket(store(), read_bill(bill_id), read_order(id)));
        p.meta.datetime = "01.03.2026 13:05";
        return p;
    }

    // Both bill documents come from this one recipe and differ in kind and table. The two calls
    // share a store, so each passes its own table number.
    printer::Payload bill(std::string kind, std::int64_t table) {
        const auto bill_id = add_session(add_table(table), "2026-03-01T10:00:00+00:00", "open", 900);
        // The lines of 60 and 100 make the subtotal of 160, and the discount of 10 leaves 150. The
        // voided line of 10 added below is not part of these sums.
        const auto first =
            order({.session = bill_id, .subtotal = 160, .total = 150, .discount = 10, .campaign = "Happy hour"});
        line(first, {.name = "Mercimek Çorbası", .total = 60, .rate = 8});
        line(first, {.name = "Bira", .qty = 2, .total = 100, .rate = 18});
        line(first, {.name = "Su", .total = 10, .rate = 8, .status = "void"});
        const auto second = order({.session = bill_id, .subtotal = 50, .total = 50});
        // A line without a VAT rate, so that the VAT totals also have to cope with a missing one.
        line(second, {.name = "Künefe", .total = 50, .rate = std::nullopt});
        // The bill's totals as the order engine keeps them: 150 + 50, and a service charge of 10.
        sql("UPDATE sessions SET subtotal = 200, service_charge = 10, total = 210 WHERE local_id = ?1", bill_id);
        // Reading the view in its own statement means no use of conn() follows the store() calls
        // below, which give up the fixture's hold.
        const auto view = read_bill(bill_id);
        auto p = build_bill(store(), view, receipt_vat_totals(store(), bill_id));
        p.kind = std::move(kind);
        p.meta.datetime = "01.03.2026 22:40";
        return p;
    }
};

// The checked-in files were reviewed by eye; TAVOLIN_UPDATE_GOLDEN=1 rewrites them after a deliberate change.
TEST_F(DocumentsGoldenTest, TicketsAndBills) {
    const std::filesystem::path dir = TAVOLIN_DOCUMENTS_GOLDEN_DIR;
    const char* update = std::getenv("TAVOLIN_UPDATE_GOLDEN");
    const bool rewrite = update != nullptr && std::string_view(update) == "1";
    // Braced initializers run left to right, so the rows of all four documents enter one store in
    // this order.
    const std::vector<std::pair<std::string, printer::Payload>> docs = {
        {"counter_ticket", counter_ticket()},
        {"station_ticket", station_ticket()},
        {"bill", bill("bill", 8)},
        {"bill_preview", bill("bill_preview", 9)},
    };
    for (const auto& [name, payload] : docs) {
        const auto bytes = printer::render_for_printer(payload, 48);
        const std::string raw(bytes.begin(), bytes.end());
        const std::string preview = printer::render_preview(payload, 48);
        // A rewriting run passes without checking anything, so the changed files themselves have
        // to be looked at.
        if (rewrite) {
            write_file(dir / (name + ".bin"), raw);
            write_file(dir / (name + ".txt"), preview);
            continue;
        }
        // The readable preview is compared before the raw bytes, and neither check stops the loop,
        // so one run reports all documents that differ.
        EXPECT_EQ(preview, read_file(dir / (name + ".txt"))) << name;
        EXPECT_EQ(raw, read_file(dir / (name + ".bin"))) << name;
    }
}

}  // namespace
}  // namespace tavolin::documents
