#pragma once
// The restore dialog: the user picks one version copy from the backup store
// and restores it over the project it was copied from ("Khôi phục về file
// gốc") or to a file of their choosing ("Khôi phục tới…"). A project that a
// DAW has open is never overwritten while it is open: the dialog asks whether
// the DAW should be asked to close, or whether the version goes to a new
// file beside it.
//
// The store walk and the restore itself run off the GUI thread (see
// background_task.h); every question and outcome box goes through
// user_prompts(), so the flows are tested with scripted answers.

#include <QDialog>
#include <QSize>
#include <QString>
#include <filesystem>
#include <functional>
#include <optional>

class QLabel;
class QListWidget;
class QPushButton;

namespace nolu::ui {

// Tells whether a running DAW has that project open.
using ProjectOpenChecker = std::function<bool(const std::filesystem::path&)>;
// Asks the DAW that has the project open to close normally and waits up to
// the time-out in seconds; true when it closed (or no DAW had it open).
using ProjectCloseRequester = std::function<bool(const std::filesystem::path&, double)>;

class RestoreDialog : public QDialog {
    Q_OBJECT

  public:
    // `parent` is the main window; its colour mode picks the dialog's panel
    // colours (dark without one). An absent checker means "never open"; an
    // absent requester means a DAW can never be asked to close.
    RestoreDialog(const std::filesystem::path& backup_root, QWidget* parent = nullptr,
                  ProjectOpenChecker is_project_open = {},
                  ProjectCloseRequester close_project = {});

    // Seconds the dialog gives a DAW to close a project.
    static constexpr double CLOSE_TIMEOUT_SECONDS = 20.0;

    // The path of the copy in the current entry.
    std::optional<std::filesystem::path> selected_backup() const;

    // "light" or "dark": the mode the panels were coloured for.
    const QString& theme_mode() const { return theme_mode_; }

    const std::filesystem::path backup_root;

    QListWidget* list_widget = nullptr;
    QPushButton* refresh_button = nullptr;
    QPushButton* restore_original_button = nullptr;
    QPushButton* restore_button = nullptr;
    QPushButton* close_button = nullptr;
    QLabel* guide_panel = nullptr;
    QLabel* scope_note = nullptr;

    // The full path each list entry carries as its data.
    static constexpr int PATH_ROLE = Qt::UserRole;

  public slots:
    void reload();
    void update_buttons();
    void restore_original();
    void restore_selected();
    void reject() override;

  public:
    // "close", "copy" or "cancel".
    QString _ask_open_project_action(const std::filesystem::path& target);
    // Runs one restore and reports its outcome; true on success.
    bool _restore(const std::filesystem::path& backup, const std::filesystem::path& target);

  private:
    void restore_original_unguarded();
    void restore_selected_unguarded();
    void show_unexpected(const QString& text);

    ProjectOpenChecker is_project_open_;
    ProjectCloseRequester close_project_;
    QString theme_mode_;
};

// `wanted`, made smaller where the screen's work area (less a window frame)
// is smaller; unchanged without a work area. Laptops at 125 % scaling have
// about 1093 x 574 logical pixels of work area.
QSize fitted_size(const QSize& wanted, const std::optional<QSize>& work_area);

// The colour mode of a dialog's parent: the main window's mode ("light" or
// "dark", compared after lower-casing); "dark" for no parent or any other value.
QString parent_theme_mode(const QWidget* parent);

}  // namespace nolu::ui
