/*
 * Checks a laid-out window for text that does not fit, widgets cut off by their ancestors, and low
 * text contrast, returning one readable line per fault. audit_layout walks every visible child of
 * `top` outside scroll areas and runs the ancestor and text-fit checks on each. audit_contrast
 * grabs one picture of `top` and compares each text's palette colour with the most common pixel
 * under the widget. audit_combo_popups opens each combo's list, waits for events so it is painted,
 * reads its rows from a picture, then closes it before the next combo. Every fault line starts
 * with describe().
 */
#include "ui/layout_audit.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QFontMetrics>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QToolButton>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <tuple>

namespace nolu::ui {

namespace {

// Names a widget by its object name, falling back to the class name, and adds its button, label or
// combo text in quotes. Text over 60 characters becomes its first 57 plus "...", so a 70-character
// label shows as 60.
QString describe(const QWidget* w) {
    QString name = w->objectName();
    if (name.isEmpty()) name = QString::fromLatin1(w->metaObject()->className());
    QString text;
    if (const auto* b = qobject_cast<const QAbstractButton*>(w)) text = b->text();
    if (const auto* l = qobject_cast<const QLabel*>(w)) text = l->text();
    if (const auto* c = qobject_cast<const QComboBox*>(w)) text = c->currentText();
    if (text.size() > 60) text = text.left(57) + QStringLiteral("...");
    return text.isEmpty() ? name : QStringLiteral("%1 \"%2\"").arg(name, text);
}

QString size_text(QSize s) {
    return QStringLiteral("%1x%2").arg(s.width()).arg(s.height());
}

// Inside a scroll area (its viewport, the rows of a list) content moves
// under a fixed frame; that is scrolling, not clipping.
bool inside_scroll_area(const QWidget* w, const QWidget* top) {
    // Starts at the parent, so a scroll area is not itself "inside" one. The walk stops at `top`,
    // so a scroll area holding the whole window does not hide everything.
    for (const QWidget* p = w->parentWidget(); p && p != top; p = p->parentWidget())
        if (qobject_cast<const QAbstractScrollArea*>(p)) return true;
    return false;
}

// The rectangle a push button's style leaves for its text, after border and
// padding of the style sheet.
QRect push_button_contents(const QPushButton* button) {
    // Copies the button's state into a style option so the style reports the same contents
    // rectangle it uses when painting. The default, auto-default and flat flags are copied because
    // they can change the room a style leaves.
    QStyleOptionButton opt;
    opt.initFrom(button);
    opt.text = button->text();
    opt.icon = button->icon();
    opt.iconSize = button->iconSize();
    if (button->isDefault()) opt.features |= QStyleOptionButton::DefaultButton;
    if (button->autoDefault()) opt.features |= QStyleOptionButton::AutoDefaultButton;
    if (button->isFlat()) opt.features |= QStyleOptionButton::Flat;
    return button->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, button);
}

void check_text_fit(const QWidget* w, QStringList& out) {
    if (const auto* button = qobject_cast<const QPushButton*>(w)) {
        const QFontMetrics fm(button->font());
        // A mnemonic's "&" is not drawn ("&&" draws one).
        QString shown = button->text();
        // "&&" is parked as \x01 before single "&" marks are removed, then restored. For example,
        // "&Save && Exit" is measured as "Save & Exit".
        shown.replace(QStringLiteral("&&"), QStringLiteral("\x01")).remove(QLatin1Char('&'));
        shown.replace(QChar(1), QLatin1Char('&'));
        int needed = fm.horizontalAdvance(shown);
        // An icon adds its width plus a 4 px gap before the text.
        if (!button->icon().isNull()) needed += button->iconSize().width() + 4;
        const QRect room = push_button_contents(button);
        // Too little height is reported as well as too little width.
        if (needed > room.width() || fm.height() > room.height())
            out << QStringLiteral("%1: text needs %2 px, button leaves %3 (button %4)")
                       .arg(describe(w))
                       .arg(needed)
                       .arg(room.width())
                       .arg(size_text(w->size()));
        return;
    }
    if (qobject_cast<const QToolButton*>(w) || qobject_cast<const QCheckBox*>(w) ||
        qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractSpinBox*>(w)) {
        // Their size hints are exactly text plus the style's decoration.
        const QSize hint = w->sizeHint();
        if (hint.width() > w->width() || hint.height() > w->height())
            out << QStringLiteral("%1: needs %2, has %3")
                       .arg(describe(w), size_text(hint), size_text(w->size()));
        return;
    }
    if (const auto* edit = qobject_cast<const QLineEdit*>(w)) {
        // A placeholder that is cut tells the user only half of its hint.
        if (edit->text().isEmpty() && !edit->placeholderText().isEmpty()) {
            // A fixed 20 px is added to the placeholder's width for the field's own frame and
            // margins.
            const int needed =
                QFontMetrics(edit->font()).horizontalAdvance(edit->placeholderText()) + 20;
            if (needed > edit->width())
                out << QStringLiteral("%1: placeholder needs %2 px, has %3")
                           .arg(describe(w))
                           .arg(needed)
                           .arg(edit->width());
        }
        return;
    }
    if (const auto* label = qobject_cast<const QLabel*>(w)) {
        if (label->text().isEmpty()) return;  // images and empty fallbacks
        if (label->wordWrap()) {
            // The height the wrapped text needs at the label's current width.
            const int needed = label->heightForWidth(label->width());
            if (needed > label->height())
                out << QStringLiteral("%1: wrapped text needs %2 px high, has %3")
                           .arg(describe(w))
                           .arg(needed)
                           .arg(label->height());
            // A word longer than the line still overflows sideways.
            if (label->minimumSizeHint().width() > label->width())
                out << QStringLiteral("%1: longest word needs %2 px, has %3")
                           .arg(describe(w))
                           .arg(label->minimumSizeHint().width())
                           .arg(label->width());
        } else {
            // Without wrapping, the minimum size hint is the whole one-line text, so any shortfall
            // means clipping.
            const QSize needed = label->minimumSizeHint();
            if (needed.width() > label->width() || needed.height() > label->height())
                out << QStringLiteral("%1: needs %2, has %3")
                           .arg(describe(w), size_text(needed), size_text(w->size()));
        }
    }
}

// A widget whose rectangle reaches past one of its ancestors (up to the top
// window) is cut off there.
void check_inside_ancestors(const QWidget* w, const QWidget* top, QStringList& out) {
    // Only the first ancestor the widget escapes is reported, and the walk ends at `top`. Example:
    // a 100 px wide child at x = 60 in a 150 px parent spans 60 to 159 and is reported.
    for (const QWidget* a = w->parentWidget(); a; a = a->parentWidget()) {
        const QRect mine(w->mapTo(a, QPoint(0, 0)), w->size());
        if (!a->rect().contains(mine)) {
            out << QStringLiteral("%1: %2,%3 %4 reaches past %5 (%6)")
                       .arg(describe(w))
                       .arg(mine.x())
                       .arg(mine.y())
                       .arg(size_text(mine.size()))
                       .arg(describe(a), size_text(a->size()));
            return;
        }
        if (a == top) return;
    }
}

// Relative luminance as WCAG 2 defines it: each sRGB channel is linearised, then weighted toward
// green.
double luminance(const QColor& c) {
    auto channel = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

}  // namespace

double contrast_ratio(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    // The larger luminance goes on top, so argument order does not matter. White on black gives (1
    // + 0.05) / (0 + 0.05) = 21; equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QStringList audit_contrast(QWidget* top) {
    QStringList out;
    if (!top) return out;
    // One picture serves every widget. RGB32 lets scan lines be read directly as QRgb values.
    const QImage image = top->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QList<QWidget*> all = top->findChildren<QWidget*>();
    for (const QWidget* w : all) {
        // Hidden widgets, separate windows and disabled widgets are skipped; disabled text is held
        // to no contrast rule here.
        if (!w->isVisibleTo(top) || w->isWindow() || !w->isEnabled()) continue;
        if (inside_scroll_area(w, top)) continue;
        QString text;
        if (const auto* l = qobject_cast<const QLabel*>(w)) {
            text = l->text();
        } else if (const auto* b = qobject_cast<const QAbstractButton*>(w)) {
            text = b->text();
        }
        // Texts with inline "color:" markup draw colours the palette does not show, so they are
        // left out.
        if (text.trimmed().isEmpty() || text.contains(QStringLiteral("color:"))) continue;

        // The picture is in device pixels (a scaled display has more).
        const qreal dpr = image.devicePixelRatio();
        const QRect logical(w->mapTo(top, QPoint(0, 0)), w->size());
        // Logical rectangles are scaled to device pixels and cut to the picture. At a ratio of
        // 1.25, a widget at 10,20 of 80x30 becomes 13,25 of 100x38.
        const QRect area =
            QRect(QPoint(qRound(logical.x() * dpr), qRound(logical.y() * dpr)),
                  QSize(qRound(logical.width() * dpr), qRound(logical.height() * dpr))) &
            image.rect();
        if (area.isEmpty()) continue;
        QHash<QRgb, int> counts;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            // The alpha byte is forced to opaque so equal colours are counted together.
            for (int x = area.left(); x <= area.right(); ++x) ++counts[line[x] | 0xff000000u];
        }
        // The most frequent pixel is taken as the background. On a tie, the colour met first in
        // the hash's order wins.
        QRgb background = 0;
        int best = -1;
        for (auto it = counts.constBegin(); it != counts.constEnd(); ++it) {
            if (it.value() > best) {
                best = it.value();
                background = it.key();
            }
        }
        // The text colour comes from the widget's active palette, not from the picture.
        const QColor fg = w->palette().color(QPalette::Active, w->foregroundRole());
        const QColor bg = QColor::fromRgb(background);
        const QFont font = w->font();
        // This is WCAG's "large text": 18 pt, or 14 pt bold. A font sized in pixels reports -1
        // points and so counts as small.
        const bool large =
            font.pointSizeF() >= 18 || (font.weight() >= QFont::Bold && font.pointSizeF() >= 14);
        const double needed = large ? 3.0 : 4.5;
        const double ratio = contrast_ratio(fg, bg);
        if (ratio < needed)
            out << QStringLiteral("%1: %2 on %3 is %4:1, needs %5:1")
                       .arg(describe(w), fg.name(), bg.name())
                       .arg(ratio, 0, 'f', 2)
                       .arg(needed, 0, 'f', 1);
    }
    return out;
}

