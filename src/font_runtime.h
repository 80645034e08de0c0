#pragma once
// The one application font, fixed before any widget exists. Style rules set
// only sizes and weights, never a family, so Vietnamese text renders with a
// single family everywhere.

#include <QString>
#include <QStringList>
#include <array>

class QGuiApplication;

namespace nolu {

// Tried in this order when the default family is not installed.
inline const std::array<const char*, 4> _FALLBACK_FAMILIES = {
    "Segoe UI", "Segoe UI Variable Text", "Arial", "Tahoma"};

inline constexpr double DEFAULT_UI_POINT_SIZE = 9.5;

// Sets the application font — the default family when installed, else the
// first installed fallback, else the default family unchanged; the point
// size `point_size` unless the default is already within 0.01 of it — and
// gives the family chosen. Call right after the application object exists.
QString configure_application_font(QGuiApplication* app,
                                   double point_size = DEFAULT_UI_POINT_SIZE);

// The family choice on its own: `default_family` in the form `installed`
// writes it when it is installed (compared case-insensitively), else the
// first installed fallback, else `default_family` as it was.
QString _choose_font_family(const QString& default_family, const QStringList& installed);

}  // namespace nolu
