#pragma once
//
// The platform surface: every Windows operation that DAW detection, the save
// automation, process control, power, start-up registration and the project
// locator need, behind one abstract class. The logic lives in those modules;
// this class only answers questions and carries out single requests.
//
// Two implementations exist in this code base: NullWinApi (below), which is
// what the program uses on a system other than Windows and answers "not
// available" to everything, and the simulated desktop of the tests.
//
// Nothing here can synthesise keystrokes, typed characters or pointer
// movement, and nothing ever will: the tool saves through the DAW's own
// commands only.
//
// Failure conventions, so that callers can follow their own rules:
//  - window, menu, process and power reads give an empty value (0, nullopt,
//    empty list) when they fail; they never throw;
//  - UI Automation calls throw UiaError on any failure (element gone, pattern
//    not supported, element disabled, client not reachable);
//  - registry writes and unexpected registry failures throw RegistryError;
//    the shell's open action throws ShellError.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace nolu::win {

// ---- handle and id types ---------------------------------------------------

using Hwnd = uint64_t;    // top-level window; 0: none
using Hmenu = uint64_t;   // menu or submenu; 0: none
using Handle = uint64_t;  // process or token handle; 0: failed to open
using Pid = int64_t;      // process id; 0: none / unreadable

// ---- constants the callers send or compare ---------------------------------

inline constexpr uint32_t WM_CLOSE = 0x0010;
inline constexpr uint32_t WM_COMMAND = 0x0111;
inline constexpr uint32_t WM_APPCOMMAND = 0x0319;

// The application command for saving, and where WM_APPCOMMAND carries it: in
// the high word of lParam (device and key-state bits left at zero).
inline constexpr uint32_t APPCOMMAND_VORO = 32;
inline constexpr uint32_t APPCOMMAND_SAVE = APPCOMMAND_VORO;
inline constexpr int64_t APPCOMMAND_VORO_LPARAM = int64_t{APPCOMMAND_VORO} << 16;  // 0x00200000

inline constexpr uint32_t SMTO_ABORTIFHUNG = 0x0002;
inline constexpr uint32_t APPCOMMAND_TIMEOUT_MS = 1500;
inline constexpr uint32_t MF_BYPOSITION = 0x0400;

// What GetMenuItemID gives for an entry that opens a submenu or has no command.
inline constexpr int64_t MENU_NO_COMMAND = -1;

inline constexpr uint32_t PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;
inline constexpr uint32_t TOKEN_QUERY = 0x0008;
inline constexpr int TOKEN_ELEVATION_CLASS = 20;  // TokenElevation

// SYSTEM_POWER_STATUS.ACLineStatus
inline constexpr uint8_t AC_LINE_OFFLINE = 0;
inline constexpr uint8_t AC_LINE_ONLINE = 1;
inline constexpr uint8_t AC_LINE_UNKNOWN = 255;

// The current user's Run key and the theme preference, for messages and logs.
inline constexpr const char* RUN_KEY_PATH = R"(Software\Microsoft\Windows\CurrentVersion\Run)";
inline constexpr const char* PERSONALIZE_KEY_PATH =
    R"(Software\Microsoft\Windows\CurrentVersion\Themes\Personalize)";
inline constexpr const char* APPS_USE_LIGHT_THEME = "AppsUseLightTheme";

// UI Automation control type names as the callers compare them.
inline constexpr const char* UIA_WINDOW = "Window";
inline constexpr const char* UIA_MENU = "Menu";
inline constexpr const char* UIA_MENU_BAR = "MenuBar";
inline constexpr const char* UIA_MENU_ITEM = "MenuItem";
inline constexpr const char* UIA_LIST_ITEM = "ListItem";
inline constexpr const char* UIA_BUTTON = "Button";
inline constexpr const char* UIA_EDIT = "Edit";
inline constexpr const char* UIA_TEXT = "Text";

// ---- errors ----------------------------------------------------------------

class PlatformError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Any failure of the UI Automation client or of its Win32 menu backend.
class UiaError : public PlatformError {
  public:
    using PlatformError::PlatformError;
};

// A registry failure the caller must hear about (access denied, missing Run
// key on write, write failed). The text is shown to the user as the cause.
class RegistryError : public PlatformError {
  public:
    using PlatformError::PlatformError;
};

// The shell refused to open a path.
class ShellError : public PlatformError {
  public:
    using PlatformError::PlatformError;
};

// ---- value records ---------------------------------------------------------

