// Pages 1 to 6: auto-save, backup, restore, settings, update and log; loading
// their controls from the settings record, the folder choices, validation,
// apply, and the folder operations the dashboard and the tray share.

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTextEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <filesystem>
#include <limits>
#include <system_error>

#include "backup/backup.h"
#include "constants.h"
#include "logging_setup.h"
#include "text_util.h"
#include "theme.h"
#include "ui/main_window.h"
#include "ui/user_prompts.h"
#include "windows/startup.h"

namespace nolu {

namespace {

// The folder form the stored setting takes on this system.
constexpr bool WINDOWS_FLAVOUR =
#ifdef _WIN32
    true;
#else
    false;
#endif

QVBoxLayout* page_layout(QWidget* page, int spacing) {
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// A button pushed to the right end of its own row.
QHBoxLayout* right_aligned(QWidget* button) {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(button);
    return row;
}

QPushButton* primary_button(const QString& text) {
    auto* button = new QPushButton(text);
    button->setObjectName(QStringLiteral("primaryButton"));
    return button;
}

// The two-column grid of the auto-save and backup cards.
QGridLayout* options_grid(QFrame* card) {
    auto* grid = new QGridLayout(card);
    grid->setContentsMargins(22, 20, 22, 20);
    grid->setHorizontalSpacing(18);
    grid->setVerticalSpacing(14);
    grid->setColumnStretch(1, 1);
    return grid;
}

// Splits the watched-folders text at ";" into trimmed, non-empty items.
QStringList watched_items(const QString& text) {
    QStringList items;
    for (const QString& part : text.split(QLatin1Char(';'))) {
        const QString item = part.trimmed();
        if (!item.isEmpty()) items.append(item);
    }
    return items;
}

int index_of_number(const QComboBox* combo, std::int64_t value) {
    for (int i = 0; i < combo->count(); ++i)
        if (combo->itemData(i).toLongLong() == value) return i;
    return -1;
}

int index_of_text(const QComboBox* combo, const QString& value) {
    for (int i = 0; i < combo->count(); ++i)
        if (combo->itemData(i).toString() == value) return i;
    return -1;
}

int clamp_to_int(std::int64_t value) {
    return static_cast<int>(std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(),
                                                     std::numeric_limits<int>::max()));
}

}  // namespace

// ------------------------------------------------------------ pages

QWidget* MainWindow::_build_autosave_page() {
    const CurrentPalette& p = current_palette();
    auto* page = new QWidget;
    QVBoxLayout* layout = page_layout(page, 14);
    layout->addWidget(_page_heading(QStringLiteral("Tự động lưu"),
                                    QStringLiteral("Cài đặt chu kỳ và cách bảo vệ project.")));

    QLabel* assurance = _styled_label(
        QStringLiteral("Tool chạy nền, không làm gián đoạn thao tác khi bạn đang làm nhạc. Mọi "
                       "project và bản sao chỉ được lưu trên máy tính của bạn."),
        QStringLiteral("background:%1;border:1px solid %2;border-radius:9px;padding:10px 12px;"
                       "color:%3;font-weight:600;")
            .arg(p.CARD_ALT, p.BORDER, p.GREEN));
    assurance->setWordWrap(true);
    layout->addWidget(assurance);
    QLabel* note = _styled_label(
        QStringLiteral("Tool tự nhận diện project cũ, project mới và trạng thái đang tải. Project "
                       "cũ được bảo vệ ngay; project mới chỉ hiện yêu cầu lưu sau vài giây khi "
                       "trạng thái đã ổn định."),
        QStringLiteral("color:%1;padding:2px 4px;").arg(p.MUTED));
    note->setWordWrap(true);
    layout->addWidget(note);

    QFrame* card = _card();
    QGridLayout* grid = options_grid(card);
    interval = new QComboBox;
    for (int minutes : {1, 2, 3, 5, 10, 15})
        interval->addItem(QStringLiteral("%1 phút").arg(minutes), minutes);
    interval->setMinimumHeight(38);
    prompt_untitled = new QCheckBox(QStringLiteral("Hỏi tôi khi project chưa được lưu lần đầu"));
    notifications = new QComboBox;
    notifications->addItem(QStringLiteral("Thông báo đầy đủ"), QStringLiteral("all"));
    notifications->addItem(QStringLiteral("Chỉ thông báo lỗi"), QStringLiteral("errors"));
    notifications->addItem(QStringLiteral("Không hiện thông báo"), QStringLiteral("none"));
    notifications->setMinimumHeight(38);
    emergency = new QCheckBox(QStringLiteral("Lưu project đã có tên khi máy chuyển sang dùng pin"));
    grid->addWidget(new QLabel(QStringLiteral("Tự động lưu mỗi")), 0, 0);
    grid->addWidget(interval, 0, 1);
    grid->addWidget(prompt_untitled, 1, 0, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Thông báo")), 2, 0);
    grid->addWidget(notifications, 2, 1);
    grid->addWidget(emergency, 3, 0, 1, 2);
    layout->addWidget(card);

    voro_now_button = primary_button(QStringLiteral("Lưu project ngay"));
    layout->addLayout(right_aligned(voro_now_button));
    layout->addStretch(1);
    return page;
}

QWidget* MainWindow::_build_backup_page() {
    const bool light = _theme_mode == QStringLiteral("light");
    auto* page = new QWidget;
    QVBoxLayout* layout = page_layout(page, 14);
    layout->addWidget(_page_heading(
        QStringLiteral("Sao lưu"), QStringLiteral("Giữ lại nhiều phiên bản để quay lại khi cần.")));

    QFrame* card = _card();
    QGridLayout* grid = options_grid(card);
    version_backup = new QCheckBox(QStringLiteral("Tạo bản sao sau mỗi lần lưu thành công"));
    keep = new QSpinBox;
    keep->setRange(3, 500);
    keep->setSingleStep(1);
    keep->setSuffix(QStringLiteral(" bản/project"));
    keep->setMinimumHeight(38);
    max_backup_gb = new QSpinBox;
    max_backup_gb->setRange(1, 2048);
    max_backup_gb->setSingleStep(1);
    max_backup_gb->setSuffix(QStringLiteral(" GB tổng"));
    max_backup_gb->setMinimumHeight(38);
    grid->addWidget(version_backup, 0, 0, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("Giữ tối đa")), 1, 0);
    grid->addWidget(keep, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Giới hạn dung lượng backup")), 2, 0);
    grid->addWidget(max_backup_gb, 2, 1);
    layout->addWidget(card);

    QLabel* scope = _styled_label(
        QStringLiteral("Lưu ý: Tool bảo vệ file project .flp/.als. Sample, recording và audio nằm "
                       "ngoài thư mục project không được sao chép tự động."),
        QStringLiteral("background:%1;border:1px solid %2;color:%3;border-radius:9px;"
                       "padding:10px 12px;font-weight:600;")
            .arg(light ? "#fff8e8" : "#241c12", light ? "#d6b76f" : "#6d5228",
                 light ? "#62430b" : "#f0cf91"));
    scope->setWordWrap(true);
    layout->addWidget(scope);

    backup_open_button = new QPushButton(QStringLiteral("Mở thư mục sao lưu"));
    layout->addLayout(right_aligned(backup_open_button));
    layout->addStretch(1);
    return page;
}

QWidget* MainWindow::_build_restore_page() {
    const CurrentPalette& p = current_palette();
    auto* page = new QWidget;
    QVBoxLayout* layout = page_layout(page, 14);
    layout->addWidget(_page_heading(
        QStringLiteral("Khôi phục project"),
        QStringLiteral("Chọn một bản đã lưu để đưa project trở lại thời điểm trước.")));

    QFrame* card = _card();
    auto* inner = new QVBoxLayout(card);
    inner->setContentsMargins(24, 24, 24, 24);
    inner->addStretch(1);
    QLabel* symbol = _styled_label(QStringLiteral("↶"),
                                   QStringLiteral("font-size:34pt;color:%1;").arg(p.ACCENT));
    symbol->setAlignment(Qt::AlignCenter);
    inner->addWidget(symbol);

    auto* explanation = new QLabel(QStringLiteral(
        "<div style=\"line-height:135%;\">"
        "<b>Cách khôi phục project</b><br>"
        "1. Chọn một phiên bản theo ngày và giờ muốn quay lại.<br>"
        "2. <b>Khôi phục về file gốc</b> sẽ thay thế project hiện tại; cần đóng project hoặc DAW "
        "trước khi ghi đè.<br>"
        "3. <b>Khôi phục tới…</b> tạo một file mới để bạn mở thử, file gốc không bị thay đổi.<br>"
        "4. Trước khi ghi đè, tool tự tạo một bản dự phòng an toàn để có thể quay lại.<br>"
        "<br>"
        "<b>Lưu ý:</b> Chức năng này chỉ phục hồi file .flp/.als, không gồm sample, recording "
        "hoặc audio nằm ngoài project."
        "</div>"));
    explanation->setTextFormat(Qt::RichText);
    explanation->setWordWrap(true);
    explanation->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    explanation->setStyleSheet(QStringLiteral("color:%1;font-size:9.7pt;").arg(p.TEXT));
    inner->addWidget(explanation);
    inner->addSpacing(12);
    restore_button = primary_button(QStringLiteral("Chọn phiên bản để khôi phục"));
    inner->addWidget(restore_button, 0, Qt::AlignHCenter);
    inner->addStretch(1);
    layout->addWidget(card, 1);
    return page;
}

QWidget* MainWindow::_build_settings_page() {
    auto* page = new QWidget;
    QVBoxLayout* layout = page_layout(page, 12);
    layout->addWidget(_page_heading(
        QStringLiteral("Cài đặt"),
        QStringLiteral("Tùy chỉnh nơi lưu, DAW được bảo vệ và cách tool khởi động.")));

    QFrame* folders = _card();
    auto* folder_grid = new QGridLayout(folders);
    folder_grid->setContentsMargins(18, 16, 18, 16);
    folder_grid->setSpacing(10);
    folder_grid->setColumnStretch(0, 1);
    root_edit = new QLineEdit;
    root_edit->setReadOnly(true);
    root_edit->setPlaceholderText(QStringLiteral("Chưa chọn thư mục"));
    browse_button = new QPushButton(QStringLiteral("Chọn / đổi thư mục"));
    watched_edit = new QLineEdit;
    watched_edit->setPlaceholderText(
        QStringLiteral("Ví dụ: D:\\Music Projects; E:\\Ableton Projects"));
    add_watch_button = new QPushButton(QStringLiteral("Chọn thêm"));
    for (QWidget* control :
         std::initializer_list<QWidget*>{root_edit, browse_button, watched_edit, add_watch_button})
        _prepare_control(control);
    folder_grid->addWidget(new QLabel(QStringLiteral("Nơi lưu project và các bản sao")), 0, 0, 1,
                           2);
    folder_grid->addWidget(root_edit, 1, 0);
    folder_grid->addWidget(browse_button, 1, 1);
    folder_grid->addWidget(
        new QLabel(QStringLiteral("Thư mục chứa project hiện có (không bắt buộc)")), 2, 0, 1, 2);
    folder_grid->addWidget(watched_edit, 3, 0);
    folder_grid->addWidget(add_watch_button, 3, 1);
    layout->addWidget(folders);

    QFrame* options = _card();
    auto* grid = new QGridLayout(options);
    grid->setContentsMargins(18, 16, 18, 16);
    grid->setHorizontalSpacing(22);
    grid->setVerticalSpacing(10);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    protect_fl = new QCheckBox(QStringLiteral("Bảo vệ FL Studio"));
    protect_ableton = new QCheckBox(QStringLiteral("Bảo vệ Ableton Live"));
    startup = new QCheckBox(
        QStringLiteral("Khởi động cùng Windows (chỉ chạy khi mở FL Studio / Ableton)"));
    minimized = new QCheckBox(QStringLiteral("Chạy ẩn khi Windows tự khởi động"));
    check_updates = new QCheckBox(QStringLiteral("Tự kiểm tra phiên bản mới"));
    theme = new QComboBox;
    theme->addItem(QStringLiteral("Theo Windows"), QStringLiteral("system"));
    theme->addItem(QStringLiteral("Sáng"), QStringLiteral("light"));
    theme->addItem(QStringLiteral("Tối"), QStringLiteral("dark"));
    theme->setMinimumHeight(38);
    grid->addWidget(protect_fl, 0, 0);
    grid->addWidget(protect_ableton, 0, 1);
    grid->addWidget(startup, 1, 0);
    grid->addWidget(minimized, 1, 1);
    grid->addWidget(check_updates, 2, 0);
    grid->addWidget(new QLabel(QStringLiteral("Giao diện")), 2, 1);
    grid->addWidget(theme, 3, 1);
    // The card fills the page; its rows stay together at the top.
    grid->setRowStretch(4, 1);
    layout->addWidget(options, 1);

    apply_button = primary_button(QStringLiteral("Lưu thiết lập"));
    apply_button->setDefault(true);
    layout->addLayout(right_aligned(apply_button));
    return page;
}

QWidget* MainWindow::_build_update_page() {
    const CurrentPalette& p = current_palette();
    auto* page = new QWidget;
    QVBoxLayout* layout = page_layout(page, 14);
    layout->addWidget(_page_heading(QStringLiteral("Cập nhật"),
                                    QStringLiteral("Kiểm tra và cài đặt phiên bản mới của tool.")));
    QFrame* card = _card();
    auto* inner = new QVBoxLayout(card);
    inner->setContentsMargins(24, 24, 24, 24);
    inner->addStretch(1);
    QLabel* version =
        _styled_label(QStringLiteral("Phiên bản hiện tại: %1").arg(QString::fromUtf8(VERSION)),
                      QStringLiteral("font-size:14pt;font-weight:800;"));
    version->setAlignment(Qt::AlignCenter);
    inner->addWidget(version);
    QLabel* note = _styled_label(
        QStringLiteral("Các bản cập nhật giúp cải thiện khả năng tương thích và độ ổn định."),
        QStringLiteral("color:%1;").arg(p.MUTED));
    note->setWordWrap(true);
    note->setAlignment(Qt::AlignCenter);
    inner->addWidget(note);
    inner->addSpacing(12);
    update_button = primary_button(QStringLiteral("Kiểm tra cập nhật"));
    inner->addWidget(update_button, 0, Qt::AlignHCenter);
    inner->addStretch(1);
    layout->addWidget(card, 1);
    return page;
}

QWidget* MainWindow::_build_log_page() {
    auto* page = new QWidget;
    QVBoxLayout* layout = page_layout(page, 12);
    layout->addWidget(
        _page_heading(QStringLiteral("Nhật ký hoạt động"),
                      QStringLiteral("Theo dõi các lần phát hiện, lưu và sao lưu project.")));
    log = new QTextEdit;
    log->setObjectName(QStringLiteral("dashboardLog"));
    log->setReadOnly(true);
    log->setAcceptRichText(false);
    layout->addWidget(log, 1);
    diagnostic_button = new QPushButton(QStringLiteral("Xuất gói chẩn đoán"));
    diagnostic_button->setToolTip(QStringLiteral(
        "Gói chẩn đoán chỉ gồm thông tin kỹ thuật của tool: không chứa file project, sample "
        "hay audio."));
    layout->addLayout(right_aligned(diagnostic_button));
    return page;
}

void MainWindow::_connect_pages() {
    connect(voro_now_button, &QPushButton::clicked, this, [this] { emit voro_now_requested(); });
    connect(backup_open_button, &QPushButton::clicked, this, [this] { open_backup_folder(); });
    connect(restore_button, &QPushButton::clicked, this, [this] { emit restore_requested(); });
    connect(browse_button, &QPushButton::clicked, this, [this] { choose_folder(); });
    connect(add_watch_button, &QPushButton::clicked, this, [this] { add_watched_folder(); });
    connect(apply_button, &QPushButton::clicked, this, [this] { apply(); });
    connect(update_button, &QPushButton::clicked, this, [this] { emit update_requested(); });
    connect(diagnostic_button, &QPushButton::clicked, this,
            [this] { emit diagnostic_requested(); });

    connect(root_edit, &QLineEdit::textChanged, this,
            [this](const QString& text) { _sync_storage_path(text); });
    connect(interval, &QComboBox::currentIndexChanged, this,
            [this] { _sync_dashboard_controls(); });
    connect(keep, &QSpinBox::valueChanged, this, [this] { _sync_dashboard_controls(); });
    // The one control that acts without apply: the shell stores and applies
    // the theme at once.
    connect(theme, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0) emit theme_preview_requested(theme->itemData(index).toString());
    });
}

