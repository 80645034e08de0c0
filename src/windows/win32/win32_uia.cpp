// The UI Automation client of the platform surface: COM's IUIAutomation.
//
// Every thread that uses it joins COM's multithreaded apartment on first use
// (a thread that already lives in a single-threaded one, such as the GUI
// thread, stays there) and keeps one client object for its life. Elements
// hold a reference to the system's element object and give it back when the
// last copy goes.
// clang-format off
#include "windows/win32/win32_util.h"  // first: it puts winapi.h before <windows.h>
#include "windows/win32/uia_client_defs.h"
// clang-format on
#include <array>
#include <string>
#include <utility>

namespace nolu::win {

using detail::from_hwnd;
using detail::from_wide;
using detail::to_hwnd;
using detail::to_wide;

namespace {

[[noreturn]] void fail(const std::string& what, HRESULT hr) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(hr));
    throw UiaError(what + " (" + code + ")");
}

// Releases a COM reference when it goes out of scope.
template <class T>
struct Ref {
    T* p = nullptr;
    Ref() = default;
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() {
        if (p) p->Release();
    }
    T* operator->() const { return p; }
    T** out() { return &p; }
};

// A VARIANT cleared when it goes out of scope.
struct Variant {
    VARIANT v;
    // VariantInit: an empty VARIANT.
    Variant() { VariantInit(&v); }
    // VariantClear: give back what the VARIANT holds (strings, interfaces).
    ~Variant() { VariantClear(&v); }
};

class ThreadClient {
  public:
    ~ThreadClient() {
        if (automation_) automation_->Release();
        // CoUninitialize: balances our CoInitializeEx, after the last object went.
        if (com_joined_) CoUninitialize();
    }
    uia::Automation* get() {
        if (automation_) return automation_;
        if (!com_joined_) join_com();
        // CoCreateInstance: the system's UI Automation client object.
        const HRESULT hr =
            CoCreateInstance(uia::kClsidCUIAutomation, nullptr, CLSCTX_INPROC_SERVER,
                             uia::kIidAutomation, reinterpret_cast<void**>(&automation_));
        if (FAILED(hr) || !automation_) {
            automation_ = nullptr;
            fail("the UI Automation client is not available", hr);
        }
        return automation_;
    }

  private:
    // Keeps COM initialised on this thread for as long as the client lives, even
    // where the thread's owner (Qt on the GUI thread) uninitialises it first.
    void join_com() {
        // CoInitializeEx: join the multithreaded apartment.
        HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        if (hr == RPC_E_CHANGED_MODE) {
            // CoInitializeEx: the thread already lives in a single-threaded apartment;
            // count one more use of it.
            hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        }
        if (FAILED(hr)) fail("cannot initialise COM on this thread", hr);
        com_joined_ = true;
    }

    uia::Automation* automation_ = nullptr;
    bool com_joined_ = false;
};

// One client per thread, made on first use and kept for the thread's life.
// Deliberately a plain pointer that is never deleted: with this toolchain's
// runtime a thread_local with a destructor is destroyed after the thread's
// TLS block was freed, which crashes the worker when it ends. The threads
// that use a client (the two save workers, the GUI thread) live until the
// program quits, so at most one client per thread is left to the system.
uia::Automation* client() {
    thread_local ThreadClient* tc = nullptr;
    if (!tc) tc = new ThreadClient;
    return tc->get();
}

UiaElement wrap(uia::Element* element) {
    return UiaElement(
        std::shared_ptr<void>(element, [](void* p) { static_cast<uia::Element*>(p)->Release(); }));
}

uia::Element* unwrap(const UiaElement& element) {
    if (!element) throw UiaError("no automation element");
    return static_cast<uia::Element*>(element.ref().get());
}

