#include "backup/store_internal.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "file_system.h"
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

void throw_error(const std::error_code& ec, const std::string& what, const fs::path& path) {
    throw std::system_error(ec, what + " " + fsys::utf8_text(path));
}

Fault classify(const std::error_code& ec) {
    switch (fsys::classify(ec)) {
        case fsys::Fault::disk_full:
            return Fault::disk_full;
        case fsys::Fault::access_denied:
            return Fault::access_denied;
        default:
            return Fault::other;
    }
}

bool vanished(const std::error_code& ec) {
    return fsys::classify(ec) == fsys::Fault::not_found;
}

QString error_text(const std::error_code& ec) {
    return from_utf8(fsys::error_message(ec));
}

void run_hook(testing::CopyStep step, const fs::path& from, const fs::path& to) {
    testing::CopyHook hook;
    {
        std::lock_guard lock(testing::hook_mutex);
        hook = testing::installed_hook;
    }
    if (hook) hook(step, from, to);
}

void sync_file(const fs::path& path) {
    if (std::error_code ec = fsys::sync_file(path)) throw_error(ec, "cannot flush", path);
}

bool rename_no_replace(const fs::path& from, const fs::path& to) {
    const std::error_code ec = fsys::rename_no_replace(from, to);
    if (!ec) return true;
    if (fsys::classify(ec) == fsys::Fault::already_exists) return false;
    throw_error(ec, "cannot rename to", to);
}

void rename_replace(const fs::path& from, const fs::path& to) {
    if (std::error_code ec = fsys::replace_file(from, to)) throw_error(ec, "cannot rename to", to);
}

TempFileGuard::~TempFileGuard() {
    if (!released_) fsys::remove_file(path_);
}

std::error_code create_store_folders(const fs::path& folder) {
    // The levels missing now, deepest first; only these need recording.
    std::vector<fs::path> missing;
    for (fs::path level = folder; level.has_relative_path(); level = level.parent_path()) {
        fsys::Facts facts;
        if (fsys::classify(fsys::examine(level, facts, false)) != fsys::Fault::not_found) break;
        missing.push_back(level);
    }
    if (std::error_code ec = fsys::create_folders(folder)) return ec;
    // Best effort, like the flush after a rename: a folder that cannot be
    // flushed still holds what is written into it until the power goes.
    for (const fs::path& level : missing) fsys::sync_folder(level.parent_path());
    return {};
}

namespace {

// The sidecar's text, flushed, under its final name; the folder is left for
// the copy's rename to flush.
void write_sidecar_unflushed(const fs::path& sidecar, const Json& meta) {
    fs::path temp = sidecar;
    temp += ".tmp";
    TempFileGuard guard(temp);
    const std::string text = dump_json_text(meta);
    std::error_code ec;
    fsys::File out = fsys::File::open(temp, fsys::File::Mode::create_or_truncate, ec);
    if (ec) throw_error(ec, "cannot create", temp);
    if ((ec = out.write_all(text.data(), text.size()))) throw_error(ec, "cannot write", temp);
    if ((ec = out.sync())) throw_error(ec, "cannot flush", temp);
    if ((ec = out.close())) throw_error(ec, "cannot write", temp);
    if ((ec = fsys::replace_file_unflushed(temp, sidecar)))
        throw_error(ec, "cannot rename to", sidecar);
    guard.release();
}

}  // namespace

