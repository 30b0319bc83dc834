/*
 * Moves the till's settings between three forms: text rows in the meta table, the PosSettings
 * struct and JSON. Loading reads one key at a time and replaces or narrows text it cannot use, so
 * a damaged row costs one setting and not the whole load. Both JSON directions walk one table of
 * keys and member pointers, which keeps their names and types in step. Saving goes from the struct
 * to a list of normalised key and text pairs, which the caller gets back and which is not written
 * here. The test for sensitive changes uses the same mode and folder normalisers as the save, so
 * differences in spelling alone do not count.
 */
#include "core/pos/store/pos_settings.hpp"

#include <fmt/format.h>
#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <variant>

#include "core/config/logging.hpp"
#include "core/pos/store/meta.hpp"
#include "core/util/field_text.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"

namespace tavolin::store {
namespace {

constexpr std::string_view kLogTarget = "sorvata_agent_core::pos::store";

}  // namespace

namespace {

using Json = json::Json;

// ---- the field table, shared by both JSON forms ----

using Member =
    std::variant<std::string PosSettings::*, bool PosSettings::*, std::int64_t PosSettings::*, double PosSettings::*,
                 std::optional<std::string> PosSettings::*, std::optional<bool> PosSettings::*>;

// Ties a JSON key to the struct member it fills. The key also serves as the label passed to the
// JSON readers.
struct Field {
    std::string_view key;
    Member member;
};

// The order is part of the array form: element i of an incoming array goes into entry i here, so
// moving or inserting an entry shifts the meaning of arrays that callers already send. The array's
// size is kPosSettingsFieldCount. One entry too many does not compile, but one too few does, and
// leaves a last entry with an empty key and a null member pointer, so change the count together
// with the table.
const std::array<Field, kPosSettingsFieldCount>& fields() {
    static const std::array<Field, kPosSettingsFieldCount> table{{
        {"pos_mode", &PosSettings::pos_mode},
        {"customer_slip_enabled", &PosSettings::customer_slip_enabled},
        {"notify_enabled", &PosSettings::notify_enabled},
        {"notify_minutes", &PosSettings::notify_minutes},
        {"notify_sound", &PosSettings::notify_sound},
        {"order_confirm_sound", &PosSettings::order_confirm_sound},
        {"kiosk_fullscreen", &PosSettings::kiosk_fullscreen},
        {"tts_order_enabled", &PosSettings::tts_order_enabled},
        {"drawer_auto_open", &PosSettings::drawer_auto_open},
        {"cash_rounding", &PosSettings::cash_rounding},
        {"quick_sale_vat_rate", &PosSettings::quick_sale_vat_rate},
        {"fiscal_mode", &PosSettings::fiscal_mode},
        {"fiscal_file_dir", &PosSettings::fiscal_file_dir},
        {"receipt_per_business", &PosSettings::receipt_per_business},
        {"restaurant_name", &PosSettings::restaurant_name},
        {"backup_extra_dir", &PosSettings::backup_extra_dir},
        {"last_backup_at", &PosSettings::last_backup_at},
        {"last_backup_extra_ok", &PosSettings::last_backup_extra_ok},
        {"blind_count", &PosSettings::blind_count},
        {"cash_variance_threshold", &PosSettings::cash_variance_threshold},
        {"void_alert_threshold", &PosSettings::void_alert_threshold},
        {"kds_sound", &PosSettings::kds_sound},
        {"kds_volume", &PosSettings::kds_volume},
        {"kds_warn_minutes", &PosSettings::kds_warn_minutes},
        {"kds_urgent_minutes", &PosSettings::kds_urgent_minutes},
        {"kds_font_scale", &PosSettings::kds_font_scale},
        {"idle_lock_minutes", &PosSettings::idle_lock_minutes},
        {"counter_pay_mode", &PosSettings::counter_pay_mode},
        {"personnel_daily_quota", &PosSettings::personnel_daily_quota},
        {"vat_discount_method", &PosSettings::vat_discount_method},
    }};
    return table;
}

// The one key an object must carry; other absent keys keep their defaults.
constexpr std::string_view kRequiredKey = "customer_slip_enabled";
// The array form must carry at least pos_mode and customer_slip_enabled.
constexpr std::size_t kMinArrayLength = 2;

// One JSON value into its field, by the field's type.
Status read_field(const Json& v, const Field& field, PosSettings& out) {
    // The visit hands the lambda a pointer to member of a concrete type, and that type picks the
    // branch at compile time. The expression out.*member is an lvalue, so its decltype is a
    // reference; without stripping it no branch would match.
    return std::visit(
        [&](auto member) -> Status {
            using T = std::remove_reference_t<decltype(out.*member)>;
            if constexpr (std::is_same_v<T, std::string>) {
                auto s = json::as_string(v, field.key);
                if (!s) return fail(std::move(s).error());
                out.*member = std::move(*s);
            } else if constexpr (std::is_same_v<T, bool>) {
                auto b = json::as_bool(v, field.key);
                if (!b) return fail(std::move(b).error());
                out.*member = *b;
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                auto n = json::as_int(v, field.key);
                if (!n) return fail(std::move(n).error());
                out.*member = *n;
            } else if constexpr (std::is_same_v<T, double>) {
                auto d = json::as_double(v, field.key);
                if (!d) return fail(std::move(d).error());
                out.*member = *d;
            } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
                // In the two optional branches null is a value of its own and clears the field.
                // The plain branches do not treat null apart and leave it to the typed reader.
                if (v.is_null()) {
                    out.*member = std::nullopt;
                } else {
                    auto s = json::as_string(v, field.key);
                    if (!s) return fail(std::move(s).error());
                    out.*member = std::move(*s);
                }
            } else {
                // A new type added to Member without its own branch stops the build here instead
                // of being read as an optional flag.
                static_assert(std::is_same_v<T, std::optional<bool>>);
                if (v.is_null()) {
                    out.*member = std::nullopt;
                } else {
                    auto b = json::as_bool(v, field.key);
                    if (!b) return fail(std::move(b).error());
                    out.*member = *b;
                }
            }
            return {};
        },
        field.member);
}

// Words for the error message about a wrong top-level type. Its one caller has already dealt with
// objects and arrays, so they do not reach the default case from there.
std::string_view json_kind(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return "true/false";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float:
            return "sayı";
        case Json::value_t::string:
            return "metin";
        default:
            return "başka bir değer";
    }
}

