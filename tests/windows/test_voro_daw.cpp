// One verified save against the simulated desktop: every outcome of voro_daw,
// the save dialogs of never-saved projects and the "*" marker rules. All
// waits run on the fake clock.

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>

#include "naming.h"
#include "sim/fake_clock.h"
#include "sim/simulated_desktop.h"
#include "support/temp_dir.h"
#include "text_util.h"
#include "windows/voro_automation.h"

namespace nolu::win {
// gtest finds PrintTo by argument-dependent lookup in the result's namespace and uses it to print
// both sides of a failed EXPECT_EQ; it prints all seven fields that expected() sets, with an
// absent path shown as (absent).
void PrintTo(const VoroAutomationResult& r, std::ostream* os) {
    *os << "{ok=" << r.ok << " dialog_handled=" << r.dialog_handled << " verified_path="
        << (r.verified_path ? r.verified_path->string() : std::string("(absent)")) << " message=\""
        << r.message.toStdString() << "\" method=\"" << r.method.toStdString()
        << "\" verified_write=" << r.verified_write << " changed=" << r.changed << "}";
}
}  // namespace nolu::win

namespace nolu::test {

// The simulated desktop and its clock are this suite's own vocabulary.
using namespace nolu::sim;
namespace {

namespace fs = std::filesystem;
using win::Pid;
using win::VoroAutomationResult;

// The method that results carry once the save request went out through the application's save
// command; the early exits below pass no method and keep it empty.
const QString APP = QStringLiteral("app-save-command");

// Builds a whole result so that EXPECT_EQ compares every field; the defaults of no method, no
// verified write and no change are what the failing rows below carry.
VoroAutomationResult expected(bool ok, bool dialog_handled, std::optional<fs::path> path,
                              const char* message, const QString& method = {},
                              bool verified_write = false, bool changed = false) {
    VoroAutomationResult r;
    r.ok = ok;
    r.dialog_handled = dialog_handled;
    r.verified_path = std::move(path);
    r.message = QString::fromUtf8(message);
    r.method = method;
    r.verified_write = verified_write;
    r.changed = changed;
    return r;
}

// Sets a file's mtime to a wall time given in seconds since the system clock's epoch: the double
// becomes a system_clock duration, truncated to its tick, and file_clock::from_sys maps it onto
// the file clock. Passing clock.wall() minus an age dates a file that many seconds before the fake
// now.
void set_mtime(const fs::path& path, double wall) {
    using namespace std::chrono;
    fs::last_write_time(path, file_clock::from_sys(system_clock::time_point(
                                  duration_cast<system_clock::duration>(duration<double>(wall)))));
}

// Each test gets its own fake clock, a desktop built on it, the platform pointed at that desktop
// and a temporary folder; project is a plain member so that a test can rename it before creating
// the DAW.
class VoroDaw : public ::testing::Test {
  protected:
    FakeClock clock;
    SimulatedDesktop desktop{clock};
    win::ScopedPlatform installed{desktop};
    TempDir dir;
    fs::path project = dir / "Songs" / "Beat.flp";

    // A DAW window from add_fl_studio with a project already open: dirty puts the change marker in
    // its title, on_save decides what a save does (write the file, clear only the marker, or
    // nothing), and messages sets how the window answers messages.
    SimDaw saved_daw(bool dirty, SaveReaction reaction,
                     MessageMode messages = MessageMode::responsive) {
        DawSetup setup;
        setup.project = project;
        setup.dirty = dirty;
        setup.on_save = reaction;
        setup.messages = messages;
        return desktop.add_fl_studio(setup);
    }

    // A DAW window with no project, so a save brings up a save dialog; nullopt keeps the simulated
    // desktop's default dialog.
    SimDaw untitled_daw(std::optional<DialogSpec> dialog = std::nullopt) {
        DawSetup setup;
        setup.dialog = std::move(dialog);
        return desktop.add_fl_studio(setup);
    }

    // The path a never-saved project is given under dir/root, named from the fake clock's local
    // time.
    fs::path untitled_target() {
        return make_untitled_target(dir / "root", "FL Studio", "FL_Untitled", ".flp",
                                    clock.local_now());
    }

    VoroAutomationResult save(const SimDaw& daw, const std::optional<fs::path>& target,
                              const std::optional<fs::path>& known) {
        // Goes through the desktop's RunningDaw record; the second overload lets a test alter that
        // record, such as its handle or title, before saving.
        return save(desktop.running_daw(daw), target, known);
    }
    VoroAutomationResult save(const RunningDaw& daw, const std::optional<fs::path>& target,
                              const std::optional<fs::path>& known) {
        // start_ is taken just before voro_daw so that elapsed() measures only its virtual time;
        // 12.0 is the confirmation timeout from which bounds below such as 3.5 + 12.0 are built.
        start_ = clock.monotonic();
        return win::voro_daw(daw, target, known, 12.0, clock);
    }
    double elapsed() const { return clock.monotonic() - start_; }