QStringList audit_combo_popups(QWidget* top) {
    QStringList out;
    if (!top) return out;
    for (QComboBox* combo : top->findChildren<QComboBox*>()) {
        if (!combo->isVisibleTo(top) || !combo->isEnabled() || combo->count() == 0) continue;
        // Events are processed after opening so the popup is laid out and painted before it is
        // grabbed.
        combo->showPopup();
        QApplication::processEvents();
        QAbstractItemView* view = combo->view();
        // The popup is the view's top-level window; its picture includes the frame around the
        // list.
        QWidget* popup = view->window();
        const QString name = describe(combo) + QStringLiteral(" list");
        // Read from the picture: a style sheet paints the list, not the
        // palette. The ground of a row is its most common colour; its text,
        // the pixel that stands out from it the most.
        const QImage image = popup->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const qreal dpr = image.devicePixelRatio();
        auto in_picture = [&](const QRect& logical) {
            return QRect(QPoint(qRound(logical.x() * dpr), qRound(logical.y() * dpr)),
                         QSize(qRound(logical.width() * dpr), qRound(logical.height() * dpr))) &
                   image.rect();
        };
        auto ground_of = [&](const QRect& area) {
            QHash<QRgb, int> counts;
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x) ++counts[image.pixel(x, y)];
            QRgb best = 0;
            int most = -1;
            for (auto it = counts.constBegin(); it != counts.constEnd(); ++it)
                if (it.value() > most) most = it.value(), best = it.key();
            return QColor::fromRgb(best);
        };
        QColor list_ground;
        QList<QColor> row_grounds;
        // The current row is drawn as the selection, so it is reported as the "selected item".
        const int current = view->currentIndex().row();
        for (int row = 0; row < combo->count(); ++row) {
            const QRect rect = view->visualRect(combo->model()->index(row, 0));
            // Rows scrolled out of the list are seen when scrolled to.
            if (rect.isEmpty() || !view->viewport()->rect().contains(rect)) continue;
            const QRect area =
                // Inside the row: the popup's own border may run along its ends.
                in_picture(QRect(view->viewport()->mapTo(popup, rect.topLeft()), rect.size())
                               .adjusted(3, 1, -3, -1));
            if (area.isEmpty()) continue;
            const QColor ground = ground_of(area);
            row_grounds << ground;
            // The list's ground is the ground of the first visible row that is not the selection.
            if (row != current && !list_ground.isValid()) list_ground = ground;
            QColor text = ground;
            double ratio = 1.0;
            // The row's text colour is the pixel that contrasts most with the ground. The search
            // starts at 1:1, so a row with no visible text reports ratio 1 and is flagged.
            for (int y = area.top(); y <= area.bottom(); ++y) {
                for (int x = area.left(); x <= area.right(); ++x) {
                    const QColor c = QColor::fromRgb(image.pixel(x, y));
                    if (const double r = contrast_ratio(c, ground); r > ratio) ratio = r, text = c;
                }
            }
            if (ratio < 4.5)
                out << QStringLiteral("%1: %2 \"%3\": %4 on %5 is %6:1, needs 4.5:1")
                           .arg(name,
                                row == current ? QStringLiteral("selected item")
                                               : QStringLiteral("item"),
                                combo->itemText(row), text.name(), ground.name())
                           .arg(ratio, 0, 'f', 2);
        }
        // What the popup shows above and below its items.
        if (list_ground.isValid()) {
            // Samples the middle column 2 logical pixels inside the top and bottom edges, scaled
            // to device pixels.
            const int x = image.width() / 2;
            const int edge = qRound(2 * dpr);
            for (const int y : {edge, image.height() - 1 - edge}) {
                if (y < 0 || y >= image.height()) continue;
                const QColor seen = image.pixelColor(x, y);
                // A row reaching the edge shows its own ground there.
                const bool a_row =
                    std::any_of(row_grounds.begin(), row_grounds.end(),
                                [&](const QColor& g) { return contrast_ratio(seen, g) <= 1.2; });
                if (!a_row)
                    out << QStringLiteral("%1: %2 at the %3 edge, the list's ground is %4")
                               .arg(name, seen.name(),
                                    y == edge ? QStringLiteral("top") : QStringLiteral("bottom"),
                                    list_ground.name());
            }
        }
        // Events are processed after closing so one popup is gone before the next opens.
        combo->hidePopup();
        QApplication::processEvents();
    }
    return out;
}

QStringList audit_layout(const QWidget* top) {
    QStringList out;
    if (!top) return out;
    const QList<QWidget*> all = top->findChildren<QWidget*>();
    for (const QWidget* w : all) {
        // Unlike the contrast check, disabled widgets are checked here too, since they still take
        // space and can be cut off.
        if (!w->isVisibleTo(top) || w->isWindow()) continue;
        if (inside_scroll_area(w, top)) continue;
        check_inside_ancestors(w, top, out);
        check_text_fit(w, out);
    }
    return out;
}

}  // namespace nolu::ui
