#include "app/dialog_links.h"

#include "app/shell.h"

namespace nolu::app {

// These flows are built separately; until they are linked in, their entries
// do nothing.

void show_restore_dialog(const std::filesystem::path&, QWidget*,
                         std::function<bool(const std::filesystem::path&)>,
                         std::function<bool(const std::filesystem::path&, double)>) {}

void run_complete_project(Shell&, const QString&) {}

void run_completion_suggestion(Shell&, const QString&, const QString&, int) {}

void run_diagnostic_export(Shell&) {}

void run_update_check(Shell&, bool) {}

}  // namespace nolu::app
