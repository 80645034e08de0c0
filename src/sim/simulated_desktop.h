#pragma once
// A simulated Windows desktop behind the platform surface, for tests.
//
// It holds processes, top-level windows with Win32 menus and UI Automation
// trees, a foreground window, a power line, the registry values the program
// reads and writes, and a log of everything that was sent or invoked. Windows
// can be scripted to behave like DAWs: save on the app-command message, on a
// menu command or through an automation invoke; write their project file after
// a delay and drop the "*" from the title; hang; refuse to close; open a
// standard save dialog or a folder dialog for a never-saved project.
//
// Time comes from a FakeClock (which must outlive the desktop): scripted
// effects are due at a monotonic time and happen when someone sleeps or
// advances the clock past it. A driven clock stops at each effect's due time
// (run_for), so effects happen in order at their own instant, before the
// sleepers due at that instant wake. Project files are real files, written
// with the fake wall-clock time as modification time.
//
// Thread-safe: engine workers and the GUI thread may call it at once. One
// mutex guards all state; it is never held while callbacks run or while a
// hung send sleeps on the clock.
//
// Typical use:
//     FakeClock clock;
//     SimulatedDesktop desktop(clock);
//     win::ScopedPlatform installed(desktop);
//     auto fl = desktop.add_fl_studio({.project = dir / "My Song.flp", .dirty = true});
//     ... run the code under test ...
//     EXPECT_EQ(desktop.save_count(fl.hwnd), 1);

#include <QString>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "models.h"
#include "sim/fake_clock.h"
#include "windows/winapi.h"

