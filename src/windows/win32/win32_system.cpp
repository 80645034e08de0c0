// Power status, the current user's Run key, the theme value and the shell.
// clang-format off
#include "windows/win32/win32_util.h"  // first: it puts winapi.h before <windows.h>
// clang-format on
#include <shellapi.h>

#include <string>

namespace nolu::win {

using detail::from_wide;
using detail::system_message;
using detail::to_wide;

std::optional<uint8_t> Win32Api::ac_line_status() {
    SYSTEM_POWER_STATUS status{};
    // GetSystemPowerStatus: battery and mains state as the system reports them.
    if (!GetSystemPowerStatus(&status)) return std::nullopt;
    return static_cast<uint8_t>(status.ACLineStatus);
}

namespace {

const std::wstring& run_key_path() {
    static const std::wstring path = to_wide(QString::fromLatin1(RUN_KEY_PATH));
    return path;
}

[[noreturn]] void registry_failure(const char* what, LSTATUS code) {
    throw RegistryError(std::string(what) + ": " +
                        system_message(static_cast<DWORD>(code)).toStdString());
}

// The Run key opened with `access`; null when it does not exist. Any other
// failure throws.
HKEY open_run_key(REGSAM access) {
    HKEY key = nullptr;
    // RegOpenKeyExW: open the existing key of the current user (never creates it).
    const LSTATUS status =
        RegOpenKeyExW(HKEY_CURRENT_USER, run_key_path().c_str(), 0, access, &key);
    if (status == ERROR_FILE_NOT_FOUND) return nullptr;
    if (status != ERROR_SUCCESS) registry_failure("cannot open the Run key", status);
    return key;
}

struct KeyCloser {
    HKEY key;
    ~KeyCloser() {
        // RegCloseKey: give the key back on every path.
        if (key) RegCloseKey(key);
    }
};

}  // namespace

std::optional<QString> Win32Api::run_value(const QString& name) {
    HKEY key = open_run_key(KEY_QUERY_VALUE);
    if (!key) return std::nullopt;
    KeyCloser closer{key};
    const std::wstring wname = to_wide(name);
    DWORD type = 0;
    DWORD bytes = 0;
    // RegQueryValueExW without a buffer: whether the value exists, its type and size.
    LSTATUS status = RegQueryValueExW(key, wname.c_str(), nullptr, &type, nullptr, &bytes);
    if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
    if (status != ERROR_SUCCESS) registry_failure("cannot read the Run value", status);
    if (type != REG_SZ && type != REG_EXPAND_SZ) return QString();  // present, but holds no text
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::wstring data(bytes / sizeof(wchar_t) + 1, L'\0');
        DWORD size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
        // RegQueryValueExW: the value's data (not necessarily terminated by the system).
        status = RegQueryValueExW(key, wname.c_str(), nullptr, &type,
                                  reinterpret_cast<BYTE*>(data.data()), &size);
        if (status == ERROR_MORE_DATA) {  // it grew in between
            bytes = size;
            continue;
        }
        if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
        if (status != ERROR_SUCCESS) registry_failure("cannot read the Run value", status);
        data.resize(size / sizeof(wchar_t));
        while (!data.empty() && data.back() == L'\0') data.pop_back();
        return from_wide(data);
    }
    registry_failure("cannot read the Run value", ERROR_MORE_DATA);
}

void Win32Api::set_run_value(const QString& name, const QString& data) {
    HKEY key = open_run_key(KEY_SET_VALUE);
    if (!key) registry_failure("cannot open the Run key", ERROR_FILE_NOT_FOUND);
    KeyCloser closer{key};
    const std::wstring wname = to_wide(name);
    const std::wstring wdata = to_wide(data);
    // RegSetValueExW: write the REG_SZ value, its terminating zero included.
    const LSTATUS status =
        RegSetValueExW(key, wname.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(wdata.c_str()),
                       static_cast<DWORD>((wdata.size() + 1) * sizeof(wchar_t)));
    if (status != ERROR_SUCCESS) registry_failure("cannot write the Run value", status);
}