    // Everything done to dialog controls (values set, buttons pressed).
    std::vector<Action> dialog_actions() const {
        std::vector<Action> out;
        for (const Action& a : desktop.actions()) {
            // Set-value and invoke kinds in all their variants, legacy actions included; an empty
            // result proves that no dialog control was touched.
            if (a.kind == Action::Kind::uia_set_value ||
                a.kind == Action::Kind::uia_client_set_edit_text ||
                a.kind == Action::Kind::uia_client_set_text || a.kind == Action::Kind::uia_invoke ||
                a.kind == Action::Kind::uia_client_invoke ||
                a.kind == Action::Kind::uia_legacy_action)
                out.push_back(a);
        }
        return out;
    }

    // The desktop's history followed by every recorded action, one per line, streamed onto
    // failures to show what happened.
    std::string history() const {
        std::string text;
        for (const QString& line : desktop.history()) text += line.toStdString() + "\n";
        for (const Action& a : desktop.actions()) text += a.describe().toStdString() + "\n";
        return text;
    }

  private:
    double start_ = 0.0;
};

// ---- the results table, row by row ------------------------------------------------

TEST_F(VoroDaw, NotOnWindows) {
    const SimDaw fl = saved_daw(true, SaveReaction::write);
    // Switched off after the DAW exists, so only the platform check stops the save: nothing is
    // sent and the clock never sleeps.
    desktop.set_windows(false);
    EXPECT_EQ(save(fl, untitled_target(), project), expected(false, false, {}, "Windows only"));
    EXPECT_TRUE(desktop.nothing_sent()) << history();
    EXPECT_DOUBLE_EQ(clock.slept(), 0.0);
}

TEST_F(VoroDaw, WindowHandleZero) {
    const SimDaw fl = saved_daw(true, SaveReaction::write);
    RunningDaw record = desktop.running_daw(fl);
    // A zero handle in the record is refused before any message; the method stays empty because no
    // save was sent.
    record.window_handle = 0;
    EXPECT_EQ(save(record, std::nullopt, project),
              expected(false, false, {}, "Không tìm thấy cửa sổ chính của DAW"));
    EXPECT_TRUE(desktop.nothing_sent()) << history();
}

TEST_F(VoroDaw, NoStrategyInvokedVoro) {
    DawSetup setup;
    setup.project = project;
    setup.messages = MessageMode::hung;
    setup.win32_menu = false;
    const SimDaw fl = desktop.add_fl_studio(setup);
    // With messages hung and no Win32 menu, no strategy gets the save through, so the result
    // carries no method.
    const auto result = save(fl, std::nullopt, project);
    EXPECT_EQ(result, expected(false, false, {},
                               "Chưa thể tự động lưu với phiên bản DAW hiện tại. Tool không can "
                               "thiệp bàn phím và sẽ thử lại sau."));
    // Only the hung app command cost time; no dialog search followed.
    EXPECT_DOUBLE_EQ(elapsed(), 1.5);
}

TEST_F(VoroDaw, DialogWithoutUntitledTargetIsLeftUntouched) {
    // A periodic save: the engine knows a project, yet the DAW opens a dialog.
    const fs::path known = dir / "Known.flp";
    write_file(known, "old");
    const SimDaw fl = untitled_daw();
    // No untitled target is given but a project is known, so the dialog that appears is left
    // alone: the request counts as sent (APP), yet nothing is filled.
    const auto result = save(fl, std::nullopt, known);
    EXPECT_EQ(result, expected(false, false, {},
                               "Project chưa có tên. Hãy chọn “Lưu và bảo vệ project” trên "
                               "thông báo của tool.",
                               APP));
    EXPECT_TRUE(dialog_actions().empty()) << history();
    // Thirty more seconds pass and the dialog is still open, so nothing closed it after voro_daw
    // returned; no untitled folder was made either.
    clock.advance(30.0);
    EXPECT_EQ(desktop.open_dialogs(fl.pid).size(), 1u) << history();
    EXPECT_FALSE(fs::exists(dir / "root"));
}

TEST_F(VoroDaw, DialogThatCannotBeFilled) {
    DialogSpec dialog;
    UiaNode name_box = uia::edit("File name:", "1001", DialogRole::file_name);
    name_box.patterns = 0;  // takes no text by any means
    dialog.controls = {name_box, uia::button("Voro", "1", DialogRole::confirm)};
    const SimDaw fl = untitled_daw(dialog);
    const fs::path target = untitled_target();
    EXPECT_EQ(
        save(fl, target, std::nullopt),
        expected(false, false, {},
                 "Không thể tự điền cửa sổ lưu project. Hãy lưu project thủ công trong DAW.", APP));
    // Filling failed before the confirm button was reached, so it was never pressed.
    EXPECT_TRUE(desktop.actions(Action::Kind::uia_client_invoke).empty()) << history();
    // The target's folder was created before the dialog was filled, and it stays after the
    // failure.
    EXPECT_TRUE(fs::is_directory(target.parent_path()));
}

TEST_F(VoroDaw, NeverSavedProjectGetsTheFullPathAndIsConfirmed) {
    const SimDaw fl = untitled_daw();
    const fs::path target = untitled_target();
    EXPECT_EQ(save(fl, target, std::nullopt),
              expected(true, true, target, "Đã lưu project mới", APP, true, true))
        << history();

    const auto set = desktop.actions(Action::Kind::uia_set_value, true);
    ASSERT_EQ(set.size(), 1u) << history();
    // The name box gets the full target path in one set, not just a file name, and keeps it.
    EXPECT_EQ(set[0].detail, to_qstring(target));
    EXPECT_EQ(desktop.control_value(set[0].hwnd, "1001"), to_qstring(target));
    EXPECT_TRUE(fs::file_size(target) > 0);
    // The DAW now holds the target as its project, the file is non-empty and the dialog has
    // closed.
    EXPECT_EQ(desktop.project_of(fl.hwnd), target);
    EXPECT_TRUE(desktop.open_dialogs(fl.pid).empty());
}

TEST_F(VoroDaw, NewFileNotConfirmed) {
    DialogSpec dialog;
    dialog.write_delay = 120.0;  // the DAW takes far too long
    const SimDaw fl = untitled_daw(dialog);
    const fs::path target = untitled_target();
    EXPECT_EQ(save(fl, target, std::nullopt),
              expected(false, true, {},
                       "Đã thực hiện thao tác lưu nhưng chưa xác nhận được file project.", APP));
    EXPECT_FALSE(fs::exists(target));
    // The dialog shows 0.5 s after the command; then 2.5 s for a second
    // dialog and 12 s for the file, each ending within one poll.
    EXPECT_GE(elapsed(), 0.5 + 2.5 + 12.0);
    // The upper bound traced: 0.5 + 0.15 + 2.5 + 0.15 + 12.0 + 0.2 = 15.5 s plus 0.01 of slack,
    // against a lower bound of 15.0.
    EXPECT_LT(elapsed(), 0.5 + 0.15 + 2.5 + 0.15 + 12.0 + 0.2 + 0.01);
}

TEST_F(VoroDaw, NoDialogAndNoKnownProject) {
    const SimDaw fl = saved_daw(true, SaveReaction::write);
    // No dialog appears, so the untitled target goes unused, and with no known project there is no
    // file to verify: the request counts as sent but is not confirmed.
    EXPECT_EQ(save(fl, untitled_target(), std::nullopt),
              expected(false, false, {},
                       "Đã gửi yêu cầu lưu nhưng chưa xác định được file project chính.", APP));
}

TEST_F(VoroDaw, KnownFileWritten) {
    const SimDaw fl = saved_daw(true, SaveReaction::write);
    EXPECT_EQ(
        save(fl, untitled_target(), project),
        expected(true, false, project, "File project đã được ghi thành công", APP, true, true))
        << history();
    // Exactly one save reached the DAW.
    EXPECT_EQ(desktop.save_count(fl.hwnd), 1);
    // Confirmed at the first look after the dialog search, not at the end.
    EXPECT_LT(elapsed(), 3.5 + 0.5);
}

TEST_F(VoroDaw, MarkerClearedButFileUnchanged) {
    const SimDaw fl = saved_daw(true, SaveReaction::clear_marker);
    // clear_marker removes the title marker without touching the file, and a cleared marker alone
    // is no proof of a write.
    EXPECT_EQ(save(fl, std::nullopt, project),
              expected(false, false, {},
                       "DAW đã bỏ dấu thay đổi nhưng tool chưa xác nhận được file project đã được "
                       "ghi. Tool sẽ không báo lưu thành công.",
                       APP))
        << history();
    // The file got its 2 s of grace after the marker went, and no more.
    EXPECT_GE(elapsed(), 3.5 + 2.0);
    // The bounds come to at least 5.5 s (the 3.5 s dialog search plus the 2 s grace) and less than
    // 6.0.
    EXPECT_LT(elapsed(), 3.5 + 2.0 + 0.5);
}

TEST_F(VoroDaw, NothingToSave) {
    const SimDaw fl = saved_daw(false, SaveReaction::nothing);
    // A clean title before and after, with an unchanged file, is success but not a write:
    // verified_write and changed stay false and the known path is returned.
    EXPECT_EQ(save(fl, std::nullopt, project),
              expected(true, false, project, "Không phát hiện thay đổi cần lưu", APP));
    // Only after the whole confirmation time.
    EXPECT_GE(elapsed(), 3.5 + 12.0);
    EXPECT_LT(elapsed(), 3.5 + 12.0 + 0.5);
}

TEST_F(VoroDaw, AnExistingFileIsWatchedForAtLeastTwoSeconds) {
    const SimDaw fl = saved_daw(false, SaveReaction::nothing);
    const double start = clock.monotonic();
    // The 0.5 s timeout passed here is stretched, because a file that exists is watched for at
    // least 2 s, so the time spent runs from 3.5 + 2.0 = 5.5 s to under 6.0.
    const auto result = win::voro_daw(desktop.running_daw(fl), std::nullopt, project, 0.5, clock);
    EXPECT_EQ(result, expected(true, false, project, "Không phát hiện thay đổi cần lưu", APP));
    const double spent = clock.monotonic() - start;
    EXPECT_GE(spent, 3.5 + 2.0);
    EXPECT_LT(spent, 3.5 + 2.0 + 0.5);
}

TEST_F(VoroDaw, AMissingProjectIsNeverReportedAsNothingToSave) {
    // A clean title before and after proves nothing when the project file
    // cannot be read at all: no success without a file.
    const SimDaw fl = saved_daw(false, SaveReaction::nothing);
    // Removed after the DAW was added, so the DAW still has the project open while its file is
    // gone.
    fs::remove(project);
    EXPECT_EQ(save(fl, std::nullopt, project),
              expected(false, false, {},
                       "Đã gửi yêu cầu lưu nhưng chưa xác nhận được file project đã được ghi. Tool "
                       "sẽ không báo lưu thành công.",
                       APP));
}

TEST_F(VoroDaw, WriteNotConfirmed) {
    const SimDaw fl = saved_daw(true, SaveReaction::nothing);
    // Dirty, yet nothing is written: the whole 12 s passes and the save is reported as
    // unconfirmed.
    EXPECT_EQ(save(fl, std::nullopt, project),
              expected(false, false, {},
                       "Đã gửi yêu cầu lưu nhưng chưa xác nhận được file project đã được ghi. Tool "
                       "sẽ không báo lưu thành công.",
                       APP));
    EXPECT_GE(elapsed(), 3.5 + 12.0);
}

// ---- the marker and the file -----------------------------------------------------------

TEST_F(VoroDaw, AFileWrittenDuringTheGraceStillCounts) {
    const SimDaw fl = saved_daw(true, SaveReaction::clear_marker);
    // at() counts from now and start_ is taken right after, so the write lands about 4.5 s into
    // the save, inside the 5.5 s that the grace reaches.
    desktop.at(4.5, [this] { write_file(project, "written late"); });
    const auto result = save(fl, std::nullopt, project);
    EXPECT_TRUE(result.ok) << history();
    EXPECT_TRUE(result.verified_write);
    EXPECT_EQ(result.message, "File project đã được ghi thành công");
}

TEST_F(VoroDaw, AFileUnreadableBeforeCountsAsWrittenOnceItExists) {
    const SimDaw fl = saved_daw(false, SaveReaction::write);
    // With no file before the save there is nothing earlier to compare, yet a write that creates
    // the file still counts, even under a clean title.
    fs::remove(project);
    EXPECT_EQ(
        save(fl, std::nullopt, project),
        expected(true, false, project, "File project đã được ghi thành công", APP, true, true));
}

TEST_F(VoroDaw, AMarkerThatAppearsDuringTheSaveIsNoCleanTitle) {
    const SimDaw fl = saved_daw(false, SaveReaction::nothing);
    // At 6.0 s the clean DAW gains a marker while the tool is still watching (until 3.5 + 12.0),
    // so the clean-title outcome no longer holds.
    desktop.at(6.0, [this, &fl] { desktop.mark_dirty(fl.hwnd); });
    const auto result = save(fl, std::nullopt, project);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message,
              "Đã gửi yêu cầu lưu nhưng chưa xác nhận được file project đã được ghi. Tool sẽ "
              "không báo lưu thành công.");
}

TEST_F(VoroDaw, AnUnreadableTitleFallsBackToTheRecordedOne) {
    const SimDaw fl = saved_daw(false, SaveReaction::nothing);
    RunningDaw record = desktop.running_daw(fl);
    record.window_title = "Beat.flp* - FL Studio 21";
    // reads_fail makes the live title unreadable, as the _window_title check shows, so only the
    // record's title, with its "*", tells the state.
    desktop.configure(fl.hwnd, [](WindowSpec& desc) { desc.reads_fail = true; });
    EXPECT_EQ(win::_window_title(fl.hwnd), QString());
    // Dirty by the record: an unchanged file is no "nothing to save".
    const auto result = save(record, std::nullopt, project);
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.verified_path.has_value());
}

