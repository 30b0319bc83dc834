/*
 * Reads a print job from JSON, given either as an object with named keys or as an array whose
 * positions stand for the fields. Both forms come down to a field index that read_field uses to
 * convert one value and store it in the job, while read_job records which indexes have been seen.
 * Once all values are read, the required fields are checked against that record. The first fault
 * ends the reading, and its text is handed back in place of a job. parse_job puts the text parser
 * in front of the same path.
 */
#include "core/agent/job.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <limits>
#include <utility>

namespace tavolin::agent {

namespace {

using json::Json;

// The values are array positions as well as names: they index `names` and `seen`, and in the array
// form of a job they are the positions of the elements. Changing the order changes which element
// fills which field.
enum Field : std::size_t { f_id, f_type, f_target, f_order_id, f_payload, f_attempts, field_count };

// Must stay in the order of Field. These spellings also appear in the error texts, even when the
// key came in as a synonym.
constexpr std::array<std::string_view, field_count> names{"id", "type", "target", "order_id", "payload", "attempts"};

// The key a member fills, with the synonyms; field_count for a key of no field.
std::size_t field_of(std::string_view key) {
    if (key == "orderId") return f_order_id;
    if (key == "payloadJson") return f_payload;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == key) return i;
    }
    // One past the last real index, so callers must test for it before indexing `names` or `seen`.
    return field_count;
}

}  // namespace

Result<std::int64_t> job_id_from_text(std::string_view text) {
    if (text.empty()) return fail("alan \"id\": bos metin tam sayi olarak okunamaz");
    // from_chars takes a minus sign itself but no plus; after a plus a digit must follow.
    std::string_view digits = text;
    // Without the digit check, "+-5" would lose its plus and from_chars would read the rest as
    // minus five. A plus on its own is refused here too.
    if (digits.front() == '+') {
        digits.remove_prefix(1);
        if (digits.empty() || digits.front() < '0' || digits.front() > '9') {
            return fail(fmt::format("alan \"id\": \"{}\" gecerli bir tam sayi degil", text));
        }
    }
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec == std::errc::result_out_of_range) {
        return fail(fmt::format("alan \"id\": \"{}\" 64 bit tam sayi araliginin disinda", text));
    }
    // from_chars stops at the first character it can't use and still reports success, so "12x"
    // gives 12 with `end` on the "x". Comparing `end` with the end of the text refuses such input.
    if (ec != std::errc() || end != digits.data() + digits.size()) {
        return fail(fmt::format("alan \"id\": \"{}\" gecerli bir tam sayi degil", text));
    }
    return value;
}

Result<std::int64_t> read_job_id(const Json& v) {
    // is_number_integer is true for unsigned numbers as well, so they are excluded here and go
    // through the range check below. 9223372036854775808 fails that check instead of wrapping to a
    // negative id.
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(v.get<std::uint64_t>());
    }
    if (v.is_string()) return job_id_from_text(v.get_ref<const std::string&>());
    return fail("data did not match any variant of untagged enum StringOrNum");
}

namespace {

Result<std::uint32_t> read_count(const Json& v, std::string_view field) {
    auto n = json::as_int(v, field);
    if (!n) return fail(std::move(n.error()));
    if (!std::in_range<std::uint32_t>(*n)) {
        return fail(fmt::format("alan \"{}\": {} 0 ile 4294967295 arasinda olmali", field, *n));
    }
    return static_cast<std::uint32_t>(*n);
}

Status read_field(std::size_t field, const Json& v, Job& job) {
    switch (field) {
        case f_id: {
            auto id = read_job_id(v);
            if (!id) return fail(std::move(id.error()));
            job.id = *id;
            return {};
        }
        case f_type:
        case f_target: {
            auto text = json::as_string(v, names[field]);
            if (!text) return fail(std::move(text.error()));
            (field == f_type ? job.type : job.target) = std::move(*text);
            return {};
        }
        case f_order_id: {
            // A null order leaves order_id empty, the same result as leaving the key out.
            if (v.is_null()) return {};
            auto order = json::as_int(v, names[field]);
            if (!order) return fail(std::move(order.error()));
            job.order_id = *order;
            return {};
        }
        case f_payload: {
            auto payload = printer::read_payload(v);
            if (!payload) return fail(std::move(payload.error()));
            job.payload = std::move(*payload);
            return {};
        }
        // Stands for f_attempts, the one field without its own case. It would also take any index
        // beyond the table, so callers must keep `field` below field_count.
        default: {
            auto attempts = read_count(v, names[field]);
            if (!attempts) return fail(std::move(attempts.error()));
            job.attempts = *attempts;
            return {};
        }
    }
}

}  // namespace

Result<Job> read_job(const Json& value) {
    Job job;
    std::array<bool, field_count> seen{};
    if (value.is_object()) {
        for (const auto& [key, member] : value.items()) {
            const std::size_t field = field_of(key);
            if (field == field_count) continue;
            // Catches a field given under both of its spellings, such as "order_id" next to
            // "orderId": two different keys that lead to one index.
            if (seen[field]) return fail(fmt::format("duplicate field `{}`", names[field]));
            if (Status read = read_field(field, member, job); !read) return fail(std::move(read.error()));
            seen[field] = true;
        }
    } else if (value.is_array()) {
        // Has to come before the loop, since a seventh element would index past the end of `seen`
        // and `names`.
        if (value.size() > field_count) {
            return fail(fmt::format("is emri dizisi en cok {} deger tutabilir, {} geldi", field_count, value.size()));
        }
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (Status read = read_field(i, value[i], job); !read) return fail(std::move(read.error()));
            seen[i] = true;
        }
    } else {
        return fail(fmt::format("is emri nesne ya da dizi olmali, {} geldi", json::kind_name(value)));
    }
    // order_id and attempts may be absent and then keep their defaults. As payload is at position
    // 4, an array needs at least five elements: with four, the job is refused for the missing
    // payload.
    for (const std::size_t required : {f_id, f_type, f_target, f_payload}) {
        if (!seen[required]) return fail(fmt::format("missing field `{}`", names[required]));
    }
    return job;
}

Result<Job> parse_job(std::string_view text) {
    auto parsed = json::parse_last_wins(text);
    if (!parsed) return fail(std::move(parsed.error()));
    return read_job(*parsed);
}

}  // namespace tavolin::agent
