// The reading side of the store (listing, sizes, pinning) and the restore of
// a copy with its safety copy.

#include <QRegularExpression>
#include <algorithm>

#include "backup/backup.h"
#include "backup/store_internal.h"
#include "file_system.h"
#include "path_safety.h"
#include "regex_runtime.h"
#include "text_util.h"

namespace nolu::backup {

using namespace detail;

namespace {
constexpr std::uint64_t kMinMargin = 50ull * 1048576ull;
}

BackupListing list_backup_entries(const std::filesystem::path& autosave_root) {
    StoreScan scan = scan_store(autosave_root, false);
    // Newest first; equal times in collection order (every .flp of a
    // folder before its .als, folder by folder, in the order of the walk),
    // in one sort over small keys instead of two over the whole entries.
    struct Key {
        std::int64_t mtime_ns;
        std::uint32_t group;
        std::uint32_t index;
    };
    std::vector<Key> keys;
    keys.reserve(scan.order.size());
    for (std::uint32_t i : scan.order)
        keys.push_back({scan.entries[i].mtime_ns, scan.entries[i].group, i});
    std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        if (a.mtime_ns != b.mtime_ns) return a.mtime_ns > b.mtime_ns;
        if (a.group != b.group) return a.group < b.group;
        return a.index < b.index;
    });
    BackupListing listing;
    listing.items_.reserve(keys.size());
    for (const Key& key : keys) {
        const StoreScan::Found& f = scan.entries[key.index];
        listing.items_.push_back({f.offset, f.length, f.mtime_ns, f.size});
    }
    listing.text_ = std::move(scan.paths);
    return listing;
}

