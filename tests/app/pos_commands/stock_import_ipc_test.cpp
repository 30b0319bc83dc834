// The CSV imports over loopback from the running program, with the files put in its data folder.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/support/headless_process.hpp"

namespace {

using tavolin::test::HeadlessProcess;
using tavolin::test::TempHome;

// The steps build on each other in one running program: the stock file creates the items that the
// recipe file then names, and a menu item is added between the two. Answers are compared as whole
// dumped strings, so a change in member order or wording fails the test too.
TEST(StockImportIpc, StockThenRecipeFilePreviewedAndCommitted) {
    TempHome home;
    HeadlessProcess program(TAVOLIN_HEADLESS_PATH, home.path());
    ASSERT_TRUE(program.wait_ready()) << program.line();

    const std::string stock = (program.data_dir() / "stok.csv").string();
    // The header is row 1, so Un is row_no 2 and Su row_no 3. Quotes keep the decimal comma of
    // "12,5" from splitting the field, and it is read as 12.5. KG is lowered to kg, an empty unit
    // becomes adet and an empty minimum shows as "-", while raw keeps the text as written.
    std::ofstream(stock, std::ios::binary) << "Ad,Birim,Miktar,Min\nUn,KG,\"12,5\",2\nSu,,3,\n";
    EXPECT_EQ(program.invoke("pos_stock_import_preview", {{"path", stock}}).dump(),
              R"({"ok":{"rows":[)"
              R"({"row_no":2,"action":"create","resolved":"Yeni 'Un' | birim=kg miktar=12.5 min=2",)"
              R"("raw":{"ad":"Un","birim":"KG","miktar":"12,5","min":"2"}},)"
              R"({"row_no":3,"action":"create","resolved":"Yeni 'Su' | birim=adet miktar=3 min=-",)"
              R"("raw":{"ad":"Su","birim":"","miktar":"3","min":""}}],)"
              R"("errors":[],"totals":{"create":2,"update":0,"skip":0}}})");
    EXPECT_EQ(program.invoke("pos_stock_import_commit", {{"path", stock}}).dump(),
              R"({"ok":{"create":2,"update":0,"skip":0}})");
    const auto listed = program.invoke("pos_stock_list");
    // Un is first in the file but second in the list, so index 1 is the row to check.
    ASSERT_EQ(listed["ok"].size(), 2U) << listed.dump();
    EXPECT_EQ(listed["ok"][1]["name"], "Un");
    EXPECT_EQ(listed["ok"][1]["unit"], "kg");
    EXPECT_EQ(listed["ok"][1]["qty_on_hand"], 12.5);
    EXPECT_EQ(listed["ok"][1]["source"], "csv");

    const auto item = program.invoke("pos_menu_create_item", {{"input", {{"name", "Pide"}, {"price", 90}}}});
    ASSERT_TRUE(item.contains("ok")) << item.dump();
    const std::string recipe = (program.data_dir() / "recete.csv").string();
    // Row 2 would match despite its lower case, but Tuz was never imported as stock. That one bad
    // row refuses the whole file.
    std::ofstream(recipe, std::ios::binary) << "Ürün,Malzeme,Miktar\npide,un,\"0,25\"\nPide,Tuz,1\n";
    EXPECT_EQ(program.invoke("pos_recipe_import_commit", {{"path", recipe}}).dump(),
              R"({"err":"1 satır hatalı; içe aktarma iptal: Satır 3: stok kalemi bulunamadı: 'Tuz'"})");
    // Opening without append truncates the file, so only the good row remains. The temporary
    // stream closes at the end of the statement, which puts the bytes on disk before the program
    // reads them.
    std::ofstream(recipe, std::ios::binary) << "Ürün,Malzeme,Miktar\npide,un,\"0,25\"\n";
    EXPECT_EQ(program.invoke("pos_recipe_import_preview", {{"path", recipe}}).dump(),
              R"({"ok":{"rows":[{"row_no":2,"action":"create","resolved":"'pide' reçetesine 'un' x0.25 eklenecek",)"
              R"("raw":{"malzeme":"un","miktar":"0,25","urun":"pide"}}],)"
              R"("errors":[],"totals":{"create":1,"update":0,"skip":0}}})");
    EXPECT_EQ(program.invoke("pos_recipe_import_commit", {{"path", recipe}}).dump(),
              R"({"ok":{"create":1,"update":0,"skip":0}})");
    const auto lines = program.invoke("pos_recipe_get", {{"menuItemId", item["ok"]["id"]}});
    // Exactly one line shows that the refused commit kept nothing of its good row. Stock item 1 is
    // Un, the first row of the stock file.
    EXPECT_EQ(lines.dump(), R"({"ok":[{"stock_item_id":1,"qty_per_unit":0.25}]})");
}

}  // namespace
