#pragma once

// A print job as the cloud's print service lists it, read from JSON over the document reader of the printer
// library.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/printer/payload.hpp"
#include "core/util/error.hpp"
#include "core/util/json.hpp"

namespace tavolin::agent {

struct Job {
    std::int64_t id = 0;
    std::string type;
    std::string target;  // a printer target, or "all"
    std::optional<std::int64_t> order_id;
    printer::Payload payload;
    std::uint32_t attempts = 0;
};

// An id written as text: an optional sign and decimal digits, nothing else, within 64 bits.
Result<std::int64_t> job_id_from_text(std::string_view text);
// A job's id: a JSON integer within 64 bits or a text as above.
Result<std::int64_t> read_job_id(const json::Json& value);

// Reads a job from an object (`orderId` and `payloadJson` stand for `order_id` and `payload`; unknown keys are
// ignored) or from an array of its six fields in order. `id` may be a JSON integer or a decimal text. The first
// fault refuses the whole job, with its description.
Result<Job> read_job(const json::Json& value);
// Parses a JSON text in which a repeated key keeps its last value, as the job list is read, then reads the job.
Result<Job> parse_job(std::string_view text);

}  // namespace tavolin::agent