std::optional<QDateTime> copy_saved_at(const std::filesystem::path& copy) {
    // Anchored at the end: a stem may hold a date of its own.
    static const QRegularExpression dashed(
        QStringLiteral("_(\\d{4}-\\d{2}-\\d{2}_\\d{2}-\\d{2}-\\d{2})(?:_\\d+)?\\.[^.]*$"));
    static const QRegularExpression compact(
        QStringLiteral("_before_restore_(\\d{8}_\\d{6})(?:_\\d+)?\\.[^.]*$"),
        QRegularExpression::CaseInsensitiveOption);
    const QString name = to_qstring(copy.filename());
    QDateTime when;
    if (const QRegularExpressionMatch m = compact.match(name); m.hasMatch())
        when = QDateTime::fromString(m.captured(1), QStringLiteral("yyyyMMdd_HHmmss"));
    else if (const QRegularExpressionMatch d = dashed.match(name); d.hasMatch())
        when = QDateTime::fromString(d.captured(1), QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
    if (!when.isValid()) return std::nullopt;
    return when;
}

std::int64_t BackupListing::saved_at_ns(std::size_t i) const {
    StampTimes times;
    return saved_at_ns(i, times);
}

std::int64_t BackupListing::saved_at_ns(std::size_t i, StampTimes& times) const {
    if (const std::optional<std::int64_t> ms = times.msecs(native_path(i))) return *ms * 1000000;
    return items_[i].mtime_ns;
}

namespace {

// The fields of a stamp, as QDateTime::fromString reads them from ASCII
// digits; `valid` false for a day or time that does not exist.
struct StampFields {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    bool valid = false;
};

template <typename Char>
bool ascii_digit(Char c) {
    return c >= '0' && c <= '9';
}

// `text` has the shape of `form`: '9' a digit, anything else itself.
template <typename Char>
bool has_form(std::basic_string_view<Char> text, std::string_view form) {
    if (text.size() != form.size()) return false;
    for (std::size_t i = 0; i < form.size(); ++i) {
        if (form[i] == '9' ? !ascii_digit(text[i]) : text[i] != static_cast<Char>(form[i]))
            return false;
    }
    return true;
}

template <typename Char>
int number(std::basic_string_view<Char> text, std::size_t from, std::size_t count) {
    int n = 0;
    for (std::size_t i = from; i < from + count; ++i) n = n * 10 + static_cast<int>(text[i] - '0');
    return n;
}

template <typename Char>
bool ascii_iequal(std::basic_string_view<Char> text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < lower.size(); ++i) {
        Char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<Char>(c - 'A' + 'a');
        if (c != static_cast<Char>(lower[i])) return false;
    }
    return true;
}

// Where the stamp of form `form` stands in `stem` (the name before its last
// dot), right after `marker`: at the end, or followed by "_<digits>". The
// same places copy_saved_at's patterns find; npos for none.
template <typename Char>
std::size_t stamp_at(std::basic_string_view<Char> stem, std::string_view marker,
                     std::string_view form, bool ignore_case) {
    const auto fits = [&](std::size_t end) {
        const std::size_t need = marker.size() + form.size();
        if (end < need) return false;
        if (!has_form(stem.substr(end - form.size(), form.size()), form)) return false;
        const auto m = stem.substr(end - need, marker.size());
        if (ignore_case) return ascii_iequal(m, marker);
        return has_form(m, marker);  // the marker holds no '9'
    };
    if (fits(stem.size())) return stem.size() - form.size();
    constexpr auto npos = std::basic_string_view<Char>::npos;
    const std::size_t u = stem.rfind(static_cast<Char>('_'));
    if (u == npos || u + 1 == stem.size()) return npos;
    for (std::size_t i = u + 1; i < stem.size(); ++i)
        if (!ascii_digit(stem[i])) return std::basic_string_view<Char>::npos;
    if (fits(u)) return u - form.size();
    return std::basic_string_view<Char>::npos;
}

// Nothing when the name needs copy_saved_at itself (a letter beyond ASCII,
// which its patterns may read as a digit or as a letter of the marker).
template <typename Char>
std::optional<std::optional<StampFields>> read_stamp(std::basic_string_view<Char> name) {
    for (const Char c : name)
        if (static_cast<std::make_unsigned_t<Char>>(c) >= 0x80) return std::nullopt;
    const std::size_t dot = name.rfind(static_cast<Char>('.'));
    if (dot == std::basic_string_view<Char>::npos) return std::optional<StampFields>();
    const auto stem = name.substr(0, dot);
    constexpr auto npos = std::basic_string_view<Char>::npos;
    StampFields f;
    if (const std::size_t at = stamp_at(stem, "_before_restore_", "99999999_999999", true);
        at != npos) {
        f = {number(stem, at, 4),     number(stem, at + 4, 2),  number(stem, at + 6, 2),
             number(stem, at + 9, 2), number(stem, at + 11, 2), number(stem, at + 13, 2)};
    } else if (const std::size_t at2 = stamp_at(stem, "_", "9999-99-99_99-99-99", false);
               at2 != npos) {
        f = {number(stem, at2, 4),      number(stem, at2 + 5, 2),  number(stem, at2 + 8, 2),
             number(stem, at2 + 11, 2), number(stem, at2 + 14, 2), number(stem, at2 + 17, 2)};
    } else {
        return std::optional<StampFields>();
    }
    f.valid = QDate::isValid(f.year, f.month, f.day) && QTime::isValid(f.hour, f.minute, f.second);
    return std::optional<StampFields>(f);
}

}  // namespace

std::optional<std::int64_t> StampTimes::hour_start(int year, int month, int day, int hour) {
    const std::int64_t key = ((std::int64_t(year) * 100 + month) * 100 + day) * 100 + hour;
    if (key == last_key_) return last_start_;
    auto it = hours_.find(key);
    if (it == hours_.end()) {
        const QDate date(year, month, day);
        const QDateTime first(date, QTime(hour, 0, 0), Qt::LocalTime);
        const QDateTime last(date, QTime(hour, 59, 59), Qt::LocalTime);
        std::optional<std::int64_t> start;
        // A change of offset inside the hour (or a time it skips) leaves the
        // hour to QDateTime, copy by copy.
        if (first.isValid() && last.isValid() &&
            last.toMSecsSinceEpoch() - first.toMSecsSinceEpoch() == 3599000 &&
            first.time() == QTime(hour, 0, 0) && last.time() == QTime(hour, 59, 59))
            start = first.toMSecsSinceEpoch();
        it = hours_.emplace(key, start).first;
    }
    last_key_ = key;
    last_start_ = it->second;
    return it->second;
}

