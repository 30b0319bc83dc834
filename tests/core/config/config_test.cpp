/*
 * Covers a configuration's path from text to struct and back: normalising the address and bounds,
 * loading config.json, joining it with the device token and persisting both. The token is kept
 * apart from the file, so load_config and persist_config each take the folders and a token store.
 * The ConfigFiles fixture gives every test its own temporary folders and a fake credential store,
 * which tests fill, empty or make fail directly. Error and log texts are compared literally,
 * including the path of the configuration file.
 */
#include "core/config/config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/core/config/support.hpp"

namespace tavolin::config {
namespace {

namespace fs = std::filesystem;
using testing::FakeSecretStore;
using testing::LogCapture;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(NormalizeApiBase, Table) {
    const std::vector<std::pair<std::string, std::string>> cases{
        // Plain http stays for loopback hosts only.
        {"http://localhost:3000/api", "http://localhost:3000/api"},
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
        {"http://127.10.0.5", "http://127.10.0.5"},
        {"http://[::1]:8080", "http://[::1]:8080"},
        {"http://user@localhost:3000", "http://user@localhost:3000"},
        {"http://192.168.1.20:8080/", "https://192.168.1.20:8080"},
        {"http://10.0.0.5", "https://10.0.0.5"},
        {"http://172.16.0.1", "https://172.16.0.1"},
        {"http://172.32.0.1", "https://172.32.0.1"},
        {"http://203.0.113.5/", "https://203.0.113.5"},
        {"http://http://203.0.113.5", "https://203.0.113.5"},
        // The host is what a URL parser would take, not what follows the last '@' of the whole text.
        {"http://evil.example#@127.0.0.1", "https://evil.example#@127.0.0.1"},
        {"http://evil.example?@127.0.0.1", "https://evil.example?@127.0.0.1"},
        {"http://localhost@evil.example", "https://localhost@evil.example"},
        {"http://127.0.0.1.evil.example", "https://127.0.0.1.evil.example"},
        // Resolvers read a leading zero as octal: 0127 is 87, a public address.
        {"http://0127.0.0.1", "https://0127.0.0.1"},
        {"http://256.0.0.1", "https://256.0.0.1"},
        {"https://192.168.1.1///", "https://192.168.1.1"},
        {"  https://api.example.com/  ", "https://api.example.com"},
        {"192.168.1.20:8080", "https://192.168.1.20:8080"},
        {"api.example.com", "https://api.example.com"},
        {"HTTP://localhost", "https://HTTP://localhost"},
        {"////", ""},
        {"   ", ""},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(normalize_api_base(in), out) << in;
}

// is_paired does its own trimming, so it can be asked about a configuration that has not been
// normalised. A token of blanks, tabs or line breaks counts as none.
TEST(IsPaired, NeedsBothTheAddressAndTheTokenAfterTrimming) {
    struct Case {
        const char* api_base;
        const char* token;
        bool paired;
    } cases[] = {
        {"https://bulut.example", "tok", true},
        {"https://bulut.example", "", false},
        {"https://bulut.example", " \t\n", false},
        {"  ", "tok", false},
        {"", "", false},
    };
    for (const Case& c : cases) {
        Config config;
        config.api_base = c.api_base;
        config.device_token = c.token;
        EXPECT_EQ(is_paired(config), c.paired) << c.api_base << " / " << c.token;
    }
}

// A width of 0 means unset and becomes 48, and a poll interval of 100 is raised to the floor of
// 500. The heartbeat of 1000 is accepted as it stands.
TEST(NormalizeConfig, FillsPrinterEntryAndBounds) {
    Config c;
    c.api_base = "api.example.com///";
    c.target = "bar";
    c.printer = PrinterConfig{"network", "10.0.0.9", 9100, std::nullopt, std::nullopt};
    c.width = 0;
    c.poll_interval_ms = 100;
    c.heartbeat_interval_ms = 1000;
    normalize_config(c);
    EXPECT_EQ(c.api_base, "https://api.example.com");
    EXPECT_EQ(c.width, 48u);
    EXPECT_EQ(c.poll_interval_ms, 500u);
    EXPECT_EQ(c.heartbeat_interval_ms, 1000u);
    // An empty printer list gets one entry, built from the configuration's own target and printer
    // and marked as the default.
    ASSERT_EQ(c.printers.size(), 1u);
    EXPECT_EQ(c.printers[0], (PrinterEntry{"bar", std::nullopt, true, c.printer}));

    // Both loading and persisting normalise, so a second pass that changed something would make a
    // configuration drift with each save.
    Config twice = c;
    normalize_config(twice);
    EXPECT_EQ(twice, c) << "normalising is idempotent";
}

// Declaration order matters here: folders is built from tmp, and tokens from folders and secrets.
// Members are destroyed in reverse, so the temporary folder outlives all that points into it.
class ConfigFiles : public ::testing::Test {
protected:
    TempDir tmp;
    DataFolders folders{platform::UserFolders{tmp.path() / "roaming", tmp.path() / "local", tmp.path() / "home"}};
    // Shared with the token store, so a test can change the stored secrets or the open error after
    // the store has been built.
    std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
    // The fixed service name and machine id keep the results independent of the computer the tests
    // run on. Each fixture passes its own OnceWarnings, so that object's state does not carry over
    // between tests.
    DeviceTokenStore tokens{folders, secrets,
                            TokenStoreSettings{.service = "test.service",
                                               .legacy_xor_key = std::string(kDefaultLegacyXorKey),
                                               .machine_id = [] { return std::optional<std::string>("machine-a"); },
                                               .warnings = std::make_shared<OnceWarnings>()}};

    fs::path config_path() { return folders.config_path(); }
    // Puts the token straight into the fake store under "service/device_token", bypassing the code
    // under test.
    void store_token(const std::string& token) { secrets->secrets["test.service/device_token"] = token; }
};

// Each case writes a whole config.json and expects either the normalised configuration or a
// refusal. No token is stored, so the expected device_token stays empty.
TEST_F(ConfigFiles, LoadTable) {
    Config minimal;
    minimal.api_base = "https://192.168.1.20:8080";
    minimal.printer = PrinterConfig{"usb", std::nullopt, 9100, std::nullopt, std::nullopt};
    minimal.printers = {PrinterEntry{"kitchen", std::nullopt, true, minimal.printer}};

    // Several values differ from the text on purpose: the poll interval 100 becomes 500, the width
    // 0 becomes 48, and the device_token in the file is ignored. The printer list was given, so no
    // entry is added for the main printer. Its entry has no is_default key and reads as false,
    // while an entry made by normalize_config has true.
    Config full;
    full.api_base = "https://cloud.example.com";
    full.tenant_id = 9223372036854775807;
    full.target = "bar";
    full.printer = PrinterConfig{"network", "10.0.0.9", 9200, std::nullopt, std::nullopt};
    full.printers = {PrinterEntry{"bar", "Bar", false, PrinterConfig{"usb", std::nullopt, 9100, "0x0416", "0x5011"}}};
    full.poll_interval_ms = 500;
    full.heartbeat_interval_ms = 1000;
    full.charset = "CP1254";
    full.width = 48;
    full.dry_run = true;
    full.paused = true;

    struct Case {
        std::string name;
        std::string text;
        std::optional<Config> expected;  // nullopt: refused with the parse text
    };
    // Refusals are strict where the job reader is lenient: a repeated key is an error here, not a
    // last-value-wins. Whole numbers must also be written as integers, so 2000.0 and 1e2 are
    // refused although their values are whole. The limits are tried one step beyond the type:
    // 65536 for a port, 4294967296 for the width and INT64_MAX + 1 for the tenant.
    const std::vector<Case> cases{
        {"only the required keys", R"({"api_base":"192.168.1.20:8080","printer":{"type":"usb"}})", minimal},
        {"every key, unknown ones ignored",
         R"({"api_base":"https://cloud.example.com/","tenant_id":9223372036854775807,"target":"bar",
             "printer":{"type":"network","address":"10.0.0.9","port":9200,"vid":null,"extra":1},
             "printers":[{"target":"bar","label":"Bar","config":{"type":"usb","vid":"0x0416","pid":"0x5011"}}],
             "poll_interval_ms":100,"heartbeat_interval_ms":1000,"charset":"CP1254","width":0,
             "dry_run":true,"paused":true,"device_token":"ignored","unknown":[1,2]})",
         full},
        {"no printer", R"({"api_base":"x"})", std::nullopt},
        {"no api_base", R"({"printer":{"type":"usb"}})", std::nullopt},
        {"printer without type", R"({"api_base":"x","printer":{}})", std::nullopt},
        {"entry without config", R"({"api_base":"x","printer":{"type":"usb"},"printers":[{"target":"a"}]})",
         std::nullopt},
        {"repeated key", R"({"api_base":"x","api_base":"y","printer":{"type":"usb"}})", std::nullopt},
        {"port above 65535", R"({"api_base":"x","printer":{"type":"usb","port":65536}})", std::nullopt},
        {"negative interval", R"({"api_base":"x","printer":{"type":"usb"},"poll_interval_ms":-1})", std::nullopt},
        {"fractional interval", R"({"api_base":"x","printer":{"type":"usb"},"poll_interval_ms":2000.0})", std::nullopt},
        {"exponent width", R"({"api_base":"x","printer":{"type":"usb"},"width":1e2})", std::nullopt},
        {"width above 32 bits", R"({"api_base":"x","printer":{"type":"usb"},"width":4294967296})", std::nullopt},
        {"tenant above int64", R"({"api_base":"x","printer":{"type":"usb"},"tenant_id":9223372036854775808})",
         std::nullopt},
        {"tenant as text", R"({"api_base":"x","printer":{"type":"usb"},"tenant_id":"5"})", std::nullopt},
        {"null target", R"({"api_base":"x","printer":{"type":"usb"},"target":null})", std::nullopt},
        {"text flag", R"({"api_base":"x","printer":{"type":"usb"},"dry_run":"true"})", std::nullopt},
        {"not an object", R"([1])", std::nullopt},
        {"not JSON", R"({"api_base":)", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round overwrites the same file, so no case depends on the one before.
        write_file(config_path(), c.text);
        auto loaded = load_config(folders, tokens);
        if (c.expected) {
            ASSERT_TRUE(loaded) << loaded.error().full();
            // Two layers: the outer result says whether loading worked, the inner optional whether
            // there was a file.
            ASSERT_TRUE(loaded->has_value());
            EXPECT_EQ(**loaded, *c.expected);
        } else {
            ASSERT_FALSE(loaded);
            // The message is the same for syntax errors and wrong fields and names the file; the
            // particular reason is in the causes.
            EXPECT_EQ(loaded.error().message(), "config json parse hatasi: " + config_path().string());
            EXPECT_FALSE(loaded.error().causes().empty());
        }
    }
}

// A missing file is a success with an empty optional, so callers must tell it apart from an error
// before they use the value.
TEST_F(ConfigFiles, LoadWithoutFileOrWithUnreadableFile) {
    auto none = load_config(folders, tokens);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());

