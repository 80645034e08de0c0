/*
 * Defines the two DAW profiles and their key lookup, lenient JSON readers for whole numbers and
 * truth values, and the conversion of AppConfig and RuntimeState to and from JSON maps. Each
 * to_dict writes every field in a fixed order into an ordered map. Each from_dict starts from a
 * default record and overwrites a field only when the stored value has a usable type, then applies
 * migrations, clamps and whitelists. RuntimeState maps go out through map_to_json and come back
 * through each_entry, so the key order of the state file survives a load and save.
 */
#include "models.h"

#include <QRegularExpression>
#include <cmath>
#include <limits>

#include "logging_setup.h"
#include "regex_runtime.h"
#include "text_util.h"

namespace nolu {

// Fields follow DawProfile's order: key, display name, executable names, extension, folder name,
// untitled prefix.
const DawProfile FL_STUDIO{
    QStringLiteral("fl_studio"),
    QStringLiteral("FL Studio"),
    {QStringLiteral("FL64.exe"), QStringLiteral("FL.exe")},
    QStringLiteral(".flp"),
    QStringLiteral("FL Studio"),
    QStringLiteral("FL_Untitled"),
};

// Six executable names: Live 12 and Live 11, each in its Suite, Standard and Intro edition.
const DawProfile ABLETON_LIVE{
    QStringLiteral("ableton_live"),
    QStringLiteral("Ableton Live"),
    {QStringLiteral("Ableton Live 12 Suite.exe"), QStringLiteral("Ableton Live 12 Standard.exe"),
     QStringLiteral("Ableton Live 12 Intro.exe"), QStringLiteral("Ableton Live 11 Suite.exe"),
     QStringLiteral("Ableton Live 11 Standard.exe"), QStringLiteral("Ableton Live 11 Intro.exe")},
    QStringLiteral(".als"),
    QStringLiteral("Ableton Live"),
    QStringLiteral("Ableton_Untitled"),
};

const std::array<const DawProfile*, 2> DAW_PROFILES{&FL_STUDIO, &ABLETON_LIVE};

const DawProfile& profile_for_key(const QString& key) {
    // The comparison is exact and case-sensitive, so "FL_STUDIO", an empty key or a misspelling
    // all give ABLETON_LIVE.
    return key == FL_STUDIO.key ? FL_STUDIO : ABLETON_LIVE;
}

namespace {

// 9.2233720368547748e18 is the double nearest to the int64 limit and lies just above the largest
// int64, so casting anything at or beyond it would overflow; 1e19 gives the maximum and -1e19 the
// minimum.
int64_t saturate(double v) {
    if (v >= 9.2233720368547748e18) return std::numeric_limits<int64_t>::max();
    if (v <= -9.2233720368547748e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);  // truncates toward zero
}

}  // namespace

std::optional<int64_t> json_whole_number(const Json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    // Unsigned is tested before integer because the library's is_number_integer also holds for
    // unsigned values; 18446744073709551615 read as int64 would wrap to -1, so here it saturates
    // to the int64 maximum.
    if (value.is_number_unsigned()) {
        const auto u = value.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return std::numeric_limits<int64_t>::max();
        return static_cast<int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<int64_t>();
    // NaN and infinities give nullopt; 2.9 gives 2, -2.9 gives -2, and 1e300 saturates to the
    // maximum.
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!std::isfinite(d)) return std::nullopt;
        return saturate(std::trunc(d));
    }
    if (value.is_string()) {
        // Compiled once and shared by every call. After trimming, " 42 " and "+7" pass, while
        // "4.0", "1e3" and "" fail and give nullopt.
        static const QRegularExpression whole(QStringLiteral("^[+-]?[0-9]+$"));
        const QString text = from_utf8(value.get_ref<const std::string&>()).trimmed();
        if (!whole.match(text).hasMatch()) return std::nullopt;
        bool ok = false;
        const qlonglong parsed = text.toLongLong(&ok);
        if (ok) return parsed;
        // Too many digits for 64 bits: saturate in the direction of the sign.
        return text.startsWith(u'-') ? std::numeric_limits<int64_t>::min()
                                     : std::numeric_limits<int64_t>::max();
    }
    return std::nullopt;
}

bool json_truthy(const Json& value) {
    if (value.is_null()) return false;
    if (value.is_boolean()) return value.get<bool>();
    // Numbers are compared as doubles, so 0 and 0.0 are false and 0.5 is true.
    if (value.is_number()) return value.get<double>() != 0.0;
    if (value.is_string()) return !value.get_ref<const std::string&>().empty();
    return !value.empty();  // lists and maps
}

