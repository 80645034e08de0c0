#include "backup/store_internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "path_safety.h"
#include "text_util.h"

namespace nolu::backup {

RestoreError::RestoreError(Kind kind, const QString& text)
    : std::runtime_error(to_utf8(text)), kind_(kind), text_(text) {}

namespace testing {
namespace {
std::mutex hook_mutex;
CopyHook installed_hook;
}  // namespace

void set_copy_hook(CopyHook hook) {
    std::lock_guard lock(hook_mutex);
    installed_hook = std::move(hook);
}
}  // namespace testing

namespace detail {

IncompleteCopy::IncompleteCopy(const QString& text)
    : std::runtime_error(to_utf8(text)), text(text) {}

void throw_errno(int err, const std::string& what, const fs::path& path) {
    throw std::system_error(err, std::system_category(), what + " " + path.string());
}

Fault classify(const std::error_code& ec) {
    if (ec.category() != std::system_category() && ec.category() != std::generic_category())
        return Fault::other;
    switch (ec.value()) {
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return Fault::disk_full;
        case EACCES:
        case EPERM:
        case EROFS:
        case EBUSY:
        case ETXTBSY:
            return Fault::access_denied;
        default:
            return Fault::other;
    }
}

QString error_text(const std::error_code& ec) {
    return from_utf8(ec.message());
}

void run_hook(testing::CopyStep step, const fs::path& from, const fs::path& to) {
    testing::CopyHook hook;
    {
        std::lock_guard lock(testing::hook_mutex);
        hook = testing::installed_hook;
    }
    if (hook) hook(step, from, to);
}

namespace {

// Closes a descriptor when it goes out of scope.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now and reports a delayed write error (some file systems only
    // say "disk full" here).
    int close_checked() {
        int fd = fd_;
        fd_ = -1;
        return ::close(fd);
    }

  private:
    int fd_;
};

bool copy_fallback_needed(int err) {
    return err == EXDEV || err == ENOSYS || err == EINVAL || err == EOPNOTSUPP || err == EBADF ||
           err == ETXTBSY;
}

// Moves every remaining byte of `in` to `out`. Prefers copy_file_range
// (reflink or in-kernel copy), then sendfile, then plain reads and writes.
void copy_bytes(int in, int out, const fs::path& from, const fs::path& to) {
    constexpr size_t kStep = size_t{1} << 30;
    bool kernel = true;
    while (kernel) {
        ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, kStep, 0);
        if (n > 0) continue;
        if (n == 0) return;
        if (errno == EINTR) continue;
        if (!copy_fallback_needed(errno)) throw_errno(errno, "cannot copy to", to);
        kernel = false;
    }
    bool use_sendfile = true;
    while (use_sendfile) {
        ssize_t n = ::sendfile(out, in, nullptr, kStep);
        if (n > 0) continue;
        if (n == 0) return;
        if (errno == EINTR) continue;
        if (errno != EINVAL && errno != ENOSYS) throw_errno(errno, "cannot copy to", to);
        use_sendfile = false;
    }
    constexpr size_t kBuf = size_t{1} << 20;
    std::unique_ptr<char[]> buffer(new char[kBuf]);
    for (;;) {
        ssize_t n = ::read(in, buffer.get(), kBuf);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw_errno(errno, "cannot read", from);
        }
        if (n == 0) return;
        char* p = buffer.get();
        while (n > 0) {
            ssize_t w = ::write(out, p, static_cast<size_t>(n));
            if (w < 0) {
                if (errno == EINTR) continue;
                throw_errno(errno, "cannot write", to);
            }
            p += w;
            n -= w;
        }
    }
}

}  // namespace

void copy_keeping_times(const fs::path& from, const fs::path& temp) {
    Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) throw_errno(errno, "cannot open", from);
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) throw_errno(errno, "cannot examine", from);
    Fd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.get() < 0) throw_errno(errno, "cannot create", temp);
    copy_bytes(in.get(), out.get(), from, temp);
    if (::fchmod(out.get(), st.st_mode & 07777) != 0)
        throw_errno(errno, "cannot set mode of", temp);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(out.get(), times) != 0) throw_errno(errno, "cannot set times of", temp);
    if (out.close_checked() != 0) throw_errno(errno, "cannot write", temp);
}

