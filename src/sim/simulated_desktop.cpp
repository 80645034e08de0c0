/*
 * A scriptable in-memory desktop for tests. It holds processes, windows with Win32 menus, UI
 * Automation element trees, process and token handles, Run-key values, shell opens and shutdown
 * block reasons. All of this state lives in one Impl, guarded by a single mutex. Tests build and
 * change that state through the scripting methods, and the code under test calls the WinApi-style
 * methods. Those calls go into an Action log, and notable happenings go into a timestamped text
 * history. Simulated DAW reactions (saves, save dialogs, closes) are queued as events with due
 * times. A FakeClock listener fires them in due order, outside the lock, as the clock advances.
 */
#include "sim/simulated_desktop.h"

#include <QStringList>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

#include "sim/file_times.h"
#include "text_util.h"

namespace nolu::sim {

using win::Hmenu;
using win::Hwnd;
using win::Pid;
using win::UiaElement;
using win::UiaError;

namespace {

// A live automation element built from a UiaNode description.
struct Node {
    UiaNode desc;  // children/popup descriptions kept for opening menus
    Hwnd window = 0;
    // The window's root element has no description of its own; its type, name, class and enabled
    // state come from the owning Window's WindowSpec.
    bool is_root = false;
    // Cleared by kill_tree when the window is destroyed or its tree is replaced. resolve then
    // rejects the node, so elements a caller still holds fail like stale UIA elements.
    bool alive = true;
    QString value;
    // Tells an explicitly set value, even an empty one, apart from one never set. dialog_text,
    // control_value and uia_window_text depend on this.
    bool value_set = false;
    // The hwnd of the menu window this node opened, or 0. open_popup skips reopening while that
    // window lives, and destroy resets it through the popup's opener.
    Hwnd open_popup = 0;
    std::vector<std::shared_ptr<Node>> children;
};

// One simulated top-level window, dialog or opened menu. Destroyed windows stay in the map marked
// dead, so their handles keep resolving through window() and require_window.
struct Window {
    Hwnd hwnd = 0;
    Pid pid = 0;
    WindowSpec desc;
    bool alive = true;
    // A handle into Impl::menus, or 0 when the window has no menu bar.
    Hmenu menu = 0;
    std::shared_ptr<Node> root;
    Hwnd owner = 0;  // dialogs and opened menus
    bool is_dialog = false;
    bool is_popup = false;
    std::weak_ptr<Node> opener;  // the element that opened this menu
    DialogSpec dialog;
    // Counts the successful write_project calls. The next one appends "save <saves + 1>".
    int saves = 0;
    // Blocks a second save dialog from being scheduled while one is pending or open. destroy
    // clears it when the dialog goes away.
    bool dialog_pending = false;
    // Menu windows opened from this window's elements. They are destroyed with the window, or when
    // a command is run from one of them.
    std::vector<Hwnd> popups;
};

// A dead process stays in the map, so lookups by pid still find its spec.
struct Process {
    ProcessSpec desc;
    bool alive = true;
};

struct MenuEntry {
    QString label;
    // Stays MENU_NO_COMMAND for entries that open a submenu; sub is then nonzero.
    int64_t id = win::MENU_NO_COMMAND;
    Hmenu sub = 0;
};

struct HandleInfo {
    // token is true for handles made by open_process_token; pid is the process either kind of
    // handle refers to.
    bool token = false;
    Pid pid = 0;
};

struct Event {
    std::int64_t due = 0;  // monotonic nanoseconds
    // A tie-breaker: events due at the same nanosecond fire in the order they were scheduled.
    uint64_t seq = 0;
    std::function<void()> fn;
};

using Deferred = std::vector<std::function<void()>>;

// The pattern bit an action needs, the kind it is logged as, and the name used in the error when
// the bit is absent.
struct ActionKindInfo {
    unsigned pattern;
    Action::Kind kind;
    const char* missing;
};

// Runs element callbacks collected under the lock, once the lock is released, so they may call
// back into the desktop.
void run_all(const Deferred& deferred) {
    for (const auto& fn : deferred) fn();
}

// Removes every '*', the dirty marker mark_dirty inserts. For example, "Song* - App" becomes "Song
// - App".
QString strip_marker(QString title) {
    return title.remove(QLatin1Char('*'));
}

// Menu labels as the Win32 backend matches them: no mnemonic markers, no
// accelerator column, letter case ignored.
QString menu_label_key(QString label) {
    // For example, "&Save\tCtrl+S" loses '&', is cut at the tab and is case-folded to "save".
    label.remove(QLatin1Char('&'));
    const qsizetype tab = label.indexOf(QLatin1Char('\t'));
    if (tab >= 0) label.truncate(tab);
    return label.trimmed().toCaseFolded();
}

// Turns seconds since the Unix epoch into a file_clock time. It is used only when set_file_time
// throws.
std::filesystem::file_time_type file_time_from_wall(double wall) {
    using namespace std::chrono;
    const auto since_epoch = duration_cast<system_clock::duration>(duration<double>(wall));
    return file_clock::from_sys(system_clock::time_point(since_epoch));
}

}  // namespace

QString Action::describe() const {
    // The array is indexed by static_cast<int>(kind), so its order must follow the Action::Kind
    // enumerators.
    static const char* names[] = {"send",
                                  "post",
                                  "menu_select",
                                  "uia_invoke",
                                  "uia_expand",
                                  "uia_set_value",
                                  "uia_legacy_action",
                                  "uia_client_invoke",
                                  "uia_client_set_edit_text",
                                  "uia_client_set_text",
                                  "registry_write",
                                  "registry_delete",
                                  "shell_open"};
    // For example, a post to hwnd 0x10010 starts "post hwnd=0x10010".
    QString text = QStringLiteral("%1 hwnd=0x%2")
                       .arg(QString::fromLatin1(names[static_cast<int>(kind)]))
                       .arg(hwnd, 0, 16);
    if (kind == Kind::send || kind == Kind::post) {
        text += QStringLiteral(" msg=0x%1 wparam=0x%2 lparam=0x%3")
                    .arg(msg, 0, 16)
                    .arg(wparam, 0, 16)
                    .arg(static_cast<qulonglong>(lparam), 0, 16);
    }
    if (!detail.isEmpty()) text += QStringLiteral(" \"%1\"").arg(detail);
    if (!succeeded) text += QStringLiteral(" (failed)");
    return text;
}

// ---- state ------------------------------------------------------------------------

struct SimulatedDesktop::Impl {
    // Only a reference is kept, so the clock must outlive the desktop; the destructor removes the
    // listener registered on it.
    explicit Impl(FakeClock& c) : clock(c) {}

    FakeClock& clock;
    int listener_id = 0;
    // Guards every field below. It is mutable so the const accessors can lock it. It is not
    // recursive, which is why callbacks run after it is released.
    mutable std::mutex mutex;

    // Only reported back by is_windows.
    bool windows_mode = true;
    std::map<Pid, Process> processes;
    // Keeps insertion order for processes(); the map itself is ordered by pid.
    std::vector<Pid> process_order;
    bool process_list_fails = false;
    std::map<Hwnd, Window> windows;
    // Creation order of every window ever made. Entries are never removed, so readers skip dead
    // ones.
    std::vector<Hwnd> window_order;
    std::map<Hmenu, std::vector<MenuEntry>> menus;
    // Open process and token handles. close_handle erases them, and open_handle_count lets tests
    // check that none leak.
    std::map<win::Handle, HandleInfo> handles;
    // allocate_pid refuses this value and steps past it, so no simulated process shares the
    // program's own pid.
    Pid own_pid = 4242;
    bool own_elevated = false;
    bool own_readable = true;
    Hwnd foreground = 0;
    std::optional<uint8_t> ac_line = win::AC_LINE_ONLINE;
    bool run_key_exists = true;
    bool registry_denied = false;
    std::map<QString, QString> run;
    std::optional<int64_t> theme;
    bool shell_fails = false;
    std::vector<std::filesystem::path> shell;
    // Each create and each destroy appends an entry, so the list is a history of calls, not the
    // current state.
    std::vector<BlockReason> block_reasons;
    // log holds structured Actions for calls made by the code under test; history holds prose
    // notes of what the simulated apps did.
    std::vector<Action> log;
    std::vector<QString> history;
    std::vector<Event> events;
    uint64_t next_seq = 1;
    // Automatic pids start here and advance by 4: 1000, 1004, 1008 and so on.
    Pid next_pid = 1000;
    // Window handles advance by 0x10 from here: 0x10010, 0x10020 and so on.
    Hwnd next_hwnd = 0x10010;
    Hmenu next_menu = 0x9001;
    win::Handle next_handle = 0x200;

    // ---- helpers; all expect the mutex to be held ----

    double now() const { return clock.monotonic(); }

    // Prefixed with the monotonic time to two decimals; at 3.456 s a line starts "[3.46]".
    void note(const QString& line) {
        history.push_back(QStringLiteral("[%1] %2").arg(now(), 0, 'f', 2).arg(line));
    }

    void record(Action action) {
        // The timestamp is overwritten here, so callers pass 0.0.
        action.at = now();
        log.push_back(std::move(action));
    }

