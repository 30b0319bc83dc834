/*
 * Checks how a print payload in JSON becomes a Payload record: which fields may be missing, which
 * accept null, and which types are refused. parse_payload takes text and rejects repeated keys;
 * read_payload takes a document that is already parsed. Records may be written as objects or as
 * arrays whose positions pick the fields. Accepted texts go through read_ok and are compared field
 * by field, while refused ones call parse_payload directly, since one bad value fails the whole
 * payload.
 */
#include "core/printer/payload.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavolin::printer {
namespace {

using json::Json;
using ::testing::HasSubstr;

// Reports a failure with the text and its error, then hands back an empty Payload, because a
// function that returns a value cannot use ASSERT. Callers therefore check sizes or use at()
// before reading elements.
Payload read_ok(std::string_view text) {
    auto p = parse_payload(text);
    EXPECT_TRUE(p.has_value()) << text << ": " << (p ? "" : p.error().full());
    return p ? std::move(*p) : Payload{};
}

// No top-level key is required. A missing kind becomes an empty string, whereas missing totals
// stay absent rather than becoming a record of zeros.
TEST(PayloadReadTest, EmptyObjectTakesEveryDefault) {
    const Payload p = read_ok("{}");
    EXPECT_EQ(p.kind, "");
    EXPECT_FALSE(p.header.restaurant);
    EXPECT_FALSE(p.header.address);
    EXPECT_FALSE(p.meta.order_no);
    EXPECT_FALSE(p.meta.table_no);
    EXPECT_FALSE(p.meta.order_count);
    EXPECT_FALSE(p.meta.payment_method);
    EXPECT_TRUE(p.items.empty());
    EXPECT_FALSE(p.note);
    EXPECT_FALSE(p.totals);
}

TEST(PayloadReadTest, ReadsEveryFieldOfTheObjectForm) {
    // future_field, extra and unknown sit at three different depths and must be ignored, so a
    // sender may add keys without breaking the reader.
    const Payload p = read_ok(R"({
        "kind": "bill",
        "header": {"restaurant": "Köşe Lokantası", "address": "Kadıköy"},
        "meta": {"order_no": "A-12", "table_no": 7, "table_label": "Bahçe", "datetime": "01.02.2025 13:45",
                 "source": "pos", "session_id": 99, "order_count": 3, "customer_name": "Ayşe",
                 "payment_method": "kart", "future_field": {"x": 1}},
        "items": [{"business_id": 2, "business_code": "KB", "business_name": "Kebapçı", "qty": 2,
                   "name": "Adana", "unit_price": 125.25, "line_total": 250.5, "allergens": ["gluten", "süt"],
                   "allergy_note": "fıstık yok", "modifiers": [{"name": "acılı", "price_delta": 7.5, "qty": 2}],
                   "note": "az pişmiş", "service_type": "paket", "extra": [1, 2]}],
        "note": "KOPYA / SURET\nkapıda",
        "totals": {"subtotal": 250.5, "service_charge": 0, "discount": 10, "discount_label": "Öğrenci",
                   "total": 240.5, "meal_card": 1, "account": 2, "online": 3, "currency": "EUR",
                   "vat_lines": [{"rate": 10, "base": 218.64, "vat": 21.86}]},
        "unknown": true
    })");
    EXPECT_EQ(p.kind, "bill");
    EXPECT_EQ(p.header.restaurant, "Köşe Lokantası");
    EXPECT_EQ(p.header.address, "Kadıköy");
    EXPECT_EQ(p.meta.order_no, Json("A-12"));
    EXPECT_EQ(p.meta.table_no, Json(7));
    // Needed beside the comparison above, because the JSON library treats 7 and 7.0 as equal; this
    // check shows that the number was not turned into a decimal.
    EXPECT_TRUE(p.meta.table_no->is_number_integer());
    EXPECT_EQ(p.meta.table_label, "Bahçe");
    EXPECT_EQ(p.meta.datetime, "01.02.2025 13:45");
    EXPECT_EQ(p.meta.source, "pos");
    EXPECT_EQ(p.meta.session_id, 99);
    EXPECT_EQ(p.meta.order_count, 3);
    EXPECT_EQ(p.meta.customer_name, "Ayşe");
    EXPECT_EQ(p.meta.payment_method, "kart");
    ASSERT_EQ(p.items.size(), 1u);
    const PayloadItem& it = p.items[0];
    EXPECT_EQ(it.business_id, 2);
    EXPECT_EQ(it.business_code, "KB");
    EXPECT_EQ(it.business_name, "Kebapçı");
    EXPECT_EQ(it.qty, 2);
    EXPECT_EQ(it.name, "Adana");
    EXPECT_EQ(it.unit_price, 125.25);
    EXPECT_EQ(it.line_total, 250.5);
    EXPECT_EQ(it.allergens, (std::vector<std::string>{"gluten", "süt"}));
    EXPECT_EQ(it.allergy_note, "fıstık yok");
    ASSERT_EQ(it.modifiers.size(), 1u);
    EXPECT_EQ(it.modifiers[0].name, "acılı");
    EXPECT_EQ(it.modifiers[0].price_delta, 7.5);
    EXPECT_EQ(it.modifiers[0].qty, 2);
    EXPECT_EQ(it.note, "az pişmiş");
    EXPECT_EQ(it.service_type, "paket");
    // In the raw string the \n is still a JSON escape; the parser turns it into the real line
    // break expected here.
    EXPECT_EQ(p.note, "KOPYA / SURET\nkapıda");
    ASSERT_TRUE(p.totals);
    EXPECT_EQ(p.totals->subtotal, 250.5);
    EXPECT_EQ(p.totals->service_charge, 0.0);
    // The text has a plain 10: whole numbers are accepted where the field is a decimal. The
    // reverse is refused, see WrongTypesAndNullsFailTheRecord.
    EXPECT_EQ(p.totals->discount, 10.0);
    EXPECT_EQ(p.totals->discount_label, "Öğrenci");
    EXPECT_EQ(p.totals->total, 240.5);
    EXPECT_EQ(p.totals->meal_card, 1.0);
    EXPECT_EQ(p.totals->account, 2.0);
    EXPECT_EQ(p.totals->online, 3.0);
    EXPECT_EQ(p.totals->currency, "EUR");
    ASSERT_EQ(p.totals->vat_lines.size(), 1u);
    EXPECT_EQ(p.totals->vat_lines[0].rate, 10.0);
    EXPECT_EQ(p.totals->vat_lines[0].base, 218.64);
    EXPECT_EQ(p.totals->vat_lines[0].vat, 21.86);
}

