// What a careless or hostile client sends, against the running program: amounts whose result leaves the money
// bound, ids that name no row, text with control characters or past its bound, values in the wrong form. Each is
// refused with a Turkish text that carries no system, SQLite or HTTP library words, and the database is the same
// afterwards, table by table.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/app/pos_commands/reliability_fixture.hpp"
#include "tests/support/headless_process.hpp"

namespace {

using tavolin::test::HeadlessProcess;
using tavolin::test::TempHome;
using json = nlohmann::json;

// Every row of every table, in rowid order, as one text: equal texts, equal databases.
std::string database_rows(const std::filesystem::path& db) {
    // Reads through a read-only connection of its own while the program still has the database
    // open, so taking the text cannot change what is being compared.
    sqlite3* conn = nullptr;
    if (sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // SQLite can hand back a connection even when opening fails, and it has to be closed all
        // the same.
        sqlite3_close(conn);
        return "open failed";
    }
    std::vector<std::string> tables;
    sqlite3_stmt* list = nullptr;
    // Sorting by name makes the text independent of the order in which tables were created. Views
    // and indexes are left out because they hold no rows of their own.
    sqlite3_prepare_v2(conn, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name", -1, &list, nullptr);
    while (sqlite3_step(list) == SQLITE_ROW)
        tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list, 0)));
    sqlite3_finalize(list);
    std::string all;
    for (const auto& table : tables) {
        all += "[" + table + "]";
        sqlite3_stmt* rows = nullptr;
        // The double quotes make the name an identifier even if it is an SQL keyword. When
        // preparing fails the statement stays null, so there is nothing to finalize before moving
        // on to the next table.
        if (sqlite3_prepare_v2(conn, ("SELECT * FROM \"" + table + "\"").c_str(), -1, &rows, nullptr) != SQLITE_OK) {
            all += "unreadable";
            continue;
        }
        while (sqlite3_step(rows) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(rows); ++c) {
                const auto* text = sqlite3_column_text(rows, c);
                // SQL NULL becomes \x01 so that it differs from an empty string, which adds
                // nothing. The \x02 after a column keeps neighbours apart: without it "ab","c" and
                // "a","bc" would give the same text. Numbers are converted to text by SQLite.
                all += text == nullptr ? std::string("\x01") : std::string(reinterpret_cast<const char*>(text));
                all += '\x02';
            }
            all += '\n';
        }
        sqlite3_finalize(rows);
    }
    sqlite3_close(conn);
    return all;
}

// Words of the system, SQLite and libcurl, and of an English decoder: none may reach a person.
const std::vector<std::string> kForeign = {
    "Query returned",    "No such file", "Permission denied", "File name too long", "readonly database",
    "constraint failed", "expected a",   "must not be",       "out of range",       "missing",
    "Couldn't",          "Failed to",    "Could not",         "Connection refused", "Timeout was reached",
    "invalid",           "error"};