bool Win32Api::delete_run_value(const QString& name) {
    HKEY key = open_run_key(KEY_SET_VALUE);
    if (!key) registry_failure("cannot open the Run key", ERROR_FILE_NOT_FOUND);
    KeyCloser closer{key};
    const std::wstring wname = to_wide(name);
    // RegDeleteValueW: remove the value; "not found" means there was none.
    const LSTATUS status = RegDeleteValueW(key, wname.c_str());
    if (status == ERROR_FILE_NOT_FOUND) return false;
    if (status != ERROR_SUCCESS) registry_failure("cannot delete the Run value", status);
    return true;
}

std::optional<int64_t> Win32Api::apps_use_light_theme() {
    const std::wstring path = to_wide(QString::fromLatin1(PERSONALIZE_KEY_PATH));
    const std::wstring name = to_wide(QString::fromLatin1(APPS_USE_LIGHT_THEME));
    uint64_t value = 0;
    DWORD size = sizeof value;
    DWORD type = 0;
    // RegGetValueW: the preference as a 32- or 64-bit integer; anything else counts as missing.
    const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, path.c_str(), name.c_str(),
                                        RRF_RT_REG_DWORD | RRF_RT_REG_QWORD, &type, &value, &size);
    if (status != ERROR_SUCCESS) return std::nullopt;
    if (type == REG_DWORD) return static_cast<int64_t>(static_cast<uint32_t>(value));
    return static_cast<int64_t>(value);
}

void Win32Api::shell_open(const std::filesystem::path& path) {
    const std::wstring target = path.wstring();
    // ShellExecuteW without a verb: the default action, as a double-click in File Explorer.
    const HINSTANCE result =
        ShellExecuteW(nullptr, nullptr, target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    const auto code = reinterpret_cast<intptr_t>(result);
    if (code > 32) return;
    // Values up to 32 are error codes; most are also system error codes.
    const DWORD error = code == SE_ERR_NOASSOC ? ERROR_NO_ASSOCIATION
                        : code == 0            ? ERROR_OUTOFMEMORY
                                               : static_cast<DWORD>(code);
    throw ShellError("cannot open " + QString::fromStdWString(target).toStdString() + ": " +
                     system_message(error).toStdString());
}

namespace {

// One argument quoted the way CommandLineToArgvW reads it back: backslashes
// are literal except before a quote, where they are doubled along with the
// escaped quote itself.
std::wstring quoted_argument(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

}  // namespace

void Win32Api::shell_start(const std::filesystem::path& program, const QStringList& arguments) {
    const std::wstring target = program.wstring();
    std::wstring parameters;
    for (const QString& arg : arguments) {
        if (!parameters.empty()) parameters.push_back(L' ');
        parameters += quoted_argument(arg.toStdWString());
    }
    // ShellExecuteW with "open": starts the program with its arguments, and
    // lets an installer that asks for administrator rights show the
    // system's elevation prompt.
    const HINSTANCE result =
        ShellExecuteW(nullptr, L"open", target.c_str(),
                      parameters.empty() ? nullptr : parameters.c_str(), nullptr, SW_SHOWNORMAL);
    const auto code = reinterpret_cast<intptr_t>(result);
    if (code > 32) return;
    const DWORD error = code == SE_ERR_NOASSOC ? ERROR_NO_ASSOCIATION
                        : code == 0            ? ERROR_OUTOFMEMORY
                                               : static_cast<DWORD>(code);
    throw ShellError("cannot start " + QString::fromStdWString(target).toStdString() + ": " +
                     system_message(error).toStdString());
}

bool Win32Api::shutdown_block_reason_create(Hwnd hwnd, const QString& reason) {
    // The system shows at most MAX_STR_BLOCKREASON characters.
    const std::wstring text = detail::to_wide(reason.left(MAX_STR_BLOCKREASON - 1));
    return ShutdownBlockReasonCreate(detail::to_hwnd(hwnd), text.c_str()) != FALSE;
}

bool Win32Api::shutdown_block_reason_destroy(Hwnd hwnd) {
    return ShutdownBlockReasonDestroy(detail::to_hwnd(hwnd)) != FALSE;
}

}  // namespace nolu::win
