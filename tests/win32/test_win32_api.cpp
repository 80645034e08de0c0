// The real Win32 platform surface against a stand-in DAW process (under Wine
// in CI): windows, messages, menus, processes, power, the Run key and what
// the UI Automation client can reach.
// clang-format off
#include "fake_daw_process.h"  // first: it puts winapi.h before <windows.h>
#include "windows/win32/uia_client_defs.h"
#include "uia_stand_ins.h"
// clang-format on
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "support/temp_dir.h"
#include "text_util.h"
#include "windows/winapi_factory.h"

namespace nolu::win {
namespace {

using ::testing::Contains;
using testing::eventually;
using testing::FakeDaw;
using testing::read_file;
using testing::running_under_wine;

constexpr uint64_t kVoroCommand = 101;  // the fake DAW's File → Voro

class Win32ApiTest : public ::testing::Test {
  protected:
    FakeDaw::Options options(std::vector<std::wstring> flags = {}) {
        FakeDaw::Options o;
        o.project = project;
        o.flags = std::move(flags);
        return o;
    }
    // The fake DAW writes the file first and renames its window after.
    bool title_becomes(Hwnd hwnd, const QString& title) {
        return eventually([&] { return api.window_text(hwnd) == title; });
    }
    // How many saves the window made once it handled everything posted so far.
    std::optional<int> saves_so_far(Hwnd hwnd) {
        if (!api.post_message(hwnd, fake_daw::kMsgReportSaves, 0, 0)) return std::nullopt;
        std::optional<int> count;
        eventually([&] {
            const QString title = api.window_text(hwnd).value_or(QString());
            if (!title.startsWith(QStringLiteral("saves="))) return false;
            count = title.mid(6).toInt();
            return true;
        });
        return count;
    }
    bool saved(int n = 1) {
        const std::string want = "saved " + std::to_string(n) + "\n";
        return eventually([&] { return read_file(project) == want; });
    }

