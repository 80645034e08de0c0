/*
 * Runs a read-only check of the backup store on a worker thread while the dialog shows progress
 * and then the verdict. start_check makes a shared Run and starts the thread and a polling timer.
 * The thread stores progress under Run's mutex, sets `done` and queues finish_check to the GUI
 * thread, while poll_progress copies the latest figures to the bar. finish_check joins the thread,
 * keeps the report and passes it to show_report, which colours the verdict and fills a tree of
 * findings per project whose rows carry a folder to open. A non-null run_ means a check is
 * running: it blocks a second start and drives the buttons.
 */
#include "ui/store_check_dialog.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStringList>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <atomic>
#include <exception>
#include <mutex>

#include "logging_setup.h"
#include "text_util.h"
#include "theme.h"
#include "ui/background_task.h"
#include "ui/restore_dialog.h"
#include "windows/winapi.h"

namespace nolu::ui {

namespace fs = std::filesystem;
using backup::StoreCheckFinding;
using backup::StoreCheckProgress;
using backup::StoreCheckReport;

namespace {

// The thread only overwrites the latest progress, and the GUI reads it at most ten times a second,
// so a fast callback never floods the event queue.
constexpr int kPollMs = 100;
// The bar's steps: bytes are too many for an int.
constexpr int kBarSteps = 1000;

// Divides by 2^20: 100663296 bytes gives "96.0", 1572864 gives "1.5".
QString megabytes(std::uint64_t bytes) {
    return QString::number(static_cast<double>(bytes) / 1048576.0, 'f', 1);
}

// Rows show only the last path component; the full path goes in the row's tooltip.
QString file_name(const fs::path& path) {
    return to_qstring(path.filename());
}

}  // namespace

// What the GUI thread and the checking thread share for one check.
struct StoreCheckDialog::Run {
    // Set by the GUI thread and read by check_store through options.cancel.
    std::atomic<bool> cancel{false};
    // Set by the thread once `report` or `error` is final; finish_check ignores the queued call
    // until then.
    std::atomic<bool> done{false};
    std::mutex mutex;
    StoreCheckProgress progress;  // under `mutex`
    bool walked = false;          // under `mutex`: the totals are known
    StoreCheckReport report;      // the thread's, until `done`
    // Holds whatever the check threw; it is read only after `done` is set and the thread is
    // joined.
    std::exception_ptr error;
};

QString store_check_progress_text(const StoreCheckProgress& p) {
    return QStringLiteral("%1/%2 bản sao · %3/%4 MB")
        .arg(p.files_done)
        .arg(p.files_total)
        .arg(megabytes(p.bytes_done), megabytes(p.bytes_total));
}

// Example: 10 copies, 8 intact, 0 damaged, 2 missing sidecars gives "Không có bản sao nào bị hỏng:
// 8/10 bản sao nguyên vẹn. Cần xem lại: 2 bản sao thiếu file thông tin."
QString store_check_summary(const StoreCheckReport& r) {
    QStringList others;
    if (r.missing_sidecars != 0)
        others << QStringLiteral("%1 bản sao thiếu file thông tin").arg(r.missing_sidecars);
    if (r.unusable_sidecars != 0)
        others << QStringLiteral("%1 bản sao có file thông tin không đọc được")
                      .arg(r.unusable_sidecars);
    if (r.orphan_sidecars != 0)
        others << QStringLiteral("%1 file thông tin không còn bản sao").arg(r.orphan_sidecars);
    if (r.leftover_temporaries != 0)
        others << QStringLiteral("%1 file tạm còn sót lại").arg(r.leftover_temporaries);

    QString text;
    // A cancelled check counts only the copies it finished reading (intact plus damaged), not all
    // copies.
    if (r.cancelled) {
        text = QStringLiteral(
                   "Đã hủy kiểm tra. Trong %1 bản sao đã đọc xong: %2 nguyên vẹn, %3 "
                   "bị hỏng.")
                   .arg(r.intact + r.damaged)
                   .arg(r.intact)
                   .arg(r.damaged);
    } else if (r.copies == 0 && others.isEmpty()) {
        // Returns at once, because there is nothing to list for review.
        return QStringLiteral("Kho sao lưu chưa có bản sao nào.");
    } else if (r.damaged == 0 && r.copies == r.intact) {
        text = QStringLiteral("Tất cả %1 bản sao đều nguyên vẹn.").arg(r.copies);
    } else if (r.damaged == 0) {
        text = QStringLiteral("Không có bản sao nào bị hỏng: %1/%2 bản sao nguyên vẹn.")
                   .arg(r.intact)
                   .arg(r.copies);
    } else {
        text = QStringLiteral("%1/%2 bản sao bị hỏng, %3 bản sao nguyên vẹn.")
                   .arg(r.damaged)
                   .arg(r.copies)
                   .arg(r.intact);
    }
    if (!others.isEmpty())
        text += QStringLiteral(" Cần xem lại: %1.").arg(others.join(QStringLiteral(", ")));
    return text;
}

QString store_check_finding_text(const StoreCheckFinding& f) {
    const QString name = file_name(f.path);
    switch (f.kind) {
        case StoreCheckFinding::Kind::damaged:
            // A copy that could not be read shows the read error, not a hash mismatch.
            if (f.unreadable)
                return QStringLiteral("Không đọc được: %1 — %2").arg(name, from_utf8(f.error));
            return QStringLiteral("Bị hỏng: %1 — nội dung không khớp mã SHA-256 đã ghi").arg(name);
        case StoreCheckFinding::Kind::missing_sidecar:
            return QStringLiteral("Thiếu file thông tin: %1 — không có gì để đối chiếu").arg(name);
        case StoreCheckFinding::Kind::unusable_sidecar:
            return QStringLiteral("File thông tin không đọc được hoặc thiếu mã SHA-256: %1")
                .arg(name);
        case StoreCheckFinding::Kind::orphan_sidecar:
            return QStringLiteral("File thông tin không còn bản sao: %1").arg(name);
        case StoreCheckFinding::Kind::leftover_temporary:
            return QStringLiteral("File tạm còn sót lại: %1 (%2 MB)").arg(name, megabytes(f.size));
    }
    // Reached only for a kind outside the cases above, and gives the bare name.
    return name;
}

StoreCheckDialog::StoreCheckDialog(const fs::path& root, QWidget* parent)
    : QDialog(parent), autosave_root(root), theme_mode_(parent_theme_mode(parent)) {
    setWindowTitle(QStringLiteral("Kiểm tra bản sao"));
    setAccessibleName(QStringLiteral("Kiểm tra bản sao"));
    setMinimumSize(560, 420);
    const QScreen* where = screen();
    resize(fitted_size(
        QSize(720, 520),
        where != nullptr ? std::optional<QSize>(where->availableGeometry().size()) : std::nullopt));

    auto* layout = new QVBoxLayout(this);

    auto* intro = new QLabel(QStringLiteral("Tool đọc lại từng bản sao và so với mã SHA-256 đã "
                                            "ghi khi sao lưu. Việc kiểm tra chỉ đọc, không thay "
                                            "đổi hay xóa file nào."),
                             this);
    intro->setWordWrap(true);
    intro->setAccessibleName(QStringLiteral("Giới thiệu"));
    layout->addWidget(intro);

    status_label = new QLabel(this);
    status_label->setAccessibleName(QStringLiteral("Trạng thái"));
    layout->addWidget(status_label);

    progress_bar = new QProgressBar(this);
    progress_bar->setAccessibleName(QStringLiteral("Tiến độ kiểm tra"));
    progress_bar->setTextVisible(false);
    layout->addWidget(progress_bar);

    progress_label = new QLabel(this);
    progress_label->setAccessibleName(QStringLiteral("Số bản sao và dung lượng đã kiểm tra"));
    layout->addWidget(progress_label);

    summary_label = new QLabel(this);
    summary_label->setObjectName(QStringLiteral("storeCheckSummary"));
    summary_label->setAccessibleName(QStringLiteral("Kết quả"));
    summary_label->setWordWrap(true);
    summary_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    summary_label->hide();
    layout->addWidget(summary_label);

    results_tree = new QTreeWidget(this);
    results_tree->setAccessibleName(QStringLiteral("Vấn đề theo project"));
    results_tree->setHeaderHidden(true);
    results_tree->setColumnCount(1);
    results_tree->setTextElideMode(Qt::ElideMiddle);
    results_tree->setRootIsDecorated(true);
    results_tree->setUniformRowHeights(true);
    results_tree->header()->setStretchLastSection(true);
    results_tree->hide();
    // The list takes the spare height when it is there; while the check
    // runs (no list yet) the stretch below keeps the texts together at the top.
    layout->addWidget(results_tree, 1000);
    layout->addStretch(1);

    auto* row = new QHBoxLayout();
    open_folder_button = new QPushButton(QStringLiteral("Mở &thư mục"), this);
    open_folder_button->setAccessibleName(QStringLiteral("Mở thư mục của mục đã chọn"));
    again_button = new QPushButton(QStringLiteral("Kiểm tra &lại"), this);
    again_button->setAccessibleName(QStringLiteral("Kiểm tra lại"));
    row->addWidget(open_folder_button);
    row->addStretch();
    row->addWidget(again_button);
    layout->addLayout(row);

    auto* box = new QDialogButtonBox(this);
    cancel_button = new QPushButton(QStringLiteral("&Hủy"), this);
    cancel_button->setAccessibleName(QStringLiteral("Hủy kiểm tra"));
    close_button = new QPushButton(QStringLiteral("Đó&ng"), this);
    close_button->setAccessibleName(QStringLiteral("Đóng"));
    box->addButton(cancel_button, QDialogButtonBox::ActionRole);
    box->addButton(close_button, QDialogButtonBox::RejectRole);
    // No button becomes the dialog's default, so Enter is not taken by a focused button.
    for (QPushButton* b : {open_folder_button, again_button, cancel_button, close_button})
        b->setAutoDefault(false);
    layout->addWidget(box);

    poll_timer_ = new QTimer(this);
    poll_timer_->setInterval(kPollMs);

    connect(poll_timer_, &QTimer::timeout, this, &StoreCheckDialog::poll_progress);
    connect(cancel_button, &QPushButton::clicked, this, &StoreCheckDialog::cancel_check);
    connect(again_button, &QPushButton::clicked, this, &StoreCheckDialog::start_check);
    connect(open_folder_button, &QPushButton::clicked, this,
            &StoreCheckDialog::open_selected_folder);
    connect(results_tree, &QTreeWidget::itemActivated, this,
            &StoreCheckDialog::open_selected_folder);
    connect(results_tree, &QTreeWidget::currentItemChanged, this,
            &StoreCheckDialog::update_buttons);
    // Escape also ends in reject, so both stop a running check first.
    connect(box, &QDialogButtonBox::rejected, this, &StoreCheckDialog::reject);

    // The check starts as soon as the dialog is built, before it is shown.
    start_check();
}

StoreCheckDialog::~StoreCheckDialog() {
    // The thread holds its own share of Run, so the flag stays valid while it winds down.
    if (run_) run_->cancel = true;
    // The reads stop at the next block; the thread is gone before the
    // members it reports into.
    if (worker_.joinable()) worker_.join();
}

void StoreCheckDialog::start_check() {
    // Only one check at a time. again_button is disabled while one runs, and this guard also
    // covers direct calls.
    if (run_) return;
    // Normally finish_check has already joined. Assigning to a still-joinable std::thread would
    // call std::terminate.
    if (worker_.joinable()) worker_.join();
    auto run = std::make_shared<Run>();
    run_ = run;
    // report() stays empty until the new check ends.
    report_.reset();
    results_tree->clear();
    results_tree->hide();
    summary_label->hide();
    progress_bar->show();
    progress_label->show();
    progress_bar->setRange(0, 0);  // busy until the walk knows the totals
    status_label->setText(QStringLiteral("Đang liệt kê các bản sao…"));
    progress_label->clear();

    const fs::path root = autosave_root;
    // The thread uses its own copies of `run` and `root`, never run_ or autosave_root. It uses
    // `this` only to queue finish_check.
    worker_ = std::thread([run, root, this] {
        backup::StoreCheckOptions options;
        options.cancel = &run->cancel;
        // Runs on the checking thread. The first call sets `walked`, which makes poll_progress
        // leave the busy bar.
        options.on_progress = [run](const StoreCheckProgress& p) {
            std::lock_guard lock(run->mutex);
            run->progress = p;
            run->walked = true;
        };
        try {
            run->report = backup::check_store(root, options);
        } catch (...) {
            run->error = std::current_exception();
        }
        run->done = true;
        // Queued to the dialog: dropped with it if it is gone by then.
        QMetaObject::invokeMethod(
            this, [this] { finish_check(); }, Qt::QueuedConnection);
    });
    poll_timer_->start();
    update_buttons();
}

// Only raises the flag. The thread still finishes and finish_check reports the partial result as
// cancelled.
void StoreCheckDialog::cancel_check() {
    if (!run_) return;
    run_->cancel = true;
    status_label->setText(QStringLiteral("Đang dừng kiểm tra…"));
    cancel_button->setEnabled(false);
}

void StoreCheckDialog::poll_progress() {
    if (!run_) return;
    StoreCheckProgress p;
    bool walked = false;
    {
        std::lock_guard lock(run_->mutex);
        p = run_->progress;
        walked = run_->walked;
    }
    // Until the walk reports totals, the bar stays in busy mode and the texts stay as they are.
    if (!walked) return;
    // After a cancel, the "stopping" text set by cancel_check stays instead of being overwritten.
    if (!run_->cancel) status_label->setText(QStringLiteral("Đang đọc lại các bản sao…"));
    progress_bar->setRange(0, kBarSteps);
    // Share is by bytes: 96 of 512 MB gives 0.1875, so the bar shows 187 of 1000. No files at all
    // gives a full bar; files with zero bytes give an empty one.
    const double share =
        p.bytes_total == 0 ? (p.files_total == 0 ? 1.0 : 0.0)
                           : static_cast<double>(p.bytes_done) / static_cast<double>(p.bytes_total);
    progress_bar->setValue(static_cast<int>(share * kBarSteps));
    progress_label->setText(store_check_progress_text(p));
}

void StoreCheckDialog::finish_check() {
    // Tolerates a queued call that arrives when no run is live.
    if (!run_ || !run_->done) return;
    // One last read, so the progress label shows the final counts.
    poll_progress();
    poll_timer_->stop();
    // The thread has already set `done` and queued this call, so the join waits only for its exit.
    if (worker_.joinable()) worker_.join();
    // The local keeps the Run alive; with run_ empty, running() is false before update_buttons.
    std::shared_ptr<Run> run = std::move(run_);
    run_.reset();
    // A thrown check still leaves a report, marked cancelled, so report() and check_finished
    // agree. The message replaces the summary, which stays hidden.
    if (run->error) {
        StoreCheckReport failed;
        failed.cancelled = true;
        report_ = failed;
        status_label->setText(
            QStringLiteral("Không kiểm tra được kho sao lưu: %1").arg(error_text(run->error)));
        progress_bar->hide();
        update_buttons();
        emit check_finished();
        return;
    }
    report_ = std::move(run->report);
    show_report(*report_);
    update_buttons();
    emit check_finished();
}

void StoreCheckDialog::show_report(const StoreCheckReport& r) {
    status_label->setText(r.cancelled ? QStringLiteral("Đã hủy kiểm tra.")
                                      : QStringLiteral("Đã kiểm tra xong."));
    progress_bar->hide();

    // Any mode other than "light", including none, uses the dark palette.
    const bool light = theme_mode_ == QLatin1String("light");
    const PaletteTable& palette = light ? LIGHT_PALETTE : DARK_PALETTE;
    // Any damaged copy gives red; otherwise all_intact() gives green; anything left to review,
    // such as orphan sidecars, gives amber.
    const char* role = r.damaged != 0 ? "red" : (r.all_intact() ? "green" : "amber");
    summary_label->setText(store_check_summary(r));
    summary_label->setStyleSheet(
        QStringLiteral("QLabel#storeCheckSummary { background: %1; border: 1px solid %2; "
                       "border-left: 4px solid %2; border-radius: 8px; padding: 8px 10px; "
                       "font-weight: 600; color: %3; }")
            .arg(palette_color(palette, "card"), palette_color(palette, role),
                 palette_color(palette, "text")));
    summary_label->show();

    results_tree->clear();
    for (const backup::ProjectCheck& project : r.projects) {
        // Projects without findings get no row, so a clean store shows no list at all.
        if (project.findings.empty()) continue;
        QString label = from_utf8(project.source);
        if (label.isEmpty()) {
            // lexically_relative yields an empty path when the folder cannot be expressed under
            // the root; the full folder is shown then.
            const fs::path shown = project.folder.lexically_relative(autosave_root);
            label = QDir::toNativeSeparators(to_qstring(shown.empty() ? project.folder : shown));
        }
        auto* top = new QTreeWidgetItem(results_tree);
        top->setText(0, QStringLiteral("%1 — %2/%3 bản sao nguyên vẹn")
                            .arg(label)
                            .arg(project.intact)
                            .arg(project.copies));
        top->setToolTip(0, to_qstring(project.folder));
        // A project row opens the project's own folder.
        top->setData(0, FOLDER_ROLE, to_qstring(project.folder));
        for (const StoreCheckFinding& finding : project.findings) {
            auto* item = new QTreeWidgetItem(top);
            item->setText(0, store_check_finding_text(finding));
            item->setToolTip(0, to_qstring(finding.path));
            // A finding row opens the folder that holds the file, not the file itself.
            item->setData(0, FOLDER_ROLE, to_qstring(finding.path.parent_path()));
        }
        top->setExpanded(true);
    }
    // The list appears only with rows. The first finding is selected so "Mở thư mục" works at
    // once; without rows, focus goes to close_button.
    results_tree->setVisible(results_tree->topLevelItemCount() > 0);
    if (results_tree->topLevelItemCount() > 0) {
        QTreeWidgetItem* first = results_tree->topLevelItem(0);
        results_tree->setCurrentItem(first->childCount() > 0 ? first->child(0) : first);
        results_tree->setFocus();
    } else {
        close_button->setFocus();
    }
}

std::optional<fs::path> StoreCheckDialog::selected_folder() const {
    const QTreeWidgetItem* item = results_tree->currentItem();
    // A hidden list, during a check or when there is nothing to show, counts as no selection.
    if (item == nullptr || results_tree->isHidden()) return std::nullopt;
    return to_path(item->data(0, FOLDER_ROLE).toString());
}

void StoreCheckDialog::open_selected_folder() {
    const std::optional<fs::path> folder = selected_folder();
    if (!folder) return;
    try {
        // A failure is only logged and the dialog stays as it is.
        win::open_in_explorer(*folder);
    } catch (const std::exception& error) {
        app_logger().warning(QStringLiteral("Could not open %1: %2")
                                 .arg(to_qstring(*folder), QString::fromUtf8(error.what())));
    }
}

void StoreCheckDialog::update_buttons() {
    const bool busy = running();
    cancel_button->setVisible(busy);
    // run_ is dereferenced only when busy, because && short-circuits.
    cancel_button->setEnabled(busy && !run_->cancel);
    again_button->setEnabled(!busy);
    open_folder_button->setEnabled(!busy && selected_folder().has_value());
}

// Without a run, cancel_check does nothing. With WA_DeleteOnClose the dialog is then deleted, and
// its destructor joins the thread.
void StoreCheckDialog::reject() {
    // Closing while the check runs stops it; the thread ends with the dialog.
    cancel_check();
    QDialog::reject();
}

StoreCheckDialog* open_store_check_dialog(QWidget* parent, const fs::path& autosave_root) {
    if (parent != nullptr) {
        // Only dialogs parented directly to `parent` are considered.
        for (StoreCheckDialog* open :
             parent->findChildren<StoreCheckDialog*>(QString(), Qt::FindDirectChildrenOnly)) {
            // Only a visible dialog for the same root is reused; another root opens a second
            // dialog.
            if (open->autosave_root == autosave_root && open->isVisible()) {
                open->raise();
                open->activateWindow();
                return open;
            }
        }
    }
    auto* dialog = new StoreCheckDialog(autosave_root, parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    return dialog;
}

}  // namespace nolu::ui
