// Reaching a DAW's Voro command without input: the four strategies in their
// order, the Win32 menu walk and the automation helpers.

#include <gtest/gtest.h>

#include "sim/fake_clock.h"
#include "sim/simulated_desktop.h"
#include "support/temp_dir.h"
#include "windows/voro_automation.h"

namespace nolu::test {

// The simulated desktop and its clock are this suite's own vocabulary.
using namespace nolu::sim;
namespace {

using win::Hwnd;
using win::Pid;

// Builds a DawSetup from only the message mode and the two menu switches, so the Win32 and
// automation menus are both present unless a test turns them off. All other fields keep their
// defaults.
DawSetup setup(MessageMode messages, bool win32_menu = true, bool uia_menu = true) {
    DawSetup s;
    s.messages = messages;
    s.win32_menu = win32_menu;
    s.uia_menu = uia_menu;
    return s;
}

// Members are constructed in declaration order. The clock must exist before the desktop takes it,
// and the desktop before `installed` takes it, so reordering these three would pass a member that
// is not yet built.
class Invoke : public ::testing::Test {
  protected:
    FakeClock clock;
    SimulatedDesktop desktop{clock};
    win::ScopedPlatform installed{desktop};

    // Runs the whole strategy chain against the desktop's view of the DAW. The pair is success
    // plus either the strategy tag that worked, an empty string, or a reason such as "Windows
    // only".
    std::pair<bool, QString> invoke(const SimDaw& daw) {
        return win::invoke_voro_without_input(desktop.running_daw(daw), clock);
    }

    // Kinds of everything the desktop was sent or asked to do, in order.
    std::vector<Action::Kind> kinds() const {
        std::vector<Action::Kind> out;
        for (const Action& a : desktop.actions()) out.push_back(a.kind);
        return out;
    }

