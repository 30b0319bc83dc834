// The menu editor over loopback from the running program, on a device whose manager and cashier were created
// beforehand.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "core/pos/menu/records.hpp"
#include "core/pos/staff/staff.hpp"
#include "core/pos/store/open.hpp"
#include "tests/app/pos_commands/staff_rows.hpp"
#include "tests/support/headless_process.hpp"

namespace {

using tavolin::test::add_member;
using tavolin::test::HeadlessProcess;
using tavolin::test::TempHome;

// Two roles run against one program: the manager creates a category and an item and switches the
// item off, then the cashier tries two writes and gets the same refusal for both. The stored row
// is read after the program has stopped, so a refusal that still wrote something would show there.
TEST(MenuIpc, AManagerEditsTheMenuAndACashierIsRefused) {
    TempHome home;
    const auto data = home.path() / ".config/Tavolin/Vodadez/config";
    std::filesystem::create_directories(data);
    std::int64_t manager = 0;
    std::int64_t cashier = 0;
    {
        // The block ends the test's own connection before the program opens the same file.
        auto db = tavolin::store::open_pos_db(data / "sorvata_pos.db");
        ASSERT_TRUE(db) << db.error().full();
        manager = add_member(*db, "Müdür", tavolin::staff::role_manager, "2468");
        cashier = add_member(*db, "Kasa", tavolin::staff::role_cashier, "1357");
    }

    {
        HeadlessProcess program(TAVOLIN_HEADLESS_PATH, home.path());
        ASSERT_TRUE(program.wait_ready()) << program.line();

        const auto in = program.invoke("pos_staff_login", {{"staffId", manager}, {"pin", "2468"}});
        ASSERT_TRUE(in.contains("ok")) << in.dump();

        const auto category = program.invoke("pos_menu_create_category", {{"input", {{"name", "İçecekler"}}}});
        ASSERT_TRUE(category.contains("ok")) << category.dump();
        const auto category_id = category["ok"]["id"].get<std::int64_t>();

        // The name comes back trimmed. The double nearest 1.005 lies just below it, so multiplying
        // by 100 and rounding would give 100 cents; the expected 1.01 needs a rounding that
        // follows the decimal value.
        const auto item = program.invoke(
            "pos_menu_create_item", {{"input", {{"name", " Ayran "}, {"price", 1.005}, {"category_id", category_id}}}});
        ASSERT_TRUE(item.contains("ok")) << item.dump();
        const auto item_id = item["ok"]["id"].get<std::int64_t>();
        EXPECT_EQ(item["ok"]["name"], "Ayran");
        EXPECT_EQ(item["ok"]["price"], 1.01);

        const auto off = program.invoke("pos_menu_set_item_available", {{"id", item_id}, {"available", false}});
        ASSERT_TRUE(off.contains("ok")) << off.dump();
        EXPECT_EQ(off["ok"]["is_available"], false);
        // Comparing the dumped text tells an empty list from null: an item without modifier groups
        // must answer with [].
        EXPECT_EQ(off["ok"]["modifier_groups"].dump(), "[]");

        ASSERT_TRUE(program.invoke("pos_staff_lock").contains("ok"));
        ASSERT_TRUE(program.invoke("pos_staff_login", {{"staffId", cashier}, {"pin", "1357"}}).contains("ok"));
        EXPECT_EQ(program.invoke("pos_menu_create_item", {{"input", {{"name", "Kola"}}}}).dump(),
                  R"({"err":"bu işlem için yönetici yetkisi gerekir"})");
        // The cashier asks for the opposite of the stored state, so a write that slipped through
        // would turn is_available back to true and fail the check at the end.
        EXPECT_EQ(program.invoke("pos_menu_set_item_available", {{"id", item_id}, {"available", true}}).dump(),
                  R"({"err":"bu işlem için yönetici yetkisi gerekir"})");
        ASSERT_TRUE(program.stop(SIGTERM).has_value());
    }

    // What the program stored, read back the way every sale reads an item.
    auto db = tavolin::store::open_pos_db(data / "sorvata_pos.db");
    ASSERT_TRUE(db) << db.error().full();
    // The literal 1 works because the item and its category are the first rows in a new file.
    // Creating another item or category earlier in the test would shift these ids.
    auto stored =
        db->with_unit([](tavolin::store::Connection& c) { return tavolin::menu::menu_item_with_modifiers(c, 1); });
    ASSERT_TRUE(stored) << stored.error().full();
    EXPECT_EQ(stored->name, "Ayran");
    EXPECT_FALSE(stored->is_available) << "the cashier's switch back was refused";
    EXPECT_EQ(stored->category_id, 1);
}

}  // namespace