    Win32Api api;
    test::TempDir tmp;
    std::filesystem::path project = tmp / "Song.flp";
};

TEST_F(Win32ApiTest, TheFactoryPicksTheWin32Surface) {
    EXPECT_TRUE(make_system_platform()->is_windows());
}

TEST_F(Win32ApiTest, FindsTheDawWindowAndReadsIt) {
    FakeDaw daw(api, options());
    EXPECT_THAT(api.enum_windows(), Contains(daw.hwnd()));
    EXPECT_TRUE(api.is_window(daw.hwnd()));
    EXPECT_TRUE(api.is_window_visible(daw.hwnd()));
    EXPECT_TRUE(api.is_window_enabled(daw.hwnd()));
    EXPECT_EQ(api.window_text(daw.hwnd()), QStringLiteral("Song.flp* - FL Studio"));
    EXPECT_EQ(api.window_text_length(daw.hwnd()), 21);
    EXPECT_EQ(api.class_name(daw.hwnd()), QStringLiteral("NoluFakeDaw"));
    EXPECT_EQ(api.window_process_id(daw.hwnd()), daw.pid());

    const std::vector<ProcessEntry> all = api.processes();
    EXPECT_THAT(all, Contains(ProcessEntry{daw.pid(), QStringLiteral("fake_daw.exe")}));
    EXPECT_THAT(all, Contains(ProcessEntry{api.current_process_id(),
                                           QStringLiteral("win32_test_win32_api.exe")}));
}

TEST_F(Win32ApiTest, AGoneWindowReadsAsNothing) {
    Hwnd gone = 0;
    {
        FakeDaw daw(api, options());
        gone = daw.hwnd();
    }
    EXPECT_FALSE(api.is_window(gone));
    EXPECT_FALSE(api.is_window_visible(gone));
    EXPECT_EQ(api.window_text(gone), std::nullopt);
    EXPECT_EQ(api.window_text_length(gone), std::nullopt);
    EXPECT_EQ(api.class_name(gone), std::nullopt);
    EXPECT_EQ(api.window_process_id(gone), std::nullopt);
    EXPECT_EQ(api.get_menu(gone), 0u);
    EXPECT_EQ(api.send_message_timeout(gone, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 200), std::nullopt);
    EXPECT_FALSE(api.post_message(gone, WM_NULL, 0, 0));
}

TEST_F(Win32ApiTest, TheAppCommandSavesAndClearsTheMarker) {
    FakeDaw daw(api, options());
    const std::optional<int64_t> answer =
        api.send_message_timeout(daw.hwnd(), WM_APPCOMMAND, daw.hwnd(), APPCOMMAND_VORO_LPARAM,
                                 SMTO_ABORTIFHUNG, APPCOMMAND_TIMEOUT_MS);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, 1);  // TRUE: the window handled the command itself
    EXPECT_TRUE(saved());
    EXPECT_EQ(api.window_text(daw.hwnd()), QStringLiteral("Song.flp - FL Studio"));
}

TEST_F(Win32ApiTest, AHungWindowTimesOutInsteadOfBlocking) {
    FakeDaw daw(api, options({L"--hung"}));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(api.send_message_timeout(daw.hwnd(), WM_APPCOMMAND, daw.hwnd(),
                                       APPCOMMAND_VORO_LPARAM, SMTO_ABORTIFHUNG, 300),
              std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // The title is the system's copy: readable even while the window hangs.
    EXPECT_EQ(api.window_text(daw.hwnd()), QStringLiteral("Song.flp* - FL Studio"));
    EXPECT_THROW(api.uia_select_menu_path(daw.hwnd(), QStringLiteral("File->Voro")), UiaError);
    EXPECT_THROW(api.uia_element_from_handle(daw.hwnd()), UiaError);
    EXPECT_EQ(read_file(project), "");
}

// ---- Win32 menus ------------------------------------------------------------------
//
// Each case runs on a DAW window of another process and on one of the test
// process itself: Wine keeps menus per process (another process's menu bar
// reads as empty), so under Wine only the second kind can run; the first is
// in scripts/windows/wine-test-skips.txt.

enum class Where { other_process, this_process };

class Win32MenuTest : public Win32ApiTest, public ::testing::WithParamInterface<Where> {
  protected:
    void SetUp() override {
        if (GetParam() == Where::other_process) {
            process_ = std::make_unique<FakeDaw>(api, options());
            hwnd = process_->hwnd();
        } else {
            // One window for the whole suite: closing a window costs Wine about two seconds.
            if (!in_process_) in_process_ = std::make_unique<testing::InProcessDaw>(project);
            in_process_->reset(project);
            hwnd = in_process_->hwnd();
        }
    }
    void TearDown() override { process_.reset(); }
    static void TearDownTestSuite() { in_process_.reset(); }
    Hwnd hwnd = 0;

  private:
    std::unique_ptr<FakeDaw> process_;
    static inline std::unique_ptr<testing::InProcessDaw> in_process_;
};

INSTANTIATE_TEST_SUITE_P(Both, Win32MenuTest,
                         ::testing::Values(Where::other_process, Where::this_process),
                         [](const auto& info) {
                             return info.param == Where::other_process ? "OtherProcess"
                                                                       : "ThisProcess";
                         });

TEST_P(Win32MenuTest, ReadsTheMenuBar) {
    const Hmenu bar = api.get_menu(hwnd);
    ASSERT_NE(bar, 0u);
    EXPECT_EQ(api.menu_item_count(bar), 2);
    EXPECT_EQ(api.menu_item_text(bar, 0), QStringLiteral("&File"));
    EXPECT_EQ(api.menu_item_text(bar, 1), QStringLiteral("&Edit"));
    EXPECT_EQ(api.menu_item_text(bar, 2), std::nullopt);
    EXPECT_EQ(api.menu_item_id(bar, 0), MENU_NO_COMMAND);  // opens a submenu

    const Hmenu file = api.sub_menu(bar, 0);
    ASSERT_NE(file, 0u);
    EXPECT_EQ(api.menu_item_count(file), 5);
    EXPECT_EQ(api.menu_item_text(file, 1), QStringLiteral("&Voro\tCtrl+S"));
    EXPECT_EQ(api.menu_item_text(file, 2), QStringLiteral("Voro &As...\tCtrl+Shift+S"));
    EXPECT_EQ(api.menu_item_text(file, 3), QString());  // the separator
    EXPECT_EQ(api.menu_item_id(file, 1), int64_t{kVoroCommand});
    EXPECT_EQ(api.sub_menu(file, 1), 0u);
    EXPECT_EQ(api.menu_item_count(0), -1);
    EXPECT_EQ(api.sub_menu(0, 0), 0u);
}

TEST_P(Win32MenuTest, APostedMenuCommandSaves) {
    ASSERT_TRUE(api.post_message(hwnd, WM_COMMAND, kVoroCommand, 0));
    EXPECT_TRUE(saved());
    EXPECT_TRUE(title_becomes(hwnd, QStringLiteral("Song.flp - FL Studio")));
}

TEST_P(Win32MenuTest, MenuPathSelectionSendsTheEntrysCommand) {
    api.uia_select_menu_path(hwnd, QStringLiteral("File->Voro"));
    EXPECT_TRUE(saved(1));
    // Labels match without mnemonics, accelerators or letter case.
    api.uia_select_menu_path(hwnd, QStringLiteral("file->VORO"));
    EXPECT_TRUE(saved(2));
}

TEST_P(Win32MenuTest, MenuPathSelectionFailsLoudlyWhereItLeadsNowhere) {
    const QString paths[] = {
        QStringLiteral("File->Voro project"),  // no such entry
        QStringLiteral("Tệp->Lưu"),            // no such menu
        QStringLiteral("File"),                // opens a submenu, sends nothing
        QStringLiteral("Edit->Undo"),          // greyed out
        QStringLiteral("File->Voro->More"),    // Voro opens nothing
        QStringLiteral("File->"),
    };
    for (const QString& path : paths)
        EXPECT_THROW(api.uia_select_menu_path(hwnd, path), UiaError) << path.toStdString();
    EXPECT_THROW(api.uia_select_menu_path(0, QStringLiteral("File->Voro")), UiaError);
    // Nothing of that reached the DAW as a save.
    EXPECT_EQ(saves_so_far(hwnd), 0);
}

TEST_F(Win32ApiTest, APostedMenuCommandReachesAnotherProcess) {
    FakeDaw daw(api, options());
    ASSERT_TRUE(api.post_message(daw.hwnd(), WM_COMMAND, kVoroCommand, 0));
    EXPECT_TRUE(saved());
    EXPECT_TRUE(title_becomes(daw.hwnd(), QStringLiteral("Song.flp - FL Studio")));
}

TEST_F(Win32ApiTest, InputMessagesAreNeverSent) {
    FakeDaw daw(api, options());
    const uint32_t input[] = {WM_KEYDOWN,       WM_KEYUP,       WM_CHAR,      WM_SYSKEYDOWN,
                              WM_UNICHAR,       WM_LBUTTONDOWN, WM_LBUTTONUP, WM_MOUSEMOVE,
                              WM_NCLBUTTONDOWN, WM_INPUT,       WM_HOTKEY,    WM_SYSCOMMAND,
                              WM_IME_CHAR,      BM_CLICK};
    for (uint32_t msg : input) {
        EXPECT_TRUE(is_input_message(msg)) << std::hex << msg;
        EXPECT_EQ(api.send_message_timeout(daw.hwnd(), msg, 0, 0, SMTO_ABORTIFHUNG, 200),
                  std::nullopt)
            << std::hex << msg;
        EXPECT_FALSE(api.post_message(daw.hwnd(), msg, 0, 0)) << std::hex << msg;
    }
    for (uint32_t msg : {WM_COMMAND, WM_APPCOMMAND, WM_CLOSE, WM_NULL, WM_GETTEXT})
        EXPECT_FALSE(is_input_message(msg)) << std::hex << msg;
}

TEST_F(Win32ApiTest, WmCloseAsksTheWindowToClose) {
    FakeDaw daw(api, options());
    ASSERT_TRUE(api.post_message(daw.hwnd(), WM_CLOSE, 0, 0));
    EXPECT_TRUE(eventually([&] { return !api.is_window(daw.hwnd()); }));
}

TEST_F(Win32ApiTest, AWindowMayRefuseToClose) {
    FakeDaw daw(api, options({L"--refuse-close"}));
    ASSERT_TRUE(api.post_message(daw.hwnd(), WM_CLOSE, 0, 0));
    // Posted messages arrive in order: once the save is done, WM_CLOSE was handled.
    ASSERT_TRUE(api.post_message(daw.hwnd(), WM_COMMAND, kVoroCommand, 0));
    EXPECT_TRUE(saved());
    EXPECT_TRUE(api.is_window(daw.hwnd()));
}

TEST_F(Win32ApiTest, ReadsTheElevationOfItsOwnProcess) {
    const Handle process =
        api.open_process(api.current_process_id(), 0x1000 /* limited query */, false);
    ASSERT_NE(process, 0u);
    const Handle token = api.open_process_token(process, 0x0008 /* query */);
    ASSERT_NE(token, 0u);
    const std::optional<uint32_t> elevated = api.token_elevation(token);
    ASSERT_TRUE(elevated.has_value());
    EXPECT_TRUE(*elevated == 0 || *elevated == 1);
    EXPECT_TRUE(api.close_handle(token));
    EXPECT_TRUE(api.close_handle(process));

    EXPECT_EQ(api.open_process(0, 0x1000, false), 0u);
    EXPECT_EQ(api.open_process_token(0, 0x0008), 0u);
    EXPECT_EQ(api.token_elevation(0), std::nullopt);
    EXPECT_FALSE(api.close_handle(0));
}

TEST_F(Win32ApiTest, PowerStatusAnswers) {
    const std::optional<uint8_t> line = api.ac_line_status();
    ASSERT_TRUE(line.has_value());
    EXPECT_TRUE(*line == 0 || *line == 1 || *line == 255) << int(*line);
}

TEST_F(Win32ApiTest, ListsTheFilesAProcessHoldsOpen) {
    FakeDaw daw(api, options({L"--hold-open"}));
    const OpenFiles open = api.open_files(daw.pid());
    ASSERT_EQ(open.status, OpenFiles::Status::ok);
    const bool found = std::any_of(open.files.begin(), open.files.end(), [&](const auto& f) {
        std::error_code ec;
        return std::filesystem::equivalent(f, project, ec);
    });
    EXPECT_TRUE(found) << "open files: " << open.files.size();
    for (const auto& f : open.files) EXPECT_TRUE(f.is_absolute()) << f.string();
}

TEST_F(Win32ApiTest, OpenFilesOfAnEndedProcessSayGone) {
    FakeDaw daw(api, options());
    daw.end_keeping_handle();
    EXPECT_EQ(api.open_files(daw.pid()).status, OpenFiles::Status::gone);
    EXPECT_EQ(api.open_files(0).status, OpenFiles::Status::failed);
}

// The Run key of the current user (a throw-away Wine prefix in CI). The value
// name is the test's own and is removed again.
TEST_F(Win32ApiTest, RunValueRoundTrip) {
    HKEY key = nullptr;
    const std::wstring run = QString::fromLatin1(RUN_KEY_PATH).toStdWString();
    // A fresh prefix may lack the key; the program itself never creates it.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, run.c_str(), 0, nullptr, 0, KEY_READ, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);

    const QString name = QStringLiteral("NOLU test value %1").arg(api.current_process_id());
    const QString first = QStringLiteral(R"("C:\Program Files\NOLU\nolu.exe" --minimized)");
    const QString second = QStringLiteral(R"("C:\Dự án\nolu.exe" --show)");
    EXPECT_EQ(api.run_value(name), std::nullopt);
    EXPECT_FALSE(api.delete_run_value(name));
    api.set_run_value(name, first);
    EXPECT_EQ(api.run_value(name), first);
    api.set_run_value(name, second);
    EXPECT_EQ(api.run_value(name), second);
    EXPECT_TRUE(api.delete_run_value(name));
    EXPECT_FALSE(api.delete_run_value(name));
    EXPECT_EQ(api.run_value(name), std::nullopt);
}

TEST_F(Win32ApiTest, ThemeValueIsReadAsAnInteger) {
    if (!running_under_wine()) GTEST_SKIP() << "would change the user's theme preference";
    const std::wstring path = QString::fromLatin1(PERSONALIZE_KEY_PATH).toStdWString();
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const DWORD light = 1;
    RegSetValueExW(key, L"AppsUseLightTheme", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&light),
                   sizeof light);
    EXPECT_EQ(api.apps_use_light_theme(), 1);
    const DWORD dark = 0;
    RegSetValueExW(key, L"AppsUseLightTheme", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dark),
                   sizeof dark);
    EXPECT_EQ(api.apps_use_light_theme(), 0);
    const wchar_t text[] = L"1";
    RegSetValueExW(key, L"AppsUseLightTheme", 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                   sizeof text);
    EXPECT_EQ(api.apps_use_light_theme(), std::nullopt);
    RegDeleteValueW(key, L"AppsUseLightTheme");
    EXPECT_EQ(api.apps_use_light_theme(), std::nullopt);
    RegCloseKey(key);
}

