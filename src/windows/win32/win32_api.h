#pragma once
//
// The platform surface on Windows: every operation asks the system directly
// (user32, kernel32, advapi32, shell32, ntdll and the UI Automation client).
// The class is split over files by concern:
//   win32_windows.cpp    windows, messages, Win32 menus and menu-path selection
//   win32_processes.cpp  processes, tokens and elevation, a process's open files
//   win32_system.cpp     power, the Run key, the theme value, the shell, the
//                        end-of-session block reason
//   win32_uia.cpp        the UI Automation client (COM IUIAutomation)
//
// This header stays free of <windows.h>: eleven constants of winapi.h share
// their names with macros of <windows.h> (WM_CLOSE, WM_COMMAND, TOKEN_QUERY,
// AC_LINE_ONLINE...). <windows.h> first breaks winapi.h; winapi.h first works
// as long as nothing after it spells win::WM_CLOSE and the like. The .cpp
// files get both in that order through win32_util.h and use the macros.

#include "windows/winapi.h"

namespace nolu::win {

class Win32Api final : public WinApi {
  public:
    Win32Api();
    ~Win32Api() override;

    bool is_windows() const override { return true; }

    std::vector<Hwnd> enum_windows() override;
    bool is_window(Hwnd hwnd) override;
    bool is_window_visible(Hwnd hwnd) override;
    bool is_window_enabled(Hwnd hwnd) override;
    std::optional<int> window_text_length(Hwnd hwnd) override;
    std::optional<QString> window_text(Hwnd hwnd) override;
    std::optional<QString> class_name(Hwnd hwnd) override;
    std::optional<Pid> window_process_id(Hwnd hwnd) override;
    Hwnd foreground_window() override;

    std::optional<int64_t> send_message_timeout(Hwnd hwnd, uint32_t msg, uint64_t wparam,
                                                int64_t lparam, uint32_t flags,
                                                uint32_t timeout_ms) override;
    bool post_message(Hwnd hwnd, uint32_t msg, uint64_t wparam, int64_t lparam) override;

    Hmenu get_menu(Hwnd hwnd) override;
    int menu_item_count(Hmenu menu) override;
    std::optional<QString> menu_item_text(Hmenu menu, int position) override;
    Hmenu sub_menu(Hmenu menu, int position) override;
    int64_t menu_item_id(Hmenu menu, int position) override;

    Pid current_process_id() override;
    Handle open_process(Pid pid, uint32_t access, bool inherit_handle) override;
    Handle open_process_token(Handle process, uint32_t access) override;
    std::optional<uint32_t> token_elevation(Handle token) override;
    bool close_handle(Handle handle) override;
    std::optional<uint8_t> ac_line_status() override;
    std::vector<ProcessEntry> processes() override;
    OpenFiles open_files(Pid pid) override;

    UiaElement uia_element_from_handle(Hwnd hwnd) override;
    std::vector<UiaElement> uia_process_windows(Pid pid) override;
    std::vector<UiaElement> uia_descendants(const UiaElement& element,
                                            const QString& control_type = {}) override;
    QString uia_control_type(const UiaElement& element) override;
    QString uia_class_name(const UiaElement& element) override;
    QString uia_automation_id(const UiaElement& element) override;
    QString uia_name(const UiaElement& element) override;
    QString uia_window_text(const UiaElement& element) override;
    Hwnd uia_native_handle(const UiaElement& element) override;
    bool uia_is_enabled(const UiaElement& element) override;
    void uia_invoke(const UiaElement& element) override;
    void uia_expand(const UiaElement& element) override;
    void uia_set_value(const UiaElement& element, const QString& text) override;
    void uia_legacy_default_action(const UiaElement& element) override;
    void uia_client_invoke(const UiaElement& element) override;
    void uia_client_set_edit_text(const UiaElement& element, const QString& text) override;
    void uia_client_set_text(const UiaElement& element, const QString& text) override;
    void uia_select_menu_path(Hwnd hwnd, const QString& path) override;

    std::optional<QString> run_value(const QString& name) override;
    void set_run_value(const QString& name, const QString& data) override;
    bool delete_run_value(const QString& name) override;
    std::optional<int64_t> apps_use_light_theme() override;

    void shell_open(const std::filesystem::path& path) override;
    void shell_start(const std::filesystem::path& program, const QStringList& arguments) override;

    bool shutdown_block_reason_create(Hwnd hwnd, const QString& reason) override;
    bool shutdown_block_reason_destroy(Hwnd hwnd) override;
};

// True for the messages that carry keyboard or pointer input. The surface
// refuses to send or post them: the tool never makes a window believe the
// user typed or clicked.
bool is_input_message(uint32_t msg);

}  // namespace nolu::win
