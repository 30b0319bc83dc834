#include "core/util/json.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <set>
#include <vector>

#include "core/util/text.hpp"

namespace tavolin::json {

std::string_view kind_name(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return "true/false";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
            return "tam sayı";
        case Json::value_t::number_float:
            return "ondalıklı sayı";
        case Json::value_t::string:
            return "metin";
        case Json::value_t::array:
            return "dizi";
        case Json::value_t::object:
            return "nesne";
        default:
            return "başka bir değer";
    }
}

namespace {

// Every text a reader or the parser reports, in one place.
namespace msg {
constexpr std::string_view missing = "eksik";
constexpr std::string_view want_int = "tam sayı bekleniyordu";
constexpr std::string_view want_number = "sayı bekleniyordu";
constexpr std::string_view want_string = "metin bekleniyordu";
constexpr std::string_view want_bool = "true ya da false bekleniyordu";
constexpr std::string_view int_range = "tam sayı 64 bitlik aralığın dışında";
constexpr std::string_view not_object = "aranan değer bir JSON nesnesi değil";
constexpr std::string_view json_prefix = "geçersiz JSON";
constexpr std::string_view bad_utf8 = "metin geçerli UTF-8 değil";
constexpr std::string_view empty = "metin boş";
constexpr std::string_view trailing = "değerden sonra fazladan karakter var";
constexpr std::string_view duplicate = "yinelenen anahtar";
constexpr std::string_view too_deep = "iç içe yapı çok derin";
}  // namespace msg

std::unexpected<Error> field_error(std::string_view field, std::string_view what) {
    return fail(fmt::format("alan \"{}\": {}", field, what));
}

std::unexpected<Error> type_error(std::string_view field, std::string_view want, const Json& got) {
    return fail(fmt::format("alan \"{}\": {}, {} geldi", field, want, kind_name(got)));
}

// The member, nullptr when absent; an error when `obj` is not an object.
Result<const Json*> find_member(const Json& obj, std::string_view field) {
    if (!obj.is_object()) {
        return field_error(field, msg::not_object);
    }
    const auto it = obj.find(field);
    return it == obj.end() ? nullptr : &*it;
}

template <class T, class Read>
Result<T> get_required(const Json& obj, std::string_view field, Read read) {
    auto m = find_member(obj, field);
    if (!m) {
        return fail(std::move(m).error());
    }
    if (*m == nullptr) {
        return field_error(field, msg::missing);
    }
    return read(**m, field);
}

template <class T, class Read>
Result<std::optional<T>> get_optional(const Json& obj, std::string_view field, Read read) {
    auto m = find_member(obj, field);
    if (!m) {
        return fail(std::move(m).error());
    }
    if (*m == nullptr || (*m)->is_null()) {
        return std::optional<T>{};
    }
    auto v = read(**m, field);
    if (!v) {
        return fail(std::move(v).error());
    }
    return std::optional<T>{std::move(*v)};
}

struct ParseStop {
    std::string reason;
};

// Builds the value as the library's own reader does, with the checks of parse_checked. Each string is taken
// out of the reader's buffer rather than copied: a body that is one long string costs one more copy of it, not two.
class CheckedBuilder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    explicit CheckedBuilder(bool refuse_duplicates) : refuse_duplicates_(refuse_duplicates) {}

    bool null() { return add(nullptr); }
    bool boolean(bool v) { return add(v); }
    bool number_integer(number_integer_t v) { return add(v); }
    bool number_unsigned(number_unsigned_t v) { return add(v); }
    bool number_float(number_float_t v, const string_t& /*text*/) { return add(v); }
    // The reader clears its buffer before the next token, so what is left behind here is never read.
    bool string(string_t& v) { return add(std::move(v)); }
    bool binary(binary_t& v) { return add(std::move(v)); }

    bool start_object(std::size_t /*size*/) { return open(Json::value_t::object); }
    bool start_array(std::size_t /*size*/) { return open(Json::value_t::array); }