namespace nolu::sim {

// ---- automation elements -----------------------------------------------------

// Which automation operations an element supports.
namespace pattern {
inline constexpr unsigned invoke = 1u << 0;            // Invoke.Invoke
inline constexpr unsigned expand_collapse = 1u << 1;   // ExpandCollapse.Expand
inline constexpr unsigned value = 1u << 2;             // Value.SetValue
inline constexpr unsigned legacy = 1u << 3;            // LegacyIAccessible.DoDefaultAction
inline constexpr unsigned client_invoke = 1u << 4;     // the client's own invoke
inline constexpr unsigned client_edit_text = 1u << 5;  // the client's edit-text setter
inline constexpr unsigned client_text = 1u << 6;       // the client's plain text setter
inline constexpr unsigned all_actions = invoke | legacy | client_invoke;
inline constexpr unsigned all_setters = value | client_edit_text | client_text;
}  // namespace pattern

// What an element means to a dialog it sits in.
enum class DialogRole { none, file_name, folder, confirm, cancel };

// One automation element and its subtree (a description; the desktop builds
// live elements from it).
struct UiaNode {
    QString control_type = QStringLiteral("Custom");
    QString name{};  // UI Automation Name
    QString automation_id{};
    QString class_name{};
    QString window_text{};
    win::Hwnd handle = 0;  // native handle; 0: none
    bool enabled = true;
    unsigned patterns = 0;    // pattern:: flags
    bool unreadable = false;  // every property read of this element throws
    // Activating the element delivers WM_COMMAND with this id to its window
    // (MENU_NO_COMMAND: no command).
    int64_t command = win::MENU_NO_COMMAND;
    DialogRole role = DialogRole::none;
    // Runs after the element was activated, outside the desktop's lock.
    std::function<void()> on_invoke{};
    // Always present below this element.
    std::vector<UiaNode> children{};
    // Items of a menu that this element opens (expand, or invoke when it has no
    // command): they appear in a new top-level menu window of the same process
    // and are no descendants of this element. Activating one of them closes
    // the opened menus.
    std::vector<UiaNode> popup{};
};

// Shorthands with the patterns such elements usually have.
namespace uia {
UiaNode menu_bar(std::vector<UiaNode> items);
// A command entry ("&Voro\tCtrl+S" style labels are kept as the Name).
UiaNode menu_item(const QString& name, int64_t command = win::MENU_NO_COMMAND);
// An entry that opens a menu (File, Edit, ...).
UiaNode menu_opener(const QString& name, std::vector<UiaNode> popup,
                    const QString& control_type = QStringLiteral("MenuItem"));
UiaNode button(const QString& label, const QString& automation_id = {},
               DialogRole role = DialogRole::none);
UiaNode edit(const QString& name, const QString& automation_id = {},
             DialogRole role = DialogRole::none);
UiaNode text(const QString& name);
UiaNode list_item(const QString& name, int64_t command = win::MENU_NO_COMMAND);
}  // namespace uia

// ---- Win32 menus ---------------------------------------------------------------

struct MenuItem {
    QString label{};                    // e.g. "&Voro\tCtrl+S"
    int64_t id = win::MENU_NO_COMMAND;  // GetMenuItemID
    std::vector<MenuItem> submenu{};    // non-empty: opens a submenu
};

namespace menu {
MenuItem command(const QString& label, int64_t id);
MenuItem popup(const QString& label, std::vector<MenuItem> items);
// A separator or an entry without a command (id -1).
MenuItem inert(const QString& label = {});
}  // namespace menu

// ---- dialogs -------------------------------------------------------------------

struct DialogSpec {
    enum class Kind {
        file,    // standard save dialog: the file-name box takes the full path
        folder,  // folder picker: the address box takes the folder
    };
    Kind kind = Kind::file;
    QString title{};  // empty: "Voro As" (file) or "Select Folder" (folder)
    QString class_name = QStringLiteral("#32770");
    // Controls; empty: the standard set for the kind. A file dialog gets an
    // Edit "File name:" (id "1001", role file_name), a Button "Voro" (id "1",
    // confirm) and a Button "Cancel" (id "2"); a folder dialog an Edit
    // "Address" (id "41477", role folder), a Button "Select Folder" (id "1",
    // confirm) and "Cancel".
    std::vector<UiaNode> controls{};
    // The owner window is disabled while the dialog is open.
    bool modal = true;
    // Seconds between the confirm and the written file.
    double write_delay = 0.3;
    // Folder dialogs: the name of the file written into the chosen folder;
    // empty: the folder's own name plus `extension`.
    QString file_name{};
    QString extension = QStringLiteral(".flp");
};

// ---- processes and windows -------------------------------------------------------

struct ProcessSpec {
    QString exe_name{};  // empty: unreadable name
    win::Pid pid = 0;    // 0: the next free id
    bool elevated = false;
    bool open_denied = false;        // OpenProcess fails
    bool token_denied = false;       // OpenProcessToken fails
    bool token_query_fails = false;  // GetTokenInformation fails
    std::vector<std::filesystem::path> open_files{};
    win::OpenFiles::Status open_files_status = win::OpenFiles::Status::ok;
    bool uia_fails = false;  // listing its windows through automation throws
};

enum class MessageMode {
    responsive,  // sends are delivered and processed at once
    hung,  // sends time out (the caller's clock sleeps the time-out); posts are queued and ignored;
           // automation calls fail
    rejecting,  // sends fail at once; posts and automation work
};

enum class SaveReaction {
    write,         // write the project file (or open the dialog when never saved)
    nothing,       // accept the command and do nothing
    clear_marker,  // drop the "*" from the title without writing
};

enum class CloseReaction {
    close,   // WM_CLOSE destroys the window after `close_delay`
    refuse,  // WM_CLOSE is ignored
};

struct WindowSpec {
    QString title{};
    QString class_name = QStringLiteral("SimWindow");
    QString control_type = QStringLiteral("Window");  // of its automation element
    bool visible = true;
    bool enabled = true;
    bool reads_fail = false;  // title, class and owner reads fail
    MessageMode messages = MessageMode::responsive;
    bool posts_fail = false;
    bool uia_fails = false;        // its automation element cannot be had
    std::vector<MenuItem> menu{};  // Win32 menu bar; empty: none
    std::vector<UiaNode> uia{};    // children of its automation element

