/*
 * Turns free text into a usable file name and builds the target path for an unsaved project.
 * make_untitled_target joins the prefix with a timestamp, cleans it with safe_name, then checks
 * the disk and adds "_2", "_3" and so on until the path is free.
 */
#include "naming.h"

#include <system_error>

#include "text_util.h"

namespace nolu {

namespace fs = std::filesystem;

QString safe_name(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool reserved = u == u'<' || u == u'>' || u == u':' || u == u'"' || u == u'/' ||
                              u == u'\\' || u == u'|' || u == u'?' || u == u'*' || u < 0x20;
        out.append(reserved ? QChar(u'_') : c);
    }
    out = out.trimmed();
    qsizetype start = 0, end = out.size();
    while (start < end && out[start] == u'.') ++start;
    while (end > start && out[end - 1] == u'.') --end;
    // Dots are stripped after trimming, so " ..a.. " becomes "..a.." and then "a".
    out = out.mid(start, end - start);
    // 120 characters (code points, so a surrogate pair is never cut).
    qsizetype units = 0;
    for (int chars = 0; units < out.size() && chars < 120; ++chars)
        units += (out[units].isHighSurrogate() && units + 1 < out.size()) ? 2 : 1;
    out.truncate(units);
    if (out.isEmpty()) return QStringLiteral("Untitled");
    return out;
}

fs::path make_untitled_target(const fs::path& root, const QString& folder_name,
                              const QString& prefix, const QString& extension,
                              const std::optional<QDateTime>& when) {
    const QDateTime stamp_time = when.value_or(QDateTime::currentDateTime());
    const QString stamp = stamp_time.toString(QStringLiteral("yyyyMMdd_HHmmss"));
    const QString base = safe_name(prefix + u'_' + stamp);
    const fs::path folder = root / to_path(folder_name) / to_path(base);
    fs::path candidate = folder / to_path(base + extension);
    std::error_code ec;
    // If exists fails, it sets ec and returns false, so the loop stops at the current candidate.
    for (int n = 2; fs::exists(candidate, ec); ++n)
        candidate = folder / to_path(base + u'_' + QString::number(n) + extension);
    return candidate;
}

}  // namespace nolu
