#include "path_safety.h"

#include <QDir>
#include <QStringList>
#include <system_error>

#include "sha256.h"
#include "text_util.h"

namespace nolu {

namespace fs = std::filesystem;

namespace {

fs::path lexical_absolute(const fs::path& path) {
    std::error_code ec;
    fs::path abs = fs::absolute(path, ec);
    if (ec) abs = path;
    abs = abs.lexically_normal();
    // "a/b/" normalises to "a/b/" with an empty last part: drop it so that a
    // folder written with or without its trailing separator compares equal.
    if (!abs.has_filename() && abs.has_relative_path()) abs = abs.parent_path();
    return abs;
}

// Steps 1 and 2 of the normal form: the path as the system reads it, with
// the links and junctions of the existing part followed (the standard
// library asks the system for the final path name); a failure keeps the
// lexical form. Windows folds ".." lexically before it looks at the disk, so
// "link\.." is the folder holding the link. A POSIX kernel follows the link
// first, so there "link/.." is the link target's parent: folding it
// lexically would name a file other than the one that is opened.
fs::path resolved_absolute(const fs::path& path) {
    const fs::path lexical = lexical_absolute(path);
    fs::path as_read = lexical;
    if constexpr (native_path_flavour() == PathFlavour::Posix) {
        std::error_code ec;
        as_read = fs::absolute(path, ec);
        if (ec) as_read = lexical;
    }
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(as_read, ec);
    if (ec) return lexical;
    if (!resolved.has_filename() && resolved.has_relative_path()) resolved = resolved.parent_path();
    return resolved;
}

bool is_drive(const QString& s) {
    return s.size() >= 2 && s[1] == u':' && s[0].isLetter();
}

// Splits a Windows path text (separators already "\") into its root ("c:"
// or "\\server\share", empty when relative or rooted without a drive),
// whether it is rooted, and its components.
struct WinParts {
    QString root;
    bool rooted = false;
    QStringList parts;
};

WinParts split_windows(QString text) {
    WinParts out;
    // Long-path prefixes: \\?\C:\x and \\?\UNC\server\share\x.
    if (text.startsWith(QStringLiteral("\\\\?\\")) || text.startsWith(QStringLiteral("\\\\.\\"))) {
        text = text.mid(4);
        if (text.startsWith(QStringLiteral("UNC\\"), Qt::CaseInsensitive))
            text = QStringLiteral("\\\\") + text.mid(4);
    }
    QString rest;
    if (text.startsWith(QStringLiteral("\\\\"))) {
        const QStringList bits = text.mid(2).split(u'\\', Qt::SkipEmptyParts);
        const QString server = bits.value(0);
        // Repeated separators can leave "." or "?" as the server: that is the
        // device prefix, and folding it here keeps the normal form a fixed point.
        if (server == u"." || server == u"?")
            return split_windows(QStringLiteral("\\\\?\\") + bits.mid(1).join(u'\\'));
        const QString share = bits.value(1);
        out.root = QStringLiteral("\\\\") + server + u'\\' + share;
        out.rooted = true;
        out.parts = bits.mid(2);
        return out;
    }
    if (is_drive(text)) {
        out.root = text.left(2);
        rest = text.mid(2);
    } else {
        rest = text;
    }
    out.rooted = rest.startsWith(u'\\');
    out.parts = rest.split(u'\\', Qt::SkipEmptyParts);
    return out;
}

QString join_windows(const QString& root, const QStringList& parts) {
    QString out = root;
    if (!out.endsWith(u'\\')) out += u'\\';
    out += parts.join(u'\\');
    return out;
}

QStringList fold_dots(const QStringList& parts) {
    QStringList out;
    for (const QString& part : parts) {
        if (part == u".") continue;
        if (part == u"..") {
            if (!out.isEmpty()) out.removeLast();
            continue;
        }
        out.append(part);
    }
    return out;
}

}  // namespace

QString normalize_windows_path_text(const QString& path, const QString& cwd) {
    QString text = path;
    text.replace(u'/', u'\\');
    WinParts p = split_windows(text);

    if (p.root.isEmpty() || !p.rooted) {
        // Relative, drive-relative ("c:x") or rooted without a drive ("\x"):
        // resolve against the current directory as Windows does.
        QString base = cwd;
        base.replace(u'/', u'\\');
        WinParts b = split_windows(base);
        if (p.root.isEmpty()) {
            if (p.rooted) {
                p.parts = p.parts;  // "\x": the current drive's root
            } else {
                p.parts = b.parts + p.parts;
            }
            p.root = b.root;
        } else if (b.root.compare(p.root, Qt::CaseInsensitive) == 0) {
            p.parts = b.parts + p.parts;  // "c:x" on the current drive
        }
        p.rooted = true;
    }
    QString root = p.root;
    if (root.isEmpty()) root = QStringLiteral("\\");
    return lower_invariant(join_windows(root, fold_dots(p.parts)));
}

QString resolved_project_path(const fs::path& path) {
    QString resolved = to_qstring(resolved_absolute(path));
    if constexpr (native_path_flavour() == PathFlavour::Windows) {
        // The system's final path name comes with the long-path prefix; the
        // stored form is the ordinary drive-letter or UNC one.
        if (resolved.startsWith(QStringLiteral("\\\\?\\UNC\\"), Qt::CaseInsensitive))
            resolved = QStringLiteral("\\\\") + resolved.mid(8);
        else if (resolved.startsWith(QStringLiteral("\\\\?\\")))
            resolved = resolved.mid(4);
    }
    return resolved;
}

QString normalized_path(const fs::path& path) {
    const QString resolved = resolved_project_path(path);
    if constexpr (native_path_flavour() == PathFlavour::Windows) {
        // Separators, the long-path prefix and invariant lower case.
        return normalize_windows_path_text(resolved, QDir::currentPath());
    } else {
        return resolved;
    }
}

bool same_path(const std::optional<fs::path>& a, const std::optional<fs::path>& b) {
    if (!a && !b) return true;
    if (!a || !b) return false;
    return normalized_path(*a) == normalized_path(*b);
}

namespace {

QStringList components(const QString& normalized, PathFlavour flavour) {
    if (flavour == PathFlavour::Windows) {
        WinParts p = split_windows(normalized);
        QStringList out{p.root.isEmpty() ? QStringLiteral("\\") : p.root};
        out += p.parts;
        return out;
    }
    QStringList out;
    if (normalized.startsWith(u'/')) out.append(QStringLiteral("/"));
    out += normalized.split(u'/', Qt::SkipEmptyParts);
    return out;
}

}  // namespace

bool is_within_normalized(const QString& path, const QString& parent, PathFlavour flavour) {
    if (path.isEmpty() || parent.isEmpty()) return false;
    const QStringList child = components(path, flavour);
    const QStringList base = components(parent, flavour);
    if (base.isEmpty() || base.size() > child.size()) return false;
    for (qsizetype i = 0; i < base.size(); ++i)
        if (child[i] != base[i]) return false;
    return true;
}

bool is_within(const fs::path& path, const fs::path& parent) {
    try {
        return is_within_normalized(normalized_path(path), normalized_path(parent),
                                    native_path_flavour());
    } catch (...) {
        return false;
    }
}

bool is_reserved_backup_name(const QString& name) {
    static const QString current = casefold(BACKUP_FOLDER_NAME);
    static const QString legacy = casefold(LEGACY_BACKUP_FOLDER_NAME);
    const QString folded = casefold(name.trimmed());
    return !folded.isEmpty() && (folded == current || folded == legacy);
}

bool is_reserved_backup_folder(const fs::path& path) {
    fs::path p = path;
    if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    if (!p.has_relative_path()) return false;  // a root has no last component
    return is_reserved_backup_name(to_qstring(p.filename()));
}

QString identity_of_normalized(const QString& normalized) {
    // UTF-8 without unpaired surrogates (they cannot be encoded; drop them).
    std::string bytes;
    bytes.reserve(static_cast<size_t>(normalized.size()));
    const qsizetype n = normalized.size();
    for (qsizetype i = 0; i < n; ++i) {
        char32_t cp = normalized[i].unicode();
        if (QChar::isHighSurrogate(cp)) {
            if (i + 1 < n && normalized[i + 1].isLowSurrogate()) {
                cp = QChar::surrogateToUcs4(normalized[i], normalized[i + 1]);
                ++i;
            } else {
                continue;
            }
        } else if (QChar::isLowSurrogate(cp)) {
            continue;
        }
        if (cp < 0x80) {
            bytes.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            bytes.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            bytes.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            bytes.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            bytes.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            bytes.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            bytes.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            bytes.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            bytes.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            bytes.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return QString::fromLatin1(sha256_hex(bytes).substr(0, 10)).toUpper();
}

QString project_identity(const fs::path& path) {
    return identity_of_normalized(normalized_path(path));
}

bool is_managed_backup_path(const fs::path& path, const fs::path& backup_root) {
    return is_within(path, backup_root / to_path(BACKUP_FOLDER_NAME)) ||
           is_within(path, backup_root / to_path(LEGACY_BACKUP_FOLDER_NAME));
}

}  // namespace nolu
