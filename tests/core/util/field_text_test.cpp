/*
 * Exercises three text helpers: text_refusal, which gives a Turkish message when a text breaks the
 * rules of its TextKind; echoed, which rewrites a value so that it can be quoted; and
 * turkish_causes, which replaces English system and library wording. Each test holds a table of
 * rows and one loop that compares the helper's whole result with the wanted one. The loop streams
 * a label or the input, so a failing row can be told from its neighbours. No row relies on an
 * earlier one.
 */
#include "core/util/field_text.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tavolin {
namespace {

TEST(TextRefusal, EachKindHasItsBoundAndItsCharacters) {
    struct Case {
        const char* what;
        TextKind kind;
        std::string text;
        // nullopt means the text is accepted; otherwise this is the full message, which starts
        // with the label passed to text_refusal.
        std::optional<std::string> want;
    };
    // Expected for names and notes alike. Phones and client ids have their own message, which
    // lists the characters they may hold.
    const std::string control = "Alan geçersiz karakter içeriyor: kontrol ve yön karakterleri kullanılamaz";
    // Texts with a NUL are built with an explicit length, since a plain literal would end at the
    // NUL. The 1 MiB note that ends in one breaks two rules and must report its length, so the
    // bound takes precedence over the character check.
    const std::vector<Case> cases = {
        {"a Turkish name", TextKind::name, "Çağrı Öztürk", std::nullopt},
        {"a name of 120 letters", TextKind::name, std::string(120, 'a'), std::nullopt},
        {"a name of 121", TextKind::name, std::string(121, 'a'), "Alan çok uzun: en fazla 120 karakter olabilir"},
        {"120 two-byte letters", TextKind::name,
         [] {
             std::string s;
             // ş takes two bytes in UTF-8, so this is 240 bytes but 120 characters. It passes only
             // if the bound counts characters.
             for (int i = 0; i < 120; ++i) s += "ş";
             return s;
         }(),
         std::nullopt},
        {"a NUL in a name", TextKind::name, std::string("a\0b", 3), control},
        {"a line break in a name", TextKind::name, "a\nb", control},
        {"an escape in a name", TextKind::name, "a\x1b[31mb", control},
        {"a right-to-left override", TextKind::name, "abc\u202Edef", control},
        {"a bidi isolate", TextKind::name, "abc\u2066def", control},
        {"a C1 control", TextKind::name, "a\u0085b", control},
        {"not UTF-8", TextKind::name, "a\xff", "Alan geçersiz: metin UTF-8 değil"},
        {"lines in a note", TextKind::note, "birinci\nikinci\tüçüncü", std::nullopt},
        {"a NUL in a note", TextKind::note, std::string("a\0", 2), control},
        {"a note of 2001", TextKind::note, std::string(2001, 'n'), "Alan çok uzun: en fazla 2000 karakter olabilir"},
        {"2000 four-byte letters", TextKind::note,
         [] {
             std::string s;
             // Four bytes each make 8000 bytes for 2000 characters, exactly at the bound for a
             // note.
             for (int i = 0; i < 2000; ++i) s += "😀";
             return s;
         }(),
         std::nullopt},
        {"a note of 1 MiB ending in a NUL", TextKind::note, std::string(1 << 20, 'n') + '\0',
         "Alan çok uzun: en fazla 2000 karakter olabilir"},
        {"a phone", TextKind::phone, "+90 (532) 123-45-67", std::nullopt},
        {"letters in a phone", TextKind::phone, "0532 ara",
         "Alan geçersiz karakter içeriyor: yalnız rakam, boşluk ve + - ( ) kullanın"},
        {"a uuid as client id", TextKind::client_id, "5c0f6a52-3d1e-4b8f-9a27-c4e1d8b37f60", std::nullopt},
        {"a blank in a client id", TextKind::client_id, "a b",
         "Alan geçersiz karakter içeriyor: yalnız harf, rakam ve - _ . : kullanın"},
        {"a path", TextKind::path, "/home/kasa/mali", std::nullopt},
        {"a path of 1025", TextKind::path, std::string(1025, 'p'), "Alan çok uzun: en fazla 1024 karakter olabilir"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_refusal("Alan", c.text, c.kind), c.want) << c.what;
}

TEST(Echoed, CutsAndWritesControlCharactersOut) {
    struct Case {
        std::string value;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"kart", "kart"},
        {"çay ☕", "çay ☕"},
        {std::string("a\0b\n", 4), "a\\x00b\\x0A"},
        {"a\x1b[2Jb\x7f", "a\\x1B[2Jb\\x7F"},
        {std::string(100, 'x'), std::string(40, 'x') + "…"},
        // Controls beyond ASCII: a C1 line break, the line separator, and bidirectional controls that would show
        // what follows them reversed.
        {"a\u0085b", "a\\x85b"},
        {"a\u2028b", "a\\u2028b"},
        {"nakit\u202Etrak", "nakit\\u202Etrak"},
        {"x\u2066y\u200Fz", "x\\u2066y\\u200Fz"},
        // Bytes that are no character are written out, so that the quote stays UTF-8.
        {"a\xff"
         "b\xc3",
         "a\\xFFb\\xC3"},
    };
    for (const auto& c : cases) EXPECT_EQ(echoed(c.value), c.want) << c.value;
}

TEST(TurkishCauses, SystemAndLibraryWordsBecomeTurkish) {
    struct Case {
        std::string raw;
        // nullopt means that no known English phrase was found, as in the last row, which is
        // Turkish already.
        std::optional<std::string> want;
    };
    const std::vector<Case> cases = {
        {"yedek okunamadı: /tmp/x: No such file or directory", "yedek okunamadı: /tmp/x: dosya ya da klasör yok"},
        {"Query returned no rows", "kayıt bulunamadı"},
        {"attempt to write a readonly database", "veritabanı salt okunur"},
        {"kayit yazilamadi: UNIQUE constraint failed: staff.pin_hash", "kayit yazilamadi: bu kayıt zaten var"},
        {"eslestirme baslatilamadi: Failed to connect to 10.1.2.3 port 8443 after 3 ms: Couldn't connect to server",
         "eslestirme baslatilamadi: sunucuya bağlanılamadı"},
        {"cihaz: Could not resolve host: bulut.ornek", "cihaz: sunucu adı çözülemedi"},
        {"yazici baglanamadi: 127.0.0.1:9100: Connection refused",
         "yazici baglanamadi: 127.0.0.1:9100: bağlantı reddedildi"},
        {"bulut: Connection timed out after 3001 milliseconds", "bulut: zaman aşımı"},
        {"bulut: Operation timed out after 10000 milliseconds with 0 bytes received", "bulut: zaman aşımı"},
        {"usb: No such device or address", "usb: aygıt ya da adres yok"},
        {"usb: Device or resource busy", "usb: aygıt meşgul"},
        {"yazici yazma hatasi: Transport endpoint is not connected", "yazici yazma hatasi: bağlantı kurulu değil"},
        {"kasiyer bulunamadı: 4", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(turkish_causes(c.raw), c.want) << c.raw;
}

}  // namespace
}  // namespace tavolin