TEST(PayloadReadTest, MissingKeysTakeTheirDefaults) {
    const Payload p = read_ok(R"({"items": [{"name": "Çay", "modifiers": [{"name": "limon"},
        {"name": "şeker", "price_delta": null}]}], "totals": {}})");
    ASSERT_EQ(p.items.size(), 1u);
    EXPECT_EQ(p.items[0].qty, 0);  // 0 on an item ...
    EXPECT_EQ(p.items[0].line_total, 0.0);
    EXPECT_EQ(p.items[0].service_type, "dinein");
    EXPECT_FALSE(p.items[0].business_id);
    EXPECT_TRUE(p.items[0].allergens.empty());
    ASSERT_EQ(p.items[0].modifiers.size(), 2u);
    EXPECT_EQ(p.items[0].modifiers[0].qty, 1);  // ... but 1 on a modifier
    EXPECT_EQ(p.items[0].modifiers[0].price_delta, 0.0);
    EXPECT_EQ(p.items[0].modifiers[1].price_delta, 0.0);  // null reads as no price change
    // An empty object counts as present and is filled with defaults, unlike a missing or null
    // totals.
    ASSERT_TRUE(p.totals);
    EXPECT_EQ(p.totals->currency, "TL");
    EXPECT_EQ(p.totals->total, 0.0);
    // The subtotal stays absent although the total beside it defaults to 0.0, so a reader can tell
    // "not sent" from zero.
    EXPECT_FALSE(p.totals->subtotal);
    EXPECT_TRUE(p.totals->vat_lines.empty());
}

// Null equals absence only for fields that can be absent. Fields with a plain default, such as an
// item's name or qty, refuse it, as the list of failing texts below shows.
TEST(PayloadReadTest, NullForAnOptionalFieldIsAbsent) {
    const Payload p = read_ok(R"({"note": null, "totals": null,
        "header": {"restaurant": null},
        "meta": {"order_no": null, "table_no": null, "table_label": null, "session_id": null},
        "items": [{"business_id": null, "unit_price": null, "allergy_note": null, "note": null}]})");
    EXPECT_FALSE(p.note);
    EXPECT_FALSE(p.totals);
    EXPECT_FALSE(p.header.restaurant);
    // This field can hold any JSON value, so null might have been kept as a value; it has to read
    // as absent instead.
    EXPECT_FALSE(p.meta.order_no);
    EXPECT_FALSE(p.meta.table_no);
    EXPECT_FALSE(p.meta.session_id);
    // at() throws if the items are missing, so a failed read ends the test instead of reaching
    // past the vector.
    EXPECT_FALSE(p.items.at(0).business_id);
    EXPECT_FALSE(p.items.at(0).unit_price);
}