    // Due times are the clock's own nanoseconds, so an event due at the
    // instant a driven clock stops at is never a rounding error early.
    std::int64_t due_after(double delay) const {
        // A negative delay is clamped to zero; such an event is due now and fires on the next
        // listener pass.
        return clock.monotonic_ns() + FakeClock::to_ns(std::max(0.0, delay));
    }
    // Returns the due time; the listener removes and runs the event once the clock reaches it.
    std::int64_t schedule(double delay, std::function<void()> fn) {
        const std::int64_t due = due_after(delay);
        events.push_back(Event{due, next_seq++, std::move(fn)});
        return due;
    }
    // Events fire when the clock has passed their due time, possibly by a
    // whole sleep; what they stamp on files is the wall time they were due at.
    double wall_at(std::int64_t due) const {
        // For example, an event due at 5.0 s firing at 5.3 s, with the wall clock at 1000.3, gets
        // 1000.0.
        const std::int64_t late = std::max<std::int64_t>(0, clock.monotonic_ns() - due);
        return clock.wall() - static_cast<double>(late) / 1e9;
    }

    // Returns dead windows too. alive_window filters them, and require_window throws only for
    // handles never created.
    Window* window(Hwnd hwnd) {
        auto it = windows.find(hwnd);
        return it == windows.end() ? nullptr : &it->second;
    }
    Window* alive_window(Hwnd hwnd) {
        Window* w = window(hwnd);
        return w && w->alive ? w : nullptr;
    }
    Window& require_window(Hwnd hwnd) {
        Window* w = window(hwnd);
        if (!w) throw std::invalid_argument("no such simulated window");
        return *w;
    }
    Process* process(Pid pid) {
        auto it = processes.find(pid);
        return it == processes.end() ? nullptr : &it->second;
    }

    // A requested pid is used as is unless it is taken or is own_pid. Otherwise the next free
    // counter value is chosen; with 1000 already added explicitly, the first automatic pid is
    // 1004.
    Pid allocate_pid(Pid wanted) {
        if (wanted != 0) {
            if (processes.count(wanted) || wanted == own_pid)
                throw std::invalid_argument("simulated process id already in use");
            return wanted;
        }
        while (processes.count(next_pid) || next_pid == own_pid) next_pid += 4;
        const Pid pid = next_pid;
        next_pid += 4;
        return pid;
    }

    // -- menus --
    Hmenu build_menu(const std::vector<MenuItem>& items) {
        const Hmenu handle = next_menu++;
        std::vector<MenuEntry> entries;
        for (const MenuItem& item : items) {
            MenuEntry entry{item.label, item.id, 0};
            if (!item.submenu.empty()) {
                entry.sub = build_menu(item.submenu);
                entry.id = win::MENU_NO_COMMAND;
            }
            entries.push_back(entry);
        }
        menus[handle] = std::move(entries);
        return handle;
    }
    void drop_menu(Hmenu handle) {
        auto it = menus.find(handle);
        if (it == menus.end()) return;
        // The entries are moved out before the erase, then submenus are freed recursively. An
        // unknown handle is ignored.
        std::vector<MenuEntry> entries = std::move(it->second);
        menus.erase(it);
        for (const MenuEntry& e : entries)
            if (e.sub) drop_menu(e.sub);
    }
    // Returns null for an unknown menu or an out-of-range position; the WinApi menu queries turn
    // that into their failure values.
    const MenuEntry* menu_entry(Hmenu handle, int position) {
        auto it = menus.find(handle);
        if (it == menus.end() || position < 0 || position >= static_cast<int>(it->second.size()))
            return nullptr;
        return &it->second[static_cast<std::size_t>(position)];
    }

    // -- automation trees --
    std::shared_ptr<Node> build_node(const UiaNode& desc, Hwnd hwnd) {
        auto node = std::make_shared<Node>();
        node->desc = desc;
        node->window = hwnd;
        for (const UiaNode& child : desc.children)
            node->children.push_back(build_node(child, hwnd));
        return node;
    }
    // The root gets no description; callers read its properties from the Window's spec instead.
    std::shared_ptr<Node> build_root(Hwnd hwnd, const std::vector<UiaNode>& children) {
        auto root = std::make_shared<Node>();
        root->window = hwnd;
        root->is_root = true;
        for (const UiaNode& child : children) root->children.push_back(build_node(child, hwnd));
        return root;
    }
    // Nodes are only marked, not freed. UiaElements holding them keep them in memory, but resolve
    // rejects them.
    static void kill_tree(const std::shared_ptr<Node>& node) {
        if (!node) return;
        node->alive = false;
        for (const auto& child : node->children) kill_tree(child);
    }
    // A pre-order walk. An empty type matches everything, and include_self applies only to the
    // starting node; descendants are always tested. A root's type comes from the window's
    // control_type.
    static void collect(const std::shared_ptr<Node>& node, const QString& type, bool include_self,
                        std::vector<std::shared_ptr<Node>>& out, const Window& w) {
        if (include_self) {
            const QString own = node->is_root ? w.desc.control_type : node->desc.control_type;
            if (type.isEmpty() || own == type) out.push_back(node);
        }
        for (const auto& child : node->children) collect(child, type, true, out, w);
    }

    // Resolves an element handed in by a caller; throws like a UIA client does
    // for stale or foreign elements.
    std::pair<std::shared_ptr<Node>, Window*> resolve(const UiaElement& element) {
        if (!element.valid()) throw UiaError("null automation element");
        // The element's reference is taken to be a Node made by this desktop.
        auto node = std::static_pointer_cast<Node>(element.ref());
        Window* w = window(node->window);
        if (!w || !w->alive || !node->alive) throw UiaError("element not available");
        // Any element of a hung window fails, not just its root.
        if (w->desc.messages == MessageMode::hung) throw UiaError("the window is not responding");
        return {node, w};
    }
    std::pair<std::shared_ptr<Node>, Window*> resolve_readable(const UiaElement& element) {
        auto found = resolve(element);
        // A root's readability follows the window's reads_fail; other nodes use their own
        // unreadable flag.
        const bool unreadable =
            found.first->is_root ? found.second->desc.reads_fail : found.first->desc.unreadable;
        if (unreadable) throw UiaError("property not readable");
        return found;
    }

    // -- windows --
    Hwnd create_window(Pid pid, const WindowSpec& desc) {
        const Hwnd hwnd = next_hwnd;
        next_hwnd += 0x10;
        Window w;
        w.hwnd = hwnd;
        w.pid = pid;
        w.desc = desc;
        // A menu is built only for a non-empty description, but every window gets an element root.
        w.menu = desc.menu.empty() ? 0 : build_menu(desc.menu);
        w.root = build_root(hwnd, desc.uia);
        windows[hwnd] = std::move(w);
        window_order.push_back(hwnd);
        return hwnd;
    }

    // The alive check at the top makes repeat calls and mutual owner links end. Teardown order:
    // mark dead, kill the tree, free the menu, drop the foreground, then take popups and owned
    // windows down.
    void destroy(Hwnd hwnd) {
        Window* w = alive_window(hwnd);
        if (!w) return;
        w->alive = false;
        kill_tree(w->root);
        if (w->menu) drop_menu(w->menu);
        w->menu = 0;
        if (foreground == hwnd) foreground = 0;
        const Hwnd owner = w->owner;
        const bool was_dialog = w->is_dialog;
        const bool was_popup = w->is_popup;
        const std::weak_ptr<Node> opener = w->opener;
        // The popup list is copied and cleared first, because each popup's destroy erases itself
        // from this window's list.
        const std::vector<Hwnd> popups = w->popups;
        w->popups.clear();
        for (Hwnd popup : popups) destroy(popup);
        // Dialogs and menus owned by this window go with it.
        for (Hwnd other : window_order) {
            Window* o = alive_window(other);
            if (o && o->owner == hwnd) destroy(other);
        }
        if (Window* ow = alive_window(owner)) {
            if (was_dialog) {
                // Only modal dialogs disabled their owner in open_dialog, so only they re-enable
                // it. Any dialog's end lets the owner open a new one.
                if (windows[hwnd].dialog.modal) ow->desc.enabled = true;
                ow->dialog_pending = false;
            }
            if (was_popup) std::erase(ow->popups, hwnd);
        }
        // This lets the opening element open a fresh menu next time.
        if (auto node = opener.lock()) node->open_popup = 0;
    }

    // Only a live process is ended, so a second call does nothing. Its windows are destroyed in
    // creation order.
    void end_process(Pid pid) {
        Process* p = process(pid);
        if (!p || !p->alive) return;
        p->alive = false;
        for (Hwnd hwnd : window_order) {
            Window* w = alive_window(hwnd);
            if (w && w->pid == pid) destroy(hwnd);
        }
        note(QStringLiteral("process %1 ended").arg(pid));
    }

    // The window that receives commands for an element's window: a menu
    // window forwards to the window that opened it.
    Hwnd command_target(Hwnd hwnd) {
        Window* w = window(hwnd);
        while (w && w->is_popup && w->owner) w = window(w->owner);
        return w ? w->hwnd : 0;
    }

    void close_popups(Hwnd target) {
        Window* w = alive_window(target);
        if (!w) return;
        // Copied because each destroy erases the popup from this same list.
        const std::vector<Hwnd> popups = w->popups;
        for (Hwnd popup : popups) destroy(popup);
    }

