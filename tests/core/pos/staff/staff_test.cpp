/*
 * Covers how PINs are hashed and how staff rows are listed, matched, switched on and off, and
 * reset. Two hash forms live side by side: the current argon2id text, which carries its own salt
 * and costs, and an older SHA-256 hex text that depends on a salt stored once per device. A
 * successful check turns the older form into the current one. The hash tests need no database; the
 * store tests run on the staff fixture and look at both the returned records and the meta keys
 * that hold the login.
 */
#include "core/pos/staff/staff.hpp"

#include <argon2.h>
#include <gtest/gtest.h>

#include "core/util/crypto.hpp"
#include "tests/core/pos/staff/staff_fixture.hpp"

namespace tavolin::staff {
namespace {

using testing::StaffFixture;

// The text has a fixed length: 31 characters of prefix, then 66 for the salt, a separator and the
// output, 97 in all. Other tests use that length to recognise the current form.
TEST(PinHash, CurrentFormIsTheFixedPhcShapeWithAFreshSalt) {
    auto a = hash_pin("1234");
    auto b = hash_pin("1234");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 97u) << *a;
    EXPECT_TRUE(a->starts_with("$argon2id$v=19$m=12288,t=3,p=1$")) << *a;
    EXPECT_EQ(a->find('='), std::string("$argon2id$v").size()) << "salt and output are unpadded";
    EXPECT_NE(*a, *b);
    // The device salt passed in plays no part for this form, because the text brings its own; any
    // value gives the same result.
    EXPECT_TRUE(verify_pin(*a, "any-salt", "1234"));
    EXPECT_FALSE(verify_pin(*a, "any-salt", "1235"));
    EXPECT_FALSE(verify_pin(*a, "any-salt", ""));
}

// Reading the costs from the stored text means the program's own settings can change without
// making existing hashes useless.
TEST(PinHash, VerifyReadsTheParametersFromTheText) {
    // A hash made with other costs (and a shorter output) still verifies: the stored text names its own.
    char encoded[128];
    const std::string salt = "0123456789abcdef";
    ASSERT_EQ(argon2id_hash_encoded(1, 64, 1, "4321", 4, salt.data(), salt.size(), 16, encoded, sizeof encoded),
              ARGON2_OK);
    EXPECT_TRUE(std::string_view(encoded).starts_with("$argon2id$v=19$m=64,t=1,p=1$"));
    EXPECT_TRUE(verify_pin(encoded, "", "4321"));
    EXPECT_FALSE(verify_pin(encoded, "", "4322"));
    // The argon2i variant is accepted too: the text names the algorithm as well as the costs.
    char argon2i[128];
    ASSERT_EQ(argon2i_hash_encoded(1, 64, 1, "4321", 4, salt.data(), salt.size(), 16, argon2i, sizeof argon2i),
              ARGON2_OK);
    EXPECT_TRUE(verify_pin(argon2i, "", "4321"));
}

// Texts starting with "$argon2" are read as argon2, all others are compared as the older hex form.
// That comparison is exact, so a changed first character or a missing last one fails. Damaged
// argon2 texts give a plain mismatch and are not tried as the older form.
TEST(PinHash, UnreadableAndOlderFormsTable) {
    const std::string salt = "5f0e…salt";
    // The older form is spelled out here by hand, the SHA-256 of salt, colon and PIN. Hashes
    // already stored depend on this exact layout, so it must not change.
    const std::string legacy = crypto::sha256_hex(salt + ":1234");
    auto phc = hash_pin("1234");
    ASSERT_TRUE(phc);
    const struct {
        std::string stored;
        const char* pin;
        bool ok;
    } cases[] = {
        {legacy, "1234", true},
        {legacy, "1235", false},
        {crypto::sha256_hex("other:1234"), "1234", false},  // another device's salt
        {std::string(legacy).replace(0, 1, legacy[0] == 'a' ? "A" : "F"), "1234", false},
        {legacy.substr(0, 63), "1234", false},
        {"", "", false},
        {"$argon", "1234", false},  // shorter than seven: the older form, matches nothing
        {"$argon2", "1234", false},
        {"$argon2id$v=19$m=12288,t=3,p=1$garbage", "1234", false},
        {phc->substr(0, 96), "1234", false},
        {std::string(*phc).replace(10, 5, "v=16$"), "1234", false},
        {"$argon2x$" + phc->substr(10), "1234", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(verify_pin(c.stored, salt, c.pin), c.ok) << c.stored << " / " << c.pin;
    }
    EXPECT_EQ(legacy_pin_hash(salt, "1234"), legacy);
}

TEST(PinForm, OnlyFourAsciiDigits) {
    for (const char* ok : {"0000", "1234", "9876"}) EXPECT_TRUE(is_valid_pin(ok)) << ok;
    // The third-last entry has four digits, but they are Arabic-Indic ones of two bytes each and
    // not ASCII. The last literal is split so that the "4" is not read as part of the hex escape.
    for (const char* bad : {"", "123", "12345", "12a4", " 123", "123 ", "١٢٣٤",
                            "12\x00"
                            "4"}) {
        EXPECT_FALSE(is_valid_pin(bad)) << bad;
    }
    // Passed as a C string, the same text would end at the zero byte and be refused for its
    // length. The explicit length of 4 makes the check look at the zero byte itself.
    EXPECT_FALSE(
        is_valid_pin(std::string_view("12\0"
                                      "4",
                                      4)));
}

class StaffStore : public StaffFixture {};

// Having no login is a normal answer without a value, whereas asking for a row that does not exist
// is an error that names the id.
TEST_F(StaffStore, EmptyTable) {
    EXPECT_EQ(list_staff(conn(), true).value().size(), 0u);
    EXPECT_EQ(current_cashier(conn()).value(), std::nullopt);
    EXPECT_FALSE(stored("active_staff_id"));
    auto missing = staff_row(conn(), 7);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().full(), "kasiyer bulunamadı: 7");
}

// Active members come first, by name: Burak before Zeynep although added later. Ali would lead the
// alphabet but is inactive and therefore comes last.
TEST_F(StaffStore, ListsOrderAndRecordShape) {
    const auto zeynep = add_hashed("Zeynep", "kasiyer", "h");
    const auto ali = add_hashed("Ali", "yonetici", "h", false);
    const auto burak = add_hashed("Burak", "kasiyer", "h");
    store::testing::run(conn(),
                        "UPDATE staff SET can_void = 0, can_reports = 5, cloud_user_id = 77, comp_limit_cents = 5000, "
                        "discount_max_pct = 12.5 WHERE name = 'Burak'");
    auto active = list_staff(conn(), false);
    ASSERT_TRUE(active);
    ASSERT_EQ(active->size(), 2u);
    EXPECT_EQ((*active)[0].id, burak);
    EXPECT_EQ((*active)[1].id, zeynep);
    auto all = list_staff(conn(), true);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 3u);
    EXPECT_EQ((*all)[2].id, ali);