    // Saving. The project is the file the window saves to; absent: never saved.
    std::optional<std::filesystem::path> project{};
    SaveReaction on_save = SaveReaction::write;
    double save_delay = 0.5;                         // seconds from the command to the write/dialog
    bool save_on_app_command = false;                // WM_APPCOMMAND with APPCOMMAND_VORO saves
    int64_t save_command_id = win::MENU_NO_COMMAND;  // WM_COMMAND with this id saves
    DialogSpec dialog{};                             // opened by a save while never saved
    // Title after a save-as; "{name}" is the file name, "{stem}" its stem.
    // Empty: the title only loses its "*".
    QString title_format{};

    CloseReaction on_close = CloseReaction::close;
    double close_delay = 0.5;
    bool close_ends_process = false;
};

// A DAW process with its main window, made by add_fl_studio/add_ableton_live.
struct SimDaw {
    QString key{};  // "fl_studio" / "ableton_live"
    win::Pid pid = 0;
    win::Hwnd hwnd = 0;
};

// Recipes: a menu-only DAW is {.messages = MessageMode::rejecting, .uia_menu = false}
// (the app command cannot be delivered; File->Voro in the Win32 menu saves);
// an automation-only DAW is {.messages = MessageMode::rejecting, .win32_menu =
// false}; a DAW that ignores everything is {.on_save = SaveReaction::nothing}.
struct DawSetup {
    std::optional<std::filesystem::path> project{};  // absent: never saved
    bool dirty = false;                              // the title shows "*"
    bool elevated = false;
    QString exe_name{};  // empty: "FL64.exe" / "Ableton Live 12 Suite.exe"
    win::Pid pid = 0;    // 0: next free id
    QString title{};     // empty: derived from the project
    MessageMode messages = MessageMode::responsive;
    bool app_command = true;  // saves on WM_APPCOMMAND
    bool win32_menu = true;   // has a Win32 menu bar with File->Voro
    bool uia_menu = true;     // its automation tree shows File (opening Voro)
    SaveReaction on_save = SaveReaction::write;
    double save_delay = 0.5;
    std::optional<DialogSpec> dialog{};  // absent: standard file dialog
};

// Command ids of the preset DAW menus.
inline constexpr int64_t SIM_CMD_NEW = 0x101;
inline constexpr int64_t SIM_CMD_OPEN = 0x102;
inline constexpr int64_t SIM_CMD_VORO = 0x103;
inline constexpr int64_t SIM_CMD_VORO_AS = 0x104;
inline constexpr int64_t SIM_CMD_EXIT = 0x105;

// ---- the log ------------------------------------------------------------------------

// One thing sent to the desktop. Sends, posts, registry writes and shell
// opens are logged on every attempt (`succeeded` false when they failed);
// automation actions only when they were carried out (a missing pattern or a
// disabled element reaches nothing and is not logged).
struct Action {
    enum class Kind {
        send,               // SendMessageTimeoutW
        post,               // PostMessageW
        menu_select,        // Win32-backend menu path
        uia_invoke,         // Invoke pattern
        uia_expand,         // ExpandCollapse pattern
        uia_set_value,      // Value pattern
        uia_legacy_action,  // LegacyIAccessible
        uia_client_invoke,
        uia_client_set_edit_text,
        uia_client_set_text,
        registry_write,
        registry_delete,
        shell_open,
    };
    Kind kind = Kind::send;
    win::Hwnd hwnd = 0;  // target window (for elements: their top-level window)
    uint32_t msg = 0;
    uint64_t wparam = 0;
    int64_t lparam = 0;
    QString detail{};       // element name, text set, menu path, value name, path
    bool succeeded = true;  // delivered / carried out
    double at = 0.0;        // monotonic time
    // Sends only: the SendMessageTimeoutW flags and time-out as passed.
    uint32_t send_flags = 0;
    uint32_t send_timeout_ms = 0;
    QString describe() const;
};

// ---- the desktop ------------------------------------------------------------------------

class SimulatedDesktop final : public win::WinApi {
  public:
    explicit SimulatedDesktop(FakeClock& clock);
    ~SimulatedDesktop() override;
    SimulatedDesktop(const SimulatedDesktop&) = delete;
    SimulatedDesktop& operator=(const SimulatedDesktop&) = delete;

    FakeClock& clock() const;

