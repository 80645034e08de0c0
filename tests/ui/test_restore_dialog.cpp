// The restore dialog against a real store in a temporary folder: listing,
// buttons, the confirmation and open-project questions, outcome boxes, and
// that the window keeps running while a restore works.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QIcon>
#include <QInputDevice>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "backup/backup.h"
#include "backup/test_hooks.h"
#include "file_system.h"
#include "models.h"
#include "path_safety.h"
#include "preview/project_files.h"
#include "sim/fake_clock.h"
#include "support/scripted_prompts.h"
#include "support/temp_dir.h"
#include "text_util.h"
#include "ui/background_task.h"
#include "ui/main_window.h"
#include "ui/restore_dialog.h"
#include "ui/user_prompts.h"

// Readable texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace nolu::ui {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::ScriptedPrompts;
using test::write_file;

// The n-th copy entry the list shows, in view order (projects not counted).
QModelIndex entry(const RestoreDialog& dialog, int n, int column = 0) {
    return dialog.list_widget->restore_model()->copy_index(n).siblingAtColumn(column);
}
QString entry_text(const RestoreDialog& dialog, int n, int column = 0) {
    return entry(dialog, n, column).data(Qt::DisplayRole).toString();
}
QString entry_path(const RestoreDialog& dialog, int n) {
    return entry(dialog, n).data(RestoreDialog::PATH_ROLE).toString();
}
// A button's text as shown, without its mnemonic mark.
QString shown(const QPushButton* button) {
    return button->text().remove(QLatin1Char('&'));
}

// Gives the file a fixed modification time (seconds since the epoch).
void set_mtime(const fs::path& file, std::int64_t seconds) {
    const auto sys = std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
    fs::last_write_time(file, std::chrono::file_clock::from_sys(sys));
}

class RestoreDialogTest : public ::testing::Test {
  protected:
    RestoreDialogTest() : data_root_(tmp_.path()), install_(prompts_) {
        fs::create_directories(root_);
        fs::create_directories(tmp_ / "home");
    }

    // Writes `content` into the project and makes a version copy of it with
    // the given modification time.
    fs::path make_copy(const fs::path& project, const std::string& content, std::int64_t mtime) {
        write_file(project, content);
        set_mtime(project, mtime);
        const auto result =
            backup::create_version_backup(project, root_, QStringLiteral("FL Studio"), 30,
                                          QDateTime::fromSecsSinceEpoch(mtime, Qt::UTC));
        EXPECT_TRUE(result.copied)
            << result.reason.toStdString() << " " << result.message.toStdString();
        return result.destination;
    }

    std::unique_ptr<RestoreDialog> make_dialog(ProjectOpenChecker open = {},
                                               ProjectCloseRequester close = {},
                                               QWidget* parent = nullptr) {
        auto dialog =
            std::make_unique<RestoreDialog>(root_, parent, std::move(open), std::move(close));
        dialog->show();
        return dialog;
    }

    // The source a copy's sidecar names.
    static QString resolved_source(const fs::path& copy) {
        return from_utf8(backup::read_backup_metadata(copy)["source"].get<std::string>());
    }
    bool backup_same(const fs::path& p) const { return same_path(p, project_); }

    static QStringList entries(const RestoreDialog& dialog) {
        QStringList texts;
        for (int i = 0; i < dialog.list_widget->count(); ++i) texts << entry_text(dialog, i);
        return texts;
    }

    // Makes the entry carrying `copy` current.
    static void select(RestoreDialog& dialog, const fs::path& copy) {
        for (int i = 0; i < dialog.list_widget->count(); ++i) {
            if (entry_path(dialog, i) == to_qstring(copy)) {
                dialog.list_widget->setCurrentRow(i);
                return;
            }
        }
        ADD_FAILURE() << "no entry for " << copy;
    }

    test::TempDir tmp_;
    test::ScopedDataRoot data_root_;
    ScriptedPrompts prompts_;
    ScopedUserPrompts install_;
    const fs::path root_ = tmp_ / "root";
    const fs::path project_ = tmp_ / "Songs" / "Song.flp";
};

TEST_F(RestoreDialogTest, EmptyStoreListsNothingAndDisablesBothRestores) {
    auto dialog = make_dialog();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Khôi phục project"));
    EXPECT_EQ(dialog->list_widget->count(), 0);
    EXPECT_FALSE(dialog->restore_original_button->isEnabled());
    EXPECT_FALSE(dialog->restore_button->isEnabled());
    EXPECT_TRUE(dialog->refresh_button->isEnabled());
    EXPECT_EQ(shown(dialog->refresh_button), QStringLiteral("Làm mới"));
    EXPECT_EQ(shown(dialog->restore_original_button), QStringLiteral("Khôi phục về file gốc"));
    EXPECT_EQ(shown(dialog->restore_button), QStringLiteral("Khôi phục tới…"));
    EXPECT_EQ(shown(dialog->close_button), QStringLiteral("Đóng"));
    EXPECT_FALSE(dialog->selected_backup().has_value());
    // Not a blank box: it says why there is nothing yet.
    EXPECT_FALSE(dialog->list_widget->isVisible());
    EXPECT_TRUE(dialog->empty_label->isVisible());
    EXPECT_TRUE(dialog->empty_label->text().startsWith(QStringLiteral(
        "Chưa có bản sao nào.\n\nTool tạo bản sao đầu tiên của một project sau lần lưu đầu tiên "
        "khi project đó đang mở trong FL Studio hoặc Ableton Live.")))
        << dialog->empty_label->text().toStdString();
    EXPECT_TRUE(dialog->empty_label->text().contains(to_qstring(root_)));
    EXPECT_FALSE(dialog->search_edit->isEnabled());
    EXPECT_FALSE(dialog->detail_label->isVisible());
    // The first copy appears with "Làm mới".
    make_copy(project_, "one", 1714571110);
    dialog->refresh_button->click();
    EXPECT_TRUE(dialog->list_widget->isVisible());
    EXPECT_FALSE(dialog->empty_label->isVisible());
    EXPECT_TRUE(dialog->search_edit->isEnabled());
    fs::remove_all(root_ / "Zude Voro Backup");
    dialog->refresh_button->click();

    // Called without an entry (e.g. from a shortcut) it only asks for one.
    dialog->restore_selected();
    ASSERT_EQ(prompts_.asked().size(), 1u);
    EXPECT_EQ(prompts_.last().title, QStringLiteral("Khôi phục"));
    EXPECT_EQ(prompts_.last().text, QStringLiteral("Hãy chọn một phiên bản."));
    dialog->restore_original();
    EXPECT_EQ(prompts_.asked().size(), 1u);

    // "Đóng" rejects the dialog.
    dialog->close_button->click();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
}

