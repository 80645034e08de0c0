/*
 * Measures a window's frame and fits a window into a work area with that frame counted: the area
 * shrinks by the frame, fit_window_to sizes the client, and the position moves back to the frame's
 * corner.
 */
#include "ui/window_frame.h"

#include <QApplication>
#include <QStyle>
#include <QWidget>
#include <algorithm>

namespace nolu::ui {

QMargins window_frame_margins(const QWidget& window) {
    const QRect frame = window.frameGeometry();
    const QRect client = window.geometry();
    // An unshown or undecorated window has frame equal to geometry, so the modelled title bar is
    // used.
    if (window.isVisible() && frame != client) {
        return {client.left() - frame.left(), client.top() - frame.top(),
                frame.right() - client.right(), frame.bottom() - client.bottom()};
    }
    const int style_title =
        window.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &window);
    return {0, std::max(MODELLED_TITLE_BAR_HEIGHT, style_title), 0, 0};
}

WindowFit fit_framed_window_to(const std::optional<QRect>& available, const QMargins& frame) {
    if (!available) return fit_window_to(std::nullopt);
    WindowFit fit = fit_window_to(available->marginsRemoved(frame));
    // A client placed at (0, 31) under a 31-pixel title gives a frame corner of (0, 0).
    if (fit.position) *fit.position -= QPoint(frame.left(), frame.top());
    return fit;
}

}  // namespace nolu::ui