    // false: pretend to be a system other than Windows (is_windows() false)
    // while still answering and logging everything, so a test can prove that
    // a caller sent nothing off Windows.
    void set_windows(bool is_windows);

    // -- scripting: processes --
    win::Pid add_process(const ProcessSpec& desc);
    win::Pid add_process(const QString& exe_name);
    void set_elevated(win::Pid pid, bool elevated);
    void set_open_files(win::Pid pid, std::vector<std::filesystem::path> files,
                        win::OpenFiles::Status status = win::OpenFiles::Status::ok);
    // Ends the process: it leaves the list and its windows are destroyed.
    void end_process(win::Pid pid);
    void set_process_list_fails(bool fails);
    // This program's own process (not in the process list).
    win::Pid own_pid() const;
    void set_own_elevation(bool elevated, bool readable = true);
    // Process and token handles opened and not yet closed.
    int open_handle_count() const;

    // -- scripting: windows --
    win::Hwnd add_window(win::Pid pid, const WindowSpec& desc);
    // Changes the window's script; `edit` runs on a copy outside the lock.
    // Runtime state (title, visibility, project) is part of the desc.
    void configure(win::Hwnd hwnd, const std::function<void(WindowSpec&)>& edit);
    WindowSpec window_spec(win::Hwnd hwnd) const;
    void set_title(win::Hwnd hwnd, const QString& title);
    QString title(win::Hwnd hwnd) const;
    // Puts a "*" before the first " - " of the title (or at its end).
    void mark_dirty(win::Hwnd hwnd);
    void set_visible(win::Hwnd hwnd, bool visible);
    void set_enabled(win::Hwnd hwnd, bool enabled);
    void set_message_mode(win::Hwnd hwnd, MessageMode mode);
    void set_menu(win::Hwnd hwnd, std::vector<MenuItem> items);
    void set_uia(win::Hwnd hwnd, std::vector<UiaNode> children);
    void destroy_window(win::Hwnd hwnd);
    void set_foreground(win::Hwnd hwnd);  // 0: none
    // Alive windows of a process in enumeration order (all when pid is 0).
    std::vector<win::Hwnd> windows_of(win::Pid pid = 0) const;
    // The project the window saves to now.
    std::optional<std::filesystem::path> project_of(win::Hwnd hwnd) const;

    // -- scripting: DAWs --
    SimDaw add_fl_studio(const DawSetup& setup = {});
    SimDaw add_ableton_live(const DawSetup& setup = {});
    // The record detection would make for it (instance count 1, not foreground).
    RunningDaw running_daw(const SimDaw& daw) const;
    // The user saves by hand: the save runs as if the window had received its
    // save command (after its save delay), without anything being logged as sent.
    void user_saves(win::Hwnd hwnd);
    // Saves written by this window so far (to any path).
    int save_count(win::Hwnd hwnd) const;
    // Dialogs of a process that are open now.
    std::vector<win::Hwnd> open_dialogs(win::Pid pid) const;
    // The text last set into a dialog control with this automation id.
    std::optional<QString> control_value(win::Hwnd dialog, const QString& automation_id) const;

    // -- scripting: time --
    // Runs `fn` once the clock has passed now + delay, on the thread that
    // moved the clock, outside the lock (it may call back into the desktop).
    void at(double delay_seconds, std::function<void()> fn);
    // Scripted events not yet due.
    int pending_events() const;

    // -- scripting: power, registry, shell --
    void set_ac_line_status(std::optional<uint8_t> status);  // nullopt: the query fails
    void set_run_key_exists(bool exists);
    void set_registry_denied(bool denied);
    void seed_run_value(const QString& name, const QString& data);  // not logged
    std::map<QString, QString> run_values() const;
    void set_apps_use_light_theme(std::optional<int64_t> value);
    void set_shell_fails(bool fails);
    std::vector<std::filesystem::path> shell_opened() const;
    // Shutdown-block reasons as the program set them: the window, and the
    // text, absent for a removal. Each call also leaves a line in history().
    struct BlockReason {
        win::Hwnd hwnd = 0;
        std::optional<QString> reason;
        bool operator==(const BlockReason&) const = default;
    };
    std::vector<BlockReason> shutdown_block_reasons() const;

