#include "project_locator.h"

#include <QRegularExpression>
#include <QtGlobal>
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "constants.h"
#include "file_system.h"
#include "path_safety.h"
#include "regex_runtime.h"
#include "text_util.h"
#include "windows/winapi.h"

namespace nolu {
namespace fs = std::filesystem;

namespace {

// The walks run over tens of thousands of names, so the hot paths look at
// the native name text directly and only fall back to QString and ICU when a
// name holds characters outside ASCII.
using NativeChar = fs::path::value_type;
using NativeView = std::basic_string_view<NativeChar>;
using NativeString = std::basic_string<NativeChar>;

constexpr bool is_separator(NativeChar c) {
#ifdef _WIN32
    return c == L'/' || c == L'\\';
#else
    return c == '/';
#endif
}

NativeView filename_view(const fs::path& path) {
    const NativeView text(path.native());
    std::size_t end = text.size();
    std::size_t start = end;
    while (start > 0 && !is_separator(text[start - 1])) --start;
    return text.substr(start, end - start);
}

QString qstring_of(NativeView view) {
#ifdef _WIN32
    return QString::fromWCharArray(view.data(), static_cast<qsizetype>(view.size()));
#else
    return QString::fromUtf8(view.data(), static_cast<qsizetype>(view.size()));
#endif
}

constexpr bool is_ascii(NativeChar c) {
    return static_cast<std::make_unsigned_t<NativeChar>>(c) < 0x80;
}

bool all_ascii(NativeView view) {
    return std::all_of(view.begin(), view.end(), [](NativeChar c) { return is_ascii(c); });
}

constexpr NativeChar ascii_lower(NativeChar c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<NativeChar>(c - 'A' + 'a') : c;
}

// `lowered` must already be ASCII lower case.
bool ascii_iequals(NativeView text, NativeView lowered) {
    if (text.size() != lowered.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (ascii_lower(text[i]) != lowered[i]) return false;
    return true;
}

// The native form of an ASCII-only QString; empty optional otherwise.
std::optional<NativeString> ascii_native(const QString& text) {
    NativeString out;
    out.reserve(static_cast<std::size_t>(text.size()));
    for (const QChar c : text) {
        if (c.unicode() >= 0x80) return std::nullopt;
        out.push_back(static_cast<NativeChar>(c.unicode()));
    }
    return out;
}

// A file qualifies when its lower-cased name ends with the lower-cased
// extension. When the extension is ASCII and the last characters of the name
// are ASCII, the tail of the lower-cased name is just the ASCII lower case of
// the name's tail, so no full Unicode lower-casing is needed.
class ExtensionMatcher {
  public:
    explicit ExtensionMatcher(const QString& extension)
        : lowered_(lower_root(extension)), ascii_(ascii_native(lowered_)) {}

    bool matches_name(NativeView name) const {
        if (ascii_) {
            const std::size_t n = ascii_->size();
            if (name.size() >= n) {
                const NativeView tail = name.substr(name.size() - n);
                if (all_ascii(tail)) return ascii_iequals(tail, *ascii_);
            }
        }
        return lower_root(qstring_of(name)).endsWith(lowered_);
    }

  private:
    QString lowered_;
    std::optional<NativeString> ascii_;
};

// Backup folder names compared case-folded, as every walk and store check
// needs them. Case folding of pure ASCII is ASCII lower case.
bool is_backup_name(NativeView name) {
    if (all_ascii(name)) {
        static const NativeString current = *ascii_native(BACKUP_FOLDER_NAME.toLower());
        static const NativeString legacy = *ascii_native(LEGACY_BACKUP_FOLDER_NAME.toLower());
        return ascii_iequals(name, current) || ascii_iequals(name, legacy);
    }
    static const QString current = casefold(BACKUP_FOLDER_NAME);
    static const QString legacy = casefold(LEGACY_BACKUP_FOLDER_NAME);
    const QString folded = casefold(qstring_of(name));
    return folded == current || folded == legacy;
}

// The stem as std::filesystem sees it: the file name without its last
// extension; a name that starts with its only dot keeps it (".flp").
NativeView stem_view(NativeView name) {
    const std::size_t dot = name.rfind(static_cast<NativeChar>('.'));
    if (dot == NativeView::npos || dot == 0 || (name.size() == 2 && name[0] == '.' && dot == 1))
        return name;
    return name.substr(0, dot);
}

class StemMatcher {
  public:
    explicit StemMatcher(const QString& wanted)
        : folded_(casefold(wanted)), ascii_(ascii_native(folded_)) {}

    bool matches(const fs::path& path) const { return matches_name(filename_view(path)); }

    bool matches_name(NativeView name) const {
        if (folded_.isEmpty()) return false;
        const NativeView stem = stem_view(name);
        if (all_ascii(stem)) return ascii_ && ascii_iequals(stem, *ascii_);
        return casefold(qstring_of(stem)) == folded_;
    }

  private:
    QString folded_;
    std::optional<NativeString> ascii_;
};

bool has_project_extension(const fs::path& path, const QString& extension) {
    return lower_root(to_qstring(path.extension())) == lower_root(extension);
}

// What a path is, links followed; absent when it cannot be examined. Every
// look at a project or a root goes through the file-system layer, which on
// Windows reaches paths beyond MAX_PATH whatever the system's long-path
// setting: the C runtime behind std::filesystem there does not, and deep
// project folders with long Vietnamese names get that long.
std::optional<fsys::Facts> facts_of(const fs::path& path) {
    fsys::Facts facts;
    if (fsys::examine(path, facts)) return std::nullopt;
    return facts;
}

double seconds_since_epoch(fs::file_time_type time) {
    const auto sys = std::chrono::file_clock::to_sys(time);
    return std::chrono::duration<double>(sys.time_since_epoch()).count();
}

// The candidate with the newest modification time, the first one on equal
// times; when any time cannot be read, the first candidate.
std::optional<fs::path> newest_of(const std::vector<fs::path>& candidates) {
    if (candidates.empty()) return std::nullopt;
    std::size_t best = 0;
    std::int64_t best_time = 0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        fsys::Facts facts;
        if (fsys::examine(candidates[i], facts)) return candidates.front();
        const std::int64_t t = facts.mtime_ns;
        if (i == 0 || t > best_time) {
            best = i;
            best_time = t;
        }
    }
    return candidates[best];
}

std::chrono::file_clock::time_point to_file_time(std::chrono::nanoseconds since_epoch) {
    return std::chrono::file_clock::from_sys(
        std::chrono::sys_time<std::chrono::nanoseconds>(since_epoch));
}

#ifdef _WIN32
constexpr NativeChar kSeparator = L'\\';
#else
constexpr NativeChar kSeparator = '/';
#endif

// One file the walk found. Its facts come from the listing itself (read
// relative to the open folder on POSIX, from the listing's own record on
// Windows), and the full path is only built when someone asks for it.
class FoundFile {
  public:
    FoundFile(const fsys::Entry& entry, const NativeString& folder)
        : entry_(entry), folder_(folder) {}