TEST_F(Win32ApiTest, TheShellRefusesAMissingPath) {
    EXPECT_THROW(api.shell_open(tmp / "no such folder" / "x.flp"), ShellError);
}

TEST_F(Win32ApiTest, AProgramStartedThroughTheShellGetsEachArgumentWhole) {
    // Blanks, quotes and backslashes (also before a quote) must reach the
    // program exactly as given; the title is the fake DAW's echo of one.
    const QString title = QStringLiteral("Say \"hi\" C:\\a b\\ end\\\" - FL Studio");
    api.shell_start(testing::fake_daw_exe(), {QStringLiteral("--project"), to_qstring(project),
                                              QStringLiteral("--title"), title});
    Hwnd started = 0;
    ASSERT_TRUE(eventually([&] {
        for (Hwnd h : api.enum_windows())
            if (api.class_name(h) == QStringLiteral("NoluFakeDaw") && api.window_text(h) == title) {
                started = h;
                return true;
            }
        return false;
    }));
    api.post_message(started, WM_CLOSE, 0, 0);
    EXPECT_TRUE(eventually([&] { return !api.is_window(started); }));
    EXPECT_THROW(api.shell_start(tmp / "no such program.exe", {}), ShellError);
}

// ---- UI Automation --------------------------------------------------------------
//
// Wine's client covers part of the interface (Wine 8 has none at all); the
// cases it cannot run are in scripts/windows/wine-test-skips.txt with the
// reason. On Windows every one must pass.

