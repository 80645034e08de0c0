#include "ui/main_window_widgets.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>
#include <algorithm>

namespace nolu {

// ------------------------------------------------------------ ElidingLabel

namespace {

// How narrow a card may make the label before the text becomes unreadable.
constexpr int MIN_TEXT_WIDTH = 60;
// The label does not ask for more than this, so that a long name never
// makes its card wider than its neighbours.
constexpr int MAX_HINT_WIDTH = 220;

}  // namespace

ElidingLabel::ElidingLabel(const QString& text, int max_lines, Qt::TextElideMode last_line,
                           QWidget* parent)
    : QLabel(text, parent), _max_lines(std::max(1, max_lines)), _last_line(last_line) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Minimum);
}

QStringList ElidingLabel::display_lines(int width) const {
    const QFontMetrics fm(font());
    width = std::max(1, width);
    auto fits = [&](const QString& s) { return fm.horizontalAdvance(s) <= width; };
    QStringList lines;
    QString line;
    const QStringList words = text().split(QLatin1Char(' '));
    for (qsizetype i = 0; i < words.size(); ++i) {
        if (lines.size() == _max_lines - 1) {
            // The last line takes everything that is left.
            QStringList rest = words.mid(i);
            if (!line.isEmpty()) rest.prepend(line);
            line = rest.join(QLatin1Char(' '));
            break;
        }
        const QString candidate = line.isEmpty() ? words[i] : line + QLatin1Char(' ') + words[i];
        if (fits(candidate)) {
            line = candidate;
        } else if (!line.isEmpty()) {
            lines << line;  // the word starts the next line
            line.clear();
            --i;
        } else {
            // One word alone is wider than the line: shorten it in the
            // middle, where its start and end (drive, extension, version)
            // stay readable.
            lines << fm.elidedText(words[i], Qt::ElideMiddle, width);
        }
    }
    if (!line.isEmpty() || lines.isEmpty()) lines << line;
    QString& last = lines.last();
    if (!fits(last))
        last = fm.elidedText(last, last.contains(QLatin1Char(' ')) ? _last_line : Qt::ElideMiddle,
                             width);
    return lines;
}

bool ElidingLabel::is_shortened() const {
    return display_lines(text_width()).join(QLatin1Char(' ')) != text();
}

int ElidingLabel::line_count_for(int width) const {
    return static_cast<int>(display_lines(width).size());
}

int ElidingLabel::text_width() const {
    const QMargins m = contentsMargins();
    return std::max(1, width() - m.left() - m.right());
}

QSize ElidingLabel::sizeHint() const {
    const QFontMetrics fm(font());
    const QMargins m = contentsMargins();
    const int full = std::min(fm.horizontalAdvance(text()), MAX_HINT_WIDTH);
    return {full + m.left() + m.right(), minimumSizeHint().height()};
}

QSize ElidingLabel::minimumSizeHint() const {
    const QFontMetrics fm(font());
    const QMargins m = contentsMargins();
    const int lines = line_count_for(text_width());
    return {MIN_TEXT_WIDTH + m.left() + m.right(), fm.lineSpacing() * lines + m.top() + m.bottom()};
}

void ElidingLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    // The height follows the number of lines the new width needs; asking
    // the layout again only when it changes keeps this from ringing.
    const int lines = line_count_for(text_width());
    if (lines != _shown_lines) {
        _shown_lines = lines;
        updateGeometry();
    }
}

bool ElidingLabel::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty() && is_shortened()) {
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text(), this);
        return true;
    }
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange ||
        event->type() == QEvent::PolishRequest) {
        _shown_lines = line_count_for(text_width());
        updateGeometry();
    }
    return QLabel::event(event);
}

