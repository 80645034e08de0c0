#pragma once
// The records that travel between the modules: the two DAW profiles, the
// user's settings (AppConfig), what must survive a restart (RuntimeState)
// and one detected DAW main window (RunningDaw).

#include <QHash>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "json_io.h"

namespace nolu {

struct DawProfile {
    QString key;
    QString display_name;
    QStringList process_names;
    QString extension;  // with the dot, lower case
    QString folder_name;
    QString untitled_prefix;

    bool operator==(const DawProfile&) const = default;
};

extern const DawProfile FL_STUDIO;
extern const DawProfile ABLETON_LIVE;
// FL Studio first: the order of detection results and of every per-DAW loop.
extern const std::array<const DawProfile*, 2> DAW_PROFILES;

// FL_STUDIO for "fl_studio", ABLETON_LIVE for any other key.
const DawProfile& profile_for_key(const QString& key);

// A map that keeps insertion order (the state file preserves it) and finds
// keys through a hash index: `project_last_seen` gains a key for every
// project ever opened and is never trimmed, and a walk per lookup made
// loading 60,000 of them take half a minute.
template <typename V>
class OrderedMap {
  public:
    // The key is const: changed in place it would no longer match the index.
    using Item = std::pair<const QString, V>;

    OrderedMap() = default;
    OrderedMap(const OrderedMap&) = default;
    OrderedMap(OrderedMap&&) noexcept = default;
    OrderedMap& operator=(OrderedMap&&) noexcept = default;
    // Entries with a const key cannot be assigned one by one.
    OrderedMap& operator=(const OrderedMap& other) {
        if (this != &other) {
            OrderedMap copy(other);
            *this = std::move(copy);
        }
        return *this;
    }

    bool contains(const QString& key) const { return index_.contains(key); }
    const V* find(const QString& key) const {
        const auto it = index_.constFind(key);
        return it == index_.cend() ? nullptr : &items_[*it].second;
    }
    V* find(const QString& key) {
        const auto it = index_.constFind(key);
        return it == index_.cend() ? nullptr : &items_[*it].second;
    }
    std::optional<V> get(const QString& key) const {
        if (const V* v = find(key)) return *v;
        return std::nullopt;
    }
    // Replaces the value in place (keeping the position) or appends.
    void set(const QString& key, V value) {
        if (V* v = find(key)) {
            *v = std::move(value);
        } else {
            index_.insert(key, items_.size());
            items_.emplace_back(key, std::move(value));
        }
    }
    // Rare (a completed project opened again): the entries after it move up
    // one place, and so do their positions in the index.
    bool erase(const QString& key) {
        const auto it = index_.constFind(key);
        if (it == index_.cend()) return false;
        const std::size_t at = *it;
        index_.erase(it);
        std::vector<Item> kept;
        kept.reserve(items_.size() - 1);
        for (std::size_t i = 0; i < items_.size(); ++i) {
            if (i == at) continue;
            kept.emplace_back(items_[i].first, std::move(items_[i].second));
            if (i > at) index_[items_[i].first] = i - 1;
        }
        items_.swap(kept);
        return true;
    }
    void clear() {
        items_.clear();
        index_.clear();
    }
    void reserve(std::size_t count) {
        items_.reserve(count);
        index_.reserve(static_cast<qsizetype>(count));
    }
    bool empty() const { return items_.empty(); }
    std::size_t size() const { return items_.size(); }
    auto begin() const { return items_.cbegin(); }
    auto end() const { return items_.cend(); }
    auto begin() { return items_.begin(); }
    auto end() { return items_.end(); }
    // Equal entries in the same order; the index follows from them.
    bool operator==(const OrderedMap& other) const { return items_ == other.items_; }

  private:
    std::vector<Item> items_;
    QHash<QString, std::size_t> index_;
};

struct AppConfig {
    QString autosave_root;
    int64_t interval_minutes = 3;
    int64_t keep_versions = 30;
    bool protect_fl_studio = true;
    bool protect_ableton_live = true;
    bool prompt_untitled_on_open = true;
    int64_t untitled_prompt_delay_seconds = 4;
    int64_t unknown_project_timeout_seconds = 30;
    bool version_backup = true;
    bool startup_with_windows = false;
    bool start_minimized = true;
    bool notifications = true;
    bool emergency_on_battery = true;
    QStringList watched_roots;
    QString update_manifest_url;
    bool check_updates = false;
    QString theme = QStringLiteral("system");
    int64_t max_backup_gb = 20;
    int64_t inactive_project_prompt_days = 30;
    QString notification_mode = QStringLiteral("all");
    bool first_run_complete = false;
    int64_t keyboard_idle_seconds = 2;
    int64_t retry_seconds = 15;
    bool zude_voro_untitled = false;
    QString emergency_fallback;

    bool operator==(const AppConfig&) const = default;

    // Every field in field order: exactly what config.json holds.
    Json to_dict() const;
    // Builds a record from a map read from a file, applying the loading
    // rules (migrations, clamps, fallbacks). Never throws: a value of the
    // wrong type leaves that field at its default.
    static AppConfig from_dict(const Json& data);
    // autosave_root trimmed; absent when that is empty.
    std::optional<std::filesystem::path> root_path() const;
};

struct CompletedProject {
    QString completed_at;  // local time, ISO 8601 to whole seconds
    QString final_backup;  // path of the FINAL copy
    int64_t kept_recent = 0;

    bool operator==(const CompletedProject&) const = default;
};

struct RuntimeState {
    OrderedMap<double> last_voro_by_daw;
    OrderedMap<QString> last_project_by_daw;
    OrderedMap<QString> last_backup_by_daw;
    OrderedMap<bool> possible_crash_by_daw;
    OrderedMap<CompletedProject> completed_projects;
    OrderedMap<double> project_last_seen;
    OrderedMap<double> completion_reminded_at;

    bool operator==(const RuntimeState&) const = default;

    Json to_dict() const;
    // Takes each map from its key (absent: empty). Entries whose value has
    // the wrong type are dropped; the rest of the file still loads.
    static RuntimeState from_dict(const Json& data);
};

struct RunningDaw {
    QString key;
    QString display_name;
    int64_t pid = 0;
    QString process_name;
    uint64_t window_handle = 0;  // 0: none
    QString window_title;
    QString extension;
    int instance_count = 1;
    bool is_foreground = false;
    bool privilege_mismatch = false;

    bool operator==(const RunningDaw&) const = default;
};

// "Made a whole number": a JSON integer as is, a fraction cut toward zero,
// booleans as 1/0, a text holding a (signed, blank-padded) whole decimal
// number; anything else gives nullopt.
std::optional<int64_t> json_whole_number(const Json& value);
// Truth value as the migration rules count it: false, 0, "", [], {} and null
// are false; anything else is true.
bool json_truthy(const Json& value);

}  // namespace nolu
