#pragma once
// The image files the program loads, by the names under which they are
// compiled into the resource file assets/assets.qrc. Every name below is a
// path relative to the assets folder; `asset_path` turns it into the path
// to load from (":/assets/..."). An image that fails to load leaves an empty
// icon or label, or the caller's fallback text.

#include <QString>

namespace nolu::ui {

// Where the images live: the resource folder compiled into the program.
inline constexpr const char* ASSETS_DIR = ":/assets";

// Application and window icon, tray icon, brand logo.
inline constexpr const char* APP_ICON = "nolu_zude_voro_tool.ico";
inline constexpr const char* TRAY_ICON = "nolu_tray_icon.ico";
inline constexpr const char* LOGO = "nolu_zude_voro_tool.png";

// DAW card logos.
inline constexpr const char* FL_STUDIO_LOGO = "fl_studio_logo.png";
inline constexpr const char* ABLETON_LIVE_LOGO = "ableton_live_logo.png";

// Navigation entries, in page order.
inline constexpr const char* NAV_DASHBOARD = "nav/dashboard.png";
inline constexpr const char* NAV_AUTOSAVE = "nav/autosave.png";
inline constexpr const char* NAV_BACKUP = "nav/backup.png";
inline constexpr const char* NAV_RESTORE = "nav/restore.png";
inline constexpr const char* NAV_SETTINGS = "nav/settings.png";
inline constexpr const char* NAV_UPDATE = "nav/update.png";
inline constexpr const char* NAV_LOG = "nav/log.png";

// Dashboard card images (the zude-save card reuses NAV_AUTOSAVE).
inline constexpr const char* CARD_DISK = "nav/disk.png";
inline constexpr const char* CARD_DATABASE = "nav/database.png";
inline constexpr const char* CARD_FOLDER = "nav/folder.png";

// Makes sure the compiled-in images are registered. The resource file is
// linked from a static library, whose registration would otherwise be
// dropped by the linker; asset_path calls this, so callers rarely need to.
void ensure_assets_registered();

// ":/assets/<relative>".
QString asset_path(const QString& relative);
QString asset_path(const char* relative);

}  // namespace nolu::ui