fs::path place_copy(fs::path target, const std::function<fs::path()>& next_name,
                    const std::function<Json(const fs::path&)>& meta_for) {
    fs::path partial = target;
    partial += ".partial";
    auto partial_guard = std::make_unique<TempFileGuard>(partial);
    for (;;) {
        const fs::path sidecar = backup_metadata_path(target);
        {
            // A sidecar whose copy never took its name would make the name
            // look taken and vouch for nothing: it goes with the failure.
            TempFileGuard sidecar_guard(sidecar);
            write_sidecar_unflushed(sidecar, meta_for(target));
            if (rename_no_replace(partial, target)) {
                sidecar_guard.release();
                partial_guard->release();
                return target;
            }
        }
        // Someone else's file took the name. The next one is claimed by the
        // ".partial" before a sidecar is written for it.
        for (;;) {
            target = next_name();
            fs::path next = target;
            next += ".partial";
            auto claim = std::make_unique<TempFileGuard>(next);
            bool claimed = false;
            try {
                claimed = rename_no_replace(partial, next);
            } catch (...) {
                claim->release();  // nothing of ours is there
                throw;
            }
            if (claimed) {
                partial_guard->release();
                partial_guard = std::move(claim);
                partial = next;
                break;
            }
            claim->release();  // not ours
        }
    }
}

namespace {
int store_kind(NativeNameView name);
bool ascii_iequal_suffix(NativeNameView name, std::string_view ext);
}  // namespace

bool is_store_temporary(NativeNameView name) {
    for (const std::string_view suffix : {".partial", ".json.tmp", ".restore_partial"}) {
        if (name.size() <= suffix.size() || !ascii_iequal_suffix(name, suffix)) continue;
        return store_kind(name.substr(0, name.size() - suffix.size())) != 0;
    }
    return false;
}

bool is_copy_name(NativeNameView name) {
    return store_kind(name) != 0;
}