TEST_F(VoroDaw, AProjectNamedLikeADialogIsStillSavedNormally) {
    // Renamed before the DAW is created so that its main-window title carries "Voro"; the save
    // must still take the normal write path.
    project = dir / "Voro Lưu Beat.flp";
    const SimDaw fl = saved_daw(true, SaveReaction::write);
    ASSERT_TRUE(desktop.title(fl.hwnd).contains("Voro"));
    const auto result = save(fl, std::nullopt, project);
    EXPECT_TRUE(result.ok) << history();
    EXPECT_EQ(result.message, "File project đã được ghi thành công");
}

// ---- dialogs ------------------------------------------------------------------------------

TEST_F(VoroDaw, AnEnglishDawIsSavedThroughItsOwnWords) {
    // Ableton Live in English: no app command, no Win32 menu, an automation
    // File menu that says "Save Live Set", and a save dialog of its own (not
    // the system's "#32770") titled "Save Live Set As" with a "Save" button
    // that has no standard id.
    DawSetup setup;
    setup.messages = MessageMode::rejecting;
    setup.win32_menu = false;
    setup.uia_menu = false;
    DialogSpec dialog;
    dialog.title = "Save Live Set As";
    dialog.class_name = "LiveDialog";
    dialog.extension = ".als";
    dialog.controls = {uia::edit("File name:", "", DialogRole::file_name),
                       uia::button("Cancel", "", DialogRole::cancel),
                       uia::button("&Save", "", DialogRole::confirm)};
    setup.dialog = dialog;
    const SimDaw live = desktop.add_ableton_live(setup);
    // The automation menu offers both entries, and the tool must press Save Live Set rather than
    // the "As" entry, as pressed[0] shows.
    desktop.set_uia(live.hwnd, {uia::menu_bar({uia::menu_opener(
                                   "File", {uia::menu_item("Save Live Set As...", SIM_CMD_VORO_AS),
                                            uia::menu_item("Save Live Set", SIM_CMD_VORO)})})});
    const fs::path target = make_untitled_target(dir / "root", "Ableton Live", "Live_Untitled",
                                                 ".als", clock.local_now());
    // The method names the accessible menu, since this DAW rejects the app command.
    EXPECT_EQ(save(live, target, std::nullopt),
              expected(true, true, target, "Đã lưu project mới", "accessible-menu", true, true))
        << history();
    const auto pressed = desktop.actions(Action::Kind::uia_client_invoke, true);
    // Two presses: the menu entry, then the dialog's &Save button, found by its label alone.
    ASSERT_EQ(pressed.size(), 2u) << history();
    EXPECT_EQ(pressed[0].detail, "Save Live Set");
    EXPECT_EQ(pressed[1].detail, "&Save");
    EXPECT_EQ(desktop.project_of(live.hwnd), target);
}