TEST_F(Win32ApiTest, UiaTakesTheElementsOfTheDawWindow) {
    FakeDaw daw(api, options());
    EXPECT_TRUE(api.uia_element_from_handle(daw.hwnd()).valid());
    EXPECT_EQ(api.uia_process_windows(daw.pid()).size(), 1u);
    EXPECT_TRUE(api.uia_process_windows(api.current_process_id()).empty());
    EXPECT_THROW(api.uia_element_from_handle(0), UiaError);
    Hwnd gone = daw.hwnd();
    daw.stop();
    EXPECT_THROW(api.uia_element_from_handle(gone), UiaError);
    EXPECT_TRUE(api.uia_process_windows(daw.pid()).empty());
}

TEST_F(Win32ApiTest, UiaReadsTheDawWindow) {
    FakeDaw daw(api, options());
    const UiaElement window = api.uia_element_from_handle(daw.hwnd());
    ASSERT_TRUE(window.valid());
    EXPECT_EQ(api.uia_native_handle(window), daw.hwnd());
    EXPECT_EQ(api.uia_control_type(window), QStringLiteral("Window"));
    EXPECT_EQ(api.uia_name(window), QStringLiteral("Song.flp* - FL Studio"));
    EXPECT_EQ(api.uia_window_text(window), QStringLiteral("Song.flp* - FL Studio"));
    EXPECT_EQ(api.uia_class_name(window), QStringLiteral("NoluFakeDaw"));
    EXPECT_TRUE(api.uia_is_enabled(window));

    const std::vector<UiaElement> windows = api.uia_process_windows(daw.pid());
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(api.uia_native_handle(windows.front()), daw.hwnd());
    EXPECT_THROW(api.uia_descendants(window, QStringLiteral("NoSuchType")), UiaError);
}