    bool key(string_t& k) {
        if (refuse_duplicates_ && !open_keys_.back().insert(k).second) {
            throw ParseStop{fmt::format("{} \"{}\"", msg::duplicate, k)};
        }
        member_ = &(*open_.back())[std::move(k)];
        return true;
    }

    bool end_object() {
        if (refuse_duplicates_) open_keys_.pop_back();
        open_.pop_back();
        return true;
    }
    bool end_array() {
        open_.pop_back();
        return true;
    }

    template <class Exception>
    bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/, const Exception& e) {
        throw e;
    }

    Json take() { return std::move(root_); }

private:
    template <class V>
    bool add(V&& v) {
        place(Json(std::forward<V>(v)));
        return true;
    }

    Json* place(Json v) {
        if (open_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        if (open_.back()->is_array()) {
            auto& items = open_.back()->get_ref<Json::array_t&>();
            items.push_back(std::move(v));
            return &items.back();
        }
        *member_ = std::move(v);
        return member_;
    }

    bool open(Json::value_t kind) {
        // Readers and writers walk values recursively.
        if (open_.size() >= static_cast<std::size_t>(max_depth)) {
            throw ParseStop{std::string(msg::too_deep)};
        }
        open_.push_back(place(Json(kind)));
        if (kind == Json::value_t::object && refuse_duplicates_) open_keys_.emplace_back();
        return true;
    }

    bool refuse_duplicates_;
    Json root_;
    std::vector<Json*> open_;  // innermost last
    // Keys seen so far in each open object, innermost last; arrays open no set.
    std::vector<std::set<std::string, std::less<>>> open_keys_;
    Json* member_ = nullptr;
};

// The text's bytes for the reader, which only moves forward; every `step` bytes it says how far it has come.
class ReportingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    static constexpr std::size_t step = std::size_t{1} << 20;

    ReportingIterator(const char* at, const char* base, const std::function<void(std::size_t)>* report)
        : at_(at), base_(base), report_(report) {}

    reference operator*() const { return *at_; }
    ReportingIterator& operator++() {
        ++at_;
        const auto read = static_cast<std::size_t>(at_ - base_);
        if (report_ != nullptr && read % step == 0) (*report_)(read);
        return *this;
    }
    ReportingIterator operator++(int) {
        auto before = *this;
        ++*this;
        return before;
    }
    bool operator==(const ReportingIterator& other) const { return at_ == other.at_; }

private:
    const char* at_;
    const char* base_;
    const std::function<void(std::size_t)>* report_;
};

// The library's reader takes every byte through its own buffers one at a time, some 40 ms for a body that is
// one string of a mebibyte. This reader takes a string's plain run in one go. It only knows whether a text is
// well-formed JSON as the library reads it: on anything it does not take, the library's reader runs and says why.
// It walks the text twice: once to see that it takes the whole text, then to build, so that what it reports as
// read is never needed again by the library's reader.
class QuickReader {
public:
    QuickReader(std::string_view text, const std::function<void(std::size_t)>* report)
        : base_(text.data()), at_(text.data()), end_(text.data() + text.size()), report_(report) {}

    // Whether the library's reader would take the text whole.
    bool takes() { return walk<false>(nullptr); }
    // The value, built with `out`'s checks; only for a text that takes() took.
    void build(CheckedBuilder& out) {
        at_ = base_;
        walk<true>(&out);
    }

private:
    static constexpr std::size_t step = std::size_t{1} << 20;