// ---- reading the stored texts ----

std::int64_t int_rule(Connection& conn, std::string_view key, std::int64_t fallback) {
    auto text = meta_get(conn, key);
    if (!text) return fallback;
    // A missing row and a text that does not parse both give the fallback. Ranges are left to the
    // caller, which narrows the result afterwards.
    return parse_i64_decimal(*text).value_or(fallback);
}

// The texts "inf" and "nan" parse successfully, so they come back as values and do not trigger the
// fallback. A caller that needs a finite number has to test for it, as quick_sale_vat_rate_setting
// does.
double real_rule(Connection& conn, std::string_view key, double fallback) {
    return opt_text_to_f64(meta_get(conn, key)).value_or(fallback);
}

// Stricter than meta_bool: a missing row is false, and so is the text "true".
bool only_one_is_true(Connection& conn, std::string_view key) { return meta_get(conn, key) == "1"; }

bool is_blank(std::string_view text) { return trim(text).empty(); }

// Built on the first call and kept for the life of the process, so parsing a number does not
// create a locale each time.
const locale_t& c_locale() {
    // strtod reads the decimal point of the process's locale; the stored texts always use '.'.
    static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// Folds only A to Z, by hand, so the result does not depend on the process's locale. The size test
// must come first, because std::equal is given no end for b and would otherwise read past it.
bool iequals_ascii(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// ---- storing ----

std::string flag_text(bool v) { return v ? "1" : "0"; }
std::string real_text(double v) { return json::format_double_plain(v); }
std::string int_text(std::int64_t v) { return fmt::format("{}", v); }
// Cuts negatives to 0 before rounding: -3.5 becomes 0, while 12.5 goes to round2 as it is.
double money_not_negative(double v) { return round2(v < 0 ? 0 : v); }

// The mode pos_mode and the sensitive test read: only the exact text "masa" is table service.
std::string_view pos_mode_of(const std::string& text) { return text == "masa" ? "masa" : "tezgah"; }
// Every text other than "file" counts as "off", so a change from one unknown text to another is no
// change for the sensitive test.
std::string_view fiscal_mode_of(const std::string& text) { return text == "file" ? "file" : "off"; }

// Missing, empty and blank all become "no value", and "  /mnt/usb " becomes "/mnt/usb". This lets
// an empty string stand for "no folder" in the stored row and still load back as nothing. The
// restaurant name is loaded through it too.
std::optional<std::string> folder_of(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string trimmed = trim(*text);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

// The tolerance is absolute, about 2.2e-16. Above 2, neighbouring doubles already lie farther
// apart than that, so there any difference at all counts as a change.
bool reals_differ(double a, double b) { return std::abs(a - b) > std::numeric_limits<double>::epsilon(); }

}  // namespace

PosSettings default_pos_settings() { return PosSettings{}; }

// Checks the whole syntax itself because strtod accepts more: leading white space, hexadecimal
// such as "0x10", and a valid start followed by other text. Accepted are an optional sign, then
// digits with an optional point and exponent, or inf, infinity or nan in any letter case. The
// empty text gives nothing.
std::optional<double> parse_f64(std::string_view text) {
    std::string_view rest = text;
    bool negative = false;
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
        negative = rest.front() == '-';
        rest.remove_prefix(1);
    }
    if (iequals_ascii(rest, "inf") || iequals_ascii(rest, "infinity")) {
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    if (iequals_ascii(rest, "nan")) return std::numeric_limits<double>::quiet_NaN();

    std::size_t i = 0;
    std::size_t digits = 0;
    auto skip_digits = [&] {
        std::size_t n = 0;
        while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i, ++n;
        return n;
    };
    // Digits on both sides of the point are added together, so "5." and ".5" pass while "." and
    // "+" have none and are refused.
    digits += skip_digits();
    if (i < rest.size() && rest[i] == '.') {
        ++i;
        digits += skip_digits();
    }
    if (digits == 0) return std::nullopt;
    if (i < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
        ++i;
        if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) ++i;
        // An exponent mark needs at least one digit after its optional sign, so "1e" and "1e+" are
        // refused, where strtod would read 1 and stop.
        if (skip_digits() == 0) return std::nullopt;
    }
    // Anything left over refuses the text, for example the comma in "1,5" or a trailing space.
    if (i != rest.size()) return std::nullopt;
    // The syntax is checked above; strtod only turns the checked text into the nearest double (HUGE_VAL on
    // overflow, the rounded value on underflow).
    const std::string copy(text);
    // The full text goes in, sign included, so the negative flag above matters only for infinity.
    // The copy is needed because a string_view need not end in a zero byte.
    return ::strtod_l(copy.c_str(), nullptr, c_locale());
}

// The fallback applies only when the row is missing. A row with any other text, such as "TRUE",
// "yes" or an empty one, is false even where the fallback is true.
bool meta_bool(Connection& conn, std::string_view key, bool fallback) {
    auto text = meta_get(conn, key);
    if (!text) return fallback;
    return *text == "true" || *text == "1";
}

// Used in messages only; the accepted modes are compared by hand in fiscal_mode_setting,
// fiscal_mode_of and pos_settings_rows, so a new mode has to be added in all of them.
std::string_view supported_fiscal_modes_text() { return R"(["off", "file"])"; }

std::string fiscal_mode_setting(Connection& conn) {
    auto text = meta_get(conn, "fiscal_mode");
    if (!text) return "off";
    if (*text == "off" || *text == "file") return *text;
    // A blank row reads as "off" without a message; only a real unknown text is worth a warning.
    // The comparison above is exact, so "File" also ends up here.
    if (!is_blank(*text)) {
        log::warn(kLogTarget,
                  "fiscal_mode meta'da taninmayan deger: '{}' — guvenli 'off'a dusuruluyor (desteklenen: {}); bu DB'ye "
                  "elle/eski bir surumden yazilmis olabilir",
                  *text, supported_fiscal_modes_text());
    }
    return "off";
}

// Blank means no folder, but a folder that is set comes back with its surrounding white space,
// unlike backup_extra_dir, which is trimmed on load.
std::optional<std::string> fiscal_file_dir_setting(Connection& conn) {
    return non_blank_opt_text(meta_get(conn, "fiscal_file_dir"));
}

bool vat_discount_is_net(Connection& conn) {
    auto text = meta_get(conn, "vat_discount_method");
    if (!text) return false;
    // Case and surrounding white space are ignored, so " NET " counts as net; every other text
    // means gross.
    return iequals_ascii(trim(*text), "net");
}

// A blank text becomes an empty string here, not a missing one; non_blank_opt_text is the one that
// turns blank into nothing.
std::optional<std::string> trimmed_opt_text(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return trim(*text);
}

std::optional<std::string> non_blank_opt_text(const std::optional<std::string>& text) {
    if (!text || is_blank(*text)) return std::nullopt;
    // The text is returned untrimmed; trimming is used only to judge whether it is blank.
    return text;
}

// Nothing is trimmed before parsing, so " 5" gives nothing and real_rule then uses its fallback.
std::optional<double> opt_text_to_f64(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return parse_f64(*text);
}

// No path here returns an error: each setting falls back or is narrowed by itself. The order of
// work is fallback first, then range, so the defaults pass through the same limits as stored
// values.
Result<PosSettings> load_pos_settings(Connection& conn) {
    const PosSettings d;
    PosSettings s;
    s.pos_mode = pos_mode_of(meta_get(conn, "pos_mode").value_or(""));
    s.customer_slip_enabled = meta_bool(conn, "customer_slip_enabled", d.customer_slip_enabled);
    s.notify_enabled = meta_bool(conn, "notify_enabled", d.notify_enabled);
    s.notify_minutes = int_rule(conn, "notify_minutes", d.notify_minutes);
    s.notify_sound = meta_bool(conn, "notify_sound", d.notify_sound);
    s.order_confirm_sound = meta_bool(conn, "order_confirm_sound", d.order_confirm_sound);
    s.kiosk_fullscreen = meta_bool(conn, "kiosk_fullscreen", d.kiosk_fullscreen);
    s.tts_order_enabled = meta_bool(conn, "tts_order_enabled", d.tts_order_enabled);
    s.drawer_auto_open = meta_bool(conn, "drawer_auto_open", d.drawer_auto_open);

    const double rounding = real_rule(conn, "cash_rounding", d.cash_rounding);
    s.cash_rounding = rounding > 0 ? rounding : 0.0;  // negative and not-a-number alike
    s.quick_sale_vat_rate = quick_sale_vat_rate_setting(conn);

    s.fiscal_mode = fiscal_mode_setting(conn);
    s.fiscal_file_dir = fiscal_file_dir_setting(conn);
    s.receipt_per_business = only_one_is_true(conn, "receipt_per_business");
    s.restaurant_name = folder_of(meta_get(conn, "restaurant_name"));
    s.backup_extra_dir = folder_of(meta_get(conn, "backup_extra_dir"));
    s.last_backup_at = non_blank_opt_text(meta_get(conn, "last_backup_at"));
    // Stays empty when the row is missing, so "no result recorded" remains distinct from a
    // recorded failure.
    if (auto ok = meta_get(conn, "last_backup_extra_ok")) s.last_backup_extra_ok = *ok == "1";
    s.blind_count = only_one_is_true(conn, "blind_count");
    s.cash_variance_threshold = real_rule(conn, "cash_variance_threshold", d.cash_variance_threshold);
    s.void_alert_threshold = real_rule(conn, "void_alert_threshold", d.void_alert_threshold);

    s.kds_sound = meta_bool(conn, "kds_sound", d.kds_sound);
    // A stored "2.5" loads as 1 and "-1" as 0; a text that does not parse takes the default
    // instead.
    s.kds_volume = std::clamp(real_rule(conn, "kds_volume", d.kds_volume), 0.0, 1.0);
    s.kds_warn_minutes = std::max<std::int64_t>(int_rule(conn, "kds_warn_minutes", d.kds_warn_minutes), 1);
    // Held to at least 1 but not compared with the warning time; that relation is enforced when
    // saving, in pos_settings_rows.
    s.kds_urgent_minutes = std::max<std::int64_t>(int_rule(conn, "kds_urgent_minutes", d.kds_urgent_minutes), 1);
    s.kds_font_scale = std::clamp(real_rule(conn, "kds_font_scale", d.kds_font_scale), 0.8, 1.6);
    s.idle_lock_minutes = std::clamp<std::int64_t>(int_rule(conn, "idle_lock_minutes", d.idle_lock_minutes), 0, 600);
    s.counter_pay_mode = meta_get(conn, "counter_pay_mode") == "pay_later" ? "pay_later" : "immediate";
    s.personnel_daily_quota =
        std::max<std::int64_t>(int_rule(conn, "personnel_daily_quota", d.personnel_daily_quota), 0);
    s.vat_discount_method = vat_discount_is_net(conn) ? "net" : "gross";
    return s;
}

json::OrderedJson pos_settings_to_json(const PosSettings& settings) {
    json::OrderedJson out = json::OrderedJson::object();
    for (const Field& field : fields()) {
        std::visit(
            [&](auto member) {
                const auto& v = settings.*member;
                using T = std::remove_cvref_t<decltype(v)>;
                if constexpr (std::is_same_v<T, double>) {
                    // JSON has no number for infinity or not-a-number, so such a value is written
                    // as null.
                    out[field.key] = std::isfinite(v) ? json::OrderedJson(v) : json::OrderedJson(nullptr);
                } else if constexpr (is_optional_v<T>) {
                    // An empty optional keeps its key with the value null, which read_field turns
                    // back into an empty optional.
                    out[field.key] = v ? json::OrderedJson(*v) : json::OrderedJson(nullptr);
                } else {
                    out[field.key] = v;
                }
            },
            field.member);
    }
    return out;
}

Result<PosSettings> pos_settings_from_json(const Json& value) {
    // Starts from the defaults, not from the stored settings. An object holding only
    // customer_slip_enabled therefore describes a till with everything else at its default, so a
    // caller that means to change one setting has to send the others as well.
    PosSettings out;
    if (value.is_object()) {
        if (!value.contains(kRequiredKey)) return fail(fmt::format("alan \"{}\": eksik", kRequiredKey));
        for (const Field& field : fields()) {
            const auto it = value.find(field.key);
            // The loop asks for known keys only, so unknown keys in the object are ignored.
            if (it == value.end()) continue;
            if (Status s = read_field(*it, field, out); !s) return fail(std::move(s).error());
        }
        return out;
    }
    if (value.is_array()) {
        // A shorter array is allowed: with 3 elements the first three table entries are read and
        // the rest keep their defaults. The upper limit also keeps the index below inside the
        // table.
        if (value.size() < kMinArrayLength || value.size() > kPosSettingsFieldCount) {
            return fail(fmt::format("geçersiz uzunluk {}: {} alanlı PosSettings kaydı bekleniyordu", value.size(),
                                    kPosSettingsFieldCount));
        }
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (Status s = read_field(value[i], fields()[i], out); !s) return fail(std::move(s).error());
        }
        return out;
    }
    return fail(
        fmt::format("geçersiz tür: PosSettings kaydı (nesne ya da dizi) bekleniyordu, {} geldi", json_kind(value)));
}

