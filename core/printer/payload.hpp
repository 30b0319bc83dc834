#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/error.hpp"
#include "core/util/json.hpp"

namespace tavolin::printer {

// The one record every printed document is rendered from. Builders fill it in memory; cloud print jobs carry it
// as JSON (read_payload). Fields are in declaration order, which is also the order of the positional array form.

struct PayloadHeader {
    std::optional<std::string> restaurant;
    std::optional<std::string> address;
};

struct PayloadMeta {
    // Held as the JSON value it arrived as; JSON null reads as absent.
    std::optional<json::Json> order_no;
    std::optional<json::Json> table_no;
    std::optional<std::string> table_label;
    std::optional<std::string> datetime;
    std::optional<std::string> source;
    std::optional<std::int64_t> session_id;
    std::optional<std::int64_t> order_count;
    std::optional<std::string> customer_name;
    std::optional<std::string> payment_method;
};

struct PayloadModifier {
    std::string name;
    double price_delta = 0.0;
    std::int64_t qty = 1;
};

struct PayloadItem {
    std::optional<std::int64_t> business_id;
    std::optional<std::string> business_code;
    std::optional<std::string> business_name;
    std::int64_t qty = 0;
    std::string name;
    std::optional<double> unit_price;
    double line_total = 0.0;
    std::vector<std::string> allergens;
    std::optional<std::string> allergy_note;
    std::vector<PayloadModifier> modifiers;
    std::optional<std::string> note;
    std::string service_type = "dinein";
};

struct VatLine {
    double rate = 0.0;
    double base = 0.0;
    double vat = 0.0;
};

struct PayloadTotals {
    std::optional<double> subtotal;
    std::optional<double> service_charge;
    std::optional<double> discount;
    std::optional<std::string> discount_label;
    double total = 0.0;
    std::optional<double> meal_card;
    std::optional<double> account;
    std::optional<double> online;
    std::string currency = "TL";
    std::vector<VatLine> vat_lines;
};

struct Payload {
    std::string kind;
    PayloadHeader header;
    PayloadMeta meta;
    std::vector<PayloadItem> items;
    std::optional<std::string> note;
    std::optional<PayloadTotals> totals;
};

// Reads a record from an object (keys as named above; unknown keys ignored) or from an array giving the fields
// by position (missing trailing elements take their defaults; extra elements fail). Repeated keys are the
// parser's business: a print job's list is parsed keeping the last value, parse_payload refuses them.
Result<Payload> read_payload(const json::Json& value);
// Parses a JSON text with every key unique, then reads it as above.
Result<Payload> parse_payload(std::string_view text);

}  // namespace tavolin::printer
