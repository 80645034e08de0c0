#pragma once
// The properties the fuzz targets check, shared with the regression test that
// replays every input a fuzzer ever found (tests/backup/test_fuzz_regressions).
// Each check takes arbitrary bytes and a scratch folder of its own and returns
// an empty text when every property held, else what went wrong.

#include <QString>
#include <QtGlobal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "backup/backup.h"
#include "config.h"
#include "constants.h"
#include "json_io.h"
#include "models.h"
#include "naming.h"
#include "path_safety.h"
#include "project_locator.h"
#include "text_util.h"
#include "windows/voro_automation.h"

namespace nolu::fuzz {

namespace fs = std::filesystem;

inline void put_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string get_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Points the data root into `scratch` (LOCALAPPDATA and HOME), so that the
// real loaders and writers run on real files without reaching a user's.
inline void use_data_root(const fs::path& scratch) {
    qputenv("LOCALAPPDATA", to_qstring(scratch / "local").toLocal8Bit());
    qputenv("HOME", to_qstring(scratch / "home").toLocal8Bit());
}

// Settings and state from arbitrary bytes: loading never fails, and load ->
// save -> load gives the same record and, saved again, the same bytes.
// The data root must already point into a scratch folder (use_data_root).
inline std::string check_config_state(const std::string& bytes) {
    fs::create_directories(appdata_root());
    put_file(config_path(), bytes);
    put_file(state_path(), bytes);
    try {
        const AppConfig c1 = load_config();
        voro_config(c1);
        const std::string saved1 = get_file(config_path());
        const AppConfig c2 = load_config();
        if (!(c2 == c1)) return "settings: load -> save -> load changed the record";
        voro_config(c2);
        if (get_file(config_path()) != saved1) return "settings: saving again changed the bytes";

        const RuntimeState s1 = load_state();
        voro_state(s1);
        const std::string state1 = get_file(state_path());
        const RuntimeState s2 = load_state();
        if (!(s2 == s1)) return "state: load -> save -> load changed the record";
        voro_state(s2);
        if (get_file(state_path()) != state1) return "state: saving again changed the bytes";
    } catch (const std::exception& e) {
        return std::string("an error escaped: ") + e.what();
    }
    return {};
}

// A sidecar of arbitrary bytes: reading never fails, protection follows the
// "pinned" and "final" values, and pinning keeps every other key in place.
inline std::string check_sidecar(const std::string& bytes, const fs::path& scratch) {
    const fs::path folder = scratch / "store";
    fs::create_directories(folder);
    const fs::path copy = folder / "Song_2024-05-01_13-45-10.flp";
    put_file(copy, "project");
    put_file(backup::backup_metadata_path(copy), bytes);
    try {
        const Json before = backup::read_backup_metadata(copy);
        if (!before.is_object()) return "read_backup_metadata gave a non-object";
        auto set = [](const Json& meta, const char* key) {
            auto it = meta.find(key);
            return it != meta.end() && backup::_is_set(*it);
        };
        if (backup::_protected_backup(copy) != (set(before, "pinned") || set(before, "final")))
            return "protection does not follow pinned/final";

        backup::set_backup_pinned(copy, true);
        const Json pinned = backup::read_backup_metadata(copy);
        if (!backup::_protected_backup(copy)) return "a pinned copy is not protected";
        Json expected = before;
        expected["pinned"] = true;
        if (pinned != expected) return "pinning changed other keys";
        auto key = pinned.begin();
        for (auto it = expected.begin(); it != expected.end(); ++it, ++key)
            if (key == pinned.end() || key.key() != it.key()) return "pinning moved a key";

        backup::set_backup_pinned(copy, false);
        if (backup::_protected_backup(copy) != set(before, "final"))
            return "unpinning left the wrong protection";
    } catch (const std::exception& e) {
        return std::string("an error escaped: ") + e.what();
    }
    return {};
}

// The title and name rules on arbitrary text: no crash, and every normal form
// is a fixed point of its own rule.
inline std::string check_names(const std::string& bytes) {
    const QString text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));

    // safe_name trims blanks, then dots, once each, so it is not a fixed
    // point (". . x" gives " . x"); what it gives is always usable.
    const QString safe = safe_name(text);
    if (safe.isEmpty() || safe.toUcs4().size() > 120) return "safe_name: empty or too long";
    for (const QChar c : safe)
        if (c.unicode() < 0x20 || QStringLiteral("<>:\"/\\|?*").contains(c))
            return "safe_name kept a reserved character";

    const QString menu = win::normalize_menu_text(text);
    if (win::normalize_menu_text(menu) != menu) return "normalize_menu_text is not idempotent";

    for (const QString& cwd : {QString(), QStringLiteral("C:\\Users\\Nhạc")}) {
        const QString win = normalize_windows_path_text(text, cwd);
        if (normalize_windows_path_text(win, cwd) != win)
            return "normalize_windows_path_text is not idempotent";
    }

    for (const DawProfile* profile : DAW_PROFILES) {
        const QString stem = title_stem(text, profile->extension);
        if (stem.size() > text.size()) return "title_stem grew the title";
        RunningDaw daw;
        daw.key = profile->key;
        daw.extension = profile->extension;
        daw.window_title = text;
        (void)looks_untitled(daw);
    }
    return {};
}

}  // namespace nolu::fuzz