    // Gives one line per recorded action, built with Action::describe. Tests stream it after an
    // ASSERT or EXPECT so that a failure shows everything the desktop received.
    std::string log() const {
        std::string text;
        for (const Action& a : desktop.actions()) text += a.describe().toStdString() + "\n";
        return text;
    }
};

// With default setup the first strategy succeeds, so exactly one send is recorded and nothing else
// is tried. The send carries the window's own handle as wparam, a 1500 ms timeout and the
// abort-if-hung flag, and no sleep happens.
TEST_F(Invoke, AResponsiveWindowTakesTheAppCommandAndNothingElse) {
    const SimDaw fl = desktop.add_fl_studio({});
    EXPECT_EQ(invoke(fl), (std::pair<bool, QString>{true, "app-save-command"}));

    const auto sent = desktop.actions();
    ASSERT_EQ(sent.size(), 1u) << log();
    EXPECT_EQ(sent[0].kind, Action::Kind::send);
    EXPECT_EQ(sent[0].hwnd, fl.hwnd);
    EXPECT_EQ(sent[0].msg, 0x0319u);
    EXPECT_EQ(sent[0].wparam, fl.hwnd);
    EXPECT_EQ(sent[0].lparam, 0x00200000);
    EXPECT_EQ(sent[0].send_flags, 0x0002u);  // SMTO_ABORTIFHUNG
    // This 1500 ms limit is the same 1.5 s the hung case below waits on the fake clock before
    // moving on.
    EXPECT_EQ(sent[0].send_timeout_ms, 1500u);
    EXPECT_DOUBLE_EQ(clock.slept(), 0.0);
}

// A hung window makes the send wait out its full timeout: 1500 ms appears as clock.slept() == 1.5.
// After that the native menu command is posted once, with the Voro command id as wparam and 0 as
// lparam, and the tag is "native-menu".
TEST_F(Invoke, AHungWindowFallsBackToTheMenuAfterTheTimeOut) {
    const SimDaw fl = desktop.add_fl_studio(setup(MessageMode::hung));
    EXPECT_EQ(invoke(fl), (std::pair<bool, QString>{true, "native-menu"}));
    EXPECT_DOUBLE_EQ(clock.slept(), 1.5);

    const auto posts = desktop.actions(Action::Kind::post);
    ASSERT_EQ(posts.size(), 1u) << log();
    EXPECT_EQ(posts[0].msg, 0x0111u);
    EXPECT_EQ(posts[0].wparam, static_cast<uint64_t>(SIM_CMD_VORO));
    EXPECT_EQ(posts[0].lparam, 0);
}

// When both send and post fail, the menu is driven by selection instead, tagged
// "native-menu-wrapper". The recorded detail is the popup and entry labels joined by "->".
TEST_F(Invoke, MenuSelectionWhenMessagesCannotBeDelivered) {
    const SimDaw fl = desktop.add_fl_studio(setup(MessageMode::rejecting));
    desktop.configure(fl.hwnd, [](WindowSpec& desc) { desc.posts_fail = true; });
    EXPECT_EQ(invoke(fl), (std::pair<bool, QString>{true, "native-menu-wrapper"}));
    const auto selected = desktop.actions(Action::Kind::menu_select);
    ASSERT_EQ(selected.size(), 1u) << log();
    EXPECT_EQ(selected[0].detail, "File->Voro");

    // A Vietnamese menu is reached by the last of the three paths.
    desktop.clear_actions();
    // The detail drops the mnemonic ampersands and the tab-separated accelerator. "&Tệp" with
    // "&Lưu\tCtrl+S" is recorded as "Tệp->Lưu".
    desktop.set_menu(fl.hwnd, {menu::popup("&Tệp", {menu::command("&Lưu\tCtrl+S", SIM_CMD_VORO)})});
    EXPECT_EQ(invoke(fl), (std::pair<bool, QString>{true, "native-menu-wrapper"}));
    ASSERT_EQ(desktop.actions(Action::Kind::menu_select, true).size(), 1u) << log();
    EXPECT_EQ(desktop.actions(Action::Kind::menu_select, true)[0].detail, "Tệp->Lưu");

    // The three paths are tried in their order: the project entry comes
    // second, before the Vietnamese menu.
    const struct {
        std::vector<MenuItem> bar;
        const char* chosen;
    } cases[] = {
        {{menu::popup("&File", {menu::command("Voro &Project", SIM_CMD_VORO)}),
          menu::popup("&Tệp", {menu::command("&Lưu", SIM_CMD_VORO)})},
         "File->Voro project"},
        {{menu::popup("&File", {menu::command("Voro &Project", SIM_CMD_VORO),
                                menu::command("&Voro", SIM_CMD_VORO)})},
         "File->Voro"},
    };
    // First case: with a File menu holding "Voro &Project", the Vietnamese Tệp menu is never
    // reached. Second case: a plain "&Voro" beats "Voro &Project" even though it comes later in
    // the same popup.
    for (const auto& c : cases) {
        desktop.clear_actions();
        desktop.set_menu(fl.hwnd, c.bar);
        EXPECT_EQ(invoke(fl), (std::pair<bool, QString>{true, "native-menu-wrapper"}));
        const auto chosen = desktop.actions(Action::Kind::menu_select, true);
        ASSERT_EQ(chosen.size(), 1u) << log();
        EXPECT_EQ(chosen[0].detail, QString::fromUtf8(c.chosen));
    }
}

// The Win32 menu is switched off and messages are rejected, so only the automation menu remains.
// The File element is expanded once and "Voro" is client-invoked once. The project lives in a temp
// directory.
TEST_F(Invoke, AutomationOpensTheFileMenuAndInvokesVoro) {
    TempDir dir;
    DawSetup daw = setup(MessageMode::rejecting, false);
    daw.project = dir / "Beat.flp";
    const SimDaw fl = desktop.add_fl_studio(daw);
    EXPECT_EQ(invoke(fl), (std::pair<bool, QString>{true, "accessible-menu"}));

    const auto expanded = desktop.actions(Action::Kind::uia_expand, true);
    ASSERT_EQ(expanded.size(), 1u) << log();
    EXPECT_EQ(expanded[0].detail, "File");
    const auto invoked = desktop.actions(Action::Kind::uia_client_invoke, true);
    ASSERT_EQ(invoked.size(), 1u) << log();
    EXPECT_EQ(invoked[0].detail, "Voro");

    // The save count is read only after the fake clock moves 1.0 s past the invoke.
    clock.advance(1.0);
    EXPECT_EQ(desktop.save_count(fl.hwnd), 1) << log();
}

// With no Win32 or automation menu, the direct pass scans the given tree. It passes over "Voro
// As..." and invokes "Voro Project", whose command is set so that invoking it reaches Voro.
TEST_F(Invoke, AutomationDirectPassUsesAVisibleVoroControl) {
    const SimDaw fl = desktop.add_fl_studio(setup(MessageMode::rejecting, false, false));
    UiaNode voro = uia::button("Voro Project");
    voro.command = SIM_CMD_VORO;
    desktop.set_uia(fl.hwnd, {uia::button("Voro As..."), voro});
    EXPECT_EQ(invoke(fl), (std::pair<bool, QString>{true, "accessible-menu"}));
    const auto invoked = desktop.actions(Action::Kind::uia_client_invoke, true);
    ASSERT_EQ(invoked.size(), 1u) << log();
    EXPECT_EQ(invoked[0].detail, "Voro Project");
}

// All three nodes match. The menu item wins although it is last in the tree. Once it is removed,
// the list item "Lưu" wins over the button "Voro".
TEST_F(Invoke, AutomationDirectPassGoesMenuItemThenListItemThenButton) {
    const SimDaw fl = desktop.add_fl_studio(setup(MessageMode::rejecting, false, false));
    UiaNode button = uia::button("Voro");
    button.command = SIM_CMD_VORO;
    UiaNode list_item = uia::list_item("Lưu", SIM_CMD_VORO);
    UiaNode menu_item = uia::menu_item("Voro Project", SIM_CMD_VORO);
    // Tree order is the reverse of the order the types are tried in.
    desktop.set_uia(fl.hwnd, {button, list_item, menu_item});
    EXPECT_EQ(invoke(fl), (std::pair<bool, QString>{true, "accessible-menu"}));
    auto invoked = desktop.actions(Action::Kind::uia_client_invoke, true);
    ASSERT_EQ(invoked.size(), 1u) << log();
    EXPECT_EQ(invoked[0].detail, "Voro Project");

    desktop.clear_actions();
    desktop.set_uia(fl.hwnd, {button, list_item});
    EXPECT_EQ(invoke(fl), (std::pair<bool, QString>{true, "accessible-menu"}));
    invoked = desktop.actions(Action::Kind::uia_client_invoke, true);
    ASSERT_EQ(invoked.size(), 1u) << log();
    EXPECT_EQ(invoked[0].detail, "Lưu");
}

// The third menu_opener argument is the control type. "Custom" and "ListItem" openers are never
// expanded, so no expand action is recorded, the result is false with an empty string, and nothing
// is saved.
TEST_F(Invoke, OnlyTextButtonOrMenuItemFileElementsAreOpened) {
    const SimDaw fl = desktop.add_fl_studio(setup(MessageMode::rejecting, false, false));
    // These would reveal a Voro entry if they were opened, but their control
    // types do not make them a File menu.
    desktop.set_uia(fl.hwnd,
                    {uia::menu_opener("File", {uia::menu_item("Voro", SIM_CMD_VORO)}, "Custom"),
                     uia::menu_opener("Tệp", {uia::menu_item("Lưu", SIM_CMD_VORO)}, "ListItem")});
    EXPECT_EQ(invoke(fl), (std::pair<bool, QString>{false, QString()}));
    EXPECT_TRUE(desktop.actions(Action::Kind::uia_expand).empty()) << log();
    EXPECT_EQ(desktop.save_count(fl.hwnd), 0);
}

// A list item offering only the legacy pattern is still acted on, through one legacy action. A
// disabled button gets no client invoke, no plain invoke and no legacy action, so the result is
// false.
TEST_F(Invoke, AccessibleActionFallsBackToLegacyButNeverActsOnDisabled) {
    const SimDaw fl = desktop.add_fl_studio(setup(MessageMode::rejecting, false, false));
    UiaNode legacy_only = uia::list_item("Lưu", SIM_CMD_VORO);
    legacy_only.patterns = pattern::legacy;
    desktop.set_uia(fl.hwnd, {legacy_only});
    EXPECT_EQ(invoke(fl), (std::pair<bool, QString>{true, "accessible-menu"}));
    EXPECT_EQ(desktop.actions(Action::Kind::uia_legacy_action, true).size(), 1u) << log();

    desktop.clear_actions();
    UiaNode disabled = uia::button("Voro");
    disabled.enabled = false;
    disabled.command = SIM_CMD_VORO;
    desktop.set_uia(fl.hwnd, {disabled});
    EXPECT_EQ(invoke(fl), (std::pair<bool, QString>{false, QString()}));
    EXPECT_TRUE(desktop.actions(Action::Kind::uia_client_invoke).empty()) << log();
    EXPECT_TRUE(desktop.actions(Action::Kind::uia_invoke).empty()) << log();
    EXPECT_TRUE(desktop.actions(Action::Kind::uia_legacy_action).empty()) << log();
}

// The text "File" is not opened. Both openers (default type and "Button") are expanded. Their
// entries 9 "Voro As..." and 10 "Lưu thành..." are never invoked, so nothing is saved.
TEST_F(Invoke, AFileMenuWithoutVoroIsWatchedForItsTimeThenGivenUp) {
    const SimDaw fl = desktop.add_fl_studio(setup(MessageMode::rejecting, false, false));
    // A label that cannot be opened is passed over; the two menus that open
    // hold only commands that must never be used.
    desktop.set_uia(
        fl.hwnd,
        {uia::text("File"),
         uia::menu_bar({uia::menu_opener("File", {uia::menu_item("Voro As...", 9)}),
                        uia::menu_opener("Tệp", {uia::menu_item("Lưu thành...", 10)}, "Button")})});
    const double start = clock.monotonic();
    EXPECT_EQ(invoke(fl), (std::pair<bool, QString>{false, QString()}));
    // Both File elements were opened and watched for about 1.2 s each.
    const double spent = clock.monotonic() - start;
    // Two watches of 1.2 s give at least 2.4 s. Allowing each watch up to 0.1 s of overrun gives
    // the upper bound of 2.6 s.
    EXPECT_GE(spent, 2 * 1.2);
    EXPECT_LT(spent, 2 * (1.2 + 0.1));
    EXPECT_EQ(desktop.actions(Action::Kind::uia_expand, true).size(), 2u) << log();
    EXPECT_TRUE(desktop.actions(Action::Kind::uia_client_invoke, true).empty()) << log();
    EXPECT_EQ(desktop.save_count(fl.hwnd), 0);
}

// ---- English menus --------------------------------------------------------------------
//
// An English DAW says "Save" where we say Voro. Its menus put the plain
// command among the ones that must never be used, here always after them, so
// that taking the first "Save…" entry would pick the wrong one.

std::vector<MenuItem> english_fl_menu() {
    // Only "&Save\tCtrl+S" carries SIM_CMD_VORO, and it sits after "Save &as..." and "Save new
    // &version". The Edit popup shows that other popups beside File are on the bar.
    return {menu::popup("&File", {menu::command("&New\tCtrl+N", SIM_CMD_NEW),
                                  menu::command("Save &as...\tCtrl+Shift+S", SIM_CMD_VORO_AS),
                                  menu::command("Save new &version\tCtrl+Alt+S", 0x110),
                                  menu::command("&Save\tCtrl+S", SIM_CMD_VORO),
                                  menu::command("E&xit", SIM_CMD_EXIT)}),
            menu::popup("&Edit", {menu::command("&Undo\tCtrl+Z", 0x201)})};
}

// "Collect All and Save" ends in Save but is not the command. The wanted "&Save Live Set" is the
// last entry.
std::vector<MenuItem> english_live_menu() {
    return {menu::popup("&File", {menu::command("&New Live Set\tCtrl+N", SIM_CMD_NEW),
                                  menu::command("Save Live Set &As...", SIM_CMD_VORO_AS),
                                  menu::command("Save a &Copy...", 0x111),
                                  menu::command("Collect All and Save", 0x112),
                                  menu::command("&Save Live Set\tCtrl+S", SIM_CMD_VORO)})};
}

std::vector<UiaNode> english_live_automation() {
    return {uia::menu_bar(
        {uia::menu_opener("File", {uia::menu_item("Save Live Set As\u2026", SIM_CMD_VORO_AS),
                                   uia::menu_item("Save a Copy\u2026", 0x111),
                                   uia::menu_item("Collect All and Save", 0x112),
                                   uia::menu_item("Save Live Set", SIM_CMD_VORO)})})};
}

// Each bar gets a fresh hung DAW with actions cleared, so each iteration waits out the send
// timeout. Each must then post SIM_CMD_VORO, not the "Save as" id listed before it.
TEST_F(Invoke, AnEnglishWin32MenuGetsItsPlainSavePosted) {
    for (const auto& bar : {english_fl_menu(), english_live_menu()}) {
        desktop.clear_actions();
        const SimDaw daw = desktop.add_fl_studio(setup(MessageMode::hung));
        desktop.set_menu(daw.hwnd, bar);
        EXPECT_EQ(invoke(daw), (std::pair<bool, QString>{true, "native-menu"})) << log();
        const auto posts = desktop.actions(Action::Kind::post);
        ASSERT_EQ(posts.size(), 1u) << log();
        EXPECT_EQ(posts[0].wparam, static_cast<uint64_t>(SIM_CMD_VORO));
    }
}

// Selection must land on the entry whose command is SIM_CMD_VORO. In the second case that is
// "File->Save project", not "Save project &as...", which precedes it.
TEST_F(Invoke, AnEnglishMenuIsSelectedByItsOwnPath) {
    const SimDaw fl = desktop.add_fl_studio(setup(MessageMode::rejecting));
    desktop.configure(fl.hwnd, [](WindowSpec& desc) { desc.posts_fail = true; });
    const struct {
        std::vector<MenuItem> bar;
        const char* chosen;
    } cases[] = {
        {english_fl_menu(), "File->Save"},
        {{menu::popup("&File", {menu::command("Save project &as...", SIM_CMD_VORO_AS),
                                menu::command("&Save project", SIM_CMD_VORO)})},
         "File->Save project"},
    };
    for (const auto& c : cases) {
        desktop.clear_actions();
        desktop.set_menu(fl.hwnd, c.bar);
        EXPECT_EQ(invoke(fl), (std::pair<bool, QString>{true, "native-menu-wrapper"})) << log();
        const auto chosen = desktop.actions(Action::Kind::menu_select, true);
        ASSERT_EQ(chosen.size(), 1u) << log();
        EXPECT_EQ(chosen[0].detail, QString::fromUtf8(c.chosen));
        EXPECT_EQ(chosen[0].wparam, static_cast<uint64_t>(SIM_CMD_VORO));
    }
}

// Only the explicitly set automation tree is available here. Exactly "Save Live Set" is
// client-invoked, and the save count is checked after advancing the clock 1.0 s.
TEST_F(Invoke, AutomationInvokesTheEnglishSaveOfTheOpenedFileMenu) {
    TempDir dir;
    DawSetup daw = setup(MessageMode::rejecting, false, false);
    daw.project = dir / "Sunset.als";
    const SimDaw live = desktop.add_ableton_live(daw);
    desktop.set_uia(live.hwnd, english_live_automation());
    EXPECT_EQ(invoke(live), (std::pair<bool, QString>{true, "accessible-menu"}));
    const auto invoked = desktop.actions(Action::Kind::uia_client_invoke, true);
    ASSERT_EQ(invoked.size(), 1u) << log();
    EXPECT_EQ(invoked[0].detail, "Save Live Set");
    clock.advance(1.0);
    EXPECT_EQ(desktop.save_count(live.hwnd), 1) << log();
}

// "Save As...", "Save a Copy" and "Collect All and Save" all contain Save but are passed over. The
// detail keeps the raw name "&Save" with its ampersand.
TEST_F(Invoke, AutomationDirectPassTakesAnEnglishSaveButtonOnly) {
    const SimDaw fl = desktop.add_fl_studio(setup(MessageMode::rejecting, false, false));
    UiaNode save = uia::button("&Save");
    save.command = SIM_CMD_VORO;
    desktop.set_uia(fl.hwnd, {uia::button("Save As..."), uia::button("Save a Copy"),
                              uia::list_item("Collect All and Save", 0x112), save});
    EXPECT_EQ(invoke(fl), (std::pair<bool, QString>{true, "accessible-menu"}));
    const auto invoked = desktop.actions(Action::Kind::uia_client_invoke, true);
    ASSERT_EQ(invoked.size(), 1u) << log();
    EXPECT_EQ(invoked[0].detail, "&Save");
}

// A hung window with no menus of either kind exhausts every strategy. The result is false with an
// empty string, and no save is counted.
TEST_F(Invoke, NothingWorksNothingIsClaimed) {
    const SimDaw fl = desktop.add_fl_studio(setup(MessageMode::hung, false, false));
    EXPECT_EQ(invoke(fl), (std::pair<bool, QString>{false, QString()}));
    EXPECT_EQ(desktop.save_count(fl.hwnd), 0);
}

// With Windows switched off, the call returns "Windows only", the desktop records nothing sent,
// and even the title helper returns an empty string.
TEST_F(Invoke, OffWindowsSendsNothing) {
    const SimDaw fl = desktop.add_fl_studio({});
    desktop.set_windows(false);
    EXPECT_EQ(invoke(fl), (std::pair<bool, QString>{false, "Windows only"}));
    EXPECT_TRUE(desktop.nothing_sent()) << log();
    EXPECT_EQ(win::_window_title(fl.hwnd), QString());
}

// Without a SimulatedDesktop or ScopedPlatform, the default surface answers "Windows only" for a
// RunningDaw that has only its window handle set.
TEST(InvokeWithoutDesktop, DefaultSurfaceAnswersWindowsOnly) {
    RunningDaw daw;
    daw.window_handle = 0x1234;
    sim::FakeClock clock;
    EXPECT_EQ(win::invoke_voro_without_input(daw, clock),
              (std::pair<bool, QString>{false, "Windows only"}));
}

// ---- the Win32 menu walk -------------------------------------------------------------

// `levels` nested popups, the innermost holding the Voro entry with id 77.
MenuItem nested(int levels) {
    // The Voro command is wrapped in popups named "Level 0" outward. nested(2) gives Level 1 →
    // Level 0 → Voro, and nested(0) returns the bare command.
    MenuItem item = menu::command("&Voro\tCtrl+S", 77);
    for (int i = 0; i < levels; ++i) item = menu::popup(QStringLiteral("Level %1").arg(i), {item});
    return item;
}

// SetUp adds one process and one window that rejects messages. find replaces that window's menu
// and calls the menu search directly, without the other strategies.
class MenuWalk : public Invoke {
  protected:
    Hwnd hwnd = 0;
    void SetUp() override {
        const Pid pid = desktop.add_process("FL64.exe");
        WindowSpec desc;
        desc.title = "FL Studio 21";
        desc.messages = MessageMode::rejecting;
        hwnd = desktop.add_window(pid, desc);
    }
    std::optional<int64_t> find(std::vector<MenuItem> bar) {
        desktop.set_menu(hwnd, std::move(bar));
        return win::_find_native_voro_command(hwnd);
    }
};

// Inert entries are skipped even when labelled "&Voro\tCtrl+S", and "Voro &As..." (2) is passed
// over, so id 3 is found. In the second bar "Chỉnh sửa" holds a Lưu (5), but Tệp counts as File
// and decides, giving 6.
TEST_F(MenuWalk, FindsTheDirectEntryAndSkipsEntriesWithoutCommand) {
    EXPECT_EQ(
        find({menu::popup("&File",
                          {menu::command("&New", 1), menu::inert(), menu::command("Voro &As...", 2),
                           menu::inert("&Voro\tCtrl+S"), menu::command("Voro (Ctrl+S)", 3)})}),
        3);
    // The Vietnamese File menu counts as File too.
    EXPECT_EQ(find({menu::popup("&Chỉnh sửa", {menu::command("Lưu", 5)}),
                    menu::popup("&Tệp", {menu::command("Lưu dự án", 6)})}),
              6);
    // No menu bar, or nothing on it.
    EXPECT_EQ(find({}), std::nullopt);
    // A File menu whose only Voro entry is "Voro As..." yields nothing.
    EXPECT_EQ(find({menu::popup("&File", {menu::command("Voro As...", 2)})}), std::nullopt);
}

// When a File popup exists, only it is searched: Voro 4 under Tools is not found, and invoking the
// menu posts nothing. A "&File" command that is not a popup does not count as File, so the whole
// bar is searched and 4 is found.
TEST_F(MenuWalk, TheFileMenuAloneDecides) {
    const std::vector<MenuItem> bar = {menu::popup("&File", {menu::command("&Open", 1)}),
                                       menu::popup("&Tools", {menu::command("&Voro", 4)})};
    EXPECT_EQ(find(bar), std::nullopt);
    // An entry labelled File that opens nothing is no File menu.
    EXPECT_EQ(find({menu::command("&File", 9), menu::popup("&Tools", {menu::command("&Voro", 4)})}),
              4);
    desktop.set_menu(hwnd, bar);
    EXPECT_FALSE(win::_invoke_native_menu(hwnd));
    EXPECT_TRUE(desktop.actions(Action::Kind::post).empty());

    // Without a File menu the whole bar is searched.
    EXPECT_EQ(find({menu::popup("&Project", {menu::command("&Open", 1)}),
                    menu::popup("&Tools", {menu::command("&Voro", 4)})}),
              4);
    // The menu set by the find call just above is still installed, so this posts wparam 4.
    EXPECT_TRUE(win::_invoke_native_menu(hwnd));
    const auto posts = desktop.actions(Action::Kind::post);
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].wparam, 4u);
}