    // Bytes that are not valid UTF-8 are refused in the reading step, before the parser, hence the
    // read message and not the parse one.
    write_file(config_path(), "\xff\xfe{}");
    auto bad = load_config(folders, tokens);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "config okunamadi: " + config_path().string());
}

// A folder in the file's place is a read error like any other, never an exception out of the reader.
TEST_F(ConfigFiles, LoadWithAFolderInPlaceOfTheFileIsAReadError) {
    fs::create_directories(config_path());
    auto folder = load_config(folders, tokens);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message(), "config okunamadi: " + config_path().string());
}

TEST_F(ConfigFiles, LoadCarriesTheStoredTokenAndGoesOnWhenTheStoreFails) {
    write_file(config_path(), R"({"api_base":"https://a.example","printer":{"type":"usb"}})");
    store_token("tok-123");
    auto loaded = load_config(folders, tokens);
    ASSERT_TRUE(loaded && loaded->has_value());
    EXPECT_EQ((*loaded)->device_token, "tok-123");

    // An unreadable fallback file is logged and the configuration loads without a token.
    secrets->secrets.clear();
    write_file(folders.fallback_token_path(), "41474331" + std::string(20, '0'));
    auto& logs = LogCapture::fresh();
    auto without = load_config(folders, tokens);
    ASSERT_TRUE(without && without->has_value());
    EXPECT_EQ((*without)->device_token, "");
    EXPECT_EQ(logs.count("keyring token okunamadı: fallback dosyasi cok kisa"), 1u);
}

// The expected text fixes the key order, the two-space indent and null for absent values. The
// printers entry appears although the configuration had none, because persisting normalises first.
TEST_F(ConfigFiles, WrittenFormHasElevenKeysNoTokenAndNoFinalLineBreak) {
    Config c;
    c.api_base = "https://a.example";
    c.printer = PrinterConfig{"usb", std::nullopt, 9100, std::nullopt, std::nullopt};
    c.device_token = "secret-token";
    auto stored = persist_config(c, folders, tokens);
    ASSERT_TRUE(stored) << stored.error().full();
    // The return value tells where the token went, which the file itself does not show.
    EXPECT_EQ(*stored, TokenStored::credential_store);
    const std::string expected = R"({
  "api_base": "https://a.example",
  "tenant_id": null,
  "target": "kitchen",
  "printer": {
    "type": "usb",
    "address": null,
    "port": 9100,
    "vid": null,
    "pid": null
  },
  "printers": [
    {
      "target": "kitchen",
      "label": null,
      "is_default": true,
      "config": {
        "type": "usb",
        "address": null,
        "port": 9100,
        "vid": null,
        "pid": null
      }
    }
  ],
  "poll_interval_ms": 2000,
  "heartbeat_interval_ms": 30000,
  "charset": "PC857",
  "width": 48,
  "dry_run": false,
  "paused": false
})";
    const std::string text = read_file(config_path());
    EXPECT_EQ(text, expected);
    EXPECT_EQ(text.find("secret-token"), std::string::npos);
    // config_to_json leaves the token out itself; it is not stripped later by persist_config.
    EXPECT_EQ(json::write_ordered(config_to_json(c)).find("secret-token"), std::string::npos);
}

