#pragma once
// The dialog in which the user confirms that a project is completed and
// chooses how many of its ordinary copies stay after the FINAL copy: it
// shows what the store holds for the project and how much the choice frees.
// The dialog itself changes nothing; the completion flow (app/completion.h)
// acts on an accepted dialog.

#include <QDialog>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;

namespace nolu::ui {

// Size text for the dialog: "0.0 B", "1.5 KB", "20.0 GB" (units of 1,024;
// negative counts as 0; TB is the largest unit).
QString _format_bytes(std::int64_t size);

class CompleteProjectDialog : public QDialog {
    Q_OBJECT

  public:
    CompleteProjectDialog(const std::filesystem::path& source,
                          const std::filesystem::path& backup_root, QWidget* parent = nullptr);

    // 3, 5, or -1 for "Giữ toàn bộ".
    int keep_recent() const;

    const std::filesystem::path source;
    const std::filesystem::path backup_root;

    QLabel* project_label = nullptr;
    QLabel* summary = nullptr;
    QComboBox* keep_combo = nullptr;
    QLabel* estimate = nullptr;
    QPushButton* confirm_button = nullptr;
    QPushButton* cancel_button = nullptr;

    // Every copy of the project that the store lists (protected ones too),
    // and its total size.
    std::int64_t copy_count() const { return copy_count_; }
    std::int64_t total_bytes() const { return total_bytes_; }
    // Sizes of the ordinary copies, newest first.
    const std::vector<std::int64_t>& ordinary_sizes() const { return ordinary_sizes_; }

  public slots:
    void _update_estimate();
    void reject() override;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void elide_project_name();

    std::int64_t copy_count_ = 0;
    std::int64_t total_bytes_ = 0;
    std::vector<std::int64_t> ordinary_sizes_;
};

}  // namespace nolu::ui
