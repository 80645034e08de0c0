#pragma once
// Helpers the two readers share: names trimmed and capped, lists capped.

#include <QSet>
#include <QString>
#include <algorithm>
#include <vector>

#include "preview/project_preview.h"

namespace nolu::preview::detail {

// A name as the preview shows it: control characters gone, blanks trimmed,
// at most PREVIEW_MAX_NAME_CHARS characters (never half a surrogate pair).
inline QString clean_name(const QString& raw) {
    QString out;
    out.reserve(std::min<qsizetype>(raw.size(), PREVIEW_MAX_NAME_CHARS));
    for (qsizetype i = 0; i < raw.size(); ++i) {
        QChar c = raw.at(i);
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) c = u' ';
        // Half a surrogate pair (FL Studio's UTF-16 is not checked) would not
        // survive UTF-8: it shows as the replacement character at once.
        if (c.isHighSurrogate() && i + 1 < raw.size() && raw.at(i + 1).isLowSurrogate()) {
            out.append(c);
            c = raw.at(++i);
        } else if (c.isSurrogate()) {
            c = QChar(QChar::ReplacementCharacter);
        }
        out.append(c);
        if (out.size() >= PREVIEW_MAX_NAME_CHARS + 1) break;
    }
    out = out.trimmed();
    if (out.size() > PREVIEW_MAX_NAME_CHARS) {
        qsizetype cut = PREVIEW_MAX_NAME_CHARS;
        if (out.at(cut - 1).isHighSurrogate()) --cut;
        out.truncate(cut);
        out = out.trimmed();
    }
    return out;
}

inline void add_name(std::vector<QString>& list, const QString& raw) {
    if (list.size() >= PREVIEW_MAX_NAMES) return;
    list.push_back(clean_name(raw));
}

// Each name once, in order of first use; empty names are left out. A file
// may name the same device millions of times, so the names seen are kept in
// a set beside the list.
class UniqueNames {
  public:
    void add(const QString& raw) {
        if (list_.size() >= PREVIEW_MAX_NAMES) return;
        QString name = clean_name(raw);
        if (name.isEmpty() || seen_.contains(name)) return;
        seen_.insert(name);
        list_.push_back(std::move(name));
    }
    std::vector<QString> take() { return std::move(list_); }

  private:
    std::vector<QString> list_;
    QSet<QString> seen_;
};

}  // namespace nolu::preview::detail
