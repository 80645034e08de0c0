#include "app/update_flow.h"

#include <QCoreApplication>
#include <QDir>
#include <QProgressDialog>
#include <exception>
#include <optional>

#include "app/shell.h"
#include "build_flags.h"
#include "constants.h"
#include "logging_setup.h"
#include "service/service.h"
#include "text_util.h"
#include "ui/user_prompts.h"
#include "windows/winapi.h"

namespace nolu::app {

namespace {

const QString TITLE_UPDATE = QStringLiteral("Cập nhật");

bool daws_running(const UpdateFlowParts& parts) {
    return parts.has_running_daws && parts.has_running_daws();
}

void keep_pending(const UpdateFlowParts& parts, const UpdateInfo& info) {
    parts.pending->info = info;
}

// Steps 2 to 10 of the flow; every failure is thrown to run_update_flow.
void check_and_install(UpdateFlowParts& parts, bool silent) {
    ui::UserPrompts& prompts = ui::user_prompts();
    PendingUpdate& pending = *parts.pending;

    // A pending update is offered again as it is, without asking the server.
    const bool fetched = !pending.info;
    const UpdateInfo info = fetched ? check_update(parts.manifest_url, parts.current_version,
                                                   parts.check_timeout, parts.network)
                                    : *pending.info;
    // Which version asked and what the server said: after an update, the
    // first check of the new copy shows in the log that the right one runs.
    if (fetched) {
        app_logger().info(
            info.available ? QStringLiteral("Update check from version %1: version %2 is available")
                                 .arg(parts.current_version, info.version)
                           : QStringLiteral("Update check from version %1: no newer version")
                                 .arg(parts.current_version));
    }
    if (!info.available) {
        pending.info.reset();
        pending.notified = false;
        if (!silent) {
            prompts.information(parts.parent, TITLE_UPDATE,
                                QStringLiteral("Bạn đang dùng phiên bản mới nhất."));
        }
        return;
    }

    if (daws_running(parts)) {
        keep_pending(parts, info);
        if (silent) {
            if (parts.append_log) {
                parts.append_log(QStringLiteral("Có bản cập nhật %1, nhưng đã hoãn vì DAW đang mở.")
                                     .arg(info.version));
            }
        } else {
            prompts.information(
                parts.parent, QStringLiteral("Cập nhật sau khi đóng DAW"),
                QStringLiteral("Phiên bản %1 đã sẵn sàng.\n\nFL Studio hoặc Ableton Live đang "
                               "mở nên tool sẽ không tự đóng hay cập nhật lúc này. Hãy đóng DAW "
                               "rồi bấm Kiểm tra cập nhật lại.")
                    .arg(info.version));
        }
        return;
    }

    const int answer =
        prompts.question(parts.parent, QStringLiteral("Có bản cập nhật"),
                         QStringLiteral("Phiên bản %1 đã sẵn sàng.\n\n%2\n\nTải và cài đặt ngay?")
                             .arg(info.version, info.notes),
                         {ui::PromptButton::yes(), ui::PromptButton::no()}, 0);
    if (answer != 0) {
        keep_pending(parts, info);
        return;
    }

    if (daws_running(parts)) {
        prompts.information(parts.parent, QStringLiteral("Đã hoãn cập nhật"),
                            QStringLiteral("DAW vừa được mở lại. Hãy đóng DAW trước khi cài đặt "
                                           "bản cập nhật."));
        keep_pending(parts, info);
        return;
    }

    std::filesystem::path installer;
    {
        QProgressDialog progress(QStringLiteral("Đang tải bản cập nhật…"), QStringLiteral("Hủy"), 0,
                                 100, parts.parent);
        progress.setWindowTitle(QString::fromUtf8(APP_NAME));
        progress.setWindowModality(Qt::WindowModal);
        progress.setMinimumDuration(0);
        progress.setAutoClose(true);
        progress.setValue(0);
        auto on_progress = [&progress](int percent) {
            progress.setValue(percent);
            QCoreApplication::processEvents();
            if (progress.wasCanceled()) throw UpdateError(QStringLiteral("Đã hủy tải cập nhật"));
        };
        installer = download_update(info, on_progress, parts.download_timeout, parts.network);
    }

    if (daws_running(parts)) {
        keep_pending(parts, info);
        prompts.information(parts.parent, QStringLiteral("Đã tải nhưng chưa cài"),
                            QStringLiteral("DAW đang mở. Bản cập nhật sẽ không được chạy cho tới "
                                           "khi bạn đóng DAW."));
        return;
    }

    pending.info.reset();
    pending.notified = false;
    if (parts.emergency_save) parts.emergency_save(REASON_UPDATE);
    // The download folder comes from Qt as "C:/Users/…/Temp", so the joined
    // path mixes both separators; the installer is started, and names
    // itself in its own log and restart entries, with the system's ones.
    const QString program = QDir::toNativeSeparators(to_qstring(installer));
    app_logger().info(QStringLiteral("Starting the installer of version %1: %2 %3")
                          .arg(info.version, program, installer_arguments().join(u' ')));
    try {
        if (parts.start_installer) {
            parts.start_installer(to_path(program), installer_arguments());
        } else {
            win::platform().shell_start(to_path(program), installer_arguments());
        }
    } catch (const std::exception& e) {
        throw UpdateError(QStringLiteral("Không chạy được trình cài đặt %1: %2")
                              .arg(program, QString::fromUtf8(e.what())));
    }
    if (parts.quit) parts.quit();
}

}  // namespace

QStringList installer_arguments() {
    return {QStringLiteral("/SILENT"), QStringLiteral("/CLOSEAPPLICATIONS"),
            QStringLiteral("/RESTARTAPPLICATIONS")};
}

QString manifest_address(const QString& setting) {
    const QString trimmed = setting.trimmed();
    return trimmed.isEmpty() ? QString::fromUtf8(UPDATE_MANIFEST_URL).trimmed() : trimmed;
}

void run_update_flow(UpdateFlowParts& parts, bool silent) {
    ui::UserPrompts& prompts = ui::user_prompts();
    if (parts.manifest_url.trimmed().isEmpty()) {
        if (!silent) {
            prompts.information(parts.parent, TITLE_UPDATE,
                                QStringLiteral("Chưa cấu hình máy chủ cập nhật."));
        }
        return;
    }
    Q_ASSERT(parts.pending);
    // The download keeps the interface running, and the tray menu stays
    // usable meanwhile: a second check started from it would download over
    // the same ".part" file and could start a second installer.
    static bool running = false;
    if (running) return;
    running = true;
    struct Done {
        ~Done() { running = false; }
    } done;
    // An update pending before this check stays pending whatever happens; one
    // that this check found is kept only where the flow says so.
    const std::optional<UpdateInfo> pending_before = parts.pending->info;
    QString error;
    try {
        check_and_install(parts, silent);
        return;
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    } catch (...) {
        error = QStringLiteral("Lỗi không xác định");
    }
    parts.pending->info = pending_before;
    app_logger().warning(QStringLiteral("Update check failed: %1").arg(error));
    if (silent) {
        if (parts.append_log) {
            parts.append_log(QStringLiteral("Kiểm tra cập nhật thất bại: %1").arg(error));
        }
    } else {
        prompts.warning(parts.parent, QStringLiteral("Không cập nhật được"), error);
    }
}

}  // namespace nolu::app
