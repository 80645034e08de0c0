#pragma once
// The main window's frame counted in its fit: a work area holds the window
// with its title bar and borders, not the client area alone. At 125 % on a
// 1366 x 768 laptop the work area is 1093 x 614 logical pixels; a client area
// of that height pushes the footer and the sidebar's last line under the
// task bar, even maximized.

#include <QMargins>
#include <QRect>
#include <optional>

#include "ui/main_window.h"

class QWidget;

namespace nolu::ui {

// The title bar of a Windows 10/11 window at any scaling, in logical pixels:
// what the frame takes when the platform draws none we can measure (Qt's
// offscreen platform, a window not shown yet).
inline constexpr int MODELLED_TITLE_BAR_HEIGHT = 31;

// The frame of `window`: measured (frameGeometry against geometry) once the
// platform has drawn one, else the modelled title bar — the larger of
// MODELLED_TITLE_BAR_HEIGHT and the style's own title bar — on top only.
QMargins window_frame_margins(const QWidget& window);

// fit_window_to for a window whose frame takes `frame`: the size and minimum
// are the client area's, so that client plus frame stay inside `available`;
// the position is the frame's top-left corner.
WindowFit fit_framed_window_to(const std::optional<QRect>& available, const QMargins& frame);

}  // namespace nolu::ui