    template <bool Build>
    bool walk(CheckedBuilder* out) {
        // One flag per open value, innermost last: an object or an array.
        std::array<bool, max_depth> in_object{};
        std::size_t depth = 0;
        std::string text;
        space();
        for (;;) {
            // A value is due.
            if (at_ == end_) return false;
            const char c = *at_;
            if (c == '{' || c == '[') {
                if (depth == in_object.size()) return false;
                ++at_;
                if constexpr (Build) c == '{' ? out->start_object(0) : out->start_array(0);
                space();
                if (at_ != end_ && *at_ == (c == '{' ? '}' : ']')) {
                    ++at_;
                    if constexpr (Build) c == '{' ? out->end_object() : out->end_array();
                } else {
                    in_object[depth++] = c == '{';
                    if (c == '{' && !key<Build>(out, text)) return false;
                    continue;
                }
            } else if (!scalar<Build>(out, text)) {
                return false;
            }
            if constexpr (Build) passed(static_cast<std::size_t>(at_ - base_));
            // After a value: the next member or item, or the end of the values it closes.
            for (;;) {
                space();
                if (depth == 0) return at_ == end_;
                if (at_ == end_) return false;
                const bool object = in_object[depth - 1];
                if (*at_ == ',') {
                    ++at_;
                    space();
                    if (object && !key<Build>(out, text)) return false;
                    break;
                }
                if (*at_ != (object ? '}' : ']')) return false;
                ++at_;
                --depth;
                if constexpr (Build) object ? out->end_object() : out->end_array();
            }
        }
    }

    void space() {
        while (at_ != end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
    }

    template <bool Build>
    bool key(CheckedBuilder* out, std::string& text) {
        if (at_ == end_ || *at_ != '"' || !string<Build>(text)) return false;
        if constexpr (Build) out->key(text);
        space();
        if (at_ == end_ || *at_ != ':') return false;
        ++at_;
        space();
        return true;
    }

    template <bool Build>
    bool scalar(CheckedBuilder* out, std::string& text) {
        const auto literal = [this](std::string_view word) {
            if (static_cast<std::size_t>(end_ - at_) < word.size() || std::string_view(at_, word.size()) != word)
                return false;
            at_ += word.size();
            return true;
        };
        switch (*at_) {
            case '"':
                if (!string<Build>(text)) return false;
                if constexpr (Build) out->string(text);
                return true;
            case 't':
                if (!literal("true")) return false;
                if constexpr (Build) out->boolean(true);
                return true;
            case 'f':
                if (!literal("false")) return false;
                if constexpr (Build) out->boolean(false);
                return true;
            case 'n':
                if (!literal("null")) return false;
                if constexpr (Build) out->null();
                return true;
            default:
                return number<Build>(out);
        }
    }

    // As the library reads a number: an integer that fits 64 bits is one (unsigned when not negative), anything
    // else a double, which must be finite.
    template <bool Build>
    bool number(CheckedBuilder* out) {
        const char* start = at_;
        const auto digits = [this] {
            const char* from = at_;
            while (at_ != end_ && *at_ >= '0' && *at_ <= '9') ++at_;
            return at_ != from;
        };
        const bool negative = at_ != end_ && *at_ == '-';
        if (negative) ++at_;
        if (at_ == end_ || *at_ < '0' || *at_ > '9') return false;
        if (*at_ == '0') {
            ++at_;
        } else {
            digits();
        }
        bool integer = true;
        if (at_ != end_ && *at_ == '.') {
            ++at_;
            if (!digits()) return false;
            integer = false;
        }
        if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
            ++at_;
            if (at_ != end_ && (*at_ == '+' || *at_ == '-')) ++at_;
            if (!digits()) return false;
            integer = false;
        }
        if (integer) {
            if (negative) {
                std::int64_t v = 0;
                if (std::from_chars(start, at_, v).ec == std::errc{}) {
                    if constexpr (Build) out->number_integer(v);
                    return true;
                }
            } else {
                std::uint64_t v = 0;
                if (std::from_chars(start, at_, v).ec == std::errc{}) {
                    if constexpr (Build) out->number_unsigned(v);
                    return true;
                }
            }
        }
        double v = 0;
        const auto [end, ec] = std::from_chars(start, at_, v);
        if (ec != std::errc{} || end != at_ || !std::isfinite(v)) return false;
        if constexpr (Build) out->number_float(v, {});
        return true;
    }

