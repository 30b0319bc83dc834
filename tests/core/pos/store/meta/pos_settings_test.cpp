/*
 * Checks the settings record on its ways between stored text, JSON and the rows to be written
 * back. Reading the store applies a parsing rule and bounds per field and falls back to a default
 * where the text is unusable. The JSON reader is strict about types but does not normalise, while
 * the row writer trims, rounds and bounds, and the check for sensitive changes compares an input
 * with the stored record. Only the tests that read the store need the fixture, and they share its
 * meta table within a test.
 */
#include "core/pos/store/pos_settings.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>

#include "core/pos/store/meta.hpp"
#include "tests/core/pos/store/log_capture.hpp"
#include "tests/core/pos/store/meta/fixture.hpp"

namespace tavolin::store {
namespace {

using testing::LogCapture;
using testing::StoreFixture;
using Json = json::Json;

TEST(RealRule, WordsSignsAndForms) {
    const double inf = std::numeric_limits<double>::infinity();
    // Overflow reads as infinity and underflow as zero, so 1e400 and 1e-400 both have a value. An
    // exponent without digits, blanks around the number, a decimal comma and the hex form have
    // none.
    const struct {
        const char* text;
        std::optional<double> value;
    } cases[] = {
        {"1", 1},
        {"-0.5", -0.5},
        {"+2.25", 2.25},
        {"1.", 1},
        {".5", 0.5},
        {"1e3", 1000},
        {"1E-2", 0.01},
        {"2.5e+1", 25},
        {"007.50", 7.5},
        {"inf", inf},
        {"INF", inf},
        {"-Infinity", -inf},
        {"+iNfInItY", inf},
        {"1e400", inf},
        {"-1e400", -inf},
        {"1e-400", 0.0},
        {"", std::nullopt},
        {".", std::nullopt},
        {"e5", std::nullopt},
        {"1e", std::nullopt},
        {"1e+", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1,5", std::nullopt},
        {"0x10", std::nullopt},
        {"infinit", std::nullopt},
        {"nan(1)", std::nullopt},
        {"--1", std::nullopt},
        {"1.2.3", std::nullopt},
        {"in", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_f64(c.text), c.value) << "'" << c.text << "'";
    // NaN is unequal to itself, so these texts cannot go through the equality check above and are
    // tested with isnan.
    for (const char* nan : {"NaN", "nan", "NAN", "-nan", "+NaN"}) {
        auto v = parse_f64(nan);
        ASSERT_TRUE(v) << nan;
        EXPECT_TRUE(std::isnan(*v)) << nan;
    }
}

TEST(OptText, SmallReaders) {
    EXPECT_EQ(trimmed_opt_text(std::nullopt), std::nullopt);
    // Trimming turns a blank text into an empty one and does not drop it; only a missing input
    // stays missing.
    EXPECT_EQ(trimmed_opt_text(std::string(" \t ")), "");
    EXPECT_EQ(trimmed_opt_text(std::string(" a b ")), "a b");
    // A text that is kept comes back with its outer blanks, as they matter only for deciding
    // whether it is blank.
    EXPECT_EQ(non_blank_opt_text(std::string(" a ")), " a ");
    // The two bytes are the UTF-8 form of the no-break space, which counts as blank too.
    EXPECT_EQ(non_blank_opt_text(std::string("\xC2\xA0")), std::nullopt);
    // Nothing is trimmed before the number is parsed, so the leading blank leaves no value.
    EXPECT_EQ(opt_text_to_f64(std::string(" 1")), std::nullopt);
    EXPECT_EQ(opt_text_to_f64(std::string("0.05")), 0.05);
    EXPECT_EQ(opt_text_to_f64(std::nullopt), std::nullopt);
}

class SettingsRead : public StoreFixture {};

TEST_F(SettingsRead, AnEmptyMetaGivesTheDefaults) {
    auto s = load_pos_settings(conn());
    ASSERT_TRUE(s);
    EXPECT_EQ(*s, default_pos_settings());
    const PosSettings d = default_pos_settings();
    // Written out once, so that a changed default is a visible change.
    EXPECT_EQ(pos_settings_to_json(d).dump(),
              R"({"pos_mode":"tezgah","customer_slip_enabled":false,"notify_enabled":true,"notify_minutes":5,)"
              R"("notify_sound":true,"order_confirm_sound":true,"kiosk_fullscreen":false,"tts_order_enabled":false,)"
              R"("drawer_auto_open":true,"cash_rounding":0.0,"quick_sale_vat_rate":10.0,"fiscal_mode":"off",)"
              R"("fiscal_file_dir":null,"receipt_per_business":false,"restaurant_name":null,"backup_extra_dir":null,)"
              R"("last_backup_at":null,"last_backup_extra_ok":null,"blind_count":false,)"
              R"("cash_variance_threshold":0.0,"void_alert_threshold":0.0,"kds_sound":true,"kds_volume":1.0,)"
              R"("kds_warn_minutes":5,"kds_urgent_minutes":10,"kds_font_scale":1.0,"idle_lock_minutes":0,)"
              R"("counter_pay_mode":"immediate","personnel_daily_quota":0,"vat_discount_method":"gross"})");
}

// One stored text and the field as read, in its JSON form.
struct StoredCase {
    const char* key;
    const char* text;
    // Held as JSON so that numbers, texts, booleans and null fit into one table.
    Json read;
};

// The boolean fields do not share one rule: customer_slip_enabled accepts both 1 and true, while
// receipt_per_business, blind_count and last_backup_extra_ok accept 1 but not true. An integer
// that cannot be parsed gives the default, as 7.5 gives 5 for notify_minutes, whereas one that
// parses is moved to the nearest bound where the field has bounds, as 900 gives 600 for
// idle_lock_minutes.
TEST_F(SettingsRead, StoredTextsAreReadWithTheirRulesAndBounds) {
    // Reals differ by field as well. A negative cash_rounding reads as 0, a negative or infinite
    // quick_sale_vat_rate falls back to 10, and cash_variance_threshold keeps its -5. kds_volume
    // is held between 0 and 1 and kds_font_scale between 0.8 and 1.6. Of the two paths,
    // fiscal_file_dir keeps its outer blanks and backup_extra_dir loses them, though both read a
    // blank text as null.
    const StoredCase cases[] = {
        {"pos_mode", "masa", "masa"},
        {"pos_mode", "MASA", "tezgah"},
        {"pos_mode", "masa ", "tezgah"},
        {"notify_minutes", "+7", 7},
        {"notify_minutes", "007", 7},
        {"notify_minutes", "-3", -3},
        {"notify_minutes", " 7", 5},
        {"notify_minutes", "7.5", 5},
        {"notify_minutes", "99999999999999999999", 5},
        {"customer_slip_enabled", "true", true},
        {"customer_slip_enabled", "1", true},
        {"customer_slip_enabled", "TRUE", false},
        {"customer_slip_enabled", " 1", false},
        {"notify_enabled", "0", false},
        {"notify_enabled", "yes", false},
        {"receipt_per_business", "true", false},
        {"receipt_per_business", "1", true},
        {"blind_count", "true", false},
        {"blind_count", "1", true},
        {"last_backup_extra_ok", "1", true},
        {"last_backup_extra_ok", "0", false},
        {"last_backup_extra_ok", "true", false},
        {"last_backup_at", "   ", nullptr},
        {"last_backup_at", " 2025-01-01T00:00:00+00:00", " 2025-01-01T00:00:00+00:00"},
        {"cash_rounding", "-0.5", 0.0},
        {"cash_rounding", "NaN", 0.0},
        {"cash_rounding", "0.25", 0.25},
        {"cash_rounding", "abc", 0.0},
        {"quick_sale_vat_rate", "-1", 10.0},
        {"quick_sale_vat_rate", "20", 20.0},
        {"quick_sale_vat_rate", "inf", 10.0},
        {"quick_sale_vat_rate", "nan", 10.0},
        {"cash_variance_threshold", "-5", -5.0},
        {"void_alert_threshold", "12.5", 12.5},
        {"kds_volume", "1.5", 1.0},
        {"kds_volume", "-1", 0.0},
        {"kds_volume", "0.3", 0.3},
        {"kds_font_scale", "2", 1.6},
        {"kds_font_scale", "0.5", 0.8},
        {"kds_font_scale", "x", 1.0},
        {"kds_warn_minutes", "0", 1},
        {"kds_urgent_minutes", "-4", 1},
        {"kds_urgent_minutes", "12", 12},
        {"idle_lock_minutes", "900", 600},
        {"idle_lock_minutes", "-5", 0},
        {"idle_lock_minutes", "x", 0},
        {"personnel_daily_quota", "-2", 0},
        {"personnel_daily_quota", "3", 3},
        {"counter_pay_mode", "pay_later", "pay_later"},
        {"counter_pay_mode", "PAY_LATER", "immediate"},
        {"fiscal_mode", "file", "file"},
        {"fiscal_mode", "   ", "off"},
        {"fiscal_file_dir", "  /srv/fiscal  ", "  /srv/fiscal  "},
        {"fiscal_file_dir", " \t ", nullptr},
        {"backup_extra_dir", "  /srv/yedek  ", "/srv/yedek"},
        {"backup_extra_dir", "  ", nullptr},
        {"restaurant_name", "  Lokanta  ", "Lokanta"},
        {"restaurant_name", "", nullptr},
        {"vat_discount_method", "  NET ", "net"},
        {"vat_discount_method", "Net", "net"},
        {"vat_discount_method", "netto", "gross"},
        {"vat_discount_method", "gross", "gross"},
    };
    for (const auto& c : cases) {
        // Removes the row left by the previous case, or the comparison with the defaults below
        // would see two changed fields. The two device rows stay.
        testing::run(conn(), "DELETE FROM meta WHERE key NOT IN ('device_id', 'device_prefix')");
        put(c.key, c.text);
        auto s = load_pos_settings(conn());
        ASSERT_TRUE(s);
        const auto written = pos_settings_to_json(*s);
        EXPECT_EQ(Json(written.at(c.key)), c.read) << c.key << " stored as '" << c.text << "'";
        // Every other field keeps its default.
        auto others = pos_settings_to_json(default_pos_settings());
        // Takes over the field under test, so that the comparison of the whole records fails only
        // when some other field has moved.
        others[c.key] = written.at(c.key);
        EXPECT_EQ(written, others) << c.key;
    }
}

TEST_F(SettingsRead, UnknownFiscalModeIsLoggedAndReadsAsOff) {
    // Has to exist before the read, so that the warning lands in the capture.
    LogCapture log;
    // The match is case-sensitive: File is unknown although file is supported.
    put("fiscal_mode", "File");
    EXPECT_EQ(fiscal_mode_setting(conn()), "off");
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("fiscal_mode meta'da taninmayan deger: 'File' — guvenli 'off'a dusuruluyor "
                                  "(desteklenen: [\"off\", \"file\"]); bu DB'ye elle/eski bir surumden yazilmis "
                                  "olabilir"),
              std::string::npos)
        << log.lines()[0];
    // A blank text also reads as off but counts as not set, so the log must stay at one line.
    put("fiscal_mode", "  ");
    EXPECT_EQ(fiscal_mode_setting(conn()), "off");
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST_F(SettingsRead, MetaBoolTakesTheCallersDefaultForAMissingKey) {
    EXPECT_TRUE(meta_bool(conn(), "absent", true));
    EXPECT_FALSE(meta_bool(conn(), "absent", false));
}

TEST(SettingsJson, WrittenForm) {
    PosSettings s;
    // JSON has no number for infinity or NaN, so both thresholds must come out as null.
    s.cash_variance_threshold = std::numeric_limits<double>::infinity();
    s.void_alert_threshold = std::nan("");
    s.quick_sale_vat_rate = 8;
    s.fiscal_file_dir = "/srv/f";
    s.last_backup_extra_ok = false;
    const auto j = pos_settings_to_json(s);
    // Fields without a value keep their key and are written as null, so the object has its full
    // size here.
    ASSERT_EQ(j.size(), kPosSettingsFieldCount);
    EXPECT_TRUE(j.at("cash_variance_threshold").is_null());
    EXPECT_TRUE(j.at("void_alert_threshold").is_null());
    // A whole number in a real field keeps its decimal part in JSON, where the stored row for such
    // a value has none.
    EXPECT_EQ(j.at("quick_sale_vat_rate").dump(), "8.0");
    EXPECT_EQ(j.at("fiscal_file_dir"), "/srv/f");
    EXPECT_EQ(j.at("last_backup_extra_ok"), false);
    // The keys come in the order of the record. Sorted by name, backup_extra_dir would be first.
    EXPECT_EQ(j.begin().key(), "pos_mode");
    EXPECT_EQ((--j.end()).key(), "vat_discount_method");
}

TEST(SettingsJson, ReadingAnObject) {
    // customer_slip_enabled is the only field that an object must contain; the others take their
    // defaults when absent.
    auto only_required = pos_settings_from_json(Json{{"customer_slip_enabled", true}});
    ASSERT_TRUE(only_required);
    PosSettings expected;
    expected.customer_slip_enabled = true;
    EXPECT_EQ(*only_required, expected);

    auto missing = pos_settings_from_json(Json{{"pos_mode", "masa"}});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().full().find("customer_slip_enabled"), std::string::npos);

    // Unknown keys are passed over and names are case-sensitive, so Pos_Mode counts as unknown and
    // leaves pos_mode at its default.
    auto ignored = pos_settings_from_json(Json{{"customer_slip_enabled", false}, {"Pos_Mode", "masa"}, {"x", 1}});
    ASSERT_TRUE(ignored);
    EXPECT_EQ(ignored->pos_mode, "tezgah");

    // The written form reads back as the same record.
    PosSettings round;
    round.pos_mode = "masa";
    // The blanks must survive the round trip, because trimming this path belongs to the row writer
    // and not to the JSON forms.
    round.fiscal_file_dir = " /a ";
    round.last_backup_extra_ok = true;
    round.kds_volume = 0.35;
    round.notify_minutes = -5;
    auto back = pos_settings_from_json(Json(pos_settings_to_json(round)));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, round);
}

TEST(SettingsJson, TypesAreStrict) {
    // An integer field refuses any real, even 5.0, and 18446744073709551615 lies above the signed
    // 64-bit range. A real field does accept the integer 1. Null passes for fiscal_file_dir and
    // last_backup_extra_ok, which can be unset, but not for cash_rounding or pos_mode.
    const struct {
        const char* key;
        Json value;
        bool accepted;
    } cases[] = {
        {"notify_minutes", 7, true},
        {"notify_minutes", 5.5, false},
        {"notify_minutes", 5.0, false},
        {"notify_minutes", "5", false},
        {"notify_minutes", 18446744073709551615ull, false},
        {"cash_rounding", 1, true},
        {"cash_rounding", 0.5, true},
        {"cash_rounding", "0.5", false},
        {"cash_rounding", nullptr, false},
        {"pos_mode", 1, false},
        {"pos_mode", nullptr, false},
        {"kds_sound", 1, false},
        {"kds_sound", "true", false},
        {"fiscal_file_dir", nullptr, true},
        {"fiscal_file_dir", 3, false},
        {"last_backup_extra_ok", nullptr, true},
        {"last_backup_extra_ok", "1", false},
    };
    for (const auto& c : cases) {
        // The required field is supplied first, so that a refusal can only come from the value
        // under test.
        Json input = {{"customer_slip_enabled", false}};
        input[c.key] = c.value;
        auto r = pos_settings_from_json(input);
        EXPECT_EQ(r.has_value(), c.accepted) << c.key << " = " << c.value.dump();
        // A refusal has to name the key that caused it.
        if (!r) {
            EXPECT_NE(r.error().full().find(c.key), std::string::npos) << r.error().full();
        }
    }
}

TEST(SettingsJson, ReadingAnArray) {
    // An array is read by position, in the order of the written form: element 0 is pos_mode, 1
    // customer_slip_enabled, 2 notify_enabled and 3 notify_minutes. Fields past its end take their
    // defaults. Inserting or moving a field in the record therefore changes what an existing array
    // means.
    auto two = pos_settings_from_json(Json::array({"masa", true}));
    ASSERT_TRUE(two);
    EXPECT_EQ(two->pos_mode, "masa");
    EXPECT_TRUE(two->customer_slip_enabled);
    EXPECT_EQ(two->notify_minutes, 5);

    auto three = pos_settings_from_json(Json::array({"masa", true, false, 9}));
    ASSERT_TRUE(three);
    EXPECT_FALSE(three->notify_enabled);
    EXPECT_EQ(three->notify_minutes, 9);

    Json full = Json::array();
    // The written values in their own order make an array of exactly full length, which is
    // accepted; one element more is refused.
    const auto written = pos_settings_to_json(default_pos_settings());
    for (const auto& v : written) full.push_back(Json(v));
    EXPECT_TRUE(pos_settings_from_json(full));
    full.push_back(1);
    EXPECT_FALSE(pos_settings_from_json(full));

    // Both arrays end before position 1, where the required customer_slip_enabled stands. The
    // message must give the type name and the full number of fields, 30.
    for (const Json& short_one : {Json::array(), Json::array({"masa"})}) {
        auto r = pos_settings_from_json(short_one);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().full().find("PosSettings"), std::string::npos);
        EXPECT_NE(r.error().full().find("30"), std::string::npos);
    }
    auto wrong_type = pos_settings_from_json(Json::array({"masa", "evet"}));
    EXPECT_FALSE(wrong_type);
    for (const Json& neither : {Json("x"), Json(3), Json(nullptr)}) {
        auto r = pos_settings_from_json(neither);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().full().find("PosSettings"), std::string::npos);
    }
}

