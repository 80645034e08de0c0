/*
 * Registers the compiled-in asset resource once per process and builds ":/assets/<relative>"
 * paths, registering before handing out any path.
 */
#include "ui/assets.h"

#include <QtCore/qglobal.h>

// Q_INIT_RESOURCE must be used outside any namespace.
static void register_assets_resource() { Q_INIT_RESOURCE(assets); }

namespace nolu::ui {

void ensure_assets_registered() {
    // The initialiser runs once, on the first call, and C++ makes that first run thread-safe.
    static const bool registered = (register_assets_resource(), true);
    (void)registered;
}

QString asset_path(const QString& relative) {
    ensure_assets_registered();
    return QString::fromLatin1(ASSETS_DIR) + QLatin1Char('/') + relative;
}

QString asset_path(const char* relative) { return asset_path(QString::fromUtf8(relative)); }

}  // namespace nolu::ui
