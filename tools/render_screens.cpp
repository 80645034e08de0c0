// render_screens: draws the program's screens into PNG files without a
// desktop, so they can be reviewed on any machine (CI, a server, a review),
// and lists every text that does not fit.
//
//     render_screens OUTPUT_FOLDER
//
// Runs on Qt's offscreen platform. Everything it touches lives in a
// temporary folder: LOCALAPPDATA and HOME point there, and sample autosave
// roots with projects and backup copies are built there. For "light" and
// "dark" it writes
//     first_run_<mode>.png, first_run_<mode>_chosen.png, first_run_<mode>_long.png
//     untitled_prompt_<mode>.png
//     restore_<mode>.png, restore_<mode>_long.png      (a version selected)
//     complete_<mode>.png, complete_<mode>_long.png
//     tray_menu_<mode>.png (second entry under the pointer), message_<mode>.png
// and for each window size (the designed size on a large desktop, a
// 1366 x 768 laptop, and the same laptop at 125 % scaling, 1093 x 614
// logical pixels; both laptops also with the task bar taken off)
//     <size>/main_<mode>_<n>_<page>.png     the seven pages (n = page index)
//     <size>/long_<mode>_<n>_<page>.png     dashboard and settings with long
//                                           names that have no spaces
//     <size>/status_<mode>_0_dashboard.png  the longest statuses and details
// Every fault that the layout and contrast audits find is printed; the exit
// code is 1 when there is one. NOLU_RENDER_DPR=1.25 renders at a display
// scale of 125 % (pictures in device pixels, layout in logical ones).

#include <QAbstractItemView>
#include <QApplication>
#include <QByteArray>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimeZone>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "backup/backup.h"
#include "font_runtime.h"
#include "models.h"
#include "text_util.h"
#include "theme.h"
#include "ui/assets.h"
#include "ui/complete_project_dialog.h"
#include "ui/first_run_dialog.h"
#include "ui/layout_audit.h"
#include "ui/main_window.h"
#include "ui/restore_dialog.h"
#include "ui/standard_buttons.h"
#include "ui/untitled_prompt.h"
#include "ui/window_frame.h"

namespace fs = std::filesystem;

