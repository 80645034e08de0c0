#pragma once
// "Kiểm tra bản sao": reads every copy of the backup store again and says,
// per project, which copies no longer match their sidecar and what else an
// interrupted write left behind. The check only reads; it runs on its own
// threads while the dialog shows files and megabytes done, and "Hủy" stops
// it. A problem's folder opens in File Explorer from the list.

#include <QDialog>
#include <QString>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "backup/store_check.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace nolu::ui {

class StoreCheckDialog : public QDialog {
    Q_OBJECT

  public:
    // Starts the check at once. `parent`'s colour mode picks the verdict's
    // colours (dark without one).
    explicit StoreCheckDialog(const std::filesystem::path& autosave_root,
                              QWidget* parent = nullptr);
    ~StoreCheckDialog() override;

    const std::filesystem::path autosave_root;

    // While the check runs.
    bool running() const { return static_cast<bool>(run_); }
    // The last finished (or cancelled) check.
    const std::optional<backup::StoreCheckReport>& report() const { return report_; }
    // The folder the selected row stands for; absent without a selection.
    std::optional<std::filesystem::path> selected_folder() const;

    QLabel* status_label = nullptr;
    QProgressBar* progress_bar = nullptr;
    QLabel* progress_label = nullptr;
    QLabel* summary_label = nullptr;
    QTreeWidget* results_tree = nullptr;
    QPushButton* open_folder_button = nullptr;
    QPushButton* again_button = nullptr;
    QPushButton* cancel_button = nullptr;
    QPushButton* close_button = nullptr;

    // The folder each result row carries as its data.
    static constexpr int FOLDER_ROLE = Qt::UserRole;

  signals:
    // A check ended, finished or cancelled; report() holds it.
    void check_finished();

  public slots:
    void start_check();
    void cancel_check();
    void open_selected_folder();
    void reject() override;

  private:
    struct Run;
    void poll_progress();
    void finish_check();
    void show_report(const backup::StoreCheckReport& report);
    void update_buttons();

    QString theme_mode_;
    std::shared_ptr<Run> run_;
    std::thread worker_;
    QTimer* poll_timer_ = nullptr;
    std::optional<backup::StoreCheckReport> report_;
};

// The verdict's first line: "Tất cả N bản sao đều nguyên vẹn." or what went
// wrong, in counts.
QString store_check_summary(const backup::StoreCheckReport& report);
// One row of a project's problems.
QString store_check_finding_text(const backup::StoreCheckFinding& finding);
// "12/64 bản sao · 96.0/512.0 MB"
QString store_check_progress_text(const backup::StoreCheckProgress& progress);

// Opens the dialog over `parent`, or brings forward the one already open
// there; it deletes itself when closed. The check starts at once.
StoreCheckDialog* open_store_check_dialog(QWidget* parent,
                                          const std::filesystem::path& autosave_root);

}  // namespace nolu::ui
