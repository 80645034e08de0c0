// What changed between two versions of a project, in a few words the
// restore list can show beside a copy.

#include <QHash>
#include <cmath>

#include "preview/project_preview.h"

namespace nolu::preview {
namespace {

// Names shown one by one per direction; the rest are counted.
constexpr int kNamesShown = 3;

// Wraps the name in typographic single quotes, U+2018 and U+2019.
QString quoted(const QString& name) {
    return QStringLiteral("‘") + name + QStringLiteral("’");
}

// 120, 124.5, 128.125: no trailing zeros, at most three decimals (FL Studio
// keeps tempos to the thousandth).
QString plain_number(double v) {
    // Rounds to three decimals, then trims the zeros. 124.5 gives "124.500", then "124.5". 120
    // gives "120.000", then "120.", then "120".
    QString text = QString::number(v, 'f', 3);
    while (text.endsWith(u'0')) text.chop(1);
    if (text.endsWith(u'.')) text.chop(1);
    // A small negative value such as -0.0001 rounds to "-0.000" and trims to "-0", so it is shown
    // as "0".
    if (text == QLatin1String("-0")) text = QStringLiteral("0");
    return text;
}

bool differ(double a, double b) {
    // Differences under half a thousandth count as equal, so 120 against 120.0004 gives no line.
    return std::fabs(a - b) >= 0.0005;
}

// Callers pass only nonzero deltas. A delta of -2 gives "−2", and 3 gives "+3".
QString signed_count(int delta) {
    // U+2212, the minus sign, to match the plus in width.
    return delta > 0 ? QStringLiteral("+") + QString::number(delta)
                     : QStringLiteral("−") + QString::number(-delta);
}

// The names of `from` missing in `to`, as many times as they are missing,
// in the order of `from`.
std::vector<QString> missing(const std::vector<QString>& from, const std::vector<QString>& to) {
    // Works as a multiset difference: each name in `to` cancels one equal name in `from`. From [A,
    // A, B] minus [A], the result is [A, B]. Empty names are never reported.
    QHash<QString, int> left;
    for (const QString& name : to) ++left[name];
    std::vector<QString> out;
    for (const QString& name : from) {
        if (name.isEmpty()) continue;
        auto it = left.find(name);
        if (it != left.end() && it.value() > 0) {
            --it.value();
            continue;
        }
        out.push_back(name);
    }
    return out;
}

void list_names(std::vector<QString>& out, const std::vector<QString>& names, const QString& verb,
                const QString& noun, bool quote) {
    // Up to three names get a line each. One more line counts the rest, so five added tracks give
    // three lines plus "thêm 2 track khác".
    const int shown = std::min<int>(kNamesShown, static_cast<int>(names.size()));
    for (int i = 0; i < shown; ++i)
        out.push_back(verb + u' ' + noun + u' ' + (quote ? quoted(names[i]) : names[i]));
    const int rest = static_cast<int>(names.size()) - shown;
    if (rest > 0)
        out.push_back(verb + u' ' + QString::number(rest) + u' ' + noun + QStringLiteral(" khác"));
}

}  // namespace

// Lines come in a fixed order: tempo, meter, count, track names, plug-ins, length, title and
// saving program. A field present on only one side yields no line. An empty result means nothing
// notable differs.
std::vector<QString> describe_changes(const ProjectPreview& older, const ProjectPreview& newer) {
    std::vector<QString> out;
    if (older.tempo && newer.tempo && differ(*older.tempo, *newer.tempo))
        out.push_back(QStringLiteral("tempo ") + plain_number(*older.tempo) +
                      QStringLiteral(" → ") + plain_number(*newer.tempo));
    if (older.time_signature && newer.time_signature &&
        *older.time_signature != *newer.time_signature)
        out.push_back(QStringLiteral("đổi nhịp ") + older.time_signature->text() +
                      QStringLiteral(" → ") + newer.time_signature->text());

    // The noun follows the newer version alone, so "kênh" is used whenever it reports channels.
    const bool channels = newer.tracks.channels.has_value();
    if (const int delta = newer.tracks.total() - older.tracks.total(); delta != 0)
        out.push_back(signed_count(delta) +
                      (channels ? QStringLiteral(" kênh") : QStringLiteral(" track")));

    const std::vector<QString> added = missing(newer.track_names, older.track_names);
    const std::vector<QString> removed = missing(older.track_names, newer.track_names);
    const QString track = QStringLiteral("track");
    // One name gone and one new, with list sizes equal, reads as a rename. [Kick, Bass] to [Kick,
    // Sub] shows "đổi tên track ‘Bass’ → ‘Sub’" instead of an add and a remove.
    if (added.size() == 1 && removed.size() == 1 &&
        older.track_names.size() == newer.track_names.size()) {
        out.push_back(QStringLiteral("đổi tên track ") + quoted(removed.front()) +
                      QStringLiteral(" → ") + quoted(added.front()));
    } else {
        list_names(out, added, QStringLiteral("thêm"), track, true);
        list_names(out, removed, QStringLiteral("bỏ"), track, true);
    }

    const QString plugin = QStringLiteral("plug-in");
    // Plug-in names are listed without quotes, unlike track names.
    list_names(out, missing(newer.plugins, older.plugins), QStringLiteral("thêm"), plugin, false);
    list_names(out, missing(older.plugins, newer.plugins), QStringLiteral("bỏ"), plugin, false);

    if (older.length_beats && newer.length_beats &&
        differ(*older.length_beats, *newer.length_beats))
        out.push_back(QStringLiteral("độ dài ") + plain_number(*older.length_beats) +
                      QStringLiteral(" → ") + plain_number(*newer.length_beats) +
                      QStringLiteral(" phách"));
    if (older.title && newer.title && *older.title != *newer.title)
        out.push_back(QStringLiteral("đổi tên project ") + quoted(*older.title) +
                      QStringLiteral(" → ") + quoted(*newer.title));
    if (older.saved_by && newer.saved_by && *older.saved_by != *newer.saved_by)
        out.push_back(QStringLiteral("lưu bằng ") + *older.saved_by + QStringLiteral(" → ") +
                      *newer.saved_by);
    return out;
}

}  // namespace nolu::preview
