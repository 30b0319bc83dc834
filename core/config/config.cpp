/*
 * Loads, checks, normalizes and saves the agent's configuration. Reading goes from the file's
 * bytes through a UTF-8 check and a strict JSON parse to config_from_json, which checks each field
 * and stops at the first fault. load_config then normalizes the result and adds the device token,
 * which lives in a separate token store and is not part of the JSON. persist_config goes the other
 * way: it normalizes a copy, hands the token to the store and writes the rest to the file. A
 * missing file is an empty optional and not an error, so callers can tell "not set up yet" from
 * "unreadable".
 */
#include "core/config/config.hpp"

#include <fstream>
#include <iterator>
#include <limits>

#include "core/config/logging.hpp"
#include "core/util/text.hpp"
#include "platform/file_access.hpp"

namespace tavolin::config {

namespace {

constexpr std::string_view kLogTarget = "sorvata_agent_core::config";

using json::Json;
using json::OrderedJson;

Error field_error(std::string_view key, std::string_view what) { return Error(fmt::format("`{}`: {}", key, what)); }

// The pointer leads into `obj` and is valid only while that object lives unchanged. A key with a
// null value gives a pointer to that null, not nullptr, and the readers below rely on the
// difference.
const Json* find(const Json& obj, std::string_view key) {
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

Result<std::string> text_value(const Json& v, std::string_view key) {
    if (!v.is_string()) {
        return fail(field_error(key, "metin olmalı"));
    }
    return v.get<std::string>();
}

Result<std::string> required_text(const Json& obj, std::string_view key) {
    const Json* v = find(obj, key);
    if (v == nullptr) {
        return fail(field_error(key, "eksik: bu alan zorunlu"));
    }
    return text_value(*v, key);
}

Result<std::string> text_or(const Json& obj, std::string_view key, std::string fallback) {
    const Json* v = find(obj, key);
    // Only an absent key takes the fallback. An explicit null goes on to text_value and is
    // refused, because null is not text.
    if (v == nullptr) {
        return fallback;
    }
    return text_value(*v, key);
}

Result<std::optional<std::string>> nullable_text(const Json& obj, std::string_view key) {
    const Json* v = find(obj, key);
    // Here an absent key and an explicit null mean the same, which lets the nulls written by
    // optional_text_json be read back as unset.
    if (v == nullptr || v->is_null()) {
        return std::optional<std::string>{};
    }
    auto text = text_value(*v, key);
    if (!text) {
        return fail(text.error());
    }
    return std::optional<std::string>(std::move(*text));
}

Result<bool> flag_or(const Json& obj, std::string_view key, bool fallback) {
    const Json* v = find(obj, key);
    if (v == nullptr) {
        return fallback;
    }
    if (!v->is_boolean()) {
        return fail(field_error(key, "true ya da false olmalı"));
    }
    return v->get<bool>();
}

// Whole non-negative numbers up to `max`; a fraction or exponent is refused even when the value is whole.
Result<std::uint64_t> unsigned_or(const Json& obj, std::string_view key, std::uint64_t fallback, std::uint64_t max) {
    const Json* v = find(obj, key);
    if (v == nullptr) {
        return fallback;
    }
    // The parser stores a non-negative integer as unsigned, so an integer that gets past this
    // branch is negative and earns its own message. 9100.0 is a floating-point number and falls
    // through to the last error.
    if (v->is_number_unsigned()) {
        auto n = v->get<std::uint64_t>();
        if (n > max) {
            return fail(field_error(key, fmt::format("en fazla {} olabilir", max)));
        }
        return n;
    }
    if (v->is_number_integer()) {
        return fail(field_error(key, "negatif olamaz"));
    }
    return fail(field_error(key, "tam sayı olmalı"));
}

Result<std::optional<std::int64_t>> nullable_signed(const Json& obj, std::string_view key) {
    const Json* v = find(obj, key);
    if (v == nullptr || v->is_null()) {
        return std::optional<std::int64_t>{};
    }
    if (v->is_number_unsigned()) {
        auto n = v->get<std::uint64_t>();
        // Unsigned values reach above the signed range, so they are compared before the cast:
        // 9223372036854775807 passes and 9223372036854775808 is refused instead of turning
        // negative.
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return fail(field_error(key, "izin verilen aralığın dışında"));
        }
        return std::optional<std::int64_t>(static_cast<std::int64_t>(n));
    }
    if (v->is_number_integer()) {
        return std::optional<std::int64_t>(v->get<std::int64_t>());
    }
    return fail(field_error(key, "tam sayı ya da boş olmalı"));
}

Result<PrinterConfig> printer_config_from(const Json& v, std::string_view key) {
    if (!v.is_object()) {
        return fail(field_error(key, "nesne olmalı"));
    }
    PrinterConfig p;
    // Faults from the inner readers name only the inner key, such as "port". The wrapper adds the
    // key of the enclosing object, so the two printer blocks of a config can be told apart.
    auto wrap = [&](const Error& e) { return e.context(std::string(key)); };
    auto type = required_text(v, "type");
    if (!type) {
        return fail(wrap(type.error()));
    }
    p.type = std::move(*type);
    auto address = nullable_text(v, "address");
    if (!address) {
        return fail(wrap(address.error()));
    }
    p.address = std::move(*address);
    // The limit of 65535 is what makes the narrowing cast below lossless. Without a port key the
    // value is 9100.
    auto port = unsigned_or(v, "port", 9100, std::numeric_limits<std::uint16_t>::max());
    if (!port) {
        return fail(wrap(port.error()));
    }
    p.port = static_cast<std::uint16_t>(*port);
    auto vid = nullable_text(v, "vid");
    if (!vid) {
        return fail(wrap(vid.error()));
    }
    p.vid = std::move(*vid);
    auto pid = nullable_text(v, "pid");
    if (!pid) {
        return fail(wrap(pid.error()));
    }
    p.pid = std::move(*pid);
    return p;
}

Result<PrinterEntry> printer_entry_from(const Json& v, std::size_t index) {
    // The index counts from zero, so a fault in the second entry is reported under "printers[1]".
    const std::string where = fmt::format("printers[{}]", index);
    if (!v.is_object()) {
        return fail(field_error(where, "nesne olmalı"));
    }
    auto wrap = [&](const Error& e) { return e.context(where); };
    PrinterEntry entry;
    auto target = required_text(v, "target");
    if (!target) {
        return fail(wrap(target.error()));
    }
    entry.target = std::move(*target);
    auto label = nullable_text(v, "label");
    if (!label) {
        return fail(wrap(label.error()));
    }
    entry.label = std::move(*label);
    auto is_default = flag_or(v, "is_default", false);
    if (!is_default) {
        return fail(wrap(is_default.error()));
    }
    entry.is_default = *is_default;
    const Json* config = find(v, "config");
    if (config == nullptr) {
        return fail(wrap(field_error("config", "eksik: bu alan zorunlu")));
    }
    // A fault deep in an entry collects its context step by step: a bad port gets "config" from
    // printer_config_from and then "printers[1]" from the wrapper here.
    auto printer = printer_config_from(*config, "config");
    if (!printer) {
        return fail(wrap(printer.error()));
    }
    entry.config = std::move(*printer);
    return entry;
}

OrderedJson optional_text_json(const std::optional<std::string>& v) { return v ? OrderedJson(*v) : OrderedJson(); }

OrderedJson printer_config_json(const PrinterConfig& p) {
    OrderedJson out = OrderedJson::object();
    out["type"] = p.type;
    out["address"] = optional_text_json(p.address);
    out["port"] = p.port;
    out["vid"] = optional_text_json(p.vid);
    out["pid"] = optional_text_json(p.pid);
    return out;
}

// The file's metadata can be read.
bool has_metadata(const std::filesystem::path& p) {
    std::error_code ec;
    auto st = std::filesystem::status(p, ec);
    // An error from status also gives false, so read_config_file then reports "no file" and not a
    // fault. A folder does have metadata and passes; its fault comes up later, when it is opened
    // or read.
    return !ec && st.type() != std::filesystem::file_type::not_found;
}

// Reads and parses config.json without the token: nullopt when there is no file.
Result<std::optional<Config>> read_config_file(const std::filesystem::path& path) {
    if (!has_metadata(path)) {
        return std::optional<Config>{};
    }
    const std::string shown = path.string();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return fail(Error(std::error_code(errno, std::system_category()).message())
                        .context(fmt::format("config okunamadi: {}", shown)));
    }
    std::string text;
    try {
        // libstdc++ throws from the read itself when the path is a folder, whatever the stream's mask says.
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::exception& e) {
        return fail(Error(e.what()).context(fmt::format("config okunamadi: {}", shown)));
    }
    if (in.bad()) {
        return fail(Error(std::error_code(errno, std::system_category()).message())
                        .context(fmt::format("config okunamadi: {}", shown)));
    }
    // Checked before parsing, so a file in another encoding is reported as a read fault and not as
    // a JSON fault.
    if (!is_valid_utf8(text)) {
        return fail(Error("stream did not contain valid UTF-8").context(fmt::format("config okunamadi: {}", shown)));
    }
    auto config = parse_config(text);
    if (!config) {
        return fail(config.error().context(fmt::format("config json parse hatasi: {}", shown)));
    }
    return std::optional<Config>(std::move(*config));
}

// Four dot-separated decimal parts from 0 to 255, the first 127. A part with a leading zero is not taken:
// resolvers read it as octal, which would turn "0127.0.0.1" into a public address.
bool is_loopback_ipv4(std::string_view host) {
    int parts = 0;
    int first = -1;
    while (true) {
        const auto dot = host.find('.');
        std::string_view part = host.substr(0, dot);
        if (!part.empty() && part.front() == '+') {
            part.remove_prefix(1);
        }
        // At most three digits reach the sum below, so `value` can't go above 999 and needs no
        // overflow check. A single "0" is allowed, "00" is not.
        if (part.empty() || part.size() > 3 || (part.size() > 1 && part.front() == '0')) {
            return false;
        }
        int value = 0;
        for (char c : part) {
            if (c < '0' || c > '9') {
                return false;
            }
            value = value * 10 + (c - '0');
        }
        if (value > 255) {
            return false;
        }
        if (parts == 0) {
            first = value;
        }
        ++parts;
        if (dot == std::string_view::npos) {
            break;
        }
        host.remove_prefix(dot + 1);
    }
    // Short forms such as "127.1" are refused for having two parts, though each part is in range.
    return parts == 4 && first == 127;
}

std::string_view strip_repeated(std::string_view text, std::string_view prefix) {
    while (text.starts_with(prefix)) {
        text.remove_prefix(prefix.size());
    }
    return text;
}

std::string_view strip_trailing_slashes(std::string_view text) {
    while (text.ends_with('/')) {
        text.remove_suffix(1);
    }
    return text;
}

bool is_loopback_host(std::string_view text) {
    std::string_view rest = strip_repeated(strip_repeated(text, "http://"), "https://");
    // The authority ends where a URL parser ends it, so "evil.example#@127.0.0.1" is not taken for loopback.
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    std::string_view host;
    // An IPv6 address contains colons itself, so it is recognized only in brackets: "[::1]:80"
    // gives "::1". Without brackets, the cut at the first colon would leave an empty host. If the
    // closing bracket is absent, the rest of the authority is taken.
    if (authority.starts_with('[')) {
        auto close = authority.find(']');
        host = authority.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
    } else {
        host = authority.substr(0, authority.find(':'));
    }
    // The comparison is exact, so "localhost" matches only in lower case.
    return host == "localhost" || host == "::1" || is_loopback_ipv4(host);
}

}  // namespace

