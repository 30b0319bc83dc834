/*
 * Puts CSV files into a scratch data folder and runs the stock and recipe imports on them, first
 * as a preview and then as a commit. A preview judges each row and writes nothing; a commit writes
 * the whole file or, after one wrong row or a store failure, none of it. The tests compare exact
 * answers with the rows, revisions and queue entries left in the store. Two large files also check
 * that a reader sent during a commit never sees half an import.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/pos_commands/backup_commands.hpp"
#include "app/pos_commands/recipe_commands.hpp"
#include "app/pos_commands/stock_commands.hpp"
#include "tests/app/pos_commands/command_fixture.hpp"

namespace tavolin::app {
namespace {

using nlohmann::json;

// The import commands with the data folder of a scratch device, where the CSV files are put.
class StockImportTest : public testing::CommandFixture {
protected:
    // `start` is given a plain function pointer, and the unary plus turns the lambda into one;
    // this works only while it captures nothing.
    void SetUp() override {
        start(+[](CommandTable& table) {
            register_stock_commands(table);
            register_recipe_commands(table);
        });
        // The imports look up the data folder in this shared environment. It is set to the scratch
        // folder because a file outside the data folder is refused.
        auto env = std::make_shared<BackupEnvironment>();
        env->data_dir = dir.path();
        app.state().put(env);
    }
    // Binary mode keeps line endings and a leading byte order mark exactly as the test wrote them.
    // The stream is a temporary, so the file is closed before its path is returned.
    std::string put(const std::string& name, const std::string& bytes) {
        const auto p = dir / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }
    // Everything an import might have written.
    std::string writes() {
        // Id, name and revision of every stock item are joined with three row counts, so an added,
        // renamed or revised item changes the text. COALESCE covers the empty table, for which
        // group_concat gives NULL.
        return fmt::format("{}/{}/{}/{}",
                           text("SELECT COALESCE(group_concat(local_id || name || rev), '') FROM stock_items"),
                           count("SELECT COUNT(*) FROM recipes"), count("SELECT COUNT(*) FROM stock_movements"),
                           count("SELECT COUNT(*) FROM sync_queue"));
    }
    // Sends the probes, in order, while `command` commits `path`; a probe waits for the import and so sees all of
    // it or none. Returns the commit's answer and the probes' answers.
    std::pair<std::string, std::vector<nlohmann::ordered_json>> commit_while_probing(
        const char* command, const std::string& path, const std::vector<std::pair<const char*, json>>& probes) {
        // The commit runs on its own thread and uses `command` and `path` by reference; that holds
        // because its result is collected before this method returns. Nothing makes the commit
        // start before the first probe, so callers have to accept the state before the import as
        // well as the one after it.
        auto commit = std::async(std::launch::async, [&] { return ok(command, {{"path", path}}); });
        std::vector<nlohmann::ordered_json> seen;
        for (const auto& [probe, args] : probes) {
            auto answer = call(probe, args);
            EXPECT_TRUE(answer) << probe << ": " << answer.error();
            seen.push_back(answer ? *answer : nlohmann::ordered_json());
        }
        return {commit.get(), std::move(seen)};
    }
};

TEST_F(StockImportTest, StockFilePreviewedThenWrittenAsChecked) {
    // Two stored names differ only in case and a trailing space, so the file's "UN" could mean
    // either. The result below shows that the first one is taken and keeps its stored spelling.
    sql("INSERT INTO stock_items (local_id, uid, name, unit, qty_on_hand, low_threshold, updated_at) "
        "VALUES (1, 'u-1', 'Un ', 'adet', 9, 3, 'x'), (2, 'u-2', 'un', 'adet', 1, NULL, 'x')");
    // One file with many irregularities: a byte order mark, CRLF endings, a quoted decimal comma,
    // an empty unit, a negative quantity, a blank line and the same name twice in different case.
    const std::string path = put("stok.csv",
                                 "\xEF\xBB\xBFStok Adı,Birim,Miktar\r\n"
                                 "UN,Kg,\"2,345\"\r\n"
                                 "Şeker,,-5\r\n"
                                 "\r\n"
                                 "Tuz,gr,1\r\n"
                                 " tuz ,gr,2\r\n");
    // The blank line is not counted, so Tuz is row 4. 2,345 is read as 2.35 and the empty unit
    // becomes adet. Each row is compared with the store as it stands, so Tuz and tuz are both
    // announced as new.
    EXPECT_EQ(ok("pos_stock_import_preview", {{"path", path}}),
              R"({"rows":[)"
              R"({"row_no":2,"action":"update","resolved":"Güncelle 'UN' | birim=kg miktar=2.35 min=-",)"
              R"("raw":{"birim":"Kg","miktar":"2,345","stok_adi":"UN"}},)"
              R"({"row_no":3,"action":"create","resolved":"Yeni 'Şeker' | birim=adet miktar=-5 min=-",)"
              R"("raw":{"birim":"","miktar":"-5","stok_adi":"Şeker"}},)"
              R"({"row_no":4,"action":"create","resolved":"Yeni 'Tuz' | birim=gr miktar=1 min=-",)"
              R"("raw":{"birim":"gr","miktar":"1","stok_adi":"Tuz"}},)"
              R"({"row_no":5,"action":"create","resolved":"Yeni 'tuz' | birim=gr miktar=2 min=-",)"
              R"("raw":{"birim":"gr","miktar":"2","stok_adi":"tuz"}}],)"
              R"("errors":[],"totals":{"create":3,"update":1,"skip":0}})");
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue"), 0) << "a preview writes nothing";

    // The commit counts differently from the preview: by the time tuz is reached, Tuz has been
    // written, so the second row updates it. Three creates and one update become two of each.
    EXPECT_EQ(ok("pos_stock_import_commit", {{"path", path}}), R"({"create":2,"update":2,"skip":0})");
    // The file has no threshold column, and the update clears the old threshold of 3. Tuz ends
    // with the later quantity, 2, at revision 2, while the unmatched item 2 keeps its values. The
    // inner query fixes the row order before the values are joined.
    EXPECT_EQ(text("SELECT group_concat(local_id || ' ' || name || ' ' || unit || ' ' || qty_on_hand || ' ' || "
                   "COALESCE(low_threshold, '-') || ' ' || rev || ' ' || source, '; ') FROM "
                   "(SELECT * FROM stock_items ORDER BY local_id)"),
              "1 Un  kg 2.35 - 2 csv; 2 un adet 1.0 - 1 pos; 3 Şeker adet -5.0 - 1 csv; 4 Tuz gr 2.0 - 2 csv");
    EXPECT_EQ(count("SELECT COUNT(*) FROM stock_movements"), 0) << "quantities are set, not moved";
    // The key is built from the uid and the current revision, so a row left from Tuz's first
    // revision would not match. The total of three below rules out such leftovers.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE synced_at IS NULL AND operation = 'stock.upsert' AND "
                    "idempotency_key = (SELECT uid || ':' || rev FROM stock_items WHERE local_id = entity_local_id)"),
              3);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue"), 3);
}

TEST_F(StockImportTest, AWrongRowRefusesTheWholeFile) {
    // Only the first row is good. The others have an empty name, an unknown unit and a formula in
    // place of a number, one fault each, so that each message can be told apart.
    const std::string path = put("stok.csv", "ad,birim,miktar\nUn,kg,1\n,kg,1\nSu,kilo,1\nTuz,adet,=A1\n");
    const std::string before = writes();
    // The preview succeeds in spite of the faults and counts those rows as skipped, so a user can
    // see them all at once. The commit turns the same faults into one refusal that also holds back
    // the good row.
    auto preview = call("pos_stock_import_preview", {{"path", path}});
    ASSERT_TRUE(preview) << preview.error();
    EXPECT_EQ((*preview)["totals"].dump(), R"({"create":1,"update":0,"skip":3})");
    EXPECT_EQ((*preview)["rows"][1]["resolved"], "HATA: ad boş olamaz");
    EXPECT_EQ(err("pos_stock_import_commit", {{"path", path}}),
              "3 satır hatalı; içe aktarma iptal: Satır 3: ad boş olamaz; Satır 4: geçersiz birim: 'kilo' (izinli: "
              R"(["adet", "kg", "gr", "lt", "ml", "paket", "kutu", "porsiyon"]); Satır 5: sayı alanı formül )"
              "içeremez: '=A1'");
    EXPECT_EQ(writes(), before);

    // A semicolon export: one header key, no alias, every row wrong.
    const std::string semi = put("semi.csv", "Ad;Birim\nUn;kg\n");
    // Columns are split at commas, so "Ad;Birim" is one unknown heading and no name is found in
    // the row.
    EXPECT_EQ(err("pos_stock_import_commit", {{"path", semi}}),
              "1 satır hatalı; içe aktarma iptal: Satır 2: ad boş olamaz");
}

TEST_F(StockImportTest, FilesAreRefusedBeforeTheyAreRead) {
    // Every file but yok.csv and perhaps the settings file really exists, with readable content
    // where the test wrote it, so the refusals below come from the extension or the folder.
    const std::string good = put("stok.csv", "ad\nUn\n");
    const std::string txt = put("stok.txt", "ad\nUn\n");
    store::testing::TempDir elsewhere;
    const std::string outside = (elsewhere / "stok.csv").string();
    std::ofstream(outside) << "ad\nUn\n";
    const std::string before = writes();
    for (const char* command : {"pos_stock_import_preview", "pos_stock_import_commit", "pos_recipe_import_preview",
                                "pos_recipe_import_commit"}) {
        EXPECT_EQ(err(command, {{"path", txt}}), "yalnız .csv uzantılı dosyalar içe aktarılabilir") << command;
        // These checks ask only that the answer does not begin with "ok"; which refusal is given
        // is left open.
        EXPECT_EQ(err(command, {{"path", (dir / "pos_settings.json").string()}}).rfind("ok", 0), std::string::npos);
        EXPECT_EQ(err(command, {{"path", (dir / "yok.csv").string()}}).rfind("ok", 0), std::string::npos) << command;
        const std::string out = err(command, {{"path", outside}});
        EXPECT_EQ(out.rfind("ok", 0), std::string::npos) << command;
        EXPECT_EQ(out.find("CSV"), std::string::npos) << command << ": refused by the folder rule, not read: " << out;
    }
    // Set last, because the checks above need the capability on. The file used now is a good one
    // in the right folder, so only the capability can be the reason.
    sql("INSERT INTO meta (key, value) VALUES ('cap_stock', '0')");
    for (const char* command : {"pos_stock_import_preview", "pos_stock_import_commit", "pos_recipe_import_preview",
                                "pos_recipe_import_commit"}) {
        EXPECT_EQ(err(command, {{"path", good}}), "Bu işlem için yetkiniz yok (stok yönetimi kapalı)") << command;
    }
    EXPECT_EQ(writes(), before);
}

TEST_F(StockImportTest, AStoreFailureMidFileLeavesNothing) {
    sql("INSERT INTO stock_items (local_id, uid, name, qty_on_hand, updated_at) VALUES (1, 'u-1', 'Un', 9, 'x')");
    // 50,000 new items come first and the update of the existing Un is the last line, so a
    // complete import has to reach the end of the file.
    std::string bytes = "ad,miktar\n";
    for (int i = 1; i <= 50000; ++i) bytes += fmt::format("Kalem {},{}\n", i, i % 100);
    bytes += "Un,1\n";
    const std::string path = put("buyuk.csv", bytes);
    // The trigger makes the store itself fail at item 30000, when 29,999 inserts have gone
    // through. The unchanged state afterwards shows that those were taken back too.
    sql("CREATE TRIGGER stop_at BEFORE INSERT ON stock_items WHEN NEW.name = 'Kalem 30000' "
        "BEGIN SELECT RAISE(ABORT, 'disk dolu'); END");
    const std::string before = writes();
    const std::string refused = err("pos_stock_import_commit", {{"path", path}});
    EXPECT_NE(refused.find("disk dolu"), std::string::npos) << refused;
    EXPECT_EQ(writes(), before);

    // The same file now goes in, so the failed attempt left nothing that blocks a second one.
    sql("DROP TRIGGER stop_at");
    // A list sent while the import runs waits for it, then sees all of it or none.
    const auto [committed, seen] =
        commit_while_probing("pos_stock_import_commit", path, {{"pos_stock_list", json::object()}});
    // One item means the list was read before the import, 50,001 means after it. A number between
    // them would be a half-written file.
    EXPECT_TRUE(seen[0].size() == 1 || seen[0].size() == 50001) << seen[0].size();
    EXPECT_EQ(committed, R"({"create":50000,"update":1,"skip":0})");
    // One waiting row for each created item and one for the updated Un.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE synced_at IS NULL"), 50001);
    EXPECT_EQ(count("SELECT COUNT(*) FROM stock_movements"), 0);
}

TEST_F(StockImportTest, AWholeMenusRecipesInOneFile) {
    // A recursive query fills the 5000 products and, below, the 10 ingredients with one statement
    // each; their numbered names match the ones in the file.
    sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
        "INSERT INTO menu_items (id, name) SELECT i, 'Urun ' || i FROM n");
    sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10) "
        "INSERT INTO stock_items (local_id, name, updated_at) SELECT i, 'Malzeme ' || i, 'x' FROM n");
    std::string bytes = "urun,malzeme,miktar\n";
    // Ten lines for each product make 50,000, grouped by product. The quantities run from 0.1 to
    // 0.9, and the tenth, 0.10, is the same number as the first.
    for (int i = 1; i <= 5000; ++i) {
        for (int k = 1; k <= 10; ++k) bytes += fmt::format("Urun {},Malzeme {},0.{}\n", i, k, k);
    }
    const std::string path = put("recete.csv", bytes);
    // Line 30,000 of the file.
    sql("CREATE TRIGGER stop_at BEFORE INSERT ON recipes WHEN NEW.menu_item_id = 3000 AND NEW.stock_item_id = 10 "
        "BEGIN SELECT RAISE(ABORT, 'disk dolu'); END");
    const std::string before = writes();
    // The failing line is the last one of product 3000, so the recipes of 2999 products were
    // already complete. They have to disappear with it.
    const std::string refused = err("pos_recipe_import_commit", {{"path", path}});
    EXPECT_NE(refused.find("disk dolu"), std::string::npos) << refused;
    EXPECT_EQ(writes(), before);

    sql("DROP TRIGGER stop_at");
    // The first and the last product of the file, read while the import runs: the first one's recipe seen whole
    // means the import is in, so the last one's must be too.
    const auto [committed, seen] =
        commit_while_probing("pos_recipe_import_commit", path,
                             {{"pos_recipe_get", {{"menuItemId", 1}}}, {"pos_recipe_get", {{"menuItemId", 5000}}}});
    // A recipe has ten lines or none; a smaller number would show a product caught in the middle
    // of its rows.
    EXPECT_TRUE(seen[0].size() == 0 || seen[0].size() == 10) << seen[0].size();
    EXPECT_TRUE(seen[1].size() == 0 || seen[1].size() == 10) << seen[1].size();
    // The last product is asked for after the first has answered. None and then ten is fine, as
    // the import may finish between the two; ten and then none would mean that only part of the
    // file was visible.
    EXPECT_TRUE(seen[0].empty() || seen[1].size() == 10) << "first " << seen[0].size() << ", last " << seen[1].size();
    EXPECT_EQ(committed, R"({"create":50000,"update":0,"skip":0})");
    EXPECT_EQ(count("SELECT COUNT(*) FROM recipes WHERE deleted = 0"), 50000);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE synced_at IS NULL AND operation = 'recipe.upsert'"), 50000);
}

TEST_F(StockImportTest, RecipeFilePreviewedThenWritten) {
    // The rows are chosen for the edge cases: the ingredient Eski is deleted, and the recipe line
    // of Tost and Ekmek exists at revision 3 but is deleted as well.
    sql("INSERT INTO menu_items (id, name) VALUES (10, 'Tost'), (11, 'Çay')");
    sql("INSERT INTO stock_items (local_id, uid, name, qty_on_hand, updated_at, deleted) VALUES "
        "(1, 'u-1', 'Peynir', 1, 'x', 0), (2, 'u-2', 'Ekmek', 1, 'x', 0), (3, 'u-3', 'Eski', 1, 'x', 1)");
    sql("INSERT INTO recipes (uid, menu_item_id, stock_item_id, qty_per_unit, rev, updated_at, deleted) "
        "VALUES ('r-1', 10, 2, 1, 3, 'x', 1)");
    const std::string path = put("recete.csv",
                                 "Menü Ürün,Malzeme,Miktar\n"
                                 "tost,Peynir,\"0,004\"\n"
                                 "Tost,Ekmek,2\n"
                                 "TOST,peynir,0.05\n");
    // The deleted Ekmek line is announced as new, and so is the repeated Peynir line. The quantity
    // 0.004 is kept, whereas rounding to hundredths as for stock would make it 0.
    EXPECT_EQ(ok("pos_recipe_import_preview", {{"path", path}}),
              R"({"rows":[)"
              R"({"row_no":2,"action":"create","resolved":"'tost' reçetesine 'Peynir' x0.004 eklenecek",)"
              R"("raw":{"malzeme":"Peynir","menu_urun":"tost","miktar":"0,004"}},)"
              R"({"row_no":3,"action":"create","resolved":"'Tost' reçetesine 'Ekmek' x2 eklenecek",)"
              R"("raw":{"malzeme":"Ekmek","menu_urun":"Tost","miktar":"2"}},)"
              R"({"row_no":4,"action":"create","resolved":"'TOST' reçetesine 'peynir' x0.05 eklenecek",)"
              R"("raw":{"malzeme":"peynir","menu_urun":"TOST","miktar":"0.05"}}],)"
              R"("errors":[],"totals":{"create":3,"update":0,"skip":0}})");
    // Only the first Peynir line is a create. The Ekmek line brings the deleted recipe row back,
    // and the third line updates the first, which makes two updates.
    EXPECT_EQ(ok("pos_recipe_import_commit", {{"path", path}}), R"({"create":1,"update":2,"skip":0})");
    // The revived row goes on from revision 3 to 4 instead of starting over. Peynir holds the
    // later quantity, 0.05, at revision 2.
    EXPECT_EQ(text("SELECT group_concat(menu_item_id || ' ' || stock_item_id || ' ' || qty_per_unit || ' ' || rev || "
                   "' ' || deleted, '; ') FROM (SELECT * FROM recipes ORDER BY local_id)"),
              "10 2 2.0 4 0; 10 1 0.05 2 0");
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE synced_at IS NULL AND operation = 'recipe.upsert'"), 2)
        << "one unsent row per line, with its latest revision";

    // An unknown product, a deleted ingredient and a name whose first letter differs in case. The
    // last is refused although tost and TOST were matched above: ç and Ç are not treated as the
    // same letter.
    const std::string wrong = put("yanlis.csv", "urun,stok,miktar\nPizza,Peynir,1\nÇay,Eski,1\nçay,Ekmek,1\n");
    const std::string before = writes();
    EXPECT_EQ(err("pos_recipe_import_commit", {{"path", wrong}}),
              "3 satır hatalı; içe aktarma iptal: Satır 2: ürün bulunamadı: 'Pizza'; Satır 3: stok kalemi "
              "bulunamadı: 'Eski'; Satır 4: ürün bulunamadı: 'çay'");
    EXPECT_EQ(writes(), before);
}

}  // namespace
}  // namespace tavolin::app
