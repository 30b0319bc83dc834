/*
 * Checks free text against the bound of its kind, quotes untrusted values in messages and puts
 * English failure causes into Turkish. The bounds sit in one switch that supplies the byte cap,
 * the character cap and the number named in the refusal. Text is first validated as UTF-8, then
 * decoded one code point at a time and tested by small character predicates, which the quoting
 * code shares. The Turkish wording is a separate path: two ordered tables of phrases are run over
 * a copy of the text. Nothing here keeps state between calls.
 */
#include "core/util/field_text.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "core/util/clip.hpp"
#include "core/util/text.hpp"

namespace tavolin {
namespace {

// Decodes one UTF-8 code point at `at`; -1 for an ill-formed sequence.
char32_t next_code_point(std::string_view s, std::size_t& at) {
    // `at` must lie inside `s` and point at the start of a valid sequence; both callers check the
    // UTF-8 before decoding. The lead byte gives the length and the top bits, and each following
    // byte adds six. For "ş" (C5 9F), C5 & 1F is 5, and 5 << 6 | 1F gives 0x15F; `at` moves on by
    // two.
    const auto b = static_cast<unsigned char>(s[at]);
    std::size_t len = 1;
    char32_t cp = b;
    if (b >= 0xF0) {
        len = 4;
        cp = b & 0x07;
    } else if (b >= 0xE0) {
        len = 3;
        cp = b & 0x0F;
    } else if (b >= 0xC0) {
        len = 2;
        cp = b & 0x1F;
    }
    for (std::size_t i = 1; i < len && at + i < s.size(); ++i) {
        cp = (cp << 6) | (static_cast<unsigned char>(s[at + i]) & 0x3F);
    }
    at += len;
    return cp;
}

// The Arabic letter mark, the two direction marks, the embeddings and overrides (202A to 202E) and
// the isolates (2066 to 2069). They are invisible themselves but change the order in which their
// neighbours are shown.
bool is_bidi_control(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Covers NUL and the other C0 codes, DEL with the C1 range, and the Unicode line and paragraph
// separators, which can break a line just as "\n" does.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x2028 || c == 0x2029; }

bool phone_char(char32_t c) {
    return (c >= '0' && c <= '9') || c == ' ' || c == '+' || c == '-' || c == '(' || c == ')';
}

bool client_id_char(char32_t c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_' ||
           c == '.' || c == ':';
}

// Completes a refusal already decided, so its wording has to follow the predicates: a character
// added to phone_char or client_id_char must be named here too. The default serves the kinds with
// no character list of their own.
std::string what_fits(TextKind kind) {
    switch (kind) {
        case TextKind::phone:
            return "yalnız rakam, boşluk ve + - ( ) kullanın";
        case TextKind::client_id:
            return "yalnız harf, rakam ve - _ . : kullanın";
        default:
            return "kontrol ve yön karakterleri kullanılamaz";
    }
}

}  // namespace

TextBound text_bound(TextKind kind) {
    switch (kind) {
        case TextKind::name:
            return {120, false};
        case TextKind::note:
            return {2000, true};
        case TextKind::reason:
            return {500, true};
        case TextKind::phone:
            return {32, false};
        case TextKind::client_id:
            return {128, false};
        case TextKind::path:
            return {1024, false};
    }
    // Reached only by a value outside the enumerators; it gets the one-line bound of a name.
    return {120, false};
}

std::optional<std::string> text_refusal(std::string_view label, std::string_view text, TextKind kind) {
    const TextBound bound = text_bound(kind);
    const auto too_long = [&] {
        return fmt::format("{} çok uzun: en fazla {} karakter olabilir", label, bound.max_chars);
    };
    // A character takes at most four bytes: a text longer than that is refused unread, whatever it holds.
    if (text.size() > 4 * bound.max_chars) return too_long();
    // Has to come before the loop, since next_code_point trusts the lead byte for the length of
    // the sequence.
    if (!is_valid_utf8(text)) return fmt::format("{} geçersiz: metin UTF-8 değil", label);
    std::size_t chars = 0;
    for (std::size_t at = 0; at < text.size();) {
        const char32_t c = next_code_point(text, at);
        ++chars;
        // A tab counts as a line break here, so one-line kinds refuse it as well. Bidirectional
        // controls get no such exemption in either sort of kind.
        const bool line_break = c == '\n' || c == '\r' || c == '\t';
        bool refused = is_bidi_control(c) || (is_control(c) && !(bound.multi_line && line_break));
        if (kind == TextKind::phone) refused = refused || !phone_char(c);
        if (kind == TextKind::client_id) refused = refused || !client_id_char(c);
        if (refused) return fmt::format("{} geçersiz karakter içeriyor: {}", label, what_fits(kind));
    }
    // The limit is in code points, not bytes: 40 digits pass the 128-byte cap of a phone but fail
    // here against 32. As this follows the loop, a text both too long and holding a forbidden
    // character is refused for the character. Empty text passes.
    if (chars > bound.max_chars) return too_long();
    return std::nullopt;
}

std::string echoed(std::string_view value) {
    const std::string cut = clip(value, 40);
    std::string out;
    out.reserve(cut.size());
    for (std::size_t at = 0; at < cut.size();) {
        const auto b = static_cast<unsigned char>(cut[at]);
        std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        // A stray continuation byte (80 to BF) gets length 1 and fails the first test. The size
        // test is needed because substr would quietly shorten a sequence cut off at the end.
        const bool well_formed = (b < 0x80 || len > 1) && at + len <= cut.size() && is_valid_utf8(cut.substr(at, len));
        if (!well_formed) {
            // A byte that is no character is written out too, so that what is quoted stays UTF-8.
            out += fmt::format("\\x{:02X}", b);
            // Only one byte is skipped, so the byte after a broken lead is tried as a start of its
            // own.
            ++at;
            continue;
        }
        // Decoding advances a copy, because `at` is still needed to append the original bytes.
        std::size_t next = at;
        const char32_t c = next_code_point(cut, next);
        if (is_control(c) || is_bidi_control(c)) {
            out += c < 0x100 ? fmt::format("\\x{:02X}", static_cast<unsigned>(c))
                             : fmt::format("\\u{:04X}", static_cast<unsigned>(c));
        } else {
            out.append(cut, at, len);
        }
        at += len;
    }
    return out;
}

std::optional<std::string> turkish_causes(std::string_view text) {
    // Whole causes as the system, SQLite and libcurl word them; the first that matches a part replaces it.
    static const std::array<std::pair<std::string_view, std::string_view>, 45> kCauses{{
        {"Query returned no rows", "kayıt bulunamadı"},
        {"No such file or directory", "dosya ya da klasör yok"},
        {"Permission denied", "erişim izni yok"},
        {"File name too long", "dosya adı çok uzun"},
        {"Read-only file system", "dosya sistemi salt okunur"},
        {"No space left on device", "diskte yer kalmadı"},
        {"Is a directory", "bu bir klasör"},
        {"Not a directory", "klasör değil"},
        {"File exists", "dosya zaten var"},
        {"Operation not permitted", "işleme izin verilmiyor"},
        {"Directory not empty", "klasör boş değil"},
        {"Invalid argument", "geçersiz değer"},
        {"Too many open files", "çok fazla açık dosya"},
        {"Input/output error", "disk okuma/yazma hatası"},
        {"No such device or address", "aygıt ya da adres yok"},
        {"No such device", "aygıt yok"},
        {"Device or resource busy", "aygıt meşgul"},
        {"Resource temporarily unavailable", "kaynak geçici olarak kullanılamıyor"},
        {"Cannot allocate memory", "bellek yetmedi"},
        {"Disk quota exceeded", "disk kotası doldu"},
        {"Transport endpoint is not connected", "bağlantı kurulu değil"},
        {"Software caused connection abort", "bağlantı kesildi"},
        {"Connection refused", "bağlantı reddedildi"},
        {"Connection reset by peer", "bağlantı karşı taraftan kesildi"},
        {"Broken pipe", "bağlantı koptu"},
        {"Connection timed out", "bağlantı zaman aşımına uğradı"},
        {"No route to host", "ağa ulaşılamıyor"},
        {"Network is unreachable", "ağa ulaşılamıyor"},
        {"could not resolve to any address", "adres çözülemedi"},
        {"Couldn't connect to server", "sunucuya bağlanılamadı"},
        {"Couldn't resolve host name", "sunucu adı çözülemedi"},
        {"Timeout was reached", "zaman aşımı"},
        {"Failure when receiving data from the peer", "sunucudan veri alınamadı"},
        {"Failed sending data to the peer", "sunucuya veri gönderilemedi"},
        {"Server returned nothing (no headers, no data)", "sunucu cevap vermedi"},
        {"SSL connect error", "güvenli bağlantı kurulamadı"},
        {"SSL peer certificate or SSH remote key was not OK", "sunucu sertifikası geçersiz"},
        {"attempt to write a readonly database", "veritabanı salt okunur"},
        {"database is locked", "veritabanı meşgul, tekrar deneyin"},
        {"database or disk is full", "disk dolu"},
        {"disk I/O error", "disk okuma/yazma hatası"},
        {"FOREIGN KEY constraint failed", "bağlı kayıt bulunamadı"},
        {"UNIQUE constraint failed", "bu kayıt zaten var"},
        {"NOT NULL constraint failed", "zorunlu bir değer eksik"},
        {"CHECK constraint failed", "değer kurala uymuyor"},
    }};
    std::string out(text);
    bool changed = false;
    // libcurl's detail names the address it tried; the screen gets only the Turkish cause, to the end of the line.
    // First, so that a cause inside the detail ("Connection timed out after 3001 milliseconds") goes with it.
    static const std::array<std::pair<std::string_view, std::string_view>, 7> kCurlDetail{{
        {"Failed to connect to ", "sunucuya bağlanılamadı"},
        {"Could not resolve host: ", "sunucu adı çözülemedi"},
        {"Could not resolve proxy: ", "vekil sunucu adı çözülemedi"},
        {"Connection timed out after ", "zaman aşımı"},
        {"Operation timed out after ", "zaman aşımı"},
        {"Resolving timed out after ", "zaman aşımı"},
        {"Recv failure: ", "sunucudan veri alınamadı"},
    }};
    for (const auto& [head, turkish] : kCurlDetail) {
        // The search resumes behind the inserted words, so a replacement is not scanned again by
        // the same entry. "Recv failure: Connection reset by peer" becomes just "sunucudan veri
        // alınamadı"; following lines are kept.
        for (auto at = out.find(head); at != std::string::npos; at = out.find(head, at + turkish.size())) {
            auto end = out.find('\n', at);
            if (end == std::string::npos) end = out.size();
            out.replace(at, end - at, turkish);
            changed = true;
        }
    }
    // Table order matters where one phrase begins another: "No such device or address" stands
    // before "No such device", which would otherwise match first and leave " or address" behind.
    for (const auto& [english, turkish] : kCauses) {
        for (auto at = out.find(english); at != std::string::npos; at = out.find(english, at + turkish.size())) {
            // A constraint's table and column follow it after ": "; they are no business of the screen.
            std::size_t end = at + english.size();
            // "UNIQUE constraint failed: items.name" becomes "bu kayıt zaten var". `end` may equal
            // the size of the text, which compare accepts.
            if (english.ends_with("constraint failed") && out.compare(end, 2, ": ") == 0) {
                end = out.find_first_of("\n", end);
                if (end == std::string::npos) end = out.size();
            }
            out.replace(at, end - at, turkish);
            changed = true;
        }
    }
    // None tells the caller that no phrase matched, as distinct from a translated text.
    if (!changed) return std::nullopt;
    return out;
}

}  // namespace tavolin
