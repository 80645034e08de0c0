#include "preview/preview_cache.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <set>
#include <string_view>

#include "backup/backup.h"
#include "file_system.h"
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

// Sets of characters, as tables: a search for any of several characters
// tries each in turn at every position, several times slower than this over
// a megabyte of entries.
using CharSet = std::array<bool, 256>;
constexpr CharSet char_set(std::string_view members) {
    CharSet set{};
    for (const char c : members) set[static_cast<unsigned char>(c)] = true;
    return set;
}

// A cache file read without building it whole: a project with a thousand
// copies has a cache of a megabyte or more, and the restore dialog asks for
// two of its entries each time a copy is chosen. Building every entry took
// several times as long as the rest of a preview, so the text is only walked
// (strings and nesting) to find where each entry lies, and just the entries
// asked for are parsed, each on its own and as strictly as any JSON file.
class CacheText {
  public:
    explicit CacheText(std::string_view text) : text_(text) {}

    // Calls `entry(name, value text)` for each copy the file names; false
    // when the file is no cache of this format, or its text is cut short.
    template <typename F>
    bool each_entry(F&& entry) {
        bool format_ok = false;
        bool copies_seen = false;
        const bool whole = members([&](std::string_view key, std::size_t from, std::size_t to) {
            const std::string_view value = text_.substr(from, to - from);
            if (key == "format") {
                format_ok = value == std::to_string(kCacheFormat);
                return true;
            }
            if (key != "copies") return true;
            if (text_[from] != '{') return false;
            copies_seen = true;
            CacheText copies(value);
            return copies.members([&](std::string_view name, std::size_t a, std::size_t b) {
                entry(name, value.substr(a, b - a));
                return true;
            });
        });
        return whole && format_ok && copies_seen && at_end();
    }

