#pragma once
// A button's or label's text as the user reads it, and the letter that Alt
// reaches it by. Tests compare what is shown, so a mnemonic moved to another
// letter does not change what they expect the user to read.

#include <QApplication>
#include <QChar>
#include <QKeyEvent>
#include <QString>

// Qt Gui's own route for a key that may be a shortcut, as a keyboard press
// takes it before the focused widget sees the key.
Q_GUI_EXPORT bool qt_sendShortcutOverrideEvent(QObject* o, ulong timestamp, int k,
                                               Qt::KeyboardModifiers mods, const QString& text,
                                               bool autorep, ushort count);

namespace nolu::test {

// A key pressed as the keyboard would: shortcuts and mnemonics first, then
// the widget. A mnemonic presses its button as a click would, a moment later.
inline void press_key(QObject* target, int key, Qt::KeyboardModifiers mods,
                      const QString& text = {}) {
    if (qt_sendShortcutOverrideEvent(target, 0, key, mods, text, false, 1)) return;
    QKeyEvent event(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(target, &event);
}

// Without the mnemonic mark: a single "&" only underlines the letter after
// it, "&&" shows one "&".
inline QString shown_text(const QString& text) {
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&')) {
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('&')) shown += text[++i];
            continue;
        }
        shown += text[i];
    }
    return shown;
}

// The mnemonic letter in lower case; a null QChar when the text has none.
inline QChar mnemonic_letter(const QString& text) {
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != QLatin1Char('&')) continue;
        if (text[i + 1] == QLatin1Char('&')) {
            ++i;
            continue;
        }
        return text[i + 1].toLower();
    }
    return QChar();
}

}  // namespace nolu::test