struct ControlTypeName {
    int id;
    const char* name;
};
constexpr std::array<ControlTypeName, 41> kControlTypes{{
    {uia::kButton, "Button"},
    {uia::kCalendar, "Calendar"},
    {uia::kCheckBox, "CheckBox"},
    {uia::kComboBox, "ComboBox"},
    {uia::kEdit, "Edit"},
    {uia::kHyperlink, "Hyperlink"},
    {uia::kImage, "Image"},
    {uia::kListItem, "ListItem"},
    {uia::kList, "List"},
    {uia::kMenu, "Menu"},
    {uia::kMenuBar, "MenuBar"},
    {uia::kMenuItem, "MenuItem"},
    {uia::kProgressBar, "ProgressBar"},
    {uia::kRadioButton, "RadioButton"},
    {uia::kScrollBar, "ScrollBar"},
    {uia::kSlider, "Slider"},
    {uia::kSpinner, "Spinner"},
    {uia::kStatusBar, "StatusBar"},
    {uia::kTab, "Tab"},
    {uia::kTabItem, "TabItem"},
    {uia::kText, "Text"},
    {uia::kToolBar, "ToolBar"},
    {uia::kToolTip, "ToolTip"},
    {uia::kTree, "Tree"},
    {uia::kTreeItem, "TreeItem"},
    {uia::kCustom, "Custom"},
    {uia::kGroup, "Group"},
    {uia::kThumb, "Thumb"},
    {uia::kDataGrid, "DataGrid"},
    {uia::kDataItem, "DataItem"},
    {uia::kDocument, "Document"},
    {uia::kSplitButton, "SplitButton"},
    {uia::kWindow, "Window"},
    {uia::kPane, "Pane"},
    {uia::kHeader, "Header"},
    {uia::kHeaderItem, "HeaderItem"},
    {uia::kTable, "Table"},
    {uia::kTitleBar, "TitleBar"},
    {uia::kSeparator, "Separator"},
    {uia::kSemanticZoom, "SemanticZoom"},
    {uia::kAppBar, "AppBar"},
}};

void property(uia::Element* element, int id, Variant& out, const char* what) {
    // IUIAutomationElement::GetCurrentPropertyValue: one property, read live from the provider.
    const HRESULT hr = element->GetCurrentPropertyValue(id, &out.v);
    if (FAILED(hr)) fail(std::string("cannot read the element's ") + what, hr);
}

QString string_property(const UiaElement& element, int id, const char* what) {
    Variant value;
    property(unwrap(element), id, value, what);
    if (value.v.vt != VT_BSTR || !value.v.bstrVal) return QString();
    // SysStringLen: the BSTR's length in characters.
    return from_wide(value.v.bstrVal, SysStringLen(value.v.bstrVal));
}

// The element's pattern interface; throws when the element lacks the pattern.
template <class T>
void pattern(const UiaElement& element, int id, const GUID& iid, Ref<T>& out, const char* name) {
    // IUIAutomationElement::GetCurrentPatternAs: the pattern object, null when unsupported.
    const HRESULT hr =
        unwrap(element)->GetCurrentPatternAs(id, iid, reinterpret_cast<void**>(out.out()));
    if (FAILED(hr)) fail(std::string("cannot reach the ") + name + " pattern", hr);
    if (!out.p)
        throw UiaError(std::string("the element does not support the ") + name + " pattern");
}

HWND native_window(const UiaElement& element) {
    Variant value;
    property(unwrap(element), UIA_NativeWindowHandlePropertyId, value, "native window handle");
    if (value.v.vt != VT_I4 || value.v.lVal == 0) return nullptr;
    // Window handles fit in 32 bits, also in 64-bit processes; sign-extend as the system does.
    return reinterpret_cast<HWND>(static_cast<intptr_t>(value.v.lVal));
}

QString window_class(HWND hwnd) {
    wchar_t buffer[257] = {};
    // GetClassNameW: the control's window class, which tells how it takes text or commands.
    const int n = GetClassNameW(hwnd, buffer, 257);
    return n > 0 ? from_wide(buffer, static_cast<size_t>(n)) : QString();
}