    // -- the log --
    std::vector<Action> actions() const;
    std::vector<Action> actions(Action::Kind kind, bool succeeded_only = false) const;
    // Nothing was sent, posted, invoked, set, written to the registry or opened.
    bool nothing_sent() const;
    void clear_actions();
    // What happened on the desktop, one line per effect (saves, dialogs, closes),
    // for failure messages.
    std::vector<QString> history() const;

    // ---- win::WinApi ----
    bool is_windows() const override;
    std::vector<win::Hwnd> enum_windows() override;
    bool is_window(win::Hwnd hwnd) override;
    bool is_window_visible(win::Hwnd hwnd) override;
    bool is_window_enabled(win::Hwnd hwnd) override;
    std::optional<int> window_text_length(win::Hwnd hwnd) override;
    std::optional<QString> window_text(win::Hwnd hwnd) override;
    std::optional<QString> class_name(win::Hwnd hwnd) override;
    std::optional<win::Pid> window_process_id(win::Hwnd hwnd) override;
    win::Hwnd foreground_window() override;
    std::optional<int64_t> send_message_timeout(win::Hwnd hwnd, uint32_t msg, uint64_t wparam,
                                                int64_t lparam, uint32_t flags,
                                                uint32_t timeout_ms) override;
    bool post_message(win::Hwnd hwnd, uint32_t msg, uint64_t wparam, int64_t lparam) override;
    win::Hmenu get_menu(win::Hwnd hwnd) override;
    int menu_item_count(win::Hmenu menu) override;
    std::optional<QString> menu_item_text(win::Hmenu menu, int position) override;
    win::Hmenu sub_menu(win::Hmenu menu, int position) override;
    int64_t menu_item_id(win::Hmenu menu, int position) override;
    win::Pid current_process_id() override;
    win::Handle open_process(win::Pid pid, uint32_t access, bool inherit_handle) override;
    win::Handle open_process_token(win::Handle process, uint32_t access) override;
    std::optional<uint32_t> token_elevation(win::Handle token) override;
    bool close_handle(win::Handle handle) override;
    std::optional<uint8_t> ac_line_status() override;
    std::vector<win::ProcessEntry> processes() override;
    win::OpenFiles open_files(win::Pid pid) override;
    win::UiaElement uia_element_from_handle(win::Hwnd hwnd) override;
    std::vector<win::UiaElement> uia_process_windows(win::Pid pid) override;
    std::vector<win::UiaElement> uia_descendants(const win::UiaElement& element,
                                                 const QString& control_type = {}) override;
    QString uia_control_type(const win::UiaElement& element) override;
    QString uia_class_name(const win::UiaElement& element) override;
    QString uia_automation_id(const win::UiaElement& element) override;
    QString uia_name(const win::UiaElement& element) override;
    QString uia_window_text(const win::UiaElement& element) override;
    win::Hwnd uia_native_handle(const win::UiaElement& element) override;
    bool uia_is_enabled(const win::UiaElement& element) override;
    void uia_invoke(const win::UiaElement& element) override;
    void uia_expand(const win::UiaElement& element) override;
    void uia_set_value(const win::UiaElement& element, const QString& text) override;
    void uia_legacy_default_action(const win::UiaElement& element) override;
    void uia_client_invoke(const win::UiaElement& element) override;
    void uia_client_set_edit_text(const win::UiaElement& element, const QString& text) override;
    void uia_client_set_text(const win::UiaElement& element, const QString& text) override;
    void uia_select_menu_path(win::Hwnd hwnd, const QString& path) override;
    std::optional<QString> run_value(const QString& name) override;
    void set_run_value(const QString& name, const QString& data) override;
    bool delete_run_value(const QString& name) override;
    std::optional<int64_t> apps_use_light_theme() override;
    void shell_open(const std::filesystem::path& path) override;
    bool shutdown_block_reason_create(win::Hwnd hwnd, const QString& reason) override;
    bool shutdown_block_reason_destroy(win::Hwnd hwnd) override;

  private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

}  // namespace nolu::sim
