#pragma once

// The venue's operator settings. Each lives in its own meta row keyed by the field's name and is read back with
// its own default and bounds, so a missing or malformed row never fails a reader. Nothing is cached: every use
// reads the rows anew and sees a saved change at once.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/pos/store/sqlite.hpp"
#include "core/util/json.hpp"

namespace tavolin::store {

// Field order is the key order of the JSON object and the value order of the JSON array form.
struct PosSettings {
    std::string pos_mode = "tezgah";
    bool customer_slip_enabled = false;
    bool notify_enabled = true;
    std::int64_t notify_minutes = 5;
    bool notify_sound = true;
    bool order_confirm_sound = true;
    bool kiosk_fullscreen = false;
    bool tts_order_enabled = false;
    bool drawer_auto_open = true;
    double cash_rounding = 0;
    double quick_sale_vat_rate = 10;
    std::string fiscal_mode = "off";
    std::optional<std::string> fiscal_file_dir;
    bool receipt_per_business = false;
    std::optional<std::string> restaurant_name;
    std::optional<std::string> backup_extra_dir;
    std::optional<std::string> last_backup_at;
    std::optional<bool> last_backup_extra_ok;
    bool blind_count = false;
    double cash_variance_threshold = 0;
    double void_alert_threshold = 0;
    bool kds_sound = true;
    double kds_volume = 1;
    std::int64_t kds_warn_minutes = 5;
    std::int64_t kds_urgent_minutes = 10;
    double kds_font_scale = 1;
    std::int64_t idle_lock_minutes = 0;
    std::string counter_pay_mode = "immediate";
    std::int64_t personnel_daily_quota = 0;
    std::string vat_discount_method = "gross";

    friend bool operator==(const PosSettings&, const PosSettings&) = default;
};

inline constexpr std::size_t kPosSettingsFieldCount = 30;

PosSettings default_pos_settings();

// Thirty single-row reads; each missing, unreadable or malformed value takes its default, out-of-range values are
// brought into range. The result admits a failure for its callers' sake; the reads themselves give none.
Result<PosSettings> load_pos_settings(Connection& conn);

// ---- value rules, shared with the readers of single keys ----

// The real rule: optional sign, digits with an optional fraction and exponent, or inf / infinity / NaN in any
// letter case; nothing else (no blanks). Overflow reads as an infinity, as IEEE 754 rounding gives.
std::optional<double> parse_f64(std::string_view text);

// Missing: `fallback`; "true" or "1": true; any other text false (exactly: "TRUE" and " 1" are false).
bool meta_bool(Connection& conn, std::string_view key, bool fallback);
// "off" or "file"; an unknown stored mode reads as "off" (with a warning when not blank).
std::string fiscal_mode_setting(Connection& conn);
// The stored folder unchanged; none when missing or blank.
std::optional<std::string> fiscal_file_dir_setting(Connection& conn);
// The quick-sale VAT rate in percent: the stored value when it is a finite number not below 0, else 10.
double quick_sale_vat_rate_setting(Connection& conn);
// The stored `vat_discount_method`, trimmed, equals "net" ignoring ASCII case.
bool vat_discount_is_net(Connection& conn);

// Trimmed of white space; a blank text gives the empty text, a missing one stays missing.
std::optional<std::string> trimmed_opt_text(const std::optional<std::string>& text);
// Unchanged when not blank after trimming, else none.
std::optional<std::string> non_blank_opt_text(const std::optional<std::string>& text);
// The untrimmed text by the real rule; none when missing or unparsable.
std::optional<double> opt_text_to_f64(const std::optional<std::string>& text);

// ---- JSON forms ----

// One object with the thirty keys in field order; reals always with a fraction part (10.0), non-finite as null,
// none as null.
json::OrderedJson pos_settings_to_json(const PosSettings& settings);
// An object (keys outside the thirty ignored; every key but customer_slip_enabled may be left out) or an array of
// at least the first two values in field order. Types are checked strictly; nothing is bounded here.
Result<PosSettings> pos_settings_from_json(const json::Json& value);
// For the command layer's argument decoding.
Status from_json_strict(const json::Json& value, PosSettings& out);

// ---- storing ----

// The supported fiscal export modes, as written in messages: ["off", "file"].
std::string_view supported_fiscal_modes_text();

// The 26 rows the settings command stores, in its order, each normalised and bounded into its stored text. An
// unsupported fiscal mode is refused with its message. restaurant_name, last_backup_at, last_backup_extra_ok and
// vat_discount_method are never among them: other writers own those keys.
Result<std::vector<std::pair<std::string_view, std::string>>> pos_settings_rows(const PosSettings& input);

// Whether saving `input` over `stored` changes one of the six settings that need a manager while cashiers exist.
bool is_sensitive_settings_change(const PosSettings& input, const PosSettings& stored);

}  // namespace tavolin::store
