/*
 * Puts up Qt message boxes and file pickers, and lets another implementation stand in for them
 * process-wide. message adds standard buttons through Qt so Qt labels them. It reads the mnemonic
 * letters Qt gave those labels and marks the custom texts around them with with_mnemonics. It then
 * maps the pressed button back to its index in the request. user_prompts returns the one held in
 * g_installed, which set_user_prompts swaps, else the static Qt one.
 */
#include "ui/user_prompts.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace nolu::ui {

namespace {

QMessageBox::Icon to_qt(PromptIcon icon) {
    switch (icon) {
        case PromptIcon::Information:
            return QMessageBox::Information;
        case PromptIcon::Warning:
            return QMessageBox::Warning;
        case PromptIcon::Critical:
            return QMessageBox::Critical;
        case PromptIcon::Question:
            return QMessageBox::Question;
        case PromptIcon::NoIcon:
            break;
    }
    return QMessageBox::NoIcon;
}

// Out-of-range enum values end up as AcceptRole.
QMessageBox::ButtonRole to_qt(PromptRole role) {
    switch (role) {
        case PromptRole::Accept:
            return QMessageBox::AcceptRole;
        case PromptRole::Reject:
            return QMessageBox::RejectRole;
        case PromptRole::Action:
            return QMessageBox::ActionRole;
        case PromptRole::Destructive:
            return QMessageBox::DestructiveRole;
        case PromptRole::Yes:
            return QMessageBox::YesRole;
        case PromptRole::No:
            return QMessageBox::NoRole;
        case PromptRole::Help:
            return QMessageBox::HelpRole;
    }
    return QMessageBox::AcceptRole;
}

// Custom maps to NoButton; message never calls this for a Custom button, since it adds those by
// text and role.
QMessageBox::StandardButton to_qt(PromptButton::Standard standard) {
    switch (standard) {
        case PromptButton::Ok:
            return QMessageBox::Ok;
        case PromptButton::Cancel:
            return QMessageBox::Cancel;
        case PromptButton::Yes:
            return QMessageBox::Yes;
        case PromptButton::No:
            return QMessageBox::No;
        case PromptButton::Close:
            return QMessageBox::Close;
        case PromptButton::Custom:
            break;
    }
    return QMessageBox::NoButton;
}

// Not owned; null means the Qt implementation answers.
UserPrompts* g_installed = nullptr;

// The letter after a text's mnemonic mark, lower case; null when it has none
// ("&&" is a plain "&").
QChar marked_letter(const QString& text) {
    // Stops one short so text[i + 1] stays in range; a trailing "&" marks nothing. For "Save &&
    // &Quit" the "&&" is stepped over and 'q' is returned.
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != QLatin1Char('&')) continue;
        if (text[i + 1] != QLatin1Char('&')) return text[i + 1].toLower();
        ++i;
    }
    return QChar();
}

// Only ASCII letters and digits, so "Đ" or "ư" are never chosen.
bool keyboard_letter(QChar c) {
    return c.unicode() < 128 && c.isLetterOrNumber();
}

}  // namespace

QStringList with_mnemonics(const QStringList& texts, const QString& taken) {
    // Holds every letter that is no longer free: `taken`, letters already marked in any text, and
    // each letter assigned below as the loop goes on.
    QString used = taken.toLower();
    for (const QString& text : texts) {
        if (const QChar letter = marked_letter(text); !letter.isNull()) used += letter;
    }
    QStringList out;
    out.reserve(texts.size());
    for (const QString& text : texts) {
        // Any '&', even an escaped "&&", counts as already marked and the text passes through
        // unchanged.
        if (text.contains(QLatin1Char('&'))) {
            out << text;
            continue;
        }
        // Word beginnings first, then the letters inside the words.
        std::vector<qsizetype> order;
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (i == 0 || !text[i - 1].isLetterOrNumber()) order.push_back(i);
        }
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (i > 0 && text[i - 1].isLetterOrNumber()) order.push_back(i);
        }
        QString marked = text;
        for (const qsizetype i : order) {
            const QChar c = text[i];
            if (!keyboard_letter(c) || used.contains(c.toLower())) continue;
            used += c.toLower();
            // Index i still matches `marked` because only this one insertion is made before the
            // break.
            marked.insert(i, QLatin1Char('&'));
            break;
        }
        out << marked;
    }
    return out;
}