TEST_F(RestoreDialogTest, ListsNewestFirstWithTimeNameAndSource) {
    const fs::path older = make_copy(project_, "one", 1714571110);  // 01/05/2024 13:45:10 UTC
    const fs::path newer = make_copy(project_, "two", 1714657510);  // 02/05/2024 13:45:10 UTC
    auto dialog = make_dialog();
    const QString source = resolved_source(older);
    EXPECT_EQ(entries(*dialog), (QStringList{QStringLiteral("02/05/2024 13:45:10  |  %1\nGốc: %2")
                                                 .arg(to_qstring(newer.filename()), source),
                                             QStringLiteral("01/05/2024 13:45:10  |  %1\nGốc: %2")
                                                 .arg(to_qstring(older.filename()), source)}));
    EXPECT_EQ(entry_path(*dialog, 0), to_qstring(newer));
    // Long names keep both ends; the full path is the tooltip.
    EXPECT_EQ(dialog->list_widget->textElideMode(), Qt::ElideMiddle);
    EXPECT_TRUE(entry(*dialog, 0).data(Qt::ToolTipRole).toString().contains(to_qstring(newer)));

    select(*dialog, older);
    EXPECT_EQ(dialog->selected_backup(), older);
    EXPECT_TRUE(dialog->restore_original_button->isEnabled());
    EXPECT_TRUE(dialog->restore_button->isEnabled());

    // "Làm mới" shows the store as it is now.
    const fs::path newest = make_copy(project_, "three", 1714743910);
    dialog->refresh_button->click();
    ASSERT_EQ(dialog->list_widget->count(), 3);
    EXPECT_EQ(entry_path(*dialog, 0), to_qstring(newest));
    EXPECT_FALSE(dialog->restore_button->isEnabled());
}

// The DAW wrote the file at 13:45:10 and the save was seen settled at
// 13:45:15: the copy is named for the save, and the list shows that time,
// as the dashboard does, not the file's own.
TEST_F(RestoreDialogTest, EachCopyShowsTheTimeOfTheSaveItHolds) {
    write_file(project_, "one");
    set_mtime(project_, 1714571110);
    const auto made =
        backup::create_version_backup(project_, root_, QStringLiteral("FL Studio"), 30,
                                      QDateTime::fromSecsSinceEpoch(1714571115, Qt::UTC));
    ASSERT_TRUE(made.copied) << made.message.toStdString();
    auto dialog = make_dialog();
    ASSERT_EQ(dialog->list_widget->count(), 1);
    EXPECT_TRUE(entry_text(*dialog, 0).startsWith(QStringLiteral("01/05/2024 13:45:15  |  ")))
        << entry_text(*dialog, 0).toStdString();
}

TEST_F(RestoreDialogTest, CopyWithoutSidecarRestoresOnlyToAChosenFile) {
    const fs::path copy = make_copy(project_, "one", 1714571110);
    fs::remove(backup::backup_metadata_path(copy));
    auto dialog = make_dialog();
    ASSERT_EQ(dialog->list_widget->count(), 1);
    EXPECT_TRUE(entry_text(*dialog, 0).endsWith(QStringLiteral("\nGốc: Không rõ file gốc")));
    select(*dialog, copy);
    EXPECT_FALSE(dialog->restore_original_button->isEnabled());
    EXPECT_TRUE(dialog->restore_button->isEnabled());

    dialog->restore_original();
    ASSERT_EQ(prompts_.asked().size(), 1u);
    EXPECT_EQ(prompts_.last().title, QStringLiteral("Khôi phục"));
    EXPECT_EQ(prompts_.last().text, QStringLiteral("Phiên bản cũ chưa có thông tin file gốc."));
}

TEST_F(RestoreDialogTest, RestoreOverClosedProjectAsksFirstAndListsTheSafetyCopy) {
    const fs::path copy = make_copy(project_, "version one", 1714571110);
    write_file(project_, "work of today");
    auto dialog = make_dialog();
    select(*dialog, copy);

    // "Hủy" changes nothing.
    prompts_.answer_button(QStringLiteral("Hủy"));
    dialog->restore_original_button->click();
    ASSERT_EQ(prompts_.asked().size(), 1u);
    const auto& confirm = prompts_.last();
    EXPECT_EQ(confirm.icon, PromptIcon::Warning);
    EXPECT_EQ(confirm.title, QStringLiteral("Xác nhận khôi phục"));
    const QString source = resolved_source(copy);
    EXPECT_EQ(confirm.text, QStringLiteral("Khôi phục phiên bản này về file gốc:\n") + source);
    EXPECT_EQ(
        confirm.informative_text,
        QStringLiteral("Tool sẽ tạo một bản dự phòng an toàn của file hiện tại trước khi ghi đè."));
    EXPECT_EQ(confirm.buttons, (QStringList{QStringLiteral("Khôi phục"), QStringLiteral("Hủy")}));
    EXPECT_EQ(read_file(project_), "work of today");
    EXPECT_EQ(dialog->list_widget->count(), 1);

    prompts_.answer_button(QStringLiteral("Khôi phục"));
    prompts_.answer_index(0);
    dialog->restore_original_button->click();
    EXPECT_EQ(read_file(project_), "version one");
    ASSERT_EQ(prompts_.asked().size(), 3u);
    EXPECT_EQ(prompts_.last().title, QStringLiteral("Hoàn tất"));
    EXPECT_EQ(prompts_.last().icon, PromptIcon::Information);

    // The safety copy holds today's work, is named in the box and is listed.
    std::vector<fs::path> safety;
    for (const auto& p : backup::list_backups(root_))
        if (to_qstring(p.filename()).contains(QStringLiteral("_before_restore_")))
            safety.push_back(p);
    ASSERT_EQ(safety.size(), 1u);
    EXPECT_EQ(read_file(safety[0]), "work of today");
    EXPECT_EQ(
        prompts_.last().text,
        QStringLiteral("Đã khôi phục tới:\n%1\n\nĐã giữ phiên bản trước khi khôi phục tại:\n%2")
            .arg(source, to_qstring(safety[0])));
    ASSERT_EQ(dialog->list_widget->count(), 2);
    EXPECT_TRUE(entries(*dialog).join('\n').contains(to_qstring(safety[0].filename())));
    EXPECT_EQ(prompts_.unanswered(), 0);
}

// What the dialog does for a project that a DAW has open, by answer.
struct OpenCase {
    const char* name;
    const char* answer;  // button of "Project đang được mở"; "" closes the box
    bool have_requester;
    bool closes;  // what the requester answers
    bool overwritten;
    bool copy_beside;
    const char* warning;  // title of the box that follows, "" none
};

class RestoreOverOpenProject : public RestoreDialogTest,
                               public ::testing::WithParamInterface<OpenCase> {};

