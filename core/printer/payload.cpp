/*
 * Turns JSON into the records that printed documents are rendered from. Each record reader gives
 * visit_record its list of keys and a callback; the callback receives the index of a key with its
 * value, and a switch on that index picks the member and the reader for its type. Nested records
 * and lists go through the same readers, and an error is handed up unchanged until read_payload
 * returns it. The key lists, the case numbers and the member order must stay in step, because the
 * positional form relies on that order too.
 */
#include "core/printer/payload.hpp"

#include <fmt/format.h>

#include <array>
#include <bitset>
#include <span>
#include <utility>

#include "core/util/json_record.hpp"

namespace tavolin::printer {

namespace {

using json::Json;
using json::kind_name;

// Returns the bare unexpected value, which converts to a Status as well as to any Result. The
// message names the field and the kind of value that came instead of a list.
std::unexpected<Error> want_list(std::string_view field, const Json& got) {
    return fail(fmt::format("alan \"{}\": dizi bekleniyordu, {} geldi", field, kind_name(got)));
}

using json::FieldSet;
using json::visit_record;

// ---- field readers: each assigns on success ----

using json::read_int;
using json::read_opt_int;
using json::read_opt_text;
using json::read_text;

// Has no null case of its own; a caller for which null has a meaning must test it first, as
// read_modifier does for price_delta.
Status read_number(const Json& v, std::string_view key, double& out) {
    auto r = json::as_double(v, key);
    if (!r) {
        return fail(std::move(r).error());
    }
    out = *r;
    return {};
}

// Null clears the member, so it ends up the same as a key that was not sent. On an error the
// member keeps what it had.
Status read_opt_number(const Json& v, std::string_view key, std::optional<double>& out) {
    if (v.is_null()) {
        out.reset();
        return {};
    }
    auto r = json::as_double(v, key);
    if (!r) {
        return fail(std::move(r).error());
    }
    out = *r;
    return {};
}

// Keeps the value without checking its type, so an order number may come as 12 or as "A-12". It
// cannot fail and returns a Status only to fit the callbacks.
Status read_any(const Json& v, std::optional<Json>& out) {
    if (v.is_null()) {
        out.reset();
    } else {
        out = v;
    }
    return {};
}

// Null is not taken for an empty list: it fails like any other value that is not an array. An
// element that fails is reported under the key of the list, without its position.
Status read_texts(const Json& v, std::string_view key, std::vector<std::string>& out) {
    if (!v.is_array()) {
        return want_list(key, v);
    }
    // Clearing first makes the new list replace the old one. A failure halfway leaves the elements
    // read so far in out, which does no harm here because the callers drop the whole record.
    out.clear();
    out.reserve(v.size());
    for (const auto& e : v) {
        auto r = json::as_string(e, key);
        if (!r) {
            return fail(std::move(r).error());
        }
        out.push_back(std::move(*r));
    }
    return {};
}

// read_one takes an element and the list's key and returns a Result of T, the shape of
// read_modifier, read_item and read_vat_line. Since it gets the list's key as its field name, it
// is "items" or "modifiers" that the element's reader is told, with no index.
template <class T, class ReadOne>
Status read_records(const Json& v, std::string_view key, std::vector<T>& out, ReadOne read_one) {
    if (!v.is_array()) {
        return want_list(key, v);
    }
    out.clear();
    out.reserve(v.size());
    for (const auto& e : v) {
        auto r = read_one(e, key);
        if (!r) {
            return fail(std::move(r).error());
        }
        out.push_back(std::move(*r));
    }
    return {};
}

// Bridges a record reader, which returns a Result, to the callback, which must return a Status.
// The target is written only on success.
template <class T>
Status assign(Result<T> r, T& out) {
    if (!r) {
        return fail(std::move(r).error());
    }
    out = std::move(*r);
    return {};
}

// ---- records ----

Result<PayloadHeader> read_header(const Json& v, std::string_view field) {
    // The position of a key is its case number below, and the last key falls to the default
    // branch. A key put in the middle shifts every case after it, and the size of the array has to
    // change with it.
    static constexpr std::array<std::string_view, 2> keys{"restaurant", "address"};
    PayloadHeader h;
    auto seen = visit_record(v, field, keys, [&](std::size_t i, const Json& f) -> Status {
        switch (i) {
            case 0:
                return read_opt_text(f, keys[i], h.restaurant);
            default:
                return read_opt_text(f, keys[i], h.address);
        }
    });
    if (!seen) {
        return fail(std::move(seen).error());
    }
    return h;
}

// No field is required, and the set of seen keys is used only to learn of a failure; whatever was
// not sent stays empty.
Result<PayloadMeta> read_meta(const Json& v, std::string_view field) {
    static constexpr std::array<std::string_view, 9> keys{"order_no",    "table_no",      "table_label",
                                                          "datetime",    "source",        "session_id",
                                                          "order_count", "customer_name", "payment_method"};
    PayloadMeta m;
    auto seen = visit_record(v, field, keys, [&](std::size_t i, const Json& f) -> Status {
        switch (i) {
            case 0:
                return read_any(f, m.order_no);
            case 1:
                return read_any(f, m.table_no);
            case 2:
                return read_opt_text(f, keys[i], m.table_label);
            case 3:
                return read_opt_text(f, keys[i], m.datetime);
            case 4:
                return read_opt_text(f, keys[i], m.source);
            case 5:
                return read_opt_int(f, keys[i], m.session_id);
            case 6:
                return read_opt_int(f, keys[i], m.order_count);
            case 7:
                return read_opt_text(f, keys[i], m.customer_name);
            default:
                return read_opt_text(f, keys[i], m.payment_method);
        }
    });
    if (!seen) {
        return fail(std::move(seen).error());
    }
    return m;
}

// A field that was not sent keeps the default of the struct, so a modifier with just a name counts
// once and costs nothing extra.
Result<PayloadModifier> read_modifier(const Json& v, std::string_view field) {
    static constexpr std::array<std::string_view, 3> keys{"name", "price_delta", "qty"};
    PayloadModifier m;
    auto seen = visit_record(v, field, keys, [&](std::size_t i, const Json& f) -> Status {
        switch (i) {
            case 0:
                return read_text(f, keys[i], m.name);
            case 1:
                // Senders write null for "no price change".
                if (f.is_null()) {
                    m.price_delta = 0.0;
                    return {};
                }
                return read_number(f, keys[i], m.price_delta);
            default:
                return read_int(f, keys[i], m.qty);
        }
    });
    if (!seen) {
        return fail(std::move(seen).error());
    }
    return m;
}

// Amounts are taken as sent: line_total is not checked against qty, unit_price or the modifiers.
// Without the fields, qty and line_total stay 0 and service_type stays "dinein".
Result<PayloadItem> read_item(const Json& v, std::string_view field) {
    static constexpr std::array<std::string_view, 12> keys{
        "business_id", "business_code", "business_name", "qty",       "name", "unit_price",
        "line_total",  "allergens",     "allergy_note",  "modifiers", "note", "service_type"};
    PayloadItem it;
    auto seen = visit_record(v, field, keys, [&](std::size_t i, const Json& f) -> Status {
        switch (i) {
            case 0:
                return read_opt_int(f, keys[i], it.business_id);
            case 1:
                return read_opt_text(f, keys[i], it.business_code);
            case 2:
                return read_opt_text(f, keys[i], it.business_name);
            case 3:
                return read_int(f, keys[i], it.qty);
            case 4:
                return read_text(f, keys[i], it.name);
            case 5:
                return read_opt_number(f, keys[i], it.unit_price);
            case 6:
                return read_number(f, keys[i], it.line_total);
            case 7:
                return read_texts(f, keys[i], it.allergens);
            case 8:
                return read_opt_text(f, keys[i], it.allergy_note);
            case 9:
                // The modifiers are the second level of lists: read_item is itself run by
                // read_records for each item.
                return read_records(f, keys[i], it.modifiers, read_modifier);
            case 10:
                return read_opt_text(f, keys[i], it.note);
            default:
                return read_text(f, keys[i], it.service_type);
        }
    });
    if (!seen) {
        return fail(std::move(seen).error());
    }
    return it;
}

Result<VatLine> read_vat_line(const Json& v, std::string_view field) {
    static constexpr std::array<std::string_view, 3> keys{"rate", "base", "vat"};
    VatLine line;
    auto seen = visit_record(v, field, keys, [&](std::size_t i, const Json& f) -> Status {
        switch (i) {
            case 0:
                return read_number(f, keys[i], line.rate);
            case 1:
                return read_number(f, keys[i], line.base);
            default:
                return read_number(f, keys[i], line.vat);
        }
    });
    if (!seen) {
        return fail(std::move(seen).error());
    }
    // The only record with required fields: a VAT line without its numbers would print a wrong VAT block.
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // Bit i of seen stands for keys[i]. With rate and base sent but no vat, bit 2 is unset and
        // the error names `vat`; with several missing, the first in key order is named.
        if (!seen->test(i)) {
            return fail(fmt::format("missing field `{}`", keys[i]));
        }
    }
    return line;
}

// The sums are copied, not recomputed, so total need not agree with the other amounts. When they
// are not sent, total stays 0 and currency stays "TL", while the optional amounts stay absent
// rather than zero.
Result<PayloadTotals> read_totals(const Json& v, std::string_view field) {
    static constexpr std::array<std::string_view, 10> keys{"subtotal", "service_charge", "discount", "discount_label",
                                                           "total",    "meal_card",      "account",  "online",
                                                           "currency", "vat_lines"};
    PayloadTotals t;
    auto seen = visit_record(v, field, keys, [&](std::size_t i, const Json& f) -> Status {
        switch (i) {
            case 0:
                return read_opt_number(f, keys[i], t.subtotal);
            case 1:
                return read_opt_number(f, keys[i], t.service_charge);
            case 2:
                return read_opt_number(f, keys[i], t.discount);
            case 3:
                return read_opt_text(f, keys[i], t.discount_label);
            case 4:
                return read_number(f, keys[i], t.total);
            case 5:
                return read_opt_number(f, keys[i], t.meal_card);
            case 6:
                return read_opt_number(f, keys[i], t.account);
            case 7:
                return read_opt_number(f, keys[i], t.online);
            case 8:
                return read_text(f, keys[i], t.currency);
            default:
                return read_records(f, keys[i], t.vat_lines, read_vat_line);
        }
    });
    if (!seen) {
        return fail(std::move(seen).error());
    }
    return t;
}

}  // namespace

