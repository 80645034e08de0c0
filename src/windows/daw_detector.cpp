#include "windows/daw_detector.h"

#include <QRegularExpression>
#include <QStringList>
#include <QStringView>
#include <algorithm>
#include <optional>
#include <vector>

#include "regex_runtime.h"
#include "text_util.h"
#include "windows/process_control.h"

namespace nolu::win {
namespace {

constexpr int64_t TITLE_LENGTH_CAP = 240;
constexpr int64_t MAIN_WINDOW_POINTS = 10000;
constexpr int64_t NOT_PROCESS_NAME_POINTS = 500;
constexpr int64_t DOCUMENT_TITLE_POINTS = 2000;
constexpr int64_t NOISE_PENALTY = 4000;

const QString FL_KEY = QStringLiteral("fl_studio");
const QString ABLETON_KEY = QStringLiteral("ableton_live");

// Splash screens, plug-in editors and other auxiliary windows of a DAW often
// carry the product name too; these words give them away.
const QStringList& noise_tokens() {
    static const QStringList tokens = {
        QStringLiteral("splash"),       QStringLiteral("plugin"),   QStringLiteral("plug-in"),
        QStringLiteral("vst"),          QStringLiteral("about"),    QStringLiteral("authorization"),
        QStringLiteral("crash report"), QStringLiteral("indexing"), QStringLiteral("scan"),
    };
    return tokens;
}

bool contains_noise(const QString& lowered) {
    for (const QString& token : noise_tokens())
        if (lowered.contains(token)) return true;
    return false;
}

// "<blank>-<blanks>ableton live" as a whole word: the "Song - Ableton Live 12"
// form of a document window.
bool has_ableton_document_suffix(const QString& lowered) {
    static const QRegularExpression pattern(QStringLiteral(R"(\s-\s*ableton live\b)"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    return pattern.match(lowered).hasMatch();
}

// Executable names of Ableton Live editions and versions that the profile
// does not list still start like this (lower-cased) and end in ".exe".
const QString ABLETON_PREFIX = QStringLiteral("ableton live");
const QString EXE_SUFFIX = QStringLiteral(".exe");

// A profile with its process names case-folded once for the whole run.
struct FoldedProfile {
    const DawProfile* profile;
    std::vector<QString> folded_names;
    bool prefix_rule;  // any "ableton live*.exe" belongs to it too
};

const std::vector<FoldedProfile>& folded_profiles() {
    static const std::vector<FoldedProfile> profiles = [] {
        std::vector<FoldedProfile> out;
        for (const DawProfile* profile : DAW_PROFILES) {
            FoldedProfile entry{profile, {}, profile->key == ABLETON_KEY};
            for (const QString& name : profile->process_names)
                entry.folded_names.push_back(casefold(name));
            out.push_back(std::move(entry));
        }
        return out;
    }();
    return profiles;
}

bool is_ascii(QStringView text) {
    for (const QChar c : text)
        if (c.unicode() >= 0x80) return false;
    return true;
}

char16_t ascii_lower(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + (u'a' - u'A')) : c;
}

// `text` (ASCII) lower-cased equals `lowered` over `lowered`'s length.
bool ascii_lowered_matches_at(QStringView text, qsizetype from, QStringView lowered) {
    for (qsizetype i = 0; i < lowered.size(); ++i)
        if (ascii_lower(text[from + i].unicode()) != lowered[i].unicode()) return false;
    return true;
}

bool ascii_equals_lowered(QStringView text, QStringView lowered) {
    return text.size() == lowered.size() && ascii_lowered_matches_at(text, 0, lowered);
}

bool ascii_starts_with_lowered(QStringView text, QStringView lowered) {
    return text.size() >= lowered.size() && ascii_lowered_matches_at(text, 0, lowered);
}

bool ascii_ends_with_lowered(QStringView text, QStringView lowered) {
    return text.size() >= lowered.size() &&
           ascii_lowered_matches_at(text, text.size() - lowered.size(), lowered);
}

bool is_foreground(Pid pid, Hwnd hwnd, const std::pair<Pid, Hwnd>& foreground) {
    return (foreground.first != 0 && pid == foreground.first) ||
           (foreground.second != 0 && hwnd == foreground.second);
}

// The window rows of the enumerated handles, in enumeration order, for the
// owners that `wanted` accepts. The owner is read before the title and class
// so that windows of other processes cost no text reads.
template <typename Wanted>
std::map<Pid, std::vector<WindowRow>> window_rows(WinApi& api, const std::vector<Hwnd>& handles,
                                                  Wanted&& wanted) {
    std::map<Pid, std::vector<WindowRow>> rows;
    for (const Hwnd hwnd : handles) {
        // A window may close between the enumeration and our reads; such a
        // window is simply left out and the enumeration goes on.
        try {
            if (!api.is_window(hwnd) || !api.is_window_visible(hwnd)) continue;
            const std::optional<Pid> pid = api.window_process_id(hwnd);
            if (!pid || !wanted(*pid)) continue;
            const std::optional<QString> text = api.window_text(hwnd);
            if (!text) continue;
            QString title = text->trimmed();
            if (title.isEmpty()) continue;
            const std::optional<QString> cls = api.class_name(hwnd);
            if (!cls) continue;
            rows[*pid].push_back(WindowRow{hwnd, std::move(title), *cls});
        } catch (const PlatformError&) {
            continue;
        }
    }
    return rows;
}

}  // namespace

std::map<Pid, std::vector<WindowRow>> _windows_by_pid() {
    WinApi& api = platform();
    if (!api.is_windows()) return {};
    return window_rows(api, api.enum_windows(), [](Pid) { return true; });
}

std::pair<Pid, Hwnd> _foreground_pid_and_hwnd() {
    WinApi& api = platform();
    if (!api.is_windows()) return {0, 0};
    try {
        const Hwnd hwnd = api.foreground_window();
        if (hwnd == 0) return {0, 0};
        return {api.window_process_id(hwnd).value_or(0), hwnd};
    } catch (const PlatformError&) {
        return {0, 0};
    }
}

bool _title_is_main_window(const QString& key, const QString& title) {
    const QString lowered = lower_root(title.trimmed());
    if (key == FL_KEY) return lowered.contains(QStringLiteral("fl studio"));
    if (key == ABLETON_KEY) return lowered.contains(QStringLiteral("ableton live"));
    return false;
}

int64_t _window_score(const QString& key, const QString& title, const QString& class_name,
                      const QString& process_name) {
    const QString t = lower_root(title.trimmed());
    const QString cls = lower_root(class_name.trimmed());
    const QString proc = lower_root(process_name.trimmed());

    int64_t score = std::min<int64_t>(static_cast<int64_t>(t.toUcs4().size()), TITLE_LENGTH_CAP);
    if (_title_is_main_window(key, t)) score += MAIN_WINDOW_POINTS;
    if (!t.isEmpty() && t != proc) score += NOT_PROCESS_NAME_POINTS;
    if (key == ABLETON_KEY && has_ableton_document_suffix(t)) score += DOCUMENT_TITLE_POINTS;
    if (key == FL_KEY &&
        (t.contains(QStringLiteral(".flp")) || t.contains(QStringLiteral(" - fl studio"))))
        score += DOCUMENT_TITLE_POINTS;
    if (contains_noise(t) || contains_noise(cls)) score -= NOISE_PENALTY;
    return score;
}

WindowChoice _choose_main_window(const QString& key, const std::vector<WindowRow>& rows,
                                 const QString& process_name) {
    WindowChoice best;
    bool found = false;
    for (const WindowRow& row : rows) {
        if (!_title_is_main_window(key, row.title)) continue;
        const int64_t score = _window_score(key, row.title, row.class_name, process_name);
        // Strictly greater: on a tie the row enumerated first stays.
        if (!found || score > best.score) {
            best = WindowChoice{row.handle, row.title, score};
            found = true;
        }
    }
    return best;
}

const DawProfile* _profile_for_process(const QString& exe_name) {
    const QStringView name(exe_name);
    if (is_ascii(name)) {
        // For ASCII text full case folding and lower-casing are both plain
        // A-Z -> a-z, so the name is compared in place, without ICU and
        // without a copy: this runs for every process on every pass.
        for (const FoldedProfile& entry : folded_profiles()) {
            for (const QString& folded : entry.folded_names)
                if (ascii_equals_lowered(name, folded)) return entry.profile;
            if (entry.prefix_rule && ascii_starts_with_lowered(name, ABLETON_PREFIX) &&
                ascii_ends_with_lowered(name, EXE_SUFFIX))
                return entry.profile;
        }
        return nullptr;
    }

    // Anything else goes through ICU, folded once for all the listed names:
    // full folding may change the length ("ß" -> "ss") and can turn a
    // non-ASCII letter into an ASCII one (the "ﬂ" ligature -> "fl").
    const QString folded_name = casefold(exe_name);
    std::optional<QString> lowered;
    for (const FoldedProfile& entry : folded_profiles()) {
        for (const QString& folded : entry.folded_names)
            if (folded_name == folded) return entry.profile;
        if (entry.prefix_rule) {
            if (!lowered) lowered = lower_root(exe_name);
            if (lowered->startsWith(ABLETON_PREFIX) && lowered->endsWith(EXE_SUFFIX))
                return entry.profile;
        }
    }
    return nullptr;
}

std::vector<RunningDaw> detect_running_daws() {
    std::vector<RunningDaw> result;
    WinApi& api = platform();
    if (!api.is_windows()) return result;

    // One window enumeration, then one process enumeration. Only windows of
    // processes that carry a DAW's name can become a main window, so titles
    // and class names are read for those alone: on a busy desktop that is a
    // handful of windows out of hundreds.
    const std::vector<Hwnd> handles = api.enum_windows();
    const std::vector<ProcessEntry> processes = api.processes();

    struct Match {
        const ProcessEntry* process;
        const DawProfile* profile;
    };
    std::vector<Match> matches;
    std::vector<Pid> daw_pids;
    for (const ProcessEntry& process : processes) {
        if (const DawProfile* profile = _profile_for_process(process.exe_name)) {
            matches.push_back(Match{&process, profile});
            daw_pids.push_back(process.pid);
        }
    }
    if (matches.empty()) return result;
    std::sort(daw_pids.begin(), daw_pids.end());

    const auto windows = window_rows(api, handles, [&daw_pids](Pid pid) {
        return std::binary_search(daw_pids.begin(), daw_pids.end(), pid);
    });
    const auto foreground = _foreground_pid_and_hwnd();

    struct Candidate {
        int64_t score;
        RunningDaw daw;
    };
    std::map<QString, std::vector<Candidate>> candidates;

    for (const Match& match : matches) {
        const ProcessEntry& process = *match.process;
        const DawProfile* profile = match.profile;
        const auto rows = windows.find(process.pid);
        if (rows == windows.end()) continue;
        const WindowChoice choice =
            _choose_main_window(profile->key, rows->second, process.exe_name);
        if (choice.handle == 0 || choice.title.isEmpty()) continue;

        RunningDaw daw;
        daw.key = profile->key;
        daw.display_name = profile->display_name;
        daw.pid = process.pid;
        daw.process_name = process.exe_name;
        daw.window_handle = choice.handle;
        daw.window_title = choice.title;
        daw.extension = profile->extension;
        daw.instance_count = 1;
        daw.is_foreground = is_foreground(process.pid, choice.handle, foreground);
        // Only a matched process with a main window is ever opened for the
        // elevation test; detection runs on the GUI thread.
        daw.privilege_mismatch = target_requires_elevation(process.pid);

        const int64_t score = choice.score + (daw.is_foreground ? FOREGROUND_BONUS : 0);
        candidates[profile->key].push_back(Candidate{score, std::move(daw)});
    }

    for (const DawProfile* profile : DAW_PROFILES) {
        const auto found = candidates.find(profile->key);
        if (found == candidates.end() || found->second.empty()) continue;
        const auto& list = found->second;
        const Candidate* best = &list.front();
        for (const Candidate& candidate : list)
            if (candidate.score > best->score) best = &candidate;
        RunningDaw chosen = best->daw;
        chosen.instance_count = static_cast<int>(list.size());
        result.push_back(std::move(chosen));
    }
    return result;
}

RunningDaw refresh_running_daw(const RunningDaw& daw) {
    WinApi& api = platform();
    if (!api.is_windows()) return daw;

    // Only this process's windows are read; a save waiting for its file
    // refreshes often.
    const auto windows =
        window_rows(api, api.enum_windows(), [&daw](Pid pid) { return pid == daw.pid; });
    const auto rows = windows.find(daw.pid);
    if (rows == windows.end()) return daw;
    const WindowChoice choice = _choose_main_window(daw.key, rows->second, daw.process_name);
    if (choice.handle == 0 || choice.title.isEmpty()) return daw;

    const auto foreground = _foreground_pid_and_hwnd();
    RunningDaw fresh = daw;
    fresh.window_handle = choice.handle;
    fresh.window_title = choice.title;
    fresh.is_foreground = is_foreground(daw.pid, choice.handle, foreground);
    fresh.privilege_mismatch = target_requires_elevation(daw.pid);
    return fresh;
}

}  // namespace nolu::win