TEST_P(RestoreOverOpenProject, NeverOverwritesWhileOpen) {
    const OpenCase c = GetParam();
    const fs::path copy = make_copy(project_, "version one", 1714571110);
    write_file(project_, "open in the DAW");
    bool open = true;
    std::vector<std::pair<QString, double>> close_calls;
    ProjectCloseRequester requester;
    if (c.have_requester) {
        requester = [&](const fs::path& p, double timeout) {
            close_calls.emplace_back(to_qstring(p), timeout);
            // The project must still be untouched while the DAW is asked.
            EXPECT_EQ(read_file(project_), "open in the DAW");
            if (c.closes) open = false;
            return c.closes;
        };
    }
    auto dialog = make_dialog([&](const fs::path& p) { return open && backup_same(p); }, requester);
    select(*dialog, copy);
    if (*c.answer) {
        prompts_.answer_button(QString::fromUtf8(c.answer));
    } else {
        prompts_.answer_close();
    }
    prompts_.answer_index(0);  // whatever box follows
    dialog->restore_original();

    ASSERT_GE(prompts_.asked().size(), 1u);
    const auto& ask = prompts_.asked()[0];
    EXPECT_EQ(ask.title, QStringLiteral("Project đang được mở"));
    EXPECT_EQ(ask.icon, PromptIcon::Warning);
    EXPECT_EQ(ask.text,
              QStringLiteral("Project đang được mở trong DAW:\n") + resolved_source(copy));
    EXPECT_EQ(ask.informative_text,
              QStringLiteral("Không được ghi đè file đang sử dụng. Bạn có thể yêu cầu DAW đóng "
                             "bình thường hoặc khôi phục thành một file mới."));
    EXPECT_EQ(ask.buttons,
              (QStringList{QStringLiteral("Đóng DAW và khôi phục"),
                           QStringLiteral("Khôi phục thành bản sao"), QStringLiteral("Hủy")}));
    // No confirmation box in this branch.
    for (const auto& asked : prompts_.asked())
        EXPECT_NE(asked.title, QStringLiteral("Xác nhận khôi phục"));

    EXPECT_EQ(read_file(project_), c.overwritten ? "version one" : "open in the DAW");
    std::vector<fs::path> restored;
    for (const auto& entry : fs::directory_iterator(project_.parent_path()))
        if (to_qstring(entry.path().filename()).startsWith(QStringLiteral("Song_restored_")))
            restored.push_back(entry.path());
    ASSERT_EQ(restored.size(), c.copy_beside ? 1u : 0u);
    if (c.copy_beside) {
        EXPECT_EQ(read_file(restored[0]), "version one");
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^Song_restored_\\d{8}_\\d{6}\\.flp$"))
                        .match(to_qstring(restored[0].filename()))
                        .hasMatch());
    }
    if (QString::fromUtf8(c.answer) == QStringLiteral("Đóng DAW và khôi phục") &&
        c.have_requester) {
        ASSERT_EQ(close_calls.size(), 1u);
        EXPECT_EQ(close_calls[0].second, 20.0);
    }
    if (*c.warning) {
        ASSERT_EQ(prompts_.asked().size(), 2u);
        EXPECT_EQ(prompts_.last().title, QString::fromUtf8(c.warning));
        EXPECT_EQ(prompts_.last().text,
                  QStringLiteral("DAW chưa đóng hoặc bạn đã hủy hộp thoại đóng project. Tool "
                                 "không ghi đè file đang mở."));
    } else if (c.overwritten || c.copy_beside) {
        EXPECT_EQ(prompts_.last().title, QStringLiteral("Hoàn tất"));
        // A copy beside the project replaced nothing, so no safety copy.
        EXPECT_EQ(prompts_.last().text.contains(QStringLiteral("Đã giữ phiên bản")), c.overwritten);
    } else {
        EXPECT_EQ(prompts_.asked().size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, RestoreOverOpenProject,
    ::testing::Values(OpenCase{"copy", "Khôi phục thành bản sao", true, true, false, true, ""},
                      OpenCase{"cancel", "Hủy", true, true, false, false, ""},
                      OpenCase{"closed_box", "", true, true, false, false, ""},
                      OpenCase{"close_refused", "Đóng DAW và khôi phục", true, false, false, false,
                               "DAW vẫn đang mở"},
                      OpenCase{"no_requester", "Đóng DAW và khôi phục", false, false, false, false,
                               "DAW vẫn đang mở"},
                      OpenCase{"closed", "Đóng DAW và khôi phục", true, true, true, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RestoreDialogTest, FailingRestoreShowsErrorAndLeavesTheListAsItWas) {
    const fs::path copy = make_copy(project_, "version one", 1714571110);
    auto dialog = make_dialog();
    const QStringList before = entries(*dialog);

    // A target of the other DAW's format.
    select(*dialog, copy);
    prompts_.answer_path(to_qstring(tmp_ / "home" / "Other.als"));
    prompts_.answer_index(0);
    dialog->restore_button->click();
    ASSERT_EQ(prompts_.asked().size(), 2u);
    EXPECT_EQ(prompts_.last().title, QStringLiteral("Lỗi"));
    EXPECT_EQ(prompts_.last().icon, PromptIcon::Critical);
    EXPECT_EQ(prompts_.last().text,
              QStringLiteral("Định dạng file khôi phục không khớp project đích."));
    EXPECT_FALSE(fs::exists(tmp_ / "home" / "Other.als"));

    // The copy vanished after the list was read: its path is the error.
    fs::remove(copy);
    prompts_.answer_button(QStringLiteral("Khôi phục"));
    prompts_.answer_index(0);
    dialog->restore_original();
    EXPECT_EQ(prompts_.last().title, QStringLiteral("Lỗi"));
    EXPECT_EQ(prompts_.last().text, to_qstring(copy));
    EXPECT_EQ(entries(*dialog), before);
    EXPECT_EQ(read_file(project_), "version one");
}

TEST_F(RestoreDialogTest, RestoreToANewFileUsesThePickerAndReportsNoSafetyCopy) {
    const fs::path copy = make_copy(project_, "version one", 1714571110);
    auto dialog = make_dialog();
    select(*dialog, copy);
    const fs::path target = tmp_ / "Trials" / "Try";  // no extension typed
    prompts_.answer_path(to_qstring(target));
    prompts_.answer_index(0);
    dialog->restore_button->click();

    ASSERT_EQ(prompts_.asked().size(), 2u);
    const auto& picker = prompts_.asked()[0];
    EXPECT_EQ(picker.kind, ScriptedPrompts::Kind::SaveFile);
    EXPECT_EQ(picker.title, QStringLiteral("Chọn nơi khôi phục"));
    // It opens beside the project the copy was made from.
    EXPECT_EQ(picker.start, to_qstring(project_.parent_path() / copy.filename()));
    EXPECT_EQ(picker.filter, QStringLiteral("Project (*.flp)"));

    const fs::path written = tmp_ / "Trials" / "Try.flp";
    EXPECT_EQ(read_file(written), "version one");
    EXPECT_EQ(prompts_.last().title, QStringLiteral("Hoàn tất"));
    EXPECT_EQ(prompts_.last().text, QStringLiteral("Đã khôi phục tới:\n") + to_qstring(written));
    // Nothing new in the store: no safety copy was needed.
    EXPECT_EQ(dialog->list_widget->count(), 1);

    // Cancelling the picker does nothing.
    prompts_.clear();
    select(*dialog, copy);
    prompts_.answer_cancel();
    dialog->restore_button->click();
    EXPECT_EQ(prompts_.asked().size(), 1u);
}

TEST_F(RestoreDialogTest, ChosenTargetOpenInADawBecomesACopyBesideIt) {
    const fs::path copy = make_copy(project_, "version one", 1714571110);
    const fs::path target = tmp_ / "Live" / "Song.flp";
    write_file(target, "open elsewhere");
    auto dialog = make_dialog([&](const fs::path& p) { return same_path(p, target); },
                              [](const fs::path&, double) { return false; });
    select(*dialog, copy);
    prompts_.answer_path(to_qstring(target));
    prompts_.answer_button(QStringLiteral("Đóng DAW và khôi phục"));
    prompts_.answer_index(0);
    dialog->restore_button->click();
    EXPECT_EQ(prompts_.last().title, QStringLiteral("DAW vẫn đang mở"));
    EXPECT_EQ(prompts_.last().text,
              QStringLiteral("Không thể khôi phục đè khi DAW còn mở project này."));
    EXPECT_EQ(read_file(target), "open elsewhere");

    prompts_.answer_path(to_qstring(target));
    prompts_.answer_button(QStringLiteral("Khôi phục thành bản sao"));
    prompts_.answer_index(0);
    dialog->restore_button->click();
    EXPECT_EQ(read_file(target), "open elsewhere");
    EXPECT_EQ(prompts_.last().title, QStringLiteral("Hoàn tất"));
    EXPECT_TRUE(prompts_.last().text.startsWith(QStringLiteral("Đã khôi phục tới:\n") +
                                                to_qstring(tmp_ / "Live" / "Song_restored_")));
}

TEST_F(RestoreDialogTest, WindowKeepsRunningAndShowsProgressDuringALongRestore) {
    const fs::path copy = make_copy(project_, "version one", 1714571110);
    auto dialog = make_dialog();
    select(*dialog, copy);
    const int old_delay = background_progress_delay_ms();
    set_background_progress_delay_ms(0);

    // The copy step waits until the GUI thread has shown the progress box:
    // a frozen window would never get there.
    std::promise<bool> shown;
    auto shown_future = shown.get_future();
    std::atomic<bool> done{false};
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* p = qobject_cast<QProgressDialog*>(w);
            if (p != nullptr && p->isVisible() && !done) {
                done = true;
                EXPECT_EQ(p->labelText(), QStringLiteral("Đang khôi phục…"));
                // A second click while the restore runs must not start another.
                dialog->close_button->click();
                shown.set_value(true);
            }
        }
    });
    poll.start(5);
    backup::testing::ScopedCopyHook hook([&](backup::testing::CopyStep step, const fs::path&,
                                             const fs::path&) {
        if (step == backup::testing::CopyStep::before_copy) {
            EXPECT_EQ(shown_future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        }
    });
    prompts_.answer_button(QStringLiteral("Khôi phục"));
    prompts_.answer_index(0);
    dialog->restore_original();
    set_background_progress_delay_ms(old_delay);
    EXPECT_TRUE(done);
    EXPECT_TRUE(dialog->isVisible());  // the close during the restore was held off
    EXPECT_EQ(prompts_.last().title, QStringLiteral("Hoàn tất"));
}

TEST_F(RestoreDialogTest, ClicksDuringARestoreAreDroppedNotReplayed) {
    const fs::path copy = make_copy(project_, "version one", 1714571110);
    auto dialog = make_dialog();
    select(*dialog, copy);
    // While the copy is written the user clicks "Khôi phục tới…" and
    // presses Enter; neither may start anything afterwards. The events are
    // made on the copying thread, so the input devices they name are made
    // here first, on the GUI thread that owns them.
    (void)QPointingDevice::primaryPointingDevice();
    (void)QInputDevice::primaryKeyboard();
    backup::testing::ScopedCopyHook hook([&](backup::testing::CopyStep step, const fs::path&,
                                             const fs::path&) {
        if (step != backup::testing::CopyStep::before_copy) return;
        const QPointF at(5, 5);
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QCoreApplication::postEvent(
                dialog->restore_button,
                new QMouseEvent(type, at, dialog->restore_button->mapToGlobal(at), Qt::LeftButton,
                                Qt::LeftButton, Qt::NoModifier));
        }
        QCoreApplication::postEvent(
            dialog->list_widget, new QKeyEvent(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier));
    });
    prompts_.answer_button(QStringLiteral("Khôi phục"));
    prompts_.answer_index(0);
    dialog->restore_original();
    QApplication::processEvents();
    EXPECT_EQ(prompts_.titles(),
              (QStringList{QStringLiteral("Xác nhận khôi phục"), QStringLiteral("Hoàn tất")}));
    EXPECT_EQ(prompts_.unanswered(), 0);
}

