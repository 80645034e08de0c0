/*
 * Converts text between QString, UTF-8 byte strings and std::filesystem paths, and offers
 * ICU-based case mapping for comparing names. casefold, lower_root and equals_casefold pass whole
 * strings through map_utf16, while lower_invariant maps one code point at a time. On Windows,
 * paths and QString share UTF-16 code units, so conversion just copies them. Elsewhere, to_path
 * and to_qstring encode UTF-8 by hand and carry each byte that is not valid UTF-8 as a lone
 * surrogate. They rely on is_valid_utf8 to decide which bytes those are.
 */
#include "text_util.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <QList>
#include <vector>

namespace nolu {
namespace {

// Runs one of ICU's whole-string mappings, growing the buffer once when the
// result is longer than the input (full folding can expand: "ß" -> "ss").
template <typename Fn>
QString map_utf16(const QString& text, Fn&& fn) {
    // Empty input is returned as is, without calling ICU.
    if (text.isEmpty()) return text;
    const auto* src = reinterpret_cast<const UChar*>(text.constData());
    const int32_t len = static_cast<int32_t>(text.size());
    // Twice the input plus slack covers most mappings in one call; on overflow ICU still reports
    // the needed length in n, so the retry sizes the buffer to n plus one.
    std::vector<UChar> out(static_cast<size_t>(len) * 2 + 8);
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = fn(out.data(), static_cast<int32_t>(out.size()), src, len, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.resize(static_cast<size_t>(n) + 1);
        status = U_ZERO_ERROR;
        n = fn(out.data(), static_cast<int32_t>(out.size()), src, len, &status);
    }
    // Any other ICU failure gives back the input unchanged rather than an empty string.
    if (U_FAILURE(status)) return text;
    return QString(reinterpret_cast<const QChar*>(out.data()), n);
}

}  // namespace

// Full default folding, which may lengthen the text.
QString casefold(const QString& text) {
    return map_utf16(
        text, [](UChar* dest, int32_t cap, const UChar* src, int32_t len, UErrorCode* status) {
            return u_strFoldCase(dest, cap, src, len, U_FOLD_CASE_DEFAULT, status);
        });
}

QString lower_root(const QString& text) {
    return map_utf16(
        text, [](UChar* dest, int32_t cap, const UChar* src, int32_t len, UErrorCode* status) {
            return u_strToLower(dest, cap, src, len, "", status);
        });
}

// Simple lowercasing with u_tolower maps one code point to exactly one, so unlike casefold and
// lower_root the count of code points never changes.
QString lower_invariant(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const char32_t cp : text.toUcs4()) {
        const char32_t lower = static_cast<char32_t>(u_tolower(static_cast<UChar32>(cp)));
        out.append(QString::fromUcs4(&lower, 1));
    }
    return out;
}

// Compares full folds, so STRASSE and straße are equal.
bool equals_casefold(const QString& a, const QString& b) {
    return casefold(a) == casefold(b);
}

#ifdef _WIN32

// Windows paths are UTF-16 like QString: the conversion is a copy, and any
// name the system holds (even one with an unpaired surrogate) comes back.
std::filesystem::path to_path(const QString& text) {
    return std::filesystem::path(std::wstring(reinterpret_cast<const wchar_t*>(text.constData()),
                                              static_cast<size_t>(text.size())));
}

// native() is UTF-16 here, so the code units are copied with no decoding.
QString to_qstring(const std::filesystem::path& path) {
    const std::wstring& native = path.native();
    return QString(reinterpret_cast<const QChar*>(native.data()),
                   static_cast<qsizetype>(native.size()));
}

#else

// POSIX names are bytes, nearly always UTF-8. A byte that is not part of
// valid UTF-8 becomes the lone surrogate U+DC80..U+DCFF and turns back into
// the same byte, so that a file with such a name can still be found, copied
// and restored.
std::filesystem::path to_path(const QString& text) {
    std::string out;
    out.reserve(static_cast<size_t>(text.size()) * 2);
    const char16_t* p = reinterpret_cast<const char16_t*>(text.constData());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        // A high surrogate followed by a low one is joined into one code point: D83D DE00 gives
        // 0x1F600, written below as four bytes.
        char32_t cp = p[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && p[i + 1] >= 0xDC00 && p[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (p[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xDC80 && cp <= 0xDCFF) {
            out.push_back(static_cast<char>(cp - 0xDC00));
            continue;
        }
        // Bytes per code point: under 0x80 one, under 0x800 two, under 0x10000 three, otherwise
        // four.
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return std::filesystem::path(std::move(out));
}

QString to_qstring(const std::filesystem::path& path) {
    const std::string& bytes = path.native();
    // Whole-string decoding is used only when every byte is valid.
    if (is_valid_utf8(bytes)) return from_utf8(bytes);
    QString out;
    out.reserve(static_cast<qsizetype>(bytes.size()));
    size_t i = 0;
    while (i < bytes.size()) {
        // The longest valid sequence at i, if any.
        size_t len = 0;
        // is_valid_utf8 rejects a cut-off sequence, so the first k that passes is the one complete
        // code point starting at i; a lead byte with bad continuation bytes leaves len at 0.
        for (size_t k = 1; k <= 4 && i + k <= bytes.size(); ++k) {
            if (is_valid_utf8(std::string_view(bytes).substr(i, k))) {
                len = k;
                break;
            }
        }
        if (len == 0) {
            // Only bytes 0x80..0xFF reach here, since ASCII always validates at k=1, so the result
            // stays in U+DC80..U+DCFF, which to_path maps back: 0xFF becomes U+DCFF.
            out.append(QChar(static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(bytes[i]))));
            ++i;
        } else {
            out.append(from_utf8(std::string_view(bytes).substr(i, len)));
            i += len;
        }
    }
    return out;
}

#endif

std::string to_utf8(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return std::string(utf8.constData(), static_cast<size_t>(utf8.size()));
}

// Passes an explicit length, so the view need not end in a NUL and embedded NULs are kept.
QString from_utf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Empty input counts as valid.
bool is_valid_utf8(std::string_view bytes) {
    size_t i = 0;
    const size_t n = bytes.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra;
        char32_t cp;
        // Lead bytes 110xxxxx, 1110xxxx and 11110xxx announce one, two or three continuation
        // bytes; a stray continuation byte or 0xF8 and above fails in the else.
        if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The last continuation byte sits at i+extra, so that index must be below n.
        if (i + static_cast<size_t>(extra) >= n) return false;
        // Each continuation byte must be 10xxxxxx and adds six bits: E2 82 AC builds 0x20AC.
        for (int k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(bytes[i + static_cast<size_t>(k)]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) ||
            (extra == 3 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        // Reached only after the range checks; C0 80 (0 in two bytes), ED A0 80 (0xD800) and F4 90
        // 80 80 (0x110000) all fail before this.
        i += static_cast<size_t>(extra) + 1;
    }
    return true;
}

}  // namespace nolu