TEST_F(VoroDaw, NewFileMustBeNonEmptyAndNotOlderThanTwoSecondsBeforeTheSave) {
    const struct {
        std::string bytes;
        double age;  // seconds before the save started
        bool confirmed;
    } cases[] = {{"project", 1.5, true}, {"project", 10.0, false}, {"", 0.0, false}};
    int n = 0;
    for (const auto& c : cases) {
        DialogSpec dialog;
        dialog.write_delay = 1000.0;  // only the file placed here can confirm
        const SimDaw fl = untitled_daw(dialog);
        // Each case gets its own DAW and folder, so no file carries over from one case to the
        // next.
        const fs::path target = dir / "root" / ("case" + std::to_string(++n)) / "Song.flp";
        fs::create_directories(target.parent_path());
        write_file(target, c.bytes);
        // Dates the file c.age seconds before the fake wall clock's now.
        set_mtime(target, clock.wall() - c.age);
        const auto result = save(fl, target, std::nullopt);
        EXPECT_EQ(result.ok, c.confirmed) << c.bytes << " " << c.age;
        // The dialog is filled in every case; only the confirmation differs.
        EXPECT_TRUE(result.dialog_handled);
    }
}

TEST_F(VoroDaw, FolderDialogGetsTheFolderAndIsConfirmed) {
    DialogSpec dialog;
    dialog.kind = DialogSpec::Kind::folder;
    const SimDaw fl = untitled_daw(dialog);
    const fs::path target = untitled_target();
    EXPECT_EQ(save(fl, target, std::nullopt),
              expected(true, true, target, "Đã lưu project mới", APP, true, true))
        << history();
    const auto set = desktop.actions(Action::Kind::uia_set_value, true);
    ASSERT_EQ(set.size(), 1u) << history();
    // A folder dialog gets the target's parent, not the file path.
    EXPECT_EQ(set[0].detail, to_qstring(target.parent_path()));
    const auto pressed = desktop.actions(Action::Kind::uia_client_invoke, true);
    ASSERT_EQ(pressed.size(), 1u) << history();
    EXPECT_EQ(pressed[0].detail, "Select Folder");
    // The folder box gets a moment to take the path before the button.
    EXPECT_NEAR(pressed[0].at - set[0].at, 0.2, 1e-9);
}

