#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/paths.hpp"
#include "core/config/token_store.hpp"
#include "core/util/error.hpp"
#include "core/util/json.hpp"

namespace tavolin::config {

struct PrinterConfig {
    std::string type;  // "usb", "network" or "dry_run"
    std::optional<std::string> address;
    std::uint16_t port = 9100;
    std::optional<std::string> vid;
    std::optional<std::string> pid;

    friend bool operator==(const PrinterConfig&, const PrinterConfig&) = default;
};

struct PrinterEntry {
    std::string target;
    std::optional<std::string> label;
    bool is_default = false;
    PrinterConfig config;

    friend bool operator==(const PrinterEntry&, const PrinterEntry&) = default;
};

// The device and print-agent configuration of `config.json`. The device token travels with it in memory only:
// it is never written to the file and never returned to the user interface.
struct Config {
    std::string api_base;
    std::optional<std::int64_t> tenant_id;
    std::string target = "kitchen";
    PrinterConfig printer;
    std::vector<PrinterEntry> printers;
    std::uint64_t poll_interval_ms = 2000;
    std::uint64_t heartbeat_interval_ms = 30000;
    std::string charset = "PC857";
    std::uint32_t width = 48;
    bool dry_run = false;
    bool paused = false;

    std::string device_token;

    friend bool operator==(const Config&, const Config&) = default;
};

std::string default_printer_target();

// The configuration used when none is loaded: a dry-run printer, not normalised (no printer entries).
Config default_config();

// Reads a configuration object: keys not listed are ignored; a wrong type, an integer out of its range or with
// a fraction, or a missing `api_base` or `printer` refuses the whole object. The device token stays empty.
Result<Config> config_from_json(const json::Json& value);
// The same from a JSON text, refusing repeated keys.
Result<Config> parse_config(std::string_view text);

// The eleven keys in file order, without the device token.
json::OrderedJson config_to_json(const Config& config);
// The form of `config.json`: two-space indentation, no line break at the end.
std::string config_file_text(const Config& config);

void normalize_config(Config& config);
// Adds https:// where the scheme is missing; plain http:// stays only for loopback hosts.
std::string normalize_api_base(std::string_view text);
// Paired with a cloud account: both the address and the device token are set, after trimming.
bool is_paired(const Config& config);

// nullopt: no config.json. Normalised, with the stored device token.
Result<std::optional<Config>> load_config(DataFolders& folders, DeviceTokenStore& tokens);
Result<std::optional<Config>> load_config();

// Stores the token (when not empty) and writes config.json. Fails only when config.json cannot be written;
// where the token went is the result.
Result<TokenStored> persist_config(const Config& config, DataFolders& folders, DeviceTokenStore& tokens);
Result<TokenStored> persist_config(const Config& config);

// Whether the device is set up: config.json reads and a token is stored. A config.json that exists but does not
// read is its read error.
Result<bool> has_config(DataFolders& folders, DeviceTokenStore& tokens);

}  // namespace tavolin::config
