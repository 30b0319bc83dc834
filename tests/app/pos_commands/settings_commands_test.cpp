/*
 * Drives the settings and venue commands over real HTTP on loopback and checks both the answer and
 * what ends up in the meta table. A request goes from the client through the IPC server and the
 * dispatcher to the command, which works on the same store handle the test holds. Tests therefore
 * prepare rows directly, invoke a command and read the rows back. Refused saves are checked by
 * comparing the whole table before and after, since a save must store everything or nothing. The
 * second fixture adds staff rows, which brings in the manager check.
 */
#include "app/pos_commands/settings_commands.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <optional>
#include <string>

#include "app/dispatch/dispatcher.hpp"
#include "app/ipc/event_hub.hpp"
#include "app/ipc/ipc_server.hpp"
#include "core/pos/documents/bill_documents.hpp"
#include "core/pos/store/meta.hpp"
#include "core/pos/store/pos_settings.hpp"
#include "tests/core/pos/store/store_test_support.hpp"

namespace tavolin::app {
namespace {

using nlohmann::json;
namespace st = store::testing;

// A fresh device behind the loopback server: the program's database open, the settings commands in the table.
class SettingsOverIpc : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = st::open_ok(dir_ / "sorvata_pos.db");
        ASSERT_TRUE(opened);
        // Shared between the app state and the fixture, so the helpers below see the rows the
        // commands write.
        store_ = std::make_shared<store::StoreHandle>(std::move(*opened));
        app_.state().put(store_);
        CommandTable table;
        register_settings_commands(table);
        // Checked before the table is moved into the dispatcher; after that the local one is
        // spent.
        ASSERT_TRUE(table.check());
        dispatcher_.emplace(app_, std::move(table));

        IpcOptions options;
        // The handler captures the fixture and uses its dispatcher, so the server has to be
        // stopped before the dispatcher is destroyed.
        options.invoke = [this](std::string name, json args, InvokeReply reply) {
            return dispatcher_->dispatch(std::move(name), std::move(args), std::move(reply));
        };
        options.not_found_error = not_found_error;
        options.events = std::make_shared<EventHub>();
        server_ = std::make_unique<IpcServer>(std::move(options));
        auto port = server_->start();
        ASSERT_TRUE(port) << port.error().full();
        client_ = std::make_unique<httplib::Client>("127.0.0.1", *port);
        // In seconds: a command that never answers ends as a transport error instead of hanging
        // the run.
        client_->set_read_timeout(10);
        // The token comes from the started server and goes with each request of this client.
        client_->set_default_headers({{"Authorization", "Bearer " + server_->token()}});
    }
    // Runs from the outside in: client, then server, then runtime, so no request is under way when
    // the runtime stops. The server may be null if an assertion ended SetUp early.
    void TearDown() override {
        client_.reset();
        if (server_) server_->stop();
        runtime_.stop();
    }

    // A command's refusal also comes back with status 200, as an "err" member. A failed connection
    // gives a "transport" member instead, so a check for "ok" or "err" fails and prints the cause.
    json invoke(const std::string& command, const json& args) {
        auto res = client_->Post("/ipc/invoke/" + command, args.dump(), "application/json");
        if (!res) return {{"transport", httplib::to_string(res.error())}};
        EXPECT_EQ(res->status, 200);
        return json::parse(res->body);
    }

    // The whole table as sorted key=value text, so comparing two snapshots shows a key added,
    // removed or changed.
    std::vector<std::string> meta_rows() {
        auto guard = store_->lock();
        return st::strings(guard.conn(), "SELECT key || '=' || value FROM meta ORDER BY key");
    }
    void put(std::string_view key, std::string_view value) {
        auto guard = store_->lock();
        ASSERT_TRUE(store::meta_set(guard.conn(), key, value));
    }
    void exec(std::string_view sql) {
        auto guard = store_->lock();
        st::run(guard.conn(), sql);
    }