std::string default_printer_target() { return "kitchen"; }

// The configuration used when none is loaded. It starts with dry_run on, whereas a config file
// that lacks the key is read with dry_run off. The target, port, interval, charset and width
// values are repeated as fallbacks in the JSON readers, so a changed default has to be changed in
// both places.
Config default_config() {
    Config c;
    c.api_base.clear();
    c.tenant_id.reset();
    c.target = default_printer_target();
    c.printer = PrinterConfig{"dry_run", std::nullopt, 9100, std::nullopt, std::nullopt};
    c.printers.clear();
    c.poll_interval_ms = 2000;
    c.heartbeat_interval_ms = 30000;
    c.charset = "PC857";
    c.width = 48;
    c.dry_run = true;
    c.paused = false;
    return c;
}

// Only api_base and printer must be present; the other fields fall back to a default or stay
// empty. Keys that are not looked up here are ignored. The result is not yet normalized: a width
// of 0 or an empty printer list passes, and normalize_config deals with them.
Result<Config> config_from_json(const Json& v) {
    if (!v.is_object()) {
        return fail("yapılandırma bir JSON nesnesi olmalı");
    }
    Config c;
    auto api_base = required_text(v, "api_base");
    if (!api_base) {
        return fail(api_base.error());
    }
    c.api_base = std::move(*api_base);
    auto tenant = nullable_signed(v, "tenant_id");
    if (!tenant) {
        return fail(tenant.error());
    }
    c.tenant_id = *tenant;
    auto target = text_or(v, "target", default_printer_target());
    if (!target) {
        return fail(target.error());
    }
    c.target = std::move(*target);
    const Json* printer = find(v, "printer");
    if (printer == nullptr) {
        return fail(field_error("printer", "eksik: bu alan zorunlu"));
    }
    auto main_printer = printer_config_from(*printer, "printer");
    if (!main_printer) {
        return fail(main_printer.error());
    }
    c.printer = std::move(*main_printer);
    // An absent list leaves c.printers empty, but an explicit null is refused because it is not an
    // array. One faulty entry refuses the whole configuration.
    if (const Json* printers = find(v, "printers")) {
        if (!printers->is_array()) {
            return fail(field_error("printers", "liste olmalı"));
        }
        for (std::size_t i = 0; i < printers->size(); ++i) {
            auto entry = printer_entry_from((*printers)[i], i);
            if (!entry) {
                return fail(entry.error());
            }
            c.printers.push_back(std::move(*entry));
        }
    }
    // With the full 64-bit range as the limit, the intervals have no upper bound here; only
    // negative and non-integer values are refused.
    constexpr auto u64_max = std::numeric_limits<std::uint64_t>::max();
    auto poll = unsigned_or(v, "poll_interval_ms", 2000, u64_max);
    if (!poll) {
        return fail(poll.error());
    }
    c.poll_interval_ms = *poll;
    auto heartbeat = unsigned_or(v, "heartbeat_interval_ms", 30000, u64_max);
    if (!heartbeat) {
        return fail(heartbeat.error());
    }
    c.heartbeat_interval_ms = *heartbeat;
    auto charset = text_or(v, "charset", "PC857");
    if (!charset) {
        return fail(charset.error());
    }
    c.charset = std::move(*charset);
    auto width = unsigned_or(v, "width", 48, std::numeric_limits<std::uint32_t>::max());
    if (!width) {
        return fail(width.error());
    }
    c.width = static_cast<std::uint32_t>(*width);
    auto dry_run = flag_or(v, "dry_run", false);
    if (!dry_run) {
        return fail(dry_run.error());
    }
    c.dry_run = *dry_run;
    auto paused = flag_or(v, "paused", false);
    if (!paused) {
        return fail(paused.error());
    }
    c.paused = *paused;
    return c;
}