    // A string from its opening quote, unescaped into `text` when building.
    template <bool Build>
    bool string(std::string& text) {
        ++at_;
        if constexpr (Build) text.clear();
        for (;;) {
            const char* run = at_;
            at_ = plain_run_end(at_, end_);
            if constexpr (Build) take(text, run);
            if (at_ == end_) return false;
            const char c = *at_++;
            if (c == '"') return true;
            if (c != '\\' || at_ == end_) return false;  // a control character, or an escape cut off
            switch (*at_++) {
                case '"':
                    if constexpr (Build) text += '"';
                    break;
                case '\\':
                    if constexpr (Build) text += '\\';
                    break;
                case '/':
                    if constexpr (Build) text += '/';
                    break;
                case 'b':
                    if constexpr (Build) text += '\b';
                    break;
                case 'f':
                    if constexpr (Build) text += '\f';
                    break;
                case 'n':
                    if constexpr (Build) text += '\n';
                    break;
                case 'r':
                    if constexpr (Build) text += '\r';
                    break;
                case 't':
                    if constexpr (Build) text += '\t';
                    break;
                case 'u': {
                    char32_t cp = 0;
                    if (!hex4(cp) || (cp >= 0xDC00 && cp <= 0xDFFF)) return false;
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        char32_t low = 0;
                        if (end_ - at_ < 2 || at_[0] != '\\' || at_[1] != 'u') return false;
                        at_ += 2;
                        if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    if constexpr (Build) append_utf8(text, cp);
                    break;
                }
                default:
                    return false;
            }
        }
    }

    // Where the run of bytes that stand for themselves ends: at a quote, a backslash or a control character.
    // The text is valid UTF-8 already, so any byte from 0x80 up is part of a character.
    static const char* plain_run_end(const char* at, const char* end) {
        constexpr std::uint64_t ones = 0x0101010101010101;
        constexpr std::uint64_t highs = 0x8080808080808080;
        // Eight bytes at a time: whether any is below n (n at most 0x80), which also finds a zero one.
        const auto has_below = [](std::uint64_t x, std::uint64_t n) { return ((x - ones * n) & ~x & highs) != 0; };
        while (end - at >= 8) {
            std::uint64_t w = 0;
            std::memcpy(&w, at, 8);
            if (has_below(w ^ (ones * '"'), 1) || has_below(w ^ (ones * '\\'), 1) || has_below(w, 0x20)) break;
            at += 8;
        }
        while (at != end && *at != '"' && *at != '\\' && static_cast<unsigned char>(*at) >= 0x20) ++at;
        return at;
    }

    // Copies a plain run in pieces that end on the report steps, saying after each how far the text is read.
    void take(std::string& text, const char* run) {
        text.reserve(text.size() + static_cast<std::size_t>(at_ - run));
        while (run != at_) {
            const auto read = static_cast<std::size_t>(run - base_);
            const auto piece = std::min<std::size_t>(static_cast<std::size_t>(at_ - run), step - read % step);
            text.append(run, piece);
            run += piece;
            passed(read + piece);
        }
    }

    // Says how far the text is read, in whole steps.
    void passed(std::size_t read) {
        if (report_ == nullptr || read / step <= reported_ / step) return;
        reported_ = read / step * step;
        (*report_)(reported_);
    }

    bool hex4(char32_t& cp) {
        if (end_ - at_ < 4) return false;
        for (int i = 0; i < 4; ++i) {
            const char h = *at_++;
            cp <<= 4;
            if (h >= '0' && h <= '9') {
                cp |= static_cast<char32_t>(h - '0');
            } else if (h >= 'a' && h <= 'f') {
                cp |= static_cast<char32_t>(h - 'a' + 10);
            } else if (h >= 'A' && h <= 'F') {
                cp |= static_cast<char32_t>(h - 'A' + 10);
            } else {
                return false;
            }
        }
        return true;
    }