    // -- DAW behaviour --
    void begin_save(Hwnd hwnd, const QString& why) {
        Window* w = alive_window(hwnd);
        if (!w) return;
        if (w->is_dialog || w->is_popup) return;
        switch (w->desc.on_save) {
            case SaveReaction::nothing:
                note(QStringLiteral("0x%1 ignored save (%2)").arg(hwnd, 0, 16).arg(why));
                return;
            case SaveReaction::clear_marker:
                note(QStringLiteral("0x%1 save (%2): will only clear its marker")
                         .arg(hwnd, 0, 16)
                         .arg(why));
                schedule(w->desc.save_delay, [this, hwnd] {
                    std::lock_guard lock(mutex);
                    if (Window* x = alive_window(hwnd)) {
                        x->desc.title = strip_marker(x->desc.title);
                        note(QStringLiteral("0x%1 cleared its marker").arg(hwnd, 0, 16));
                    }
                });
                return;
            case SaveReaction::write:
                break;
        }
        // A window with no project path asks for one through a dialog after save_delay.
        // dialog_pending suppresses duplicate requests until that dialog is destroyed.
        if (!w->desc.project) {
            if (w->dialog_pending) return;
            w->dialog_pending = true;
            note(QStringLiteral("0x%1 save (%2): never saved, dialog follows")
                     .arg(hwnd, 0, 16)
                     .arg(why));
            schedule(w->desc.save_delay, [this, hwnd] {
                std::lock_guard lock(mutex);
                open_dialog(hwnd);
            });
            return;
        }
        note(QStringLiteral("0x%1 save (%2)").arg(hwnd, 0, 16).arg(why));
        // The due time is captured so the write is stamped with the wall time it was due, not the
        // later moment the clock reached it.
        const std::int64_t due = due_after(w->desc.save_delay);
        schedule(w->desc.save_delay, [this, hwnd, due] {
            std::lock_guard lock(mutex);
            Window* x = alive_window(hwnd);
            // Checked again, as the window may have closed or lost its project path before the
            // event fired.
            if (!x || !x->desc.project) return;
            write_project(*x, *x->desc.project, wall_at(due));
        });
    }

    // Reads the current contents, starts them with a header when the file is missing or empty, and
    // appends a save line. The first save of a new file writes "NOLU simulated project\nsave 1\n".
    // Returns false only if the file cannot be opened for writing; a failure to set the time falls
    // back to std::filesystem.
    bool write_project(Window& w, const std::filesystem::path& path, double wall_time) {
        std::error_code ec;
        std::string bytes;
        {
            std::ifstream in(path, std::ios::binary);
            if (in) {
                std::ostringstream old;
                old << in.rdbuf();
                bytes = old.str();
            }
        }
        if (bytes.empty()) bytes = "NOLU simulated project\n";
        bytes += "save " + std::to_string(w.saves + 1) + "\n";
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            if (!out) {
                note(QStringLiteral("0x%1 could not write %2")
                         .arg(w.hwnd, 0, 16)
                         .arg(to_qstring(path)));
                return false;
            }
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        // Through the test helper: std::filesystem sets whole seconds only on
        // Windows, and the engine tells saves apart by finer times.
        try {
            // For example, wall time 1000.25 gives 1000 seconds and 250000000 nanoseconds.
            const double whole = std::floor(wall_time);
            set_file_time(path, static_cast<std::int64_t>(whole),
                                static_cast<long>(std::llround((wall_time - whole) * 1e9)));
        } catch (const std::exception&) {
            // Errors from this fallback are kept in ec and otherwise ignored.
            std::filesystem::last_write_time(path, file_time_from_wall(wall_time), ec);
        }
        ++w.saves;
        // Each successful write clears the dirty marker from the title.
        w.desc.title = strip_marker(w.desc.title);
        note(QStringLiteral("0x%1 wrote %2").arg(w.hwnd, 0, 16).arg(to_qstring(path)));
        return true;
    }

    // Controls given in the DialogSpec replace the default edit and two buttons entirely. The
    // dialog joins the owner's process and records its owner. A modal dialog disables the owner
    // until destroy re-enables it.
    void open_dialog(Hwnd owner_hwnd) {
        Window* owner = alive_window(owner_hwnd);
        if (!owner) return;
        const DialogSpec desc = owner->desc.dialog;
        const bool folder = desc.kind == DialogSpec::Kind::folder;
        WindowSpec ws;
        ws.title = !desc.title.isEmpty() ? desc.title
                   : folder              ? QStringLiteral("Select Folder")
                                         : QStringLiteral("Voro As");
        ws.class_name = desc.class_name;
        ws.uia = desc.controls;
        if (ws.uia.empty()) {
            if (folder) {
                ws.uia = {
                    uia::edit(QStringLiteral("Address"), QStringLiteral("41477"),
                              DialogRole::folder),
                    uia::button(QStringLiteral("Select Folder"), QStringLiteral("1"),
                                DialogRole::confirm),
                    uia::button(QStringLiteral("Cancel"), QStringLiteral("2"), DialogRole::cancel)};
            } else {
                ws.uia = {
                    uia::edit(QStringLiteral("File name:"), QStringLiteral("1001"),
                              DialogRole::file_name),
                    uia::button(QStringLiteral("Voro"), QStringLiteral("1"), DialogRole::confirm),
                    uia::button(QStringLiteral("Cancel"), QStringLiteral("2"), DialogRole::cancel)};
            }
        }
        const Pid pid = owner->pid;
        const Hwnd hwnd = create_window(pid, ws);
        // The dialog is fetched from the map again, since create_window only returns its handle.
        Window& dialog = windows[hwnd];
        dialog.is_dialog = true;
        dialog.owner = owner_hwnd;
        dialog.dialog = desc;
        Window& o = windows[owner_hwnd];
        if (desc.modal) o.desc.enabled = false;
        o.dialog_pending = true;
        note(QStringLiteral("0x%1 opened dialog 0x%2 \"%3\"")
                 .arg(owner_hwnd, 0, 16)
                 .arg(hwnd, 0, 16)
                 .arg(ws.title));
    }

    // Prefers a node with the wanted role whose value was set, even to empty. Failing that, it
    // takes the first edit holding a non-empty set value, in tree order. It returns empty when
    // nothing was set.
    QString dialog_text(const Window& dialog, DialogRole wanted) {
        std::vector<std::shared_ptr<Node>> all;
        collect(dialog.root, QString(), false, all, dialog);
        for (const auto& node : all)
            if (node->desc.role == wanted && node->value_set) return node->value;
        for (const auto& node : all)
            if (node->desc.control_type == QLatin1String(win::UIA_EDIT) && node->value_set &&
                !node->value.isEmpty())
                return node->value;
        return {};
    }

    // A file dialog needs a non-empty absolute path whose parent directory exists. A folder dialog
    // needs an existing absolute folder, and the file name is desc.file_name or the folder's name
    // plus desc.extension. For example, "/work/Song" with ".abc" gives "/work/Song/Song.abc". On
    // refusal the dialog stays open and nothing is scheduled.
    void confirm_dialog(Hwnd dialog_hwnd) {
        Window* dialog = alive_window(dialog_hwnd);
        if (!dialog || !dialog->is_dialog) return;
        const DialogSpec desc = dialog->dialog;
        const Hwnd owner = dialog->owner;
        std::filesystem::path target;
        std::error_code ec;
        if (desc.kind == DialogSpec::Kind::file) {
            const QString text = dialog_text(*dialog, DialogRole::file_name);
            target = to_path(text);
            if (text.isEmpty() || !target.is_absolute() ||
                !std::filesystem::is_directory(target.parent_path(), ec)) {
                note(QStringLiteral("dialog 0x%1 refused \"%2\" and stays open")
                         .arg(dialog_hwnd, 0, 16)
                         .arg(text));
                return;
            }
        } else {
            const QString text = dialog_text(*dialog, DialogRole::folder);
            const std::filesystem::path folder = to_path(text);
            if (text.isEmpty() || !folder.is_absolute() ||
                !std::filesystem::is_directory(folder, ec)) {
                note(QStringLiteral("dialog 0x%1 refused folder \"%2\" and stays open")
                         .arg(dialog_hwnd, 0, 16)
                         .arg(text));
                return;
            }
            const QString name = !desc.file_name.isEmpty()
                                     ? desc.file_name
                                     : to_qstring(folder.filename()) + desc.extension;
            target = folder / to_path(name);
        }
        note(QStringLiteral("dialog 0x%1 confirmed %2")
                 .arg(dialog_hwnd, 0, 16)
                 .arg(to_qstring(target)));
        // Destroying the dialog first re-enables a modal owner and clears dialog_pending before
        // the write is even due.
        destroy(dialog_hwnd);
        const std::int64_t due = due_after(desc.write_delay);
        // Everything is captured by value, as the owner may close before the write is due.
        schedule(desc.write_delay, [this, owner, target, due] {
            std::lock_guard lock(mutex);
            Window* w = alive_window(owner);
            if (!w) return;
            if (!write_project(*w, target, wall_at(due))) return;
            // The project path is set only after a successful write, so a failed write leaves the
            // window unsaved and the next save asks again.
            const std::optional<std::filesystem::path> old = w->desc.project;
            w->desc.project = target;
            // For example, target "/work/mix.abc" with format "{stem} - App" gives the title "mix
            // - App"; "{name}" would give "mix.abc".
            if (!w->desc.title_format.isEmpty()) {
                QString title = w->desc.title_format;
                title.replace(QStringLiteral("{name}"), to_qstring(target.filename()));
                title.replace(QStringLiteral("{stem}"), to_qstring(target.stem()));
                w->desc.title = title;
            }
            // The old project is swapped for the new one in the process's open-file list, without
            // adding a duplicate.
            if (Process* p = process(w->pid)) {
                auto& files = p->desc.open_files;
                if (old) std::erase(files, *old);
                if (std::find(files.begin(), files.end(), target) == files.end())
                    files.push_back(target);
            }
        });
    }

