// LOCAL ONLY: grabs the dialogs to PNG for review.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QListWidget>
#include <QScreen>
#include <QTimer>
#include <QProgressDialog>
#include <thread>
#include "ui/background_task.h"
#include <QPushButton>
#include <QStyle>
#include <QDialogButtonBox>
#include <QVBoxLayout>
#include <filesystem>

#include "backup/backup.h"
#include "font_runtime.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "text_util.h"
#include "theme.h"
#include "ui/complete_project_dialog.h"
#include "ui/main_window.h"
#include "ui/restore_dialog.h"

namespace nolu::ui {
namespace fs = std::filesystem;

TEST(Grab, Dialogs) {
    static bool font_done = false;
    if (!font_done) {
        configure_application_font(qApp);
        font_done = true;
    }
    test::TempDir tmp;
    test::ScopedDataRoot data(tmp.path());
    const fs::path root = tmp / "root";
    fs::create_directories(root);
    const fs::path song = tmp / "Music" / "Song.flp";
    const fs::path longp = tmp / "Music" / "Producer_Collab_Remix_Extended_Version_Final_Mixdown_2024_really_long_name_without_spaces.als";
    for (int i = 0; i < 6; ++i) {
        test::write_file(song, std::string(1000000 * (i + 1), 'a' + i));
        backup::create_version_backup(song, root, "FL Studio", 30, QDateTime::fromSecsSinceEpoch(1714571110 + i * 3600, Qt::UTC));
        test::write_file(longp, std::string(500 + i, 'b' + i));
        backup::create_version_backup(longp, root, "Ableton Live", 30, QDateTime::fromSecsSinceEpoch(1714571110 + i * 3700, Qt::UTC));
    }
    auto list = backup::list_backups(root);
    fs::remove(backup::backup_metadata_path(list.back()));
    AppConfig config;
    test::FakeClock clock;
    MainWindow window(config, QIcon(), fs::path(":/assets/nolu_zude_voro_tool.png"), clock);
    for (const char* m : {"light", "dark"}) {
        const QString mode = QString::fromLatin1(m);
        apply_theme(qApp, mode);
        window.apply_theme_mode(mode);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
        {
            RestoreDialog d(root, &window);
            printf("before show close=%s refresh=%s box=%s\n", qPrintable(d.close_button->palette().button().color().name()), qPrintable(d.refresh_button->palette().button().color().name()), qPrintable(d.close_button->parentWidget()->palette().button().color().name()));
            d.show();
            d.list_widget->setCurrentRow(1);
            QApplication::processEvents();
            printf("close default=%d focus=%d under=%d down=%d hover=%d sheet=%d\n", d.close_button->isDefault(), d.close_button->hasFocus(), d.close_button->underMouse(), d.close_button->isDown(), d.close_button->testAttribute(Qt::WA_UnderMouse), (int)d.styleSheet().size());
            d.grab().save(QStringLiteral("/tmp/dialogs_grab/restore_%1.png").arg(mode));
            printf("close bg=%s win=%s btn=%s\n", qPrintable(d.close_button->palette().button().color().name()), qPrintable(d.close_button->palette().window().color().name()), qPrintable(d.refresh_button->palette().button().color().name()));
            d.close_button->grab().save(QStringLiteral("/tmp/dialogs_grab/close_%1.png").arg(mode));
            d.resize(d.minimumSizeHint());
            QApplication::processEvents();
            d.grab().save(QStringLiteral("/tmp/dialogs_grab/restore_%1_min.png").arg(mode));
            printf("restore min %d x %d\n", d.width(), d.height());
        }
        {
            RestoreDialog d(root, &window);
            d.show();
            set_background_progress_delay_ms(0);
            QTimer::singleShot(150, [&] {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (auto* pd = qobject_cast<QProgressDialog*>(w); pd && pd->isVisible()) {
                        pd->grab().save(QStringLiteral("/tmp/dialogs_grab/progress_%1.png").arg(mode));
                        d.grab().save(QStringLiteral("/tmp/dialogs_grab/restore_busy_%1.png").arg(mode));
                    }
            });
            run_in_background(&d, QStringLiteral("Đang khôi phục…"), [] { std::this_thread::sleep_for(std::chrono::milliseconds(400)); });
            set_background_progress_delay_ms(900);
        }
        for (const fs::path& p : {song, longp}) {
            CompleteProjectDialog d(p, root, &window);
            d.show();
            d.resize(d.sizeHint());
            QApplication::processEvents();
            printf("confirm default=%d focus=%d name=%s bg=%s\n", d.confirm_button->isDefault(), d.confirm_button->hasFocus(), qPrintable(d.confirm_button->objectName()), qPrintable(d.confirm_button->palette().button().color().name()));
            d.grab().save(QStringLiteral("/tmp/dialogs_grab/complete_%1_%2.png").arg(mode, to_qstring(p.stem()).left(8)));
            printf("complete %d x %d\n", d.width(), d.height());
        }
    }
}
}  // namespace nolu::ui
