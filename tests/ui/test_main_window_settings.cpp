// The settings pages: what the controls show for a record, apply with valid
// and invalid input, the folder pickers and the folder operations.

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QPointer>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>

#include "font_runtime.h"
#include "test_main_window_fixture.h"
#include "theme.h"
#include "ui/layout_audit.h"
#include "ui/store_check_dialog.h"

namespace nolu::test {

// The simulated desktop and its clock are this suite's own vocabulary.
using namespace nolu::sim;
namespace {

// Every test here opens its window through open_window, so each signal the window sends lands in
// these members and can be checked without an engine behind the window.
class SettingsTest : public MainWindowTest {
  protected:
    // Each call builds a new window through make_window, which replaces and destroys the previous
    // one. The connections write into this fixture's members, which are not reset here, so a test
    // that reopens the window clears what it counts itself.
    MainWindow& open_window() {
        MainWindow& w = make_window();
        // Both the count and the root are kept: tests check that exactly one save happened and
        // which folder it carried.
        QObject::connect(&w, &MainWindow::config_saved, [this](const AppConfig& c) {
            ++saved;
            saved_root = c.autosave_root;
        });
        // Theme previews are collected by name, in the order they were sent, so a test can see
        // whether a theme was previewed before apply.
        QObject::connect(&w, &MainWindow::theme_preview_requested,
                         [this](const QString& t) { previews << t; });
        // The request signals carry no data, so only their names are recorded, in emission order;
        // the button test compares the whole sequence.
        QObject::connect(&w, &MainWindow::voro_now_requested, [this] { requests << "voro_now"; });
        QObject::connect(&w, &MainWindow::restore_requested, [this] { requests << "restore"; });
        QObject::connect(&w, &MainWindow::update_requested, [this] { requests << "update"; });
        QObject::connect(&w, &MainWindow::diagnostic_requested,
                         [this] { requests << "diagnostic"; });
        return w;
    }

