/*
 * Keeps the process-wide active surface in one atomic pointer that set_platform and ScopedPlatform
 * swap, while platform() falls back to a lazily built NullWinApi whenever nothing is installed.
 * Every throwing NullWinApi member goes through one helper, and open_in_explorer asks is_windows
 * before it touches the shell.
 */
#include "windows/winapi.h"

#include <atomic>

namespace nolu::win {

namespace {

// Being [[noreturn]], it lets the NullWinApi members that return a value end without a return
// statement.
[[noreturn]] void uia_not_available() {
    throw UiaError("UI Automation is not available on this system");
}

// nullptr means nothing is installed, so platform() answers with default_platform().
std::atomic<WinApi*> g_installed{nullptr};

WinApi& default_platform() {
    // A function-local static is built on first use, and that initialisation is thread-safe.
    static NullWinApi api;
    return api;
}

}  // namespace

UiaElement NullWinApi::uia_element_from_handle(Hwnd) {
    uia_not_available();
}
std::vector<UiaElement> NullWinApi::uia_process_windows(Pid) {
    uia_not_available();
}
std::vector<UiaElement> NullWinApi::uia_descendants(const UiaElement&, const QString&) {
    uia_not_available();
}
QString NullWinApi::uia_control_type(const UiaElement&) {
    uia_not_available();
}
QString NullWinApi::uia_class_name(const UiaElement&) {
    uia_not_available();
}
QString NullWinApi::uia_automation_id(const UiaElement&) {
    uia_not_available();
}
QString NullWinApi::uia_name(const UiaElement&) {
    uia_not_available();
}
QString NullWinApi::uia_window_text(const UiaElement&) {
    uia_not_available();
}
Hwnd NullWinApi::uia_native_handle(const UiaElement&) {
    uia_not_available();
}
bool NullWinApi::uia_is_enabled(const UiaElement&) {
    uia_not_available();
}
void NullWinApi::uia_invoke(const UiaElement&) {
    uia_not_available();
}
void NullWinApi::uia_expand(const UiaElement&) {
    uia_not_available();
}
void NullWinApi::uia_set_value(const UiaElement&, const QString&) {
    uia_not_available();
}
void NullWinApi::uia_legacy_default_action(const UiaElement&) {
    uia_not_available();
}
void NullWinApi::uia_client_invoke(const UiaElement&) {
    uia_not_available();
}
void NullWinApi::uia_client_set_edit_text(const UiaElement&, const QString&) {
    uia_not_available();
}
void NullWinApi::uia_client_set_text(const UiaElement&, const QString&) {
    uia_not_available();
}
void NullWinApi::uia_select_menu_path(Hwnd, const QString&) {
    uia_not_available();
}

void NullWinApi::set_run_value(const QString&, const QString&) {
    throw RegistryError("the registry is not available on this system");
}

void NullWinApi::shell_open(const std::filesystem::path&) {
    throw ShellError("the Windows shell is not available on this system");
}

// Not pure in WinApi, so any surface that does not override it throws ShellError.
void WinApi::shell_start(const std::filesystem::path&, const QStringList&) {
    throw ShellError("the Windows shell is not available on this system");
}

WinApi& platform() {
    // The acquire load pairs with the release stores, so writes made to the surface before it was
    // installed are visible here.
    WinApi* api = g_installed.load(std::memory_order_acquire);
    return api ? *api : default_platform();
}

void set_platform(WinApi* api) {
    g_installed.store(api, std::memory_order_release);
}

ScopedPlatform::ScopedPlatform(WinApi& api)
    : previous_(g_installed.exchange(&api, std::memory_order_acq_rel)) {}

ScopedPlatform::~ScopedPlatform() {
    g_installed.store(previous_, std::memory_order_release);
}

void open_in_explorer(const std::filesystem::path& path) {
    WinApi& api = platform();
    // Off Windows it returns quietly, so NullWinApi's ShellError never reaches the caller.
    if (!api.is_windows()) return;
    api.shell_open(path);
}

}  // namespace nolu::win