TEST_F(VoroDaw, FolderDialogByTitleWithALabelledButton) {
    DialogSpec dialog;
    dialog.kind = DialogSpec::Kind::folder;
    dialog.title = "Choose Project Folder";
    // Recognised by its folder title; the address edit and the &Use this folder button carry no
    // standard ids.
    dialog.controls = {uia::edit("Address: Music", "", DialogRole::folder),
                       uia::button("Cancel", "2", DialogRole::cancel),
                       uia::button("&Use this folder", "", DialogRole::confirm)};
    const SimDaw fl = untitled_daw(dialog);
    const fs::path target = untitled_target();
    const auto result = save(fl, target, std::nullopt);
    EXPECT_TRUE(result.ok) << history();
    EXPECT_EQ(result.verified_path, target);
}

TEST_F(VoroDaw, ASecondDialogIsFilledToo) {
    // Confirming the file dialog makes the DAW ask for a folder as well.
    const fs::path target = untitled_target();
    Pid pid = 0;
    win::Hwnd folder_dialog = 0;
    DialogSpec dialog;
    UiaNode confirm = uia::button("Voro", "1", DialogRole::confirm);
    // Pressing the first dialog's confirm opens a second window in the same process; pid is
    // captured by reference, so it holds fl.pid by the time the button is pressed.
    confirm.on_invoke = [&] {
        WindowSpec second;
        second.title = "Select Folder";
        second.class_name = "#32770";
        second.uia = {uia::edit("Address", "41477"), uia::button("Select Folder", "1")};
        folder_dialog = desktop.add_window(pid, second);
    };
    dialog.controls = {uia::edit("File name:", "1001", DialogRole::file_name), confirm};
    const SimDaw fl = untitled_daw(dialog);
    pid = fl.pid;

    const auto result = save(fl, target, std::nullopt);
    EXPECT_TRUE(result.ok) << history();
    // A nonzero handle shows that the first confirm was pressed and the second dialog opened.
    ASSERT_NE(folder_dialog, 0u);
    bool folder_set = false;
    // Success alone is not enough: the folder path must have been set on the second dialog itself.
    for (const Action& a : desktop.actions(Action::Kind::uia_set_value, true))
        if (a.hwnd == folder_dialog && a.detail == to_qstring(target.parent_path()))
            folder_set = true;
    EXPECT_TRUE(folder_set) << history();
}

