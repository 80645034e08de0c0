#pragma once
// Two small widgets that keep the main window's cards tidy on a laptop
// screen, where a card may be only a third of the window wide:
//
// - ElidingLabel shows a text that may hold a name without spaces (a project
//   file, a folder path). It wraps at spaces like a word-wrapped label, but
//   a word wider than the line is shortened in the middle with "…" instead
//   of widening the card or being cut, and lines past the limit are folded
//   into the last one (shortened there as the owner chooses). It keeps the
//   look a style sheet gives it (background, border, padding, alignment).
//   text() stays the full text; when something is
//   shortened and the label has no tooltip of its own, hovering shows the
//   full text.
// - ButtonRow lays out a card's buttons in one row when they fit, with the
//   last one pushed to the right end, and wraps them onto further rows when
//   the card is too narrow, so that no button is squeezed below its text.
// - BadgeMark is the round sign at the left of the header's protection
//   badge. It draws its symbol with lines rather than a font glyph, so the
//   tick, the clock, the exclamation mark and the flag look the same with
//   every font and at every display scale.

#include <QColor>
#include <QLabel>
#include <QList>
#include <QStringList>
#include <QWidget>

class QAbstractButton;

namespace nolu {

class ElidingLabel : public QLabel {
    Q_OBJECT

  public:
    // `last_line` says where the last line is shortened when the text needs
    // more lines than `max_lines`: in the middle for a path (its end names
    // the folder), at the end for a sentence. A single word wider than a
    // line is always shortened in the middle.
    explicit ElidingLabel(const QString& text = QString(), int max_lines = 2,
                          Qt::TextElideMode last_line = Qt::ElideMiddle, QWidget* parent = nullptr);

    // The lines as they are drawn at `width` pixels of text.
    QStringList display_lines(int width) const;
    // True when the text as drawn now is shorter than text().
    bool is_shortened() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return false; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

  private:
    int line_count_for(int width) const;
    int text_width() const;

    int _max_lines;
    Qt::TextElideMode _last_line;
    int _shown_lines = 1;
};

class ButtonRow : public QWidget {
    Q_OBJECT

  public:
    explicit ButtonRow(QWidget* parent = nullptr);

    // Buttons in reading order; the one added with `at_end` sits at the
    // right end of the first row.
    void add_button(QAbstractButton* button, bool at_end = false);

    // Rows of buttons as placed at `width` pixels.
    QList<QList<QAbstractButton*>> rows_for(int width) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

  private:
    void place();
    int row_height() const;
    int height_for(int width) const;

    QList<QAbstractButton*> _buttons;
    QAbstractButton* _end = nullptr;
    int _spacing = 6;
    int _placed_rows = 1;
};

class BadgeMark : public QWidget {
    Q_OBJECT

  public:
    // Tick: protecting. Clock: waiting. Exclamation: a project needs the
    // user. Flag: a project is finished.
    enum class Symbol { Tick, Clock, Exclamation, Flag };
    struct Look {
        Symbol symbol = Symbol::Clock;
        QColor fill;
        QColor border;
        QColor ink;

        bool operator==(const Look&) const = default;
    };

    explicit BadgeMark(QWidget* parent = nullptr);

    void set_look(const Look& look);
    const Look& look() const { return _look; }

    QSize sizeHint() const override { return {42, 42}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Look _look;
};

}  // namespace nolu