bool remove_stale_temporary(const fs::path& path) {
    if (is_being_written(path)) return false;
    fsys::Facts facts;
    const std::error_code ec = fsys::examine(path, facts, /*follow_links=*/false);
    if (fsys::classify(ec) == fsys::Fault::not_found) return true;
    // Only a plain file is ever one of ours; a folder or link of that name
    // is someone else's and stays.
    if (ec || facts.kind != fsys::Kind::regular) return false;
    const std::error_code removed = fsys::remove_file(path);
    return !removed || fsys::classify(removed) == fsys::Fault::not_found;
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

bool name_taken(const fs::path& path) {
    // Only a name that is really there is taken: a name the system refuses
    // (too long, say) must end the search and fail where the file is made,
    // with that error, instead of trying number after number for ever.
    fsys::Facts facts;
    return !fsys::examine(path, facts, false);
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
        // A sidecar left without its copy must not be taken for the new
        // copy's: its name stays unused until the orphan is cleared.
        if (!name_taken(candidate) && !name_taken(partial) &&
            !name_taken(backup_metadata_path(candidate)))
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

using NativeChar = fs::path::value_type;
using NativeView = std::basic_string_view<NativeChar>;
using NativeString = std::basic_string<NativeChar>;

#ifdef _WIN32
constexpr NativeChar kSeparator = L'\\';
#else
constexpr NativeChar kSeparator = '/';
#endif

bool ascii_iequal_suffix(NativeView name, std::string_view ext) {
    if (name.size() < ext.size()) return false;
    const NativeView tail = name.substr(name.size() - ext.size());
    for (std::size_t i = 0; i < ext.size(); ++i) {
        NativeChar a = tail[i];
        char b = ext[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<NativeChar>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != static_cast<NativeChar>(static_cast<unsigned char>(b))) return false;
    }
    return true;
}

bool is_ascii(NativeChar c) {
    return static_cast<std::make_unsigned_t<NativeChar>>(c) < 0x80;
}

QString qstring_of(NativeView name) {
    return to_qstring(fs::path(NativeString(name)));
}

// 0 no match, 1 ".flp", 2 ".als". Extensions compare without regard to case;
// a name ending in non-ASCII text goes through full case folding.
int store_kind(NativeView name) {
    if (ascii_iequal_suffix(name, ".flp")) return 1;
    if (ascii_iequal_suffix(name, ".als")) return 2;
    const std::size_t tail = std::min<std::size_t>(name.size(), 12);
    bool non_ascii = false;
    for (std::size_t i = name.size() - tail; i < name.size(); ++i)
        if (!is_ascii(name[i])) non_ascii = true;
    if (!non_ascii) return 0;
    const QString folded = casefold(qstring_of(name));
    if (folded.endsWith(QLatin1String(".flp"))) return 1;
    if (folded.endsWith(QLatin1String(".als"))) return 2;
    return 0;
}

void sort_newest_first(std::vector<CopyEntry>& entries) {
    std::stable_sort(entries.begin(), entries.end(), [](const CopyEntry& a, const CopyEntry& b) {
        return a.mtime_ns > b.mtime_ns;
    });
}

NativeString without_trailing_separators(const fs::path& root) {
    NativeString r = root.native();
    while (r.size() > 1 && (r.back() == '/' || r.back() == kSeparator)) r.pop_back();
    return r;
}

// Depth-first over one folder; each copy costs the one examination the
// listing offers, and the folder's path is kept in one growing text. Linked
// folders are not followed.
class StoreWalker {
  public:
    explicit StoreWalker(StoreScan& scan) : scan_(scan) {}

    void walk_root(const fs::path& root, std::uint32_t root_index) {
        path_ = without_trailing_separators(root);
        root_index_ = root_index;
        walk_folder(false);
    }

  private:
    void walk_folder(bool below_root) {
        const std::size_t base_len = path_.size();
        fsys::list_folder(fs::path(path_),
                          [&](const fsys::Entry& e) {
                              const NativeView name = e.name();
                              if (e.kind() == fsys::Kind::folder) {
                                  path_.push_back(kSeparator);
                                  path_.append(name);
                                  walk_folder(true);
                                  path_.resize(base_len);
                                  return true;
                              }
                              if (e.kind() != fsys::Kind::regular && e.kind() != fsys::Kind::link)
                                  return true;
                              const int kind = store_kind(name);
                              if (kind == 0) {
                                  if (e.kind() == fsys::Kind::regular && is_store_temporary(name))
                                      note_temporary(e);
                                  return true;
                              }
                              fsys::Facts facts;
                              if (!e.target(facts)) return true;  // vanished, or a dangling link
                              if (facts.kind != fsys::Kind::regular) return true;
                              StoreScan::Found found;
                              found.mtime_ns = facts.mtime_ns;
                              found.size = facts.size;
                              found.offset = scan_.paths.size();
                              scan_.paths.append(path_).push_back(kSeparator);
                              scan_.paths.append(name);
                              found.length = scan_.paths.size() - found.offset;
                              found.group = root_index_ * 2 + static_cast<std::uint32_t>(kind - 1);
                              found.linked = e.kind() == fsys::Kind::link;
                              scan_.any_link = scan_.any_link || found.linked;
                              scan_.entries.push_back(found);
                              return true;
                          },
                          {below_root});
    }

    void note_temporary(const fsys::Entry& e) {
        fsys::Facts facts;
        if (!e.target(facts) || facts.kind != fsys::Kind::regular) return;
        StoreScan::Found found;
        found.mtime_ns = facts.mtime_ns;
        found.size = facts.size;
        found.offset = scan_.paths.size();
        scan_.paths.append(path_).push_back(kSeparator);
        scan_.paths.append(e.name());
        found.length = scan_.paths.size() - found.offset;
        found.group = root_index_ * 2;
        scan_.temporaries.push_back(found);
    }

    StoreScan& scan_;
    NativeString path_;
    std::uint32_t root_index_ = 0;
};

}  // namespace

namespace {
// The size of the last walk's findings: the next walk of a store usually
// finds about as much. Room made once up front is not copied again and
// again as the lists grow; on a hundred thousand copies that growing, with
// the fresh memory it touches each time, cost a quarter of the walk.
std::atomic<std::size_t> last_copies{0};
std::atomic<std::size_t> last_text{0};
}  // namespace

StoreScan scan_store(const fs::path& autosave_root, bool ordered) {
    StoreScan scan;
    const std::vector<fs::path> roots = backup_roots_for_reading(autosave_root);
    scan.entries.reserve(last_copies.load(std::memory_order_relaxed) * 9 / 8);
    scan.paths.reserve(last_text.load(std::memory_order_relaxed) * 9 / 8);
    StoreWalker walker(scan);
    for (std::uint32_t i = 0; i < roots.size(); ++i) walker.walk_root(roots[i], i);
    last_copies.store(scan.entries.size(), std::memory_order_relaxed);
    last_text.store(scan.paths.size(), std::memory_order_relaxed);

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
        std::vector<NativeString> real_roots;
        for (const fs::path& root : roots) {
            std::error_code ec;
            fs::path real = fs::canonical(root, ec);
            real_roots.push_back(ec ? root.native() : real.native());
        }
        std::vector<std::size_t> root_len;
        for (const fs::path& root : roots)
            root_len.push_back(without_trailing_separators(root).size());
        std::unordered_set<NativeString> seen;
        std::vector<std::uint32_t> kept;
        kept.reserve(order.size());
        for (std::uint32_t i : order) {
            const StoreScan::Found& f = entries[i];
            const NativeView shown(scan.paths.data() + f.offset, f.length);
            NativeString key;
            if (f.linked) {
                std::error_code ec;
                fs::path real = fs::canonical(fs::path(shown), ec);
                if (ec) continue;
                key = real.native();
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
    return path_of(entries[index]);
}

fs::path StoreScan::path_of(const Found& f) const {
    return fs::path(
        std::basic_string_view<fs::path::value_type>(paths.data() + f.offset, f.length));
}

std::vector<CopyEntry> collect_store(const fs::path& autosave_root,
                                     std::vector<CopyEntry>* temporaries) {
    const StoreScan scan = scan_store(autosave_root, true);
    std::vector<CopyEntry> all;
    all.reserve(scan.order.size());
    for (std::uint32_t i : scan.order)
        all.push_back({scan.path(i), scan.entries[i].mtime_ns, scan.entries[i].size});
    if (temporaries)
        for (const StoreScan::Found& f : scan.temporaries)
            temporaries->push_back({scan.path_of(f), f.mtime_ns, f.size});
    return all;
}

std::vector<CopyEntry> list_folder_copies(const fs::path& folder, const QString& ext) {
    std::vector<CopyEntry> found;
    const QString folded_ext = casefold(ext);
    const std::string ext_bytes = to_utf8(ext);
    bool ascii_ext = true;
    for (char c : ext_bytes) ascii_ext = ascii_ext && static_cast<unsigned char>(c) < 0x80;
    fsys::list_folder(folder, [&](const fsys::Entry& e) {
        const NativeView name = e.name();
        // An ASCII extension can only be matched by an ASCII tail, except
        // through full case folding of a non-ASCII letter (such as "ſ" for
        // "s"); such names take the slow path.
        bool tail_ascii = true;
        for (std::size_t i = name.size() > 16 ? name.size() - 16 : 0; i < name.size(); ++i)
            tail_ascii = tail_ascii && is_ascii(name[i]);
        if (ascii_ext && tail_ascii) {
            if (!ascii_iequal_suffix(name, ext_bytes)) return true;
        } else if (!casefold(qstring_of(name)).endsWith(folded_ext)) {
            return true;
        }
        // With an empty extension every name would match; the store's own
        // sidecars and temporary files never count as copies.
        if (ascii_iequal_suffix(name, ".json") || ascii_iequal_suffix(name, ".partial") ||
            ascii_iequal_suffix(name, ".tmp") || ascii_iequal_suffix(name, ".restore_partial"))
            return true;
        fsys::Facts facts;
        if (!e.target(facts) || facts.kind != fsys::Kind::regular) return true;
        found.push_back({folder / fs::path(NativeString(name)), facts.mtime_ns, facts.size});
        return true;
    });
    sort_newest_first(found);
    return found;
}

std::error_code delete_copy(const fs::path& copy) {
    if (std::error_code ec = fsys::remove_file(copy)) return ec;
    fsys::remove_file(backup_metadata_path(copy));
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
