/*
 * Tests creating, updating and listing businesses and setting their printer target. The tests
 * begin with one seeded business, id 1 with code A, so the first one created gets id 2. Refusals
 * are compared by their full text, and a snapshot of the whole list before and after shows that a
 * refused call changed nothing. Some states are set by direct UPDATEs, because the functions under
 * test would not produce them.
 */
#include "core/pos/business/admin.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/util/json.hpp"
#include "tests/core/pos/store/meta/fixture.hpp"

namespace tavolin::business {
namespace {

const SysTime kNow = store::testing::at("2026-03-01T10:00:00+00:00");

class BusinessAdminTest : public store::testing::StoreFixture {
protected:
    // Folds success and refusal into one string, so a table of cases can hold "ok" or the exact
    // message in a single column.
    std::string create_err(std::string_view name, std::string_view code, std::string_view color = "#112233") {
        auto r = create_business(conn(), name, code, color, kNow);
        return r ? "ok" : r.error().full();
    }
    std::string update_err(std::int64_t id, std::string_view name, std::string_view code, bool active = true,
                           std::string_view color = "#112233") {
        auto r = update_business(conn(), id, name, code, color, active, kNow);
        return r ? "ok" : r.error().full();
    }
    // A failed count gives -1, which cannot be mistaken for a number of rows.
    std::int64_t rows() {
        auto n = conn().query_value<std::int64_t>("SELECT COUNT(*) FROM businesses");
        return n && *n ? **n : -1;
    }
    // Inactive businesses are included, so a change to one of them also shows in the comparison.
    std::string snapshot() {
        auto list = list_businesses(conn(), true);
        EXPECT_TRUE(list) << list.error().full();
        return list ? json::write_ordered(json::OrderedJson(*list)) : "";
    }
};

TEST_F(BusinessAdminTest, CreateTrimsAndPlacesTheBusinessLast) {
    // Trimming covers Unicode blanks too: the name starts with a no-break space and the code ends
    // with an ideographic space, and neither survives.
    auto b = create_business(conn(), "\u00a0 Tatlıcı \t", " T\u3000", "#AbCdEf", kNow);
    ASSERT_TRUE(b) << b.error().full();
    EXPECT_EQ(b->id, 2);
    EXPECT_EQ(b->name, "Tatlıcı");
    EXPECT_EQ(b->short_code, "T");
    EXPECT_EQ(b->color, "#AbCdEf");
    EXPECT_TRUE(b->is_active);
    EXPECT_EQ(b->sort_order, 1) << "after the seeded business's 0";
    EXPECT_EQ(b->server_id, std::nullopt);
    EXPECT_EQ(b->printer_target, std::nullopt);
    EXPECT_EQ(b->uid.size(), 36u);
    // In the 36-character text form the version digit follows 8 + 1 + 4 + 1 characters, which puts
    // it at index 14.
    EXPECT_EQ(b->uid[14], '4') << "a version-4 uid: " << b->uid;
    auto stamp = conn().query_value<std::string>("SELECT updated_at FROM businesses WHERE id = 2");
    ASSERT_TRUE(stamp && *stamp);
    EXPECT_EQ(**stamp, "2026-03-01T10:00:00+00:00");

    // The highest sort order plus one, whatever lies below it.
    ASSERT_TRUE(conn().exec("UPDATE businesses SET sort_order = 7 WHERE id = 2"));
    auto next = create_business(conn(), "Kahveci", "Çğ", "#000000", kNow);
    ASSERT_TRUE(next) << next.error().full();
    EXPECT_EQ(next->sort_order, 8);
    EXPECT_EQ(next->short_code, "Çğ") << "two characters, four bytes";
    EXPECT_NE(next->uid, b->uid);
}

TEST_F(BusinessAdminTest, RefusalsWriteNothing) {
    ASSERT_EQ(create_err("Tatlıcı", "T"), "ok");
    // Business 2 is switched off so that the ' t ' case below shows an inactive business still
    // holding its code T.
    ASSERT_TRUE(conn().exec("UPDATE businesses SET is_active = 0 WHERE id = 2"));
    const std::string before = snapshot();
    struct Case {
        const char* name;
        const char* code;
        const char* color;
        const char* want;
    };
    // A clash message quotes the code as typed, after trimming: ' t ' is reported as 't' although
    // T is stored. The 'a' case clashes with the seeded business's A.
    const Case cases[] = {
        {" \t", "X", "#112233", "işletme adı boş olamaz"},
        {"Ad", " ", "#112233", "kısa kod 1-2 karakter olmalı (fişte ve rapor rozetinde görünür)"},
        {"Ad", "Çğü", "#112233", "kısa kod 1-2 karakter olmalı (fişte ve rapor rozetinde görünür)"},
        // Any letter case of a code, the inactive business's included.
        {"Ad", " t ", "#112233", "'t' kısa kodu zaten kullanılıyor — iki işletme aynı rozeti taşıyamaz"},
        {"Ad", "a", "#112233", "'a' kısa kodu zaten kullanılıyor — iki işletme aynı rozeti taşıyamaz"},
        {"Ad", "X", "red", "renk #RRGGBB biçiminde olmalı (ör. #C2612D)"},
        {"Ad", "X", "#12345", "renk #RRGGBB biçiminde olmalı (ör. #C2612D)"},
        {"Ad", "X", "#12345G", "renk #RRGGBB biçiminde olmalı (ör. #C2612D)"},
        // The name and code checks come before the colour's.
        {"", "X", "red", "işletme adı boş olamaz"},
        {"Ad", "XYZ", "red", "kısa kod 1-2 karakter olmalı (fişte ve rapor rozetinde görünür)"},
    };
    for (const auto& c : cases) EXPECT_EQ(create_err(c.name, c.code, c.color), c.want) << c.name << "/" << c.code;
    EXPECT_EQ(snapshot(), before);
}

TEST_F(BusinessAdminTest, Update) {
    ASSERT_EQ(create_err("Tatlıcı", "T"), "ok");
    ASSERT_EQ(create_err("Kahveci", "K"), "ok");
    // Set by hand so that the successful update further down can show that both values survive it.
    ASSERT_TRUE(conn().exec("UPDATE businesses SET server_id = 9, printer_target = 'bar' WHERE id = 2"));
    const std::string before = snapshot();
    struct Case {
        std::int64_t id;
        const char* name;
        const char* code;
        bool active;
        const char* color;
        const char* want;
    };
    // Id 9 comes with otherwise valid fields, so the absent row is the only thing left to refuse.
    // 'k' clashes with business 3's K, and switching off is refused for business 1.
    const Case cases[] = {
        {2, " ", "T", true, "#112233", "işletme adı boş olamaz"},
        {2, "Ad", "", true, "#112233", "kısa kod 1-2 karakter olmalı"},
        {2, "Ad", "Çğü", true, "#112233", "kısa kod 1-2 karakter olmalı"},
        {1, "Ad", "A", false, "#112233", "varsayılan işletme pasifleştirilemez (geçmiş kayıtların dayanağıdır)"},
        {2, "Ad", "k", true, "#112233", "'k' kısa kodu zaten kullanılıyor"},
        {2, "Ad", "T", true, "red", "renk #RRGGBB biçiminde olmalı (ör. #C2612D)"},
        {9, "Ad", "Z", true, "#112233", "işletme bulunamadı: 9"},
    };
    for (const auto& c : cases) EXPECT_EQ(update_err(c.id, c.name, c.code, c.active, c.color), c.want) << c.want;
    EXPECT_EQ(snapshot(), before);

    // Its own code in another case is no clash; the rest of the row stays.
    auto b = update_business(conn(), 2, " Pastane ", "t", "#FFFFFF", false, store::testing::at("2026-03-02T08:00:00Z"));
    ASSERT_TRUE(b) << b.error().full();
    EXPECT_EQ(b->name, "Pastane");
    EXPECT_EQ(b->short_code, "t");
    EXPECT_FALSE(b->is_active);
    EXPECT_EQ(b->sort_order, 1);
    EXPECT_EQ(b->server_id, 9);
    EXPECT_EQ(b->printer_target, "bar");
    // The seeded business may be renamed while it stays active; the current default may be switched off.
    EXPECT_EQ(update_err(1, "Ana", "A", true), "ok");
    // With sort order -1, business 3 comes before the seeded one's 0 and becomes the default.
    // Switching it off then succeeds, which shows that the refusal above hangs on id 1 and not on
    // being the current default.
    ASSERT_TRUE(conn().exec("UPDATE businesses SET sort_order = -1 WHERE id = 3"));
    EXPECT_EQ(default_business(conn()), 3);
    EXPECT_EQ(update_err(3, "Kahveci", "K", false), "ok");
}

TEST_F(BusinessAdminTest, PrinterTarget) {
    const std::string forty(40, 'y');
    std::string turkish;  // 40 characters in 80 bytes
    // The loop's 38 letters and the two after it take two bytes each, so a limit counted in bytes
    // would refuse this target.
    for (int i = 0; i < 38; ++i) turkish += "ş";
    turkish += "ğü";
    struct Case {
        std::optional<std::string> target;
        std::string want;  // the stored target, or the refusal
    };
    // The length is checked after trimming: the Turkish target is 44 characters with its blanks
    // and 40 without them, and it is accepted. One more character than 40 is refused.
    const Case cases[] = {
        {" mutfak ", "mutfak"},
        {forty, forty},
        {"  " + turkish + "  ", turkish},
        {forty + "y", "yazıcı hedefi en fazla 40 karakter olabilir"},
        {" \t ", "(none)"},
        {std::nullopt, "(none)"},
    };
    for (const auto& c : cases) {
        // The old target is put back before each case, so "(none)" can only come from the call
        // having cleared it.
        ASSERT_TRUE(conn().exec("UPDATE businesses SET printer_target = 'eski'"));
        auto b = set_business_printer(conn(), 1, c.target, kNow);
        EXPECT_EQ(b ? b->printer_target.value_or("(none)") : b.error().full(), c.want) << c.want;
    }
    // The layers tell apart a failed query, a missing row and a NULL column; only the last is the
    // expected outcome here.
    auto stored = conn().query_value<std::optional<std::string>>("SELECT printer_target FROM businesses WHERE id = 1");
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ(**stored, std::nullopt) << "blanks are stored as NULL";

    // An unknown id is refused, and the row count below shows that no business was made for it.
    auto missing = set_business_printer(conn(), 7, "mutfak", kNow);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().full(), "işletme bulunamadı: 7");
    EXPECT_EQ(rows(), 1);
}

TEST_F(BusinessAdminTest, ListShowsInactiveOnlyWhenAsked) {
    ASSERT_EQ(create_err("Tatlıcı", "T"), "ok");
    ASSERT_EQ(create_err("Kahveci", "K"), "ok");
    // Business 3 now ties with business 1 at sort order 0. The id settles the tie, so the full
    // list reads 1, 3, 2, with business 2 last at sort order 1.
    ASSERT_TRUE(conn().exec("UPDATE businesses SET is_active = 0, sort_order = 0 WHERE id = 3"));
    auto ids = [&](bool all) {
        std::vector<std::int64_t> out;
        auto list = list_businesses(conn(), all);
        EXPECT_TRUE(list);
        if (list)
            for (const auto& b : *list) out.push_back(b.id);
        return out;
    };
    EXPECT_EQ(ids(false), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(ids(true), (std::vector<std::int64_t>{1, 3, 2}));
}

}  // namespace
}  // namespace tavolin::business
