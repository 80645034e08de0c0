#pragma once
// User prompts for tests: answers come from a queue that the test fills
// beforehand, and every box and picker that was shown is recorded.
//
// With the queue empty a message box counts as closed without a button
// (-1) and a picker as cancelled (empty string); `unanswered()` counts
// those, so a test can tell that a prompt it did not expect came up.

#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <vector>

#include "ui/user_prompts.h"

namespace nolu::test {

class ScriptedPrompts : public ui::UserPrompts {
public:
    enum class Kind { Message, Directory, OpenFile, SaveFile };

    struct Asked {
        Kind kind = Kind::Message;
        ui::PromptIcon icon = ui::PromptIcon::NoIcon;
        QString title;  // a picker's caption
        QString text;
        QString informative_text;
        QStringList buttons;  // button texts in display order
        QString start;        // a picker's start folder or path
        QString filter;       // a file picker's filter
    };

    // Replies, consumed in order by the next prompts.
    void answer_button(const QString& text);  // press the button with this text
    void answer_index(int index);             // press the button at this index
    void answer_close();                      // close the box without a button
    void answer_path(const QString& path);    // a picker gives this path
    void answer_cancel();                     // a picker is cancelled

    const std::vector<Asked>& asked() const { return asked_; }
    const Asked& last() const { return asked_.back(); }
    QStringList titles() const;
    std::size_t pending() const { return replies_.size(); }
    int unanswered() const { return unanswered_; }
    void clear();

    // Called for every prompt after it was recorded and before it is
    // answered; lets a test change the world while the "dialog" is open.
    std::function<void(const Asked&)> on_ask;

    int message(QWidget* parent, const ui::MessageRequest& request) override;
    QString existing_directory(QWidget* parent, const QString& caption,
                               const QString& start_dir) override;
    QString open_file_name(QWidget* parent, const QString& caption, const QString& start_path,
                           const QString& filter) override;
    QString save_file_name(QWidget* parent, const QString& caption, const QString& start_path,
                           const QString& filter) override;

private:
    struct Reply {
        enum Type { Button, Index, Close, Path, Cancel } type;
        QString text;
        int index = -1;
    };

    QString pick(Kind kind, const QString& caption, const QString& start, const QString& filter);

    std::deque<Reply> replies_;
    std::vector<Asked> asked_;
    int unanswered_ = 0;
};

}  // namespace nolu::test
