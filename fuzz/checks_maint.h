#pragma once
// Properties of the maintenance texts on arbitrary input: release versions,
// the update manifest and the diagnostic redaction. Kept apart from checks.h
// because they need the application library. Empty text: every property held.

#include <QByteArray>
#include <QString>
#include <string>

#include "app/diagnostics.h"
#include "app/update.h"

namespace nolu::fuzz {

inline std::string check_maint(const std::string& bytes) {
    const QByteArray raw(bytes.data(), static_cast<qsizetype>(bytes.size()));
    const QString text = QString::fromUtf8(raw);

    // Release versions: every parsed version equals itself, and the order
    // is antisymmetric between the two halves of the input.
    const qsizetype half = text.size() / 2;
    const auto a = app::parse_release_version(text.left(half));
    const auto b = app::parse_release_version(text.mid(half));
    const auto sign = [](int v) { return (v > 0) - (v < 0); };
    for (const auto* v : {&a, &b})
        if (*v && app::compare_release_versions(**v, **v) != 0)
            return "a version does not equal itself";
    if (a && b &&
        sign(app::compare_release_versions(*a, *b)) != -sign(app::compare_release_versions(*b, *a)))
        return "version order is not antisymmetric";

    // The manifest: an answer or an UpdateError, nothing else.
    try {
        const app::UpdateInfo info = app::parse_update_manifest(raw, QStringLiteral("1.0.0"));
        if (info.available && info.version.isEmpty()) return "an update without a version";
    } catch (const app::UpdateError&) {
    }

    // Redaction never fails, whatever the text.
    (void)app::_redact_path(text);
    (void)app::_redact_text(text, QStringLiteral("C:\\Users\\An"));
    return {};
}

}  // namespace nolu::fuzz