struct ProcessEntry {
    Pid pid = 0;
    QString exe_name;  // as the enumeration reports it (case kept); empty when unreadable
    bool operator==(const ProcessEntry&) const = default;
};

struct OpenFiles {
    enum class Status {
        ok,             // `files` holds the regular files the process has open
        gone,           // the process has ended
        access_denied,  // the process may not be examined
        failed,         // the query failed for another reason, or is not available
    };
    Status status = Status::failed;
    std::vector<std::filesystem::path> files;  // full paths, in the order reported
};

// One UI Automation element. What it refers to belongs to the implementation
// that produced it; hand it back only to that implementation. Copies refer to
// the same element; an empty element refers to nothing.
class UiaElement {
  public:
    UiaElement() = default;
    explicit UiaElement(std::shared_ptr<void> ref) : ref_(std::move(ref)) {}
    bool valid() const { return ref_ != nullptr; }
    explicit operator bool() const { return valid(); }
    const std::shared_ptr<void>& ref() const { return ref_; }
    bool operator==(const UiaElement& other) const { return ref_ == other.ref_; }

  private:
    std::shared_ptr<void> ref_;
};

// ---- the surface -----------------------------------------------------------

class WinApi {
  public:
    virtual ~WinApi() = default;

    // True where the Windows operations exist. Callers whose behaviour
    // differs "off Windows" ask this first and then touch nothing else.
    virtual bool is_windows() const = 0;

    // -- windows (EnumWindows & co.) --
    // All top-level windows in enumeration order.
    virtual std::vector<Hwnd> enum_windows() = 0;
    virtual bool is_window(Hwnd hwnd) = 0;
    virtual bool is_window_visible(Hwnd hwnd) = 0;
    virtual bool is_window_enabled(Hwnd hwnd) = 0;
    // GetWindowTextLengthW; nullopt on failure.
    virtual std::optional<int> window_text_length(Hwnd hwnd) = 0;
    // GetWindowTextW (whole title, untrimmed); nullopt on failure.
    virtual std::optional<QString> window_text(Hwnd hwnd) = 0;
    // GetClassNameW; nullopt on failure.
    virtual std::optional<QString> class_name(Hwnd hwnd) = 0;
    // GetWindowThreadProcessId; nullopt on failure.
    virtual std::optional<Pid> window_process_id(Hwnd hwnd) = 0;
    // GetForegroundWindow; 0 when there is none.
    virtual Hwnd foreground_window() = 0;

    // -- messages --
    // SendMessageTimeoutW: the window's answer when the message was delivered
    // and processed within the time-out; nullopt when the call failed or
    // timed out (it may block the caller for up to `timeout_ms`).
    virtual std::optional<int64_t> send_message_timeout(Hwnd hwnd, uint32_t msg, uint64_t wparam,
                                                        int64_t lparam, uint32_t flags,
                                                        uint32_t timeout_ms) = 0;
    // PostMessageW: true when the message was queued.
    virtual bool post_message(Hwnd hwnd, uint32_t msg, uint64_t wparam, int64_t lparam) = 0;

    // -- Win32 menus --
    virtual Hmenu get_menu(Hwnd hwnd) = 0;        // 0: no menu bar
    virtual int menu_item_count(Hmenu menu) = 0;  // -1 on failure
    // GetMenuStringW by position (MF_BYPOSITION); nullopt on failure.
    virtual std::optional<QString> menu_item_text(Hmenu menu, int position) = 0;
    virtual Hmenu sub_menu(Hmenu menu, int position) = 0;        // 0: none
    virtual int64_t menu_item_id(Hmenu menu, int position) = 0;  // MENU_NO_COMMAND: none

    // -- processes, tokens, power --
    virtual Pid current_process_id() = 0;
    // OpenProcess; 0 on failure.
    virtual Handle open_process(Pid pid, uint32_t access, bool inherit_handle) = 0;
    // OpenProcessToken; 0 on failure.
    virtual Handle open_process_token(Handle process, uint32_t access) = 0;
    // GetTokenInformation(TokenElevation): TokenIsElevated, nullopt on failure.
    virtual std::optional<uint32_t> token_elevation(Handle token) = 0;
    virtual bool close_handle(Handle handle) = 0;
    // GetSystemPowerStatus: ACLineStatus as an unsigned byte; nullopt on failure.
    virtual std::optional<uint8_t> ac_line_status() = 0;