void copy_and_verify(const fs::path& from, const fs::path& temp, std::uint64_t expected_size,
                     const QString& expected_hash, const QString& incomplete_text) {
    TempFileGuard guard(temp);
    run_hook(testing::CopyStep::before_copy, from, temp);
    copy_keeping_times(from, temp);
    run_hook(testing::CopyStep::before_verify, from, temp);
    struct stat st {};
    if (::stat(temp.c_str(), &st) != 0) throw_errno(errno, "cannot examine", temp);
    if (static_cast<std::uint64_t>(st.st_size) != expected_size)
        throw IncompleteCopy(incomplete_text);
    if (sha256(temp) != expected_hash) throw IncompleteCopy(incomplete_text);
    guard.release();
}

void sync_file(const fs::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) throw_errno(errno, "cannot open", path);
    if (::fsync(fd.get()) != 0) throw_errno(errno, "cannot flush", path);
}

bool rename_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST) return false;
    if (errno != EINVAL && errno != ENOSYS) throw_errno(errno, "cannot rename to", to);
    // A file system without RENAME_NOREPLACE: a hard link refuses an
    // existing name just the same.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return true;
    }
    if (errno == EEXIST) return false;
    if (errno != EPERM && errno != ENOSYS && errno != EOPNOTSUPP)
        throw_errno(errno, "cannot rename to", to);
    std::error_code ec;
    if (fs::exists(to, ec)) return false;
    rename_replace(from, to);
    return true;
}

void rename_replace(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) throw_errno(errno, "cannot rename to", to);
}

TempFileGuard::~TempFileGuard() {
    if (!released_) ::unlink(path_.c_str());
}

QString resolved_text(const fs::path& path) {
    return resolved_project_path(path);
}

QString dashed_stamp(const QDateTime& when) {
    return when.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
}
QString compact_stamp(const QDateTime& when) {
    return when.toString(QStringLiteral("yyyyMMdd_HHmmss"));
}
QString iso_seconds(const QDateTime& when) {
    return when.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"));
}

fs::path free_name(const fs::path& folder, const QString& stem, const QString& infix,
                   const QString& stamp, const QString& ext) {
    const QString base = stem + infix + stamp;
    for (int n = 1;; ++n) {
        const QString name =
            n == 1 ? base + ext : base + QLatin1Char('_') + QString::number(n) + ext;
        fs::path candidate = folder / to_path(name);
        fs::path partial = candidate;
        partial += ".partial";
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(candidate, ec)) &&
            !fs::exists(fs::symlink_status(partial, ec)))
            return candidate;
    }
}

fs::path project_backup_folder(const fs::path& autosave_root, const QString& daw_folder_name,
                               const QString& stem, const QString& identity) {
    return backup_base_root(autosave_root) / to_path(daw_folder_name) / to_path(stem) /
           to_path(identity);
}

QString stem_of(const fs::path& path) {
    return to_qstring(path.stem());
}
QString ext_of(const fs::path& path) {
    return to_qstring(path.extension());
}

Json common_metadata(const QString& source, const QString& copy, const QDateTime& created,
                     const QString& hash, const QString& identity) {
    Json meta = Json::object();
    meta["source"] = to_utf8(source);
    meta["backup"] = to_utf8(copy);
    meta["created"] = to_utf8(iso_seconds(created));
    meta["sha256"] = to_utf8(hash);
    meta["project_identity"] = to_utf8(identity);
    meta["backup_scope"] = "project_file_only";
    return meta;
}