// ------------------------------------------------------------ load and apply

void MainWindow::_load_config() {
    root_edit->setText(config.autosave_root);
    watched_edit->setText(config.watched_roots.join(QStringLiteral("; ")));

    const int interval_index = index_of_number(interval, config.interval_minutes);
    interval->setCurrentIndex(interval_index >= 0 ? interval_index : 0);

    keep->setValue(clamp_to_int(config.keep_versions));
    max_backup_gb->setValue(clamp_to_int(config.max_backup_gb));

    const int theme_index = index_of_text(theme, config.theme);
    theme->setCurrentIndex(theme_index >= 0 ? theme_index : 0);

    protect_fl->setChecked(config.protect_fl_studio);
    protect_ableton->setChecked(config.protect_ableton_live);
    prompt_untitled->setChecked(config.prompt_untitled_on_open);
    version_backup->setChecked(config.version_backup);
    startup->setChecked(config.startup_with_windows);
    minimized->setChecked(config.start_minimized);

    const QString mode = config.notifications ? config.notification_mode : QStringLiteral("none");
    const int mode_index = index_of_text(notifications, mode);
    notifications->setCurrentIndex(mode_index >= 0 ? mode_index : 0);

    emergency->setChecked(config.emergency_on_battery);
    check_updates->setChecked(config.check_updates);

    _sync_dashboard_controls();
    _sync_storage_path(config.autosave_root);
    _sync_footer();
}

