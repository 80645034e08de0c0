// The UI Automation client of the Win32 backend against a stand-in automation
// object registered in this process for the system's class. Wine has no
// automation client of its own; the stand-in answers from the real windows of
// the fake DAW (their classes, texts, ids and enabled state), so the
// backend's COM plumbing, its conditions, properties and patterns, and the
// save automation's automation strategy run here against real controls.
// clang-format off
#include "fake_daw_process.h"  // first: it puts winapi.h before <windows.h>
#include "windows/win32/uia_client_defs.h"
#include "uia_stand_ins.h"
// clang-format on
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "clock.h"
#include "models.h"
#include "support/temp_dir.h"
#include "windows/voro_automation.h"

namespace nolu::win {
namespace {

using testing::Counted;
using testing::ElementStub;
using testing::FakeDaw;
using testing::read_file;

// Reads the window's class name; 257 holds the longest class name plus its terminator. A failed
// call returns 0 and gives an empty string, which control_type_of then treats by style alone.
QString window_class(HWND hwnd) {
    wchar_t buffer[257] = {};
    const int n = GetClassNameW(hwnd, buffer, 257);
    return QString::fromWCharArray(buffer, n);
}

// The classes Button and Edit decide first, then a window without WS_CHILD is a Window and any
// other child a Pane. No window ever maps to MenuItem or another type, which is why the MenuItem
// search in ReadsTheWindowAndItsControls finds nothing.
int control_type_of(HWND hwnd) {
    const QString cls = window_class(hwnd);
    if (cls == QStringLiteral("Button")) return uia::kButton;
    if (cls == QStringLiteral("Edit")) return uia::kEdit;
    if (!(GetWindowLongPtrW(hwnd, GWL_STYLE) & WS_CHILD)) return uia::kWindow;
    return uia::kPane;
}

// The 2000 ms timeout also gives up at once on a hung window. n receives the count of characters
// copied, so a failed or timed-out call leaves n at 0 and the result empty, and text longer than
// 1023 characters comes back cut.
std::wstring text_of(HWND hwnd) {
    wchar_t buffer[1024] = {};
    DWORD_PTR n = 0;
    SendMessageTimeoutW(hwnd, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG,
                        2000, &n);
    return std::wstring(buffer, n);
}

// Allocates a BSTR of exactly text.size() characters; by COM convention the caller of
// GetCurrentPropertyValue owns it and frees it with the VARIANT.
void set_bstr(VARIANT* v, const std::wstring& text) {
    v->vt = VT_BSTR;
    v->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

// Carries only a control type. FindAll reads it back by static_cast, so FindAll must only be given
// conditions made by StandInAutomation.
class StandInCondition final : public Counted<uia::Condition> {
  public:
    explicit StandInCondition(int control_type) : control_type(control_type) {}
    const int control_type;  // 0: any
};

class StandInInvoke final : public Counted<uia::InvokePattern> {
  public:
    explicit StandInInvoke(HWND button) : button_(button) {}
    // Posts BN_CLICKED with the control id to the button's parent, as a click would, so Invoke
    // returns before the parent acts; a test must poll for the effect, as saved() does.
    HRESULT STDMETHODCALLTYPE Invoke() override {
        return PostMessageW(GetParent(button_), WM_COMMAND,
                            MAKEWPARAM(GetDlgCtrlID(button_), BN_CLICKED),
                            reinterpret_cast<LPARAM>(button_))
                   ? S_OK
                   : E_FAIL;
    }

  private:
    HWND button_;
};

class StandInValue final : public Counted<uia::ValuePattern> {
  public:
    explicit StandInValue(HWND edit) : edit_(edit) {}
    // WM_SETTEXT is sent synchronously with the same hung-window limit, so the edit already holds
    // the new text when SetValue returns. S_OK reports only that the message was delivered, not
    // the edit's own reply.
    HRESULT STDMETHODCALLTYPE SetValue(BSTR value) override {
        DWORD_PTR ignored = 0;
        return SendMessageTimeoutW(edit_, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(value),
                                   SMTO_ABORTIFHUNG, 2000, &ignored)
                   ? S_OK
                   : E_FAIL;
    }

  private:
    HWND edit_;
};

class StandInElement;

// Result of FindAll. It holds one reference to each listed element and drops them in its
// destructor, so a caller that keeps an element must take it through GetElement, which adds a
// reference of its own.
class StandInArray final : public Counted<uia::ElementArray> {
  public:
    ~StandInArray() override;
    HRESULT STDMETHODCALLTYPE get_Length(int* length) override {
        *length = static_cast<int>(items.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetElement(int index, uia::Element** out) override;
    // Filled only by FindAll; each entry arrives with the one reference from its construction, and
    // the array owns it.
    std::vector<uia::Element*> items;
};

class StandInElement final : public ElementStub {
  public:
    explicit StandInElement(HWND hwnd) : hwnd_(hwnd) {}

    // Answers only a descendants search with a condition. The new array's starting reference
    // passes to the caller.
    HRESULT STDMETHODCALLTYPE FindAll(int scope, uia::Condition* condition,
                                      uia::ElementArray** found) override {
        if (scope != uia::kTreeScopeDescendants || !condition) return E_INVALIDARG;
        const int wanted = static_cast<StandInCondition*>(condition)->control_type;
        auto* array = new StandInArray;
        // The callback is a lambda without captures so it converts to a plain function pointer.
        // Its state therefore travels through the LPARAM as a pointer to this local struct, which
        // lives for the whole EnumChildWindows call.
        struct Walk {
            int wanted;
            StandInArray* array;
        } walk{wanted, array};
        // Every descendant window, in the system's order.
        EnumChildWindows(
            hwnd_,
            [](HWND child, LPARAM p) -> BOOL {
                auto* w = reinterpret_cast<Walk*>(p);
                // A wanted type of 0, from CreateTrueCondition, takes every descendant; any other
                // value is compared with control_type_of. With the fake DAW's one button and one
                // edit, 0 gives 2 elements and kButton gives 1.
                if (w->wanted == 0 || control_type_of(child) == w->wanted)
                    w->array->items.push_back(new StandInElement(child));
                // TRUE keeps the enumeration going to the last descendant; nothing stops early.
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&walk));
        *found = array;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCurrentPropertyValue(int id, VARIANT* v) override {
        // Cleared first, so every path, errors and unknown ids included, leaves the VARIANT
        // VT_EMPTY unless a case fills it.
        VariantInit(v);
        // A destroyed window fails here before any property is read; AGoneElementFailsAsUiaError
        // expects the client to turn this into UiaError.
        if (!IsWindow(hwnd_)) return static_cast<HRESULT>(0x80040201);  // element not available
        switch (id) {
            case UIA_ControlTypePropertyId:
                v->vt = VT_I4;
                v->lVal = control_type_of(hwnd_);
                return S_OK;
            case UIA_NamePropertyId:
                set_bstr(v, text_of(hwnd_));
                return S_OK;
            case UIA_ClassNamePropertyId:
                set_bstr(v, window_class(hwnd_).toStdWString());
                return S_OK;
            case UIA_AutomationIdPropertyId:
                // The control's dialog id in decimal, so the button made with id 101 reads "101".
                set_bstr(v, std::to_wstring(GetDlgCtrlID(hwnd_)));
                return S_OK;
            case UIA_NativeWindowHandlePropertyId:
                v->vt = VT_I4;
                v->lVal = static_cast<LONG>(reinterpret_cast<intptr_t>(hwnd_));
                return S_OK;
            case UIA_IsEnabledPropertyId:
                v->vt = VT_BOOL;
                v->boolVal = IsWindowEnabled(hwnd_) ? VARIANT_TRUE : VARIANT_FALSE;
                return S_OK;
            default:
                return S_OK;  // empty: the property does not apply
        }
    }
    HRESULT STDMETHODCALLTYPE GetCurrentPatternAs(int id, REFIID iid, void** out) override {
        *out = nullptr;
        const int type = control_type_of(hwnd_);
        // A pattern is made only when pattern id, control type and requested interface all agree:
        // Invoke for a Button, Value for an Edit. Any other request, such as Invoke on an edit or
        // an expand pattern, leaves *out null with S_OK. The tests expect the client to report
        // that as UiaError.
        if (id == UIA_InvokePatternId && type == uia::kButton && iid == uia::kIidInvokePattern)
            *out = static_cast<uia::InvokePattern*>(new StandInInvoke(hwnd_));
        if (id == UIA_ValuePatternId && type == uia::kEdit && iid == uia::kIidValuePattern)
            *out = static_cast<uia::ValuePattern*>(new StandInValue(hwnd_));
        return S_OK;  // null: the element lacks the pattern
    }

  private:
    HWND hwnd_;
};

// Drops the reference taken at each element's construction; an element no caller kept is deleted
// here.
StandInArray::~StandInArray() {
    for (uia::Element* e : items) e->Release();
}

HRESULT StandInArray::GetElement(int index, uia::Element** out) {
    // Valid indices run from 0 to Length - 1; with 2 items, index 2 gives E_INVALIDARG.
    if (index < 0 || index >= static_cast<int>(items.size())) return E_INVALIDARG;
    *out = items[static_cast<size_t>(index)];
    (*out)->AddRef();
    return S_OK;
}

// Made by the factory. Only ElementFromHandle, CreateTrueCondition and CreatePropertyCondition
// work; the other operations listed here answer E_NOTIMPL.
class StandInAutomation final : public Counted<uia::Automation> {
  public:
    HRESULT STDMETHODCALLTYPE ElementFromHandle(HWND hwnd, uia::Element** out) override {
        // A handle that is no longer a window fails at once, so an element is made only for a
        // window that exists at this moment.
        if (!IsWindow(hwnd)) return E_INVALIDARG;
        *out = new StandInElement(hwnd);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateTrueCondition(uia::Condition** out) override {
        *out = new StandInCondition(0);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreatePropertyCondition(int id, VARIANT value,
                                                      uia::Condition** out) override {
        // Only a control type given as VT_I4 is supported, the one kind of condition FindAll
        // understands; any other property gives E_NOTIMPL.
        if (id != UIA_ControlTypePropertyId || value.vt != VT_I4) return E_NOTIMPL;
        *out = new StandInCondition(value.lVal);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE CompareElements(uia::Element*, uia::Element*, BOOL*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CompareRuntimeIds(void*, void*, BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetRootElement(uia::Element**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ElementFromPoint(POINT, uia::Element**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetFocusedElement(uia::Element**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetRootElementBuildCache(void*, uia::Element**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE ElementFromHandleBuildCache(HWND, void*, uia::Element**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE ElementFromPointBuildCache(POINT, void*, uia::Element**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetFocusedElementBuildCache(void*, uia::Element**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CreateTreeWalker(uia::Condition*, void**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_ControlViewWalker(void**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ContentViewWalker(void**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_RawViewWalker(void**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_RawViewCondition(uia::Condition**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ControlViewCondition(uia::Condition**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_ContentViewCondition(uia::Condition**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CreateCacheRequest(void**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateFalseCondition(uia::Condition**) override { return E_NOTIMPL; }

  protected:
    // Lets Counted's QueryInterface accept the automation interface id besides IUnknown, which
    // CreateInstance needs when the client asks for that interface.
    GUID own_iid() const override { return uia::kIidAutomation; }
};

// Class object for the automation class id. It keeps no count, because its one instance is a
// member of the registration environment.
class StandInFactory final : public IClassFactory {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *out = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }  // lives for the whole program
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
        // Aggregation is refused. The object starts with one reference, and QueryInterface adds
        // the caller's on success. The Release after it drops the factory's, leaving the caller
        // sole owner; on failure that Release deletes the object.
        if (outer) return CLASS_E_NOAGGREGATION;
        auto* automation = new StandInAutomation;
        const HRESULT hr = automation->QueryInterface(riid, out);
        automation->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

// Registers the stand-in for the process before any test asks for the client.
class StandInRegistration : public ::testing::Environment {
  public:
    void SetUp() override {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        registered_ = CoRegisterClassObject(uia::kClsidCUIAutomation, &factory_,
                                            CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie_);
    }
    // E_FAIL until SetUp has run; each test's SetUp asserts it is S_OK.
    static HRESULT registered() { return registered_; }

  private:
    StandInFactory factory_;
    DWORD cookie_ = 0;
    static inline HRESULT registered_ = E_FAIL;
};

// Added during static initialization, before the tests run, so its SetUp precedes every test; the
// framework takes ownership of the object.
const auto* const g_registration = ::testing::AddGlobalTestEnvironment(new StandInRegistration);

class Win32UiaStandInTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(StandInRegistration::registered(), S_OK);
        std::filesystem::create_directories(project.parent_path());
    }
    FakeDaw::Options options() {
        FakeDaw::Options o;
        o.project = project;
        return o;
    }
    // Polls until the project file holds exactly "saved n" and a newline. A save set off by a
    // posted click happens after the call returns, so one read could come too early.
    bool saved(int n = 1) {
        const std::string want = "saved " + std::to_string(n) + "\n";
        return testing::eventually([&] { return read_file(project) == want; });
    }

    Win32Api api;
    test::TempDir tmp;
    // Declared after tmp, so tmp is constructed first; the path is built from it.
    std::filesystem::path project = tmp / "Song.flp";
};

TEST_F(Win32UiaStandInTest, ReadsTheWindowAndItsControls) {
    FakeDaw daw(api, options());
    const UiaElement window = api.uia_element_from_handle(daw.hwnd());
    EXPECT_EQ(api.uia_control_type(window), QStringLiteral("Window"));
    EXPECT_EQ(api.uia_name(window), QStringLiteral("Song.flp* - FL Studio"));
    EXPECT_EQ(api.uia_class_name(window), QStringLiteral("NoluFakeDaw"));
    EXPECT_EQ(api.uia_native_handle(window), daw.hwnd());
    EXPECT_TRUE(api.uia_is_enabled(window));

    // With the true condition every descendant comes back: the fake DAW's one button and one edit
    // box.
    EXPECT_EQ(api.uia_descendants(window).size(), 2u);
    const std::vector<UiaElement> buttons = api.uia_descendants(window, QStringLiteral("Button"));
    ASSERT_EQ(buttons.size(), 1u);
    EXPECT_EQ(api.uia_control_type(buttons[0]), QStringLiteral("Button"));
    EXPECT_EQ(api.uia_name(buttons[0]), QStringLiteral("Voro"));
    EXPECT_EQ(api.uia_automation_id(buttons[0]), QStringLiteral("101"));
    EXPECT_EQ(api.uia_descendants(window, QStringLiteral("Edit")).size(), 1u);
    EXPECT_TRUE(api.uia_descendants(window, QStringLiteral("MenuItem")).empty());

    // Top-level windows of the process; only the main window is open here.
    const std::vector<UiaElement> windows = api.uia_process_windows(daw.pid());
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(api.uia_native_handle(windows[0]), daw.hwnd());
}

TEST_F(Win32UiaStandInTest, PatternsReachTheControls) {
    FakeDaw daw(api, options());
    const UiaElement window = api.uia_element_from_handle(daw.hwnd());
    const UiaElement button = api.uia_descendants(window, QStringLiteral("Button")).at(0);
    api.uia_invoke(button);
    // Invoke only posted the click, so saved polls for the first save to land.
    EXPECT_TRUE(saved(1));

    const UiaElement edit = api.uia_descendants(window, QStringLiteral("Edit")).at(0);
    // A path with non-ASCII letters and spaces checks that the text survives WM_SETTEXT and
    // WM_GETTEXT unchanged.
    const QString path = QStringLiteral(R"(C:\Users\Dự án\Song 2.flp)");
    api.uia_set_value(edit, path);
    EXPECT_EQ(api.uia_window_text(edit), path);

    EXPECT_THROW(api.uia_invoke(edit), UiaError);    // an edit box has no Invoke
    EXPECT_THROW(api.uia_expand(button), UiaError);  // nothing to expand
    EXPECT_THROW(api.uia_legacy_default_action(button), UiaError);
}

TEST_F(Win32UiaStandInTest, TheAutomationStrategySavesThroughTheVoroButton) {
    FakeDaw daw(api, options());
    // The strategy runs against api while installed lives, and must end in the project's first
    // save.
    ScopedPlatform installed(api);
    EXPECT_TRUE(_invoke_uia_menu(daw.hwnd(), daw.pid(), system_clock()));
    EXPECT_TRUE(saved(1));
}

TEST_F(Win32UiaStandInTest, AGoneElementFailsAsUiaError) {
    UiaElement button;
    {
        // The fake DAW is destroyed when this block ends. The element outlives its window, so
        // every later read hits the IsWindow check.
        FakeDaw daw(api, options());
        const UiaElement window = api.uia_element_from_handle(daw.hwnd());
        button = api.uia_descendants(window, QStringLiteral("Button")).at(0);
    }
    EXPECT_THROW(api.uia_name(button), UiaError);
    EXPECT_THROW(api.uia_is_enabled(button), UiaError);
}

TEST_F(Win32UiaStandInTest, ANeverSavedProjectIsSavedThroughItsSaveDialog) {
    FakeDaw::Options o = options();
    o.title = QStringLiteral("Untitled - FL Studio");
    o.flags = {L"--untitled"};
    // Started untitled, the fake DAW answers a save with its save dialog, which voro_daw must fill
    // with target.
    FakeDaw daw(api, o);
    ScopedPlatform installed(api);
    RunningDaw record;
    record.key = QStringLiteral("fl_studio");
    record.pid = daw.pid();
    record.process_name = QStringLiteral("fake_daw.exe");
    record.window_handle = daw.hwnd();
    record.window_title = QStringLiteral("Untitled - FL Studio");
    record.extension = QStringLiteral(".flp");
    const std::filesystem::path target = tmp / "Autosave" / "Untitled 1" / "Untitled 1.flp";

    const VoroAutomationResult result =
        voro_daw(record, target, std::nullopt, DEFAULT_VERIFY_TIMEOUT_SECONDS, system_clock());
    EXPECT_TRUE(result.ok) << result.message.toStdString();
    EXPECT_TRUE(result.dialog_handled);
    EXPECT_TRUE(result.verified_write);
    EXPECT_EQ(result.verified_path, target);
    EXPECT_EQ(result.method, METHOD_APPCOMMAND);
    EXPECT_EQ(result.message, QStringLiteral("Đã lưu project mới"));
    EXPECT_EQ(read_file(target), "saved 1\n");
    // The title changes to the new name only after the save is done, so it is polled.
    EXPECT_TRUE(testing::eventually([&] {
        return api.window_text(daw.hwnd()) == QStringLiteral("Untitled 1.flp - FL Studio");
    }));
}

TEST_F(Win32UiaStandInTest, ASaveDialogIsLeftAloneWithoutATarget) {
    FakeDaw::Options o = options();
    o.title = QStringLiteral("Untitled - FL Studio");
    o.flags = {L"--untitled"};
    FakeDaw daw(api, o);
    ScopedPlatform installed(api);
    RunningDaw record;
    record.key = QStringLiteral("fl_studio");
    record.pid = daw.pid();
    record.window_handle = daw.hwnd();
    record.window_title = QStringLiteral("Untitled - FL Studio");

    // Without a target the automation reports failure and does not touch the dialog.
    const VoroAutomationResult result = voro_daw(record, std::nullopt, std::nullopt,
                                                 DEFAULT_VERIFY_TIMEOUT_SECONDS, system_clock());
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.dialog_handled);
    EXPECT_EQ(
        result.message,
        QStringLiteral(
            "Project chưa có tên. Hãy chọn “Lưu và bảo vệ project” trên thông báo của tool."));
    // The dialog is still open for the user.
    const std::vector<UiaElement> windows = api.uia_process_windows(daw.pid());
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(api.uia_name(windows[0]), QStringLiteral("Voro project"));
    // "#32770" is the system's dialog class, so the one window found is the dialog, named by its
    // caption.
    EXPECT_EQ(api.uia_class_name(windows[0]), QStringLiteral("#32770"));
}

}  // namespace
}  // namespace nolu::win