  private:
    // Walks the members of the object at the start of the text, calling
    // `member(key, value from, value to)`; false when it is no object, or a
    // call said to stop.
    template <typename F>
    bool members(F&& member) {
        pos_ = 0;
        skip_blanks();
        if (!take('{')) return false;
        skip_blanks();
        if (take('}')) return true;
        for (;;) {
            skip_blanks();
            std::string key;
            if (!read_key(key)) return false;
            skip_blanks();
            if (!take(':')) return false;
            skip_blanks();
            const std::size_t from = pos_;
            if (!skip_value()) return false;
            if (!member(std::string_view(key), from, pos_)) return false;
            skip_blanks();
            if (take('}')) return true;
            if (!take(',')) return false;
        }
    }
    bool at_end() {
        skip_blanks();
        return pos_ == text_.size();
    }
    bool take(char c) {
        if (pos_ >= text_.size() || text_[pos_] != c) return false;
        ++pos_;
        return true;
    }
    void skip_blanks() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                       text_[pos_] == '\r' || text_[pos_] == '\n'))
            ++pos_;
    }
    // Past the string that starts here.
    bool skip_string() {
        if (!take('"')) return false;
        for (;;) {
            const std::size_t end = find(kStringEnds, pos_);
            if (end == std::string_view::npos) return false;
            pos_ = end + 1;
            if (text_[end] == '"') return true;
            ++pos_;  // the escaped character
        }
    }
    // A key as its text means it: escapes are read by the parser.
    bool read_key(std::string& key) {
        const std::size_t from = pos_;
        if (!skip_string()) return false;
        const std::string_view token = text_.substr(from, pos_ - from);
        if (token.find('\\') == std::string_view::npos) {
            key.assign(token.substr(1, token.size() - 2));
            return true;
        }
        try {
            const Json parsed = Json::parse(token);
            key = parsed.get<std::string>();
            return true;
        } catch (const Json::exception&) {
            return false;
        }
    }
    // Past the value that starts here: a string, a list or map with all it
    // holds, or a bare word or number.
    bool skip_value() {
        if (pos_ >= text_.size()) return false;
        const char first = text_[pos_];
        if (first == '"') return skip_string();
        if (first != '{' && first != '[') {
            const std::size_t from = pos_;
            pos_ = std::min(find(kWordEnds, pos_), text_.size());
            return pos_ > from;
        }
        std::size_t depth = 0;
        while (pos_ < text_.size()) {
            const std::size_t at = find(kStructure, pos_);
            if (at == std::string_view::npos) return false;
            pos_ = at;
            switch (text_[at]) {
                case '"':
                    if (!skip_string()) return false;
                    continue;
                case '{':
                case '[':
                    ++depth;
                    break;
                default:
                    if (--depth == 0) {
                        ++pos_;
                        return true;
                    }
            }
            ++pos_;
        }
        return false;
    }

    static constexpr CharSet kStringEnds = char_set("\"\\");
    static constexpr CharSet kWordEnds = char_set(",}] \t\r\n");
    static constexpr CharSet kStructure = char_set("\"{}[]");
    // The first position from `from` on holding one of `set`; npos if none.
    std::size_t find(const CharSet& set, std::size_t from) const {
        for (std::size_t i = from; i < text_.size(); ++i)
            if (set[static_cast<unsigned char>(text_[i])]) return i;
        return std::string_view::npos;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

struct Picked {
    Json entries = Json::object();   // of the copies asked for
    std::vector<std::string> names;  // every copy the file names
};

// The cached entries of the copies named `wanted`, with the names of all
// the file holds; empty for a missing, damaged or older cache.
Picked pick_entries(const fs::path& folder, const std::set<std::string>& wanted) {
    std::error_code ec;
    fsys::File in = fsys::File::open(PreviewCache::cache_path(folder), fsys::File::Mode::read, ec);
    if (ec) return {};
    std::string text;
    fsys::Facts facts;
    if (!in.facts(facts) && facts.size <= PREVIEW_CACHE_MAX_BYTES) text.reserve(facts.size);
    char buffer[65536];
    for (;;) {
        const std::size_t n = in.read(buffer, sizeof buffer, ec);
        if (ec) return {};
        if (n == 0) break;
        text.append(buffer, n);
        if (text.size() > PREVIEW_CACHE_MAX_BYTES) return {};
    }
    Picked picked;
    const bool usable =
        CacheText(text).each_entry([&](std::string_view name, std::string_view value) {
            std::string key(name);
            if (wanted.count(key)) {
                // One damaged entry costs only its own copy a second reading.
                if (auto entry = parse_json_object_checked(std::string(value)))
                    picked.entries[key] = std::move(*entry);
            }
            picked.names.push_back(std::move(key));
        });
    if (!usable) return {};
    return picked;
}

struct Found {
    std::optional<ProjectPreview> preview;
    std::optional<Key> key;
    bool cached = false;
};

bool is_copy_file(const fs::path& folder, const std::string& name) {
    std::error_code ec;
    return fs::is_regular_file(folder / fs::path(std::u8string(name.begin(), name.end())), ec);
}

// Whether a copy the file names is no longer in the folder. One listing of
// the folder instead of a look at each name: the names are a thousand.
bool names_gone(const fs::path& folder, const std::vector<std::string>& names) {
    if (names.empty()) return false;
    std::set<std::string> files;
    const std::error_code ec = fsys::list_folder(folder, [&](const fsys::Entry& e) {
        fsys::Facts facts;
        if (e.kind() == fsys::Kind::regular || (e.kind() == fsys::Kind::link && e.target(facts) &&
                                                facts.kind == fsys::Kind::regular)) {
            const std::u8string name = fs::path(e.name()).u8string();
            files.emplace(name.begin(), name.end());
        }
        return true;
    });
    if (ec) return true;  // written anew, each name looked at on its own
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& n) { return files.count(n) == 0; });
}

// The previews of one folder's copies: cached ones from the file, the others
// read now. The file is written again when there are new ones or it names
// copies that are gone: with the new ones, without the gone ones.
void fill_folder(const fs::path& folder, const std::vector<fs::path>& copies,
                 std::map<fs::path, Found>& found) {
    std::set<std::string> wanted;
    for (const fs::path& copy : copies) wanted.insert(name_of(copy));
    Picked cached;
    {
        std::lock_guard lock(cache_mutex);
        cached = pick_entries(folder, wanted);
    }
    std::vector<std::pair<std::string, Json>> fresh;
    for (const fs::path& copy : copies) {
        Found& f = found[copy];
        f.key = key_of(copy);
        if (!f.key) continue;  // gone or empty: nothing to show or keep
        const std::string name = name_of(copy);
        if (const auto it = cached.entries.find(name);
            it != cached.entries.end() && matches(*it, *f.key)) {
            f.cached = true;
            if (const auto p = it->find("preview"); p != it->end())
                f.preview = preview_from_json(*p);
            continue;
        }
        f.preview = read_project_preview(copy);
        fresh.emplace_back(name, entry_for(*f.key, f.preview));
    }
    if (fresh.empty() && !names_gone(folder, cached.names)) return;

    std::lock_guard lock(cache_mutex);
    // Another call may have written the file meanwhile; its entries stay.
    Json entries = load_entries(folder);
    bool changed = !fresh.empty();
    for (auto& [name, entry] : fresh) entries[name] = std::move(entry);
    Json kept = Json::object();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        if (is_copy_file(folder, it.key()))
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
