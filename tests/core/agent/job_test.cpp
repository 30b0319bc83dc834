/*
 * Pins down how parse_job turns the JSON text of a print job into a typed job or an error text.
 * The tests go from the smallest accepted document through ids, synonyms, missing fields, defaults
 * and nulls to the array form, in which position takes the place of the key. Most feed a whole
 * document in and compare single fields or the exact error. The error texts are compared word for
 * word, so rewording one in the reader breaks these tests.
 */
#include "core/agent/job.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavolin::agent {
namespace {

TEST(JobReader, TheFourRequiredFieldsAloneGiveEveryDefault) {
    auto job = parse_job(R"({"id": 17, "type": "order_ticket", "target": "kitchen", "payload": {}})");
    // The streamed part runs only when the assertion fails, so error() is not called on a job that
    // was read.
    ASSERT_TRUE(job) << job.error().full();
    EXPECT_EQ(job->id, 17);
    EXPECT_EQ(job->type, "order_ticket");
    EXPECT_EQ(job->target, "kitchen");
    EXPECT_FALSE(job->order_id);
    EXPECT_EQ(job->attempts, 0u);
    const printer::Payload& p = job->payload;
    EXPECT_EQ(p.kind, "");
    EXPECT_FALSE(p.header.restaurant || p.header.address);
    EXPECT_FALSE(p.meta.order_no || p.meta.table_no || p.meta.table_label || p.meta.datetime || p.meta.source ||
                 p.meta.session_id || p.meta.order_count || p.meta.customer_name || p.meta.payment_method);
    EXPECT_TRUE(p.items.empty());
    EXPECT_FALSE(p.note);
    EXPECT_FALSE(p.totals);
}

// An id may be a JSON integer or a text with an optional sign and decimal digits. The form decides
// the error: a JSON value that is neither gets the general variant message, while a text gets one
// that quotes it and says why. The value 9223372036854775808 is INT64_MAX + 1, so as a number it
// fits no variant and as a text it is reported as out of range. Blanks around the digits are
// refused, leading zeros are not.
TEST(JobReader, IdsAsIntegersOrDecimalTexts) {
    struct Case {
        const char* id;
        std::optional<std::int64_t> read;
        const char* error;
    };
    const Case cases[] = {
        {R"("17")", 17, ""},
        {R"("+17")", 17, ""},
        {R"("017")", 17, ""},
        {"17", 17, ""},
        {R"("-42")", -42, ""},
        {"-9223372036854775808", INT64_MIN, ""},
        {R"("9223372036854775807")", INT64_MAX, ""},
        {"17.0", {}, "data did not match any variant of untagged enum StringOrNum"},
        {"9223372036854775808", {}, "data did not match any variant of untagged enum StringOrNum"},
        {"true", {}, "data did not match any variant of untagged enum StringOrNum"},
        {"null", {}, "data did not match any variant of untagged enum StringOrNum"},
        {"[17]", {}, "data did not match any variant of untagged enum StringOrNum"},
        {R"("17.5")", {}, R"(alan "id": "17.5" gecerli bir tam sayi degil)"},
        {R"("")", {}, R"(alan "id": bos metin tam sayi olarak okunamaz)"},
        {R"("+")", {}, R"(alan "id": "+" gecerli bir tam sayi degil)"},
        {R"("-")", {}, R"(alan "id": "-" gecerli bir tam sayi degil)"},
        {R"("+-1")", {}, R"(alan "id": "+-1" gecerli bir tam sayi degil)"},
        {R"(" 17")", {}, R"(alan "id": " 17" gecerli bir tam sayi degil)"},
        {R"("17 ")", {}, R"(alan "id": "17 " gecerli bir tam sayi degil)"},
        {R"("9223372036854775808")", {}, R"(alan "id": "9223372036854775808" 64 bit tam sayi araliginin disinda)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // The id is spliced in as raw JSON, so a case written with inner quotes arrives as a text
        // and one without them as a number, literal or array.
        auto job = parse_job(std::string(R"({"type":"t","target":"all","payload":{},"id":)") + c.id + "}");
        if (c.read) {
            ASSERT_TRUE(job) << job.error().full();
            EXPECT_EQ(job->id, *c.read);
        } else {
            ASSERT_FALSE(job);
            EXPECT_EQ(job.error().full(), c.error);
        }
    }
}

// order_id and orderId are one field, as are payload and payloadJson. Giving both forms is an
// error even when the values agree, as the second row shows with 1 and 1.
TEST(JobReader, SynonymsFillTheSameFieldAndBothFormsAreADuplicate) {
    auto job =
        parse_job(R"({"id":1,"type":"bill","target":"bar","orderId":55,"payloadJson":{"kind":"bill"},"attempts":3})");
    ASSERT_TRUE(job) << job.error().full();
    EXPECT_EQ(job->order_id, 55);
    EXPECT_EQ(job->payload.kind, "bill");
    EXPECT_EQ(job->attempts, 3u);

    // The error names the field by its snake_case form, even when the synonym is the key that came
    // second.
    const char* duplicates[][2] = {
        {R"({"id":1,"type":"t","target":"x","payload":{},"payloadJson":{}})", "duplicate field `payload`"},
        {R"({"id":1,"type":"t","target":"x","payload":{},"order_id":1,"orderId":1})", "duplicate field `order_id`"},
    };
    for (const auto& [text, error] : duplicates) {
        auto refused = parse_job(text);
        ASSERT_FALSE(refused) << text;
        EXPECT_EQ(refused.error().full(), error);
    }
    // The synonym holds the document itself, not its JSON text.
    EXPECT_FALSE(parse_job(R"({"id":1,"type":"t","target":"x","payloadJson":"{\"kind\":\"bill\"}"})"));
}

// When several fields are missing, the first in the order id, type, target, payload is reported:
// the first row lacks both id and payload and names id. A field missing deep inside the payload is
// named without its path. In the array form the three values leave out order_id too, but that one
// is optional, so payload is named.
TEST(JobReader, MissingRequiredFieldsAreNamedInTableOrder) {
    const char* cases[][2] = {
        {R"({"type":"t","target":"x"})", "missing field `id`"},
        {R"({"id":1,"target":"x","payload":{}})", "missing field `type`"},
        {R"({"id":1,"type":"t","payload":{}})", "missing field `target`"},
        {R"({"id":1,"type":"t","target":"x","orderId":2})", "missing field `payload`"},
        {R"({"id":1,"type":"t","target":"x","payload":{"totals":{"vat_lines":[{"rate":10,"base":1}]}}})",
         "missing field `vat`"},
        {R"([1,"t","x"])", "missing field `payload`"},
    };
    for (const auto& [text, error] : cases) {
        auto refused = parse_job(text);
        ASSERT_FALSE(refused) << text;
        EXPECT_EQ(refused.error().full(), error) << text;
    }
}

// An item without a quantity reads as 0, a modifier without one as 1. The currency default applies
// inside a totals object; without that object totals stays empty.
TEST(JobReader, DefaultsOfItemsModifiersAndTotals) {
    auto job = parse_job(R"({"id":1,"type":"t","target":"x","payload":{
        "items":[{"name":"Ayran","modifiers":[{"name":"Buzlu"}]}],
        "totals":{"total":12.5}}})");
    ASSERT_TRUE(job) << job.error().full();
    ASSERT_EQ(job->payload.items.size(), 1u);
    const auto& item = job->payload.items[0];
    EXPECT_EQ(item.service_type, "dinein");
    EXPECT_EQ(item.qty, 0);
    ASSERT_EQ(item.modifiers.size(), 1u);
    EXPECT_EQ(item.modifiers[0].qty, 1);
    ASSERT_TRUE(job->payload.totals);
    EXPECT_EQ(job->payload.totals->currency, "TL");
    // 12.5 has an exact binary form, so comparing with plain equality is sound here.
    EXPECT_EQ(job->payload.totals->total, 12.5);
}

// Null stands for absence in fields held as optionals. Fields that have a default, such as meta or
// items, may be left out but may not be null.
TEST(JobReader, NullsReadAsAbsentOnlyWhereAFieldIsOptional) {
    const char* absent =
        R"({"id":1,"type":"t","target":"x","order_id":null,"payload":{"totals":null,"note":null,)"
        R"("meta":{"order_no":null,"session_id":null},"items":[{"unit_price":null,"note":null,"business_id":null}]}})";
    auto job = parse_job(absent);
    ASSERT_TRUE(job) << job.error().full();
    EXPECT_FALSE(job->order_id);
    EXPECT_FALSE(job->payload.totals);
    EXPECT_FALSE(job->payload.note);
    EXPECT_FALSE(job->payload.meta.order_no);
    EXPECT_FALSE(job->payload.items[0].unit_price);

    // Each entry is a payload of its own, so one refusal cannot hide another. The last one is no
    // null case: it shows that an item quantity must be a whole number.
    const char* refused[] = {
        R"({"header":null})",
        R"({"meta":null})",
        R"({"items":null})",
        R"({"items":[{"modifiers":null}]})",
        R"({"items":[{"allergens":null}]})",
        R"({"totals":{"vat_lines":null}})",
        R"({"kind":null})",
        R"({"items":[{"qty":1.5}]})",
    };
    for (const char* payload : refused) {
        auto bad = parse_job(std::string(R"({"id":1,"type":"t","target":"x","payload":)") + payload + "}");
        EXPECT_FALSE(bad) << payload;
    }
    // Required fields do not take null either, whether an object or a text is expected.
    EXPECT_FALSE(parse_job(R"({"id":1,"type":"t","target":"x","payload":null})"));
    EXPECT_FALSE(parse_job(R"({"id":1,"type":null,"target":"x","payload":{}})"));
}

// The count is an unsigned 32-bit number: 4294967295 is the largest accepted value and 4294967296
// is refused, not wrapped to 0. Unlike an id, it may not come as a text, and null is refused
// although leaving the key out gives 0.
TEST(JobReader, AttemptsIsACount) {
    struct Case {
        const char* attempts;
        bool ok;
    };
    const Case cases[] = {{"0", true},    {"4294967295", true}, {"-1", false},  {"4294967296", false},
                          {"1.5", false}, {"\"3\"", false},     {"null", false}};
    for (const auto& c : cases) {
        auto job =
            parse_job(std::string(R"({"id":1,"type":"t","target":"x","payload":{},"attempts":)") + c.attempts + "}");
        EXPECT_EQ(job.has_value(), c.ok) << c.attempts;
    }
}

// These two fields hold a JSON value, not a converted text, so code that prints them must handle
// both kinds: "A-12" stays a string and 7 stays an integer.
TEST(JobReader, MetaNumbersKeepTheJsonValueTheyCameAs) {
    auto job = parse_job(R"({"id":1,"type":"t","target":"x","payload":{"meta":{"order_no":"A-12","table_no":7}}})");
    ASSERT_TRUE(job) << job.error().full();
    ASSERT_TRUE(job->payload.meta.order_no && job->payload.meta.table_no);
    EXPECT_TRUE(job->payload.meta.order_no->is_string());
    EXPECT_EQ(*job->payload.meta.order_no, "A-12");
    EXPECT_TRUE(job->payload.meta.table_no->is_number_integer());
    EXPECT_EQ(*job->payload.meta.table_no, 7);
}

// Repeating the same key is no error, unlike mixing a key with its synonym: the second target,
// kitchen, wins over bar. Unknown keys are skipped at each level shown here, in the job, the
// payload and an item.
TEST(JobReader, UnknownKeysAreIgnoredAndARepeatedKeyKeepsItsLastValue) {
    auto job = parse_job(R"({"id":1,"type":"t","target":"bar","future":{"x":[1]},"target":"kitchen",
        "payload":{"later":true,"items":[{"name":"Cay","soon":null}]}})");
    ASSERT_TRUE(job) << job.error().full();
    EXPECT_EQ(job->target, "kitchen");
    EXPECT_EQ(job->payload.items[0].name, "Cay");
}