TEST_F(VoroDaw, AFolderThatCannotBeCreatedReachesTheCaller) {
    write_file(dir / "blocker", "a file where a folder should be");
    const SimDaw fl = untitled_daw();
    // A file blocks the folder's creation, and the filesystem_error leaves voro_daw as an
    // exception rather than becoming a result.
    EXPECT_THROW(save(fl, dir / "blocker" / "Song" / "Song.flp", std::nullopt),
                 fs::filesystem_error);
}

// ---- dialog recognition and controls ----------------------------------------------------

class DialogParts : public ::testing::Test {
  protected:
    FakeClock clock;
    SimulatedDesktop desktop{clock};
    win::ScopedPlatform installed{desktop};
    // Every window built below belongs to this one process.
    Pid pid = desktop.add_process("FL64.exe");

    // Adds a window to that process and returns its automation element; type sets the window's
    // control type.
    win::UiaElement element(const QString& title, const QString& cls, std::vector<UiaNode> controls,
                            const QString& type = "Window") {
        WindowSpec desc;
        desc.title = title;
        desc.class_name = cls;
        desc.control_type = type;
        desc.uia = std::move(controls);
        return desktop.uia_element_from_handle(desktop.add_window(pid, desc));
    }

    // The automation names of the given elements, in order, for comparing lists.
    QStringList names(const std::vector<win::UiaElement>& elements) {
        QStringList out;
        for (const auto& e : elements) out << desktop.uia_name(e);
        return out;
    }
};

