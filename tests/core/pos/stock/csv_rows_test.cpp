/*
 * Checks the path a CSV import takes, from the bytes of a file to typed stock and recipe rows.
 * Reading turns a file into folded header keys and one key-to-text map per record; the row parsers
 * then look up their columns by those keys and convert the texts. The reading tests work on real
 * files in a temporary directory, while the later tests pass texts and maps by hand, so each stage
 * is checked without the one before it. Most refusals are compared with their full message, so a
 * change of wording breaks tests here.
 */
#include "core/pos/stock/csv_rows.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace tavolin::stock {
namespace {

namespace fs = std::filesystem;

class CsvFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep tests that run at the same time in separate
        // processes out of each other's directory.
        dir_ = fs::temp_directory_path() / fs::path("csv-rows-" + std::to_string(::getpid()) + "-" +
                                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path write(const std::string& bytes, const std::string& name = "a.csv") {
        const fs::path p = dir_ / name;
        // Binary mode keeps CR and LF bytes as the cases spell them. The temporary stream closes
        // at the end of the statement, so the bytes are on file before the path is returned. Calls
        // with the default name overwrite the previous case's file.
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    fs::path dir_;
};

TEST_F(CsvFile, ReadsRecordsByTheFileRules) {
    // In the ragged case the short record simply lacks the key "miktar", and the surplus "fazla"
    // is dropped. "Ad" folds to the same key as "ad", so "Tuz" from the third column replaces
    // "Su", while the header list keeps both entries. Lines that are empty or hold just blanks
    // give no row.
    const struct {
        const char* name;
        std::string bytes;
        std::vector<std::string> headers;
        std::vector<CsvRow> rows;
    } cases[] = {
        {"byte-order mark, blanks trimmed",
         "\xEF\xBB\xBF Ad , Miktar \n Un , 2 \n",
         {"ad", "miktar"},
         {{{"ad", "Un"}, {"miktar", "2"}}}},
        {"quotes, doubled quote, comma and line break inside",
         "ad,not,miktar\n\"Un, tam \"\"buğday\"\"\",\"iki\nsatır\",\"2,345\"\nSüt,x,1\n",
         {"ad", "not", "miktar"},
         {{{"ad", "Un, tam \"buğday\""}, {"not", "iki\nsatır"}, {"miktar", "2,345"}},
          {{"ad", "Süt"}, {"not", "x"}, {"miktar", "1"}}}},
        {"LF", "ad\na\nb\n", {"ad"}, {{{"ad", "a"}}, {{"ad", "b"}}}},
        {"CR", "ad\ra\rb", {"ad"}, {{{"ad", "a"}}, {{"ad", "b"}}}},
        {"CRLF and blank lines", "ad\r\n\r\na\r\n   \r\nb\r\n\r\n", {"ad"}, {{{"ad", "a"}}, {{"ad", "b"}}}},
        {"ragged records, later same key wins",
         "ad,miktar,Ad\nUn\nSu,1,Tuz,fazla\n",
         {"ad", "miktar", "ad"},
         {{{"ad", "Un"}}, {{"ad", "Tuz"}, {"miktar", "1"}}}},
        {"semicolon header is one key", "Ad;Birim\nUn;kg\n", {"ad;birim"}, {{{"ad;birim", "Un;kg"}}}},
        {"empty file", "", {}, {}},
    };
    for (const auto& c : cases) {
        // Adds the case's name to any failure in this pass of the loop.
        SCOPED_TRACE(c.name);
        auto got = read_csv_rows(write(c.bytes));
        ASSERT_TRUE(got) << got.error().full();
        EXPECT_EQ(got->headers, c.headers);
        EXPECT_EQ(got->rows, c.rows);
    }
}

// Record numbers in the messages count the header as 1, so the second data record is reported as
// the third. The Windows-1254 text is split into two literals because "e" is a hex digit and would
// otherwise be read as part of the escape.
TEST_F(CsvFile, RefusesWhatItCannotRead) {
    // "Şeker" as Windows-1254 writes it.
    const std::string cp1254 =
        "\xDE"
        "eker";
    const struct {
        const char* name;
        std::string bytes;
        std::string error;
    } cases[] = {
        {"not UTF-8 in the third record", "ad\nUn\n" + cp1254 + "\n",
         "CSV satırı okunamadı: 3. kayıt UTF-8 değil — dosyayı UTF-8 olarak kaydedin"},
        {"not UTF-8 in the header", "Ad," + cp1254 + "\nUn,1\n",
         "CSV başlık satırı okunamadı: 1. kayıt UTF-8 değil — dosyayı UTF-8 olarak kaydedin"},
    };
    for (const auto& c : cases) {
        auto got = read_csv_rows(write(c.bytes));
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error().full(), c.error) << c.name;
    }
    auto open_quote = read_csv_rows(write("ad\n\"Un\n"));
    ASSERT_FALSE(open_quote);
    // Only the start of the message is fixed, up to the record number; the same goes for the
    // missing file below, where the path must appear.
    EXPECT_EQ(open_quote.error().full().rfind("CSV satırı okunamadı: 2. kayıt", 0), 0U) << open_quote.error().full();

    auto missing = read_csv_rows(dir_ / "yok.csv");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().full().rfind("CSV dosyası okunamadı: " + (dir_ / "yok.csv").string() + ": ", 0), 0U);
}