namespace {

bool ascii_iequal_suffix(const char* name, size_t len, const char* ext, size_t ext_len) {
    if (len < ext_len) return false;
    return ::strncasecmp(name + len - ext_len, ext, ext_len) == 0;
}

// 0 no match, 1 ".flp", 2 ".als". Extensions compare without regard to case;
// a name ending in non-ASCII text goes through full case folding.
int store_kind(const char* name) {
    const size_t len = std::strlen(name);
    if (ascii_iequal_suffix(name, len, ".flp", 4)) return 1;
    if (ascii_iequal_suffix(name, len, ".als", 4)) return 2;
    const size_t tail = std::min<size_t>(len, 12);
    bool non_ascii = false;
    for (size_t i = len - tail; i < len; ++i)
        if (static_cast<unsigned char>(name[i]) >= 0x80) non_ascii = true;
    if (!non_ascii) return 0;
    const QString folded = casefold(from_utf8(name));
    if (folded.endsWith(QLatin1String(".flp"))) return 1;
    if (folded.endsWith(QLatin1String(".als"))) return 2;
    return 0;
}

std::int64_t mtime_ns_of(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

void sort_newest_first(std::vector<CopyEntry>& entries) {
    std::stable_sort(entries.begin(), entries.end(), [](const CopyEntry& a, const CopyEntry& b) {
        return a.mtime_ns > b.mtime_ns;
    });
}

// Depth-first over one folder, descriptor-relative so that each copy costs
// one fstatat and no path resolution; the folder's path is kept in one
// growing text. Linked folders are not followed.
class StoreWalker {
  public:
    explicit StoreWalker(StoreScan& scan) : scan_(scan) {}

    void walk_root(const fs::path& root, std::uint32_t root_index) {
        int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return;
        path_ = root.string();
        while (path_.size() > 1 && path_.back() == '/') path_.pop_back();
        root_index_ = root_index;
        walk_folder(fd);
    }

  private:
    void walk_folder(int dir_fd) {
        DIR* dir = ::fdopendir(dir_fd);
        if (!dir) {
            ::close(dir_fd);
            return;
        }
        const std::size_t base_len = path_.size();
        while (struct dirent* e = ::readdir(dir)) {
            const char* name = e->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
            unsigned char type = e->d_type;
            if (type == DT_UNKNOWN) {
                struct stat st {};
                if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                type = S_ISDIR(st.st_mode)   ? DT_DIR
                       : S_ISLNK(st.st_mode) ? DT_LNK
                       : S_ISREG(st.st_mode) ? DT_REG
                                             : DT_UNKNOWN;
            }
            if (type == DT_DIR) {
                int sub = ::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub < 0) continue;
                path_.push_back('/');
                path_.append(name);
                walk_folder(sub);
                path_.resize(base_len);
                continue;
            }
            if (type != DT_REG && type != DT_LNK) continue;
            const int kind = store_kind(name);
            if (kind == 0) continue;
            struct stat st {};
            if (::fstatat(dir_fd, name, &st, 0) != 0) continue;  // vanished, or a dangling link
            if (!S_ISREG(st.st_mode)) continue;
            StoreScan::Found found;
            found.mtime_ns = mtime_ns_of(st);
            found.size = static_cast<std::uint64_t>(st.st_size);
            found.offset = scan_.paths.size();
            scan_.paths.append(path_).push_back('/');
            scan_.paths.append(name);
            found.length = scan_.paths.size() - found.offset;
            found.group = root_index_ * 2 + static_cast<std::uint32_t>(kind - 1);
            found.linked = type == DT_LNK;
            scan_.any_link = scan_.any_link || found.linked;
            scan_.entries.push_back(found);
        }
        ::closedir(dir);
    }

    StoreScan& scan_;
    std::string path_;
    std::uint32_t root_index_ = 0;
};

}  // namespace