// Parses into a separate value first, so out is untouched when any field fails.
Status from_json_strict(const Json& value, PosSettings& out) {
    auto settings = pos_settings_from_json(value);
    if (!settings) return fail(std::move(settings).error());
    out = std::move(*settings);
    return {};
}

// Refuses an unknown fiscal mode or an unacceptable folder, and quietly corrects the other limited
// values. The restaurant name, both last-backup fields and the VAT discount method have no row
// here, so changes to them in the struct are not saved through this list. The keys are views of
// string literals and stay valid after the return.
Result<std::vector<std::pair<std::string_view, std::string>>> pos_settings_rows(const PosSettings& in) {
    if (in.fiscal_mode != "off" && in.fiscal_mode != "file") {
        return fail(fmt::format("gecersiz fiscal_mode: '{}' (desteklenen: {})", echoed(in.fiscal_mode),
                                supported_fiscal_modes_text()));
    }
    for (const auto& [label, folder] : {std::pair{"Mali dışa aktarım klasörü", &in.fiscal_file_dir},
                                        std::pair{"Ek yedek klasörü", &in.backup_extra_dir}}) {
        // No folder at all is allowed and is stored as an empty text below.
        if (!*folder) continue;
        // Judged as it is stored: the white space around a folder is trimmed away first.
        if (auto refused = text_refusal(label, trim(**folder), TextKind::path)) return fail(std::move(*refused));
    }
    // Worked out first because the urgent time may not be lower than it: a warning at 12 with
    // urgent at 5 is stored as 12 and 12, and 0 with 0 as 1 and 1.
    const std::int64_t warn = std::max<std::int64_t>(in.kds_warn_minutes, 1);
    return std::vector<std::pair<std::string_view, std::string>>{
        {"pos_mode", std::string(pos_mode_of(in.pos_mode))},
        {"customer_slip_enabled", flag_text(in.customer_slip_enabled)},
        {"blind_count", flag_text(in.blind_count)},
        {"cash_variance_threshold", real_text(money_not_negative(in.cash_variance_threshold))},
        {"void_alert_threshold", real_text(money_not_negative(in.void_alert_threshold))},
        {"counter_pay_mode", in.counter_pay_mode == "pay_later" ? "pay_later" : "immediate"},
        {"kds_sound", flag_text(in.kds_sound)},
        {"kds_volume", real_text(std::clamp(in.kds_volume, 0.0, 1.0))},
        {"kds_warn_minutes", int_text(warn)},
        {"kds_urgent_minutes", int_text(std::max(in.kds_urgent_minutes, warn))},
        {"kds_font_scale", real_text(std::clamp(in.kds_font_scale, 0.8, 1.6))},
        {"idle_lock_minutes", int_text(std::clamp<std::int64_t>(in.idle_lock_minutes, 0, 600))},
        {"notify_enabled", flag_text(in.notify_enabled)},
        {"notify_minutes", int_text(in.notify_minutes)},
        {"notify_sound", flag_text(in.notify_sound)},
        {"order_confirm_sound", flag_text(in.order_confirm_sound)},
        {"kiosk_fullscreen", flag_text(in.kiosk_fullscreen)},
        {"tts_order_enabled", flag_text(in.tts_order_enabled)},
        {"drawer_auto_open", flag_text(in.drawer_auto_open)},
        {"cash_rounding", real_text(money_not_negative(in.cash_rounding))},
        {"quick_sale_vat_rate", real_text(money_not_negative(in.quick_sale_vat_rate))},
        {"personnel_daily_quota", int_text(std::max<std::int64_t>(in.personnel_daily_quota, 0))},
        {"fiscal_mode", in.fiscal_mode},
        {"receipt_per_business", flag_text(in.receipt_per_business)},
        {"fiscal_file_dir", folder_of(in.fiscal_file_dir).value_or("")},
        {"backup_extra_dir", folder_of(in.backup_extra_dir).value_or("")},
    };
}