// The positions are id, type, target, order_id, payload and attempts. The payload may be an array
// as well, where the first value is its kind.
TEST(JobReader, PositionalForm) {
    auto job = parse_job(R"([42, "bill", "all", null, ["bill"], 2])");
    ASSERT_TRUE(job) << job.error().full();
    EXPECT_EQ(job->id, 42);
    EXPECT_EQ(job->target, "all");
    EXPECT_FALSE(job->order_id);
    EXPECT_EQ(job->payload.kind, "bill");
    EXPECT_EQ(job->attempts, 2u);

    // Values missing at the end take their defaults, so five values leave attempts at 0. The id
    // may be a decimal text here too.
    auto shorter = parse_job(R"(["7", "t", "x", 3, {}])");
    ASSERT_TRUE(shorter) << shorter.error().full();
    EXPECT_EQ(shorter->order_id, 3);
    EXPECT_EQ(shorter->attempts, 0u);

    // Extra values are refused, whereas extra keys in the object form are ignored, since a surplus
    // position has no name to skip it by.
    auto longer = parse_job(R"([1, "t", "x", null, {}, 0, "extra"])");
    ASSERT_FALSE(longer);
    EXPECT_EQ(longer.error().full(), "is emri dizisi en cok 6 deger tutabilir, 7 geldi");

    auto scalar = parse_job("12");
    ASSERT_FALSE(scalar);
    EXPECT_EQ(scalar.error().full(), "is emri nesne ya da dizi olmali, tam sayı geldi");
}

}  // namespace
}  // namespace tavolin::agent