void require_responsive(HWND hwnd) {
    DWORD_PTR ignored = 0;
    // SendMessageTimeoutW(WM_NULL): a round trip proving the window's thread answers.
    if (!SendMessageTimeoutW(hwnd, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 1000, &ignored))
        throw UiaError("the window is not responding");
}

constexpr UINT kTextTimeoutMs = 2000;

// Reads the control's text back: a setter counts only when the text arrived.
void require_text(HWND hwnd, const QString& text) {
    const std::optional<QString> now = detail::message_window_text(hwnd, kTextTimeoutMs);
    if (!now) throw UiaError("cannot read the control's text back");
    if (*now != text) throw UiaError("the control did not take the text");
}

void set_value_pattern(const UiaElement& element, const QString& text) {
    Ref<uia::ValuePattern> value;
    pattern(element, UIA_ValuePatternId, uia::kIidValuePattern, value, "Value");
    const std::wstring wide = to_wide(text);
    // SysAllocStringLen: the text as a BSTR for the call.
    BSTR bstr = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    if (!bstr) throw UiaError("out of memory");
    // IUIAutomationValuePattern::SetValue: the control replaces its value with the text.
    const HRESULT hr = value->SetValue(bstr);
    // SysFreeString: the BSTR is ours to free.
    SysFreeString(bstr);
    if (FAILED(hr)) fail("SetValue failed", hr);
}

}  // namespace

UiaElement Win32Api::uia_element_from_handle(Hwnd hwnd) {
    HWND window = to_hwnd(hwnd);
    // IsWindow: there must be a window to take the element of.
    if (hwnd == 0 || !IsWindow(window)) throw UiaError("no such window");
    require_responsive(window);
    Ref<uia::Element> element;
    // IUIAutomation::ElementFromHandle: the automation element of a window.
    const HRESULT hr = client()->ElementFromHandle(window, element.out());
    if (FAILED(hr) || !element.p) fail("no automation element for the window", hr);
    return wrap(std::exchange(element.p, nullptr));
}

std::vector<UiaElement> Win32Api::uia_process_windows(Pid pid) {
    uia::Automation* automation = client();
    std::vector<UiaElement> out;
    for (Hwnd hwnd : enum_windows()) {
        HWND window = to_hwnd(hwnd);
        DWORD owner = 0;
        // GetWindowThreadProcessId: keep the windows of that process only.
        if (!GetWindowThreadProcessId(window, &owner) || static_cast<Pid>(owner) != pid) continue;
        // IsWindowVisible / IsWindowEnabled: only windows the user could work with.
        if (!IsWindowVisible(window) || !IsWindowEnabled(window)) continue;
        // IsHungAppWindow: a window that stopped answering would hold the client up.
        if (IsHungAppWindow(window)) continue;
        Ref<uia::Element> element;
        // IUIAutomation::ElementFromHandle: the window's element; one that fails is passed over.
        if (FAILED(automation->ElementFromHandle(window, element.out())) || !element.p) continue;
        out.push_back(wrap(std::exchange(element.p, nullptr)));
    }
    return out;
}