namespace {

using namespace nolu;

const char* const PAGE_NAMES[] = {"dashboard", "autosave", "backup", "restore",
                                  "settings",  "update",   "log"};

// Work areas: a large desktop (the window takes its designed maximum), a
// 1366 x 768 laptop, and the same laptop at 125 % scaling (1093 x 614
// logical pixels); each laptop also with a 40 px task bar taken off.
struct WorkArea {
    const char* name;
    int width;
    int height;
};
const WorkArea WORK_AREAS[] = {{"large", 1920, 1080},
                               {"1366x768", 1366, 768},
                               {"1366x728", 1366, 728},
                               {"1093x614", 1093, 614},
                               {"1093x582", 1093, 582}};

int faults = 0;

void audit(QWidget& widget, const QString& name) {
    for (const QString& line : ui::audit_layout(&widget) + ui::audit_contrast(&widget) +
                                   ui::audit_combo_popups(&widget)) {
        std::fprintf(stderr, "NOT FIT %s: %s\n", qPrintable(name), qPrintable(line));
        ++faults;
    }
}

bool save_png(QWidget& widget, const QDir& out, const QString& name) {
    QApplication::processEvents();
    audit(widget, name);
    const QString path = out.filePath(name);
    out.mkpath(QFileInfo(path).path());
    const bool ok = widget.grab().save(path, "PNG");
    std::fprintf(ok ? stdout : stderr, "%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

void write_bytes(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

struct SampleStore {
    fs::path root;
    fs::path fl_project;
    fs::path ableton_project;
};

// Two projects and a handful of versions of each, made by the real store.
SampleStore build_sample_store(const fs::path& root, const std::string& fl_name,
                               const std::string& ableton_folder, const std::string& ableton_name) {
    SampleStore s;
    s.root = root;
    s.fl_project = s.root / FL_STUDIO.folder_name.toStdString() / fl_name;
    s.ableton_project =
        s.root / ABLETON_LIVE.folder_name.toStdString() / ableton_folder / ableton_name;
    const QDateTime start(QDate(2024, 5, 14), QTime(21, 3, 0));
    int n = 0;
    for (const auto& [project, profile, versions] :
         {std::tuple{s.fl_project, &FL_STUDIO, 6},
          std::tuple{s.ableton_project, &ABLETON_LIVE, 4}}) {
        for (int i = 0; i < versions; ++i, ++n) {
            write_bytes(project, std::string(40000 + 1500 * i, static_cast<char>('a' + i)));
            backup::create_version_backup(project, s.root, profile->folder_name, 30,
                                          start.addSecs(180 * n));
        }
    }
    return s;
}

AppConfig sample_config(const SampleStore& store, const QString& mode) {
    AppConfig config;
    config.autosave_root = to_qstring(store.root);
    config.first_run_complete = true;
    config.theme = mode;
    config.watched_roots = {to_qstring(store.root)};
    config.startup_with_windows = true;  // one ticked and one unticked box side by side
    config.start_minimized = false;
    return config;
}

bool render_first_run(const QDir& out, const QString& mode, const QIcon& icon,
                      const SampleStore& store, const SampleStore& long_store) {
    bool ok = true;
    const std::pair<const char*, QString> variants[] = {
        {"", QString()},
        {"_chosen", to_qstring(store.root)},
        {"_long", to_qstring(long_store.root)},
    };
    for (const auto& [suffix, folder] : variants) {
        AppConfig fresh;  // a first run: nothing chosen yet
        ui::FirstRunDialog dialog(fresh, icon, ui::asset_path(ui::LOGO));
        dialog.folder_edit->setText(folder);
        dialog.show();
        ok &= save_png(dialog, out,
                       QStringLiteral("first_run_%1%2.png").arg(mode, QString::fromLatin1(suffix)));
    }
    return ok;
}

bool render_untitled_prompt(const QDir& out, const QString& mode, const QIcon& icon) {
    RunningDaw daw;
    daw.key = QStringLiteral("ableton_live");
    daw.display_name = QStringLiteral("Ableton Live");
    daw.pid = 4242;
    ui::UntitledPromptDialog dialog(daw, icon);
    dialog.show();
    return save_png(dialog, out, QStringLiteral("untitled_prompt_%1.png").arg(mode));
}

// The tray menu as the shell builds it, and a message box with a long text:
// both take their look from the application sheet alone.
bool render_tray_menu_and_message(const QDir& out, const QString& mode) {
    bool ok = true;
    {
        QMenu menu;
        menu.addAction(QStringLiteral("Mở NOLU RAZE DIVE TOOL"));
        QAction* hovered = menu.addAction(QStringLiteral("Lưu ngay"));
        menu.addAction(QStringLiteral("Mở thư mục project"));
        menu.addAction(QStringLiteral("Khôi phục phiên bản"));
        menu.addAction(QStringLiteral("Kiểm tra cập nhật"));
        menu.addSeparator();
        menu.addAction(QStringLiteral("Thoát"));
        menu.popup(QPoint(200, 200));
        menu.setActiveAction(hovered);
        ok &= save_png(menu, out, QStringLiteral("tray_menu_%1.png").arg(mode));
        menu.hide();
    }
    {
        QMessageBox box(QMessageBox::Information,
                        QStringLiteral("Chưa xác định được thư mục project"),
                        QStringLiteral("Tool chưa xác định được đường dẫn đầy đủ của project hiện "
                                       "tại. Hãy lưu project một lần hoặc thêm thư mục project "
                                       "trong phần Cài đặt."),
                        QMessageBox::Ok);
        box.show();
        ok &= save_png(box, out, QStringLiteral("message_%1.png").arg(mode));
    }
    return ok;
}

// The restore and completion dialogs take their colour mode from the main
// window, their parent, as in the program.
bool render_store_dialogs(const QDir& out, const QString& mode, const QIcon& icon,
                          const SampleStore& store, const QString& suffix) {
    AppConfig config = sample_config(store, mode);
    MainWindow window(config, icon, to_path(ui::asset_path(ui::LOGO)), system_clock());
    window.apply_theme_mode(mode);
    bool ok = true;
    {
        ui::RestoreDialog dialog(store.root, &window);
        dialog.show();
        if (dialog.list_widget->count() > 0) dialog.list_widget->setCurrentRow(0);
        ok &= save_png(dialog, out, QStringLiteral("restore_%1%2.png").arg(mode, suffix));
    }
    {
        ui::CompleteProjectDialog dialog(store.fl_project, store.root, &window);
        dialog.show();
        ok &= save_png(dialog, out, QStringLiteral("complete_%1%2.png").arg(mode, suffix));
    }
    return ok;
}

// Sizes the window as it would size itself on that work area, its title
// bar counted (the offscreen platform draws none, so the modelled one), and
// checks that the window with its frame stays inside.
void fit_to(MainWindow& window, const WorkArea& area) {
    const QRect work(0, 0, area.width, area.height);
    const QMargins frame = ui::window_frame_margins(window);
    const WindowFit fit = ui::fit_framed_window_to(work, frame);
    window.setMinimumSize(fit.minimum);
    window.resize(fit.size);
    QApplication::processEvents();
    const QRect framed(fit.position.value_or(QPoint()), window.size().grownBy(frame));
    if (window.size() != fit.size || !work.contains(framed)) {
        std::fprintf(stderr,
                     "NOT FIT %s: window with its frame is %dx%d, the work area allows %dx%d\n",
                     area.name, framed.width(), framed.height(), area.width, area.height);
        ++faults;
    }
}

// What the dashboard shows: a protected and a never-saved project; long
// names without spaces; the longest status texts and details; both DAWs
// paused, where the badge waits and the auto-save pill says so.
enum class Sample { Main, LongNames, LongStatuses, Paused };

bool render_main_window(const QDir& out, const QString& mode, const QIcon& icon,
                        const SampleStore& store, const WorkArea& area, Sample sample) {
    const bool long_names = sample == Sample::LongNames;
    AppConfig config = sample_config(store, mode);
    MainWindow window(config, icon, to_path(ui::asset_path(ui::LOGO)), system_clock());
    window.apply_theme_mode(mode);
    window.show();
    fit_to(window, area);

    window.update_status(FL_STUDIO.key, QStringLiteral("Đã bảo vệ"),
                         to_qstring(store.fl_project) + QStringLiteral(" · Đã tạo bản sao ") +
                             to_qstring(store.fl_project.stem()) +
                             QStringLiteral("_2024-05-14_21-18-00.flp"));
    if (sample == Sample::LongStatuses) {
        window.update_status(
            FL_STUDIO.key, QStringLiteral("Quyền không khớp"),
            QStringLiteral("FL Studio đang chạy bằng quyền Administrator nhưng NOLU RAZE DIVE "
                           "TOOL thì không. Hãy mở hai ứng dụng cùng quyền để bật Zude Voro."));
        window.update_status(ABLETON_LIVE.key, QStringLiteral("Đang chờ DAW tải project"),
                             QStringLiteral("Chờ 27 giây để project mở ổn định trước khi Zude "
                                            "Voro can thiệp"));
    } else if (sample == Sample::Paused) {
        window.update_status(FL_STUDIO.key, QStringLiteral("Tạm dừng"),
                             to_qstring(store.fl_project));
        window.update_status(ABLETON_LIVE.key, QStringLiteral("Tạm dừng"),
                             QStringLiteral("Zude Voro đã tạm dừng cho DAW này"));
    } else if (long_names) {
        window.update_status(
            ABLETON_LIVE.key, QStringLiteral("Đang bảo vệ"),
            to_qstring(store.ableton_project) +
                QStringLiteral(" · Có 2 cửa sổ — chỉ bảo vệ cửa sổ đang hoạt động"));
    } else {
        window.update_status(ABLETON_LIVE.key, QStringLiteral("Chờ lựa chọn"),
                             QStringLiteral("Ableton Live đang mở một project chưa được lưu."));
    }
    const char* log_lines[] = {
        "21:02:41  Phát hiện FL Studio",
        "21:03:00  FL Studio: đã lưu Sunset Drive.flp",
        "21:06:00  FL Studio: đã lưu Sunset Drive.flp",
        "21:09:12  Phát hiện Ableton Live",
        "21:09:16  Ableton Live: project chưa được lưu, đang chờ lựa chọn",
    };
    for (const char* line : log_lines) window.append_log(QString::fromUtf8(line));

    bool ok = true;
    for (int i = 0; i < static_cast<int>(std::size(PAGE_NAMES)); ++i) {
        // The samples other than the main one only change the dashboard and
        // the settings page.
        if (sample != Sample::Main && i != 0 && (i != 4 || !long_names)) continue;
        window._show_page(i);
        ok &= save_png(window, out,
                       QStringLiteral("%1/%2_%3_%4_%5.png")
                           .arg(QString::fromLatin1(area.name),
                                sample == Sample::Main           ? QStringLiteral("main")
                                : sample == Sample::LongNames    ? QStringLiteral("long")
                                : sample == Sample::LongStatuses ? QStringLiteral("status")
                                                                 : QStringLiteral("paused"),
                                mode)
                           .arg(i)
                           .arg(QString::fromLatin1(PAGE_NAMES[i])));
    }
    if (sample == Sample::Main && QString::fromLatin1(area.name) == u"large") {
        // A combo box's open list, an item under the pointer, as the user
        // sees it over the settings page.
        window._show_page(4);
        QApplication::processEvents();
        if (auto* combo = window.findChild<QComboBox*>()) {
            combo->showPopup();
            QApplication::processEvents();
            combo->view()->setCurrentIndex(
                combo->model()->index(std::min(1, combo->count() - 1), 0));
            QApplication::processEvents();
            ok &= save_png(*combo->view()->window(), out,
                           QStringLiteral("combo_popup_%1.png").arg(mode));
            combo->hidePopup();
        }
    }
    window.allow_close();
    window.close();
    return ok;
}

// One screen as large as a common desktop; the windows are sized by hand
// to each work area.
QByteArray offscreen_config(const QString& file) {
    QFile f(file);
    if (f.open(QIODevice::WriteOnly)) {
        // NOLU_RENDER_DPR=1.25 draws as on a display scaled to 125 %, where
        // text is laid out at device pixels.
        const QByteArray dpr = qEnvironmentVariableIsEmpty("NOLU_RENDER_DPR")
                                   ? QByteArray("1")
                                   : qgetenv("NOLU_RENDER_DPR");
        f.write(R"({"synchronousWindowSystemEvents": true, "windowFrameMargins": false,
"screens": [{"name": "review", "x": 0, "y": 0, "width": 1920, "height": 1080,
"logicalDpi": 96, "logicalBaseDpi": 96, "dpr": )" +
                dpr + "}]}");
        f.close();
        return "offscreen:configfile=" + QFile::encodeName(file);
    }
    return "offscreen";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argc > 0 ? argv[0] : "render_screens");
        return 2;
    }
    // NOLU_RENDER_WORK names the work folder (emptied first) instead of a
    // fresh temporary one: two runs on the same file system then draw the
    // same pixels, paths and free space included, so a change meant to look
    // the same can be checked picture by picture.
    QTemporaryDir tmp;
    const QString fixed_work = qEnvironmentVariable("NOLU_RENDER_WORK");
    if (fixed_work.isEmpty() && !tmp.isValid()) {
        std::fprintf(stderr, "cannot create a temporary folder\n");
        return 1;
    }
    const fs::path base = nolu::to_path(fixed_work.isEmpty() ? tmp.path() : fixed_work);
    if (!fixed_work.isEmpty()) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(base, ec)) fs::remove_all(entry.path(), ec);
    }
    fs::create_directories(base / "local");
    fs::create_directories(base / "home");
    qputenv("LOCALAPPDATA", QFile::encodeName(nolu::to_qstring(base / "local")));
    qputenv("HOME", QFile::encodeName(nolu::to_qstring(base / "home")));
    qputenv("QT_QPA_PLATFORM", offscreen_config(nolu::to_qstring(base / "offscreen.json")));

    QApplication app(argc, argv);
    nolu::ui::install_standard_button_texts(&app);
    const QString family = nolu::configure_application_font(&app);
    std::printf("font: %s\n", qPrintable(family));

    QDir out(QString::fromLocal8Bit(argv[1]));
    if (!out.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }

    const SampleStore store = build_sample_store(base / "Music Projects", "Sunset Drive.flp",
                                                 "Night Train Project", "Night Train.als");
    // Names as producers really type them: no spaces to break a line at.
    const SampleStore long_store =
        build_sample_store(base / "ProducerSessions_2024_CollabWithDJNightOwl_StemsAndBounces",
                           "SunsetDrive_FinalMixdown_v12_MasterChain_NoLimiter.flp",
                           "NightTrainRemix_ExtendedClubVersion_Project",
                           "NightTrainRemix_ExtendedClubVersion_v7_WithVocalChops.als");
    const QIcon icon(nolu::ui::asset_path(nolu::ui::APP_ICON));
    QApplication::setWindowIcon(icon);

    bool ok = true;
    for (const QString& mode : {QStringLiteral("light"), QStringLiteral("dark")}) {
        nolu::apply_theme(&app, mode);
        ok &= render_first_run(out, mode, icon, store, long_store);
        ok &= render_untitled_prompt(out, mode, icon);
        ok &= render_tray_menu_and_message(out, mode);
        ok &= render_store_dialogs(out, mode, icon, store, QString());
        ok &= render_store_dialogs(out, mode, icon, long_store, QStringLiteral("_long"));
        for (const WorkArea& area : WORK_AREAS) {
            ok &= render_main_window(out, mode, icon, store, area, Sample::Main);
            ok &= render_main_window(out, mode, icon, long_store, area, Sample::LongNames);
            ok &= render_main_window(out, mode, icon, store, area, Sample::LongStatuses);
            ok &= render_main_window(out, mode, icon, store, area, Sample::Paused);
        }
    }
    std::printf("%d layout faults\n", faults);
    return ok && faults == 0 ? 0 : 1;
}
