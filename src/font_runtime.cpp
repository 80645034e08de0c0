/*
 * Picks and installs the process-wide application font. `_choose_font_family` maps case-folded
 * installed names to their installed spelling and resolves the default family, then each fallback,
 * through that map. `configure_application_font` applies the result to the current application
 * font, changes the size only when needed, and installs it with `QGuiApplication::setFont`.
 */
#include "font_runtime.h"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHash>
#include <cmath>

#include "text_util.h"

namespace nolu {

QString _choose_font_family(const QString& default_family, const QStringList& installed) {
    QHash<QString, QString> by_folded;
    for (const QString& family : installed) {
        const QString key = casefold(family);
        // When several installed names fold alike, the first one listed is kept.
        if (!by_folded.contains(key)) by_folded.insert(key, family);
    }
    if (!default_family.isEmpty()) {
        const auto it = by_folded.constFind(casefold(default_family));
        if (it != by_folded.constEnd()) return it.value();
    }
    for (const char* fallback : _FALLBACK_FAMILIES) {
        const auto it = by_folded.constFind(casefold(QString::fromUtf8(fallback)));
        if (it != by_folded.constEnd()) return it.value();
    }
    // With an empty default and no fallback installed, this returns an empty string.
    return default_family;
}

QString configure_application_font(QGuiApplication* app, double point_size) {
    (void)app;  // the font is process-wide; the object only has to exist
    QFont font = QGuiApplication::font();
    const QString family = _choose_font_family(font.family(), QFontDatabase::families());
    // An empty result keeps the font's current family.
    if (!family.isEmpty()) font.setFamily(family);

    const double current = font.pointSizeF();
    // A size given in pixels reads back as -1, so `current <= 0` forces the point size.
    if (current <= 0 || std::abs(current - point_size) > 0.01) font.setPointSizeF(point_size);

    font.setHintingPreference(QFont::PreferDefaultHinting);
    font.setStyleStrategy(QFont::PreferAntialias);

    QGuiApplication::setFont(font);
    return family;
}

}  // namespace nolu
