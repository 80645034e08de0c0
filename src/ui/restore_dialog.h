#pragma once
// The restore dialog: the user picks one version copy from the backup store
// and restores it over the project it was copied from ("Khôi phục về file
// gốc") or to a file of their choosing ("Khôi phục tới…"). A project that a
// DAW has open is never overwritten while it is open: the dialog asks whether
// the DAW should be asked to close, or whether the version goes to a new
// file beside it.
//
// The copies are listed under their projects, the projects open in a DAW
// first, each copy with its size and kind; a search narrows the list as the
// user types. Enter or a double-click on a copy restores it.
//
// The store walk and the restore itself run off the GUI thread (see
// background_task.h); every question and outcome box goes through
// user_prompts(), so the flows are tested with scripted answers.
//
// A store can hold a hundred thousand copies, and each copy's source is in
// a sidecar of its own: reading them all takes far longer than the walk.
// So the list shows every copy as soon as the walk has ordered the store,
// with the sources of its first rows; a helper thread then reads the other
// sources, those of the rows in view first, and they appear as they come.

#include <QDialog>
#include <QSize>
#include <QString>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "backup/backup.h"
#include "file_system.h"
#include "ui/restore_model.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace nolu::ui {

class RestorePreviewer;
class RestoreRowReader;

// Tells whether a running DAW has that project open.
using ProjectOpenChecker = std::function<bool(const std::filesystem::path&)>;
// Asks the DAW that has the project open to close normally and waits up to
// the time-out in seconds; true when it closed (or no DAW had it open).
using ProjectCloseRequester = std::function<bool(const std::filesystem::path&, double)>;
// The projects open in a DAW now; their copies are listed first.
using OpenProjectsLister = std::function<std::vector<std::filesystem::path>()>;
// Shows a folder in the system's file manager.
using FolderOpener = std::function<void(const std::filesystem::path&)>;

class RestoreDialog : public QDialog {
    Q_OBJECT

  public:
    // `parent` is the main window; its colour mode picks the dialog's panel
    // colours (dark without one). An absent checker means "never open"; an
    // absent requester means a DAW can never be asked to close. Without a
    // lister the projects open now are found from the sources the list reads.
    RestoreDialog(const std::filesystem::path& backup_root, QWidget* parent = nullptr,
                  ProjectOpenChecker is_project_open = {}, ProjectCloseRequester close_project = {},
                  OpenProjectsLister open_projects = {});
    ~RestoreDialog() override;

    // Seconds the dialog gives a DAW to close a project.
    static constexpr double CLOSE_TIMEOUT_SECONDS = 20.0;

    // The path of the copy in the current entry.
    std::optional<std::filesystem::path> selected_backup() const;

    // "light" or "dark": the mode the panels were coloured for.
    const QString& theme_mode() const { return theme_mode_; }

    const std::filesystem::path backup_root;

    QLineEdit* search_edit = nullptr;
    RestoreList* list_widget = nullptr;
    // Stands in for the list when it shows nothing, saying why.
    QLabel* empty_label = nullptr;
    // What the copy chosen holds and what changed since the one before it.
    QLabel* detail_label = nullptr;
    QPushButton* refresh_button = nullptr;
    QPushButton* restore_original_button = nullptr;
    QPushButton* restore_button = nullptr;
    QPushButton* close_button = nullptr;
    QLabel* guide_panel = nullptr;
    QLabel* scope_note = nullptr;

    // Shows the destination folder after a restore; the system's file
    // manager unless replaced.
    FolderOpener open_folder;

    // The full path each copy entry carries as its data.
    static constexpr int PATH_ROLE = RestoreListModel::PATH_ROLE;

    // Rows whose sources are read before reload() returns.
    static constexpr int FIRST_ROWS = 50;
    // Sources handed over at a time.
    static constexpr int SOURCES_PER_BATCH = 200;
    // A search over more copies than this waits for a pause in the typing.
    static constexpr int INSTANT_SEARCH_ROWS = 20000;
    static constexpr int SEARCH_PAUSE_MS = 150;
    // The second line of a row whose source is still being read.
    static const QString SOURCE_PENDING;