    // Nothing is written; destroy re-enables a modal owner and clears dialog_pending.
    void cancel_dialog(Hwnd dialog_hwnd) {
        Window* dialog = alive_window(dialog_hwnd);
        if (!dialog || !dialog->is_dialog) return;
        note(QStringLiteral("dialog 0x%1 cancelled").arg(dialog_hwnd, 0, 16));
        destroy(dialog_hwnd);
    }

    // Closing a dialog cancels it. A refusing window only notes the attempt. Otherwise the window
    // is destroyed after close_delay, and its process ends too if close_ends_process is set.
    void begin_close(Hwnd hwnd) {
        Window* w = alive_window(hwnd);
        if (!w) return;
        if (w->is_dialog) {
            cancel_dialog(hwnd);
            return;
        }
        if (w->desc.on_close == CloseReaction::refuse) {
            note(QStringLiteral("0x%1 refused to close").arg(hwnd, 0, 16));
            return;
        }
        note(QStringLiteral("0x%1 is closing").arg(hwnd, 0, 16));
        schedule(w->desc.close_delay, [this, hwnd] {
            std::lock_guard lock(mutex);
            Window* x = alive_window(hwnd);
            if (!x) return;
            const bool ends = x->desc.close_ends_process;
            // The pid is read before destroy, since end_process is called after the window is
            // gone.
            const Pid pid = x->pid;
            destroy(hwnd);
            note(QStringLiteral("0x%1 closed").arg(hwnd, 0, 16));
            if (ends) end_process(pid);
        });
    }

    // What a responsive window does with a message; returns its answer.
    int64_t handle_message(Hwnd hwnd, uint32_t msg, uint64_t wparam, int64_t lparam,
                           const QString& via) {
        Window* w = alive_window(hwnd);
        if (!w) return 0;
        switch (msg) {
            case win::WM_APPCOMMAND: {
                // The command is taken from bits 16 to 27 of lparam. The answer is 1 only when the
                // command is the save command and the window saves on it.
                const auto command = static_cast<uint32_t>((lparam >> 16) & 0x0FFF);
                if (command == win::APPCOMMAND_VORO && w->desc.save_on_app_command) {
                    begin_save(hwnd, QStringLiteral("app command via %1").arg(via));
                    return 1;
                }
                return 0;
            }
            case win::WM_COMMAND: {
                // Only the low 16 bits of wparam and of save_command_id are compared; a save id of
                // 0x10040 matches a wparam whose low word is 0x0040.
                const auto id = static_cast<int64_t>(wparam & 0xFFFF);
                if (w->desc.save_command_id != win::MENU_NO_COMMAND &&
                    id == (w->desc.save_command_id & 0xFFFF))
                    begin_save(hwnd, QStringLiteral("command %1 via %2").arg(id).arg(via));
                return 0;
            }
            case win::WM_CLOSE:
                begin_close(hwnd);
                return 0;
            default:
                return 0;
        }
    }

    void open_popup(const std::shared_ptr<Node>& node) {
        // Nothing happens while this node's menu window is still alive, so repeated expands do not
        // stack menus.
        if (node->open_popup && alive_window(node->open_popup)) return;
        const Hwnd target = command_target(node->window);
        Window* owner = alive_window(target);
        if (!owner) return;
        WindowSpec ws;
        ws.class_name = QStringLiteral("#32768");
        ws.control_type = QString::fromLatin1(win::UIA_MENU);
        ws.uia = node->desc.popup;
        const Pid pid = owner->pid;
        const Hwnd hwnd = create_window(pid, ws);
        Window& popup = windows[hwnd];
        popup.is_popup = true;
        // The menu is owned by the command target, not the element's window, so commands from
        // nested menus reach the top window.
        popup.owner = target;
        popup.opener = node;
        node->open_popup = hwnd;
        windows[target].popups.push_back(hwnd);
        note(QStringLiteral("menu \"%1\" opened as 0x%2").arg(node->desc.name).arg(hwnd, 0, 16));
    }

    // The effect of invoking an element (any of the invoke-like operations).
    void activate(const std::shared_ptr<Node>& node, Deferred& deferred) {
        const Window* w = window(node->window);
        if (!node->desc.popup.empty() && node->desc.command == win::MENU_NO_COMMAND) {
            open_popup(node);
        } else if (node->desc.command != win::MENU_NO_COMMAND) {
            const Hwnd target = command_target(node->window);
            if (w && w->is_popup) close_popups(target);
            handle_message(target, win::WM_COMMAND, static_cast<uint64_t>(node->desc.command), 0,
                           QStringLiteral("automation"));
        }
        if (w && w->is_dialog) {
            // Without an explicit role, the standard dialog ids decide: 1 is
            // OK/Voro, 2 is Cancel.
            DialogRole role = node->desc.role;
            // For example, an edit with id "1" gets no role, while a button with id "1" confirms.
            if (role == DialogRole::none &&
                node->desc.control_type == QLatin1String(win::UIA_BUTTON)) {
                if (node->desc.automation_id == QLatin1String("1")) role = DialogRole::confirm;
                if (node->desc.automation_id == QLatin1String("2")) role = DialogRole::cancel;
            }
            // These are independent checks; confirm_dialog may destroy the dialog, after which
            // cancel_dialog would find it gone.
            if (role == DialogRole::confirm) confirm_dialog(node->window);
            if (role == DialogRole::cancel) cancel_dialog(node->window);
        }
        // Deferred because the callback may call back into the desktop, and the mutex is not
        // recursive.
        if (node->desc.on_invoke) deferred.push_back(node->desc.on_invoke);
    }

