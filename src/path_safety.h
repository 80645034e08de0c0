#pragma once
// How paths are compared, how a project is named independently of its file
// name, and which folders belong to the backup store. Every comparison of two
// project paths in the program goes through here.

#include <QString>
#include <filesystem>
#include <optional>

namespace nolu {

inline const QString BACKUP_FOLDER_NAME = QStringLiteral("Zude Voro Backup");
inline const QString LEGACY_BACKUP_FOLDER_NAME = QStringLiteral("_NOLU_BACKUPS");

// Which system's rules a normalised form follows.
enum class PathFlavour { Posix, Windows };

// The flavour of the system the program runs on.
constexpr PathFlavour native_path_flavour() {
#ifdef _WIN32
    return PathFlavour::Windows;
#else
    return PathFlavour::Posix;
#endif
}

// The resolved form of a project path: absolute, "." and repeated
// separators dropped, no trailing separator, the links and junctions of the
// existing part followed and a missing tail appended with its ".." folded.
// ".." after a link folder means what the system makes of it: on Windows the
// folder holding the link (folded before links are looked at), on POSIX the
// link target's parent (the file that is really opened). An unresolvable
// path (a loop of links) keeps its lexical form. Case and separators stay
// as given, and on Windows no long-path prefix. This is the one key under
// which the runtime state records a project and the "source" a backup's
// sidecar names: every such key comes from here.
QString resolved_project_path(const std::filesystem::path& path);

// Comparison form of a path: resolved_project_path, and on Windows also
// backslashes and invariant lower case. Never for opening files.
// normalized_path(resolved_project_path(p)) == normalized_path(p).
QString normalized_path(const std::filesystem::path& path);

// The purely lexical Windows form of a path text: "/" and "\" both separate,
// drive letters and UNC roots are recognised, "." and ".." are folded, a
// relative path is made absolute against `cwd`, and the result is in
// backslashes and invariant lower case. No file system access.
QString normalize_windows_path_text(const QString& path, const QString& cwd = QString());

// Both absent: true; exactly one absent: false; else equal normalised forms.
bool same_path(const std::optional<std::filesystem::path>& a,
               const std::optional<std::filesystem::path>& b);

// True when `path` is `parent` or lies below it, compared component by
// component on the normalised forms (Songs2 is not within Songs). Any
// failure gives false.
bool is_within(const std::filesystem::path& path, const std::filesystem::path& parent);
// The same rule on two already normalised texts of the given flavour.
bool is_within_normalized(const QString& path, const QString& parent, PathFlavour flavour);

// The last component, trimmed and case-folded, is one of the two backup
// folder names. A root without a last component gives false.
bool is_reserved_backup_folder(const std::filesystem::path& path);
bool is_reserved_backup_name(const QString& name);

// 10 upper-case hex digits of SHA-256 over the UTF-8 normalised path. This
// is stored in every backup sidecar and names a folder level of the store:
// it must never change.
QString project_identity(const std::filesystem::path& path);
// The same derivation from an already normalised text.
QString identity_of_normalized(const QString& normalized);

// The path lies in `backup_root`'s current or legacy backup folder.
bool is_managed_backup_path(const std::filesystem::path& path,
                            const std::filesystem::path& backup_root);

}  // namespace nolu
