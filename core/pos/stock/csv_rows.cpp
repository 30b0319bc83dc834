/*
 * Reads a CSV file into rows keyed by folded header names, and turns such rows into typed stock or
 * recipe rows. libcsv calls on_field and on_record, which gather trimmed records in a Collector;
 * read_csv_rows then takes the first record as the headers and maps the rest onto them. The row
 * parsers look cells up under several accepted header names, written in the form fold_csv_header
 * produces, and send numbers through parse_csv_number.
 */
#include "core/pos/stock/csv_rows.hpp"

#include <csv.h>
#include <fmt/format.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <system_error>
#include <utility>

#include "core/util/json.hpp"
#include "core/util/money.hpp"
#include "core/util/text.hpp"

namespace tavolin::stock {
namespace {

constexpr std::string_view kNotUtf8 = "UTF-8 değil — dosyayı UTF-8 olarak kaydedin";

// The records as the parser hands them over, with the first bad record's number.
struct Collector {
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> current;
    std::size_t bad_record = 0;  // 1-based; 0 when every record is UTF-8
};

void on_field(void* data, std::size_t len, void* out) {
    auto& c = *static_cast<Collector*>(out);
    c.current.emplace_back(data ? static_cast<const char*>(data) : "", data ? len : 0);
}

void on_record(int, void* out) {
    auto& c = *static_cast<Collector*>(out);
    // The fields are moved out before the early returns, so a dropped blank line leaves nothing
    // behind for the next record.
    std::vector<std::string> fields = std::move(c.current);
    c.current.clear();
    // A line of blanks only is a blank line too.
    if (fields.size() == 1 && trim(fields[0]).empty()) return;
    if (fields.empty()) return;
    for (auto& f : fields) {
        // Checked on the bytes as read, before trimming. The record is not stored yet, hence the
        // plus one: with two records kept, a bad third gives 3. Dropped blank lines are not
        // counted.
        if (c.bad_record == 0 && !is_valid_utf8(f)) c.bad_record = c.records.size() + 1;
        f = trim(f);
    }
    c.records.push_back(std::move(fields));
}

std::string read_failure(std::size_t record, std::string_view what) {
    return fmt::format("{}: {}. kayıt {}", record == 1 ? "CSV başlık satırı okunamadı" : "CSV satırı okunamadı", record,
                       what);
}

// The field of the first alias present in the row, even when empty.
const std::string* lookup(const CsvRow& row, std::initializer_list<std::string_view> aliases) {
    // The order of the aliases decides, not that of the columns. The pointer returned leads into
    // the row, so it must not outlive it.
    for (auto alias : aliases) {
        if (auto it = row.find(std::string(alias)); it != row.end()) return &it->second;
    }
    return nullptr;
}

}  // namespace

Result<CsvRows> read_csv_rows(const std::filesystem::path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return fail(fmt::format("CSV dosyası okunamadı: {}: {}", path.string(), ec.message()));
    if (size > kMaxCsvBytes) return fail("Dosya çok büyük (10MB üst sınır) — daha küçük bir dosyaya bölün");

    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) return fail(fmt::format("CSV açılamadı: {}: {}", path.string(), std::strerror(errno)));
    std::string bytes;
    bytes.resize(size);
    const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file.get());
    if (std::ferror(file.get())) return fail(fmt::format("CSV açılamadı: {}: {}", path.string(), std::strerror(errno)));
    // fread can return less than the size asked for earlier if the file has shrunk; without the
    // cut the parser would see trailing zero bytes.
    bytes.resize(got);

    std::string_view text = bytes;
    // A UTF-8 byte order mark would otherwise stay attached to the first header and keep it from
    // matching an alias.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);

    csv_parser parser;
    // Strict mode reports misplaced quotes as errors, and CSV_STRICT_FINI makes csv_fini fail when
    // the file ends inside a quoted field.
    if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI) != 0) return fail("CSV açılamadı: ayrıştırıcı başlatılamadı");
    // The parser grows its field buffer by this much at a time; by its small default a 10 MB field costs tens of
    // thousands of reallocations, each a copy where realloc cannot grow in place.
    csv_set_blk_size(&parser, text.size() + 1);
    Collector c;
    // csv_parse stops short on an error, so the byte count is compared. csv_fini must follow a
    // full parse: it delivers the last record when the file has no final newline.
    const std::size_t used = csv_parse(&parser, text.data(), text.size(), on_field, on_record, &c);
    const bool parsed = used == text.size() && csv_fini(&parser, on_field, on_record, &c) == 0;
    const int error = parsed ? 0 : csv_error(&parser);
    csv_free(&parser);
    if (!parsed) {
        // A strict parse refuses only quotes out of place; anything else is the reader's own text.
        return fail(read_failure(c.records.size() + 1, error == CSV_EPARSE ? "tırnak işaretleri hatalı"
                                                                           : std::string_view(csv_strerror(error))));
    }
    if (c.bad_record != 0) return fail(read_failure(c.bad_record, kNotUtf8));

    CsvRows out;
    if (c.records.empty()) return out;
    for (const auto& h : c.records.front()) out.headers.push_back(fold_csv_header(h));
    out.rows.reserve(c.records.size() - 1);
    for (std::size_t r = 1; r < c.records.size(); ++r) {
        const auto& fields = c.records[r];
        CsvRow row;
        // A short row lacks its last columns, which lookup then reports as absent; cells beyond
        // the headers are dropped. If two headers fold to the same key, the later column wins.
        const std::size_t n = std::min(fields.size(), out.headers.size());
        for (std::size_t i = 0; i < n; ++i) row[out.headers[i]] = fields[i];
        out.rows.push_back(std::move(row));
    }
    return out;
}

