#pragma once
// The program's one main window: a sidebar with seven navigation entries, a
// header with the protection badge, a stack of seven pages (dashboard,
// auto-save, backup, restore, settings, update, log) and a footer.
//
// The window never calls the engine. It keeps its own picture of each DAW
// from the status lines the shell feeds it (`update_status`) and speaks only
// through its signals, which the shell connects. It edits the shared settings
// record in place on "Lưu thiết lập" and announces that with `config_saved`.
//
// Widgets are rebuilt from scratch on every change of colour mode, because
// they copy their colours out of the current palette when they are built.
// The fields below the widget pointers (statuses, paths, pause flags, the
// storage timer) live as long as the window.
//
// The widget pointers are public on purpose: the shell writes `root_edit` and
// reads `_daw_status`, the tests act on the controls the way a user would.
// They are replaced on each rebuild, so never keep one across a call to
// `apply_theme_mode`.

#include <QDateTime>
#include <QIcon>
#include <QMainWindow>
#include <QMargins>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "clock.h"
#include "models.h"
#include "ui/storage_scan.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFrame;
class QGridLayout;
class QLabel;
class QLayout;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QTextEdit;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace nolu {

class BadgeMark;

// ------------------------------------------------------------ pure rules

// Size, minimum size and position of the main window for a screen work area
// (absent: no primary screen; then `position` is absent too).
struct WindowFit {
    QSize size;
    QSize minimum;
    std::optional<QPoint> position;

    bool operator==(const WindowFit&) const = default;
};
WindowFit fit_window_to(const std::optional<QRect>& available);

// Fill of the storage bar: used / limit * 100, rounded half to even,
// clamped to 0..100. A limit below 1 counts as 1.
int storage_bar_percent(double used_gb, std::int64_t limit_gb);

// The folder text as it is stored on apply: separators in the flavour's
// form, runs of separators folded (a UNC prefix keeps its two), trailing
// separators dropped except after a root ("C:\", "/").
QString normalized_root_text(const QString& text, bool windows_flavour);

// What the header badge says, and the tray with it: one danger status
// anywhere asks for attention, a DAW whose saves work protects, a finished
// project, else waiting.
enum class ProtectionLevel { Protecting, Waiting, Attention, Finished };

struct ProtectionSummary {
    ProtectionLevel level = ProtectionLevel::Waiting;
    QString title;   // "ĐANG BẢO VỆ", "CẦN CHÚ Ý", …
    QString detail;  // "Tool đang hoạt động", …
    // The newest save the window knows of (wall-clock seconds) and its DAW.
    std::optional<double> last_saved;
    QString last_saved_daw;  // display name

    bool operator==(const ProtectionSummary&) const = default;
};

// "Lưu lần cuối 3 phút trước": how long ago a save was, in the card's words.
// Within the hour in minutes, later the time of day, another day with its
// date. A save "in the future" (the clock was set back) counts as just now.
QString last_save_text(double saved_wall, double now_wall, const QDateTime& saved_local,
                       const QDateTime& now_local);
// "Lần lưu tới sau 2 phút": whole minutes rounded up, so the card never
// promises a save sooner than it comes; under a minute, or overdue (a DAW
// still loading holds it back), "trong giây lát".
QString next_save_text(double seconds_left);

// ------------------------------------------------------------ the window

class MainWindow : public QMainWindow {
    Q_OBJECT