    json defaults() const { return json(store::pos_settings_to_json(store::default_pos_settings())); }

    // Declaration order matters: the runtime must exist before the app built on it, and members
    // are destroyed in reverse, so the folder goes after the store that has its file open.
    st::TempDir dir_;
    Runtime runtime_;
    App app_{runtime_};
    std::shared_ptr<store::StoreHandle> store_;
    std::optional<Dispatcher> dispatcher_;
    std::unique_ptr<IpcServer> server_;
    std::unique_ptr<httplib::Client> client_;
};

TEST_F(SettingsOverIpc, FreshDeviceAnswersTheDefaults) {
    const json answer = invoke("pos_get_settings", json::object());
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    EXPECT_EQ(answer["ok"], defaults());
    // Pins the size of the record, so a new setting has to be added here knowingly.
    EXPECT_EQ(answer["ok"].size(), 30u);
}

TEST_F(SettingsOverIpc, SaveStoresNormalisedValuesAndAnswersThemAsRead) {
    json input = defaults();
    input["pos_mode"] = "masa";
    // As a double this lies just under 1.005, so plain scaling by 100 and rounding would give
    // 1.00; the expected answer is 1.01.
    input["cash_rounding"] = 1.005;
    input["kds_warn_minutes"] = 8;
    // Urgent may not come before warn: 3 is raised to the warning's 8.
    input["kds_urgent_minutes"] = 3;
    // Capped at 600, while the negative notify_minutes below is kept as it is.
    input["idle_lock_minutes"] = 1000;
    input["notify_minutes"] = -5;
    input["fiscal_file_dir"] = "  " + (dir_ / "mali").string() + "  ";
    input["restaurant_name"] = "Yeni Ad";
    input["vat_discount_method"] = "net";
    const json answer = invoke("pos_set_settings", {{"input", input}});
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    const json& s = answer["ok"];
    EXPECT_EQ(s["pos_mode"], "masa");
    EXPECT_EQ(s["cash_rounding"], 1.01);
    EXPECT_EQ(s["kds_warn_minutes"], 8);
    EXPECT_EQ(s["kds_urgent_minutes"], 8);
    EXPECT_EQ(s["idle_lock_minutes"], 600);
    EXPECT_EQ(s["notify_minutes"], -5);
    EXPECT_EQ(s["fiscal_file_dir"], (dir_ / "mali").string());
    // Keys other writers own are not taken from the input.
    EXPECT_TRUE(s["restaurant_name"].is_null());
    EXPECT_EQ(s["vat_discount_method"], "gross");
    // A second read must give the same record, so the save answered what was stored and not an
    // echo of the input.
    EXPECT_EQ(invoke("pos_get_settings", json::object())["ok"], s);
}

TEST_F(SettingsOverIpc, OneInvalidValueChangesNothing) {
    // Stored before the snapshot and different from the input, so a partial save would show up as
    // a changed row.
    put("pos_mode", "masa");
    put("kds_volume", "0.5");
    const auto before = meta_rows();
    json input = defaults();
    input["pos_mode"] = "tezgah";   // would be stored first
    input["kds_volume"] = 0.9;      // and this in the middle
    input["fiscal_mode"] = "FILE";  // refused at the fiscal mode
    const json answer = invoke("pos_set_settings", {{"input", input}});
    // The mode is matched by exact case: 'FILE' is not 'file'.
    EXPECT_EQ(answer, json({{"err", R"(gecersiz fiscal_mode: 'FILE' (desteklenen: ["off", "file"]))"}}));
    EXPECT_EQ(meta_rows(), before);
}

TEST_F(SettingsOverIpc, RefusedFolderChangesNothing) {
    const auto before = meta_rows();
    json input = defaults();
    input["kds_volume"] = 0.2;
    input["backup_extra_dir"] = "/etc/yedek";
    const json answer = invoke("pos_set_settings", {{"input", input}});
    ASSERT_TRUE(answer.contains("err")) << answer.dump();
    EXPECT_EQ(answer["err"], "sistem dizini (/etc) izin verilmez");
    EXPECT_EQ(meta_rows(), before);
}