    // Rows of the last reload() are still being added.
    bool loading() const { return loading_; }
    // Some listed rows still wait for their source.
    bool reading_sources() const { return reading_sources_; }

    // One row of the list, as the helper thread reads it: `name_from` is
    // where the file name starts in `path`; an empty `source` means the
    // copy has no known source.
    using Row = RestoreRow;

    // The text the detail area shows with no copy chosen, and while one is
    // being read.
    static const QString DETAIL_NONE;
    static const QString DETAIL_READING;

  signals:
    // Every copy of the last reload() is in the list.
    void list_loaded();
    // Every row shows its source.
    void sources_loaded();

  public slots:
    void reload();
    void update_buttons();
    void restore_original();
    void restore_selected();
    // What Enter and a double-click on a copy do: over the project file when
    // the copy knows it, else to a chosen file.
    void restore_current();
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
    void apply_search();
    void preview_current();
    void show_list_state();
    bool eventFilter(QObject* watched, QEvent* event) override;

    // What the GUI thread and the helper thread of one reload share. Each
    // reload gets its own, so a batch of an abandoned one is never added.
    struct LoadState {
        std::atomic<bool> stop{false};
        // The first row in view, when the helper should read there next.
        std::atomic<long long> wanted{-1};
    };
    // The helper thread's part of a reload: the sources of the rows after
    // the first ones.
    struct Sidecar {
        int row;
        QString source;
        std::uint8_t marks;
    };
    void read_sources(const backup::BackupListing& copies, RestoreRowReader& reader,
                      const std::vector<int>& order, const std::shared_ptr<LoadState>& load);
    void add_sources(const std::vector<Sidecar>& sources);
    void report_rows_in_view();
    void stop_loading();

    ProjectOpenChecker is_project_open_;
    ProjectCloseRequester close_project_;
    OpenProjectsLister open_projects_;
    QString theme_mode_;
    QTimer* search_timer_ = nullptr;
    RestorePreviewer* previewer_ = nullptr;
    QString previewed_;  // the copy the detail area is about

    std::thread loader_;
    std::shared_ptr<LoadState> load_;
    bool loading_ = false;
    bool reading_sources_ = false;
};

// Makes the row of each copy that the walk listed: its time as the walk
// read it and, when asked, the source its sidecar records. The rows of one
// project share one text of their source.
class RestoreRowReader {
  public:
    // The row of the listing's copy `i`.
    RestoreDialog::Row row(const backup::BackupListing& listing, std::size_t i, bool with_source);
    // The recorded source of the listing's copy `i`; empty when none.
    QString source(const backup::BackupListing& listing, std::size_t i);
    // The source and the sidecar's marks of the listing's copy `i`.
    std::pair<QString, std::uint8_t> sidecar(const backup::BackupListing& listing, std::size_t i);

  private:
    std::unordered_map<std::string, QString> sources_;
    backup::StampTimes times_;
    // The folder of the last sidecar read: the rows of one project follow
    // each other, and their sidecars open relative to it.
    fsys::Folder folder_;
    std::basic_string<std::filesystem::path::value_type> folder_path_;
    bool folder_tried_ = false;
};
// Every row of the store with its source, newest first: all that the dialog
// reads, in one call.
std::vector<RestoreDialog::Row> read_restore_rows(const std::filesystem::path& backup_root);
// "dd/MM/yyyy HH:mm:ss" in local time.
QString restore_list_time(std::int64_t saved_at_ns);

// `wanted`, made smaller where the screen's work area (less a window frame)
// is smaller; unchanged without a work area. Laptops at 125 % scaling have
// about 1093 x 574 logical pixels of work area.
QSize fitted_size(const QSize& wanted, const std::optional<QSize>& work_area);

// The colour mode of a dialog's parent: the main window's mode ("light" or
// "dark", compared after lower-casing); "dark" for no parent or any other value.
QString parent_theme_mode(const QWidget* parent);

}  // namespace nolu::ui