TEST_F(RestoreDialogTest, PanelsFollowTheMainWindowsColourMode) {
    AppConfig config;
    sim::FakeClock clock;
    MainWindow window(config, QIcon(), fs::path(":/assets/nolu_zude_voro_tool.png"), clock);
    for (const char* mode : {"light", "dark"}) {
        window.apply_theme_mode(QString::fromLatin1(mode));
        RestoreDialog dialog(root_, &window);
        EXPECT_EQ(dialog.theme_mode(), QString::fromLatin1(mode));
        const QString guide = dialog.guide_panel->styleSheet();
        const QString scope = dialog.scope_note->styleSheet();
        if (QString::fromLatin1(mode) == QStringLiteral("light")) {
            EXPECT_TRUE(guide.contains(QStringLiteral("#f4f7fb")) &&
                        guide.contains(QStringLiteral("#cbd5e1")) &&
                        guide.contains(QStringLiteral("#172033")))
                << guide.toStdString();
            EXPECT_TRUE(scope.contains(QStringLiteral("#fff8e8")) &&
                        scope.contains(QStringLiteral("#d6b76f")) &&
                        scope.contains(QStringLiteral("#62430b")));
        } else {
            EXPECT_TRUE(guide.contains(QStringLiteral("#161d25")) &&
                        guide.contains(QStringLiteral("#46515e")) &&
                        guide.contains(QStringLiteral("#e6edf3")));
            EXPECT_TRUE(scope.contains(QStringLiteral("#241c12")) &&
                        scope.contains(QStringLiteral("#6d5228")) &&
                        scope.contains(QStringLiteral("#f0cf91")));
        }
    }
    EXPECT_EQ(RestoreDialog(root_).theme_mode(), QStringLiteral("dark"));
    RestoreDialog plain(root_);
    EXPECT_TRUE(plain.guide_panel->text().contains(QStringLiteral("<b>Hướng dẫn khôi phục</b>")));
    EXPECT_TRUE(plain.guide_panel->text().contains(QStringLiteral(
        "3. <b>Khôi phục tới…</b>: tạo file mới để mở thử, không thay đổi file gốc.")));
    EXPECT_EQ(plain.size(), QSize(760, 560));
}