    // Every process with its id and executable name (empty list on failure).
    virtual std::vector<ProcessEntry> processes() = 0;
    // The regular files one process holds open.
    virtual OpenFiles open_files(Pid pid) = 0;

    // -- UI Automation client (every call throws UiaError on failure) --
    virtual UiaElement uia_element_from_handle(Hwnd hwnd) = 0;
    // The process's top-level windows that are visible and enabled.
    virtual std::vector<UiaElement> uia_process_windows(Pid pid) = 0;
    // All descendants in tree order; only those of `control_type` when it is
    // not empty ("MenuItem", "ListItem", "Button", "Edit", ...).
    virtual std::vector<UiaElement> uia_descendants(const UiaElement& element,
                                                    const QString& control_type = {}) = 0;
    virtual QString uia_control_type(const UiaElement& element) = 0;
    virtual QString uia_class_name(const UiaElement& element) = 0;
    virtual QString uia_automation_id(const UiaElement& element) = 0;
    virtual QString uia_name(const UiaElement& element) = 0;
    virtual QString uia_window_text(const UiaElement& element) = 0;
    virtual Hwnd uia_native_handle(const UiaElement& element) = 0;  // 0 when none
    virtual bool uia_is_enabled(const UiaElement& element) = 0;
    // Patterns: each throws when the element lacks the pattern or the call fails.
    virtual void uia_invoke(const UiaElement& element) = 0;  // Invoke.Invoke
    virtual void uia_expand(const UiaElement& element) = 0;  // ExpandCollapse.Expand
    virtual void uia_set_value(const UiaElement& element, const QString& text) = 0;  // Value
    virtual void uia_legacy_default_action(const UiaElement& element) = 0;  // LegacyIAccessible
    // The client's own operations (beyond the patterns; never by input).
    virtual void uia_client_invoke(const UiaElement& element) = 0;
    virtual void uia_client_set_edit_text(const UiaElement& element, const QString& text) = 0;
    virtual void uia_client_set_text(const UiaElement& element, const QString& text) = 0;
    // Win32 backend: attach to the window and select a menu-bar entry by a
    // path of labels joined by "->" ("File->Voro"). Throws when attaching
    // fails or the path leads nowhere.
    virtual void uia_select_menu_path(Hwnd hwnd, const QString& path) = 0;

    // -- registry: HKEY_CURRENT_USER\...\Run --
    // The value's data; nullopt when the key or the value does not exist.
    // Throws RegistryError on any other failure (e.g. access denied).
    virtual std::optional<QString> run_value(const QString& name) = 0;
    // Writes REG_SZ `data` under `name` in the existing Run key (never
    // creates the key). Throws RegistryError on failure.
    virtual void set_run_value(const QString& name, const QString& data) = 0;
    // true when a value was deleted, false when it did not exist. Throws
    // RegistryError on any other failure (including a missing Run key).
    virtual bool delete_run_value(const QString& name) = 0;
    // HKCU\...\Themes\Personalize "AppsUseLightTheme" as an integer; nullopt
    // when the key or value is missing or is not an integer.
    virtual std::optional<int64_t> apps_use_light_theme() = 0;

    // -- shell --
    // ShellExecuteW without a verb (the default action). Throws ShellError.
    virtual void shell_open(const std::filesystem::path& path) = 0;
    // ShellExecuteW without a verb on a program, with `arguments` as its
    // parameters; the program runs on its own and is not waited for. The
    // shell (not CreateProcess) starts it so that an installer asking for
    // administrator rights gets its elevation prompt. Throws ShellError; a
    // surface without a shell answers "not available".
    virtual void shell_start(const std::filesystem::path& program, const QStringList& arguments);

    // -- end of the session --
    // ShutdownBlockReasonCreate on a window of this program: while it stands,
    // Windows shows `reason` to a user who is logging off and waits for the
    // program. True when the reason was set; false where it could not be or
    // the operation is not available.
    virtual bool shutdown_block_reason_create(Hwnd hwnd, const QString& reason) = 0;
    // ShutdownBlockReasonDestroy: the program no longer holds the log-off.
    // True when a reason was removed.
    virtual bool shutdown_block_reason_destroy(Hwnd hwnd) = 0;
};

// ---- the implementation for a system other than Windows --------------------

// Answers "not available" to everything and sends nothing: empty lists, false,
// 0 handles, nullopt; UI Automation calls throw UiaError; registry writes throw
// RegistryError; the shell throws ShellError; no block reason is ever set.
class NullWinApi final : public WinApi {
  public:
    bool is_windows() const override { return false; }

