#pragma once
// Vietnamese for the buttons Qt writes itself: the standard buttons of
// message boxes and button boxes ("Yes", "Cancel", …). Qt ships no
// Vietnamese translation of its own texts, so this translator carries the
// few the program shows.

#include <QTranslator>

class QCoreApplication;

namespace nolu::ui {

class StandardButtonTranslator : public QTranslator {
    Q_OBJECT

  public:
    using QTranslator::QTranslator;

    QString translate(const char* context, const char* source_text,
                      const char* disambiguation = nullptr, int n = -1) const override;
    bool isEmpty() const override { return false; }
};

// Installs one translator on `app` for the life of the application; a
// second call does nothing.
void install_standard_button_texts(QCoreApplication* app);

}  // namespace nolu::ui