    // The one path of every automation action: checks, log, effect; the
    // element's own callback runs after the lock is released.
    void perform(const UiaElement& element, const ActionKindInfo& info, const QString* text) {
        Deferred deferred;
        {
            std::lock_guard lock(mutex);
            auto [node, w] = resolve(element);
            const unsigned patterns = node->is_root ? 0u : node->desc.patterns;
            if (!(patterns & info.pattern))
                throw UiaError(std::string("element does not support the ") + info.missing);
            const bool enabled = node->is_root ? w->desc.enabled : node->desc.enabled;
            if (!enabled) throw UiaError("element is not enabled");
            // The logged detail is the text being set, or else the element's name.
            Action action{info.kind, w->hwnd, 0, 0, 0, text ? *text : node->desc.name, true, 0.0};
            record(action);
            if (text) {
                node->value = *text;
                node->value_set = true;
            } else if (info.kind == Action::Kind::uia_expand) {
                // Expand only ever opens a menu; an element without a popup is logged and
                // otherwise unaffected.
                if (!node->desc.popup.empty()) open_popup(node);
            } else {
                activate(node, deferred);
            }
        }
        run_all(deferred);
    }
};

// ---- construction -------------------------------------------------------------------

SimulatedDesktop::SimulatedDesktop(FakeClock& clock) : d_(std::make_unique<Impl>(clock)) {
    // The lambdas hold this raw pointer; the destructor removes the listener so they cannot run
    // after Impl is gone.
    Impl* d = d_.get();
    // The first callback fires due events. The second reports the earliest pending due time, or
    // nullopt when the queue is empty.
    d->listener_id = clock.add_listener(
        [d](double) {
            // now is sampled once per pass. An event scheduled with zero delay by a firing event
            // is due at the same instant, so it fires in this pass too.
            const std::int64_t now = d->clock.monotonic_ns();
            for (;;) {
                std::function<void()> fn;
                {
                    std::lock_guard lock(d->mutex);
                    auto due = d->events.end();
                    // A linear scan picks the earliest due event, with seq breaking ties, on each
                    // loop turn.
                    for (auto it = d->events.begin(); it != d->events.end(); ++it) {
                        if (it->due > now) continue;
                        if (due == d->events.end() || it->due < due->due ||
                            (it->due == due->due && it->seq < due->seq))
                            due = it;
                    }
                    if (due == d->events.end()) break;
                    // The event is taken out before unlocking, and fn runs without the lock,
                    // because event bodies lock the mutex themselves.
                    fn = std::move(due->fn);
                    d->events.erase(due);
                }
                fn();
            }
        },
        [d]() -> std::optional<std::int64_t> {
            std::lock_guard lock(d->mutex);
            std::optional<std::int64_t> first;
            for (const Event& event : d->events)
                if (!first || event.due < *first) first = event.due;
            return first;
        });
}

SimulatedDesktop::~SimulatedDesktop() {
    d_->clock.remove_listener(d_->listener_id);
}

FakeClock& SimulatedDesktop::clock() const {
    return d_->clock;
}

void SimulatedDesktop::set_windows(bool is_windows) {
    std::lock_guard lock(d_->mutex);
    d_->windows_mode = is_windows;
}

// ---- scripting: processes -----------------------------------------------------------

Pid SimulatedDesktop::add_process(const ProcessSpec& desc) {
    std::lock_guard lock(d_->mutex);
    // A pid of 0 in the spec asks for an automatic one; the stored spec is updated to the pid
    // actually used.
    const Pid pid = d_->allocate_pid(desc.pid);
    Process p{desc, true};
    p.desc.pid = pid;
    d_->processes[pid] = std::move(p);
    d_->process_order.push_back(pid);
    return pid;
}

Pid SimulatedDesktop::add_process(const QString& exe_name) {
    ProcessSpec desc;
    desc.exe_name = exe_name;
    return add_process(desc);
}

// Unknown pids are ignored; a dead process's spec still changes.
void SimulatedDesktop::set_elevated(Pid pid, bool elevated) {
    std::lock_guard lock(d_->mutex);
    if (Process* p = d_->process(pid)) p->desc.elevated = elevated;
}

void SimulatedDesktop::set_open_files(Pid pid, std::vector<std::filesystem::path> files,
                                      win::OpenFiles::Status status) {
    std::lock_guard lock(d_->mutex);
    if (Process* p = d_->process(pid)) {
        p->desc.open_files = std::move(files);
        p->desc.open_files_status = status;
    }
}

void SimulatedDesktop::end_process(Pid pid) {
    std::lock_guard lock(d_->mutex);
    d_->end_process(pid);
}

void SimulatedDesktop::set_process_list_fails(bool fails) {
    std::lock_guard lock(d_->mutex);
    d_->process_list_fails = fails;
}

Pid SimulatedDesktop::own_pid() const {
    std::lock_guard lock(d_->mutex);
    return d_->own_pid;
}

// readable false makes open_process on the program's own pid return 0.
void SimulatedDesktop::set_own_elevation(bool elevated, bool readable) {
    std::lock_guard lock(d_->mutex);
    d_->own_elevated = elevated;
    d_->own_readable = readable;
}

int SimulatedDesktop::open_handle_count() const {
    std::lock_guard lock(d_->mutex);
    return static_cast<int>(d_->handles.size());
}

// ---- scripting: windows -------------------------------------------------------------

Hwnd SimulatedDesktop::add_window(Pid pid, const WindowSpec& desc) {
    std::lock_guard lock(d_->mutex);
    Process* p = d_->process(pid);
    // Windows can only be added to a live process; otherwise this throws invalid_argument.
    if (!p || !p->alive) throw std::invalid_argument("add_window: no such running process");
    return d_->create_window(pid, desc);
}

void SimulatedDesktop::configure(Hwnd hwnd, const std::function<void(WindowSpec&)>& edit) {
    // The spec is copied under one lock and edited unlocked, so edit may call desktop methods; a
    // second lock stores the result. Element trees are not rebuilt from a changed uia list;
    // set_uia does that.
    WindowSpec desc = window_spec(hwnd);
    edit(desc);
    std::lock_guard lock(d_->mutex);
    Window& w = d_->require_window(hwnd);
    const bool menu_changed = [&] {
        // Menus are rebuilt only when their description changed.
        auto same = [](const auto& self, const std::vector<MenuItem>& a,
                       const std::vector<MenuItem>& b) -> bool {
            if (a.size() != b.size()) return false;
            for (std::size_t i = 0; i < a.size(); ++i) {
                if (a[i].label != b[i].label || a[i].id != b[i].id ||
                    !self(self, a[i].submenu, b[i].submenu))
                    return false;
            }
            return true;
        };
        return !same(same, w.desc.menu, desc.menu);
    }();
    w.desc = std::move(desc);
    // Unchanged menus keep their handles. Dead windows, whose menu destroy already freed, get no
    // new one.
    if (menu_changed && w.alive) {
        if (w.menu) d_->drop_menu(w.menu);
        w.menu = w.desc.menu.empty() ? 0 : d_->build_menu(w.desc.menu);
    }
}

WindowSpec SimulatedDesktop::window_spec(Hwnd hwnd) const {
    std::lock_guard lock(d_->mutex);
    return d_->require_window(hwnd).desc;
}

void SimulatedDesktop::set_title(Hwnd hwnd, const QString& title) {
    std::lock_guard lock(d_->mutex);
    d_->require_window(hwnd).desc.title = title;
}

QString SimulatedDesktop::title(Hwnd hwnd) const {
    std::lock_guard lock(d_->mutex);
    return d_->require_window(hwnd).desc.title;
}

// For example, "Song - App" becomes "Song* - App" and "Song" becomes "Song*". A title already
// holding any '*' is left alone.
void SimulatedDesktop::mark_dirty(Hwnd hwnd) {
    std::lock_guard lock(d_->mutex);
    QString& title = d_->require_window(hwnd).desc.title;
    if (title.contains(QLatin1Char('*'))) return;
    const qsizetype at = title.indexOf(QStringLiteral(" - "));
    if (at >= 0) {
        title.insert(at, QLatin1Char('*'));
    } else {
        title += QLatin1Char('*');
    }
}

void SimulatedDesktop::set_visible(Hwnd hwnd, bool visible) {
    std::lock_guard lock(d_->mutex);
    d_->require_window(hwnd).desc.visible = visible;
}

void SimulatedDesktop::set_enabled(Hwnd hwnd, bool enabled) {
    std::lock_guard lock(d_->mutex);
    d_->require_window(hwnd).desc.enabled = enabled;
}

void SimulatedDesktop::set_message_mode(Hwnd hwnd, MessageMode mode) {
    std::lock_guard lock(d_->mutex);
    d_->require_window(hwnd).desc.messages = mode;
}

// The old menu is always freed; a dead window records the items but gets no handle.
void SimulatedDesktop::set_menu(Hwnd hwnd, std::vector<MenuItem> items) {
    std::lock_guard lock(d_->mutex);
    Window& w = d_->require_window(hwnd);
    if (w.menu) d_->drop_menu(w.menu);
    w.desc.menu = std::move(items);
    w.menu = (w.desc.menu.empty() || !w.alive) ? 0 : d_->build_menu(w.desc.menu);
}

void SimulatedDesktop::set_uia(Hwnd hwnd, std::vector<UiaNode> children) {
    std::lock_guard lock(d_->mutex);
    Window& w = d_->require_window(hwnd);
    // Old children are killed so elements taken from them go stale. The root keeps its identity,
    // so root elements stay valid.
    for (const auto& child : w.root->children) Impl::kill_tree(child);
    w.desc.uia = std::move(children);
    w.root->children.clear();
    for (const UiaNode& child : w.desc.uia) w.root->children.push_back(d_->build_node(child, hwnd));
}

void SimulatedDesktop::destroy_window(Hwnd hwnd) {
    std::lock_guard lock(d_->mutex);
    d_->destroy(hwnd);
}

// Any handle is stored; foreground_window reports 0 while it is not a live window.
void SimulatedDesktop::set_foreground(Hwnd hwnd) {
    std::lock_guard lock(d_->mutex);
    d_->foreground = hwnd;
}

// A pid of 0 lists every live window, in creation order.
std::vector<Hwnd> SimulatedDesktop::windows_of(Pid pid) const {
    std::lock_guard lock(d_->mutex);
    std::vector<Hwnd> out;
    for (Hwnd hwnd : d_->window_order) {
        const Window& w = d_->windows.at(hwnd);
        if (w.alive && (pid == 0 || w.pid == pid)) out.push_back(hwnd);
    }
    return out;
}

std::optional<std::filesystem::path> SimulatedDesktop::project_of(Hwnd hwnd) const {
    std::lock_guard lock(d_->mutex);
    return d_->require_window(hwnd).desc.project;
}

RunningDaw SimulatedDesktop::running_daw(const SimDaw& daw) const {
    // The profile is looked up before taking the lock. An unknown window handle throws from
    // require_window; an unknown pid leaves process_name empty.
    const DawProfile& profile = profile_for_key(daw.key);
    std::lock_guard lock(d_->mutex);
    RunningDaw record;
    record.key = profile.key;
    record.display_name = profile.display_name;
    record.pid = daw.pid;
    if (const Process* p = d_->process(daw.pid)) record.process_name = p->desc.exe_name;
    record.window_handle = daw.hwnd;
    record.window_title = d_->require_window(daw.hwnd).desc.title;
    record.extension = profile.extension;
    return record;
}

void SimulatedDesktop::user_saves(Hwnd hwnd) {
    std::lock_guard lock(d_->mutex);
    d_->begin_save(hwnd, QStringLiteral("by the user"));
}

int SimulatedDesktop::save_count(Hwnd hwnd) const {
    std::lock_guard lock(d_->mutex);
    return d_->require_window(hwnd).saves;
}

std::vector<Hwnd> SimulatedDesktop::open_dialogs(Pid pid) const {
    std::lock_guard lock(d_->mutex);
    std::vector<Hwnd> out;
    for (Hwnd hwnd : d_->window_order) {
        const Window& w = d_->windows.at(hwnd);
        if (w.alive && w.is_dialog && w.pid == pid) out.push_back(hwnd);
    }
    return out;
}

// Only values set through a setter count; a control's default window_text gives nullopt.
std::optional<QString> SimulatedDesktop::control_value(Hwnd dialog,
                                                       const QString& automation_id) const {
    std::lock_guard lock(d_->mutex);
    const Window& w = d_->require_window(dialog);
    std::vector<std::shared_ptr<Node>> all;
    Impl::collect(w.root, QString(), false, all, w);
    for (const auto& node : all)
        if (node->desc.automation_id == automation_id && node->value_set) return node->value;
    return std::nullopt;
}

// ---- scripting: time, power, registry, shell ---------------------------------------

void SimulatedDesktop::at(double delay_seconds, std::function<void()> fn) {
    // The function later runs from the clock listener without the mutex held, so it may call
    // desktop methods.
    std::lock_guard lock(d_->mutex);
    d_->schedule(delay_seconds, std::move(fn));
}

int SimulatedDesktop::pending_events() const {
    std::lock_guard lock(d_->mutex);
    return static_cast<int>(d_->events.size());
}

void SimulatedDesktop::set_ac_line_status(std::optional<uint8_t> status) {
    std::lock_guard lock(d_->mutex);
    d_->ac_line = status;
}

void SimulatedDesktop::set_run_key_exists(bool exists) {
    std::lock_guard lock(d_->mutex);
    d_->run_key_exists = exists;
}

void SimulatedDesktop::set_registry_denied(bool denied) {
    std::lock_guard lock(d_->mutex);
    d_->registry_denied = denied;
}

void SimulatedDesktop::seed_run_value(const QString& name, const QString& data) {
    std::lock_guard lock(d_->mutex);
    d_->run[name] = data;
}

std::map<QString, QString> SimulatedDesktop::run_values() const {
    std::lock_guard lock(d_->mutex);
    return d_->run;
}

void SimulatedDesktop::set_apps_use_light_theme(std::optional<int64_t> value) {
    std::lock_guard lock(d_->mutex);
    d_->theme = value;
}

void SimulatedDesktop::set_shell_fails(bool fails) {
    std::lock_guard lock(d_->mutex);
    d_->shell_fails = fails;
}

std::vector<std::filesystem::path> SimulatedDesktop::shell_opened() const {
    std::lock_guard lock(d_->mutex);
    return d_->shell;
}

// ---- the log ------------------------------------------------------------------------

std::vector<Action> SimulatedDesktop::actions() const {
    std::lock_guard lock(d_->mutex);
    return d_->log;
}

// With succeeded_only false, failed attempts of that kind are included.
std::vector<Action> SimulatedDesktop::actions(Action::Kind kind, bool succeeded_only) const {
    std::lock_guard lock(d_->mutex);
    std::vector<Action> out;
    for (const Action& a : d_->log)
        if (a.kind == kind && (!succeeded_only || a.succeeded)) out.push_back(a);
    return out;
}

bool SimulatedDesktop::nothing_sent() const {
    std::lock_guard lock(d_->mutex);
    return d_->log.empty();
}

void SimulatedDesktop::clear_actions() {
    std::lock_guard lock(d_->mutex);
    d_->log.clear();
}

std::vector<QString> SimulatedDesktop::history() const {
    std::lock_guard lock(d_->mutex);
    return d_->history;
}

// ---- WinApi: windows ------------------------------------------------------------------

bool SimulatedDesktop::is_windows() const {
    std::lock_guard lock(d_->mutex);
    return d_->windows_mode;
}

std::vector<Hwnd> SimulatedDesktop::enum_windows() {
    std::lock_guard lock(d_->mutex);
    std::vector<Hwnd> out;
    for (Hwnd hwnd : d_->window_order)
        if (d_->windows.at(hwnd).alive) out.push_back(hwnd);
    return out;
}

bool SimulatedDesktop::is_window(Hwnd hwnd) {
    std::lock_guard lock(d_->mutex);
    return d_->alive_window(hwnd) != nullptr;
}

bool SimulatedDesktop::is_window_visible(Hwnd hwnd) {
    std::lock_guard lock(d_->mutex);
    const Window* w = d_->alive_window(hwnd);
    return w && w->desc.visible;
}

bool SimulatedDesktop::is_window_enabled(Hwnd hwnd) {
    std::lock_guard lock(d_->mutex);
    const Window* w = d_->alive_window(hwnd);
    return w && w->desc.enabled;
}

std::optional<int> SimulatedDesktop::window_text_length(Hwnd hwnd) {
    std::lock_guard lock(d_->mutex);
    const Window* w = d_->alive_window(hwnd);
    if (!w || w->desc.reads_fail) return std::nullopt;
    // The length counts UTF-16 code units, as QString::size does.
    return static_cast<int>(w->desc.title.size());
}

std::optional<QString> SimulatedDesktop::window_text(Hwnd hwnd) {
    std::lock_guard lock(d_->mutex);
    const Window* w = d_->alive_window(hwnd);
    if (!w || w->desc.reads_fail) return std::nullopt;
    return w->desc.title;
}

std::optional<QString> SimulatedDesktop::class_name(Hwnd hwnd) {
    std::lock_guard lock(d_->mutex);
    const Window* w = d_->alive_window(hwnd);
    if (!w || w->desc.reads_fail) return std::nullopt;
    return w->desc.class_name;
}

std::optional<Pid> SimulatedDesktop::window_process_id(Hwnd hwnd) {
    std::lock_guard lock(d_->mutex);
    const Window* w = d_->alive_window(hwnd);
    if (!w || w->desc.reads_fail) return std::nullopt;
    return w->pid;
}

Hwnd SimulatedDesktop::foreground_window() {
    std::lock_guard lock(d_->mutex);
    return d_->alive_window(d_->foreground) ? d_->foreground : 0;
}

// ---- WinApi: messages ------------------------------------------------------------------

std::optional<int64_t> SimulatedDesktop::send_message_timeout(Hwnd hwnd, uint32_t msg,
                                                              uint64_t wparam, int64_t lparam,
                                                              uint32_t flags, uint32_t timeout_ms) {
    // Every call is logged. A hung window waits out the whole time-out and gives no answer. A
    // rejecting one gives no answer at once. A responsive one returns handle_message's result. A
    // dead window is logged as failed.
    std::optional<int64_t> answer;
    double wait = 0.0;
    {
        std::lock_guard lock(d_->mutex);
        Action action{Action::Kind::send, hwnd, msg, wparam, lparam, {}, false, 0.0};
        action.send_flags = flags;
        action.send_timeout_ms = timeout_ms;
        if (Window* w = d_->alive_window(hwnd)) {
            switch (w->desc.messages) {
                case MessageMode::hung:
                    // For example, a timeout_ms of 5000 makes the caller sleep 5.0 simulated
                    // seconds.
                    wait = timeout_ms / 1000.0;
                    action.detail = QStringLiteral("timed out");
                    break;
                case MessageMode::rejecting:
                    action.detail = QStringLiteral("rejected");
                    break;
                case MessageMode::responsive:
                    answer = d_->handle_message(hwnd, msg, wparam, lparam, QStringLiteral("send"));
                    action.succeeded = true;
                    break;
            }
        } else {
            action.detail = QStringLiteral("no such window");
        }
        d_->record(action);
    }
    // A hung window keeps the caller waiting for the whole time-out.
    if (wait > 0.0) d_->clock.sleep(wait);
    return answer;
}

bool SimulatedDesktop::post_message(Hwnd hwnd, uint32_t msg, uint64_t wparam, int64_t lparam) {
    std::lock_guard lock(d_->mutex);
    Action action{Action::Kind::post, hwnd, msg, wparam, lparam, {}, false, 0.0};
    Window* w = d_->alive_window(hwnd);
    if (!w) {
        action.detail = QStringLiteral("no such window");
    } else if (w->desc.posts_fail) {
        action.detail = QStringLiteral("post failed");
    } else {
        action.succeeded = true;
        // The post counts as delivered, but a hung window never handles it, not even later.
        if (w->desc.messages == MessageMode::hung) {
            action.detail = QStringLiteral("queued; the window does not respond");
        } else {
            d_->handle_message(hwnd, msg, wparam, lparam, QStringLiteral("post"));
        }
    }
    d_->record(action);
    return action.succeeded;
}

// ---- WinApi: menus ----------------------------------------------------------------------

Hmenu SimulatedDesktop::get_menu(Hwnd hwnd) {
    std::lock_guard lock(d_->mutex);
    const Window* w = d_->alive_window(hwnd);
    return w ? w->menu : 0;
}

int SimulatedDesktop::menu_item_count(Hmenu menu) {
    std::lock_guard lock(d_->mutex);
    auto it = d_->menus.find(menu);
    // -1 marks an unknown or freed menu handle.
    return it == d_->menus.end() ? -1 : static_cast<int>(it->second.size());
}

std::optional<QString> SimulatedDesktop::menu_item_text(Hmenu menu, int position) {
    std::lock_guard lock(d_->mutex);
    const MenuEntry* e = d_->menu_entry(menu, position);
    if (!e) return std::nullopt;
    return e->label;
}

Hmenu SimulatedDesktop::sub_menu(Hmenu menu, int position) {
    std::lock_guard lock(d_->mutex);
    const MenuEntry* e = d_->menu_entry(menu, position);
    return e ? e->sub : 0;
}

int64_t SimulatedDesktop::menu_item_id(Hmenu menu, int position) {
    std::lock_guard lock(d_->mutex);
    const MenuEntry* e = d_->menu_entry(menu, position);
    return e ? e->id : win::MENU_NO_COMMAND;
}

// ---- WinApi: processes, tokens, power -----------------------------------------------------

Pid SimulatedDesktop::current_process_id() {
    std::lock_guard lock(d_->mutex);
    return d_->own_pid;
}

// The access and inherit arguments are ignored. The own pid needs own_readable; others must be
// live and not open_denied. Failure returns 0. Handles count up by 4 from 0x200.
win::Handle SimulatedDesktop::open_process(Pid pid, uint32_t /*access*/, bool /*inherit*/) {
    std::lock_guard lock(d_->mutex);
    if (pid == d_->own_pid) {
        if (!d_->own_readable) return 0;
    } else {
        const Process* p = d_->process(pid);
        if (!p || !p->alive || p->desc.open_denied) return 0;
    }
    const win::Handle h = d_->next_handle;
    d_->next_handle += 4;
    d_->handles[h] = HandleInfo{false, pid};
    return h;
}

win::Handle SimulatedDesktop::open_process_token(win::Handle process, uint32_t /*access*/) {
    std::lock_guard lock(d_->mutex);
    auto it = d_->handles.find(process);
    // A token handle cannot be used to open another token.
    if (it == d_->handles.end() || it->second.token) return 0;
    const Pid pid = it->second.pid;
    // The process only has to exist in the map; it may already have ended.
    if (pid != d_->own_pid) {
        const Process* p = d_->process(pid);
        if (!p || p->desc.token_denied) return 0;
    }
    const win::Handle h = d_->next_handle;
    d_->next_handle += 4;
    d_->handles[h] = HandleInfo{true, pid};
    return h;
}

// Returns 1 for elevated and 0 for not. It gives nullopt for non-token handles, unknown processes
// or token_query_fails.
std::optional<uint32_t> SimulatedDesktop::token_elevation(win::Handle token) {
    std::lock_guard lock(d_->mutex);
    auto it = d_->handles.find(token);
    if (it == d_->handles.end() || !it->second.token) return std::nullopt;
    const Pid pid = it->second.pid;
    if (pid == d_->own_pid) return d_->own_elevated ? 1u : 0u;
    const Process* p = d_->process(pid);
    if (!p || p->desc.token_query_fails) return std::nullopt;
    return p->desc.elevated ? 1u : 0u;
}

bool SimulatedDesktop::close_handle(win::Handle handle) {
    std::lock_guard lock(d_->mutex);
    // Returns false for an unknown or already closed handle.
    return d_->handles.erase(handle) > 0;
}

std::optional<uint8_t> SimulatedDesktop::ac_line_status() {
    std::lock_guard lock(d_->mutex);
    return d_->ac_line;
}

std::vector<win::ProcessEntry> SimulatedDesktop::processes() {
    std::lock_guard lock(d_->mutex);
    std::vector<win::ProcessEntry> out;
    // A failing list comes back empty, the same as no processes at all.
    if (d_->process_list_fails) return out;
    for (Pid pid : d_->process_order) {
        const Process& p = d_->processes.at(pid);
        if (p.alive) out.push_back({pid, p.desc.exe_name});
    }
    return out;
}

win::OpenFiles SimulatedDesktop::open_files(Pid pid) {
    std::lock_guard lock(d_->mutex);
    const Process* p = d_->process(pid);
    // A dead or unknown process reports gone. Any other non-ok status comes with an empty list.
    if (!p || !p->alive) return {win::OpenFiles::Status::gone, {}};
    if (p->desc.open_files_status != win::OpenFiles::Status::ok)
        return {p->desc.open_files_status, {}};
    return {win::OpenFiles::Status::ok, p->desc.open_files};
}

// ---- WinApi: UI Automation ------------------------------------------------------------------

UiaElement SimulatedDesktop::uia_element_from_handle(Hwnd hwnd) {
    std::lock_guard lock(d_->mutex);
    // Rejecting 0 here also means controls whose handle field is 0 can never be found below.
    if (hwnd == 0) throw UiaError("no window handle");
    if (Window* w = d_->alive_window(hwnd)) {
        if (w->desc.uia_fails) throw UiaError("automation element not available");
        if (w->desc.messages == MessageMode::hung) throw UiaError("the window is not responding");
        return UiaElement(w->root);
    }
    // A control's own native handle.
    for (Hwnd top : d_->window_order) {
        Window& w = d_->windows.at(top);
        if (!w.alive) continue;
        std::vector<std::shared_ptr<Node>> all;
        Impl::collect(w.root, QString(), false, all, w);
        for (const auto& node : all)
            if (node->desc.handle == hwnd) return UiaElement(node);
    }
    throw UiaError("invalid window handle");
}

std::vector<UiaElement> SimulatedDesktop::uia_process_windows(Pid pid) {
    std::lock_guard lock(d_->mutex);
    if (const Process* p = d_->process(pid); p && p->desc.uia_fails)
        throw UiaError("cannot list the process's windows");
    std::vector<UiaElement> out;
    for (Hwnd hwnd : d_->window_order) {
        const Window& w = d_->windows.at(hwnd);
        // Only visible, enabled windows are listed, so a modal dialog's disabled owner drops out
        // while the dialog is open.
        if (w.alive && w.pid == pid && w.desc.visible && w.desc.enabled) out.emplace_back(w.root);
    }
    return out;
}

std::vector<UiaElement> SimulatedDesktop::uia_descendants(const UiaElement& element,
                                                          const QString& control_type) {
    std::lock_guard lock(d_->mutex);
    // This uses resolve, not resolve_readable, so listing works under an unreadable element; the
    // element itself is left out of the result.
    auto [node, w] = d_->resolve(element);
    std::vector<std::shared_ptr<Node>> found;
    Impl::collect(node, control_type, false, found, *w);
    std::vector<UiaElement> out;
    out.reserve(found.size());
    for (const auto& n : found) out.emplace_back(n);
    return out;
}

QString SimulatedDesktop::uia_control_type(const UiaElement& element) {
    std::lock_guard lock(d_->mutex);
    auto [node, w] = d_->resolve_readable(element);
    return node->is_root ? w->desc.control_type : node->desc.control_type;
}

QString SimulatedDesktop::uia_class_name(const UiaElement& element) {
    std::lock_guard lock(d_->mutex);
    auto [node, w] = d_->resolve_readable(element);
    return node->is_root ? w->desc.class_name : node->desc.class_name;
}

QString SimulatedDesktop::uia_automation_id(const UiaElement& element) {
    std::lock_guard lock(d_->mutex);
    auto [node, w] = d_->resolve_readable(element);
    // Roots have no automation id.
    return node->is_root ? QString() : node->desc.automation_id;
}

QString SimulatedDesktop::uia_name(const UiaElement& element) {
    std::lock_guard lock(d_->mutex);
    auto [node, w] = d_->resolve_readable(element);
    return node->is_root ? w->desc.title : node->desc.name;
}

QString SimulatedDesktop::uia_window_text(const UiaElement& element) {
    std::lock_guard lock(d_->mutex);
    auto [node, w] = d_->resolve_readable(element);
    if (node->is_root) return w->desc.title;
    // An edit's window text is what it holds once something was set.
    return node->value_set ? node->value : node->desc.window_text;
}

Hwnd SimulatedDesktop::uia_native_handle(const UiaElement& element) {
    std::lock_guard lock(d_->mutex);
    auto [node, w] = d_->resolve_readable(element);
    return node->is_root ? w->hwnd : node->desc.handle;
}

bool SimulatedDesktop::uia_is_enabled(const UiaElement& element) {
    std::lock_guard lock(d_->mutex);
    auto [node, w] = d_->resolve_readable(element);
    return node->is_root ? w->desc.enabled : node->desc.enabled;
}

void SimulatedDesktop::uia_invoke(const UiaElement& element) {
    // Each action wrapper passes the pattern bit its element must carry and the kind it is logged
    // as, then leaves the checks and effects to perform.
    d_->perform(element, {pattern::invoke, Action::Kind::uia_invoke, "Invoke pattern"}, nullptr);
}

void SimulatedDesktop::uia_expand(const UiaElement& element) {
    d_->perform(element,
                {pattern::expand_collapse, Action::Kind::uia_expand, "ExpandCollapse pattern"},
                nullptr);
}

void SimulatedDesktop::uia_set_value(const UiaElement& element, const QString& text) {
    d_->perform(element, {pattern::value, Action::Kind::uia_set_value, "Value pattern"}, &text);
}

void SimulatedDesktop::uia_legacy_default_action(const UiaElement& element) {
    d_->perform(element,
                {pattern::legacy, Action::Kind::uia_legacy_action, "LegacyIAccessible pattern"},
                nullptr);
}

void SimulatedDesktop::uia_client_invoke(const UiaElement& element) {
    d_->perform(element, {pattern::client_invoke, Action::Kind::uia_client_invoke, "client invoke"},
                nullptr);
}

void SimulatedDesktop::uia_client_set_edit_text(const UiaElement& element, const QString& text) {
    d_->perform(element,
                {pattern::client_edit_text, Action::Kind::uia_client_set_edit_text,
                 "client edit-text setter"},
                &text);
}

void SimulatedDesktop::uia_client_set_text(const UiaElement& element, const QString& text) {
    d_->perform(element,
                {pattern::client_text, Action::Kind::uia_client_set_text, "client text setter"},
                &text);
}

void SimulatedDesktop::uia_select_menu_path(Hwnd hwnd, const QString& path) {
    std::lock_guard lock(d_->mutex);
    Window* w = d_->alive_window(hwnd);
    if (!w) throw UiaError("cannot attach: no such window");
    if (w->desc.messages == MessageMode::hung) throw UiaError("cannot attach: not responding");
    if (!w->menu) throw UiaError("the window has no menu");
    // Each "->" part is matched with menu_label_key against the first fitting entry. For example,
    // "File->Save" finds "&File" and then "&Save\tCtrl+S". Every part but the last must open a
    // submenu, and the last must carry a command.
    const QStringList parts = path.split(QStringLiteral("->"));
    Hmenu menu = w->menu;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString wanted = menu_label_key(parts[i]);
        // Submenu handles are built and freed with their parent, so at does not throw while the
        // top menu exists.
        const auto& entries = d_->menus.at(menu);
        const MenuEntry* hit = nullptr;
        for (const MenuEntry& e : entries) {
            if (menu_label_key(e.label) == wanted) {
                hit = &e;
                break;
            }
        }
        if (!hit) throw UiaError(("menu item not found: " + path).toStdString());
        const bool last = i + 1 == parts.size();
        if (!last) {
            if (!hit->sub) throw UiaError(("not a submenu: " + parts[i]).toStdString());
            menu = hit->sub;
            continue;
        }
        if (hit->sub || hit->id == win::MENU_NO_COMMAND)
            throw UiaError(("menu item has no command: " + path).toStdString());
        // Logged only once a command is found. The command is handled directly, so a rejecting
        // window still acts on it; only hung windows are refused above.
        d_->record(Action{Action::Kind::menu_select, hwnd, win::WM_COMMAND,
                          static_cast<uint64_t>(hit->id), 0, path, true, 0.0});
        d_->handle_message(hwnd, win::WM_COMMAND, static_cast<uint64_t>(hit->id), 0,
                           QStringLiteral("menu select"));
        return;
    }
    throw UiaError("empty menu path");
}

