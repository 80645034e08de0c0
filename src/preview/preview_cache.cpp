#include "preview/preview_cache.h"

#include <mutex>

#include "backup/backup.h"
#include "json_io.h"
#include "preview/preview_json.h"

namespace nolu::preview {
namespace {

namespace fs = std::filesystem;

// Bumped whenever the readers learn to read more, so that older previews
// are read again.
constexpr int kCacheFormat = 1;

std::mutex cache_mutex;

struct Key {
    std::uint64_t size = 0;
    std::string sha256;         // from the sidecar; empty when it records none
    std::int64_t mtime_ns = 0;  // only when there is no hash
};

std::string name_of(const fs::path& copy) {
    const std::u8string n = copy.filename().u8string();
    return std::string(n.begin(), n.end());
}

std::optional<Key> key_of(const fs::path& copy) {
    const auto signature = backup::file_signature(copy);
    if (!signature) return std::nullopt;
    Key key;
    key.size = signature->first;
    const Json meta = backup::read_backup_metadata(copy);
    if (const auto it = meta.find("sha256"); it != meta.end() && it->is_string())
        key.sha256 = it->get<std::string>();
    if (key.sha256.empty()) key.mtime_ns = signature->second;
    return key;
}

bool matches(const Json& entry, const Key& key) {
    if (!entry.is_object()) return false;
    const auto size = entry.find("size");
    if (size == entry.end() || !size->is_number_unsigned() ||
        size->get<std::uint64_t>() != key.size)
        return false;
    if (!key.sha256.empty()) {
        const auto sha = entry.find("sha256");
        return sha != entry.end() && sha->is_string() && sha->get<std::string>() == key.sha256;
    }
    const auto mtime = entry.find("mtime_ns");
    return mtime != entry.end() && mtime->is_number_integer() &&
           mtime->get<std::int64_t>() == key.mtime_ns && !entry.contains("sha256");
}

Json entry_for(const Key& key, const std::optional<ProjectPreview>& preview) {
    Json entry = Json::object();
    entry["size"] = key.size;
    if (!key.sha256.empty())
        entry["sha256"] = key.sha256;
    else
        entry["mtime_ns"] = key.mtime_ns;
    entry["preview"] = preview ? preview_to_json(*preview) : Json(nullptr);
    return entry;
}

// The cached entries of a folder, by copy name; empty for a missing, damaged
// or older cache.
Json load_entries(const fs::path& folder) {
    const Json file = read_json_object(PreviewCache::cache_path(folder), PREVIEW_CACHE_MAX_BYTES);
    const auto format = file.find("format");
    const auto copies = file.find("copies");
    if (format == file.end() || *format != kCacheFormat || copies == file.end() ||
        !copies->is_object())
        return Json::object();
    return *copies;
}

struct Found {
    std::optional<ProjectPreview> preview;
    std::optional<Key> key;
    bool cached = false;
};

// The previews of one folder's copies: cached ones from the file, the others
// read now; the file is then written again with the new ones, without the
// entries of copies that are gone.
void fill_folder(const fs::path& folder, const std::vector<fs::path>& copies,
                 std::map<fs::path, Found>& found) {
    Json cached;
    {
        std::lock_guard lock(cache_mutex);
        cached = load_entries(folder);
    }
    std::vector<std::pair<std::string, Json>> fresh;
    for (const fs::path& copy : copies) {
        Found& f = found[copy];
        f.key = key_of(copy);
        if (!f.key) continue;  // gone or empty: nothing to show or keep
        const std::string name = name_of(copy);
        if (const auto it = cached.find(name); it != cached.end() && matches(*it, *f.key)) {
            f.cached = true;
            if (const auto p = it->find("preview"); p != it->end())
                f.preview = preview_from_json(*p);
            continue;
        }
        f.preview = read_project_preview(copy);
        fresh.emplace_back(name, entry_for(*f.key, f.preview));
    }

    std::lock_guard lock(cache_mutex);
    // Another call may have written the file meanwhile; its entries stay.
    Json entries = load_entries(folder);
    bool changed = !fresh.empty();
    for (auto& [name, entry] : fresh) entries[name] = std::move(entry);
    Json kept = Json::object();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        std::error_code ec;
        if (fs::is_regular_file(folder / fs::path(std::u8string(it.key().begin(), it.key().end())),
                                ec))
            kept[it.key()] = std::move(it.value());
        else
            changed = true;
    }
    if (!changed) return;
    Json file = Json::object();
    file["format"] = kCacheFormat;
    file["copies"] = std::move(kept);
    try {
        write_json_atomic(PreviewCache::cache_path(folder), file,
                          AtomicWrite{.create_folders = false, .sync = false});
    } catch (...) {
        // A store on a read-only or full disk still shows its previews; they
        // are only read again next time.
    }
}

}  // namespace

std::map<fs::path, CopySummary> PreviewCache::summaries(const fs::path& project_folder,
                                                        const std::vector<fs::path>& copies) {
    std::vector<fs::path> full;
    full.reserve(copies.size());
    std::map<fs::path, std::vector<fs::path>> by_folder;
    for (const fs::path& copy : copies) {
        const fs::path path = copy.has_parent_path() ? copy : project_folder / copy;
        full.push_back(path);
        by_folder[path.parent_path()].push_back(path);
    }
    std::map<fs::path, Found> found;
    for (const auto& [folder, list] : by_folder) fill_folder(folder, list, found);

    std::map<fs::path, CopySummary> out;
    for (std::size_t i = 0; i < copies.size(); ++i) {
        CopySummary& summary = out[copies[i]];
        summary.preview = found[full[i]].preview;
        if (i + 1 >= copies.size()) continue;
        const std::optional<ProjectPreview>& older = found[full[i + 1]].preview;
        if (summary.preview && older && older->format == summary.preview->format)
            summary.changes = describe_changes(*older, *summary.preview);
    }
    return out;
}

std::optional<ProjectPreview> PreviewCache::preview(const fs::path& copy) {
    std::map<fs::path, Found> found;
    fill_folder(copy.parent_path(), {copy}, found);
    return found[copy].preview;
}

}  // namespace nolu::preview