// The outermost record, reported as "payload" in errors. kind is neither required nor compared
// with a list of known kinds, so a caller that depends on it has to test it.
Result<Payload> read_payload(const Json& value) {
    static constexpr std::array<std::string_view, 6> keys{"kind", "header", "meta", "items", "note", "totals"};
    Payload p;
    auto seen = visit_record(value, "payload", keys, [&](std::size_t i, const Json& f) -> Status {
        switch (i) {
            case 0:
                return read_text(f, keys[i], p.kind);
            case 1:
                // Unlike totals below, header and meta have no null case here: their value goes
                // straight to the record reader.
                return assign(read_header(f, keys[i]), p.header);
            case 2:
                return assign(read_meta(f, keys[i]), p.meta);
            case 3:
                return read_records(f, keys[i], p.items, read_item);
            case 4:
                return read_opt_text(f, keys[i], p.note);
            default:
                // Null means a document without totals, the same as leaving the key out.
                if (f.is_null()) {
                    p.totals.reset();
                    return {};
                }
                {
                    // Written out because assign cannot be used: the reader gives a PayloadTotals,
                    // while the member is an optional of it, and assign needs one type for both.
                    auto t = read_totals(f, keys[i]);
                    if (!t) {
                        return fail(std::move(t).error());
                    }
                    p.totals = std::move(*t);
                    return {};
                }
        }
    });
    if (!seen) {
        return fail(std::move(seen).error());
    }
    return p;
}

Result<Payload> parse_payload(std::string_view text) {
    // A text that does not parse fails here, before any field is looked at; both kinds of error
    // come back through the same Result.
    auto parsed = json::parse_strict(text);
    if (!parsed) {
        return fail(std::move(parsed).error());
    }
    return read_payload(*parsed);
}

}  // namespace tavolin::printer