    static void append_utf8(std::string& out, char32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    const char* base_;
    const char* at_;
    const char* end_;
    const std::function<void(std::size_t)>* report_;
    std::size_t reported_ = 0;
};

Result<Json> parse_checked(std::string_view text, bool refuse_duplicates,
                           const std::function<void(std::size_t)>* read_up_to = nullptr) {
    const auto bad = [](std::string_view why) { return fail(fmt::format("{}: {}", msg::json_prefix, why)); };
    if (!is_valid_utf8(text)) {
        return bad(msg::bad_utf8);
    }
    if (is_blank(text)) {
        return bad(msg::empty);
    }

    try {
        CheckedBuilder builder(refuse_duplicates);
        if (QuickReader quick(text, read_up_to); quick.takes()) {
            quick.build(builder);
            return builder.take();
        }
        const char* base = text.data();
        Json::sax_parse(ReportingIterator(base, base, read_up_to),
                        ReportingIterator(base + text.size(), base, read_up_to), &builder,
                        nlohmann::detail::input_format_t::json, /*strict=*/true,
                        /*ignore_comments=*/false);
        return builder.take();
    } catch (const ParseStop& stop) {
        return bad(stop.reason);
    } catch (const Json::parse_error& e) {
        std::string_view detail = e.what();
        // "[json.exception.parse_error.101] parse error at line 1, column 5: syntax error ..." -> the part after
        // the position, which says what was wrong.
        if (const auto colon = detail.find(": "); colon != std::string_view::npos) {
            detail.remove_prefix(colon + 2);
        }
        if (detail.find("expected end of input") != std::string_view::npos) {
            return bad(fmt::format("{} (bayt {})", msg::trailing, e.byte));
        }
        return bad(fmt::format("bayt {}: {}", e.byte, detail));
    } catch (const std::exception& e) {
        return bad(e.what());
    }
}

// ---- writing ----

void write_string(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    const std::string valid = to_valid_utf8(s);
    out += '"';
    for (const char ch : valid) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 15];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

template <class Int>
void write_integer(std::string& out, Int v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// nlohmann's own dump writes 1e16 as "1e+16" and 1e-7 as "1e-07" and its digits are not always the shortest,
// so values are walked here and numbers written with format_double.
template <class J>
void write_value(std::string& out, const J& v) {
    switch (v.type()) {
        case J::value_t::null:
        case J::value_t::discarded:
            out += "null";
            break;
        case J::value_t::boolean:
            out += v.template get<bool>() ? "true" : "false";
            break;
        case J::value_t::number_integer:
            write_integer(out, v.template get<std::int64_t>());
            break;
        case J::value_t::number_unsigned:
            write_integer(out, v.template get<std::uint64_t>());
            break;
        case J::value_t::number_float:
            out += format_double(v.template get<double>());
            break;
        case J::value_t::string:
            write_string(out, v.template get_ref<const std::string&>());
            break;
        case J::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& item : v) {
                if (!first) {
                    out += ',';
                }
                first = false;
                write_value(out, item);
            }
            out += ']';
            break;
        }
        case J::value_t::object: {
            out += '{';
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) {
                    out += ',';
                }
                first = false;
                write_string(out, it.key());
                out += ':';
                write_value(out, it.value());
            }
            out += '}';
            break;
        }
        case J::value_t::binary: {
            // Never produced by parsing; written as the array of its bytes, which is how it would be built.
            out += '[';
            bool first = true;
            for (const auto b : v.get_binary()) {
                if (!first) {
                    out += ',';
                }
                first = false;
                write_integer(out, static_cast<unsigned>(b));
            }
            out += ']';
            break;
        }
    }
}

}  // namespace

Result<Json> parse_strict(std::string_view text) { return parse_checked(text, true); }

Result<Json> parse_last_wins(std::string_view text) { return parse_checked(text, false); }

Result<Json> parse_strict(std::string_view text, const std::function<void(std::size_t)>& read_up_to) {
    return parse_checked(text, true, &read_up_to);
}

