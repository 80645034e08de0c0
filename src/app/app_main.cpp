#include <QCoreApplication>
#include <QDir>
#include <cstdio>
#include <system_error>

#include "app/app.h"
#include "config.h"
#include "constants.h"
#include "logging_setup.h"
#include "text_util.h"

namespace nolu::app {

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QString::fromUtf8(APP_NAME));
    QCoreApplication::setOrganizationName(QString::fromUtf8(PUBLISHER));
    QCoreApplication::setApplicationVersion(QString::fromUtf8(VERSION));

    std::error_code ec;
    std::filesystem::create_directories(appdata_root(), ec);
    if (ec) {
        std::fprintf(stderr, "Cannot create the data folder %s: %s\n",
                     appdata_root().string().c_str(), ec.message().c_str());
        return 1;
    }
    Logger& log = setup_logging();
    const AppConfig config = load_config();
    const RuntimeState state = load_state();

    log.info(QStringLiteral("%1 %2 started; data folder %3")
                 .arg(QString::fromUtf8(APP_NAME), QString::fromUtf8(VERSION),
                      to_qstring(appdata_root())));
    const auto root = config.root_path();
    log.info(QStringLiteral("Autosave folder: %1; interval %2 min; keep %3 versions; limit %4 GB")
                 .arg(root ? to_qstring(*root) : QStringLiteral("(not chosen)"))
                 .arg(config.interval_minutes)
                 .arg(config.keep_versions)
                 .arg(config.max_backup_gb));
    log.info(QStringLiteral("State: %1 completed projects, %2 projects seen")
                 .arg(state.completed_projects.size())
                 .arg(state.project_last_seen.size()));
    std::printf("%s %s: settings and state loaded from %s\n", APP_NAME, VERSION,
                appdata_root().string().c_str());
    return 0;
}

}  // namespace nolu::app