std::vector<UiaElement> Win32Api::uia_descendants(const UiaElement& element,
                                                  const QString& control_type) {
    uia::Element* root = unwrap(element);
    uia::Automation* automation = client();
    Ref<uia::Condition> condition;
    HRESULT hr = S_OK;
    if (control_type.isEmpty()) {
        // IUIAutomation::CreateTrueCondition: a condition every element meets.
        hr = automation->CreateTrueCondition(condition.out());
    } else {
        int id = 0;
        for (const auto& t : kControlTypes)
            if (control_type == QLatin1String(t.name)) id = t.id;
        if (id == 0) throw UiaError("unknown control type: " + control_type.toStdString());
        VARIANT value;
        // VariantInit: a VARIANT holding the control type's number.
        VariantInit(&value);
        value.vt = VT_I4;
        value.lVal = id;
        // IUIAutomation::CreatePropertyCondition: elements of that control type only.
        hr = automation->CreatePropertyCondition(UIA_ControlTypePropertyId, value, condition.out());
    }
    if (FAILED(hr) || !condition.p) fail("cannot build the search condition", hr);
    Ref<uia::ElementArray> found;
    // IUIAutomationElement::FindAll: every descendant meeting the condition, in tree order.
    hr = root->FindAll(uia::kTreeScopeDescendants, condition.p, found.out());
    if (FAILED(hr)) fail("cannot list the element's descendants", hr);
    std::vector<UiaElement> out;
    if (!found.p) return out;
    int length = 0;
    // IUIAutomationElementArray::get_Length: how many were found.
    hr = found->get_Length(&length);
    if (FAILED(hr)) fail("cannot count the descendants", hr);
    out.reserve(static_cast<size_t>(std::max(length, 0)));
    for (int i = 0; i < length; ++i) {
        uia::Element* item = nullptr;
        // IUIAutomationElementArray::GetElement: one found element, with a reference for us.
        hr = found->GetElement(i, &item);
        if (FAILED(hr) || !item) fail("cannot take a descendant", hr);
        out.push_back(wrap(item));
    }
    return out;
}

QString Win32Api::uia_control_type(const UiaElement& element) {
    Variant value;
    property(unwrap(element), UIA_ControlTypePropertyId, value, "control type");
    if (value.v.vt != VT_I4) throw UiaError("the element reports no control type");
    for (const auto& t : kControlTypes)
        if (t.id == value.v.lVal) return QString::fromLatin1(t.name);
    return QStringLiteral("Custom");
}

QString Win32Api::uia_class_name(const UiaElement& element) {
    return string_property(element, UIA_ClassNamePropertyId, "class name");
}

QString Win32Api::uia_automation_id(const UiaElement& element) {
    return string_property(element, UIA_AutomationIdPropertyId, "automation id");
}

QString Win32Api::uia_name(const UiaElement& element) {
    return string_property(element, UIA_NamePropertyId, "name");
}

QString Win32Api::uia_window_text(const UiaElement& element) {
    if (HWND hwnd = native_window(element)) {
        std::optional<QString> text = detail::message_window_text(hwnd, kTextTimeoutMs);
        if (!text) throw UiaError("cannot read the window text");
        return *text;
    }
    // A windowless element has no window text; its value stands in for it.
    return string_property(element, UIA_ValueValuePropertyId, "value");
}

Hwnd Win32Api::uia_native_handle(const UiaElement& element) {
    return from_hwnd(native_window(element));
}

bool Win32Api::uia_is_enabled(const UiaElement& element) {
    Variant value;
    property(unwrap(element), UIA_IsEnabledPropertyId, value, "enabled state");
    if (value.v.vt != VT_BOOL) throw UiaError("the element reports no enabled state");
    return value.v.boolVal != VARIANT_FALSE;
}

void Win32Api::uia_invoke(const UiaElement& element) {
    Ref<uia::InvokePattern> invoke;
    pattern(element, UIA_InvokePatternId, uia::kIidInvokePattern, invoke, "Invoke");
    // IUIAutomationInvokePattern::Invoke: the control carries out its single action.
    const HRESULT hr = invoke->Invoke();
    if (FAILED(hr)) fail("Invoke failed", hr);
}

void Win32Api::uia_expand(const UiaElement& element) {
    Ref<uia::ExpandCollapsePattern> expand;
    pattern(element, UIA_ExpandCollapsePatternId, uia::kIidExpandCollapsePattern, expand,
            "ExpandCollapse");
    // IUIAutomationExpandCollapsePattern::Expand: the control opens (a menu drops down).
    const HRESULT hr = expand->Expand();
    if (FAILED(hr)) fail("Expand failed", hr);
}

void Win32Api::uia_set_value(const UiaElement& element, const QString& text) {
    set_value_pattern(element, text);
}

