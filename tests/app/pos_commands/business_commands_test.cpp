/*
 * Runs the business commands against a test database through a dispatcher that applies the screen
 * lock and the suspension, and compares the answers, the log lines and the stored rows. Staff and
 * logins are written straight into the database, so a test can change who is acting between two
 * calls. The access check reads that state on each call: a locked screen is answered first, then a
 * missing manager role, and only then are the arguments looked at. Tests that add no staff need no
 * login.
 */
#include "app/pos_commands/business_commands.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/app/pos_commands/command_fixture.hpp"
#include "tests/core/pos/store/log_capture.hpp"

namespace tavolin::app {
namespace {

using nlohmann::json;

class BusinessCommandsTest : public testing::CommandFixture {
protected:
    // As the program dispatches: with the screen lock and the suspension applied.
    void SetUp() override {
        // The dispatcher is assigned last, so nothing that start sets up can take its place. It
        // gets a table of its own because it takes the table over by move.
        start(&register_business_commands);
        CommandTable table;
        register_business_commands(table);
        dispatcher = std::make_unique<Dispatcher>(app, std::move(table), AccessPolicy::lock_and_suspension);
    }
    void staff(std::int64_t id, std::string_view role) {
        sql(fmt::format("INSERT INTO staff (id, name, pin_hash, role, created_at) VALUES ({}, 'S{}', 'x', '{}', 'x')",
                        id, id, role));
    }
    // No PIN is involved: the login is just this meta row. OR REPLACE lets a test switch from one
    // person to another with a second call.
    void login(std::int64_t id) {
        sql(fmt::format("INSERT OR REPLACE INTO meta VALUES ('active_staff_id', '{}')", id));
    }
    // The uid is not known in advance, so the expected JSON has to be built with the value read
    // back from the database.
    std::string uid_of(std::int64_t id) { return text(fmt::format("SELECT uid FROM businesses WHERE id = {}", id)); }
};

// Follows one business from creation to deactivation next to the seeded one, id 1. Later steps
// rely on the names and codes set by earlier ones.
TEST_F(BusinessCommandsTest, CreateListAndEdit) {
    const std::string seeded_uid = uid_of(1);
    // What the user interface's business store asks at start.
    EXPECT_EQ(ok("pos_business_list", {{"includeInactive", false}}),
              fmt::format(R"([{{"id":1,"name":"İşletme 1","short_code":"A","color":"#C2612D","is_active":true,)"
                          R"("sort_order":0,"server_id":null,"uid":"{}","printer_target":null}}])",
                          seeded_uid));
    // Only active businesses count here: false with the seeded one alone, true after the create,
    // and false again once the second is deactivated.
    EXPECT_EQ(ok("pos_business_is_multi"), "false");

    store::testing::LogCapture logs;
    // Name and short code are stored without the surrounding blanks, while the log line below
    // keeps the input as it was sent. The new business sorts after the seeded one, 1 after 0.
    const std::string created =
        ok("pos_business_create", {{"name", " Tatlıcı "}, {"shortCode", " T "}, {"color", "#C0FFEE"}});
    EXPECT_EQ(created, fmt::format(R"({{"id":2,"name":"Tatlıcı","short_code":"T","color":"#C0FFEE","is_active":true,)"
                                   R"("sort_order":1,"server_id":null,"uid":"{}","printer_target":null}})",
                                   uid_of(2)));
    EXPECT_TRUE(logs.has("pos_business_create çağrıldı name= Tatlıcı  short_code= T  color=#C0FFEE"));
    EXPECT_TRUE(logs.has("pos_business_create OK id=2"));
    EXPECT_EQ(ok("pos_business_is_multi"), "true");

    EXPECT_NE(ok("pos_business_set_printer", {{"id", 2}, {"target", " bar "}}).find(R"("printer_target":"bar")"),
              std::string::npos);
    EXPECT_TRUE(logs.has("pos_business_set_printer çağrıldı id=2 target= bar "));
    // A null target clears the printer; it does not mean "leave unchanged".
    EXPECT_NE(ok("pos_business_set_printer", {{"id", 2}, {"target", nullptr}}).find(R"("printer_target":null)"),
              std::string::npos);
    EXPECT_EQ(err("pos_business_set_printer", {{"id", 5}, {"target", "bar"}}), "işletme bulunamadı: 5");

    EXPECT_NE(ok("pos_business_update",
                 {{"id", 2}, {"name", "Pastane"}, {"shortCode", "P"}, {"color", "#000000"}, {"isActive", false}})
                  .find(R"("name":"Pastane","short_code":"P","color":"#000000","is_active":false,"sort_order":1)"),
              std::string::npos);
    EXPECT_TRUE(logs.has("pos_business_update çağrıldı id=2 name=Pastane short_code=P is_active=false"));
    EXPECT_TRUE(logs.has("pos_business_update OK id=2"));
    EXPECT_EQ(ok("pos_business_is_multi"), "false");
    // The inactive business is hidden from the default list but keeps its row, so the two lists
    // have to differ.
    EXPECT_NE(ok("pos_business_list"), ok("pos_business_list", {{"includeInactive", true}}));
    EXPECT_NE(ok("pos_business_list", {{"includeInactive", true}}).find(R"("id":2,"name":"Pastane")"),
              std::string::npos);
    // An explicit null is treated like a missing argument: inactive businesses are left out.
    EXPECT_EQ(ok("pos_business_list", {{"includeInactive", nullptr}}), ok("pos_business_list"));

    // Failures keep their texts and their log lines; nothing reaches the outbox.
    EXPECT_EQ(err("pos_business_update",
                  {{"id", 1}, {"name", "Ana"}, {"shortCode", "A"}, {"color", "#000000"}, {"isActive", false}}),
              "varsayılan işletme pasifleştirilemez (geçmiş kayıtların dayanağıdır)");
    EXPECT_TRUE(
        logs.has("pos_business_update HATA: varsayılan işletme pasifleştirilemez (geçmiş kayıtların dayanağıdır)"));
    // The code 'p' collides with the 'P' of Pastane, so the comparison ignores case and also
    // covers businesses that are inactive.
    EXPECT_EQ(err("pos_business_create", {{"name", "Kahve"}, {"shortCode", "p"}, {"color", "#000000"}}),
              "'p' kısa kodu zaten kullanılıyor — iki işletme aynı rozeti taşıyamaz");
    EXPECT_TRUE(logs.has("pos_business_create HATA: 'p' kısa kodu zaten kullanılıyor"));
    // The name and the code K are free, so the colour is all that is left to refuse.
    EXPECT_EQ(err("pos_business_create", {{"name", "Kahve"}, {"shortCode", "K"}, {"color", "red"}}),
              "renk #RRGGBB biçiminde olmalı (ör. #C2612D)");
    // The two rows are the seeded business and Pastane; the refused creates left none. The empty
    // queue covers the successful edits above as well.
    EXPECT_EQ(count("SELECT COUNT(*) FROM businesses"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue"), 0);
}

TEST_F(BusinessCommandsTest, EditsNeedAManager) {
    struct Call {
        const char* name;
        json args;
    };
    // All three calls are valid in themselves, because the same list is run twice: first as a
    // cashier, where the role alone may stop them, then as a manager, where they must succeed.
    const Call edits[] = {
        {"pos_business_create", {{"name", "Tatlıcı"}, {"shortCode", "T"}, {"color", "#C0FFEE"}}},
        {"pos_business_update",
         {{"id", 1}, {"name", "Ana"}, {"shortCode", "A"}, {"color", "#C2612D"}, {"isActive", true}}},
        {"pos_business_set_printer", {{"id", 1}, {"target", "bar"}}},
    };
    staff(1, "kasiyer");
    staff(2, "yonetici");
    login(1);
    store::testing::LogCapture logs;
    for (const auto& c : edits) {
        EXPECT_EQ(err(c.name, c.args), "bu işlem için yönetici yetkisi gerekir") << c.name;
        EXPECT_TRUE(logs.has(fmt::format("{} REDDEDİLDİ (yetki): bu işlem için yönetici yetkisi gerekir", c.name)));
    }
    // The check comes before any argument is looked at.
    EXPECT_EQ(err("pos_business_create", {{"name", " "}, {"shortCode", "TOOLONG"}, {"color", "red"}}),
              "bu işlem için yönetici yetkisi gerekir");
    // Reading is open to the cashier.
    EXPECT_EQ(ok("pos_business_is_multi"), "false");
    EXPECT_NE(ok("pos_business_list").find(R"("id":1)"), std::string::npos);

    // With nobody logged in, the dispatcher's screen lock answers first, for reads too.
    sql("DELETE FROM meta WHERE key = 'active_staff_id'");
    EXPECT_EQ(err(edits[0].name, edits[0].args), "Ekran kilitli. Devam etmek için PIN ile giriş yapın.");
    EXPECT_EQ(err("pos_business_list"), "Ekran kilitli. Devam etmek için PIN ile giriş yapın.");

    login(2);
    // For a call that succeeds, err gives a text starting with "ok: ". Searching with rfind from
    // position 0 matches only at the start, so this is a prefix test.
    for (const auto& c : edits) EXPECT_NE(err(c.name, c.args).rfind("ok: ", 0), std::string::npos) << c.name;
    // The seeded business plus one: the create took effect for the manager only.
    EXPECT_EQ(count("SELECT COUNT(*) FROM businesses"), 2);

    // Without active staff, no login at all.
    sql("UPDATE staff SET is_active = 0");
    // The staff rows still exist but none is active, and nobody is logged in. In that state
    // neither the lock nor the manager check applies, so the edits below go through.
    sql("DELETE FROM meta WHERE key = 'active_staff_id'");
    ok("pos_business_set_printer", {{"id", 2}, {"target", "bar"}});
    // The printer is set to bar first so that the clearing can be seen: a blank target is stored
    // as NULL, just like an explicit null.
    ok("pos_business_set_printer", {{"id", 2}, {"target", " "}});
    EXPECT_EQ(text("SELECT COALESCE(printer_target, 'null') FROM businesses WHERE id = 2"), "null");
}

// The cases leave out a required field or give one the wrong type, such as the id as the string
// "2". With no staff on the device the access check lets them pass, so it is the argument check
// that answers.
TEST_F(BusinessCommandsTest, UnreadableArgumentsAreRefused) {
    const std::pair<const char*, json> cases[] = {
        {"pos_business_create", {{"name", "a"}, {"shortCode", "b"}}},
        {"pos_business_create", {{"name", 1}, {"shortCode", "b"}, {"color", "#000000"}}},
        {"pos_business_update",
         {{"id", "2"}, {"name", "a"}, {"shortCode", "b"}, {"color", "#000000"}, {"isActive", true}}},
        {"pos_business_update", {{"id", 2}, {"name", "a"}, {"shortCode", "b"}, {"color", "#000000"}}},
        {"pos_business_set_printer", {{"target", "bar"}}},
        {"pos_business_list", {{"includeInactive", "yes"}}},
    };
    for (const auto& [name, args] : cases) {
        const std::string e = err(name, args);
        EXPECT_NE(e.find("geçersiz argüman"), std::string::npos) << name << " " << args.dump() << ": " << e;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM businesses"), 1);
}

}  // namespace
}  // namespace tavolin::app
