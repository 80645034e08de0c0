#pragma once
// Looks over a laid-out window for the faults a user sees at once on a small
// screen: a button or label whose text does not fit, a control cut off by
// the edge of its window or of the frame it sits in. Used by the screen
// renderer and by the tests, on windows shown at the sizes users have.

#include <QString>
#include <QStringList>

class QColor;

class QWidget;

namespace nolu::ui {

// One line per fault, naming the widget (object name or class), its text
// and what does not fit. Empty when everything fits. Only widgets visible
// inside `top` are looked at; the insides of scroll areas (a text view's
// lines, a list's rows) scroll by design and are left alone.
QStringList audit_layout(const QWidget* top);

// WCAG 2 contrast ratio of two colours (1 to 21).
double contrast_ratio(const QColor& a, const QColor& b);

// One line per enabled label, button or check box of `top` whose text
// colour stands out from what is painted behind it by less than 4.5:1 (3:1
// for large text: 18 pt, or 14 pt bold). The background is the colour that
// covers most of the widget's rectangle in a picture of `top`. Texts that
// carry colours of their own in markup are left out.
QStringList audit_contrast(QWidget* top);

// Opens the list of every visible combo box of `top` in turn and looks at
// what it paints: item text on the list's ground and the selected item's
// text on the selection reach 4.5:1, and the popup's edges show the list's
// ground, not bars of another colour above and below the items.
QStringList audit_combo_popups(QWidget* top);

}  // namespace nolu::ui
