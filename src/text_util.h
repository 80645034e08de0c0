#pragma once
// Text helpers shared by every module: Unicode case handling through ICU and
// the single place where QString and std::filesystem::path meet.

#include <QString>
#include <filesystem>
#include <string>
#include <string_view>

namespace nolu {

// Full Unicode case folding (e.g. "ß" -> "ss"), for case-insensitive matching.
QString casefold(const QString& text);
// Lower-casing with the root locale's full mapping.
QString lower_root(const QString& text);
// Per-character (simple) lower-casing, locale independent; this is what an
// invariant-locale lower-case mapping does to path text.
QString lower_invariant(const QString& text);
// Case-insensitive equality by full case folding.
bool equals_casefold(const QString& a, const QString& b);

// QString <-> filesystem path, without loss on either system: UTF-16 on
// Windows; on POSIX UTF-8 with each byte that is not UTF-8 kept as a lone
// surrogate U+DC80..U+DCFF.
std::filesystem::path to_path(const QString& text);
QString to_qstring(const std::filesystem::path& path);

// QString <-> UTF-8 std::string.
std::string to_utf8(const QString& text);
QString from_utf8(std::string_view text);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

}  // namespace nolu