Result<Config> parse_config(std::string_view text) {
    auto value = json::parse_strict(text);
    if (!value) {
        return fail(value.error());
    }
    return config_from_json(*value);
}

// Leaves out device_token, so the token never reaches the file by this path. A field added to
// Config has to be added here and in config_from_json, or it is lost on the next save and load.
OrderedJson config_to_json(const Config& c) {
    OrderedJson out = OrderedJson::object();
    out["api_base"] = c.api_base;
    out["tenant_id"] = c.tenant_id ? OrderedJson(*c.tenant_id) : OrderedJson();
    out["target"] = c.target;
    out["printer"] = printer_config_json(c.printer);
    OrderedJson printers = OrderedJson::array();
    for (const auto& entry : c.printers) {
        OrderedJson e = OrderedJson::object();
        e["target"] = entry.target;
        e["label"] = optional_text_json(entry.label);
        e["is_default"] = entry.is_default;
        e["config"] = printer_config_json(entry.config);
        printers.push_back(std::move(e));
    }
    out["printers"] = std::move(printers);
    out["poll_interval_ms"] = c.poll_interval_ms;
    out["heartbeat_interval_ms"] = c.heartbeat_interval_ms;
    out["charset"] = c.charset;
    out["width"] = c.width;
    out["dry_run"] = c.dry_run;
    out["paused"] = c.paused;
    return out;
}

