#pragma once
// Where the shell hands over to the flows that have their own dialogs: the
// restore dialog, the project-completion flow, the diagnostic export and the
// update check. Each is one small function, so the shell's wiring stays the
// same whichever build of those flows is linked in.

#include <QString>
#include <filesystem>
#include <functional>
#include <vector>

class QWidget;

namespace nolu::app {

class Shell;

// Opens the restore dialog modally over `parent` on the autosave root; the
// projects open in a DAW now are listed first.
void show_restore_dialog(const std::filesystem::path& root, QWidget* parent,
                         std::function<bool(const std::filesystem::path&)> is_project_open,
                         std::function<bool(const std::filesystem::path&, double)> close_project,
                         std::function<std::vector<std::filesystem::path>()> open_projects = {});

void run_complete_project(Shell& shell, const QString& key);
void run_completion_suggestion(Shell& shell, const QString& path, const QString& key, int days);
void run_diagnostic_export(Shell& shell);
void run_update_check(Shell& shell, bool silent);

}  // namespace nolu::app