TEST_F(SettingsOverIpc, UnreadableInputIsTheArgumentError) {
    const auto before = meta_rows();
    json no_slip = defaults();
    no_slip.erase("customer_slip_enabled");
    // Four ways to be unreadable: a required member missing, no input at all, a number where a
    // boolean belongs, and a fraction where a whole number belongs.
    for (const json& args : {json{{"input", no_slip}}, json::object(), json{{"input", {{"customer_slip_enabled", 1}}}},
                             json{{"input", {{"customer_slip_enabled", true}, {"notify_minutes", 5.5}}}}}) {
        const json answer = invoke("pos_set_settings", args);
        ASSERT_TRUE(answer.contains("err")) << answer.dump();
        EXPECT_TRUE(
            answer["err"].get<std::string>().starts_with("pos_set_settings komutunda geçersiz argüman \"input\""))
            << answer.dump();
    }
    EXPECT_EQ(meta_rows(), before);
}

// Row 1 is an active manager, row 2 an active cashier, row 3 a deactivated manager. Without staff
// rows, the tests above change pos_mode with nobody logged in; here the same change needs a
// manager.
class SettingsWithCashiers : public SettingsOverIpc {
protected:
    void SetUp() override {
        SettingsOverIpc::SetUp();
        exec(
            "INSERT INTO staff (id, name, pin_hash, role, is_active, created_at) VALUES "
            "(1, 'Ayşe', 'h', 'yonetici', 1, 'x'), (2, 'Can', 'h', 'kasiyer', 1, 'x'), "
            "(3, 'Eski', 'h', 'yonetici', 0, 'x')");
    }
};

TEST_F(SettingsWithCashiers, SensitiveChangeNeedsALoggedInManager) {
    json masa = defaults();
    masa["pos_mode"] = "masa";
    const struct {
        std::optional<const char*> logged_in;
        std::optional<const char*> refusal;
    } cases[] = {
        {std::nullopt, "önce yönetici PIN'i ile giriş yapın"},
        {"3", "önce yönetici PIN'i ile giriş yapın"},  // a deactivated manager is nobody
        {"99", "önce yönetici PIN'i ile giriş yapın"},
        {"2", "bu işlem için yönetici yetkisi gerekir"},
        {"1", std::nullopt},
    };
    for (const auto& c : cases) {
        // Puts pos_mode back to its default so that "masa" is a real change in each case, and logs
        // out whoever the last case logged in.
        exec("DELETE FROM meta WHERE key IN ('active_staff_id', 'pos_mode')");
        if (c.logged_in) put("active_staff_id", *c.logged_in);
        const auto before = meta_rows();
        // An unknown id and a deactivated manager get the same answer as nobody, while an active
        // cashier is told the role is missing.
        const json answer = invoke("pos_set_settings", {{"input", masa}});
        if (c.refusal) {
            EXPECT_EQ(answer, json({{"err", *c.refusal}})) << c.logged_in.value_or("nobody");
            EXPECT_EQ(meta_rows(), before);
        } else {
            ASSERT_TRUE(answer.contains("ok")) << answer.dump();
            EXPECT_EQ(answer["ok"]["pos_mode"], "masa");
        }
    }
}

TEST_F(SettingsWithCashiers, OtherChangesNeedNoManager) {
    // Nobody is logged in, so this save passes only if none of its values counts as a sensitive
    // change.
    json input = defaults();
    input["kds_volume"] = 0.25;
    input["pos_mode"] = "Masa";  // reads as tezgah: no change
    input["fiscal_file_dir"] = "   ";
    const json answer = invoke("pos_set_settings", {{"input", input}});
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    EXPECT_EQ(answer["ok"]["kds_volume"], 0.25);
    EXPECT_EQ(answer["ok"]["pos_mode"], "tezgah");
}