    // The whole text is compared, so the order of the fields counts too. It also shows the
    // conversions: 0 becomes false, the 5 in can_reports becomes true, and a column never set
    // stays null.
    EXPECT_EQ(to_json((*active)[0]).dump(),
              R"({"id":)" + std::to_string(burak) +
                  R"(,"name":"Burak","role":"kasiyer","is_active":true,"created_at":"2026-01-01T00:00:00+00:00",)"
                  R"("can_void":false,"can_reports":true,"can_close_day":null,"cloud_user_id":77,)"
                  R"("comp_limit_cents":5000,"discount_max_pct":12.5})");
    // The hash must not leave through this record, not even under another key containing "pin".
    EXPECT_EQ(to_json((*all)[2]).dump().find("pin"), std::string::npos);
}

// Looking up the cashier also tidies up. If the stored id belongs to an inactive or unknown
// member, both login keys are removed and the answer is nobody.
TEST_F(StaffStore, DanglingLoginIsClearedByCurrentCashier) {
    const auto gone = add_hashed("Eski", "kasiyer", "h", false);
    for (const std::string& id : {std::to_string(gone), std::string("999")}) {
        put("active_staff_id", id);
        put("active_staff_since", "2026-01-01T00:00:00+00:00");
        EXPECT_EQ(current_cashier(conn()).value(), std::nullopt);
        EXPECT_FALSE(stored("active_staff_id"));
        EXPECT_FALSE(stored("active_staff_since"));
    }
    const auto here = add_hashed("Can", "kasiyer", "h");
    // Only the id is written here; a login without a start time is still recognised.
    put("active_staff_id", std::to_string(here));
    auto who = current_cashier(conn());
    ASSERT_TRUE(who && *who);
    EXPECT_EQ((*who)->name, "Can");
}

// The inactive member has the same PIN and was added first, yet is passed over. Of several matches
// the lowest id wins, whichever hash form it has. The optional last argument leaves one member
// out, which lets a caller ask whether anyone else uses a PIN.
TEST_F(StaffStore, FindByPinWalksActiveRowsInIdOrder) {
    const std::string s = salt();
    const auto inactive = add("Pasif", "kasiyer", "1111", false);
    const auto first = add("Bir", "kasiyer", "1111");
    const auto second = add_hashed("İki", "kasiyer", legacy_pin_hash(s, "1111"));
    const auto other = add("Üç", "yonetici", "2222");
    (void)inactive;
    EXPECT_EQ(find_staff_by_pin(conn(), "1111").value(), first);
    EXPECT_EQ(find_staff_by_pin(conn(), "1111", first).value(), second);
    EXPECT_EQ(find_staff_by_pin(conn(), "2222").value(), other);
    EXPECT_EQ(find_staff_by_pin(conn(), "2222", other).value(), std::nullopt);
    EXPECT_EQ(find_staff_by_pin(conn(), "3333").value(), std::nullopt);
}