// Builds a valid working state through the program's own commands, takes the database as text,
// sends the bad calls one after another to the same process, and compares the text at the end. The
// setup supplies real ids, so a case can be wrong in one value while the rest of its arguments
// hold.
TEST(BadInputIpc, EachIsRefusedInTurkishAndTheDatabaseStaysAsItWas) {
    // Declared before the process, so it is destroyed after it and the folder outlives the program
    // that uses it.
    TempHome home;
    // Has to run before the program is started on this home, so that its data is there when the
    // program opens it.
    tavolin::test::seed_floor(home.path());
    HeadlessProcess program(TAVOLIN_HEADLESS_PATH, home.path());
    ASSERT_TRUE(program.wait_ready()) << program.line();
    ASSERT_TRUE(program.invoke("pos_day_open", {{"openingFloat", 0}}).contains("ok"));
    const auto bill = program.invoke("pos_open_session", {{"tableId", 1}, {"guestCount", 2}});
    ASSERT_TRUE(bill.contains("ok")) << bill.dump();
    // The bill the session cases and the order helpers refer to; it stays open throughout.
    const std::int64_t session = bill["ok"]["local_id"];
    const auto account = program.invoke("pos_ar_create_account",
                                        {{"input", {{"name", "Kemal"}, {"phone", nullptr}, {"note", nullptr}}}});
    ASSERT_TRUE(account.contains("ok")) << account.dump();
    const std::int64_t acc = account["ok"]["local_id"];
    // Brings the balance to 99,999,000, which leaves room for 999.99. The later debit of 1000 is
    // an acceptable amount by itself but would give 100,000,000.00, one kuruş over the bound, so
    // it is the balance that refuses it.
    ASSERT_TRUE(program.invoke("pos_ar_record_debit", {{"accountId", acc}, {"amount", 99'999'000}, {"note", "açılış"}})
                    .contains("ok"));
    // Kept as a complete, accepted settings object for with_setting to alter.
    const auto settings = program.invoke("pos_get_settings");
    ASSERT_TRUE(settings.contains("ok")) << settings.dump();
    const auto staff = program.invoke("pos_staff_create", {{"name", "Ayşe"}, {"pin", "1234"}, {"role", "manager"}});
    ASSERT_TRUE(staff.contains("ok")) << staff.dump();
    const std::int64_t ayse = staff["ok"]["id"];
    // From here on the calls are made as a manager, so the cases reach the check on their values
    // instead of stopping at a missing right.
    ASSERT_TRUE(program.invoke("pos_staff_login", {{"staffId", ayse}, {"pin", "1234"}}).contains("ok"));

    const auto db = tavolin::test::device_data_dir(home.path()) / "sorvata_pos.db";
    // Taken after the last setup call, login included, because those calls write too. Any later
    // difference must come from the cases.
    const std::string before = database_rows(db);

    // Starts with a space because the label of the field is put in front of it, as in "Kredi
    // limiti" + money. The dots group thousands and the comma marks the decimals; in kuruş the
    // upper bound is 9,999,999,999, which the cost cases exceed.
    const std::string money = " geçersiz: 0 ile 99.999.999,99 TL arasında bir tutar olmalı";
    const std::string balance =
        "cari bakiye sınırı aşılır: bakiye -99.999.999,99 ile 99.999.999,99 TL arasında kalmalı; daha küçük bir tutar "
        "girin";
    // A complete line apart from its id. It has a name and a price, so a command that took the
    // line at its word and never looked up the item would accept it.
    const json ayran = {{"menu_item_id", -1}, {"name", "Ayran"}, {"qty", 1}, {"unit_price", 40}};
    // Copies the settings read earlier and replaces one key, so the object stays complete and the
    // refusal can only concern that key. The stored copy is not changed, and cases do not affect
    // one another.
    auto with_setting = [&](const char* key, const json& value) {
        json input = settings["ok"];
        input[key] = value;
        return json{{"input", input}};
    };
    // One character past a note's bound, in letters of two bytes.
    std::string long_note;
    // Gives 2001 characters in 4002 bytes. None of them is a control character, so length is the
    // only thing wrong with the note.
    for (int i = 0; i < 2001; ++i) long_note += "ş";
    const std::string too_long = " çok uzun: en fazla 2000 karakter olabilir";
    // Starts from a fresh order for the open bill and puts the note on its first line; notes that
    // belong to the order itself need their own code.
    auto with_line = [&](const char* key, const std::string& note) {
        auto order = tavolin::test::one_line_order(session);
        order["input"]["items"][0][key] = note;
        return order;
    };
    // One call and its expected answer. The field what serves failure messages alone. A case
    // without a fixed text still passes through the checks for foreign words, control characters
    // and length.
    struct Case {
        const char* what;
        const char* command;
        json args;
        std::string want;  // the whole refusal; empty: any Turkish refusal
    };
    // Texts with a NUL are built with an explicit length, as in std::string("a\0b", 3), because
    // the constructor without one would stop at the NUL and send a harmless "a". When changing
    // such a literal, change the number with it. The label before a shared ending is part of what
    // is checked: "Satır notu" and "Alerji notu" show that the refusal names the right field.
    const std::vector<Case> cases = {
        // Past the amount bound itself: refused, by the amount's text or the balance's.
        {"debit of 1e308", "pos_ar_record_debit", {{"accountId", acc}, {"amount", 1e308}, {"note", "x"}}, ""},
        {"debit a kuruş past it",
         "pos_ar_record_debit",
         {{"accountId", acc}, {"amount", 1000}, {"note", "x"}},
         balance},
        {"payment past it",
         "pos_ar_record_payment",
         {{"accountId", acc}, {"amount", 1e308}, {"method", "kart"}, {"note", nullptr}, {"idemUid", nullptr}},
         ""},
        {"credit limit", "pos_ar_set_credit_limit", {{"accountId", acc}, {"limit", 1e308}}, "Kredi limiti" + money},
        {"complimentary limit",
         "pos_staff_set_limits",
         {{"id", ayse}, {"compLimitCents", INT64_MAX}, {"discountMaxPct", nullptr}},
         "İkram limiti" + money},
        {"menu cost",
         "pos_menu_create_item",
         {{"input", {{"name", "Kahve"}, {"price", 10}, {"cost_cents", 9007199254740993LL}}}},
         "Maliyet" + money},
        {"stock cost",
         "pos_stock_create",
         {{"input", {{"name", "Un"}, {"unit", "kg"}, {"qty_on_hand", 1}, {"unit_cost_cents", 9007199254740993LL}}}},
         "Birim maliyet" + money},
        {"waiter -1", "pos_assign_session_waiter", {{"sessionId", session}, {"staffId", -1}}, "kasiyer bulunamadı: -1"},
        {"waiter 2^63-1",
         "pos_assign_session_waiter",
         {{"sessionId", session}, {"staffId", INT64_MAX}},
         "kasiyer bulunamadı: 9223372036854775807"},
        {"cloud user -1",
         "pos_staff_link_cloud",
         {{"id", ayse}, {"cloudUserId", -1}},
         "bulut kullanıcısı bulunamadı: -1"},
        {"counter item -1",
         "pos_create_order_counter",
         {{"input", {{"payment_method", "nakit"}, {"items", json::array({ayran})}}}},
         "urun bulunamadi: -1"},
        {"personnel item -1",
         "pos_create_personnel_consumption",
         {{"input", {{"items", json::array({ayran})}, {"note", nullptr}}}},
         "urun bulunamadi: -1"},
        {"quick item -1",
         "pos_quick_item_add",
         {{"sessionId", session}, {"name", "Çay"}, {"unitPrice", 10}, {"qty", 1}, {"menuItemId", -1}},
         "urun bulunamadi: -1"},
        {"beneficiary -1",
         "pos_create_personnel_consumption",
         {{"input",
           {{"items", json::array({{{"name", "Çay"}, {"qty", 1}, {"unit_price", 10}}})},
            {"beneficiary_staff_id", -1},
            {"note", nullptr}}}},
         "kasiyer bulunamadı: -1"},
        {"reminder as SQL",
         "pos_set_session_note",
         {{"sessionId", session}, {"note", "kapı"}, {"remindAt", "'; DROP TABLE sessions; --"}},
         "hatırlatma zamanı geçersiz: tarih ve saat seçin (örn. 2026-03-01T09:30:00+00:00)"},
        {"reminder of 1 MiB",
         "pos_set_session_note",
         {{"sessionId", session}, {"note", "kapı"}, {"remindAt", std::string(1 << 20, '1')}},
         "hatırlatma zamanı geçersiz: tarih ve saat seçin (örn. 2026-03-01T09:30:00+00:00)"},
        {"note with NUL",
         "pos_set_session_note",
         {{"sessionId", session}, {"note", std::string("a\0b", 3)}, {"remindAt", nullptr}},
         "Not geçersiz karakter içeriyor: kontrol ve yön karakterleri kullanılamaz"},
        {"export folder of 64 KiB", "pos_set_settings", with_setting("fiscal_file_dir", std::string(64 * 1024, 'a')),
         "Mali dışa aktarım klasörü çok uzun: en fazla 1024 karakter olabilir"},
        {"export folder with NUL", "pos_set_settings", with_setting("fiscal_file_dir", std::string("/tmp/\0x", 7)),
         "Mali dışa aktarım klasörü geçersiz karakter içeriyor: kontrol ve yön karakterleri kullanılamaz"},
        {"fiscal mode echoed", "pos_set_settings",
         with_setting("fiscal_mode", std::string("x\0\n", 3) + std::string(500, 'y')), ""},
        {"printer target with bidi",
         "pos_business_set_printer",
         {{"id", 1}, {"target", "mutfak\u202e"}},
         "Yazıcı hedefi geçersiz karakter içeriyor: kontrol ve yön karakterleri kullanılamaz"},
        {"idempotency id as text",
         "pos_ar_record_payment",
         {{"accountId", acc}, {"amount", 1}, {"method", "kart"}, {"note", nullptr}, {"idemUid", "bir iki; üç"}},
         "idemUid geçersiz karakter içeriyor: yalnız harf, rakam ve - _ . : kullanın"},
        {"account name with bidi",
         "pos_ar_create_account",
         {{"input", {{"name", "Ali\u202eilA"}, {"phone", nullptr}, {"note", nullptr}}}},
         "Cari kart adı geçersiz karakter içeriyor: kontrol ve yön karakterleri kullanılamaz"},
        {"account name of 1 MiB",
         "pos_ar_create_account",
         {{"input", {{"name", std::string(1 << 20, 'a')}, {"phone", nullptr}, {"note", nullptr}}}},
         "Cari kart adı çok uzun: en fazla 120 karakter olabilir"},
        {"phone as text",
         "pos_ar_create_account",
         {{"input", {{"name", "Ali"}, {"phone", "ara beni"}, {"note", nullptr}}}},
         "Telefon geçersiz karakter içeriyor: yalnız rakam, boşluk ve + - ( ) kullanın"},
        {"staff name with NUL",
         "pos_staff_create",
         {{"name", std::string("A\0", 2)}, {"pin", "5678"}, {"role", "cashier"}},
         "Kasiyer adı geçersiz karakter içeriyor: kontrol ve yön karakterleri kullanılamaz"},
        {"cart 0", "pos_cart_resume", {{"id", 0}}, "sepet bulunamadı: 0"},
        // Notes, wherever a client sends one: a character past the bound.
        {"bill note",
         "pos_set_session_note",
         {{"sessionId", session}, {"note", long_note}, {"remindAt", nullptr}},
         "Not" + too_long},
        {"line note", "pos_send_order", with_line("line_note", long_note), "Satır notu" + too_long},
        {"allergy note", "pos_send_order", with_line("allergy_note", long_note), "Alerji notu" + too_long},
        {"order note", "pos_send_order",
         [&] {
             // customer_note sits on the order's input and not on a line, so with_line cannot set
             // it. The lambda is called on the spot to yield the finished arguments.
             auto order = tavolin::test::one_line_order(session);
             order["input"]["customer_note"] = long_note;
             return order;
         }(),
         "Müşteri notu" + too_long},
        {"counter line note",
         "pos_create_order_counter",
         {{"input",
           {{"payment_method", "nakit"},
            {"items", json::array({{{"menu_item_id", 2},
                                    {"name", "Ayran"},
                                    {"qty", 1},
                                    {"unit_price", 40},
                                    {"line_note", long_note}}})}}}},
         "Satır notu" + too_long},
        {"staff meal note",
         "pos_create_personnel_consumption",
         {{"input",
           {{"items", json::array({{{"name", "Çay"}, {"qty", 1}, {"unit_price", 10}}})}, {"note", long_note}}}},
         "Not" + too_long},
        {"account note",
         "pos_ar_create_account",
         {{"input", {{"name", "Ali"}, {"phone", nullptr}, {"note", long_note}}}},
         "Not" + too_long},
        {"debit note",
         "pos_ar_record_debit",
         {{"accountId", acc}, {"amount", 1}, {"note", long_note}},
         "Not" + too_long},
        {"cash movement note",
         "pos_cash_movement_add",
         {{"kind", "in"}, {"amount", 10}, {"reason", "bozuk para"}, {"note", long_note}, {"idemUid", nullptr}},
         "Not" + too_long},
        {"shift note", "pos_shift_open", {{"openingFloat", 0}, {"note", long_note}}, "Not" + too_long},
        {"a note of 1 MiB with a NUL", "pos_send_order", with_line("line_note", std::string(1 << 20, 'a') + '\0'),
         "Satır notu" + too_long},
        // The configuration's decoder.
        {"config port negative",
         "save_config",
         {{"newConfig", {{"api_base", "http://127.0.0.1:1"}, {"printer", {{"type", "dry_run"}, {"port", -1}}}}}},
         ""},
        {"config flag as text",
         "save_config",
         {{"newConfig", {{"api_base", "http://127.0.0.1:1"}, {"printer", {{"type", "dry_run"}}}, {"dry_run", "evet"}}}},
         ""},
        {"config port too big",
         "save_config",
         {{"newConfig", {{"api_base", "http://127.0.0.1:1"}, {"printer", {{"type", "dry_run"}, {"port", 70000}}}}}},
         ""},
        {"config printer missing", "save_config", {{"newConfig", {{"api_base", "http://127.0.0.1:1"}}}}, ""},
    };
    // The cases share one process and one database, so a case that was accepted could change what
    // the following ones meet.
    for (const auto& c : cases) {
        const auto answer = program.invoke(c.command, c.args);
        // Stops the whole test, since without "err" there is no message to examine. The answer is
        // cut to 300 bytes to keep the output readable if it repeats a large input.
        ASSERT_TRUE(answer.contains("err")) << c.what << ": " << answer.dump().substr(0, 300);
        const std::string err = answer["err"];
        if (!c.want.empty()) {
            EXPECT_EQ(err, c.want) << c.what;
        }
        // Looks for the word anywhere in the message, also in the cases with an exact text. A new
        // Turkish message must therefore not contain one of these even by chance.
        for (const auto& word : kForeign) {
            EXPECT_EQ(err.find(word), std::string::npos) << c.what << ": " << err.substr(0, 300);
        }
        for (const char ch : err) {
            // Without the cast, letters such as ş would fail where char is signed: its first byte
            // in UTF-8, 0xC5, would be read as -59 and so fall below 0x20.
            EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20)
                << c.what << ": a control character in " << err.substr(0, 300);
        }
        // Counts bytes, so Turkish letters weigh double. The limit shows that input is not
        // repeated in full: the notes have 4002 bytes, and even the fiscal mode value has 503.
        EXPECT_LT(err.size(), 400u) << c.what;
    }
    // Compared once, after the last case, with the program still running. A mismatch proves that
    // something was written but not by which case; to find it, move the comparison into the loop.
    EXPECT_EQ(database_rows(db), before) << "a refused call wrote to the database";
}

}  // namespace