void ElidingLabel::paintEvent(QPaintEvent*) {
    const QStringList lines = display_lines(text_width());
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    const QRect area = contentsRect();
    const QFontMetrics fm(font());
    int y = area.top();
    // Lines as a block, placed in the label as its alignment asks.
    const int block = fm.lineSpacing() * static_cast<int>(lines.size());
    if (alignment() & Qt::AlignVCenter) y += std::max(0, (area.height() - block) / 2);
    if (alignment() & Qt::AlignBottom) y += std::max(0, area.height() - block);
    const Qt::Alignment across = alignment() & Qt::AlignHorizontal_Mask;
    for (const QString& line : lines) {
        painter.drawText(QRect(area.left(), y, area.width(), fm.lineSpacing()),
                         (across ? across : Qt::AlignLeft) | Qt::AlignVCenter, line);
        y += fm.lineSpacing();
    }
}

// ------------------------------------------------------------ ButtonRow

ButtonRow::ButtonRow(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ButtonRow::add_button(QAbstractButton* button, bool at_end) {
    button->setParent(this);
    if (at_end) {
        _end = button;
    } else {
        _buttons.append(button);
    }
    updateGeometry();
}

QList<QList<QAbstractButton*>> ButtonRow::rows_for(int width) const {
    auto hint = [](QAbstractButton* b) {
        return std::max(b->sizeHint().width(), b->minimumWidth());
    };
    QList<QAbstractButton*> all = _buttons;
    if (_end) all.append(_end);
    int total = 0;
    for (QAbstractButton* b : all) total += hint(b);
    total += _spacing * std::max<qsizetype>(0, all.size() - 1);
    if (total <= width || all.size() <= 1) return {all};

    // Too narrow for one row: the first row keeps the end button and as
    // many leading buttons as fit beside it; the rest wrap below.
    QList<QList<QAbstractButton*>> rows;
    QList<QAbstractButton*> first;
    int used = _end ? hint(_end) : 0;
    qsizetype next = 0;
    while (next < _buttons.size()) {
        const int w = hint(_buttons[next]) + (used > 0 ? _spacing : 0);
        if (used + w > width && !(first.isEmpty() && !_end)) break;
        first.append(_buttons[next]);
        used += w;
        ++next;
    }
    if (_end) first.append(_end);
    rows.append(first);
    QList<QAbstractButton*> row;
    int row_used = 0;
    for (; next < _buttons.size(); ++next) {
        const int w = hint(_buttons[next]);
        if (!row.isEmpty() && row_used + _spacing + w > width) {
            rows.append(row);
            row.clear();
            row_used = 0;
        }
        row_used += (row.isEmpty() ? 0 : _spacing) + w;
        row.append(_buttons[next]);
    }
    if (!row.isEmpty()) rows.append(row);
    return rows;
}

int ButtonRow::row_height() const {
    int h = 0;
    for (QAbstractButton* b : _buttons) h = std::max(h, b->sizeHint().height());
    if (_end) h = std::max(h, _end->sizeHint().height());
    return h;
}

int ButtonRow::height_for(int width) const {
    const auto rows = static_cast<int>(rows_for(width).size());
    return rows * row_height() + (rows - 1) * _spacing;
}

QSize ButtonRow::sizeHint() const {
    int total = 0;
    for (QAbstractButton* b : _buttons) total += b->sizeHint().width() + _spacing;
    if (_end) total += std::max(_end->sizeHint().width(), _end->minimumWidth());
    return {total, height_for(width() > 0 ? width() : total)};
}

QSize ButtonRow::minimumSizeHint() const {
    // As narrow as the widest button; as high as the rows the current
    // width needs.
    int widest = 0;
    for (QAbstractButton* b : _buttons) widest = std::max(widest, b->sizeHint().width());
    if (_end) widest = std::max({widest, _end->sizeHint().width(), _end->minimumWidth()});
    return {widest, height_for(width() > 0 ? width() : widest)};
}

void ButtonRow::resizeEvent(QResizeEvent*) {
    place();
}

bool ButtonRow::event(QEvent* event) {
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::StyleChange) {
        // A button's text changed ("Tạm dừng" and "Tiếp tục" differ in
        // width): the row's own hints change with it.
        updateGeometry();
        place();
    }
    return QWidget::event(event);
}