// Runs the event loop until `done`; the dialog's helper thread takes
// milliseconds here, the limit only ends a test that would hang.
bool wait_until(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Copies written straight into a store folder, newest first by index, with
// a sidecar naming `source` (every seventh without one).
std::vector<fs::path> put_copies(const fs::path& root, int count, const std::string& source) {
    const fs::path folder = root / "Zude Voro Backup" / "FL Studio" / "Song" / "0123456789";
    std::vector<fs::path> copies;
    for (int i = 0; i < count; ++i) {
        const fs::path copy = folder / ("Song_" + std::to_string(i) + ".flp");
        write_file(copy, "x");
        set_mtime(copy, 1714571110 - i);
        if (i % 7 != 6)
            write_file(backup::backup_metadata_path(copy), R"({"source": ")" + source + R"("})");
        copies.push_back(copy);
    }
    return copies;
}

// Beyond the first rows the sources are read after the list is whole; each
// row shows the right one once it is there, and the buttons never wait for
// the list: they read the sidecar of the row chosen.
TEST_F(RestoreDialogTest, AStoreBeyondTheFirstRowsListsEveryCopyAndFillsInTheSources) {
    const int count = RestoreDialog::FIRST_ROWS + 150;
    const std::vector<fs::path> copies = put_copies(root_, count, "/songs/Song.flp");
    auto dialog = make_dialog();
    ASSERT_EQ(dialog->list_widget->count(), count);
    for (int i = 0; i < count; ++i) {
        const QString text = entry_text(*dialog, i);
        ASSERT_TRUE(text.startsWith(restore_list_time(std::int64_t{1714571110 - i} * 1000000000) +
                                    QStringLiteral("  |  Song_%1.flp\nGốc: ").arg(i)))
            << text.toStdString();
        if (i < RestoreDialog::FIRST_ROWS) {
            ASSERT_FALSE(text.endsWith(QStringLiteral("\nGốc: ") + RestoreDialog::SOURCE_PENDING));
        }
    }
    // Far down the list, where the sources may still be on the way.
    int without = count - 1;
    while (without % 7 != 6) --without;
    select(*dialog, copies[without + 1]);
    EXPECT_TRUE(dialog->restore_original_button->isEnabled());
    select(*dialog, copies[without]);
    EXPECT_FALSE(dialog->restore_original_button->isEnabled());

    ASSERT_TRUE(wait_until([&] { return !dialog->reading_sources(); }));
    for (int i = 0; i < count; ++i) {
        const QString source =
            i % 7 != 6 ? QStringLiteral("/songs/Song.flp") : QStringLiteral("Không rõ file gốc");
        EXPECT_TRUE(entry_text(*dialog, i).endsWith(QStringLiteral("\nGốc: ") + source)) << i;
        EXPECT_EQ(entry_path(*dialog, i), to_qstring(copies[i]));
    }
}

// A reload while sources are read, and a close, leave nothing of the old
// list behind and never wait for the whole store.
TEST_F(RestoreDialogTest, ReloadingOrClosingWhileSourcesAreReadStartsAfresh) {
    const int count = RestoreDialog::FIRST_ROWS + 2000;
    put_copies(root_, count, "/songs/Old.flp");
    auto dialog = make_dialog();
    ASSERT_EQ(dialog->list_widget->count(), count);
    // The store changes under the open dialog: every source, and a newer copy.
    put_copies(root_, count, "/songs/New.flp");
    const fs::path newest = root_ / "Zude Voro Backup" / "FL Studio" / "Song" / "Newest.flp";
    write_file(newest, "x");
    dialog->refresh_button->click();
    ASSERT_EQ(dialog->list_widget->count(), count + 1);
    EXPECT_EQ(dialog->selected_backup(), std::nullopt);
    ASSERT_TRUE(wait_until([&] { return !dialog->reading_sources(); }));
    for (int i = 1; i <= count; ++i) {
        const QString source = (i - 1) % 7 != 6 ? QStringLiteral("/songs/New.flp")
                                                : QStringLiteral("Không rõ file gốc");
        ASSERT_TRUE(entry_text(*dialog, i).endsWith(QStringLiteral("\nGốc: ") + source)) << i;
    }

    dialog->refresh_button->click();
    EXPECT_TRUE(dialog->reading_sources());
    dialog->close_button->click();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_FALSE(dialog->reading_sources());
}

// A store of three projects made by the store's own code: "Alpha" with two
// ordinary copies, a pinned one and a FINAL copy, "Beta" (a Live set) with
// the newest copy of all, and "Nhạc mới" with one old copy.
class RestoreGroupsTest : public RestoreDialogTest {
  protected:
    RestoreGroupsTest() {
        alpha_old = make_copy(alpha, "alpha one", 1714571110);
        alpha_pinned = make_copy(alpha, "alpha two", 1714571170);
        backup::set_backup_pinned(alpha_pinned);
        write_file(alpha, std::string(3 * 1048576 + 104858, 'a'));  // 3.1 MB
        set_mtime(alpha, 1714571230);
        sim::FakeClock clock;
        const auto final_copy =
            backup::create_final_backup(alpha, root_, QStringLiteral("FL Studio"),
                                        QDateTime::fromSecsSinceEpoch(1714571230, Qt::UTC), clock);
        EXPECT_TRUE(final_copy.copied) << final_copy.message.toStdString();
        alpha_final = final_copy.destination;
        write_file(beta, "beta one");
        set_mtime(beta, 1714657510);
        beta_copy =
            backup::create_version_backup(beta, root_, QStringLiteral("Ableton Live"), 30,
                                          QDateTime::fromSecsSinceEpoch(1714657510, Qt::UTC))
                .destination;
        accented_copy = make_copy(accented, "mới", 1714000000);
    }

    // Project rows in view order: the first line of each.
    static QStringList projects(const RestoreDialog& dialog) {
        const RestoreListModel* model = dialog.list_widget->restore_model();
        QStringList titles;
        for (int g = 0; g < model->rowCount(); ++g)
            titles << model->index(g, 0).data().toString().section(QLatin1Char('\n'), 0, 0);
        return titles;
    }
    static QStringList copy_names(const RestoreDialog& dialog) {
        QStringList names;
        for (int i = 0; i < dialog.list_widget->count(); ++i)
            names << to_qstring(to_path(entry_path(dialog, i)).filename());
        return names;
    }

    const fs::path alpha = tmp_ / "Songs" / "Alpha.flp";
    const fs::path beta = tmp_ / "Live" / "Beta Project" / "Beta.als";
    const fs::path accented = tmp_ / "Songs" / "Nhạc mới.flp";
    fs::path alpha_old, alpha_pinned, alpha_final, beta_copy, accented_copy;
};

TEST_F(RestoreGroupsTest, CopiesGoUnderTheirProjectWithSizeAndKindTheOpenProjectFirst) {
    {
        // Newest project first when none is open.
        auto dialog = make_dialog();
        EXPECT_EQ(projects(*dialog),
                  (QStringList{QStringLiteral("Beta  ·  Ableton Live  ·  1 bản sao"),
                               QStringLiteral("Alpha  ·  FL Studio  ·  3 bản sao"),
                               QStringLiteral("Nhạc mới  ·  FL Studio  ·  1 bản sao")}));
        EXPECT_EQ(copy_names(*dialog).first(), to_qstring(beta_copy.filename()));
    }
    {
        // With only the engine's check, a project is marked open once the
        // list has read its source.
        auto dialog = make_dialog([&](const fs::path& p) { return same_path(p, accented); });
        const RestoreListModel* model = dialog->list_widget->restore_model();
        EXPECT_EQ(model->index(2, RestoreListModel::KIND_COLUMN).data().toString(),
                  QStringLiteral("Đang mở"));
        EXPECT_EQ(model->index(0, RestoreListModel::KIND_COLUMN).data().toString(), QString());
    }
    // The engine's open projects come first, found by their identity before
    // any sidecar is read.
    auto dialog = std::make_unique<RestoreDialog>(root_, nullptr, ProjectOpenChecker{},
                                                  ProjectCloseRequester{},
                                                  [&] { return std::vector<fs::path>{accented}; });
    EXPECT_EQ(projects(*dialog).first(), QStringLiteral("Nhạc mới  ·  FL Studio  ·  1 bản sao"));
    const RestoreListModel* model = dialog->list_widget->restore_model();
    EXPECT_EQ(model->index(0, RestoreListModel::KIND_COLUMN).data().toString(),
              QStringLiteral("Đang mở"));
    EXPECT_EQ(model->index(1, RestoreListModel::KIND_COLUMN).data().toString(), QString());
    // A project row's second line names the project file.
    EXPECT_EQ(model->index(0, 0).data().toString().section(QLatin1Char('\n'), 1),
              QStringLiteral("Project: ") + resolved_source(accented_copy));

    // Each copy: newest first within its project, its size and its kind.
    struct Expect {
        fs::path copy;
        const char* size;
        const char* kind;
    };
    const Expect expected[] = {{accented_copy, "1 KB", ""},
                               {beta_copy, "1 KB", ""},
                               {alpha_final, "3.1 MB", "FINAL"},
                               {alpha_pinned, "1 KB", "Đã ghim"},
                               {alpha_old, "1 KB", ""}};
    ASSERT_EQ(dialog->list_widget->count(), static_cast<int>(std::size(expected)));
    for (int i = 0; i < dialog->list_widget->count(); ++i) {
        const Expect& e = expected[i];
        EXPECT_EQ(entry_path(*dialog, i), to_qstring(e.copy)) << i;
        EXPECT_EQ(entry_text(*dialog, i, RestoreListModel::SIZE_COLUMN), QString::fromUtf8(e.size))
            << i;
        EXPECT_EQ(entry_text(*dialog, i, RestoreListModel::KIND_COLUMN), QString::fromUtf8(e.kind))
            << i;
    }
}

TEST_F(RestoreGroupsTest, ASafetyCopyIsMarkedAsOne) {
    write_file(alpha, "today");
    const auto result = backup::restore_backup_with_details(alpha_old, alpha);
    ASSERT_TRUE(result.before_restore.has_value());
    // Without its sidecar it is still known by its name.
    for (bool with_sidecar : {true, false}) {
        if (!with_sidecar) fs::remove(backup::backup_metadata_path(*result.before_restore));
        auto dialog = make_dialog();
        bool found = false;
        for (int i = 0; i < dialog->list_widget->count(); ++i) {
            if (entry_path(*dialog, i) != to_qstring(*result.before_restore)) continue;
            found = true;
            EXPECT_EQ(entry_text(*dialog, i, RestoreListModel::KIND_COLUMN),
                      QStringLiteral("Bản an toàn"));
        }
        EXPECT_TRUE(found);
    }
}

TEST_F(RestoreGroupsTest, SearchNarrowsByProjectOrCopyNameAsTheUserTypes) {
    auto dialog = make_dialog();
    select(*dialog, alpha_pinned);
    struct Case {
        const char* typed;
        QStringList names;
    };
    const Case cases[] = {
        // A project's name keeps all its copies, in any letter case.
        {"ALPHA",
         {to_qstring(alpha_final.filename()), to_qstring(alpha_pinned.filename()),
          to_qstring(alpha_old.filename())}},
        // Accents aside: what a keyboard without Vietnamese input types.
        {"nhac moi", {to_qstring(accented_copy.filename())}},
        {"Nhạc", {to_qstring(accented_copy.filename())}},
        // A copy's name.
        {"final", {to_qstring(alpha_final.filename())}},
        // The DAW's name.
        {"ableton", {to_qstring(beta_copy.filename())}},
        {"", copy_names(*dialog)},
    };
    for (const Case& c : cases) {
        dialog->search_edit->setText(QString::fromUtf8(c.typed));
        EXPECT_EQ(copy_names(*dialog), c.names) << c.typed;
        EXPECT_TRUE(dialog->list_widget->isVisible()) << c.typed;
        EXPECT_FALSE(dialog->empty_label->isVisible()) << c.typed;
    }
    // A project shown for some of its copies says how many of all.
    dialog->search_edit->setText(QStringLiteral("final"));
    EXPECT_EQ(projects(*dialog),
              QStringList{QStringLiteral("Alpha  ·  FL Studio  ·  1/3 bản sao")});

    // The copy chosen stays chosen while the search still shows it.
    dialog->search_edit->clear();
    select(*dialog, alpha_pinned);
    dialog->search_edit->setText(QStringLiteral("alp"));
    EXPECT_EQ(dialog->selected_backup(), alpha_pinned);
    dialog->search_edit->setText(QStringLiteral("beta"));
    EXPECT_EQ(dialog->selected_backup(), std::nullopt);
    EXPECT_FALSE(dialog->restore_button->isEnabled());

    // Nothing found says so in place of the list; Esc clears the search.
    dialog->search_edit->setText(QStringLiteral("zzz"));
    EXPECT_FALSE(dialog->list_widget->isVisible());
    EXPECT_TRUE(dialog->empty_label->isVisible());
    EXPECT_EQ(dialog->empty_label->text(),
              QStringLiteral("Không có project hay bản sao nào khớp “zzz”."));
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(dialog->search_edit, &esc);
    EXPECT_TRUE(dialog->search_edit->text().isEmpty());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->list_widget->count(), 5);
    EXPECT_TRUE(dialog->list_widget->isVisible());
}