  public:
    // `config` is the process's one settings record; it must outlive the
    // window. The logo's folder is where every other image is looked up.
    // `clock` drives the storage card's rate limit (tests pass a fake).
    MainWindow(AppConfig& config, const QIcon& icon, const std::filesystem::path& logo_path,
               Clock& clock, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Rebuilds every widget for "light" (exactly) or "dark" (anything else)
    // unless that mode is already built. Keeps the page, the log and the DAW
    // statuses; unapplied edits on the pages go back to the record's values.
    void apply_theme_mode(const QString& mode);
    // From now on a close request closes instead of hiding.
    void allow_close();
    bool close_allowed() const { return _allow_close; }

    // The badge's verdict, for the tray.
    ProtectionSummary protection_summary() const;
    // When the engine next saves a DAW, in the clock's monotonic seconds
    // (absent: not scheduled). The shell plugs the engine in; the window
    // itself never asks the engine.
    void set_next_due_source(std::function<std::optional<double>(const QString&)> source);
    // A save recorded before this window existed (wall-clock seconds).
    void set_last_saved(const QString& key, double wall);

  public slots:
    // The protection badge and the DAW cards follow the given status line.
    void update_status(const QString& key, const QString& status, const QString& detail);
    // One line at the end of the activity log, as plain text.
    void append_log(const QString& message);

  public:
    // Brings the window forward and shows the engine's warning about the
    // autosave folder.
    void show_folder_required(const QString& message);
    void open_folder();
    void open_restore();
    void open_backup_folder();
    // Opens the check of every copy in the backup store (its own dialog).
    void open_store_check();
    void choose_folder();
    void add_watched_folder();
    // Validates the folder, writes every control into the record, emits
    // `config_saved`, and shows the dashboard. Refused: nothing changes.
    void apply();

    // The rest of the window's own operations; public so that the shell's
    // tray menu and the tests reach them by name.
    void _show_page(int index);
    void _fit_to_screen();
    void _load_config();
    std::optional<std::filesystem::path> _validated_root();
    // The same checks for a folder given as text.
    std::optional<std::filesystem::path> _validated_folder(const QString& folder_text);
    void _sync_footer();
    void _sync_dashboard_controls();
    void _sync_storage_path(const QString& text);
    void _refresh_storage(bool force = false);
    // The badge: a danger status anywhere wins, then a DAW whose saves
    // work, then a finished project, then waiting. Refreshes the auto-save
    // pill too, which follows the same statuses and the pause flags.
    void _refresh_protection_badge();
    void _refresh_autosave_indicator();
    // Paused by its status or by its pause button.
    bool _daw_is_paused(const QString& key) const;
    void _toggle_daw_pause(const QString& key);
    void _open_daw_folder(const QString& key);
    // The card's words for when the DAW was saved and when it saves next.
    QString _daw_last_save_text(const QString& key) const;
    QString _daw_next_save_text(const QString& key) const;
    void _refresh_daw_timing();
    // Unapplied edits: the controls of a settings page (1, 2, 4) differ from
    // what the record would show in them. The theme is not among them: it
    // takes effect at once.
    bool _page_has_changes(int page) const;
    void _refresh_unsaved();
    // Puts one page's controls back to the record's values.
    void _revert_page(int page);
    // The footer says whether an update server is configured at all.
    void _sync_update_footer();

    // ---- state (lives as long as the window)
    AppConfig& config;
    QIcon icon;
    std::filesystem::path logo_path;
    std::filesystem::path assets_dir;
    QString _theme_mode;
    OrderedMap<bool> _daw_paused;
    OrderedMap<std::optional<std::filesystem::path>> _daw_paths;
    OrderedMap<QString> _daw_status;
    double _last_storage_refresh = 0.0;
    QTimer* _storage_timer = nullptr;
    // Keeps the cards' "… phút trước" current while the window is shown.
    QTimer* _timing_timer = nullptr;
    // The storage card's figures are read off the GUI thread, and only while
    // the card is on screen: the store may hold a hundred thousand copies.
    ui::StorageScanner* _storage_scanner = nullptr;
    QPointer<ui::StorageCardWatcher> _storage_watcher;
    // The figures last shown, and the label they went into: a rebuilt card
    // shows them at once instead of walking the store again.
    std::optional<ui::StorageFigures> _storage_figures;
    QPointer<QLabel> _storage_drawn_label;
    // The store may have changed since the figures were read (a save, a
    // cleanup or a restore while the card was hidden).
    bool _storage_stale = true;
    bool _storage_card_on_screen() const;
    void _watch_storage_card();
    void _show_storage_figures(const ui::StorageFigures& figures);

    // ---- frame
    QStackedWidget* pages = nullptr;
    std::vector<QToolButton*> nav_buttons;
    QButtonGroup* nav_group = nullptr;
    BadgeMark* protection_mark = nullptr;
    QLabel* protection_title = nullptr;
    QLabel* protection_detail = nullptr;
    QLabel* power_footer = nullptr;
    QLabel* startup_footer = nullptr;
    QLabel* update_footer = nullptr;

    // ---- dashboard
    QFrame* fl_card = nullptr;
    QLabel* fl_status = nullptr;
    QLabel* fl_detail = nullptr;
    QLabel* fl_path = nullptr;
    QPushButton* fl_open_button = nullptr;
    QPushButton* fl_pause_button = nullptr;
    QPushButton* fl_complete_button = nullptr;
    QLabel* fl_last_save = nullptr;  // "Lưu lần cuối 3 phút trước"
    QLabel* fl_next_save = nullptr;  // "Lần lưu tới sau 2 phút"
    QFrame* ableton_card = nullptr;
    QLabel* ableton_status = nullptr;
    QLabel* ableton_detail = nullptr;
    QLabel* ableton_path = nullptr;
    QPushButton* ableton_open_button = nullptr;
    QPushButton* ableton_pause_button = nullptr;
    QPushButton* ableton_complete_button = nullptr;
    QLabel* ableton_last_save = nullptr;
    QLabel* ableton_next_save = nullptr;
    QFrame* warning_card = nullptr;
    QLabel* warning_title = nullptr;
    QLabel* warning_detail = nullptr;
    QPushButton* warning_button = nullptr;
    QLabel* autosave_indicator = nullptr;
    QLabel* dashboard_interval = nullptr;
    QLabel* last_voro_label = nullptr;
    QPushButton* dashboard_voro_button = nullptr;
    QLabel* backup_count_label = nullptr;
    QLabel* dashboard_keep = nullptr;
    QPushButton* dashboard_backup_open_button = nullptr;
    QLabel* storage_path_label = nullptr;
    QProgressBar* storage_progress = nullptr;
    QLabel* storage_free_label = nullptr;
    QPushButton* storage_open_button = nullptr;
    QPushButton* storage_browse_button = nullptr;

    // ---- auto-save page
    QComboBox* interval = nullptr;
    QCheckBox* prompt_untitled = nullptr;
    QComboBox* notifications = nullptr;
    QCheckBox* emergency = nullptr;
    QPushButton* voro_now_button = nullptr;
    // ---- backup page
    QCheckBox* version_backup = nullptr;
    QSpinBox* keep = nullptr;
    QSpinBox* max_backup_gb = nullptr;
    QPushButton* backup_open_button = nullptr;
    // "Kiểm tra bản sao": reads the store of the folder in force again.
    QPushButton* store_check_button = nullptr;
    // ---- restore page
    QPushButton* restore_button = nullptr;
    // ---- settings page
    QLineEdit* root_edit = nullptr;
    QLineEdit* watched_edit = nullptr;
    QPushButton* browse_button = nullptr;
    QPushButton* add_watch_button = nullptr;
    QCheckBox* protect_fl = nullptr;
    QCheckBox* protect_ableton = nullptr;
    QCheckBox* startup = nullptr;
    QCheckBox* minimized = nullptr;
    QCheckBox* check_updates = nullptr;
    QComboBox* theme = nullptr;
    QPushButton* apply_button = nullptr;
    // ---- update page
    QPushButton* update_button = nullptr;
    // ---- log page
    QTextEdit* log = nullptr;
    QPushButton* diagnostic_button = nullptr;
    // ---- unapplied edits: one bar per settings page (auto-save, backup,
    // settings), shown while the page holds changes, with the apply act
    // where the change was made and a way back.
    QFrame* autosave_unsaved_bar = nullptr;
    QFrame* backup_unsaved_bar = nullptr;
    QFrame* settings_unsaved_bar = nullptr;
    QPushButton* autosave_apply_button = nullptr;
    QPushButton* backup_apply_button = nullptr;
    QPushButton* autosave_revert_button = nullptr;
    QPushButton* backup_revert_button = nullptr;
    QPushButton* settings_revert_button = nullptr;

  signals:
    void config_saved(const nolu::AppConfig& config);
    void voro_now_requested();
    void restore_requested();
    void update_requested();
    void complete_project_requested(const QString& key);
    void diagnostic_requested();
    void daw_pause_requested(const QString& key, bool paused);
    void theme_preview_requested(const QString& theme);
    // The badge may have changed (a status, a pause, a save).
    void protection_changed();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    // The parts of one DAW card, by key.
    struct DawCardParts {
        QFrame* card;
        QLabel* status;
        QLabel* detail;
        QLabel* path;
        QPushButton* open_button;
        QPushButton* pause_button;
        QPushButton* complete_button;
    };
    DawCardParts _card_parts(const QString& key) const;

    // Building helpers shared by every page.
    void _shadow(QWidget* widget, qreal blur_radius, qreal y_offset) const;
    void _prepare_control(QWidget* widget) const;
    QString _asset(const QString& relative) const;
    QLabel* _pixmap_label(const QString& image, int size,
                          const QString& fallback = QString()) const;
    QFrame* _card(const QString& object_name = QStringLiteral("card")) const;
    QLabel* _title_label(const QString& text) const;
    QWidget* _page_heading(const QString& title, const QString& subtitle) const;
    QLabel* _styled_label(const QString& text, const QString& style) const;
    QString _pill_style(const QString& status) const;

    // The widget tree.
    void _build_ui();
    QWidget* _build_sidebar();
    QLayout* _build_header();
    QLayout* _build_footer();
    QWidget* _build_dashboard();
    QFrame* _build_daw_card(const QString& display_name, const QString& logo, const QString& key);
    QFrame* _build_warning_card();
    QFrame* _build_autosave_card();
    QFrame* _build_backup_card();
    QFrame* _build_storage_card();
    QWidget* _build_autosave_page();
    QWidget* _build_backup_page();
    QWidget* _build_restore_page();
    QWidget* _build_settings_page();
    QWidget* _build_update_page();
    QWidget* _build_log_page();
    void _connect_pages();
    QFrame* _unsaved_bar(int page);
    // Names, mnemonics' partners and tab order, once the tree is built.
    void _describe_for_assistive_tech();
    void _align_form_labels();

    // Message boxes of the window, through the program's prompt seam.
    void _information(const QString& title, const QString& text);
    void _warning(const QString& title, const QString& text);
    void _critical(const QString& title, const QString& text);
    // Shows a folder in the file manager; a failure of the shell is logged.
    void _open_in_explorer(const std::filesystem::path& folder);

    // Density: on a short window (a laptop at 125 % scaling) margins and
    // spacings tighten so the whole dashboard still fits. Each entry keeps
    // the normal and the compact values of one layout or one widget's
    // minimum height; the lists are refilled at every build.
    struct LayoutDensity {
        QPointer<QLayout> layout;
        QMargins normal_margins, compact_margins;
        int normal_spacing, compact_spacing;
    };
    struct HeightDensity {
        QPointer<QWidget> widget;
        int normal, compact;
    };
    void _tighten(QLayout* layout, const QMargins& compact_margins, int compact_spacing);
    void _tighten(QWidget* widget, int compact_minimum_height);
    void _apply_density(bool force = false);
    std::vector<LayoutDensity> _layout_density;
    std::vector<HeightDensity> _height_density;
    QPointer<QLabel> _header_title;
    bool _compact = false;

    // Labels of the auto-save and backup forms; their column gets one width
    // on both pages.
    std::vector<QPointer<QLabel>> _form_labels;
    std::vector<QPointer<QGridLayout>> _form_grids;
    // The sidebar's own texts, before an unsaved marker is added.
    std::vector<QString> _nav_texts;

    // Saves the window saw or was told of (wall-clock seconds), by DAW key.
    std::map<QString, double> _last_saved_wall;
    std::function<std::optional<double>(const QString&)> _next_due_source;

    Clock& _clock;
    bool _allow_close = false;
};

}  // namespace nolu