// A popup labelled "&Voro" is not itself a result. The later "&Lưu" (8) is found instead, and with
// no other entry the result is nullopt.
TEST_F(MenuWalk, AnEntryThatOpensASubmenuIsNeverTaken) {
    EXPECT_EQ(find({menu::popup("&File", {menu::popup("&Voro", {menu::command("Voro As...", 2)}),
                                          menu::command("&Lưu", 8)})}),
              8);
    EXPECT_EQ(find({menu::popup("&File", {menu::popup("&Voro", {menu::command("Other", 2)})})}),
              std::nullopt);
}

// nested(4) inside File puts the entry at level 5 and is found, while nested(5) puts it at level 6
// and is not. Counted from the bar at level 0, nested(5) is found and nested(6) is not.
TEST_F(MenuWalk, DescendsAtMostFiveLevels) {
    // Inside File: the File menu is level 1, so four more popups reach level 5.
    EXPECT_EQ(find({menu::popup("&File", {nested(4)})}), 77);
    EXPECT_EQ(find({menu::popup("&File", {nested(5)})}), std::nullopt);
    // Without File the bar itself is level 0.
    EXPECT_EQ(find({nested(5)}), 77);
    EXPECT_EQ(find({nested(6)}), std::nullopt);
}

}  // namespace
}  // namespace nolu::test