TEST_F(Win32ApiTest, UiaFindsAndPressesTheVoroButton) {
    FakeDaw daw(api, options());
    const UiaElement window = api.uia_element_from_handle(daw.hwnd());
    std::optional<UiaElement> voro;
    for (const UiaElement& b : api.uia_descendants(window, QStringLiteral("Button")))
        if (api.uia_name(b) == QStringLiteral("Voro")) voro = b;
    ASSERT_TRUE(voro.has_value());
    EXPECT_EQ(api.uia_control_type(*voro), QStringLiteral("Button"));
    // The client's own invoke: the dialog-style command notification of the button.
    api.uia_client_invoke(*voro);
    EXPECT_TRUE(saved(1));
    api.uia_invoke(*voro);
    EXPECT_TRUE(saved(2));
}

TEST_F(Win32ApiTest, UiaSetsTheTextOfAnEditBox) {
    FakeDaw daw(api, options());
    const UiaElement window = api.uia_element_from_handle(daw.hwnd());
    const std::vector<UiaElement> edits = api.uia_descendants(window, QStringLiteral("Edit"));
    ASSERT_EQ(edits.size(), 1u);
    const QString path = QStringLiteral(R"(C:\Users\Dự án\Song 1.flp)");
    api.uia_client_set_edit_text(edits.front(), path);
    EXPECT_EQ(api.uia_window_text(edits.front()), path);
    api.uia_client_set_text(edits.front(), QStringLiteral("second"));
    EXPECT_EQ(api.uia_window_text(edits.front()), QStringLiteral("second"));
    api.uia_set_value(edits.front(), QStringLiteral("third"));
    EXPECT_EQ(api.uia_window_text(edits.front()), QStringLiteral("third"));
}