int QtUserPrompts::message(QWidget* parent, const MessageRequest& request) {
    QMessageBox box(parent);
    box.setIcon(to_qt(request.icon));
    box.setWindowTitle(request.title);
    box.setText(request.text);
    if (!request.informative_text.isEmpty()) box.setInformativeText(request.informative_text);

    // Copied so an empty list can become the single OK button the header promises.
    std::vector<PromptButton> buttons = request.buttons;
    if (buttons.empty()) buttons.push_back(PromptButton::ok());
    std::vector<QAbstractButton*> made;
    made.reserve(buttons.size());
    // `made` stays parallel to `buttons`, index for index, which the lookups below and the
    // returned index rely on.
    for (const PromptButton& b : buttons) {
        if (b.standard != PromptButton::Custom) {
            made.push_back(box.addButton(to_qt(b.standard)));
        } else {
            made.push_back(box.addButton(b.text, to_qt(b.role)));
        }
    }
    // Our texts take the letters Qt's own buttons have left free.
    QString standard_letters;
    QStringList custom_texts;
    // Letters from Qt's labels go into `taken` so no custom button collides with them.
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        if (buttons[i].standard != PromptButton::Custom) {
            if (const QChar letter = marked_letter(made[i]->text()); !letter.isNull())
                standard_letters += letter;
        } else {
            custom_texts << buttons[i].text;
        }
    }
    const QStringList marked = with_mnemonics(custom_texts, standard_letters);
    // `next` walks `marked` in the order custom_texts was filled, so each custom button gets back
    // its own text.
    for (std::size_t i = 0, next = 0; i < buttons.size(); ++i) {
        if (buttons[i].standard == PromptButton::Custom) made[i]->setText(marked[next++]);
    }
    const int default_index = request.default_button;
    // An index out of range is ignored and Qt picks the default; only a push button can be a
    // default.
    if (default_index >= 0 && default_index < static_cast<int>(made.size())) {
        if (auto* push = qobject_cast<QPushButton*>(made[default_index]))
            box.setDefaultButton(push);
    }
    box.exec();

    QAbstractButton* clicked = box.clickedButton();
    // No match, including a box closed without a button, gives -1.
    for (std::size_t i = 0; i < made.size(); ++i) {
        if (made[i] == clicked) return static_cast<int>(i);
    }
    return -1;
}

QString QtUserPrompts::existing_directory(QWidget* parent, const QString& caption,
                                          const QString& start_dir) {
    return QFileDialog::getExistingDirectory(
        parent, caption, start_dir, QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
}

QString QtUserPrompts::open_file_name(QWidget* parent, const QString& caption,
                                      const QString& start_path, const QString& filter) {
    return QFileDialog::getOpenFileName(parent, caption, start_path, filter);
}

QString QtUserPrompts::save_file_name(QWidget* parent, const QString& caption,
                                      const QString& start_path, const QString& filter) {
    return QFileDialog::getSaveFileName(parent, caption, start_path, filter);
}

UserPrompts& user_prompts() {
    // Built on first call even when an installed one is returned.
    static QtUserPrompts qt_prompts;
    return g_installed ? *g_installed : qt_prompts;
}

UserPrompts* set_user_prompts(UserPrompts* prompts) {
    // The previous one is returned so ScopedUserPrompts can put it back.
    UserPrompts* previous = g_installed;
    g_installed = prompts;
    return previous;
}

}  // namespace nolu::ui