TEST_F(StaffStore, LegacyHashVerifiesAndIsUpgradedOnItsFirstCheck) {
    const std::string s = salt();
    const auto id = add_hashed("Eski Usul", "kasiyer", legacy_pin_hash(s, "4321"));
    // A PIN that matches nobody is a successful call without a member, not an error, so the two
    // outcomes must be checked separately.
    auto wrong = authenticate_pin(conn(), "4322");
    ASSERT_TRUE(wrong);
    EXPECT_EQ(*wrong, std::nullopt);
    EXPECT_EQ(pin_hash_of(id).size(), 64u) << "a failed check leaves the hash alone";

    auto who = authenticate_pin(conn(), "4321");
    ASSERT_TRUE(who && *who) << (who ? "no match" : who.error().full());
    EXPECT_EQ((*who)->id, id);
    const std::string upgraded = pin_hash_of(id);
    EXPECT_EQ(upgraded.size(), 97u);
    EXPECT_TRUE(upgraded.starts_with("$argon2id$v=19$m=12288,t=3,p=1$"));
    EXPECT_TRUE(verify_pin(upgraded, s, "4321"));

    // A current-form hash is left as it is.
    ASSERT_TRUE(upgrade_pin_hash(conn(), id, "4321"));
    EXPECT_EQ(pin_hash_of(id), upgraded);
    EXPECT_FALSE(upgrade_pin_hash(conn(), 999, "4321"));
}

// The device salt comes into being with the first PIN lookup, even when the staff table is empty.
// A reset removes the members, the login, both counters and the lock but keeps the salt, so later
// lookups go on with the same one.
TEST_F(StaffStore, DeviceSaltIsMadeOnceAndSurvivesReset) {
    EXPECT_FALSE(stored("staff_pin_salt"));
    ASSERT_TRUE(find_staff_by_pin(conn(), "1234"));
    const auto first = stored("staff_pin_salt");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 36u);
    put("staff_login_fails", "3");
    put("staff_approval_fails", "2");
    put("staff_login_lock_until", "2030-01-01T00:00:00Z");
    add_hashed("A", "yonetici", "h");
    put("active_staff_id", "1");
    put("active_staff_since", "2026-01-01T00:00:00Z");
    ASSERT_TRUE(reset_staff(conn()));
    EXPECT_EQ(list_staff(conn(), true).value().size(), 0u);
    for (const char* key : {"active_staff_id", "active_staff_since", "staff_login_fails", "staff_approval_fails",
                            "staff_login_lock_until"}) {
        EXPECT_FALSE(stored(key)) << key;
    }
    ASSERT_TRUE(find_staff_by_pin(conn(), "1234"));
    EXPECT_EQ(stored("staff_pin_salt"), first);
    put("staff_pin_salt", "");
    auto regenerated = device_pin_salt(conn());
    ASSERT_TRUE(regenerated);
    EXPECT_NE(*regenerated, *first);
}

// The twins carry the older hash on purpose: equal salt and equal PIN give equal text, so a clash
// can be found although activation is not given the PIN. The freshly salted form would differ even
// for the same PIN.
TEST_F(StaffStore, SetActiveRules) {
    const std::string s = salt();
    const auto boss = add_hashed("Patron", "yonetici", "h1");
    const auto cashier = add_hashed("Kasa", "kasiyer", legacy_pin_hash(s, "1111"));
    const auto twin = add_hashed("İkiz", "kasiyer", legacy_pin_hash(s, "1111"), false);

    auto last = set_staff_active(conn(), boss, false);
    ASSERT_FALSE(last) << "active cashiers do not count as managers";
    EXPECT_EQ(last.error().full(), "son aktif yönetici pasifleştirilemez");
    // A refused change leaves the row as it was, here still active.
    EXPECT_TRUE(staff_row(conn(), boss)->is_active);

    auto dup = set_staff_active(conn(), twin, true);
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().full(), "Bu PIN başka bir aktif kasiyer tarafından kullanılıyor — önce PIN'i sıfırlayın");
    EXPECT_FALSE(staff_row(conn(), twin)->is_active);

    auto unknown = set_staff_active(conn(), 999, true);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().full(), "kasiyer bulunamadı: 999");

    // Deactivating the logged-in member logs it out in the same call.
    log_in(cashier, clock_.now());
    auto off = set_staff_active(conn(), cashier, false);
    ASSERT_TRUE(off);
    EXPECT_FALSE(off->is_active);
    EXPECT_FALSE(stored("active_staff_id"));
    EXPECT_FALSE(stored("active_staff_since"));
    // With the first twin gone, the second may come back; the first then cannot.
    ASSERT_TRUE(set_staff_active(conn(), twin, true));
    // The rule works in both directions: whichever twin is active blocks the other.
    EXPECT_FALSE(set_staff_active(conn(), cashier, true));

    const auto second_boss = add_hashed("Müdür", "yonetici", "h2");
    log_in(second_boss, clock_.now());
    ASSERT_TRUE(set_staff_active(conn(), boss, false)) << "another active manager remains";
    EXPECT_EQ(stored("active_staff_id"), std::to_string(second_boss)) << "someone else's login stays";
    ASSERT_TRUE(set_staff_active(conn(), boss, false)) << "an inactive row is not checked";
    // The first manager is inactive by now, so the second has become the last active one and is
    // protected in turn.
    EXPECT_FALSE(set_staff_active(conn(), second_boss, false));
}

}  // namespace
}  // namespace tavolin::staff