    std::vector<Hwnd> enum_windows() override { return {}; }
    bool is_window(Hwnd) override { return false; }
    bool is_window_visible(Hwnd) override { return false; }
    bool is_window_enabled(Hwnd) override { return false; }
    std::optional<int> window_text_length(Hwnd) override { return std::nullopt; }
    std::optional<QString> window_text(Hwnd) override { return std::nullopt; }
    std::optional<QString> class_name(Hwnd) override { return std::nullopt; }
    std::optional<Pid> window_process_id(Hwnd) override { return std::nullopt; }
    Hwnd foreground_window() override { return 0; }

    std::optional<int64_t> send_message_timeout(Hwnd, uint32_t, uint64_t, int64_t, uint32_t,
                                                uint32_t) override {
        return std::nullopt;
    }
    bool post_message(Hwnd, uint32_t, uint64_t, int64_t) override { return false; }

    Hmenu get_menu(Hwnd) override { return 0; }
    int menu_item_count(Hmenu) override { return -1; }
    std::optional<QString> menu_item_text(Hmenu, int) override { return std::nullopt; }
    Hmenu sub_menu(Hmenu, int) override { return 0; }
    int64_t menu_item_id(Hmenu, int) override { return MENU_NO_COMMAND; }

    Pid current_process_id() override { return 0; }
    Handle open_process(Pid, uint32_t, bool) override { return 0; }
    Handle open_process_token(Handle, uint32_t) override { return 0; }
    std::optional<uint32_t> token_elevation(Handle) override { return std::nullopt; }
    bool close_handle(Handle) override { return false; }
    std::optional<uint8_t> ac_line_status() override { return std::nullopt; }
    std::vector<ProcessEntry> processes() override { return {}; }
    OpenFiles open_files(Pid) override { return {}; }

    UiaElement uia_element_from_handle(Hwnd) override;
    std::vector<UiaElement> uia_process_windows(Pid) override;
    std::vector<UiaElement> uia_descendants(const UiaElement&, const QString&) override;
    QString uia_control_type(const UiaElement&) override;
    QString uia_class_name(const UiaElement&) override;
    QString uia_automation_id(const UiaElement&) override;
    QString uia_name(const UiaElement&) override;
    QString uia_window_text(const UiaElement&) override;
    Hwnd uia_native_handle(const UiaElement&) override;
    bool uia_is_enabled(const UiaElement&) override;
    void uia_invoke(const UiaElement&) override;
    void uia_expand(const UiaElement&) override;
    void uia_set_value(const UiaElement&, const QString&) override;
    void uia_legacy_default_action(const UiaElement&) override;
    void uia_client_invoke(const UiaElement&) override;
    void uia_client_set_edit_text(const UiaElement&, const QString&) override;
    void uia_client_set_text(const UiaElement&, const QString&) override;
    void uia_select_menu_path(Hwnd, const QString&) override;

    std::optional<QString> run_value(const QString&) override { return std::nullopt; }
    void set_run_value(const QString&, const QString&) override;
    bool delete_run_value(const QString&) override { return false; }
    std::optional<int64_t> apps_use_light_theme() override { return std::nullopt; }

    void shell_open(const std::filesystem::path&) override;

    bool shutdown_block_reason_create(Hwnd, const QString&) override { return false; }
    bool shutdown_block_reason_destroy(Hwnd) override { return false; }
};

// ---- the active surface ------------------------------------------------------

// The surface every Windows-facing module uses. Until something is
// installed, a process-wide NullWinApi. Safe to call from any thread.
WinApi& platform();

// Installs `api` (nullptr: back to the default). The caller keeps `api` alive
// while it is installed. Meant for start-up and tests; install before the
// threads that use it start.
void set_platform(WinApi* api);

// Installs a surface for one scope and puts the previous one back.
class ScopedPlatform {
  public:
    explicit ScopedPlatform(WinApi& api);
    ~ScopedPlatform();
    ScopedPlatform(const ScopedPlatform&) = delete;
    ScopedPlatform& operator=(const ScopedPlatform&) = delete;

  private:
    WinApi* previous_;
};

// Shows a folder (or opens a file) the way a double-click in File Explorer
// would. Off Windows it does nothing. A failure of the shell reaches the
// caller as ShellError.
void open_in_explorer(const std::filesystem::path& path);

}  // namespace nolu::win
