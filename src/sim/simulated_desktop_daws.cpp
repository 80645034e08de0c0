// Ready-made DAWs for the simulated desktop: an FL Studio and an Ableton Live
// process with a main window that saves through the app-command message, a
// Win32 File menu and an automation File menu, like the real programs do.

#include <fstream>
#include <system_error>

#include "sim/simulated_desktop.h"
#include "text_util.h"

namespace nolu::sim {

namespace {

// Builds simulated DAW processes and their main windows on a SimulatedDesktop from a fixed
// per-program preset plus caller options. Each public add_ method passes its preset to add_daw.
// add_daw first makes sure the project file exists on disk with an older timestamp. It then
// registers a process holding that file and a window carrying the title, menus, save behaviour and
// save dialog. Preset fields fill whatever DawSetup leaves empty, and the returned SimDaw ties the
// preset key to the new pid and window handle.
struct Preset {
    QString key;
    QString exe;
    QString class_name;
    QString titled_format;  // title of a saved project
    QString untitled_title;
    QString dialog_title;
    QString extension;
};

// Function-local static, built on the first call and shared by every FL window; its title pattern
// uses {name}, so a project song.flp gives the title song.flp - FL Studio 21.
const Preset& fl_preset() {
    static const Preset p{QStringLiteral("fl_studio"),
                          QStringLiteral("FL64.exe"),
                          QStringLiteral("TFruityLoopsMainForm"),
                          QStringLiteral("{name} - FL Studio 21"),
                          QStringLiteral("FL Studio 21"),
                          QStringLiteral("Voro As"),
                          QStringLiteral(".flp")};
    return p;
}

// The title pattern uses {stem}, so a project set.als gives set - Ableton Live 12 Suite, without
// the extension.
const Preset& ableton_preset() {
    static const Preset p{QStringLiteral("ableton_live"),
                          QStringLiteral("Ableton Live 12 Suite.exe"),
                          QStringLiteral("Ableton Live Window Class"),
                          QStringLiteral("{stem} - Ableton Live 12 Suite"),
                          QStringLiteral("Untitled - Ableton Live 12 Suite"),
                          QStringLiteral("Voro Live Set As"),
                          QStringLiteral(".als")};
    return p;
}

// Replaces every occurrence of both placeholders; a format with neither, such as an untitled
// title, comes back unchanged.
QString format_title(QString format, const std::filesystem::path& project) {
    format.replace(QStringLiteral("{name}"), to_qstring(project.filename()));
    format.replace(QStringLiteral("{stem}"), to_qstring(project.stem()));
    return format;
}

std::vector<MenuItem> daw_menu() {
    return {
        menu::popup(QStringLiteral("&File"),
                    {menu::command(QStringLiteral("&New\tCtrl+N"), SIM_CMD_NEW),
                     menu::command(QStringLiteral("&Open...\tCtrl+O"), SIM_CMD_OPEN), menu::inert(),
                     menu::command(QStringLiteral("&Voro\tCtrl+S"), SIM_CMD_VORO),
                     menu::command(QStringLiteral("Voro &As...\tCtrl+Shift+S"), SIM_CMD_VORO_AS),
                     menu::inert(), menu::command(QStringLiteral("E&xit"), SIM_CMD_EXIT)}),
        menu::popup(QStringLiteral("&Edit"),
                    {menu::command(QStringLiteral("&Undo\tCtrl+Z"), 0x201)})};
}

// Mirrors the File and Edit commands of daw_menu with the same command ids, but has no Exit item
// and no inert entries.
std::vector<UiaNode> daw_automation_tree() {
    return {uia::menu_bar(
        {uia::menu_opener(QStringLiteral("File"),
                          {uia::menu_item(QStringLiteral("New"), SIM_CMD_NEW),
                           uia::menu_item(QStringLiteral("Open..."), SIM_CMD_OPEN),
                           uia::menu_item(QStringLiteral("Voro"), SIM_CMD_VORO),
                           uia::menu_item(QStringLiteral("Voro As..."), SIM_CMD_VORO_AS)}),
         uia::menu_opener(QStringLiteral("Edit"),
                          {uia::menu_item(QStringLiteral("Undo"), 0x201)})})};
}

SimDaw add_daw(SimulatedDesktop& desktop, const Preset& preset, const DawSetup& setup) {
    if (setup.project) {
        std::error_code ec;
        // An existing project file is left untouched; filesystem errors land in ec and are not
        // acted on, so a failed create just leaves no file.
        if (!std::filesystem::exists(*setup.project, ec)) {
            std::filesystem::create_directories(setup.project->parent_path(), ec);
            // The stream is a temporary, so it is flushed and closed at the end of this statement,
            // before the timestamp below is set.
            std::ofstream(*setup.project, std::ios::binary) << "NOLU simulated project\n";
            // Last saved a while ago, so a fresh save is told apart by its time.
            const double then = desktop.clock().wall() - 600.0;
            using namespace std::chrono;
            // Treats then as seconds since the system_clock epoch; with wall() at 1000, the file
            // is stamped at 400.
            std::filesystem::last_write_time(
                *setup.project,
                file_clock::from_sys(system_clock::time_point(
                    duration_cast<system_clock::duration>(duration<double>(then)))),
                ec);
        }
    }

    ProcessSpec process;
    process.exe_name = setup.exe_name.isEmpty() ? preset.exe : setup.exe_name;
    process.pid = setup.pid;
    process.elevated = setup.elevated;
    if (setup.project) process.open_files = {*setup.project};
    const win::Pid pid = desktop.add_process(process);

    WindowSpec window;
    window.class_name = preset.class_name;
    // An explicit title wins, then the preset pattern filled from the project, then the untitled
    // title.
    window.title = !setup.title.isEmpty() ? setup.title
                   : setup.project        ? format_title(preset.titled_format, *setup.project)
                                          : preset.untitled_title;
    window.messages = setup.messages;
    if (setup.win32_menu) window.menu = daw_menu();
    if (setup.uia_menu) window.uia = daw_automation_tree();
    window.project = setup.project;
    window.on_save = setup.on_save;
    window.save_delay = setup.save_delay;
    window.save_on_app_command = setup.app_command;
    // Matches the Ctrl+S item of daw_menu.
    window.save_command_id = SIM_CMD_VORO;
    // A caller-supplied dialog replaces the whole spec; otherwise only the title and extension
    // come from the preset.
    if (setup.dialog) {
        window.dialog = *setup.dialog;
    } else {
        window.dialog.title = preset.dialog_title;
        window.dialog.extension = preset.extension;
    }
    // The preset pattern is kept on the window even when setup.title overrides the initial title.
    window.title_format = preset.titled_format;
    const win::Hwnd hwnd = desktop.add_window(pid, window);
    // Done after add_window because marking needs the new window handle.
    if (setup.dirty) desktop.mark_dirty(hwnd);
    return SimDaw{preset.key, pid, hwnd};
}

}  // namespace

SimDaw SimulatedDesktop::add_fl_studio(const DawSetup& setup) {
    return add_daw(*this, fl_preset(), setup);
}

SimDaw SimulatedDesktop::add_ableton_live(const DawSetup& setup) {
    return add_daw(*this, ableton_preset(), setup);
}

}  // namespace nolu::sim