StoreScan scan_store(const fs::path& autosave_root, bool ordered) {
    StoreScan scan;
    const std::vector<fs::path> roots = backup_roots_for_reading(autosave_root);
    StoreWalker walker(scan);
    for (std::uint32_t i = 0; i < roots.size(); ++i) walker.walk_root(roots[i], i);

    // Collection order: every .flp of a folder, then its .als, folder by
    // folder; within a kind, the order of the walk.
    std::vector<std::uint32_t>& order = scan.order;
    order.resize(scan.entries.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    const auto& entries = scan.entries;
    const bool dedupe = scan.any_link || roots.size() > 1;
    if (dedupe || ordered) {
        std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
            return entries[a].group < entries[b].group;
        });
    }
    if (dedupe) {
        // One entry per resolved path: linked files and a legacy folder that
        // is a link to the current one must not count twice.
        std::vector<std::string> real_roots;
        for (const fs::path& root : roots) {
            std::error_code ec;
            fs::path real = fs::canonical(root, ec);
            real_roots.push_back(ec ? root.string() : real.string());
        }
        std::vector<std::size_t> root_len;
        for (const fs::path& root : roots) {
            std::string r = root.string();
            while (r.size() > 1 && r.back() == '/') r.pop_back();
            root_len.push_back(r.size());
        }
        std::unordered_set<std::string> seen;
        std::vector<std::uint32_t> kept;
        kept.reserve(order.size());
        for (std::uint32_t i : order) {
            const StoreScan::Found& f = entries[i];
            const std::string_view shown(scan.paths.data() + f.offset, f.length);
            std::string key;
            if (f.linked) {
                std::error_code ec;
                fs::path real = fs::canonical(fs::path(shown), ec);
                if (ec) continue;
                key = real.string();
            } else {
                const std::uint32_t r = f.group / 2;
                key = real_roots[r];
                key.append(shown.substr(root_len[r]));
            }
            if (seen.insert(std::move(key)).second) kept.push_back(i);
        }
        order.swap(kept);
    }
    if (ordered) {
        std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
            return entries[a].mtime_ns > entries[b].mtime_ns;
        });
    }
    return scan;
}

fs::path StoreScan::path(std::uint32_t index) const {
    const Found& f = entries[index];
    return fs::path(std::string_view(paths.data() + f.offset, f.length));
}

std::vector<CopyEntry> collect_store(const fs::path& autosave_root) {
    const StoreScan scan = scan_store(autosave_root, true);
    std::vector<CopyEntry> all;
    all.reserve(scan.order.size());
    for (std::uint32_t i : scan.order)
        all.push_back({scan.path(i), scan.entries[i].mtime_ns, scan.entries[i].size});
    return all;
}

std::vector<CopyEntry> list_folder_copies(const fs::path& folder, const QString& ext) {
    std::vector<CopyEntry> found;
    const QString folded_ext = casefold(ext);
    const std::string ext_bytes = to_utf8(ext);
    bool ascii_ext = true;
    for (char c : ext_bytes) ascii_ext = ascii_ext && static_cast<unsigned char>(c) < 0x80;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string& raw = it->path().native();
        const char* name = raw.c_str() + raw.rfind('/') + 1;
        const std::size_t len = std::strlen(name);
        // An ASCII extension can only be matched by an ASCII tail, except
        // through full case folding of a non-ASCII letter (such as "ſ" for
        // "s"); such names take the slow path.
        bool tail_ascii = true;
        for (std::size_t i = len > 16 ? len - 16 : 0; i < len; ++i)
            tail_ascii = tail_ascii && static_cast<unsigned char>(name[i]) < 0x80;
        if (ascii_ext && tail_ascii) {
            if (!ascii_iequal_suffix(name, len, ext_bytes.c_str(), ext_bytes.size())) continue;
        } else if (!casefold(from_utf8(name)).endsWith(folded_ext)) {
            continue;
        }
        // With an empty extension every name would match; the store's own
        // sidecars and temporary files never count as copies.
        if (ascii_iequal_suffix(name, len, ".json", 5) ||
            ascii_iequal_suffix(name, len, ".partial", 8) ||
            ascii_iequal_suffix(name, len, ".tmp", 4) ||
            ascii_iequal_suffix(name, len, ".restore_partial", 16))
            continue;
        struct stat st {};
        if (::stat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        found.push_back({it->path(), mtime_ns_of(st), static_cast<std::uint64_t>(st.st_size)});
    }
    sort_newest_first(found);
    return found;
}

std::error_code delete_copy(const fs::path& copy) {
    std::error_code ec;
    if (!fs::remove(copy, ec) && !ec)
        ec = std::make_error_code(std::errc::no_such_file_or_directory);
    if (ec) return ec;
    std::error_code ignored;
    fs::remove(backup_metadata_path(copy), ignored);
    return {};
}

QString folded_source(const fs::path& copy) {
    const Json meta = read_backup_metadata(copy);
    auto it = meta.find("source");
    if (it == meta.end() || !it->is_string()) return {};
    return casefold(from_utf8(it->get_ref<const std::string&>()));
}

}  // namespace detail
}  // namespace nolu::backup
