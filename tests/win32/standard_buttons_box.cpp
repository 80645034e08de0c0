// standard_buttons_box: a question box with every standard button the
// program's boxes use (Yes, No, Cancel, OK), asked through the program's own
// prompts in its font and light style, on the real Windows platform. While
// the box is open it checks each button's text against the Vietnamese and
// that the button's font has every letter of it, prints one line per
// button, and keeps the box up for SECONDS (default 30) so that a script can
// take its picture (scripts/windows/demo-screens.sh).
//
//     win32_standard_buttons_box [SECONDS]
//
// Exit code 0 when every button reads as it should, 1 otherwise.

#include <QAbstractButton>
#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QMessageBox>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "constants.h"
#include "font_runtime.h"
#include "theme.h"
#include "ui/standard_buttons.h"
#include "ui/user_prompts.h"

namespace {

struct Expected {
    QMessageBox::StandardButton button;
    const char* name;
    const char* text;  // with Qt's mnemonic marker
};
const Expected EXPECTED[] = {
    {QMessageBox::Yes, "Yes", "&Có"},
    {QMessageBox::No, "No", "&Không"},
    {QMessageBox::Cancel, "Cancel", "&Hủy"},
    {QMessageBox::Ok, "OK", "OK"},
};

// Letters the font cannot draw, as text; empty when it has them all.
QString missing_letters(const QFont& font, const QString& text) {
    const QFontMetrics metrics(font);
    QString missing;
    for (const char32_t c : text.toUcs4()) {
        if (c != U'&' && !metrics.inFontUcs4(c)) missing += QString::fromUcs4(&c, 1);
    }
    return missing;
}

bool check_box(QMessageBox* box) {
    bool ok = true;
    for (const Expected& expected : EXPECTED) {
        QAbstractButton* button = box->button(expected.button);
        const QString want = QString::fromUtf8(expected.text);
        if (button == nullptr) {
            std::printf("FAIL  %s: no button\n", expected.name);
            ok = false;
            continue;
        }
        const QString text = button->text();
        const QString missing = missing_letters(button->font(), text);
        const bool right = text == want && missing.isEmpty();
        std::printf("%s  %s: \"%s\" in %s %.1f pt%s%s\n", right ? "ok  " : "FAIL", expected.name,
                    text.toUtf8().constData(),
                    QFontInfo(button->font()).family().toUtf8().constData(),
                    button->font().pointSizeF(), text == want ? "" : ", expected ",
                    text == want ? "" : want.toUtf8().constData());
        if (!missing.isEmpty())
            std::printf("      the font lacks \"%s\"\n", missing.toUtf8().constData());
        ok &= right;
    }
    std::fflush(stdout);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    nolu::ui::install_standard_button_texts(&app);
    nolu::configure_application_font(&app);
    nolu::apply_theme(&app, QStringLiteral("light"));
    const int seconds = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 30;

    bool ok = false;
    QTimer::singleShot(500, &app, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            std::printf("FAIL  no message box open\n");
            QApplication::exit(1);
            return;
        }
        ok = check_box(box);
        QTimer::singleShot(seconds * 1000, box, [box] { box->done(-1); });
    });

    using nolu::ui::PromptButton;
    nolu::ui::user_prompts().question(
        nullptr, QString::fromUtf8(nolu::APP_NAME),
        QStringLiteral("Lưu thay đổi của “Neon Nights” trước khi đóng FL Studio?"),
        {PromptButton::yes(), PromptButton::no(), PromptButton::cancel(), PromptButton::ok()}, 0);
    return ok ? 0 : 1;
}