Result<std::int64_t> as_int(const Json& v, std::string_view field) {
    if (v.is_number_integer() && !v.is_number_unsigned()) {
        return v.get<std::int64_t>();
    }
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return field_error(field, msg::int_range);
        }
        return static_cast<std::int64_t>(u);
    }
    // A float here was written with a fraction or exponent (2.0 included), or did not fit 64 bits.
    return type_error(field, msg::want_int, v);
}

Result<double> as_double(const Json& v, std::string_view field) {
    if (v.is_number_float()) {
        return v.get<double>();
    }
    if (v.is_number_unsigned()) {
        return static_cast<double>(v.get<std::uint64_t>());
    }
    if (v.is_number_integer()) {
        return static_cast<double>(v.get<std::int64_t>());
    }
    return type_error(field, msg::want_number, v);
}

Result<std::string> as_string(const Json& v, std::string_view field) {
    if (v.is_string()) {
        return v.get<std::string>();
    }
    return type_error(field, msg::want_string, v);
}

Result<bool> as_bool(const Json& v, std::string_view field) {
    if (v.is_boolean()) {
        return v.get<bool>();
    }
    return type_error(field, msg::want_bool, v);
}

Result<std::int64_t> get_int(const Json& obj, std::string_view field) {
    return get_required<std::int64_t>(obj, field, as_int);
}
Result<double> get_double(const Json& obj, std::string_view field) {
    return get_required<double>(obj, field, as_double);
}
Result<std::string> get_string(const Json& obj, std::string_view field) {
    return get_required<std::string>(obj, field, as_string);
}
Result<bool> get_bool(const Json& obj, std::string_view field) { return get_required<bool>(obj, field, as_bool); }

Result<std::optional<std::int64_t>> get_opt_int(const Json& obj, std::string_view field) {
    return get_optional<std::int64_t>(obj, field, as_int);
}
Result<std::optional<double>> get_opt_double(const Json& obj, std::string_view field) {
    return get_optional<double>(obj, field, as_double);
}
Result<std::optional<std::string>> get_opt_string(const Json& obj, std::string_view field) {
    return get_optional<std::string>(obj, field, as_string);
}
Result<std::optional<bool>> get_opt_bool(const Json& obj, std::string_view field) {
    return get_optional<bool>(obj, field, as_bool);
}

std::string format_double(double v) {
    if (!std::isfinite(v)) {
        return "null";
    }
    // Shortest round-trip digits in scientific form, "d.ddde±x", then laid out as below.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));

    std::string out;
    std::size_t i = 0;
    if (sci[0] == '-') {
        out += '-';
        i = 1;
    }
    const std::size_t e_pos = sci.find('e');
    std::string digits;
    for (std::size_t k = i; k < e_pos; ++k) {
        if (sci[k] != '.') {
            digits += sci[k];
        }
    }
    int exp10 = 0;
    std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);

    const auto length = static_cast<int>(digits.size());
    const int point = exp10 + 1;      // where the decimal point falls, counted from the first digit
    const int last = point - length;  // power of ten of the last digit
    if (last >= 0 && point <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(last), '0');
        out += ".0";
    } else if (point > 0 && point <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(point));
    } else if (point > -5 && point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else {
        out += digits[0];
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += std::to_string(point - 1);
    }
    return out;
}

std::string format_double_plain(double v) {
    if (std::isnan(v)) {
        return "NaN";
    }
    if (std::isinf(v)) {
        return v > 0 ? "inf" : "-inf";
    }
    // Fixed notation of the shortest round-trip digits; the largest double needs 309 digits.
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

std::string write_compact_sorted(const Json& v) {
    // Json keeps its members in a std::map, so walking it already gives ascending byte order.
    std::string out;
    write_value(out, v);
    return out;
}

std::string write_ordered(const OrderedJson& v) {
    std::string out;
    write_value(out, v);
    return out;
}

std::string string_literal(std::string_view s) {
    std::string out;
    write_string(out, s);
    return out;
}

}  // namespace tavolin::json