TEST(PayloadReadTest, AnyJsonValueIsHeldForNumbers) {
    // The value keeps the type it was sent with: 42 stays a number and "42" a string, and the two
    // do not compare equal. Booleans, arrays and objects pass through as well.
    const std::vector<std::pair<std::string, Json>> cases = {
        {"42", Json(42)},     {R"("42")", Json("42")},         {"true", Json(true)},
        {"12.5", Json(12.5)}, {"[1,2]", Json::parse("[1,2]")}, {R"({"a":1})", Json::parse(R"({"a":1})")},
    };
    for (const auto& [text, want] : cases) {
        const Payload p = read_ok(R"({"meta": {"order_no": )" + text + "}}");
        EXPECT_EQ(p.meta.order_no, want) << text;
    }
}

TEST(PayloadReadTest, PositionalArrayForm) {
    // The outer array is kind, header, meta, items, note, totals, and each inner array follows its
    // own record's field order. Position alone picks the field, so reordering fields would change
    // the meaning of such texts. Null skips an optional field: in meta, two nulls stand before
    // session_id 7 and order_count 2.
    const Payload p = read_ok(R"(["bill", ["Lokanta", "Adres"], [12, "5", "Teras", null, null, 7, 2],
        [[1, "K", "Kebapçı", 2, "Adana", null, 250.5], [null, null, null, 1, "Su"]], "not",
        [100, null, null, null, 100, null, null, null, "", [[10, 90.91, 9.09], {"rate": 20, "base": 1, "vat": 0.2}]]])");
    EXPECT_EQ(p.kind, "bill");
    EXPECT_EQ(p.header.restaurant, "Lokanta");
    EXPECT_EQ(p.header.address, "Adres");
    EXPECT_EQ(p.meta.order_no, Json(12));
    EXPECT_EQ(p.meta.table_no, Json("5"));
    EXPECT_EQ(p.meta.table_label, "Teras");
    EXPECT_EQ(p.meta.session_id, 7);
    EXPECT_EQ(p.meta.order_count, 2);
    // The meta array ends after order_count, so the fields behind it are simply absent.
    EXPECT_FALSE(p.meta.customer_name);
    ASSERT_EQ(p.items.size(), 2u);
    EXPECT_EQ(p.items[0].business_name, "Kebapçı");
    EXPECT_EQ(p.items[0].line_total, 250.5);
    EXPECT_EQ(p.items[0].service_type, "dinein");  // trailing fields take their defaults
    EXPECT_EQ(p.items[1].name, "Su");
    EXPECT_EQ(p.note, "not");
    ASSERT_TRUE(p.totals);
    // The empty string was sent and is kept; the default "TL" applies only when the currency is
    // missing.
    EXPECT_EQ(p.totals->currency, "");
    // Both forms may be mixed within one list: the first line is an array, the second an object.
    ASSERT_EQ(p.totals->vat_lines.size(), 2u);
    EXPECT_EQ(p.totals->vat_lines[0].vat, 9.09);
    EXPECT_EQ(p.totals->vat_lines[1].rate, 20.0);

    // An empty array is accepted like an empty object, with each field missing from the end.
    EXPECT_TRUE(parse_payload("[]").has_value());
}

TEST(PayloadReadTest, ARepeatedKeyFailsTheTextButNotALastWinsJob) {
    // The repeats sit at the top level, inside an item and inside a VAT line, so the check has to
    // cover nested objects and not just the outermost one.
    for (const std::string text :
         {R"({"kind": "bill", "kind": "test"})", R"({"items": [{"name": "a", "qty": 1, "qty": 2}]})",
          R"({"totals": {"vat_lines": [{"rate": 1, "base": 1, "vat": 1, "vat": 2}]}})"}) {
        const auto p = parse_payload(text);
        ASSERT_FALSE(p.has_value()) << text;
        EXPECT_THAT(p.error().full(), HasSubstr("yinelenen anahtar")) << text;
    }
    // A print job's list is parsed keeping the last value of a repeated key; its payload then reads normally.
    const auto job = json::parse_last_wins(R"({"payload": {"kind": "test", "kind": "bill"}})");
    ASSERT_TRUE(job.has_value());
    // The repeated key is already resolved when the document is parsed, so read_payload sees only
    // "bill" and has nothing to refuse.
    const auto p = read_payload(job->at("payload"));
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->kind, "bill");
}