TEST_F(CsvFile, SizeLimitIsTestedBeforeOpening) {
    std::string bytes = "ad\n";
    // Fills up to one byte below the limit, and the closing line break then makes the file exactly
    // kMaxCsvBytes long. That size must still be accepted, as a header and one long record.
    bytes.append(kMaxCsvBytes - bytes.size() - 1, 'x');
    bytes += '\n';
    auto at_limit = read_csv_rows(write(bytes));
    ASSERT_TRUE(at_limit) << at_limit.error().full();
    EXPECT_EQ(at_limit->rows.size(), 1U);

    // One byte more than the accepted file.
    const fs::path over = write(bytes + "y");
    fs::permissions(over, fs::perms::none);  // were it opened, the text would be another
    auto refused = read_csv_rows(over);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().full(), "Dosya çok büyük (10MB üst sınır) — daha küçük bir dosyaya bölün");
}

// Blanks around the name are trimmed, inner blanks and hyphens become underscores, and Turkish
// letters go to plain ones. The exception is the dotted capital İ, which becomes "i" plus a
// combining dot (the bytes CC 87), so that key is not equal to "isim".
TEST(CsvHeader, FoldsToKeys) {
    const struct {
        const char* header;
        const char* key;
    } cases[] = {
        {" Stok Adı ", "stok_adi"},
        {"Min-Stok", "min_stok"},
        {"Menü Ürün", "menu_urun"},
        {"İsim", "i\xCC\x87sim"},
        {"ISIM", "isim"},
        {"ÇÖÜĞŞ", "cougs"},
        {"Stok Miktarı", "stok_miktari"},
        {"qty_per_unit", "qty_per_unit"},
    };
    for (const auto& c : cases) EXPECT_EQ(fold_csv_header(c.header), c.key) << c.header;
}

// Empty text reads as 0, and a single comma serves as the decimal sign. Grouped digits such as
// "1.234,56" are refused instead of guessed at. A leading minus is allowed for "-5", but "-=1"
// counts as a formula. Values beyond the range of a double, infinities and NaN are refused, and
// messages quote the text with its blanks.
TEST(CsvNumber, ReadsPlainDecimalsOnly) {
    const struct {
        const char* text;
        std::optional<double> want;
        const char* error = "";
    } cases[] = {
        {"", 0.0},
        {"  ", 0.0},
        {"1,5", 1.5},
        {" 2.5 ", 2.5},
        {"-5", -5.0},
        {"1e3", 1000.0},
        {"0,004", 0.004},
        {"=1", std::nullopt, "sayı alanı formül içeremez: '=1'"},
        {"+5", std::nullopt, "sayı alanı formül içeremez: '+5'"},
        {"@x", std::nullopt, "sayı alanı formül içeremez: '@x'"},
        {" -=1", std::nullopt, "sayı alanı formül içeremez: ' -=1'"},
        {"1.234,56", std::nullopt, "geçersiz sayı: '1.234,56'"},
        {"1 000", std::nullopt, "geçersiz sayı: '1 000'"},
        {"inf", std::nullopt, "geçersiz sayı: 'inf'"},
        {"nan", std::nullopt, "geçersiz sayı: 'nan'"},
        {"-", std::nullopt, "geçersiz sayı: '-'"},
        {"1e999", std::nullopt, "geçersiz sayı: '1e999'"},
        {"12kg", std::nullopt, "geçersiz sayı: '12kg'"},
    };
    for (const auto& c : cases) {
        auto got = parse_csv_number(c.text);
        if (c.want) {
            ASSERT_TRUE(got) << c.text << ": " << got.error().full();
            EXPECT_DOUBLE_EQ(*got, *c.want) << c.text;
        } else {
            ASSERT_FALSE(got) << c.text;
            EXPECT_EQ(got.error().full(), c.error);
        }
    }
}

