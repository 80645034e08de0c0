// render_screens: draws the program's screens into PNG files without a
// desktop, so they can be reviewed on any machine (CI, a server, a review).
//
//     render_screens OUTPUT_FOLDER
//
// Runs on Qt's offscreen platform with a 1920 x 1080 screen. Everything it
// touches lives in a temporary folder: LOCALAPPDATA and HOME point there, and
// a sample autosave root with two projects and a few backup copies is built
// there. Writes, for "light" and "dark":
//     first_run_<mode>.png, first_run_<mode>_chosen.png
//     untitled_prompt_<mode>.png
//     main_<mode>_<n>_<page>.png for the seven pages (n = page index)

#include <QApplication>
#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QLineEdit>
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
#include "ui/first_run_dialog.h"
#include "ui/main_window.h"
#include "ui/untitled_prompt.h"

namespace fs = std::filesystem;

namespace {

using namespace nolu;

const char* const PAGE_NAMES[] = {"dashboard", "autosave", "backup", "restore",
                                  "settings",  "update",   "log"};

bool save_png(QWidget& widget, const QDir& out, const QString& name) {
    QApplication::processEvents();
    const QString path = out.filePath(name);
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
SampleStore build_sample_store(const fs::path& base) {
    SampleStore s;
    s.root = base / "Music Projects";
    s.fl_project = s.root / FL_STUDIO.folder_name.toStdString() / "Sunset Drive.flp";
    s.ableton_project =
        s.root / ABLETON_LIVE.folder_name.toStdString() / "Night Train Project" / "Night Train.als";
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
    return config;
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

bool render_first_run(const QDir& out, const QString& mode, const QIcon& icon,
                      const SampleStore& store) {
    bool ok = true;
    {
        AppConfig fresh;  // a first run: nothing chosen yet
        ui::FirstRunDialog dialog(fresh, icon, ui::asset_path(ui::LOGO));
        dialog.show();
        ok &= save_png(dialog, out, QStringLiteral("first_run_%1.png").arg(mode));
    }
    {
        AppConfig fresh;
        ui::FirstRunDialog dialog(fresh, icon, ui::asset_path(ui::LOGO));
        dialog.folder_edit->setText(to_qstring(store.root));
        dialog.show();
        ok &= save_png(dialog, out, QStringLiteral("first_run_%1_chosen.png").arg(mode));
    }
    return ok;
}

bool render_main_window(const QDir& out, const QString& mode, const QIcon& icon,
                        const SampleStore& store) {
    AppConfig config = sample_config(store, mode);
    MainWindow window(config, icon, to_path(ui::asset_path(ui::LOGO)), system_clock());
    window.apply_theme_mode(mode);
    window.show();

    window.update_status(
        FL_STUDIO.key, QStringLiteral("Đã bảo vệ"),
        to_qstring(store.fl_project) +
            QStringLiteral(" · Đã tạo bản sao Sunset Drive_2024-05-14_21-18-00.flp"));
    window.update_status(ABLETON_LIVE.key, QStringLiteral("Chờ lựa chọn"),
                         QStringLiteral("Ableton Live đang mở một project chưa được lưu."));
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
        window._show_page(i);
        ok &= save_png(window, out,
                       QStringLiteral("main_%1_%2_%3.png")
                           .arg(mode)
                           .arg(i)
                           .arg(QString::fromLatin1(PAGE_NAMES[i])));
    }
    window.allow_close();
    window.close();
    return ok;
}

// A screen as large as a common desktop, so the window takes its full
// designed size.
QByteArray offscreen_config(const QString& file) {
    QFile f(file);
    if (f.open(QIODevice::WriteOnly)) {
        f.write(R"({"synchronousWindowSystemEvents": true, "windowFrameMargins": false,
"screens": [{"name": "review", "x": 0, "y": 0, "width": 1920, "height": 1080,
"logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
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
    QTemporaryDir tmp;
    if (!tmp.isValid()) {
        std::fprintf(stderr, "cannot create a temporary folder\n");
        return 1;
    }
    const fs::path base = nolu::to_path(tmp.path());
    fs::create_directories(base / "local");
    fs::create_directories(base / "home");
    qputenv("LOCALAPPDATA", QFile::encodeName(nolu::to_qstring(base / "local")));
    qputenv("HOME", QFile::encodeName(nolu::to_qstring(base / "home")));
    qputenv("QT_QPA_PLATFORM", offscreen_config(tmp.filePath(QStringLiteral("offscreen.json"))));

    QApplication app(argc, argv);
    const QString family = nolu::configure_application_font(&app);
    std::printf("font: %s\n", qPrintable(family));

    QDir out(QString::fromLocal8Bit(argv[1]));
    if (!out.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }

    const SampleStore store = build_sample_store(base);
    const QIcon icon(nolu::ui::asset_path(nolu::ui::APP_ICON));
    QApplication::setWindowIcon(icon);

    bool ok = true;
    for (const QString& mode : {QStringLiteral("light"), QStringLiteral("dark")}) {
        nolu::apply_theme(&app, mode);
        ok &= render_first_run(out, mode, icon, store);
        ok &= render_untitled_prompt(out, mode, icon);
        ok &= render_main_window(out, mode, icon, store);
    }
    return ok ? 0 : 1;
}