// Starts from a configuration that is not normalised, with a bare address and blanks around the
// token, to show that what comes back is the normalised form.
TEST_F(ConfigFiles, PersistAndLoadRoundTrip) {
    Config c;
    c.api_base = "cloud.example.com/";
    c.tenant_id = -5;
    c.printer = PrinterConfig{"network", "10.0.0.9", 9100, std::nullopt, std::nullopt};
    c.device_token = "  tok-abc \n";
    ASSERT_EQ(persist_config(c, folders, tokens).value(), TokenStored::credential_store);
    EXPECT_EQ(secrets->secrets["test.service/device_token"], "tok-abc") << "stored trimmed";

    auto loaded = load_config(folders, tokens);
    ASSERT_TRUE(loaded && loaded->has_value());
    // The file carries all but the token, which load_config adds from the store in its trimmed
    // form, so the expectation sets it by hand.
    Config expected = c;
    normalize_config(expected);
    expected.device_token = "tok-abc";
    EXPECT_EQ(**loaded, expected);

    // An empty token keeps the stored one.
    Config again = **loaded;
    again.device_token = "   ";
    again.charset = "X";
    EXPECT_EQ(persist_config(again, folders, tokens).value(), TokenStored::nothing_to_store);
    EXPECT_EQ(load_config(folders, tokens).value()->device_token, "tok-abc");
    EXPECT_EQ(load_config(folders, tokens).value()->charset, "X");
}