// ---- WinApi: registry and shell -----------------------------------------------------------

std::optional<QString> SimulatedDesktop::run_value(const QString& name) {
    std::lock_guard lock(d_->mutex);
    // Denial is checked before existence and throws; a missing key or name gives nullopt.
    if (d_->registry_denied) throw win::RegistryError("Access is denied.");
    if (!d_->run_key_exists) return std::nullopt;
    auto it = d_->run.find(name);
    if (it == d_->run.end()) return std::nullopt;
    return it->second;
}

void SimulatedDesktop::set_run_value(const QString& name, const QString& data) {
    std::lock_guard lock(d_->mutex);
    // The attempt is logged as failed first and marked successful only after the value is stored,
    // so refused writes still appear in the log.
    Action action{Action::Kind::registry_write,   0,     0,  0, 0,
                  name + QLatin1Char('=') + data, false, 0.0};
    if (d_->registry_denied) {
        d_->record(action);
        throw win::RegistryError("Access is denied.");
    }
    if (!d_->run_key_exists) {
        d_->record(action);
        throw win::RegistryError("The system cannot find the file specified.");
    }
    d_->run[name] = data;
    action.succeeded = true;
    d_->record(action);
}

bool SimulatedDesktop::delete_run_value(const QString& name) {
    std::lock_guard lock(d_->mutex);
    Action action{Action::Kind::registry_delete, 0, 0, 0, 0, name, false, 0.0};
    if (d_->registry_denied) {
        d_->record(action);
        throw win::RegistryError("Access is denied.");
    }
    if (!d_->run_key_exists) {
        d_->record(action);
        throw win::RegistryError("The system cannot find the file specified.");
    }
    // A missing name returns false and is logged as a failed delete.
    action.succeeded = d_->run.erase(name) > 0;
    d_->record(action);
    return action.succeeded;
}