void ButtonRow::place() {
    const auto rows = rows_for(width());
    const int h = row_height();
    int y = 0;
    for (qsizetype r = 0; r < rows.size(); ++r) {
        const QList<QAbstractButton*>& row = rows[r];
        if (r == 0) {
            // Leading buttons from the left, the end button at the right end.
            int x = 0;
            for (QAbstractButton* b : row) {
                if (b == _end) continue;
                const int w = b->sizeHint().width();
                b->setGeometry(x, y, w, h);
                x += w + _spacing;
            }
            if (_end) {
                const int w = std::max(_end->sizeHint().width(), _end->minimumWidth());
                _end->setGeometry(width() - w, y, w, h);
            }
        } else {
            // Wrapped rows share the full width, so they read as one block.
            const auto n = static_cast<int>(row.size());
            const int w = (width() - (n - 1) * _spacing) / n;
            int x = 0;
            for (QAbstractButton* b : row) {
                b->setGeometry(x, y, w, h);
                x += w + _spacing;
            }
        }
        y += h + _spacing;
    }
    // Tab follows the rows as they stand: the first row left to right with
    // its end button last, then the wrapped rows.
    QList<QAbstractButton*> visual;
    for (qsizetype r = 0; r < rows.size(); ++r) {
        for (QAbstractButton* b : rows[r])
            if (b != _end || r > 0) visual.append(b);
        if (r == 0 && _end && rows[0].contains(_end)) visual.append(_end);
    }
    for (qsizetype i = 0; i + 1 < visual.size(); ++i) setTabOrder(visual[i], visual[i + 1]);
    const auto count = static_cast<int>(rows.size());
    if (count != _placed_rows) {
        _placed_rows = count;
        updateGeometry();
    }
}

// ------------------------------------------------------------ BadgeMark

BadgeMark::BadgeMark(QWidget* parent) : QWidget(parent) {
    setFixedSize(42, 42);
}

void BadgeMark::set_look(const Look& look) {
    if (look == _look) return;
    _look = look;
    update();
}

void BadgeMark::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal side = std::min(width(), height());
    // Half a pixel in, so the 1 px border lies on whole pixels.
    const QRectF circle((width() - side) / 2.0 + 0.5, (height() - side) / 2.0 + 0.5, side - 1.0,
                        side - 1.0);
    painter.setPen(QPen(_look.border, 1.0));
    painter.setBrush(_look.fill);
    painter.drawEllipse(circle);

    // The symbol is laid out on a unit square over the circle.
    const auto at = [&](qreal x, qreal y) {
        return QPointF(circle.left() + x * circle.width(), circle.top() + y * circle.height());
    };
    QPen ink(_look.ink, side * 0.09, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(ink);
    painter.setBrush(Qt::NoBrush);
    switch (_look.symbol) {
        case Symbol::Tick: {
            const QPointF tick[] = {at(0.29, 0.52), at(0.43, 0.66), at(0.71, 0.36)};
            painter.drawPolyline(tick, 3);
            break;
        }
        case Symbol::Clock: {
            ink.setWidthF(side * 0.065);
            painter.setPen(ink);
            const qreal r = side * 0.25;
            painter.drawEllipse(circle.center(), r, r);
            const QPointF hands[] = {at(0.5, 0.34), at(0.5, 0.5), at(0.61, 0.58)};
            painter.drawPolyline(hands, 3);
            break;
        }
        case Symbol::Exclamation: {
            painter.drawLine(at(0.5, 0.27), at(0.5, 0.56));
            painter.setPen(Qt::NoPen);
            painter.setBrush(_look.ink);
            const qreal r = side * 0.055;
            painter.drawEllipse(at(0.5, 0.71), r, r);
            break;
        }
        case Symbol::Flag: {
            ink.setWidthF(side * 0.07);
            painter.setPen(ink);
            painter.drawLine(at(0.37, 0.27), at(0.37, 0.74));
            const QPointF pennant[] = {at(0.37, 0.28), at(0.70, 0.39), at(0.37, 0.51)};
            painter.setBrush(_look.ink);
            painter.drawPolygon(pennant, 3);
            break;
        }
    }
}

}  // namespace nolu