// Both places for the token must fail to get this result: the credential store cannot be opened,
// and a folder blocks the fallback path. That is still a success of persist_config, so a caller
// has to look at the value to notice that the token is lost after a restart.
TEST_F(ConfigFiles, PersistReportsATokenStoredNowhere) {
    secrets->open_error = "no bus";
    fs::create_directories(folders.fallback_token_path());  // the fallback file cannot be put there
    Config c;
    c.api_base = "https://a.example";
    c.printer.type = "usb";
    c.device_token = "tok";
    // Taken just before the call so that the count covers this one attempt.
    auto& logs = LogCapture::fresh();
    auto stored = persist_config(c, folders, tokens);
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, TokenStored::nowhere);
    EXPECT_TRUE(fs::exists(config_path())) << "config.json is written all the same";
    EXPECT_EQ(logs.count("token keyring'e yazılamadı: "), 1u);
}

// Failing to write config.json is an error, in contrast to failing to store the token, which is
// reported in the value.
TEST_F(ConfigFiles, PersistFailureNamesThePath) {
    fs::create_directories(config_path());  // a folder where the file should be
    Config c;
    c.api_base = "https://a.example";
    c.printer.type = "usb";
    auto stored = persist_config(c, folders, tokens);
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().message(), "config yazilamadi: " + config_path().string());
}

// The answer is true for a readable file together with a token that is not blank. A damaged file
// gives an error and not false, so a caller can tell it from a device that was never set up.
TEST_F(ConfigFiles, HasConfigTable) {
    const std::string good = R"({"api_base":"https://a.example","printer":{"type":"usb"}})";
    struct Case {
        std::string name;
        std::optional<std::string> file;
        std::optional<std::string> token;
        std::optional<bool> expected;  // nullopt: the read error of the damaged file
    };
    const std::vector<Case> cases{
        {"file and token", good, "tok", true},          {"file, no token", good, std::nullopt, false},
        {"file, blank token", good, "  \t", false},     {"token, no file", std::nullopt, "tok", false},
        {"nothing", std::nullopt, std::nullopt, false}, {"damaged file and token", "{not json", "tok", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so the file and the token of the previous case must go
        // first; otherwise "token, no file" would find the old file.
        fs::remove(config_path());
        secrets->secrets.clear();
        if (c.file) write_file(config_path(), *c.file);
        if (c.token) store_token(*c.token);
        auto answer = has_config(folders, tokens);
        if (c.expected) {
            ASSERT_TRUE(answer) << answer.error().full();
            EXPECT_EQ(*answer, *c.expected);
        } else {
            ASSERT_FALSE(answer);
            // The full message goes on with the path, so just the beginning is compared.
            EXPECT_TRUE(answer.error().message().starts_with("config json parse hatasi: "));
        }
    }
}

}  // namespace
}  // namespace tavolin::config