std::optional<int64_t> SimulatedDesktop::apps_use_light_theme() {
    std::lock_guard lock(d_->mutex);
    return d_->theme;
}

void SimulatedDesktop::shell_open(const std::filesystem::path& path) {
    std::lock_guard lock(d_->mutex);
    // Logged before the failure throw; only successful opens are added to the shell list.
    Action action{Action::Kind::shell_open, 0, 0, 0, 0, to_qstring(path), !d_->shell_fails, 0.0};
    d_->record(action);
    if (d_->shell_fails) throw win::ShellError("The system cannot find the file specified.");
    d_->shell.push_back(path);
}

std::vector<SimulatedDesktop::BlockReason> SimulatedDesktop::shutdown_block_reasons() const {
    std::lock_guard lock(d_->mutex);
    return d_->block_reasons;
}

// The program's own window, not the desktop's: nothing is sent anywhere, the
// call is only noted.
bool SimulatedDesktop::shutdown_block_reason_create(win::Hwnd hwnd, const QString& reason) {
    std::lock_guard lock(d_->mutex);
    d_->block_reasons.push_back({hwnd, reason});
    d_->note(QStringLiteral("shutdown blocked by 0x%1: \"%2\"").arg(hwnd, 0, 16).arg(reason));
    return true;
}