// The stored text of every row from an input, as the settings command writes it.
std::map<std::string, std::string> rows_of(const PosSettings& input) {
    auto rows = pos_settings_rows(input);
    // A refusal fails the test but does not stop it: the map is then returned empty, and a lookup
    // with at() in the caller throws.
    EXPECT_TRUE(rows) << rows.error().full();
    std::map<std::string, std::string> out;
    if (rows) {
        for (const auto& [k, v] : *rows) out[std::string(k)] = v;
    }
    return out;
}

TEST(SettingsRows, NormalisedAndBoundedForStoring) {
    PosSettings d;
    auto rows = pos_settings_rows(d);
    ASSERT_TRUE(rows);
    // The 26 rows are the 30 fields less the four that the loop below rules out.
    ASSERT_EQ(rows->size(), 26u);
    EXPECT_EQ(rows->front().first, "pos_mode");
    // The position is checked as well, so a row added ahead of fiscal_mode shifts it and fails
    // here.
    EXPECT_EQ((*rows)[22].first, "fiscal_mode");
    EXPECT_EQ(rows->back().first, "backup_extra_dir");
    for (const auto& [k, v] : *rows) {
        EXPECT_NE(k, "restaurant_name");
        EXPECT_NE(k, "vat_discount_method");
        EXPECT_NE(k, "last_backup_at");
        EXPECT_NE(k, "last_backup_extra_ok");
    }
    const auto defaults = rows_of(d);
    // Whole reals are stored without a decimal part, while the JSON form of the same value is
    // 10.0.
    EXPECT_EQ(defaults.at("quick_sale_vat_rate"), "10");
    EXPECT_EQ(defaults.at("kds_volume"), "1");
    // An unset path still gets a row, holding an empty text, and is not left out.
    EXPECT_EQ(defaults.at("fiscal_file_dir"), "");
    EXPECT_EQ(defaults.at("customer_slip_enabled"), "0");
    EXPECT_EQ(defaults.at("drawer_auto_open"), "1");

    // Amounts are rounded to two decimals. The double nearest to 1.005 lies just below it, and
    // multiplying by 100 gives 100.49999999999999, so a plain scale and round would store 1 where
    // 1.01 is expected. kds_volume is bounded but not rounded, as 0.333 shows, and notify_minutes
    // is not bounded, as -5 shows. Unknown words for pos_mode and counter_pay_mode are replaced by
    // the default.
    const struct {
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*change)(PosSettings&);
        const char* key;
        const char* text;
    } cases[] = {
        {[](PosSettings& s) { s.pos_mode = "Masa"; }, "pos_mode", "tezgah"},
        {[](PosSettings& s) { s.pos_mode = "masa"; }, "pos_mode", "masa"},
        {[](PosSettings& s) { s.cash_rounding = 1.005; }, "cash_rounding", "1.01"},
        {[](PosSettings& s) { s.cash_rounding = -0.05; }, "cash_rounding", "0"},
        {[](PosSettings& s) { s.cash_rounding = 0.05; }, "cash_rounding", "0.05"},
        {[](PosSettings& s) { s.void_alert_threshold = 10.004; }, "void_alert_threshold", "10"},
        {[](PosSettings& s) { s.cash_variance_threshold = -3; }, "cash_variance_threshold", "0"},
        {[](PosSettings& s) { s.quick_sale_vat_rate = 250.555; }, "quick_sale_vat_rate", "250.56"},
        {[](PosSettings& s) { s.kds_volume = 1.7; }, "kds_volume", "1"},
        {[](PosSettings& s) { s.kds_volume = 0.333; }, "kds_volume", "0.333"},
        {[](PosSettings& s) { s.kds_font_scale = 3; }, "kds_font_scale", "1.6"},
        {[](PosSettings& s) { s.kds_font_scale = 0.1; }, "kds_font_scale", "0.8"},
        {[](PosSettings& s) { s.idle_lock_minutes = 1000; }, "idle_lock_minutes", "600"},
        {[](PosSettings& s) { s.idle_lock_minutes = -1; }, "idle_lock_minutes", "0"},
        {[](PosSettings& s) { s.notify_minutes = -5; }, "notify_minutes", "-5"},
        {[](PosSettings& s) { s.personnel_daily_quota = -2; }, "personnel_daily_quota", "0"},
        {[](PosSettings& s) { s.counter_pay_mode = "pay_later"; }, "counter_pay_mode", "pay_later"},
        {[](PosSettings& s) { s.counter_pay_mode = "later"; }, "counter_pay_mode", "immediate"},
        {[](PosSettings& s) { s.fiscal_file_dir = "  /srv/f  "; }, "fiscal_file_dir", "/srv/f"},
        {[](PosSettings& s) { s.backup_extra_dir = " \t "; }, "backup_extra_dir", ""},
        {[](PosSettings& s) { s.receipt_per_business = true; }, "receipt_per_business", "1"},
    };
    for (const auto& c : cases) {
        PosSettings s;
        c.change(s);
        EXPECT_EQ(rows_of(s).at(c.key), c.text) << c.key;
    }

    // Both limits are raised to at least 1, and the urgent one may not lie below the warning one.
    // So 8 and 3 become 8 and 8, 0 and 0 become 1 and 1, and 3 and 12 stay.
    const struct {
        std::int64_t warn, urgent;
        const char* warn_text;
        const char* urgent_text;
    } kds[] = {{8, 3, "8", "8"}, {0, 0, "1", "1"}, {3, 12, "3", "12"}};
    for (const auto& c : kds) {
        PosSettings s;
        s.kds_warn_minutes = c.warn;
        s.kds_urgent_minutes = c.urgent;
        const auto r = rows_of(s);
        EXPECT_EQ(r.at("kds_warn_minutes"), c.warn_text);
        EXPECT_EQ(r.at("kds_urgent_minutes"), c.urgent_text);
    }
}