std::string fold_csv_header(std::string_view header) {
    // Lowering first means the table below needs only small letters. "Stok Adı" becomes "stok
    // adı", then the blank turns into "_" and the "ı" into "i", which gives the alias "stok_adi".
    const std::string lower = to_lower_root(trim(header));

    std::string out;
    out.reserve(lower.size());
    for (std::size_t i = 0; i < lower.size();) {
        const unsigned char b = static_cast<unsigned char>(lower[i]);
        if (b == ' ' || b == '-') {
            out += '_';
            ++i;
            continue;
        }
        if (b < 0x80 || i + 1 >= lower.size()) {
            out += lower[i++];
            continue;
        }
        static constexpr std::pair<std::string_view, char> kTurkish[] = {{"ç", 'c'}, {"ö", 'o'}, {"ü", 'u'},
                                                                         {"ğ", 'g'}, {"ı", 'i'}, {"ş", 's'}};
        const std::string_view rest = std::string_view(lower).substr(i);
        bool replaced = false;
        for (const auto& [from, to] : kTurkish) {
            if (rest.starts_with(from)) {
                out += to;
                i += from.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) out += lower[i++];
    }
    return out;
}

Result<double> parse_csv_number(std::string_view field) {
    std::string t = trim(field);
    // An empty cell counts as 0, so a caller that must tell empty from zero has to check first, as
    // parse_stock_csv_row does for the threshold.
    if (t.empty()) return 0.0;
    if (t[0] == '=' || t[0] == '+' || t[0] == '@' || t.starts_with("-=")) {
        return fail(fmt::format("sayı alanı formül içeremez: '{}'", field));
    }
    // The comma is a decimal mark, not a thousands separator: "1,5" is 1.5, while "1.234,5"
    // becomes "1.234.5" and is refused at the second dot.
    for (char& ch : t) {
        if (ch == ',') ch = '.';
    }
    // Only plain decimals: from_chars alone would take "inf" and "nan".
    std::size_t i = t[0] == '-' ? 1 : 0;
    std::size_t digits = 0;
    auto skip_digits = [&] {
        std::size_t n = 0;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++n;
        return n;
    };
    digits += skip_digits();
    if (i < t.size() && t[i] == '.') {
        ++i;
        digits += skip_digits();
    }
    // Digits on one side of the dot are enough: ".5" and "5." pass, "." does not. An exponent
    // needs digits of its own, so "1e" is refused.
    bool ok = digits > 0;
    if (ok && i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        ok = skip_digits() > 0;
    }
    double v = 0;
    if (ok && i == t.size()) {
        // The right form is not enough: "1e999" passes the scan but is out of range for a double,
        // and from_chars reports that.
        auto [end, err] = std::from_chars(t.data(), t.data() + t.size(), v);
        ok = err == std::errc() && end == t.data() + t.size();
    } else {
        ok = false;
    }
    if (!ok) return fail(fmt::format("geçersiz sayı: '{}'", field));
    return v;
}

Result<StockCsvRow> parse_stock_csv_row(const CsvRow& row) {
    StockCsvRow out;
    const std::string* name = lookup(row, {"ad", "isim", "name", "stok", "stok_adi"});
    out.name = name ? trim(*name) : std::string();
    if (out.name.empty()) return fail("ad boş olamaz");

    const std::string* unit = lookup(row, {"birim", "unit"});
    const std::string written = unit ? trim(*unit) : std::string();
    if (written.empty()) {
        out.unit = "adet";
    } else {
        // Folded like a header, so "KG" is compared as "kg"; the error quotes the text as written.
        out.unit = fold_csv_header(written);
        bool known = false;
        for (auto u : kStockUnits) known = known || out.unit == u;
        if (!known) {
            return fail(
                fmt::format(R"(geçersiz birim: '{}' (izinli: ["{}"]))", written, fmt::join(kStockUnits, "\", \"")));
        }
    }

    const std::string* qty = lookup(row, {"miktar", "qty", "stok_miktari"});
    auto q = parse_csv_number(qty ? *qty : std::string_view("0"));
    if (!q) return fail(std::move(q.error()));
    // Adding 0.0 turns a negative zero, as from "-0", into plain zero, so no sign is kept.
    out.qty = round2(*q) + 0.0;

    const std::string* low = lookup(row, {"min_uyari", "min", "esik", "min_stok", "low"});
    // An absent or blank cell leaves the threshold unset, while a written "0" sets it to 0.
    if (low && !trim(*low).empty()) {
        auto l = parse_csv_number(*low);
        if (!l) return fail(std::move(l.error()));
        out.low_threshold = round2(*l) + 0.0;
    }
    return out;
}

Result<RecipeCsvRow> parse_recipe_csv_row(const CsvRow& row) {
    RecipeCsvRow out;
    const std::string* menu = lookup(row, {"urun", "product", "menu", "menu_urun"});
    out.menu_item = menu ? trim(*menu) : std::string();
    if (out.menu_item.empty()) return fail("ürün adı boş olamaz");
    const std::string* stock = lookup(row, {"stok_kalemi", "stok", "malzeme", "stock", "ingredient"});
    out.stock_item = stock ? trim(*stock) : std::string();
    if (out.stock_item.empty()) return fail("stok kalemi adı boş olamaz");
    const std::string* qty = lookup(row, {"miktar", "qty", "qty_per_unit"});
    // A missing or empty quantity reads as 0, as in a stock row, but here the check below refuses
    // it.
    auto q = parse_csv_number(qty ? *qty : std::string_view("0"));
    if (!q) return fail(std::move(q.error()));
    // Kept as read, as a recipe set by hand is: 4 g in kg is 0.004.
    if (!(*q > 0)) return fail(fmt::format("miktar pozitif olmalı: {}", json::format_double_plain(*q + 0.0)));
    out.qty_per_unit = *q;
    return out;
}

}  // namespace tavolin::stock