std::optional<std::int64_t> StampTimes::msecs(NativeView path) {
#ifdef _WIN32
    const std::size_t cut = path.find_last_of(L"\\/");
#else
    const std::size_t cut = path.rfind('/');
#endif
    const NativeView name = cut == NativeView::npos ? path : path.substr(cut + 1);
    const std::optional<std::optional<StampFields>> read = read_stamp(name);
    if (read && !read->has_value()) return std::nullopt;
    if (read && !(*read)->valid) return std::nullopt;
    if (read) {
        const StampFields& f = **read;
        if (const std::optional<std::int64_t> start = hour_start(f.year, f.month, f.day, f.hour))
            return *start + (std::int64_t(f.minute) * 60 + f.second) * 1000;
    }
    const std::optional<QDateTime> when = copy_saved_at(std::filesystem::path(path));
    if (!when) return std::nullopt;
    return when->toMSecsSinceEpoch();
}

std::vector<std::filesystem::path> list_backups(const std::filesystem::path& autosave_root) {
    const BackupListing listing = list_backup_entries(autosave_root);
    std::vector<fs::path> paths;
    paths.reserve(listing.size());
    for (std::size_t i = 0; i < listing.size(); ++i) paths.emplace_back(listing.native_path(i));
    return paths;
}

std::vector<std::filesystem::path> list_project_backups(const std::filesystem::path& autosave_root,
                                                        const std::filesystem::path& project) {
    const QString wanted = casefold(resolved_text(project));
    std::vector<fs::path> matches;
    for (CopyEntry& entry : collect_store(autosave_root))
        if (folded_source(entry.path) == wanted) matches.push_back(std::move(entry.path));
    return matches;  // the store's order is already newest first
}

std::uint64_t backup_total_size(const std::filesystem::path& autosave_root) {
    const StoreScan scan = scan_store(autosave_root, false);  // a sum needs no order
    std::uint64_t total = 0;
    for (std::uint32_t i : scan.order) total += scan.entries[i].size;
    return total;
}

StoreUsage backup_store_usage(const std::filesystem::path& autosave_root) {
    const StoreScan scan = scan_store(autosave_root, false);  // a count and a sum need no order
    StoreUsage usage;
    usage.copies = scan.order.size();
    for (std::uint32_t i : scan.order) usage.bytes += scan.entries[i].size;
    return usage;
}

namespace {

// Follows a sidecar's text for its top-level "source" and nothing else: no
// object is built. It answers only for text that the full reader accepts as
// it stands (valid JSON, an object at the top, not nested too deep);
// anything else (a number beyond a double's range, which the full reader
// mends, among it) is left to the full reader, so both always agree.
class SourceFinder {
  public:
    bool null() { return value(); }
    bool boolean(bool) { return value(); }
    bool number_integer(Json::number_integer_t) { return value(); }
    bool number_unsigned(Json::number_unsigned_t) { return value(); }
    bool number_float(Json::number_float_t, const Json::string_t&) { return value(); }
    bool string(Json::string_t& text) {
        if (depth_ == 1 && at_source_) {
            source = std::move(text);
            at_source_ = false;
            return true;
        }
        return value();
    }
    bool binary(Json::binary_t&) { return false; }
    bool start_object(std::size_t) { return open(true); }
    bool key(Json::string_t& name) {
        if (depth_ == 1) at_source_ = name == "source";
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(false); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const Json::exception&) { return false; }

    // The last "source" at the top when it was text (a key given twice keeps
    // its last value).
    std::string source;

  private:
    bool value() {
        if (depth_ == 0) return false;  // a bare value at the top: not an object
        if (depth_ == 1 && at_source_) {
            source.clear();
            at_source_ = false;
        }
        return true;
    }
    bool open(bool object) {
        if (depth_ == 0) {
            depth_ = 1;
            return object;  // the top must be an object
        }
        value();  // a list or map as "source" is no text
        return ++depth_ <= JSON_MAX_DEPTH;
    }
    bool close() {
        --depth_;
        return true;
    }

    int depth_ = 0;
    bool at_source_ = false;
};

}  // namespace