bool SimulatedDesktop::shutdown_block_reason_destroy(win::Hwnd hwnd) {
    std::lock_guard lock(d_->mutex);
    // An entry with no reason stands for the destroy.
    d_->block_reasons.push_back({hwnd, std::nullopt});
    d_->note(QStringLiteral("shutdown no longer blocked by 0x%1").arg(hwnd, 0, 16));
    return true;
}

// ---- element and menu shorthands ------------------------------------------------------------

namespace uia {

// A menu bar gets no patterns, so any action on it fails in perform.
UiaNode menu_bar(std::vector<UiaNode> items) {
    UiaNode node;
    node.control_type = QString::fromLatin1(win::UIA_MENU_BAR);
    node.name = QStringLiteral("Application");
    node.children = std::move(items);
    return node;
}

UiaNode menu_item(const QString& name, int64_t command) {
    UiaNode node;
    node.control_type = QString::fromLatin1(win::UIA_MENU_ITEM);
    node.name = name;
    // Invoking it sends its command to the window through activate.
    node.patterns = pattern::all_actions;
    node.command = command;
    return node;
}

UiaNode menu_opener(const QString& name, std::vector<UiaNode> popup, const QString& control_type) {
    UiaNode node;
    node.control_type = control_type;
    node.name = name;
    // Having a popup and no command, it opens its menu on invoke as well as on expand.
    node.patterns = pattern::expand_collapse | pattern::all_actions;
    node.popup = std::move(popup);
    return node;
}

UiaNode button(const QString& label, const QString& automation_id, DialogRole role) {
    UiaNode node;
    node.control_type = QString::fromLatin1(win::UIA_BUTTON);
    node.class_name = QStringLiteral("Button");
    node.name = label;
    node.window_text = label;
    node.automation_id = automation_id;
    node.patterns = pattern::all_actions;
    // With role none, activate still falls back on automation ids "1" and "2".
    node.role = role;
    return node;
}

UiaNode edit(const QString& name, const QString& automation_id, DialogRole role) {
    UiaNode node;
    node.control_type = QString::fromLatin1(win::UIA_EDIT);
    node.class_name = QStringLiteral("Edit");
    node.name = name;
    node.automation_id = automation_id;
    // Only setters are given, so invoking an edit throws for the missing pattern.
    node.patterns = pattern::all_setters;
    node.role = role;
    return node;
}

UiaNode text(const QString& name) {
    UiaNode node;
    node.control_type = QString::fromLatin1(win::UIA_TEXT);
    node.name = name;
    // No patterns, so it only serves reads.
    node.window_text = name;
    return node;
}

UiaNode list_item(const QString& name, int64_t command) {
    UiaNode node = menu_item(name, command);
    // It acts exactly like a menu item; only its control type differs.
    node.control_type = QString::fromLatin1(win::UIA_LIST_ITEM);
    return node;
}

}  // namespace uia

namespace menu {

MenuItem command(const QString& label, int64_t id) {
    return MenuItem{label, id, {}};
}

MenuItem popup(const QString& label, std::vector<MenuItem> items) {
    // The id is MENU_NO_COMMAND, so selecting it as the last path part throws.
    return MenuItem{label, win::MENU_NO_COMMAND, std::move(items)};
}

MenuItem inert(const QString& label) {
    // Neither command nor submenu, so uia_select_menu_path rejects it at any position.
    return MenuItem{label, win::MENU_NO_COMMAND, {}};
}

}  // namespace menu

}  // namespace nolu::sim