// Enter on a copy and a double-click on it restore it: over its project
// when the copy knows it (which asks first), else to a chosen file.
TEST_F(RestoreGroupsTest, EnterAndDoubleClickRestoreTheCopyChosen) {
    fs::remove(backup::backup_metadata_path(alpha_old));
    auto dialog = make_dialog();
    dialog->activateWindow();
    RestoreList* list = dialog->list_widget;
    const auto press_enter = [&] {
        list->setFocus();
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(list, &enter);
    };
    const auto double_click = [&](const QModelIndex& index) {
        const QPoint at = list->visualRect(index).center();
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                                  QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
            QMouseEvent event(type, at, list->viewport()->mapToGlobal(at), Qt::LeftButton,
                              type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                              Qt::NoModifier);
            QApplication::sendEvent(list->viewport(), &event);
        }
    };

    for (const char* how : {"enter", "double-click"}) {
        prompts_.clear();
        select(*dialog, alpha_pinned);
        prompts_.answer_button(QStringLiteral("Hủy"));
        if (std::string(how) == "enter") {
            press_enter();
        } else {
            double_click(list->currentIndex());
        }
        EXPECT_EQ(prompts_.titles(), QStringList{QStringLiteral("Xác nhận khôi phục")}) << how;
        EXPECT_EQ(prompts_.last().text, QStringLiteral("Khôi phục phiên bản này về file gốc:\n") +
                                            resolved_source(alpha_pinned))
            << how;

        // A copy without a known project goes to a file of the user's choice.
        prompts_.clear();
        select(*dialog, alpha_old);
        prompts_.answer_cancel();
        if (std::string(how) == "enter") {
            press_enter();
        } else {
            double_click(list->currentIndex());
        }
        ASSERT_EQ(prompts_.asked().size(), 1u) << how;
        EXPECT_EQ(prompts_.last().kind, ScriptedPrompts::Kind::SaveFile) << how;
    }

    // On a project row Enter folds the project and unfolds it again.
    prompts_.clear();
    const QModelIndex project = list->restore_model()->index(0, 0);
    list->setCurrentIndex(project);
    ASSERT_TRUE(list->isExpanded(project));
    press_enter();
    EXPECT_FALSE(list->isExpanded(project));
    press_enter();
    EXPECT_TRUE(list->isExpanded(project));
    EXPECT_TRUE(prompts_.asked().empty());
    EXPECT_TRUE(dialog->isVisible());
}

TEST_F(RestoreGroupsTest, ALiveSetRestoredToAnotherFolderWarnsAboutItsSamples) {
    auto dialog = make_dialog();
    const fs::path elsewhere = tmp_ / "Trials" / "Beta.als";
    const fs::path beside = beta.parent_path() / "Beta trial.als";

    // "Hủy" writes nothing.
    select(*dialog, beta_copy);
    prompts_.answer_path(to_qstring(elsewhere));
    prompts_.answer_button(QStringLiteral("Hủy"));
    dialog->restore_button->click();
    EXPECT_EQ(prompts_.asked()[0].start, to_qstring(beta.parent_path() / beta_copy.filename()));
    ASSERT_EQ(prompts_.asked().size(), 2u);
    EXPECT_EQ(prompts_.last().icon, PromptIcon::Warning);
    EXPECT_EQ(prompts_.last().title, QStringLiteral("Live set ở thư mục khác"));
    EXPECT_EQ(prompts_.last().text,
              QStringLiteral(
                  "Live set khôi phục sang thư mục khác sẽ mất đường dẫn tương đối tới sample."));
    EXPECT_EQ(prompts_.last().buttons,
              (QStringList{QStringLiteral("Vẫn khôi phục"), QStringLiteral("Hủy")}));
    EXPECT_FALSE(fs::exists(elsewhere));

    prompts_.clear();
    prompts_.answer_path(to_qstring(elsewhere));
    prompts_.answer_button(QStringLiteral("Vẫn khôi phục"));
    prompts_.answer_index(0);
    dialog->restore_button->click();
    EXPECT_EQ(read_file(elsewhere), "beta one");

    // Beside the set, or an FL Studio project anywhere: no warning.
    for (const auto& [copy, target] :
         {std::pair{beta_copy, beside}, std::pair{alpha_old, tmp_ / "Trials" / "Alpha.flp"}}) {
        prompts_.clear();
        select(*dialog, copy);
        prompts_.answer_path(to_qstring(target));
        prompts_.answer_index(0);
        dialog->restore_button->click();
        EXPECT_EQ(prompts_.titles(),
                  (QStringList{QStringLiteral("Chọn nơi khôi phục"), QStringLiteral("Hoàn tất")}))
            << target;
        EXPECT_TRUE(fs::exists(target)) << target;
    }
}