std::string read_backup_source(const std::filesystem::path& copy) {
    std::error_code ec;
    fsys::File in = fsys::File::open(backup_metadata_path(copy), fsys::File::Mode::read, ec);
    if (ec) return {};  // no sidecar: no known source
    // A sidecar is a few hundred bytes: one read takes it whole, and a
    // plain file reads short only at its end. Were a read ever cut short
    // anyway, the text would end before its closing brace and go to the
    // full reader. Anything longer than a sidecar ever is goes there too.
    std::string text;
    char buffer[8192];
    bool whole = false;
    while (!whole && text.size() <= JSON_MAX_SIDECAR_BYTES) {
        const std::size_t n = in.read(buffer, sizeof buffer, ec);
        if (ec) return {};
        text.append(buffer, n);
        whole = n < sizeof buffer;
    }
    in = fsys::File();
    SourceFinder finder;
    if (whole && text.size() <= JSON_MAX_SIDECAR_BYTES && Json::sax_parse(text, &finder))
        return std::move(finder.source);
    const Json meta = read_backup_metadata(copy);
    const auto it = meta.find("source");
    if (it == meta.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

void set_backup_pinned(const std::filesystem::path& copy, bool pinned) {
    Json meta = read_backup_metadata(copy);
    meta["pinned"] = pinned;  // an existing key keeps its place; a new one goes last
    write_backup_metadata(copy, meta);
}

std::filesystem::path restored_copy_path(const std::filesystem::path& target,
                                         const std::optional<QDateTime>& when) {
    const QString stamp = compact_stamp(when.value_or(QDateTime::currentDateTime()));
    const QString base = stem_of(target) + QStringLiteral("_restored_") + stamp;
    const QString ext = ext_of(target);
    const fs::path folder = target.parent_path();
    for (int n = 1;; ++n) {
        const QString name =
            n == 1 ? base + ext : base + QLatin1Char('_') + QString::number(n) + ext;
        const fs::path candidate = folder / to_path(name);
        if (!name_taken(candidate)) return candidate;
    }
}

namespace {

[[noreturn]] void fail(RestoreError::Kind kind, const QString& text) {
    throw RestoreError(kind, text);
}

[[noreturn]] void fail_system(const std::error_code& ec) {
    throw RestoreError(RestoreError::Kind::system, error_text(ec));
}

// The safety copy of the destination, beside the copy being restored. It
// takes its name together with its sidecar, as every copy of the store
// does: a safety copy that lost its sidecar in a power cut would be listed
// for no project.
fs::path make_safety_copy(const fs::path& copy, const fs::path& destination,
                          const fsys::Facts& dest_st) {
    const QDateTime now = QDateTime::currentDateTime();
    const fs::path folder = copy.parent_path();
    const QString stem = stem_of(destination);
    const QString ext = ext_of(destination);
    const QString stamp = compact_stamp(now);
    const auto next_name = [&] {
        return free_name(folder, stem, QStringLiteral("_before_restore_"), stamp, ext);
    };
    fs::path safety = next_name();
    try {
        fs::path partial = safety;
        partial += ".partial";
        TempFileGuard partial_guard(partial);
        // Flushed within: the safety copy is all that is left of the project
        // if power fails right after the restore.
        const QString dest_hash =
            copy_and_verify(destination, partial, {dest_st.size, dest_st.mtime_ns}, std::nullopt,
                            QStringLiteral("Bản dự phòng an toàn chưa hoàn chỉnh"));
        partial_guard.release();
        const QString identity = project_identity(destination);
        safety = place_copy(safety, next_name, [&](const fs::path& name) {
            Json meta = common_metadata(resolved_text(destination), resolved_text(name), now,
                                        dest_hash, identity);
            meta["safety_copy"] = true;
            meta["pinned"] = true;
            return meta;
        });
    } catch (const IncompleteCopy& e) {
        fail(RestoreError::Kind::safety_copy_incomplete, e.text);
    } catch (const std::system_error& e) {
        fail_system(e.code());
    }
    return safety;
}

// Puts the destination back from its safety copy, through a verified
// temporary file and one rename, so that a failing copy-back (a full disk,
// say) can never leave the destination worse than it was. Failures are
// swallowed: the error that started it is what the caller reports.
void put_back(const fs::path& safety, const fs::path& destination, const fs::path& temp) noexcept {
    try {
        fsys::Facts st;
        if (fsys::examine(safety, st) || st.kind != fsys::Kind::regular) return;
        fsys::remove_file(temp);
        copy_and_verify(safety, temp, {st.size, st.mtime_ns}, std::nullopt,
                        QStringLiteral("Bản dự phòng an toàn chưa hoàn chỉnh"));
        rename_replace(temp, destination);
    } catch (...) {
    }
}

}  // namespace

RestoreResult restore_backup_with_details(const std::filesystem::path& copy,
                                          const std::filesystem::path& destination) {
    // 1.-3. What may be restored where.
    fsys::Facts copy_st;
    if (fsys::examine(copy, copy_st) || copy_st.kind != fsys::Kind::regular || copy_st.size == 0)
        fail(RestoreError::Kind::not_found, to_qstring(copy));
    if (same_path(copy, destination))
        fail(RestoreError::Kind::same_file,
             QStringLiteral("Không thể khôi phục đè lên chính file backup."));
    if (casefold(ext_of(copy)) != casefold(ext_of(destination)))
        fail(RestoreError::Kind::extension_mismatch,
             QStringLiteral("Định dạng file khôi phục không khớp project đích."));

    // 4. The destination's folder.
    std::error_code ec;
    const fs::path dest_abs = fs::absolute(destination, ec);
    if (ec) fail_system(ec);
    const fs::path dest_folder = dest_abs.parent_path();
    if ((ec = fsys::create_folders(dest_folder))) fail_system(ec);

    // 5.-6. Sizes and room for both the safety copy and the restored file.
    const auto copy_size = copy_st.size;
    fsys::Facts dest_st;
    const bool dest_exists = !fsys::examine(destination, dest_st);
    const std::uint64_t dest_size = dest_exists ? dest_st.size : 0;
    std::uint64_t available = 0;
    if ((ec = fsys::free_space(dest_folder, available))) {
        std::error_code exists_ec;
        if (!fs::exists(dest_folder, exists_ec)) fail_system(ec);
        // Otherwise the volume cannot say how full it is: go on without the check.
    } else {
        const std::uint64_t both = copy_size + dest_size;
        if (available < both + std::max<std::uint64_t>(kMinMargin, both / 20))
            fail(RestoreError::Kind::insufficient_space,
                 QStringLiteral("Ổ đĩa đích không đủ dung lượng để tạo bản an toàn và khôi phục "
                                "project."));
    }

    // 7. The content to restore.
    QString copy_hash;
    try {
        copy_hash = sha256(copy);
    } catch (const std::system_error& e) {
        fail_system(e.code());
    }

    // 8. The safety copy; a failure here leaves the destination untouched.
    std::optional<fs::path> safety;
    if (dest_exists) safety = make_safety_copy(copy, destination, dest_st);

    // 9.-10. The restored file, verified before and after it replaces the destination.
    fs::path temp = destination;
    temp += ".restore_partial";
    TempFileGuard temp_guard(temp);
    try {
        fsys::remove_file(temp);  // a stale one from an interrupted restore
        // Flushed within: never a renamed-but-empty project after a power cut.
        copy_and_verify(copy, temp, {copy_size, copy_st.mtime_ns}, copy_hash,
                        QStringLiteral("File khôi phục chưa hoàn chỉnh"));
        rename_replace(temp, destination);
        run_hook(testing::CopyStep::after_replace, copy, destination);
        fsys::Facts after;
        if (fsys::examine(destination, after) || after.size != copy_size ||
            sha256(destination) != copy_hash)
            fail(RestoreError::Kind::verify_failed,
                 QStringLiteral("Không xác nhận được dữ liệu sau khi khôi phục"));
    } catch (const RestoreError&) {
        if (safety) put_back(*safety, destination, temp);
        throw;
    } catch (const IncompleteCopy& e) {
        if (safety) put_back(*safety, destination, temp);
        fail(RestoreError::Kind::restore_incomplete, e.text);
    } catch (const std::system_error& e) {
        if (safety) put_back(*safety, destination, temp);
        fail_system(e.code());
    }
    return RestoreResult{destination, safety};
}

std::filesystem::path restore_backup(const std::filesystem::path& copy,
                                     const std::filesystem::path& destination) {
    return restore_backup_with_details(copy, destination).destination;
}

}  // namespace nolu::backup
