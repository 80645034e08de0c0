#pragma once
// The question put to the user when a DAW holds a project that was never
// saved: save it now (and have it protected from then on) or leave it
// unprotected. Accepted means "save and protect", rejected means "skip";
// closing by the title bar or Esc counts as a skip.

#include <QDialog>
#include <QIcon>

#include "models.h"

class QLabel;
class QPushButton;

namespace nolu::ui {

class UntitledPromptDialog : public QDialog {
    Q_OBJECT

  public:
    UntitledPromptDialog(const RunningDaw& daw, const QIcon& icon, QWidget* parent = nullptr);

    const RunningDaw& daw() const { return daw_; }

    QLabel* title_label = nullptr;
    QLabel* body_label = nullptr;
    QLabel* warning_label = nullptr;
    QLabel* note_label = nullptr;
    QPushButton* skip_button = nullptr;  // "BỎ QUA, KHÔNG BẢO VỆ"
    QPushButton* save_button = nullptr;  // "LƯU VÀ BẢO VỆ PROJECT", the default

  private:
    RunningDaw daw_;
};

// The body text for a DAW's display name.
QString untitled_prompt_body(const QString& daw_name);

}  // namespace nolu::ui