TEST_F(RestoreDialogTest, TheSuccessBoxCanOpenTheDestinationFolder) {
    const fs::path copy = make_copy(project_, "version one", 1714571110);
    auto dialog = make_dialog();
    std::vector<fs::path> opened;
    dialog->open_folder = [&](const fs::path& folder) { opened.push_back(folder); };
    const fs::path target = tmp_ / "Trials" / "Song.flp";
    for (const char* answer : {"OK", "Mở thư mục"}) {
        prompts_.clear();
        select(*dialog, copy);
        prompts_.answer_path(to_qstring(target));
        prompts_.answer_button(QString::fromUtf8(answer));
        dialog->restore_button->click();
        EXPECT_EQ(prompts_.last().title, QStringLiteral("Hoàn tất"));
        EXPECT_EQ(prompts_.last().buttons,
                  (QStringList{QStringLiteral("OK"), QStringLiteral("Mở thư mục")}));
    }
    EXPECT_EQ(opened, std::vector<fs::path>{target.parent_path()});
}

}  // namespace
}  // namespace nolu::ui

// Qt Gui's own route for a key that may be a shortcut, as a keyboard press
// takes it before the focused widget sees the key.
Q_GUI_EXPORT bool qt_sendShortcutOverrideEvent(QObject* o, ulong timestamp, int k,
                                               Qt::KeyboardModifiers mods, const QString& text,
                                               bool autorep, ushort count);