// Unlike items and modifiers, a VAT line has no defaults to fall back on.
TEST(PayloadReadTest, AVatLineNeedsAllThreeNumbers) {
    // When several numbers are missing, the error names the first in field order: {} reports rate.
    // A short array lacks its last fields, so [10, 100] reports vat.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"rate": 10, "base": 100})", "missing field `vat`"},
        {R"({"base": 100, "vat": 10})", "missing field `rate`"},
        {R"({"rate": 10, "vat": 10})", "missing field `base`"},
        {R"({})", "missing field `rate`"},
        {R"([10, 100])", "missing field `vat`"},
    };
    for (const auto& [line, want] : cases) {
        // A valid line comes first, so the error must stem from the second one, and a single bad
        // line is enough to fail the payload.
        const auto p = parse_payload(R"({"totals": {"vat_lines": [{"rate": 1, "base": 1, "vat": 1}, )" + line + "]}}");
        ASSERT_FALSE(p.has_value()) << line;
        EXPECT_EQ(p.error().full(), want) << line;
    }
}

// The loop only asks that each text fails, not why; the error text is checked for one case at the
// end.
TEST(PayloadReadTest, WrongTypesAndNullsFailTheRecord) {
    // Integer fields go by how the number is written: 1.0 and 1e3 are refused although their
    // values are whole, and 9223372036854775808 is one above the signed 64-bit maximum. Numbers
    // inside strings are not converted. The last three texts have one array element more than
    // their record has fields, which fails, while unknown keys in an object are ignored.
    const std::vector<std::string> cases = {
        R"(5)",
        R"("bill")",
        R"({"kind": 5})",
        R"({"kind": null})",
        R"({"header": "Lokanta"})",
        R"({"header": null})",
        R"({"header": {"restaurant": 1}})",
        R"({"meta": null})",
        R"({"meta": {"session_id": 1.0}})",
        R"({"meta": {"order_count": "3"}})",
        R"({"meta": {"customer_name": 3}})",
        R"({"items": null})",
        R"({"items": {}})",
        R"({"items": ["Adana"]})",
        R"({"items": [{"qty": 1.5}]})",
        R"({"items": [{"qty": "2"}]})",
        R"({"items": [{"qty": null}]})",
        R"({"items": [{"qty": 9223372036854775808}]})",
        R"({"items": [{"business_id": 1e3}]})",
        R"({"items": [{"name": null}]})",
        R"({"items": [{"line_total": null}]})",
        R"({"items": [{"line_total": "10"}]})",
        R"({"items": [{"service_type": null}]})",
        R"({"items": [{"allergens": null}]})",
        R"({"items": [{"allergens": [1]}]})",
        R"({"items": [{"modifiers": null}]})",
        R"({"items": [{"modifiers": [{"qty": 2.5}]}]})",
        R"({"items": [{"modifiers": [{"price_delta": "1"}]}]})",
        R"({"totals": {"total": null}})",
        R"({"totals": {"currency": null}})",
        R"({"totals": {"vat_lines": null}})",
        R"({"totals": {"vat_lines": [{"rate": null, "base": 1, "vat": 1}]}})",
        R"({"totals": 5})",
        R"({"note": 5})",
        R"(["bill", {}, {}, [], null, null, "extra"])",
        R"({"header": ["a", "b", "c"]})",
        R"({"items": [{"modifiers": [["a", 1, 1, 1]]}]})",
    };
    for (const auto& text : cases) {
        EXPECT_FALSE(parse_payload(text).has_value()) << text;
    }
    const auto qty = parse_payload(R"({"items": [{"qty": 1.5}]})");
    ASSERT_FALSE(qty.has_value());
    // The error must name the offending key in quotes, so that a bad field can be found in a long
    // payload.
    EXPECT_THAT(qty.error().full(), HasSubstr("\"qty\""));
}

TEST(PayloadReadTest, IntegersCoverTheSigned64BitRange) {
    // These are the two ends of the range. Going through a double would round 9223372036854775807
    // up to a value that no longer fits, so exact equality shows that the digits were read as an
    // integer.
    const Payload p = read_ok(
        R"({"items": [{"qty": -9223372036854775808, "business_id": 9223372036854775807}], "meta": {"order_count": 0}})");
    EXPECT_EQ(p.items.at(0).qty, std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(p.items.at(0).business_id, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(p.meta.order_count, 0);
}

}  // namespace
}  // namespace tavolin::printer
