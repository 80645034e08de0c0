#pragma once
// The first-run dialog: the user picks (or creates, in the system's picker)
// the folder under which projects and their backup copies live. The program
// never proposes a folder of its own.

#include <QDialog>
#include <QIcon>
#include <QString>

#include "models.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace nolu::ui {

class FirstRunDialog : public QDialog {
    Q_OBJECT

public:
    // `config` is the process's shared settings record; only an accepted
    // dialog writes into it (`autosave_root`, `first_run_complete`).
    FirstRunDialog(AppConfig& config, const QIcon& icon, const QString& logo_path,
                   QWidget* parent = nullptr);

    // Read-only field with the chosen folder.
    QLineEdit* folder_edit = nullptr;
    QPushButton* choose_button = nullptr;  // "Chọn / tạo thư mục"
    QPushButton* quit_button = nullptr;    // "Thoát tool"
    QPushButton* save_button = nullptr;    // "Lưu thiết lập"
    QLabel* logo_label = nullptr;

public slots:
    void choose_folder();
    void validate_and_accept();

private:
    AppConfig& config_;
};

// The form in which a chosen folder is stored: separators of the running
// system, repeated and trailing separators removed.
QString normalized_folder_text(const QString& folder);

}  // namespace nolu::ui