namespace {

// Field readers for settings without a rule of their own: a value of the
// wrong JSON type leaves the field at its default.
void read_text(const Json& data, const char* key, QString& field) {
    auto it = data.find(key);
    if (it != data.end() && it->is_string()) field = from_utf8(it->get_ref<const std::string&>());
}

// Numbers count as true when nonzero (2 gives true, 0 false); a string such as "true" or any other
// type leaves the default.
void read_bool(const Json& data, const char* key, bool& field) {
    auto it = data.find(key);
    if (it == data.end()) return;
    if (it->is_boolean())
        field = it->get<bool>();
    else if (it->is_number())
        field = it->get<double>() != 0.0;
}

// No range check happens here: "-5" stores -5 and "abc" keeps the default.
void read_whole(const Json& data, const char* key, int64_t& field) {
    auto it = data.find(key);
    if (it == data.end()) return;
    if (auto v = json_whole_number(*it)) field = *v;
}

// The whole list is replaced, not merged: ["a", 3] gives ["a"], and [] or [1] empties it; a
// non-list keeps the default.
void read_text_list(const Json& data, const char* key, QStringList& field) {
    auto it = data.find(key);
    if (it == data.end() || !it->is_array()) return;
    QStringList out;
    for (const auto& item : *it)
        if (item.is_string()) out.append(from_utf8(item.get_ref<const std::string&>()));
    field = out;
}

// "The stored value as text": null or empty means the fallback.
QString choice_text(const Json& data, const char* key, const QString& fallback) {
    auto it = data.find(key);
    if (it == data.end() || it->is_null()) return fallback;
    // A list or map never names a choice; it is not turned into text, since
    // that would walk the whole value, as deep as the file nests it.
    if (it->is_structured()) return fallback;
    QString text;
    if (it->is_string()) {
        text = from_utf8(it->get_ref<const std::string&>());
    } else {
        // Numbers and booleans become their JSON text, so true turns into "true", which the
        // callers' whitelists then reject.
        text = from_utf8(it->dump());
    }
    text = lower_root(text.trimmed());
    // A blank value such as "   " gives the fallback.
    return text.isEmpty() ? fallback : text;
}

// A missing key and an unusable value both give nullopt, so each caller's value_or or else branch
// treats them alike.
std::optional<int64_t> whole_at(const Json& data, const char* key) {
    auto it = data.find(key);
    if (it == data.end()) return std::nullopt;
    return json_whole_number(*it);
}

// Callers pass constant bounds with lo at most hi.
int64_t clamp64(int64_t v, int64_t lo, int64_t hi) {
    return std::min(std::max(v, lo), hi);
}

}  // namespace

Json AppConfig::to_dict() const {
    Json roots = Json::array();
    for (const auto& r : watched_roots) roots.push_back(to_utf8(r));
    // The map is ordered, so the order of these assignments is the key order written to the file.
    Json d = Json::object();
    d["autosave_root"] = to_utf8(autosave_root);
    d["interval_minutes"] = interval_minutes;
    d["keep_versions"] = keep_versions;
    d["protect_fl_studio"] = protect_fl_studio;
    d["protect_ableton_live"] = protect_ableton_live;
    d["prompt_untitled_on_open"] = prompt_untitled_on_open;
    d["untitled_prompt_delay_seconds"] = untitled_prompt_delay_seconds;
    d["unknown_project_timeout_seconds"] = unknown_project_timeout_seconds;
    d["version_backup"] = version_backup;
    d["startup_with_windows"] = startup_with_windows;
    d["start_minimized"] = start_minimized;
    d["notifications"] = notifications;
    d["emergency_on_battery"] = emergency_on_battery;
    d["watched_roots"] = std::move(roots);
    d["update_manifest_url"] = to_utf8(update_manifest_url);
    d["check_updates"] = check_updates;
    d["theme"] = to_utf8(theme);
    d["max_backup_gb"] = max_backup_gb;
    d["inactive_project_prompt_days"] = inactive_project_prompt_days;
    d["notification_mode"] = to_utf8(notification_mode);
    d["first_run_complete"] = first_run_complete;
    d["keyboard_idle_seconds"] = keyboard_idle_seconds;
    d["retry_seconds"] = retry_seconds;
    d["zude_voro_untitled"] = zude_voro_untitled;
    d["emergency_fallback"] = to_utf8(emergency_fallback);
    return d;
}