    NativeView name() const { return entry_.name(); }
    fs::path path() const {
        NativeString full;
        const NativeView name = entry_.name();
        full.reserve(folder_.size() + 1 + name.size());
        full += folder_;
        if (full.empty() || !is_separator(full.back())) full += kSeparator;
        full += name;
        return fs::path(std::move(full));
    }
    // Following links, as opening the file would.
    std::optional<fs::file_time_type> modified() const {
        fsys::Facts facts;
        if (!entry_.target(facts)) return std::nullopt;
        return to_file_time(std::chrono::nanoseconds(facts.mtime_ns));
    }
    // The size of a regular file; nullopt for anything else or on failure.
    std::optional<std::uintmax_t> regular_size() const {
        fsys::Facts facts;
        if (!entry_.target(facts) || facts.kind != fsys::Kind::regular) return std::nullopt;
        return static_cast<std::uintmax_t>(facts.size);
    }

  private:
    const fsys::Entry& entry_;
    const NativeString& folder_;
};

template <typename Visit>
std::size_t walk_project_files(const fs::path& root, const ExtensionMatcher& extension,
                               std::size_t budget, Visit&& visit) {
    if (budget == 0) return 0;
    std::size_t produced = 0;
    std::vector<NativeString> pending{root.native()};
    std::vector<NativeString> subfolders;
    // The root may itself be a link; below it, a folder swapped for a link
    // after it was listed must not be entered either.
    fsys::ListOptions options;
    bool opened = false;
    options.opened = &opened;
    while (!pending.empty()) {
        const NativeString folder = std::move(pending.back());
        pending.pop_back();
        subfolders.clear();
        bool stop = false;
        const std::error_code ec = fsys::list_folder(
            fs::path(folder),
            [&](const fsys::Entry& entry) {
                const NativeView name = entry.name();
                if (entry.kind() == fsys::Kind::link) {
                    // A link to a folder is neither walked nor a file; a link
                    // to a file (or a dangling one) is looked at like any file.
                    fsys::Facts facts;
                    if (entry.target(facts) && facts.kind == fsys::Kind::folder) return true;
                } else if (entry.kind() == fsys::Kind::folder) {
                    if (is_backup_name(name)) return true;
                    NativeString child;
                    child.reserve(folder.size() + 1 + name.size());
                    child += folder;
                    if (child.empty() || !is_separator(child.back())) child += kSeparator;
                    child += name;
                    subfolders.push_back(std::move(child));
                    return true;
                }
                if (!extension.matches_name(name)) return true;
                ++produced;
                if (!visit(FoundFile(entry, folder)) || produced >= budget) {
                    stop = true;
                    return false;
                }
                return true;
            },
            options);
        options.refuse_link = true;
        if (stop) return produced;
        if (ec) {
            if (opened) return produced;  // an error midway ends this root's walk
            continue;                     // a folder that cannot be listed is skipped
        }
        // Depth-first in listing order: the first subfolder is taken next.
        for (auto f = subfolders.rbegin(); f != subfolders.rend(); ++f)
            pending.push_back(std::move(*f));
    }
    return produced;
}

// The patterns are shared by every thread: a QRegularExpression compiles
// under its own lock, and matching a compiled pattern only reads it.
const QRegularExpression& ableton_title_pattern() {
    static const QRegularExpression re(
        QStringLiteral("^(.+?)\\s+-\\s+ableton live\\b"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

const QRegularExpression& fl_title_pattern() {
    static const QRegularExpression re(
        QStringLiteral("^(.+?)\\s+-\\s+fl studio\\b"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

// Product names, editions and version numbers an FL Studio title shows when
// no project is loaded.
const QRegularExpression& fl_product_words() {
    static const QRegularExpression re(
        QStringLiteral("\\b(?:fl studio|producer edition|signature bundle|all plugins edition|"
                       "trial|\\d{2,4}(?:\\.\\d+)*)\\b"),
        QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

QString strip_chars(const QString& text, QStringView chars) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && chars.contains(text[begin])) ++begin;
    while (end > begin && chars.contains(text[end - 1])) --end;
    return text.mid(begin, end - begin);
}

// Where the lower-cased `needle` first occurs in the lower-cased `text`, as a
// position in `text`. Mapping character by character keeps positions equal.
qsizetype index_ignoring_case(const QString& text, const QString& needle) {
    const QString lowered = lower_invariant(text);
    if (lowered.size() != text.size()) return text.indexOf(needle, 0, Qt::CaseInsensitive);
    return lowered.indexOf(lower_invariant(needle));
}

std::size_t budget_of(int budget) {
    return budget > 0 ? static_cast<std::size_t>(budget) : 0;
}

template <typename Visit>
void walk_candidate_roots(const QString& extension, const std::optional<fs::path>& autosave_root,
                          const QStringList& watched_roots, int budget, Visit&& visit) {
    const ExtensionMatcher matcher(extension);
    std::size_t remaining = budget_of(budget);
    for (const fs::path& root : _candidate_roots(autosave_root, watched_roots)) {
        if (remaining == 0) break;
        // A root inside the backup store would hand out backup copies.
        if (lies_in_backup_store(root)) continue;
        remaining -= walk_project_files(root, matcher, remaining, visit);
    }
}

}  // namespace

QString _clean_project_name(const QString& name) {
    QString s = name.trimmed();
    s = strip_chars(s, u" *-\t");
    s = s.simplified();
    return strip_chars(s, u" *-");
}

QString title_stem(const QString& window_title, const QString& extension) {
    const QString title = window_title.trimmed();
    const QString ext = lower_root(extension);
    const qsizetype at = index_ignoring_case(title, ext);
    if (at >= 0) {
        QString before = title.left(at);
        const qsizetype dash = before.lastIndexOf(QStringLiteral(" - "));
        if (dash >= 0) before = before.mid(dash + 3);
        return _clean_project_name(before);
    }
    if (ext == QStringLiteral(".als")) {
        const auto m = ableton_title_pattern().match(title);
        if (!m.hasMatch()) return {};
        const QString name = _clean_project_name(m.captured(1));
        const QString lowered = lower_root(name);
        if (lowered == QStringLiteral("new set") || lowered == QStringLiteral("untitled") ||
            lowered == QStringLiteral("new live set"))
            return {};
        return name;
    }
    if (ext == QStringLiteral(".flp")) {
        const auto m = fl_title_pattern().match(title);
        if (!m.hasMatch()) return {};
        return _clean_project_name(m.captured(1));
    }
    return {};
}

bool _same_stem(const fs::path& path, const QString& wanted_stem) {
    return StemMatcher(wanted_stem).matches(path);
}

QString _normalized_title(const QString& title) {
    QString s = lower_root(title.simplified());
    s.remove(QLatin1Char('*'));
    return s.trimmed();
}

bool lies_in_backup_store(const fs::path& path) {
    for (const fs::path& part : path)
        if (is_backup_name(NativeView(part.native()))) return true;
    return false;
}

bool looks_untitled(const RunningDaw& daw, const std::optional<fs::path>& open_project) {
    if (open_project) return false;
    QString title = _normalized_title(daw.window_title);
    if (title.isEmpty()) return false;
    const QString ext = lower_root(daw.extension);
    if (!ext.isEmpty() && title.contains(ext)) return false;
    static const QStringList untitled_words = {
        QStringLiteral("untitled"),         QStringLiteral("new project"),
        QStringLiteral("empty project"),    QStringLiteral("blank project"),
        QStringLiteral("new live set"),     QStringLiteral("chưa đặt tên"),
        QStringLiteral("không có tiêu đề"),
    };
    for (const QString& word : untitled_words)
        if (title.contains(word)) return true;
    if (daw.key != FL_STUDIO.key) return false;
    title.remove(fl_product_words());
    for (const QChar c : title) {
        const char16_t u = c.unicode();
        if ((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')) return false;
    }
    return true;
}

std::vector<fs::path> _candidate_roots(const std::optional<fs::path>& autosave_root,
                                       const QStringList& watched_roots) {
    std::vector<fs::path> proposed;
    if (autosave_root && !autosave_root->empty()) proposed.push_back(*autosave_root);
    for (const QString& root : watched_roots) {
        const QString text = root.trimmed();
        if (!text.isEmpty()) proposed.push_back(to_path(text));
    }
    const fs::path home = home_folder();
    proposed.push_back(home / "Documents" / "Image-Line" / "FL Studio" / "Projects");
    proposed.push_back(home / "Documents" / "Ableton");
    proposed.push_back(home / "Music");
    proposed.push_back(home / "Desktop");
    for (const char* variable : {"OneDrive", "OneDriveConsumer", "OneDriveCommercial"}) {
        const QString value = qEnvironmentVariable(variable).trimmed();
        if (value.isEmpty()) continue;
        const fs::path base = to_path(value);
        proposed.push_back(base / "Documents" / "Ableton");
        proposed.push_back(base / "Documents" / "Image-Line" / "FL Studio" / "Projects");
        proposed.push_back(base / "Music");
        proposed.push_back(base / "Desktop");
    }

    std::vector<fs::path> roots;
    std::unordered_set<QString> kept;
    for (fs::path& root : proposed) {
        if (is_reserved_backup_folder(root)) continue;
        const QString normalized = normalized_path(root);
        if (kept.count(normalized)) continue;
        const std::optional<fsys::Facts> facts = facts_of(root);
        if (!facts || facts->kind != fsys::Kind::folder) continue;
        kept.insert(normalized);
        roots.push_back(std::move(root));
    }
    return roots;
}

std::size_t _iter_project_files(const fs::path& root, const QString& extension, int budget,
                                const std::function<bool(const fs::path&)>& visit) {
    return walk_project_files(root, ExtensionMatcher(extension), budget_of(budget),
                              [&](const FoundFile& f) { return visit(f.path()); });
}

std::vector<fs::path> _iter_project_files(const fs::path& root, const QString& extension,
                                          int budget) {
    std::vector<fs::path> found;
    walk_project_files(root, ExtensionMatcher(extension), budget_of(budget),
                       [&](const FoundFile& f) {
                           found.push_back(f.path());
                           return true;
                       });
    return found;
}

std::optional<fs::path> find_project_by_title(const QString& extension, const QString& window_title,
                                              const std::optional<fs::path>& autosave_root,
                                              const QStringList& watched_roots, int budget) {
    const QString stem = title_stem(window_title, extension);
    if (stem.isEmpty()) return std::nullopt;
    const StemMatcher same_stem(stem);
    std::vector<fs::path> candidates;
    walk_candidate_roots(extension, autosave_root, watched_roots, budget, [&](const FoundFile& f) {
        if (same_stem.matches_name(f.name())) {
            const auto size = f.regular_size();
            if (size && *size > 0) candidates.push_back(f.path());
        }
        return true;
    });
    return newest_of(candidates);
}

std::optional<fs::path> find_recent_project(const QString& extension, const QString& window_title,
                                            const std::optional<fs::path>& autosave_root,
                                            const QStringList& watched_roots, double earliest,
                                            int budget) {
    const QString stem = title_stem(window_title, extension);
    const std::optional<StemMatcher> same_stem =
        stem.isEmpty() ? std::nullopt : std::optional<StemMatcher>(std::in_place, stem);
    const double threshold = earliest - 3.0;
    std::vector<fs::path> candidates;
    // With a title, only files of that name can be the answer, so the others
    // need no time read; they still use up the budget.
    walk_candidate_roots(extension, autosave_root, watched_roots, budget, [&](const FoundFile& f) {
        if (same_stem && !same_stem->matches_name(f.name())) return true;
        const auto time = f.modified();
        if (time && seconds_since_epoch(*time) >= threshold) candidates.push_back(f.path());
        return true;
    });
    return newest_of(candidates);
}

bool is_valid_project_path(const std::optional<fs::path>& path, const QString& extension) {
    if (!path || path->empty()) return false;
    if (!has_project_extension(*path, extension)) return false;
    if (lies_in_backup_store(*path)) return false;
    const std::optional<fsys::Facts> facts = facts_of(*path);
    return facts && facts->kind == fsys::Kind::regular && facts->size > 0;
}

std::optional<fs::path> find_open_project(int64_t pid, const QString& extension,
                                          const QString& window_title) {
    const QString stem = title_stem(window_title, extension);
    win::OpenFiles open = win::platform().open_files(pid);
    if (open.status != win::OpenFiles::Status::ok) return std::nullopt;

    std::vector<fs::path> kept;
    for (fs::path& file : open.files) {
        if (!has_project_extension(file, extension) || lies_in_backup_store(file)) continue;
        if (!facts_of(file)) continue;
        kept.push_back(std::move(file));
    }
    if (kept.empty()) return std::nullopt;

    if (!stem.isEmpty()) {
        const StemMatcher same_stem(stem);
        std::vector<fs::path> named;
        for (const fs::path& file : kept)
            if (same_stem.matches(file)) named.push_back(file);
        if (!named.empty()) kept = std::move(named);
    }
    return newest_of(kept);
}

}  // namespace nolu