std::optional<std::filesystem::path> MainWindow::_validated_root() {
    const QString text = root_edit->text().trimmed();
    if (text.isEmpty()) {
        _information(QStringLiteral("Chưa chọn thư mục"),
                     QStringLiteral("Hãy chọn hoặc tạo thư mục lưu project."));
        return std::nullopt;
    }
    const std::filesystem::path folder = to_path(text);
    const auto [usable, message] = backup::validate_backup_root(folder);
    if (!usable) {
        _critical(QStringLiteral("Không dùng được thư mục"), message);
        return std::nullopt;
    }
    return folder;
}

void MainWindow::apply() {
    const std::optional<std::filesystem::path> folder = _validated_root();
    if (!folder) return;

    // Field by field, each replaced whole: the save worker may read some of
    // them while this runs.
    config.autosave_root = normalized_root_text(to_qstring(*folder), WINDOWS_FLAVOUR);
    config.first_run_complete = true;
    config.watched_roots = watched_items(watched_edit->text());
    config.interval_minutes = interval->currentData().toLongLong();
    config.keep_versions = keep->value();
    config.max_backup_gb = max_backup_gb->value();
    config.theme = theme->currentData().toString();
    config.protect_fl_studio = protect_fl->isChecked();
    config.protect_ableton_live = protect_ableton->isChecked();
    config.prompt_untitled_on_open = prompt_untitled->isChecked();
    config.zude_voro_untitled = false;
    config.version_backup = version_backup->isChecked();
    config.startup_with_windows = startup->isChecked();
    config.start_minimized = minimized->isChecked();
    config.notification_mode = notifications->currentData().toString();
    config.notifications = config.notification_mode != QStringLiteral("none");
    config.emergency_on_battery = emergency->isChecked();
    config.check_updates = check_updates->isChecked();

    // The shell's handler runs inside the emit and may rebuild the widget
    // tree for a new theme; everything below reads the members afresh.
    emit config_saved(config);

    append_log(QStringLiteral("Đã lưu thiết lập."));
    _sync_dashboard_controls();
    _refresh_storage(true);
    _sync_footer();
    _show_page(0);
}

