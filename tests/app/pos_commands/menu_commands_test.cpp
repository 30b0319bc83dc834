/*
 * Runs the menu commands through the dispatcher on a fresh store and compares their JSON answers
 * and refusal texts literally. The first test is one sequence on category 1 and item 1, where each
 * step relies on the rows left by the one before; the others cover input that breaks a menu rule
 * and arguments of the wrong shape. Rows, unsent sync records and id counters are then counted in
 * the store to show what the commands left behind.
 */
#include "app/pos_commands/menu_commands.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "app/dispatch/dispatcher.hpp"
#include "core/pos/menu/records.hpp"
#include "core/pos/store/meta.hpp"
#include "core/pos/store/open.hpp"
#include "core/runtime/clock.hpp"
#include "core/util/json.hpp"
#include "tests/app/pos_commands/command_fixture.hpp"

namespace tavolin::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class MenuCommandsTest : public testing::CommandFixture {
protected:
    void SetUp() override { start(&register_menu_commands); }
};

TEST_F(MenuCommandsTest, CreateEditAndReadBack) {
    // The name is stored without its outer spaces, and the omitted sort_order and is_active come
    // back as 0 and true.
    EXPECT_EQ(ok("pos_menu_create_category", {{"input", {{"name", " Sıcaklar "}, {"station", "kitchen"}}}}),
              R"({"id":1,"name":"Sıcaklar","station":"kitchen","sort_order":0,"is_active":true})");
    EXPECT_EQ(ok("pos_menu_create_item", {{"input", {{"name", "Çay"}, {"price", 12.5}, {"category_id", 1}}}}),
              R"({"id":1,"category_id":1,"name":"Çay","price":12.5,"is_available":true,"sort_order":0,)"
              R"("modifier_groups":[],"is_box_menu":false,"no_solo_ticket":false,"business_id":1,"cost_cents":0,)"
              R"("image_url":null,"image_rev":0,"image_local":null})");
    EXPECT_EQ(ok("pos_menu_set_item_available", {{"id", 1}, {"available", false}}),
              R"({"id":1,"category_id":1,"name":"Çay","price":12.5,"is_available":false,"sort_order":0,)"
              R"("modifier_groups":[],"is_box_menu":false,"no_solo_ticket":false,"business_id":1,"cost_cents":0,)"
              R"("image_url":null,"image_rev":0,"image_local":null})");
    // The item was in category 1 and unavailable. This input names neither field, so category_id
    // becomes null and is_available returns to true.
    EXPECT_NE(ok("pos_menu_update_item", {{"id", 1}, {"input", {{"name", "Çay"}, {"price", 15}}}})
                  .find(R"("category_id":null,"name":"Çay","price":15.0,"is_available":true,)"),
              std::string::npos)
        << "an update sends the whole item: what is left out takes its default";
    // An empty station is stored as null, not as an empty string.
    EXPECT_EQ(ok("pos_menu_update_category", {{"id", 1}, {"input", {{"name", "Sıcak"}, {"station", ""}}}}),
              R"({"id":1,"name":"Sıcak","station":null,"sort_order":0,"is_active":true})");

    auto item = store->with_unit([](store::Connection& c) { return menu::menu_item_with_modifiers(c, 1); });
    ASSERT_TRUE(item) << item.error().full();
    EXPECT_DOUBLE_EQ(item->price, 15);
    // Five writes came before this, three on the item and two on the category, yet only two
    // records wait: a later change to a row does not add a second unsent one.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE operation = 'menu.upsert' AND synced_at IS NULL"), 2)
        << "one unsent record per row";

    EXPECT_EQ(ok("pos_menu_delete_item", {{"id", 1}}), "null");
    EXPECT_EQ(ok("pos_menu_delete_category", {{"id", 1}}), "null");
    EXPECT_EQ(count("SELECT COUNT(*) FROM menu_items") + count("SELECT COUNT(*) FROM menu_categories"), 0);
}

TEST_F(MenuCommandsTest, RefusalsKeepTheirTexts) {
    // A name of spaces only counts as empty, since names are trimmed.
    EXPECT_EQ(err("pos_menu_create_item", {{"input", {{"name", " "}}}}), "urun adi bos olamaz");
    EXPECT_EQ(err("pos_menu_create_item", {{"input", {{"name", "a"}, {"price", -0.01}}}}), "fiyat negatif olamaz");
    EXPECT_EQ(err("pos_menu_set_item_available", {{"id", 9}, {"available", true}}), "urun bulunamadi: 9");
    EXPECT_EQ(err("pos_menu_delete_category", {{"id", 9}}), "kategori bulunamadi: 9");
    EXPECT_EQ(err("pos_menu_create_item", {{"input", {{"name", "a"}, {"business_id", 7}}}}),
              "işletme bulunamadı veya pasif: 7");
}

struct BadArgs {
    const char* command;
    json args;
};

TEST_F(MenuCommandsTest, UnreadableArgumentsAreRefusedBeforeAnyWork) {
    // JSON types are not converted: "5" is no price, 1 is no boolean, and 1.5 or "1" is no id. A
    // missing or null required value is refused in the same way.
    const BadArgs cases[] = {
        {"pos_menu_create_item", json::object()},
        {"pos_menu_create_item", {{"input", {{"name", "a"}, {"price", "5"}}}}},
        {"pos_menu_create_item", {{"input", {{"name", nullptr}}}}},
        {"pos_menu_create_category", {{"input", {{"name", "a"}, {"is_active", 1}}}}},
        {"pos_menu_update_item", {{"id", 1.5}, {"input", {{"name", "a"}}}}},
        {"pos_menu_set_item_available", {{"id", 1}}},
        {"pos_menu_delete_item", {{"id", "1"}}},
    };
    for (const auto& c : cases) {
        const std::string e = err(c.command, c.args);
        EXPECT_NE(e.find("geçersiz argüman"), std::string::npos) << c.command << " " << c.args.dump() << ": " << e;
    }
    // Creating a row draws its id from a counter kept in meta, so the absence of counters shows
    // that the refused creations never got as far as taking an id.
    EXPECT_EQ(count("SELECT COUNT(*) FROM meta WHERE key LIKE 'next_id_seq:%'"), 0);
}

}  // namespace
}  // namespace tavolin::app