TEST(SettingsRows, UnsupportedFiscalModeIsRefused) {
    PosSettings s;
    // An unknown fiscal mode refuses the whole set of rows, where an unknown pos_mode is only
    // replaced. The read of the store is milder and gives off for such a text.
    s.fiscal_mode = "FILE";
    auto rows = pos_settings_rows(s);
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().full(), R"(gecersiz fiscal_mode: 'FILE' (desteklenen: ["off", "file"]))");
}

TEST(SettingsRows, SensitiveChanges) {
    // The paths and one threshold are filled in so that the cases can remove, blank or slightly
    // move them.
    const PosSettings stored = [] {
        PosSettings s;
        s.fiscal_file_dir = "/srv/f";
        s.backup_extra_dir = "/srv/b";
        s.void_alert_threshold = 10;
        return s;
    }();
    // Modes and paths are compared as they would be stored: Masa becomes tezgah, which is already
    // the mode, and blanks around the path do not count. Thresholds are compared unrounded, so
    // 10.004 is a change although its row text would be 10. FILE is no sensitive change, but the
    // row writer refuses it anyway.
    const struct {
        void (*change)(PosSettings&);
        bool sensitive;
        const char* what;
    } cases[] = {
        {[](PosSettings&) {}, false, "nothing"},
        {[](PosSettings& s) { s.kds_volume = 0.2; }, false, "kds_volume"},
        {[](PosSettings& s) { s.pos_mode = "masa"; }, true, "pos_mode masa"},
        {[](PosSettings& s) { s.pos_mode = "Masa"; }, false, "pos_mode Masa"},
        {[](PosSettings& s) { s.fiscal_mode = "FILE"; }, false, "fiscal_mode FILE"},
        {[](PosSettings& s) { s.fiscal_mode = "file"; }, true, "fiscal_mode file"},
        {[](PosSettings& s) { s.fiscal_file_dir = "  /srv/f "; }, false, "fiscal dir with blanks"},
        {[](PosSettings& s) { s.fiscal_file_dir = std::nullopt; }, true, "fiscal dir removed"},
        {[](PosSettings& s) { s.backup_extra_dir = "  "; }, true, "backup dir blanked"},
        {[](PosSettings& s) { s.backup_extra_dir = "/srv/B"; }, true, "backup dir case"},
        {[](PosSettings& s) { s.void_alert_threshold = 10.004; }, true, "void threshold"},
        {[](PosSettings& s) { s.void_alert_threshold = 10 + 1e-17; }, false, "void threshold equal"},
        {[](PosSettings& s) { s.cash_variance_threshold = 0.01; }, true, "variance threshold"},
    };
    for (const auto& c : cases) {
        PosSettings input = stored;
        c.change(input);
        // Doubles near 10 are about 1.8e-15 apart, so 10 + 1e-17 is exactly 10 and must not count
        // as a change.
        EXPECT_EQ(is_sensitive_settings_change(input, stored), c.sensitive) << c.what;
    }
}

}  // namespace
}  // namespace tavolin::store