TEST_F(DialogParts, RecognisesSaveAndFolderDialogs) {
    UiaNode unreadable = uia::edit("File name:", "FileNameControlHost");
    unreadable.unreadable = true;
    // Title words make a dialog in any class; an untitled #32770 needs a file-name edit known by
    // the FileNameControlHost id or a "Tên tệp:" label. A bare 1001 edit, a "File name:" edit
    // outside #32770, an unreadable edit or a Pane control type is not enough.
    const struct {
        const char* title;
        const char* cls;
        std::vector<UiaNode> controls;
        const char* type;
        bool dialog;
    } cases[] = {
        {"Voro As", "Other", {}, "Window", true},
        {"Save As", "Other", {}, "Window", true},
        {"Save Live Set As", "Other", {}, "Window", true},
        {"Lưu dự án", "Other", {}, "Window", true},
        {"Browse For Folder", "Other", {}, "Window", true},
        {"Export", "#32770", {uia::edit("", "FileNameControlHost")}, "Window", true},
        {"Export", "#32770", {uia::edit("Tên tệp:", "")}, "Window", true},
        {"Export", "#32770", {uia::edit("", "1001")}, "Window", false},
        {"Export", "Other", {uia::edit("File name:", "1001")}, "Window", false},
        {"Export", "#32770", {unreadable}, "Window", false},
        {"Voro As", "#32770", {}, "Pane", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(win::_looks_like_voro_dialog(element(c.title, c.cls, c.controls, c.type)),
                  c.dialog)
            << c.title << " / " << c.cls;
    }
}

TEST_F(DialogParts, TitleTokensMakeADialogAndChooseHowItIsFilled) {
    TempDir dir;
    const fs::path target = dir / "Songs" / "Beat.flp";
    const struct {
        const char* title;
        bool dialog;
        bool folder;
    } cases[] = {
        {"Voro As", true, false},          {"LƯU DỰ ÁN", true, false},
        {"Project Folder", true, true},    {"Select Folder", true, true},
        {"Choose Folder", true, true},     {"Chọn thư mục", true, true},
        {"Browse For Folder", true, true}, {"Open", false, false},
        {"Choose a folder", false, false}, {"Save As", true, false},
        {"Save Live Set As", true, false},
    };
    // _handle_voro_dialog fills the element even where the title does not make it a dialog; the
    // folder titles get the parent and the others get the file, while "Open" and "Choose a folder"
    // count as no dialog.
    for (const auto& c : cases) {
        // Edit 1001 is both a file-name box and an address box, so the text
        // it receives shows which filling ran.
        const auto dialog = element(QString::fromUtf8(c.title), "Other",
                                    {uia::edit("Box", "1001"), uia::button("OK", "1")});
        EXPECT_EQ(win::_looks_like_voro_dialog(dialog), c.dialog) << c.title;
        // Actions are cleared on each pass, so the single set counted belongs to this title.
        desktop.clear_actions();
        ASSERT_TRUE(win::_handle_voro_dialog(dialog, target, clock)) << c.title;
        const auto set = desktop.actions(Action::Kind::uia_set_value, true);
        ASSERT_EQ(set.size(), 1u) << c.title;
        EXPECT_EQ(set[0].detail, to_qstring(c.folder ? target.parent_path() : target)) << c.title;
    }
}

TEST_F(DialogParts, FindDialogSkipsTheExcludedHandleAndWaitsItsTime) {
    WindowSpec desc;
    desc.title = "Voro As";
    const win::Hwnd first = desktop.add_window(pid, desc);

    // With nothing excluded, the one window is found.
    const auto found = win::_find_dialog(pid, 3.5, std::nullopt, clock);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(desktop.uia_native_handle(*found), first);

    const double start = clock.monotonic();
    // With that window excluded the search finds nothing, and it returns only after its 2.5 s,
    // within 0.2 s of it.
    EXPECT_FALSE(win::_find_dialog(pid, 2.5, first, clock).has_value());
    EXPECT_GE(clock.monotonic() - start, 2.5);
    EXPECT_LT(clock.monotonic() - start, 2.5 + 0.2);

    // A dialog that shows up later is found on a later pass.
    desktop.at(1.0, [&] { desktop.add_window(pid, desc); });
    // The window added 1.0 s into this search is found, and it is not the excluded one.
    const auto later = win::_find_dialog(pid, 3.5, first, clock);
    ASSERT_TRUE(later.has_value());
    EXPECT_NE(desktop.uia_native_handle(*later), first);
}

TEST_F(DialogParts, FileNameEditsFirstThenTheRestInReverse) {
    UiaNode unreadable = uia::edit("Broken", "x");
    unreadable.unreadable = true;
    const auto dialog =
        element("Voro As", "#32770",
                {uia::edit("Search", "a"), uia::edit("Box", "1001"), uia::edit("Folder", "b"),
                 unreadable, uia::edit("File name:", "c"), uia::edit("Path", "editFileName")});
    // Edits marked as file-name boxes by id (1001, editFileName) or by label (File name:) come
    // first in document order, and the rest follow in reverse, so Search, Folder becomes Folder,
    // Search. Index 3 holds the unreadable edit, whose name is not compared.
    const auto edits = win::_find_filename_edits(dialog);
    ASSERT_EQ(edits.size(), 6u);
    EXPECT_EQ(names({edits[0], edits[1], edits[2]}), (QStringList{"Box", "File name:", "Path"}));
    EXPECT_EQ(names({edits[4], edits[5]}), (QStringList{"Folder", "Search"}));
}

TEST_F(DialogParts, ConfirmButtonsByIdOrLabel) {
    UiaNode unreadable = uia::button("OK", "1");
    unreadable.unreadable = true;
    UiaNode by_name = uia::button("", "");
    by_name.name = "Chọn thư mục";
    const auto dialog = element(
        "Voro As", "#32770",
        {uia::button("Cancel", "2"), uia::button("&OK", ""), unreadable, uia::button("Go", "1"),
         uia::button("Help", "9"), uia::button("Lưu", ""), by_name, uia::button("Voro As", "")});
    // Kept in document order: id 1 or a confirm label qualifies a button, while Cancel (id 2),
    // Help, Voro As and the unreadable id-1 button do not; by_name is found by its name alone.
    EXPECT_EQ(names(win::_find_confirm_buttons(dialog)),
              (QStringList{"&OK", "Go", "Lưu", "Chọn thư mục"}));
}

TEST_F(DialogParts, EveryConfirmLabelCountsAndNothingElse) {
    const char* confirm[] = {
        "OK",  "&Voro",           "&Save",         "Choose",           "Chọn",
        "Lưu", "Use this folder", "Choose Folder", "Select Folder...", "Chọn thư mục"};
    const char* other[] = {"Cancel", "Voro As",  "Open",       "Select",
                           "Yes",    "Chọn tệp", "Save As...", "Don't Save"};
    std::vector<UiaNode> buttons;
    QStringList want;
    // Every confirm label sits on the non-standard id 7, so only the label can qualify it; the
    // others, on id 8, must all be rejected, with "Select Folder..." accepted but "Save As..."
    // not.
    for (const char* label : confirm) {
        buttons.push_back(uia::button(QString::fromUtf8(label), "7"));
        want << QString::fromUtf8(label);
    }
    for (const char* label : other) buttons.push_back(uia::button(QString::fromUtf8(label), "8"));
    EXPECT_EQ(names(win::_find_confirm_buttons(element("Voro As", "#32770", buttons))), want);
}

TEST_F(DialogParts, SettersAndInvokeFallBackInOrder) {
    UiaNode text_only = uia::edit("A", "a");
    text_only.patterns = pattern::client_text;
    UiaNode none = uia::edit("B", "b");
    none.patterns = 0;
    UiaNode invoke_only = uia::button("C", "c");
    invoke_only.patterns = pattern::invoke;
    UiaNode legacy_only = uia::button("D", "d");
    legacy_only.patterns = pattern::legacy;
    const auto dialog = element("Voro As", "#32770", {text_only, none, invoke_only, legacy_only});
    const auto all = desktop.uia_descendants(dialog);
    ASSERT_EQ(all.size(), 4u);

    // text_only offers only client text, so the setter falls back to it; none offers nothing and
    // fails.
    EXPECT_TRUE(win::_set_value(all[0], "x"));
    EXPECT_EQ(desktop.actions(Action::Kind::uia_client_set_text, true).size(), 1u);
    EXPECT_FALSE(win::_set_value(all[1], "x"));
    // invoke_only is pressed through the invoke pattern.
    EXPECT_TRUE(win::_invoke_control(all[2]));
    EXPECT_EQ(desktop.actions(Action::Kind::uia_invoke, true).size(), 1u);
    // Unlike a menu entry, a dialog button gets no LegacyIAccessible fallback.
    EXPECT_FALSE(win::_invoke_control(all[3]));
    EXPECT_TRUE(desktop.actions(Action::Kind::uia_legacy_action).empty());
}

}  // namespace
}  // namespace nolu::test