std::string config_file_text(const Config& config) {
    // Indents by two spaces and keeps non-ASCII letters as they are. The replace handler swaps
    // invalid UTF-8 for the replacement character where dump would otherwise throw, and it keeps
    // the text acceptable to the UTF-8 check on reading.
    return config_to_json(config).dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

std::string normalize_api_base(std::string_view input) {
    // Must stay a named string, because `text` is a view into it for the rest of the function.
    const std::string trimmed = trim(input);
    const std::string_view text = strip_trailing_slashes(trimmed);
    if (text.empty()) {
        return {};
    }
    if (text.size() >= 7 && text.starts_with("http://")) {
        if (is_loopback_host(text)) {
            return std::string(text);
        }
        return "https://" + std::string(strip_repeated(text, "http://"));
    }
    if (text.size() >= 8 && text.starts_with("https://")) {
        return std::string(text);
    }
    return "https://" + std::string(text);
}

// Runs after loading and again before saving, so the file and the loaded configuration follow the
// same rules: a usable width, a poll interval of at least 500 ms and at least one printer entry.
void normalize_config(Config& c) {
    const std::string_view stripped = strip_trailing_slashes(c.api_base);
    // `stripped` views c.api_base itself. That works because the right-hand side builds a new
    // string before the assignment replaces the text being viewed.
    c.api_base = stripped.empty() ? std::string() : normalize_api_base(stripped);
    if (c.width == 0) {
        c.width = 48;
    }
    if (c.poll_interval_ms < 500) {
        c.poll_interval_ms = 500;
    }
    // A configuration with only the single `printer` gets a one-entry list made from it, marked as
    // default, so code that walks the list finds that printer too. Lists that already have entries
    // stay as they are.
    if (c.printers.empty()) {
        c.printers.push_back(PrinterEntry{c.target, std::nullopt, true, c.printer});
    }
}

Result<std::optional<Config>> load_config(DataFolders& folders, DeviceTokenStore& tokens) {
    auto loaded = read_config_file(folders.config_path());
    if (!loaded || !loaded->has_value()) {
        return loaded;
    }
    // A reference into `loaded`, so the normalization and the token below change the very value
    // that is returned.
    Config& config = **loaded;
    normalize_config(config);
    auto token = tokens.read_device_token();
    // A failing token store doesn't fail the load. The fault is logged and the configuration comes
    // back without a token from the store, so the other settings remain usable.
    if (!token) {
        log::warn(kLogTarget, "keyring token okunamadı: {:#}", token.error());
    } else if (token->has_value()) {
        config.device_token = std::move(**token);
    }
    return loaded;
}

Result<std::optional<Config>> load_config() { return load_config(DataFolders::process(), DeviceTokenStore::process()); }

Result<TokenStored> persist_config(const Config& config, DataFolders& folders, DeviceTokenStore& tokens) {
    // The caller's configuration is left untouched, so it may differ from what was saved, for
    // example in a poll interval that was raised to 500.
    Config copy = config;
    normalize_config(copy);
    // The token is stored before the file is written. If the write then fails, the caller gets an
    // error although the store has already been given the new token.
    const TokenStored stored = tokens.store_device_token(copy.device_token);
    const auto path = folders.config_path();
    std::error_code ec;
    // A path that is a bare file name has an empty parent, and "." stands in for it. The error
    // code is not read; the result of the write below decides whether the save succeeded.
    std::filesystem::create_directories(path.parent_path().empty() ? "." : path.parent_path(), ec);
    if (auto written = platform::write_file_atomic(path, config_file_text(copy)); !written) {
        return fail(written.error().context(fmt::format("config yazilamadi: {}", path.string())));
    }
    return stored;
}

Result<TokenStored> persist_config(const Config& config) {
    return persist_config(config, DataFolders::process(), DeviceTokenStore::process());
}

// Asks the file and the token store afresh on each call. A file that can't be read or parsed is an
// error, but a token that is missing, blank or unreadable just gives false.
Result<bool> has_config(DataFolders& folders, DeviceTokenStore& tokens) {
    auto file = read_config_file(folders.config_path());
    if (!file) {
        return fail(file.error());
    }
    if (!file->has_value()) {
        return false;
    }
    auto token = tokens.read_device_token();
    if (!token || !token->has_value()) {
        return false;
    }
    return !trim(**token).empty();
}

// Judges the configuration in memory without touching the file or the token store. Unlike
// has_config it also needs an api_base, and text made only of white space counts as empty in both
// fields.
bool is_paired(const Config& config) { return !trim(config.api_base).empty() && !trim(config.device_token).empty(); }

}  // namespace tavolin::config