TEST_F(SettingsWithCashiers, BlankingAStoredBackupFolderIsSensitive) {
    put("backup_extra_dir", (dir_ / "yedek").string());
    // Row 1 is the active manager, so the save goes through even where a manager is demanded.
    put("active_staff_id", "1");
    json input = defaults();
    input["backup_extra_dir"] = "  ";
    const json answer = invoke("pos_set_settings", {{"input", input}});
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    EXPECT_TRUE(answer["ok"]["backup_extra_dir"].is_null());
    auto guard = store_->lock();
    EXPECT_EQ(st::meta(guard.conn(), "backup_extra_dir"), "");
}

TEST_F(SettingsOverIpc, AFailedWriteRollsEveryKeyBack) {
    // Makes the database itself fail partway through the save. pos_mode is written before
    // kds_sound, so the unchanged rows show that the earlier write was undone too.
    exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON meta WHEN NEW.key = 'kds_sound' "
        "BEGIN SELECT RAISE(ABORT, 'disk dolu'); END");
    const auto before = meta_rows();
    json input = defaults();
    input["pos_mode"] = "masa";
    const json answer = invoke("pos_set_settings", {{"input", input}});
    ASSERT_TRUE(answer.contains("err")) << answer.dump();
    EXPECT_NE(answer["err"].get<std::string>().find("disk dolu"), std::string::npos);
    EXPECT_EQ(meta_rows(), before);
}

// The venue's own command writes what the receipt header and the settings record read; the record's save keeps
// ignoring the name, and a blank value removes the key.
TEST_F(SettingsOverIpc, VenueCommandStoresWhatTheHeaderAndTheRecordRead) {
    const json fresh = invoke("pos_get_venue", json::object());
    EXPECT_EQ(fresh["ok"], json({{"restaurant_name", nullptr}, {"restaurant_address", nullptr}})) << fresh.dump();

    const json saved =
        invoke("pos_set_venue", {{"name", "  Lezzet Durağı  "}, {"address", "Bağdat Cad. No: 5, Kadıköy\n"}});
    ASSERT_TRUE(saved.contains("ok")) << saved.dump();
    EXPECT_EQ(saved["ok"],
              json({{"restaurant_name", "Lezzet Durağı"}, {"restaurant_address", "Bağdat Cad. No: 5, Kadıköy"}}));
    EXPECT_EQ(invoke("pos_get_venue", json::object())["ok"], saved["ok"]);
    {
        // The guard lives only in this block, so the store is released before the next command
        // needs it.
        auto guard = store_->lock();
        const auto header = documents::receipt_header(guard.conn());
        EXPECT_EQ(header.restaurant, "Lezzet Durağı");
        EXPECT_EQ(header.address, "Bağdat Cad. No: 5, Kadıköy");
    }

    // The record's save is given another name, yet its answer still shows the one the venue
    // command stored.
    json input = defaults();
    input["restaurant_name"] = "Başka Ad";
    const json record = invoke("pos_set_settings", {{"input", input}});
    ASSERT_TRUE(record.contains("ok")) << record.dump();
    EXPECT_EQ(record["ok"]["restaurant_name"], "Lezzet Durağı");

    const json blanked = invoke("pos_set_venue", {{"name", "Lezzet Durağı"}, {"address", "   "}});
    EXPECT_EQ(blanked["ok"]["restaurant_address"], nullptr) << blanked.dump();
    auto guard = store_->lock();
    // The row itself is gone, and the receipt header then has no address rather than a blank one.
    EXPECT_EQ(store::meta_get(guard.conn(), "restaurant_address"), std::nullopt);
    EXPECT_FALSE(documents::receipt_header(guard.conn()).address);
}

}  // namespace
}  // namespace tavolin::app