namespace nolu::ui {
namespace {

// A key pressed as the keyboard would: shortcuts and mnemonics first.
void press(QWidget* target, int key, Qt::KeyboardModifiers mods, const QString& text = {}) {
    if (qt_sendShortcutOverrideEvent(target, 0, key, mods, text, false, 1)) return;
    QKeyEvent event(QEvent::KeyPress, key, mods, text);
    QApplication::sendEvent(target, &event);
}

TEST_F(RestoreGroupsTest, WorksWithTheKeyboardAlone) {
    auto dialog = make_dialog();
    QApplication::setActiveWindow(dialog.get());
    // Every button and the search field have a mnemonic of their own.
    QString search_label;
    for (const QLabel* label : dialog->findChildren<QLabel*>())
        if (label->buddy() == dialog->search_edit) search_label = label->text();
    QStringList letters;
    for (const QString& text :
         {dialog->refresh_button->text(), dialog->restore_original_button->text(),
          dialog->restore_button->text(), dialog->close_button->text(), search_label}) {
        const qsizetype at = text.indexOf(QLatin1Char('&'));
        ASSERT_GE(at, 0) << text.toStdString();
        letters << text.mid(at + 1, 1).toLower();
    }
    letters.removeDuplicates();
    EXPECT_EQ(letters.size(), 5);

    // Ctrl+F and Alt+K reach the search from anywhere; Down goes on to the
    // list with its first copy chosen.
    dialog->list_widget->setFocus();
    press(dialog->list_widget, Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(QApplication::focusWidget(), dialog->search_edit);
    dialog->list_widget->setFocus();
    press(dialog->list_widget, Qt::Key_K, Qt::AltModifier, QStringLiteral("k"));
    EXPECT_EQ(QApplication::focusWidget(), dialog->search_edit);
    press(dialog->search_edit, Qt::Key_Down, Qt::NoModifier);
    EXPECT_EQ(QApplication::focusWidget(), dialog->list_widget);
    EXPECT_EQ(dialog->selected_backup(), beta_copy);

    // Alt+G restores over the project file; it asks first.
    prompts_.answer_button(QStringLiteral("Hủy"));
    press(dialog->list_widget, Qt::Key_G, Qt::AltModifier, QStringLiteral("g"));
    // A mnemonic presses its button as a click would, a moment later.
    EXPECT_TRUE(wait_until([&] { return !prompts_.asked().empty(); }));
    EXPECT_EQ(prompts_.titles(), QStringList{QStringLiteral("Xác nhận khôi phục")});
}

// The detail area reads the copy chosen on its helper thread: tempo, tracks
// and plug-ins, then what changed since the copy before it.
TEST_F(RestoreDialogTest, TheCopyChosenShowsWhatItHoldsAndWhatChanged) {
    const fs::path set = tmp_ / "Live" / "Song Project" / "Song.als";
    test::AlsSet first;
    first.tempo = "120";
    first.tracks = test::als_track("AudioTrack", "Drums");
    test::AlsSet second = first;
    second.tempo = "128";
    second.tracks += test::als_track("MidiTrack", "Bass", "", test::als_vst("Serum"));
    const auto save = [&](const test::AlsSet& version, std::int64_t mtime) {
        write_file(set, version.file());
        set_mtime(set, mtime);
        return backup::create_version_backup(set, root_, QStringLiteral("Ableton Live"), 30,
                                             QDateTime::fromSecsSinceEpoch(mtime, Qt::UTC))
            .destination;
    };
    const fs::path older = save(first, 1714571110);
    const fs::path newer = save(second, 1714571170);
    auto dialog = make_dialog();
    EXPECT_EQ(dialog->detail_label->text(), RestoreDialog::DETAIL_NONE);

    select(*dialog, newer);
    ASSERT_TRUE(
        wait_until([&] { return dialog->detail_label->text() != RestoreDialog::DETAIL_READING; }));
    const QString text = dialog->detail_label->text();
    EXPECT_TRUE(
        text.startsWith(QStringLiteral("Tempo 128 BPM  ·  Nhịp 4/4  ·  2 track (1 audio, 1 "
                                       "MIDI)  ·  1 plug-in")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\nLưu bằng Ableton Live 11.3.4")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\nSo với bản trước: tempo 120 → 128")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Bass"))) << text.toStdString();

    // The oldest copy has nothing before it.
    select(*dialog, older);
    ASSERT_TRUE(
        wait_until([&] { return dialog->detail_label->text() != RestoreDialog::DETAIL_READING; }));
    EXPECT_TRUE(dialog->detail_label->text().startsWith(QStringLiteral("Tempo 120 BPM")));
    EXPECT_FALSE(dialog->detail_label->text().contains(QStringLiteral("So với bản trước")));

    // A copy that cannot be read says so; no copy chosen, nothing to say.
    write_file(older, "not a Live set");
    dialog->refresh_button->click();
    select(*dialog, older);
    ASSERT_TRUE(
        wait_until([&] { return dialog->detail_label->text() != RestoreDialog::DETAIL_READING; }));
    EXPECT_EQ(dialog->detail_label->text(),
              QStringLiteral("Không đọc được nội dung của bản sao này."));
    dialog->list_widget->setCurrentRow(-1);
    EXPECT_EQ(dialog->detail_label->text(), RestoreDialog::DETAIL_NONE);
}

TEST(RestoreCopyMarks, TheStoresNamesNotTheUsers) {
    const std::pair<const char*, std::uint8_t> cases[] = {
        {"Song_FINAL_2024-05-14_21-18-00.flp", COPY_FINAL},
        {"Song_FINAL_2024-05-14_21-18-00_2.flp", COPY_FINAL},
        {"Song_before_restore_20240501_134510.als", COPY_SAFETY},
        {"Song_before_restore_20240501_134510_3.als", COPY_SAFETY},
        // Names a producer gives a project.
        {"Beat_final_v3_2024-05-14_21-18-00.flp", 0},
        {"Song_FINAL_mix_2024-05-14_21-18-00.flp", 0},
        {"Song_FINAL_2024-05-14_21-18-00_x.flp", 0},
        {"Song_before_restore_me_2024-05-14_21-18-00.als", 0},
        {"Song_2024-05-14_21-18-00.flp", 0},
    };
    for (const auto& [name, marks] : cases)
        EXPECT_EQ(marks_from_name(QString::fromUtf8(name)), marks) << name;
}

// The list reads the store's flat sidecars without a JSON parser; whatever
// a sidecar holds, it must find the source and marks the full reader finds,
// opened by its path or relative to its folder.
TEST(RestoreSidecarFacts, AgreeWithTheFullReaderOnEverySidecar) {
    test::TempDir tmp;
    const fs::path copy = tmp.path() / "Song_2024-05-01_13-45-10.flp";
    write_file(copy, "x");
    const auto expected = [&] {
        const Json full = backup::read_backup_metadata(copy);
        SidecarFacts facts;
        const auto it = full.find("source");
        if (it != full.end() && it->is_string()) facts.source = it->get<std::string>();
        const auto mark = [&](const char* key, std::uint8_t m) {
            const auto k = full.find(key);
            if (k != full.end() && backup::_is_set(*k)) facts.marks |= m;
        };
        mark("pinned", COPY_PINNED);
        mark("final", COPY_FINAL);
        mark("safety_copy", COPY_SAFETY);
        return facts;
    };
    const std::string written = [&] {
        Json meta = Json::object();
        meta["source"] = "C:\\Nhạc\\Bài \"mới\"\t.flp";
        meta["backup"] = "b";
        meta["final"] = true;
        meta["pinned"] = true;
        backup::write_backup_metadata(copy, meta);
        return read_file(backup::backup_metadata_path(copy));
    }();
    const std::string cases[] = {
        written,
        "\r\n{\r\n  \"source\": \"a\\/b\\\\c\\n\\r\\b\\f\"\r\n}\r\n",
        R"({"source": "a\u0062"})",
        R"({"source": "a", "source": null})",
        R"({"source": "a", "source": true, "final": false})",
        R"({"pinned": true, "pinned": false, "safety_copy": "x", "final": ""})",
        R"({"pinned": 1, "final": 0.0, "source": "a"})",
        R"({"pinned": {}, "source": "a"})",
        R"({"source": ["a"], "final": true})",
        R"({})",
        R"({"source": "a",})",
        R"({"source": "a"} x)",
        R"({"source": "a" "final": true})",
        R"({"source" "a"})",
        R"({"source": "a)",
        R"({"source": tru})",
        "{\"source\": \"a\tb\"}",  // a control character unescaped
        "{\"source\": \"a\\x\"}",  // no such escape
        "{\"source\": \"\xC3\xA1\xE1\xBA\xA1\xF0\x9F\x8E\xB5\"}",
        "{\"source\": \"\xC0\x80\"}",          // overlong
        "{\"source\": \"\xED\xA0\x80\"}",      // a surrogate
        "{\"source\": \"\xF4\x90\x80\x80\"}",  // past U+10FFFF
        "{\"source\": \"\xE1\xBA\"}",          // cut short
        "{\"source\": \"\x80\"}",
        "\xEF\xBB\xBF{\"source\": \"a\"}",
        "",
    };
    std::error_code ec;
    const fsys::Folder folder = fsys::Folder::open(tmp.path(), ec);
    ASSERT_FALSE(ec);
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        write_file(backup::backup_metadata_path(copy), text);
        const SidecarFacts want = expected();
        for (const SidecarFacts& got :
             {read_sidecar_facts(copy),
              read_sidecar_facts(folder, copy.filename().native(), copy)}) {
            EXPECT_EQ(got.source, want.source);
            EXPECT_EQ(got.marks, want.marks);
        }
    }
    fs::remove(backup::backup_metadata_path(copy));
    EXPECT_EQ(read_sidecar_facts(folder, copy.filename().native(), copy).source, "");
    fs::create_directory(backup::backup_metadata_path(copy));  // a folder where it belongs
    EXPECT_EQ(read_sidecar_facts(folder, copy.filename().native(), copy).source, "");
}

// The rows of the whole store read by the list are what the store holds:
// every copy with the time the walk read and the source of its own
// sidecar, read folder by folder.
TEST(RestoreRows, EveryCopyWithItsOwnSourceAndTime) {
    test::TempDir tmp;
    const fs::path root = tmp.path() / "Music";
    std::vector<std::pair<fs::path, std::string>> made;
    for (int p = 0; p < 3; ++p) {
        const fs::path folder = root / "Zude Voro Backup" / "FL Studio" /
                                ("Song" + std::to_string(p)) / ("ID" + std::to_string(p));
        for (int c = 0; c < 4; ++c) {
            const fs::path copy =
                folder / ("Song" + std::to_string(p) + "_v" + std::to_string(c) + ".flp");
            write_file(copy, "x");
            // Projects interleave in time, so the listing mixes the folders.
            const auto when = fs::file_time_type::clock::now() - std::chrono::hours(c * 3 + p);
            fs::last_write_time(copy, when);
            const std::string source = "/p/" + std::to_string(p) + "/" + std::to_string(c);
            if (p != 1 || c != 2) {
                Json meta = Json::object();
                meta["source"] = source;
                backup::write_backup_metadata(copy, meta);
                made.emplace_back(copy, source);
            } else {
                made.emplace_back(copy, "");
            }
        }
    }
    const backup::BackupListing listing = backup::list_backup_entries(root);
    const std::vector<RestoreDialog::Row> rows = read_restore_rows(root);
    ASSERT_EQ(rows.size(), made.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(to_path(rows[i].path), listing.path(i));
        EXPECT_EQ(rows[i].saved_at_ns, listing.saved_at_ns(i));
        EXPECT_TRUE(rows[i].source_known);
        for (const auto& [copy, source] : made)
            if (copy == listing.path(i)) {
                EXPECT_EQ(to_utf8(rows[i].source), source);
            }
    }
}

TEST(RestoreDialogSize, FitsTheWorkAreaOfSmallLaptopScreens) {
    const QSize wanted(760, 560);
    EXPECT_EQ(fitted_size(wanted, std::nullopt), wanted);
    EXPECT_EQ(fitted_size(wanted, QSize(1920, 1040)), wanted);
    // 1366 x 768 with a taskbar: the full size fits.
    EXPECT_EQ(fitted_size(wanted, QSize(1366, 728)), wanted);
    // 125 % scaling: 1093 x 614 logical, 40 px of taskbar.
    EXPECT_EQ(fitted_size(wanted, QSize(1093, 574)), QSize(760, 526));
    EXPECT_EQ(fitted_size(wanted, QSize(700, 500)), QSize(684, 452));
}

}  // namespace
}  // namespace nolu::ui
