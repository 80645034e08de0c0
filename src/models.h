#pragma once
// The records that travel between the modules: the two DAW profiles, the
// user's settings (AppConfig), what must survive a restart (RuntimeState)
// and one detected DAW main window (RunningDaw).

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

// A small map that keeps insertion order (the state file preserves it).
// Lookups are linear: these maps hold a handful of DAWs or projects.
template <typename V>
class OrderedMap {
  public:
    using Item = std::pair<QString, V>;

    bool contains(const QString& key) const { return find(key) != nullptr; }
    const V* find(const QString& key) const {
        for (const auto& item : items_)
            if (item.first == key) return &item.second;
        return nullptr;
    }
    V* find(const QString& key) {
        for (auto& item : items_)
            if (item.first == key) return &item.second;
        return nullptr;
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
            items_.emplace_back(key, std::move(value));
        }
    }
    bool erase(const QString& key) {
        auto it = std::find_if(items_.begin(), items_.end(),
                               [&](const Item& item) { return item.first == key; });
        if (it == items_.end()) return false;
        items_.erase(it);
        return true;
    }
    void clear() { items_.clear(); }
    bool empty() const { return items_.empty(); }
    std::size_t size() const { return items_.size(); }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }
    auto begin() { return items_.begin(); }
    auto end() { return items_.end(); }
    bool operator==(const OrderedMap&) const = default;

  private:
    std::vector<Item> items_;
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
