#pragma once
// Every modal question the shell's flows put to the user — message boxes and
// file or folder pickers — goes through this one interface. The program uses
// the Qt implementation; tests install a scripted one that answers from a
// queue and records what was asked.
//
// Only Qt Core types appear here, so test helpers can implement the
// interface without the widget headers.

#include <QString>
#include <QStringList>
#include <vector>

class QWidget;

namespace nolu::ui {

enum class PromptIcon { NoIcon, Information, Warning, Critical, Question };

// The role a button plays in a message box (as in QMessageBox::ButtonRole).
enum class PromptRole { Accept, Reject, Action, Destructive, Yes, No, Help };

// A button of a message box. A button with a `standard` kind is Qt's own
// (labelled by Qt, e.g. "OK"); otherwise `text` and `role` make it.
struct PromptButton {
    enum Standard { Custom, Ok, Cancel, Yes, No, Close };

    QString text;
    PromptRole role = PromptRole::Accept;
    Standard standard = Custom;

    static PromptButton custom(const QString& text, PromptRole role) {
        return PromptButton{text, role, Custom};
    }
    static PromptButton ok() { return {QStringLiteral("OK"), PromptRole::Accept, Ok}; }
    static PromptButton cancel() { return {QStringLiteral("Cancel"), PromptRole::Reject, Cancel}; }
    static PromptButton yes() { return {QStringLiteral("Yes"), PromptRole::Yes, Yes}; }
    static PromptButton no() { return {QStringLiteral("No"), PromptRole::No, No}; }
    static PromptButton close() { return {QStringLiteral("Close"), PromptRole::Reject, Close}; }

    bool operator==(const PromptButton&) const = default;
};

// One message box.
struct MessageRequest {
    PromptIcon icon = PromptIcon::NoIcon;
    QString title;
    QString text;
    QString informative_text;  // empty: none
    // In display order. Empty means a single OK button.
    std::vector<PromptButton> buttons;
    // Index into `buttons` of the default button; -1: Qt's choice.
    int default_button = -1;

    bool operator==(const MessageRequest&) const = default;
};

class UserPrompts {
  public:
    virtual ~UserPrompts() = default;

    // Shows the box modally. Gives the index of the pressed button, or -1
    // when the box was closed without one (title bar, Esc with no reject
    // button).
    virtual int message(QWidget* parent, const MessageRequest& request) = 0;

    // Folder picker for an existing directory, folders only, symbolic links
    // not resolved. Gives the chosen folder, or an empty string when
    // cancelled.
    virtual QString existing_directory(QWidget* parent, const QString& caption,
                                       const QString& start_dir) = 0;
    // File pickers. `filter` as in QFileDialog ("ZIP (*.zip)"). Empty string
    // when cancelled.
    virtual QString open_file_name(QWidget* parent, const QString& caption,
                                   const QString& start_path, const QString& filter) = 0;
    virtual QString save_file_name(QWidget* parent, const QString& caption,
                                   const QString& start_path, const QString& filter) = 0;

    // Shorthands for the plain boxes with one OK button.
    void information(QWidget* parent, const QString& title, const QString& text) {
        message(parent, {PromptIcon::Information, title, text, {}, {PromptButton::ok()}, 0});
    }
    void warning(QWidget* parent, const QString& title, const QString& text) {
        message(parent, {PromptIcon::Warning, title, text, {}, {PromptButton::ok()}, 0});
    }
    void critical(QWidget* parent, const QString& title, const QString& text) {
        message(parent, {PromptIcon::Critical, title, text, {}, {PromptButton::ok()}, 0});
    }
    // A question box; gives the index of the pressed button or -1.
    int question(QWidget* parent, const QString& title, const QString& text,
                 const std::vector<PromptButton>& buttons, int default_button = -1) {
        return message(parent, {PromptIcon::Question, title, text, {}, buttons, default_button});
    }
};

// `texts` with a mnemonic given to each one that has none ("&" before a
// letter), so Alt and that letter press the button. Each takes the first
// free letter of a word (its first letter), else any free letter after that;
// only plain Latin letters and digits count, since Alt + a letter with a
// Vietnamese mark cannot be typed. Letters already marked in `texts` and
// those in `taken` are not given again. A text with no free letter is left
// without one.
QStringList with_mnemonics(const QStringList& texts, const QString& taken = {});

// The Qt implementation: QMessageBox and QFileDialog. Buttons of its own
// texts get mnemonics by with_mnemonics, around the letters of Qt's
// standard buttons.
class QtUserPrompts : public UserPrompts {
  public:
    int message(QWidget* parent, const MessageRequest& request) override;
    QString existing_directory(QWidget* parent, const QString& caption,
                               const QString& start_dir) override;
    QString open_file_name(QWidget* parent, const QString& caption, const QString& start_path,
                           const QString& filter) override;
    QString save_file_name(QWidget* parent, const QString& caption, const QString& start_path,
                           const QString& filter) override;
};

// The process-wide prompts: the installed one, else a QtUserPrompts. GUI
// thread only.
UserPrompts& user_prompts();
// Installs `prompts` (not owned; must outlive its installation). Null goes
// back to the Qt implementation. Gives the previously installed one (null
// when it was the Qt implementation).
UserPrompts* set_user_prompts(UserPrompts* prompts);

// Installs prompts for a scope and puts the previous ones back afterwards.
class ScopedUserPrompts {
  public:
    explicit ScopedUserPrompts(UserPrompts& prompts) : previous_(set_user_prompts(&prompts)) {}
    ~ScopedUserPrompts() { set_user_prompts(previous_); }
    ScopedUserPrompts(const ScopedUserPrompts&) = delete;
    ScopedUserPrompts& operator=(const ScopedUserPrompts&) = delete;

  private:
    UserPrompts* previous_;
};

}  // namespace nolu::ui