    int saved = 0;
    QString saved_root;
    QStringList previews;
    QStringList requests;
};

// Each row stores a value the controls cannot hold. The window then shows what the control allows,
// and apply writes that value back. For example, keep 1000 shows "500 bản/project" and applies
// 500. An unknown theme "blue" shows "Theo Windows" and applies "system".
TEST_F(SettingsTest, StoredValuesOutsideTheChoicesShowAndApplyAsTheControlsAllow) {
    // The store step runs before the window is built, because the window reads the record when it
    // is made. The two checks run before and after apply.
    struct Row {
        const char* name;
        std::function<void(AppConfig&)> store;
        std::function<void(MainWindow&)> check_shown;
        std::function<void(const AppConfig&)> check_applied;
    };
    const Row rows[] = {
        {"interval 4", [](AppConfig& c) { c.interval_minutes = 4; },
         [](MainWindow& w) { EXPECT_EQ(w.interval->currentText(), "1 phút"); },
         [](const AppConfig& c) { EXPECT_EQ(c.interval_minutes, 1); }},
        {"keep 1000", [](AppConfig& c) { c.keep_versions = 1000; },
         [](MainWindow& w) { EXPECT_EQ(w.keep->text(), "500 bản/project"); },
         [](const AppConfig& c) { EXPECT_EQ(c.keep_versions, 500); }},
        {"max 5000", [](AppConfig& c) { c.max_backup_gb = 5000; },
         [](MainWindow& w) { EXPECT_EQ(w.max_backup_gb->text(), "2048 GB tổng"); },
         [](const AppConfig& c) { EXPECT_EQ(c.max_backup_gb, 2048); }},
        {"notifications off, mode errors",
         [](AppConfig& c) {
             c.notifications = false;
             c.notification_mode = "errors";
         },
         [](MainWindow& w) { EXPECT_EQ(w.notifications->currentText(), "Không hiện thông báo"); },
         [](const AppConfig& c) {
             EXPECT_EQ(c.notification_mode, "none");
             EXPECT_FALSE(c.notifications);
         }},
        {"unknown theme", [](AppConfig& c) { c.theme = "blue"; },
         [](MainWindow& w) { EXPECT_EQ(w.theme->currentText(), "Theo Windows"); },
         [](const AppConfig& c) { EXPECT_EQ(c.theme, "system"); }},
        {"old untitled flag", [](AppConfig& c) { c.zude_voro_untitled = true; }, [](MainWindow&) {},
         [](const AppConfig& c) {
             EXPECT_FALSE(c.zude_voro_untitled);
             EXPECT_TRUE(c.first_run_complete);
         }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The record is reset for each row so one row's applied values cannot carry into the next.
        // The root is set again because AppConfig{} clears it, and apply refuses an empty folder
        // without writing anything.
        config = AppConfig{};
        config.autosave_root = to_qstring(root);
        r.store(config);
        // A fresh window per row, so it reads the record that this row just stored.
        MainWindow& w = open_window();
        r.check_shown(w);
        // Apply writes into the fixture's own config, which is why the row checks that record and
        // not the window.
        w.apply_button->click();
        r.check_applied(config);
    }
}

// Every control is changed through its page, as a user would, and then one apply is checked
// against every field of the record.
TEST_F(SettingsTest, ApplyWritesEveryControlIntoTheSharedRecord) {
    MainWindow& w = open_window();
    const QString chosen = to_qstring(tmp / "New Music");
    // The clicks move through the pages in order: page 4, then 1, then 2, then back to 4 for the
    // apply button.
    w.nav_buttons[4]->click();

    // The trailing "//" shows that the picked path is normalized: the saved root equals the chosen
    // path without it.
    prompts.answer_path(chosen + "//");
    w.browse_button->click();
    w.watched_edit->setText("  D:\\Music Projects ; ;E:\\Ableton Projects;");
    // Each click toggles its control once. The record values checked after apply are the result of
    // that single toggle.
    w.protect_ableton->click();
    w.startup->click();
    w.minimized->click();
    w.check_updates->click();
    w.theme->setCurrentIndex(w.theme->findText("Sáng"));
    w.nav_buttons[1]->click();
    w.interval->setCurrentIndex(w.interval->findText("10 phút"));
    w.prompt_untitled->click();
    w.notifications->setCurrentIndex(w.notifications->findText("Chỉ thông báo lỗi"));
    w.emergency->click();
    w.nav_buttons[2]->click();
    w.version_backup->click();
    w.keep->setValue(12);
    w.max_backup_gb->setValue(64);
    // Nothing is written before "Lưu thiết lập".
    EXPECT_EQ(config.interval_minutes, 3);
    EXPECT_EQ(w.power_footer->text(), "● Lưu khẩn cấp: Bật");

    w.nav_buttons[4]->click();
    w.apply_button->click();

    // Exactly one config_saved, carrying the normalized chosen folder.
    EXPECT_EQ(saved, 1);
    EXPECT_EQ(saved_root, chosen);
    EXPECT_EQ(config.autosave_root, chosen);
    EXPECT_TRUE(config.first_run_complete);
    EXPECT_EQ(config.watched_roots, (QStringList{"D:\\Music Projects", "E:\\Ableton Projects"}));
    EXPECT_EQ(config.interval_minutes, 10);
    EXPECT_EQ(config.keep_versions, 12);
    EXPECT_EQ(config.max_backup_gb, 64);
    EXPECT_EQ(config.theme, "light");
    EXPECT_TRUE(config.protect_fl_studio);
    EXPECT_FALSE(config.protect_ableton_live);
    EXPECT_FALSE(config.prompt_untitled_on_open);
    EXPECT_FALSE(config.version_backup);
    EXPECT_TRUE(config.startup_with_windows);
    EXPECT_FALSE(config.start_minimized);
    EXPECT_EQ(config.notification_mode, "errors");
    EXPECT_TRUE(config.notifications);
    EXPECT_FALSE(config.emergency_on_battery);
    EXPECT_TRUE(config.check_updates);
    // Apply created the chosen folder, which did not exist before.
    EXPECT_TRUE(std::filesystem::is_directory(tmp / "New Music"));

    // The theme choice spoke at once; apply is what the rest waited for.
    EXPECT_EQ(previews, QStringList{"light"});
    // After a successful save the window returns to page 0 and checks that page's nav button.
    EXPECT_EQ(w.pages->currentIndex(), 0);
    EXPECT_TRUE(w.nav_buttons[0]->isChecked());
    EXPECT_TRUE(w.log->toPlainText().endsWith("Đã lưu thiết lập."));
    EXPECT_EQ(w.power_footer->text(), "● Lưu khẩn cấp: Tắt");
    EXPECT_EQ(w.startup_footer->text(), "● Zude Start (chỉ chạy khi mở DAW)");
    EXPECT_EQ(w.dashboard_interval->text(), "10 phút");
    EXPECT_EQ(w.dashboard_keep->text(), "12 bản/project");
    EXPECT_TRUE(prompts.asked().size() == 1u);  // only the folder picker
}

// Three folders that apply must refuse: none at all, the backup folder itself, and a folder under
// a plain file. Each shows one prompt and leaves the record untouched. The third row's message is
// compared by its start only, because the system supplies the rest.
TEST_F(SettingsTest, ApplyRefusesAMissingOrUnusableFolderAndWritesNothing) {
    // A folder below a plain file can be neither created nor written.
    write_file(tmp / "plain", "x");
    struct Row {
        QString folder;
        ui::PromptIcon icon;
        const char* title;
        QString text;  // the whole message, or its start when `prefix`
        bool prefix = false;
    };
    const Row rows[] = {
        {"", ui::PromptIcon::Information, "Chưa chọn thư mục",
         "Hãy chọn hoặc tạo thư mục lưu project."},
        {to_qstring(tmp / "Music" / "Zude Voro Backup"), ui::PromptIcon::Critical,
         "Không dùng được thư mục",
         "Không chọn trực tiếp thư mục ‘Zude Voro Backup’. Hãy chọn thư mục cha; tool sẽ tự tạo "
         "‘Zude Voro Backup’ bên trong."},
        {to_qstring(tmp / "plain" / "Music"), ui::PromptIcon::Critical, "Không dùng được thư mục",
         "Không thể ghi vào thư mục đã chọn: ", true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.folder.toStdString());
        config = AppConfig{};
        config.autosave_root = r.folder;
        // Opening the window and clearing the counters first means only apply's effects are
        // measured.
        MainWindow& w = open_window();
        saved = 0;
        prompts.clear();
        // An interval edit is made so that a refused apply has something it could have written.
        w.nav_buttons[4]->click();
        w.nav_buttons[1]->click();
        w.interval->setCurrentIndex(w.interval->findText("15 phút"));
        w.nav_buttons[4]->click();
        // The whole record is snapshotted so operator== can show that no field changed.
        const AppConfig before = config;

        w.apply_button->click();

        EXPECT_EQ(saved, 0);
        EXPECT_EQ(config, before);
        // A refused apply keeps the user on page 4 instead of returning to page 0.
        EXPECT_EQ(w.pages->currentIndex(), 4);
        EXPECT_FALSE(w.log->toPlainText().contains("Đã lưu thiết lập."));
        ASSERT_EQ(prompts.asked().size(), 1u);
        EXPECT_EQ(prompts.last().icon, r.icon);
        EXPECT_EQ(prompts.last().title, r.title);
        if (r.prefix)
            EXPECT_TRUE(prompts.last().text.startsWith(r.text))
                << prompts.last().text.toStdString();
        else
            EXPECT_EQ(prompts.last().text, r.text);
    }
}

// Added folders are merged into the text without duplicates, and the text is rewritten in the "A;
// B; C" form.
TEST_F(SettingsTest, AddingWatchedFoldersKeepsOneOfEach) {
    MainWindow& w = open_window();
    const QString home = to_qstring(home_folder());
    // The empty segment between the two semicolons and the trailing one disappear once the first
    // folder is added.
    w.watched_edit->setText("A ;; B;");

    prompts.answer_path("C");
    w.add_watch_button->click();
    EXPECT_EQ(w.watched_edit->text(), "A; B; C");
    // B is already listed, so adding it again leaves the text as it was, and so does a cancelled
    // picker.
    prompts.answer_path("B");
    w.add_watch_button->click();
    EXPECT_EQ(w.watched_edit->text(), "A; B; C");
    prompts.answer_cancel();
    w.add_watch_button->click();
    EXPECT_EQ(w.watched_edit->text(), "A; B; C");

    EXPECT_EQ(prompts.last().title, "Chọn thư mục chứa project");
    // The watched-folder picker starts at the home folder, not at any listed folder.
    EXPECT_EQ(prompts.last().start, home);
}

TEST_F(SettingsTest, FolderPickerStartsAtTheCurrentFolderOrHome) {
    MainWindow& w = open_window();
    prompts.answer_cancel();
    w.browse_button->click();
    EXPECT_EQ(prompts.last().title, "Chọn hoặc tạo thư mục lưu project");
    EXPECT_EQ(prompts.last().start, to_qstring(root));
    EXPECT_EQ(w.root_edit->text(), to_qstring(root));  // cancelled: unchanged

    // With the record's folder cleared, the dashboard's picker falls back to the home folder.
    config.autosave_root.clear();
    w.apply_theme_mode("light");
    prompts.answer_cancel();
    w.storage_browse_button->click();  // the dashboard's "Đổi thư mục" is the same choice
    EXPECT_EQ(prompts.last().start, to_qstring(home_folder()));
}

// open_restore sends the same request as the restore button, so "restore" appears twice. The two
// primary buttons share one object name, and apply is marked as the default button.
TEST_F(SettingsTest, ButtonsOfThePagesForwardTheirRequests) {
    MainWindow& w = open_window();
    w.voro_now_button->click();
    w.restore_button->click();
    w.open_restore();
    w.update_button->click();
    w.diagnostic_button->click();
    EXPECT_EQ(requests, (QStringList{"voro_now", "restore", "restore", "update", "diagnostic"}));
    EXPECT_EQ(w.update_button->objectName(), "primaryButton");
    EXPECT_EQ(w.apply_button->objectName(), "primaryButton");
    EXPECT_TRUE(w.apply_button->isDefault());
}

// Each open button first makes sure its folder exists, then hands it to the desktop. The backup
// button opens the "Zude Voro Backup" folder under the root and creates it if it is missing.
TEST_F(SettingsTest, OpeningFoldersValidatesAndCreatesThem) {
    MainWindow& w = open_window();
    w.storage_open_button->click();
    w.dashboard_backup_open_button->click();
    const std::vector<std::filesystem::path> expected{root, root / "Zude Voro Backup"};
    EXPECT_EQ(desktop.shell_opened(), expected);
    EXPECT_TRUE(std::filesystem::is_directory(root / "Zude Voro Backup"));
    EXPECT_TRUE(prompts.asked().empty());

    // A plain file where the backup folder belongs: a warning, nothing opened.
    std::filesystem::remove(root / "Zude Voro Backup");
    write_file(root / "Zude Voro Backup", "x");
    w.backup_open_button->click();
    EXPECT_EQ(desktop.shell_opened().size(), 2u);
    ASSERT_EQ(prompts.asked().size(), 1u);
    // The folder check itself refuses such a root now, in the words the
    // engine's folder prompt uses.
    EXPECT_EQ(prompts.last().title, "Không dùng được thư mục");
    EXPECT_EQ(prompts.last().text,
              "Không thể ghi vào thư mục đã chọn: ‘Zude Voro Backup’ đã tồn "
              "tại nhưng không phải là thư mục.");
}

// "Kiểm tra bản sao" checks the store of the folder in force, in its own
// dialog over the window; without a folder there is nothing to check.
TEST_F(SettingsTest, TheBackupPageOpensTheStoreCheck) {
    MainWindow& w = open_window();
    // The window is shown so that the dialog's visibility means something.
    w.show();
    w.nav_buttons[2]->click();
    // A folder picked but not applied is not the store the engine fills.
    w.root_edit->setText(to_qstring(tmp / "Elsewhere"));
    w.store_check_button->click();
    auto dialogs = w.findChildren<ui::StoreCheckDialog*>();
    ASSERT_EQ(dialogs.size(), 1);
    QPointer<ui::StoreCheckDialog> dialog(dialogs.front());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->autosave_root, root);
    EXPECT_TRUE(prompts.asked().empty());
    // A second press brings the same one forward.
    w.store_check_button->click();
    EXPECT_EQ(w.findChildren<ui::StoreCheckDialog*>().size(), 1);
    dialog->close_button->click();
    // Deferred deletions are run by hand, because no event loop is running to run them.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(dialog.isNull());
    EXPECT_FALSE(std::filesystem::exists(tmp / "Elsewhere"));

    // With no folder in the record, no dialog opens and the empty-folder prompt is shown instead.
    config.autosave_root.clear();
    w.store_check_button->click();
    EXPECT_TRUE(w.findChildren<ui::StoreCheckDialog*>().isEmpty());
    ASSERT_EQ(prompts.asked().size(), 1u);
    EXPECT_EQ(prompts.last().title, "Chưa chọn thư mục");
}

// The window is hidden first to show that the call brings it back, on page 0. The engine's text is
// passed through unchanged, under a warning icon.
TEST_F(SettingsTest, FolderRequiredShowsTheWindowAndTheEngineMessage) {
    MainWindow& w = open_window();
    w.hide();
    w.show_folder_required("Không thể ghi vào thư mục đã chọn: Permission denied");
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.pages->currentIndex(), 0);
    ASSERT_EQ(prompts.asked().size(), 1u);
    EXPECT_EQ(prompts.last().icon, ui::PromptIcon::Warning);
    EXPECT_EQ(prompts.last().title, "Cần chọn lại thư mục");
    EXPECT_EQ(prompts.last().text, "Không thể ghi vào thư mục đã chọn: Permission denied");
}

// The auto-save and backup forms share one label column, and a choice of
// a few short items is not stretched across the card.
TEST_F(SettingsTest, FormsLineUpAndChoicesKeepASensibleWidth) {
    // The control columns must line up across the auto-save and backup pages, and each choice must
    // stay within 320 px wide and 38 px tall or more.
    MainWindow& w = open_window();
    w.show();
    // Each page is shown and events are processed so its layout is done before the control's
    // origin is mapped into the page stack.
    auto control_x = [&](QWidget* control, int page) {
        w._show_page(page);
        QCoreApplication::processEvents();
        return control->mapTo(w.pages, QPoint(0, 0)).x();
    };
    const int interval_x = control_x(w.interval, 1);
    EXPECT_EQ(control_x(w.notifications, 1), interval_x);
    EXPECT_EQ(control_x(w.keep, 2), interval_x);
    EXPECT_EQ(control_x(w.max_backup_gb, 2), interval_x);
    for (QWidget* choice : std::initializer_list<QWidget*>{w.interval, w.notifications, w.keep,
                                                           w.max_backup_gb, w.theme}) {
        EXPECT_LE(choice->width(), 320) << choice->accessibleName().toStdString();
        // No choice may be narrower than its size hint, or its text would be cut.
        EXPECT_GE(choice->width(), choice->sizeHint().width());
        EXPECT_GE(choice->height(), 38);
    }
}

// What a screen reader needs and what a keyboard user walks through: every
// control has a name; Tab goes through each page in reading order; no two
// controls on one page share a mnemonic letter (Alt + that letter would
// only move between them instead of acting).
TEST_F(SettingsTest, EveryPageIsNamedAndWalkedInReadingOrder) {
    MainWindow& w = open_window();
    w.show();
    // Every descendant is checked, including widgets on pages that are not shown.
    const QList<QWidget*> controls = w.findChildren<QWidget*>();
    for (QWidget* c : controls) {
        const bool control = qobject_cast<QAbstractButton*>(c) || qobject_cast<QComboBox*>(c) ||
                             qobject_cast<QAbstractSpinBox*>(c) || qobject_cast<QLineEdit*>(c) ||
                             qobject_cast<QTextEdit*>(c);
        // A combo box's and a spin box's own inner editors are theirs.
        if (!control || qobject_cast<QComboBox*>(c->parentWidget()) ||
            qobject_cast<QAbstractSpinBox*>(c->parentWidget()))
            continue;
        EXPECT_FALSE(c->accessibleName().isEmpty())
            << c->metaObject()->className() << " " << c->objectName().toStdString() << " "
            << (qobject_cast<QAbstractButton*>(c)
                    ? qobject_cast<QAbstractButton*>(c)->text().toStdString()
                    : std::string());
    }

    // Every settings change showing its bar, so its buttons are in the walk.
    w.interval->setCurrentIndex(4);
    w.keep->setValue(44);
    w.protect_fl->setChecked(false);
    for (int page = 0; page < w.pages->count(); ++page) {
        SCOPED_TRACE(page);
        w._show_page(page);
        QCoreApplication::processEvents();
        QWidget* current = w.pages->currentWidget();
        std::vector<QWidget*> walk;
        // The focus chain is walked from the window until it comes back to it. Widgets off the
        // current page, hidden, disabled, not reachable by Tab, or delegating to a focus proxy are
        // skipped.
        for (QWidget* c = w.nextInFocusChain(); c && c != &w; c = c->nextInFocusChain()) {
            if (!current->isAncestorOf(c) || !c->isVisible() || !c->isEnabled() ||
                !(c->focusPolicy() & Qt::TabFocus) || c->focusProxy())
                continue;
            // A widget seen twice means the chain has looped without passing the window, so the
            // walk stops there.
            if (std::find(walk.begin(), walk.end(), c) != walk.end()) break;
            walk.push_back(c);
        }
        // Row by row, left to right, with the rows found by their tops.
        for (std::size_t i = 1; i < walk.size(); ++i) {
            const QPoint a = walk[i - 1]->mapTo(current, QPoint(0, 0));
            const QPoint b = walk[i]->mapTo(current, QPoint(0, 0));
            // Two widgets count as one row when their tops differ by less than half the first
            // one's height plus one; a 38 px control allows up to 19 px. Within a row x must
            // increase, and otherwise y must.
            const bool same_row = std::abs(a.y() - b.y()) < walk[i - 1]->height() / 2 + 1;
            EXPECT_TRUE(same_row ? b.x() > a.x() : b.y() > a.y())
                << walk[i - 1]->accessibleName().toStdString() << " -> "
                << walk[i]->accessibleName().toStdString();
        }

        // Maps each mnemonic letter on the page to the text that claimed it, so a clash can name
        // both texts.
        std::map<QChar, QString> letters;
        for (QWidget* c : current->findChildren<QWidget*>()) {
            QString text;
            if (auto* b = qobject_cast<QAbstractButton*>(c)) text = b->text();
            // A label counts only when it has a buddy, because only then does its letter move
            // focus.
            if (auto* l = qobject_cast<QLabel*>(c); l && l->buddy()) text = l->text();
            const qsizetype amp = text.indexOf('&');
            // Texts with no '&', or with '&' as the last character, have no mnemonic, and widgets
            // hidden on this page cannot clash.
            if (amp < 0 || amp + 1 >= text.size() || !c->isVisibleTo(current)) continue;
            // Lowercased so that 'S' and 's' count as the same Alt key.
            const QChar letter = text[amp + 1].toLower();
            EXPECT_FALSE(letters.count(letter))
                << text.toStdString() << " and " << letters[letter].toStdString();
            letters[letter] = text;
        }
    }
}

// The bars that mark unapplied edits fit and read on a laptop screen in
// both modes, on every page that has one.
TEST_F(SettingsTest, UnsavedBarsFitAndReadOnALaptopScreen) {
    // The application font is set first so the layouts are measured as the app draws them.
    configure_application_font(qApp);
    struct Size {
        const char* name;
        int width, height;
    };
    const Size sizes[] = {{"1366x728", 1366, 728}, {"1093x582", 1093, 582}};
    for (const char* mode : {"light", "dark"}) {
        apply_theme(qApp, mode);
        // The window is built with the same theme the application style was just given.
        config.theme = mode;
        for (const Size& size : sizes) {
            SCOPED_TRACE(std::string(mode) + " " + size.name);
            MainWindow& w = open_window();
            w.show();
            // The window gets the minimum and size that fit_window_to derives for a screen of this
            // size, as the app would use on such a display.
            const WindowFit fit = fit_window_to(QRect(0, 0, size.width, size.height));
            w.setMinimumSize(fit.minimum);
            w.resize(fit.size);
            // These edits make the unsaved bar appear on pages 1, 2 and 4, the pages that are
            // audited.
            w.interval->setCurrentIndex(5);
            w.keep->setValue(44);
            w.watched_edit->setText("D:\\Beats");
            for (int page : {1, 2, 4}) {
                w._show_page(page);
                QApplication::processEvents();
                // Both audits return a list of problems, so an empty list means the page passed.
                EXPECT_EQ(ui::audit_layout(&w), QStringList()) << page;
                EXPECT_EQ(ui::audit_contrast(&w), QStringList()) << page;
            }
        }
    }
    // The stylesheet is cleared so later tests do not inherit this test's theme.
    qApp->setStyleSheet(QString());
}

// The flag picks the separator style. Doubled separators collapse and a trailing one is dropped,
// except on a bare root such as "D:\\" or "/". A network path keeps its leading double backslash.
TEST(NormalizedRootText, FoldsSeparatorsTheWayTheSystemWritesThem) {
    struct Case {
        const char* text;
        bool windows;
        const char* expected;
    };
    const Case cases[] = {
        {"D:/Music//Projects/", true, "D:\\Music\\Projects"},
        {"D:\\Music\\\\", true, "D:\\Music"},
        {"D:/", true, "D:\\"},
        {"\\\\server\\share//Music\\", true, "\\\\server\\share\\Music"},
        {"/home/u//Music/", false, "/home/u/Music"},
        {"/", false, "/"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(normalized_root_text(c.text, c.windows), c.expected) << c.text;
}

}  // namespace
}  // namespace nolu::test