AppConfig AppConfig::from_dict(const Json& data) {
    AppConfig c;
    // A list, null or any other non-object gives an all-default record.
    if (!data.is_object()) return c;

    // Older files. The map itself is read, never copied: a copy would walk
    // every value the file holds, however deep.
    const char* idle_key = !data.contains("keyboard_idle_seconds") && data.contains("idle_seconds")
                               ? "idle_seconds"
                               : "keyboard_idle_seconds";

    read_text(data, "autosave_root", c.autosave_root);
    read_whole(data, "interval_minutes", c.interval_minutes);
    read_whole(data, "keep_versions", c.keep_versions);
    read_bool(data, "protect_fl_studio", c.protect_fl_studio);
    read_bool(data, "protect_ableton_live", c.protect_ableton_live);
    // Migration only when the new key is absent and the old one present; the old value is taken by
    // json_truthy, so "no" counts as true and 0 as false.
    if (!data.contains("prompt_untitled_on_open") && data.contains("zude_voro_untitled"))
        c.prompt_untitled_on_open = json_truthy(data.at("zude_voro_untitled"));
    else
        read_bool(data, "prompt_untitled_on_open", c.prompt_untitled_on_open);
    read_bool(data, "version_backup", c.version_backup);
    read_bool(data, "startup_with_windows", c.startup_with_windows);
    read_bool(data, "start_minimized", c.start_minimized);
    read_bool(data, "notifications", c.notifications);
    read_bool(data, "emergency_on_battery", c.emergency_on_battery);
    read_text_list(data, "watched_roots", c.watched_roots);
    read_text(data, "update_manifest_url", c.update_manifest_url);
    read_bool(data, "check_updates", c.check_updates);
    read_bool(data, "first_run_complete", c.first_run_complete);
    // idle_key reads the old "idle_seconds" only when the new key is missing; with both present
    // the new key wins.
    read_whole(data, idle_key, c.keyboard_idle_seconds);
    read_whole(data, "retry_seconds", c.retry_seconds);
    read_text(data, "emergency_fallback", c.emergency_fallback);

    // The earlier product's default folders are not kept: the first-run
    // dialog asks again.
    if (c.autosave_root.contains(QStringLiteral("NOLU Velmar"), Qt::CaseInsensitive)) {
        c.autosave_root.clear();
        c.first_run_complete = false;
    }
    // Whatever the file holds, a loaded record has this false; the stored value matters only as
    // the migration source above.
    c.zude_voro_untitled = false;

    {
        // Missing, unusable, 30 or more, or 0 or less all become 4; the rest are clamped to 2..10,
        // so 1 gives 2, 15 gives 10, 30 gives 4 and -3 gives 4.
        int64_t v = whole_at(data, "untitled_prompt_delay_seconds").value_or(4);
        if (v >= 30 || v <= 0) v = 4;
        c.untitled_prompt_delay_seconds = clamp64(v, 2, 10);
    }
    // Default 30, clamped to 10..120: 5 gives 10, 500 gives 120, "abc" gives 30.
    c.unknown_project_timeout_seconds =
        clamp64(whole_at(data, "unknown_project_timeout_seconds").value_or(30), 10, 120);

    c.theme = choice_text(data, "theme", QStringLiteral("system"));
    // Any other text, including a number or boolean turned into text, falls back to "system".
    if (c.theme != u"dark" && c.theme != u"light" && c.theme != u"system")
        c.theme = QStringLiteral("system");

    // Absent or unusable gives 20; otherwise clamped to 1..10000, so 0 gives 1.
    if (auto v = whole_at(data, "max_backup_gb"))
        c.max_backup_gb = clamp64(*v, 1, 10000);
    else
        c.max_backup_gb = 20;
    // Absent or unusable gives 30; otherwise clamped to 1..3650 days.
    if (auto v = whole_at(data, "inactive_project_prompt_days"))
        c.inactive_project_prompt_days = clamp64(*v, 1, 3650);
    else
        c.inactive_project_prompt_days = 30;

    c.notification_mode = choice_text(data, "notification_mode", QStringLiteral("all"));
    // Anything but the three known modes falls back to "all".
    if (c.notification_mode != u"all" && c.notification_mode != u"none" &&
        c.notification_mode != u"errors")
        c.notification_mode = QStringLiteral("all");
    return c;
}

std::optional<std::filesystem::path> AppConfig::root_path() const {
    // A root of only spaces counts as unset.
    const QString trimmed = autosave_root.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return to_path(trimmed);
}

// ---------------------------------------------------------------------------