// Each case's values, or its error text.
template <class Cases, class Parse>
void expect_rows(const Cases& cases, Parse parse) {
    // The case tables are arrays of unnamed structs, so the template relies on their member names:
    // name, row, want and error. An empty want means that the row must be refused with exactly
    // that error.
    for (const auto& c : cases) {
        auto got = parse(c.row);
        if (c.want) {
            ASSERT_TRUE(got) << c.name << ": " << got.error().full();
            EXPECT_EQ(*got, *c.want) << c.name;
        } else {
            ASSERT_FALSE(got) << c.name;
            EXPECT_EQ(got.error().full(), c.error) << c.name;
        }
    }
}

// Columns may come under several names, and the first alias present decides: an empty "ad" is an
// error even when "isim" has a value. The quantity is rounded to two decimals, so "2,345" gives
// 2.35, and it may be negative. The unit is put in lower case and falls back to "adet" when
// missing or empty; an empty threshold means none, not 0.
TEST(CsvStockRow, ValuesOrTheRowsError) {
    const struct {
        const char* name;
        CsvRow row;
        std::optional<StockCsvRow> want;
        const char* error = "";
    } cases[] = {
        {"all columns",
         {{"ad", " Un "}, {"birim", "Kg"}, {"miktar", "2,345"}, {"min", "1"}},
         StockCsvRow{"Un", "kg", 2.35, 1}},
        {"defaults", {{"isim", "Tuz"}}, StockCsvRow{"Tuz", "adet", 0, std::nullopt}},
        {"empty unit and threshold",
         {{"name", "Su"}, {"unit", ""}, {"low", " "}, {"qty", "-5"}},
         StockCsvRow{"Su", "adet", -5, std::nullopt}},
        {"first alias wins even empty", {{"ad", ""}, {"isim", "Un"}}, std::nullopt, "ad boş olamaz"},
        {"no name column", {{"miktar", "1"}}, std::nullopt, "ad boş olamaz"},
        {"unknown unit",
         {{"ad", "Un"}, {"birim", "kilo"}},
         std::nullopt,
         R"(geçersiz birim: 'kilo' (izinli: ["adet", "kg", "gr", "lt", "ml", "paket", "kutu", "porsiyon"]))"},
        {"formula quantity",
         {{"ad", "Un"}, {"miktar", "=SUM(A1)"}},
         std::nullopt,
         "sayı alanı formül içeremez: '=SUM(A1)'"},
        {"bad threshold", {{"ad", "Un"}, {"esik", "x"}}, std::nullopt, "geçersiz sayı: 'x'"},
    };
    expect_rows(cases, &parse_stock_csv_row);
}

// Amounts are not rounded here: 0.004 at two decimals would become 0 and lose the ingredient. A
// missing or empty amount reads as 0 and fails the positive check, whose message shows the parsed
// number, so "-1,5" appears as -1.5.
TEST(CsvRecipeRow, ValuesOrTheRowsError) {
    const struct {
        const char* name;
        CsvRow row;
        std::optional<RecipeCsvRow> want;
        const char* error = "";
    } cases[] = {
        {"grams in kg kept as read",
         {{"urun", " Tost "}, {"malzeme", "Peynir"}, {"miktar", "0,004"}},
         RecipeCsvRow{"Tost", "Peynir", 0.004}},
        {"english headers",
         {{"product", "Tost"}, {"ingredient", "Ekmek"}, {"qty_per_unit", "2"}},
         RecipeCsvRow{"Tost", "Ekmek", 2}},
        {"no menu item", {{"stok", "Ekmek"}, {"miktar", "1"}}, std::nullopt, "ürün adı boş olamaz"},
        {"no stock item", {{"urun", "Tost"}, {"miktar", "1"}}, std::nullopt, "stok kalemi adı boş olamaz"},
        {"no amount column", {{"urun", "Tost"}, {"stok", "Ekmek"}}, std::nullopt, "miktar pozitif olmalı: 0"},
        {"empty amount", {{"urun", "Tost"}, {"stok", "Ekmek"}, {"qty", ""}}, std::nullopt, "miktar pozitif olmalı: 0"},
        {"negative",
         {{"urun", "Tost"}, {"stok", "Ekmek"}, {"qty", "-1,5"}},
         std::nullopt,
         "miktar pozitif olmalı: -1.5"},
        {"formula",
         {{"urun", "Tost"}, {"stok", "Ekmek"}, {"qty", "+1"}},
         std::nullopt,
         "sayı alanı formül içeremez: '+1'"},
    };
    expect_rows(cases, &parse_recipe_csv_row);
}

}  // namespace
}  // namespace tavolin::stock