// ------------------------------------------------------------ folders

void MainWindow::choose_folder() {
    const QString current = root_edit->text().trimmed();
    const QString start = current.isEmpty() ? to_qstring(home_folder()) : current;
    const QString picked = ui::user_prompts().existing_directory(
        this, QStringLiteral("Chọn hoặc tạo thư mục lưu project"), start);
    if (picked.isEmpty()) return;
    root_edit->setText(picked);
    _refresh_storage(true);
}

void MainWindow::add_watched_folder() {
    const QString picked = ui::user_prompts().existing_directory(
        this, QStringLiteral("Chọn thư mục chứa project"), to_qstring(home_folder()));
    if (picked.isEmpty()) return;
    QStringList items = watched_items(watched_edit->text());
    if (!items.contains(picked)) items.append(picked);
    watched_edit->setText(items.join(QStringLiteral("; ")));
}

void MainWindow::_open_in_explorer(const std::filesystem::path& folder) {
    try {
        win::open_in_explorer(folder);
    } catch (const std::exception& error) {
        app_logger().warning(QStringLiteral("Could not open %1: %2")
                                 .arg(to_qstring(folder), QString::fromUtf8(error.what())));
    }
}

void MainWindow::open_folder() {
    if (const auto folder = _validated_root()) _open_in_explorer(*folder);
}

void MainWindow::open_backup_folder() {
    const auto folder = _validated_root();
    if (!folder) return;
    const std::filesystem::path base = backup::backup_base_root(*folder);
    std::error_code ec;
    std::filesystem::create_directories(base, ec);
    if (ec) {
        _warning(QStringLiteral("Không mở được thư mục sao lưu"),
                 QString::fromLocal8Bit(ec.message().c_str()));
        return;
    }
    _open_in_explorer(base);
}

void MainWindow::open_restore() {
    emit restore_requested();
}

void MainWindow::show_folder_required(const QString& message) {
    showNormal();
    raise();
    activateWindow();
    _warning(QStringLiteral("Cần chọn lại thư mục"), message);
}

}  // namespace nolu