namespace {

template <typename V, typename Fn>
Json map_to_json(const OrderedMap<V>& map, Fn&& convert) {
    // The keys are distinct already. Appended directly, since the JSON
    // map's own insert walks every earlier key to find a duplicate.
    Json out = Json::object();
    // For ordered_json the object type is the library's ordered_map, a vector of pairs, so
    // emplace_back appends in the OrderedMap's own order; this relies on OrderedMap's keys being
    // unique.
    auto& entries = out.get_ref<Json::object_t&>();
    entries.reserve(map.size());
    for (const auto& [key, value] : map) entries.emplace_back(to_utf8(key), convert(value));
    return out;
}

// Calls `take(key, value)` for each entry of the object at `name`; anything
// that is not an object gives nothing.
template <typename Fn>
void each_entry(const Json& data, const char* name, Fn&& take) {
    auto it = data.find(name);
    // A missing key, a list or a scalar in place of the map loads as an empty map.
    if (it == data.end() || !it->is_object()) return;
    for (auto entry = it->begin(); entry != it->end(); ++entry)
        take(from_utf8(entry.key()), entry.value());
}

std::optional<double> as_epoch_seconds(const Json& value) {
    // Numbers are taken as is; strings are trimmed and parsed, so "1700000000.5" is accepted and
    // "abc" or a non-finite result gives nullopt.
    if (value.is_number()) return value.get<double>();
    if (value.is_string()) {
        bool ok = false;
        const double d = from_utf8(value.get_ref<const std::string&>()).trimmed().toDouble(&ok);
        if (ok && std::isfinite(d)) return d;
    }
    return std::nullopt;
}

}  // namespace

Json RuntimeState::to_dict() const {
    // Doubles and booleans pass through unchanged; QString values go out as UTF-8.
    auto same = [](const auto& v) { return v; };
    auto text = [](const QString& v) { return to_utf8(v); };
    Json d = Json::object();
    d["last_voro_by_daw"] = map_to_json(last_voro_by_daw, same);
    d["last_project_by_daw"] = map_to_json(last_project_by_daw, text);
    d["last_backup_by_daw"] = map_to_json(last_backup_by_daw, text);
    d["possible_crash_by_daw"] = map_to_json(possible_crash_by_daw, same);
    d["completed_projects"] = map_to_json(completed_projects, [](const CompletedProject& p) {
        // Every record writes all three fields, whether they are empty or not.
        Json r = Json::object();
        r["completed_at"] = to_utf8(p.completed_at);
        r["final_backup"] = to_utf8(p.final_backup);
        r["kept_recent"] = p.kept_recent;
        return r;
    });
    d["project_last_seen"] = map_to_json(project_last_seen, same);
    d["completion_reminded_at"] = map_to_json(completion_reminded_at, same);
    return d;
}

RuntimeState RuntimeState::from_dict(const Json& data) {
    RuntimeState s;
    if (!data.is_object()) return s;
    each_entry(data, "last_voro_by_daw", [&](const QString& k, const Json& v) {
        // Only JSON numbers are kept here; a string such as "12" is dropped, unlike
        // project_last_seen, which also accepts numeric strings.
        if (v.is_number()) s.last_voro_by_daw.set(k, v.get<double>());
    });
    each_entry(data, "last_project_by_daw", [&](const QString& k, const Json& v) {
        if (v.is_string()) s.last_project_by_daw.set(k, from_utf8(v.get_ref<const std::string&>()));
    });
    each_entry(data, "last_backup_by_daw", [&](const QString& k, const Json& v) {
        if (v.is_string()) s.last_backup_by_daw.set(k, from_utf8(v.get_ref<const std::string&>()));
    });
    each_entry(data, "possible_crash_by_daw", [&](const QString& k, const Json& v) {
        // Only real booleans are kept; 1 or "true" drops the entry.
        if (v.is_boolean()) s.possible_crash_by_daw.set(k, v.get<bool>());
    });
    each_entry(data, "completed_projects", [&](const QString& k, const Json& v) {
        CompletedProject p;
        if (!v.is_object()) {
            // Dropping the entry would un-complete the project, and the
            // engine would start saving a project the user has finished.
            app_logger().warning(
                QStringLiteral("state.json: completed_projects entry for %1 is not a record; "
                               "the project stays marked as completed")
                    .arg(k));
            // The entry is kept with empty times and paths and kept_recent 0, and one warning is
            // logged for each such key.
            s.completed_projects.set(k, p);
            return;
        }
        if (auto it = v.find("completed_at"); it != v.end() && it->is_string())
            p.completed_at = from_utf8(it->get_ref<const std::string&>());
        if (auto it = v.find("final_backup"); it != v.end() && it->is_string())
            p.final_backup = from_utf8(it->get_ref<const std::string&>());
        if (auto it = v.find("kept_recent"); it != v.end())
            p.kept_recent = json_whole_number(*it).value_or(0);
        s.completed_projects.set(k, p);
    });
    each_entry(data, "project_last_seen", [&](const QString& k, const Json& v) {
        if (auto d = as_epoch_seconds(v)) s.project_last_seen.set(k, *d);
    });
    each_entry(data, "completion_reminded_at", [&](const QString& k, const Json& v) {
        if (auto d = as_epoch_seconds(v)) s.completion_reminded_at.set(k, *d);
    });
    return s;
}

}  // namespace nolu