// ---- the client's own operations on Win32 controls -------------------------------
//
// They work on the control's window, not through automation patterns, so
// they are checked with an element that only knows its window handle (Wine
// has no automation client to give a real one).

class HandleOnlyElement final : public testing::ElementStub {
  public:
    explicit HandleOnlyElement(HWND hwnd) : hwnd_(hwnd) {}

    HRESULT STDMETHODCALLTYPE GetCurrentPropertyValue(int id, VARIANT* value) override {
        VariantInit(value);
        if (id != UIA_NativeWindowHandlePropertyId) return E_NOTIMPL;
        value->vt = VT_I4;
        value->lVal = static_cast<LONG>(reinterpret_cast<intptr_t>(hwnd_));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCurrentPatternAs(int, REFIID, void** out) override {
        *out = nullptr;  // no pattern at all
        return S_OK;
    }

  private:
    HWND hwnd_;
};

UiaElement element_of(HWND hwnd) {
    return UiaElement(std::shared_ptr<void>(new HandleOnlyElement(hwnd), [](void* p) {
        static_cast<HandleOnlyElement*>(p)->Release();
    }));
}

HWND child_of(Hwnd parent, const wchar_t* window_class) {
    return FindWindowExW(reinterpret_cast<HWND>(static_cast<uintptr_t>(parent)), nullptr,
                         window_class, nullptr);
}

TEST_F(Win32ApiTest, ClientInvokeNotifiesTheDialogOfItsButton) {
    FakeDaw daw(api, options());
    HWND button = child_of(daw.hwnd(), L"Button");
    ASSERT_NE(button, nullptr);
    const UiaElement voro = element_of(button);
    EXPECT_EQ(api.uia_native_handle(voro), static_cast<Hwnd>(reinterpret_cast<uintptr_t>(button)));
    EXPECT_EQ(api.uia_window_text(voro), QStringLiteral("Voro"));
    api.uia_client_invoke(voro);
    EXPECT_TRUE(saved(1));
}

TEST_F(Win32ApiTest, ClientInvokeNeverPressesADisabledButton) {
    FakeDaw daw(api, options());
    HWND button = child_of(daw.hwnd(), L"Button");
    ASSERT_NE(button, nullptr);
    EnableWindow(button, FALSE);
    EXPECT_THROW(api.uia_client_invoke(element_of(button)), UiaError);
    EXPECT_EQ(saves_so_far(daw.hwnd()), 0);
}

TEST_F(Win32ApiTest, ClientTextSettersFillAnEditBoxOfAnotherProcess) {
    FakeDaw daw(api, options());
    HWND edit = child_of(daw.hwnd(), L"Edit");
    ASSERT_NE(edit, nullptr);
    const UiaElement box = element_of(edit);
    const QString path = QStringLiteral(R"(C:\Users\Dự án\Song 1.flp)");
    api.uia_client_set_edit_text(box, path);
    EXPECT_EQ(api.uia_window_text(box), path);
    api.uia_client_set_edit_text(box, QStringLiteral("short"));  // replaces, never appends
    EXPECT_EQ(api.uia_window_text(box), QStringLiteral("short"));
    api.uia_client_set_text(box, QStringLiteral("second"));
    EXPECT_EQ(api.uia_window_text(box), QStringLiteral("second"));

    EnableWindow(edit, FALSE);
    EXPECT_THROW(api.uia_client_set_edit_text(box, QStringLiteral("x")), UiaError);
    EXPECT_THROW(api.uia_client_set_text(box, QStringLiteral("x")), UiaError);
    EXPECT_EQ(api.uia_window_text(box), QStringLiteral("second"));
}

TEST_F(Win32ApiTest, PatternsAnElementLacksFailAsUiaErrors) {
    FakeDaw daw(api, options());
    const UiaElement window =
        element_of(reinterpret_cast<HWND>(static_cast<uintptr_t>(daw.hwnd())));
    EXPECT_THROW(api.uia_invoke(window), UiaError);
    EXPECT_THROW(api.uia_expand(window), UiaError);
    EXPECT_THROW(api.uia_set_value(window, QStringLiteral("x")), UiaError);
    EXPECT_THROW(api.uia_legacy_default_action(window), UiaError);
    EXPECT_THROW(api.uia_name(window), UiaError);  // the property cannot be read
    // Not a push button: the client falls back to the patterns, which are missing.
    EXPECT_THROW(api.uia_client_invoke(window), UiaError);
    EXPECT_THROW(api.uia_client_invoke(UiaElement()), UiaError);
}

}  // namespace
}  // namespace nolu::win