bool is_sensitive_settings_change(const PosSettings& input, const PosSettings& stored) {
    if (pos_mode_of(input.pos_mode) != pos_mode_of(stored.pos_mode)) return true;
    if (fiscal_mode_of(input.fiscal_mode) != fiscal_mode_of(stored.fiscal_mode)) return true;
    if (folder_of(input.fiscal_file_dir) != folder_of(stored.fiscal_file_dir)) return true;
    if (folder_of(input.backup_extra_dir) != folder_of(stored.backup_extra_dir)) return true;
    // The thresholds are compared as given, before the cut to 0 and the rounding that saving
    // applies, so an input of -1 against a stored 0 counts as sensitive.
    if (reals_differ(input.void_alert_threshold, stored.void_alert_threshold)) return true;
    return reals_differ(input.cash_variance_threshold, stored.cash_variance_threshold);
}

double quick_sale_vat_rate_setting(Connection& conn) {
    const double fallback = default_pos_settings().quick_sale_vat_rate;
    const double vat = real_rule(conn, "quick_sale_vat_rate", fallback);
    // A negative or non-finite rate gives the default and is not cut to 0, while a stored 0 is
    // kept as a valid rate.
    return (std::isfinite(vat) && vat >= 0) ? vat : fallback;
}

}  // namespace tavolin::store
