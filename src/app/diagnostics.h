#pragma once
// The diagnostic bundle for support: one ZIP with a description of the
// system, the settings, the running DAWs and the end of the log. It never
// holds a project, sample or audio file, and every path in it is shortened
// so that the folder names below the user's profile or a drive stay private.

#include <QDateTime>
#include <QList>
#include <QString>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>

#include "models.h"

class QWidget;

namespace nolu::app {

using TextByDaw = std::map<QString, QString>;

// A failure of writing the bundle. text() is what the export shows the user
// (Vietnamese, naming what failed; the system's own words may follow it);
// what() is the same text in UTF-8.
class DiagnosticError : public std::runtime_error {
  public:
    explicit DiagnosticError(const QString& text);
    const QString& text() const { return text_; }

  private:
    QString text_;
};

// The text that stands for everything hidden.
QString hidden_marker();

// One path shortened to its anchor and last name: C:\Users\An\Music\Projects
// becomes C:\…\Projects, a relative path …/Projects. Never fails: a path that
// cannot be taken apart becomes "[đã ẩn]".
QString _redact_path(const QString& path);

// Every path inside `text` shortened (the home folder becomes %USERPROFILE%,
// then the folders below it, below a drive or below a root become "…").
// `home` is the user's home folder; absent: home_folder().
QString _redact_text(const std::optional<QString>& text,
                     const std::optional<QString>& home = std::nullopt);

// Writes the bundle to `destination`, replacing a file there, and gives the
// destination. `created` is the local time written into it (invalid: now).
// Every failure except reading the log throws DiagnosticError; the work
// folder is removed in every case.
std::filesystem::path create_diagnostic_bundle(
    const std::filesystem::path& destination, const AppConfig& config,
    const QList<RunningDaw>& running, const std::optional<TextByDaw>& status = std::nullopt,
    const std::optional<TextByDaw>& detail = std::nullopt, const QDateTime& created = {});

// What the export writes, taken after the user chose the file.
struct DiagnosticSnapshot {
    AppConfig config;
    QList<RunningDaw> running;
    TextByDaw status;
    TextByDaw detail;
};

// The export as the user runs it: proposes a file name in the home folder,
// asks for the file through user_prompts(), writes the bundle and reports
// success or the error in a message box. Never throws.
void export_diagnostic_bundle(QWidget* parent, const QDateTime& local_now,
                              const std::function<DiagnosticSnapshot()>& snapshot);

// The chosen name with ".zip" as its extension (report.txt -> report.zip).
QString with_zip_extension(const QString& path);

}  // namespace nolu::app