void Win32Api::uia_legacy_default_action(const UiaElement& element) {
    Ref<uia::LegacyIAccessiblePattern> legacy;
    pattern(element, UIA_LegacyIAccessiblePatternId, uia::kIidLegacyIAccessiblePattern, legacy,
            "LegacyIAccessible");
    // IUIAutomationLegacyIAccessiblePattern::DoDefaultAction: the accessible object's default.
    const HRESULT hr = legacy->DoDefaultAction();
    if (FAILED(hr)) fail("DoDefaultAction failed", hr);
}

void Win32Api::uia_client_invoke(const UiaElement& element) {
    // A standard push button of a Win32 dialog: its parent receives the button's command
    // notification, the same one a click produces, without any pointer input.
    if (HWND button = native_window(element);
        button && window_class(button).compare(QLatin1String("Button"), Qt::CaseInsensitive) == 0) {
        // GetWindowLongPtrW(GWL_STYLE): only push buttons; check boxes keep their own state.
        const LONG_PTR style = GetWindowLongPtrW(button, GWL_STYLE);
        const LONG_PTR kind = style & BS_TYPEMASK;
        if (kind == BS_PUSHBUTTON || kind == BS_DEFPUSHBUTTON) {
            // IsWindowEnabled: a disabled button is never pressed.
            if (!IsWindowEnabled(button)) throw UiaError("the button is disabled");
            // GetParent: the dialog that handles the button's command.
            HWND parent = GetParent(button);
            // GetDlgCtrlID: the button's command identifier (1 is IDOK).
            const int id = GetDlgCtrlID(button);
            if (!parent || id == 0) throw UiaError("the button has no dialog to notify");
            // PostMessageW(WM_COMMAND, BN_CLICKED): the dialog handles the button's command.
            if (!PostMessageW(parent, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                              reinterpret_cast<LPARAM>(button)))
                throw UiaError("cannot deliver the button's command");
            return;
        }
    }
    // Any other element: its Invoke pattern, else its accessible default action.
    try {
        uia_invoke(element);
    } catch (const UiaError&) {
        uia_legacy_default_action(element);
    }
}

void Win32Api::uia_client_set_edit_text(const UiaElement& element, const QString& text) {
    HWND edit = native_window(element);
    if (!edit) {
        set_value_pattern(element, text);
        return;
    }
    // IsWindowEnabled: a disabled box takes no text.
    if (!IsWindowEnabled(edit)) throw UiaError("the edit box is disabled");
    const std::wstring wide = to_wide(text);
    DWORD_PTR ignored = 0;
    // SendMessageTimeoutW(EM_SETSEL): select the whole content of the box.
    if (!SendMessageTimeoutW(edit, EM_SETSEL, 0, -1, SMTO_ABORTIFHUNG, kTextTimeoutMs, &ignored))
        throw UiaError("the edit box does not answer");
    // SendMessageTimeoutW(EM_REPLACESEL): replace the selection with the text, as one undoable
    // edit; the box notifies its dialog of the change.
    if (!SendMessageTimeoutW(edit, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(wide.c_str()),
                             SMTO_ABORTIFHUNG, kTextTimeoutMs, &ignored))
        throw UiaError("the edit box does not answer");
    require_text(edit, text);
}

void Win32Api::uia_client_set_text(const UiaElement& element, const QString& text) {
    HWND control = native_window(element);
    if (!control) {
        set_value_pattern(element, text);
        return;
    }
    if (!IsWindowEnabled(control)) throw UiaError("the control is disabled");
    const std::wstring wide = to_wide(text);
    DWORD_PTR ignored = 0;
    // SendMessageTimeoutW(WM_SETTEXT): the control's whole text becomes the given one.
    if (!SendMessageTimeoutW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str()),
                             SMTO_ABORTIFHUNG, kTextTimeoutMs, &ignored))
        throw UiaError("the control does not answer");
    require_text(control, text);
}

}  // namespace nolu::win
