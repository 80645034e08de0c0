/*
 * Gives Qt's own standard button texts Vietnamese wording, mnemonics included. The translator
 * answers only for the "QPlatformTheme" context and looks the text up in a fixed table. The
 * install function parents the translator to the application, so the application owns it and a
 * later call can find it.
 */
#include "ui/standard_buttons.h"

#include <QCoreApplication>
#include <cstring>

namespace nolu::ui {

namespace {

// Qt's own source texts (context "QPlatformTheme") with the mnemonics Qt
// gives them, and ours.
struct ButtonText {
    // The text Qt passes in, matched exactly, ampersand included.
    const char* source;
    const char* text;
};
constexpr ButtonText BUTTON_TEXTS[] = {
    {"OK", "OK"},
    {"Save", "&Lưu"},
    {"Save All", "Lưu &tất cả"},
    {"Open", "&Mở"},
    {"&Yes", "&Có"},
    {"Yes to &All", "Có với &tất cả"},
    {"&No", "&Không"},
    {"N&o to All", "K&hông với tất cả"},
    {"Abort", "&Dừng"},
    {"Retry", "&Thử lại"},
    {"Ignore", "&Bỏ qua"},
    {"Close", "Đó&ng"},
    {"Cancel", "&Hủy"},
    {"Discard", "Bỏ th&ay đổi"},
    {"Help", "Trợ &giúp"},
    {"Apply", "Á&p dụng"},
    {"Reset", "Đặt &lại"},
    {"Restore Defaults", "Khôi phục &mặc định"},
};

}  // namespace

QString StandardButtonTranslator::translate(const char* context, const char* source_text,
                                            const char*, int) const {
    // An empty QString tells Qt there is no translation here, so any other context keeps its own
    // text.
    if (context == nullptr || source_text == nullptr || std::strcmp(context, "QPlatformTheme") != 0)
        return QString();
    for (const ButtonText& entry : BUTTON_TEXTS) {
        // The match is case-sensitive and includes the ampersand: "&Yes" is found, "Yes" is not.
        if (std::strcmp(entry.source, source_text) == 0) return QString::fromUtf8(entry.text);
    }
    return QString();
}

void install_standard_button_texts(QCoreApplication* app) {
    // findChild finds the translator from an earlier call, because it was made a child of `app`.
    if (app == nullptr || app->findChild<StandardButtonTranslator*>()) return;
    QCoreApplication::installTranslator(new StandardButtonTranslator(app));
}

}  // namespace nolu::ui
