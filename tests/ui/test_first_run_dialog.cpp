/*
 * Tests for the first-run dialog, which edits the AppConfig it is given in place. ScriptedPrompts
 * answers the folder picker and records every picker and message box, so each test can count and
 * check them. Save checks the chosen folder with the backup root validation and creates it. Only
 * then does it write autosave_root and set first_run_complete. Refusing a folder or leaving the
 * dialog must leave the config equal to the snapshot taken in the constructor.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <filesystem>

#include "backup/backup.h"
#include "mnemonic_text.h"
#include "models.h"
#include "support/scripted_prompts.h"
#include "support/temp_dir.h"
#include "text_util.h"
#include "ui/assets.h"
#include "ui/first_run_dialog.h"

namespace nolu::ui {
namespace {

namespace fs = std::filesystem;
using test::ScriptedPrompts;

// Every folder picker the dialog opens must carry this title.
const QString kPickerTitle = QStringLiteral("Chọn hoặc tạo thư mục lưu project");

class FirstRunDialogTest : public ::testing::Test {
  protected:
    // Member order matters: data_root_ needs tmp_, and install_ needs prompts_, so both are
    // declared after what they use.
    FirstRunDialogTest() : data_root_(tmp_.path()), install_(prompts_) {
        // A record with non-default values, so that "nothing else changed"
        // is a real check.
        config_.interval_minutes = 7;
        config_.theme = QStringLiteral("light");
        config_.watched_roots = {QStringLiteral("/music/a")};
        // The snapshot is taken after the non-default values are set, so comparing against it
        // catches changes to any field.
        original_ = config_;
    }

    // The dialog is shown so that the isVisible checks after save or leave are meaningful.
    std::unique_ptr<FirstRunDialog> make_dialog() {
        auto dialog = std::make_unique<FirstRunDialog>(config_, QIcon(), asset_path(LOGO), nullptr);
        dialog->show();
        return dialog;
    }

    QString text_of(const fs::path& p) const { return to_qstring(p); }

    test::TempDir tmp_;
    test::ScopedDataRoot data_root_;
    ScriptedPrompts prompts_;
    ScopedUserPrompts install_;
    AppConfig config_;
    AppConfig original_;
};

TEST_F(FirstRunDialogTest, ChosenFolderIsCreatedAndWrittenOnAccept) {
    const fs::path folder = tmp_ / "Music Projects";
    ASSERT_FALSE(fs::exists(folder));
    auto dialog = make_dialog();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Thiết lập NOLU RAZE DIVE TOOL"));
    EXPECT_EQ(dialog->folder_edit->placeholderText(), QStringLiteral("Chưa chọn thư mục"));
    EXPECT_TRUE(dialog->folder_edit->isReadOnly());

    // The picker starts at the home folder while the field is empty.
    prompts_.answer_path(text_of(folder) + QStringLiteral("//"));
    dialog->choose_button->click();
    ASSERT_EQ(prompts_.asked().size(), 1u);
    EXPECT_EQ(prompts_.last().kind, ScriptedPrompts::Kind::Directory);
    EXPECT_EQ(prompts_.last().title, kPickerTitle);
    // With an empty field, the picker starts at the home folder, which in this fixture is
    // tmp_/home.
    EXPECT_EQ(prompts_.last().start, text_of(tmp_ / "home"));

    // Save both creates the missing folder and accepts the dialog; no confirmation box is
    // expected.
    dialog->save_button->click();

    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_TRUE(fs::is_directory(folder));  // validation created it
    AppConfig expected = original_;
    expected.autosave_root = text_of(folder);  // trailing separators gone
    expected.first_run_complete = true;
    EXPECT_EQ(config_, expected);
    // The one recorded prompt is still the picker, so save raised no message box.
    EXPECT_EQ(prompts_.asked().size(), 1u);  // no box came up
}

TEST_F(FirstRunDialogTest, EmptyFieldAsksForAFolderAndStaysOpen) {
    auto dialog = make_dialog();
    dialog->save_button->click();

    ASSERT_EQ(prompts_.asked().size(), 1u);
    EXPECT_EQ(prompts_.last().icon, PromptIcon::Information);
    EXPECT_EQ(prompts_.last().title, QStringLiteral("Chưa chọn thư mục"));
    EXPECT_EQ(prompts_.last().text, QStringLiteral("Hãy chọn hoặc tạo một thư mục trước."));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_NE(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(config_, original_);
}

// Each refused folder must be rejected by validate_backup_root itself, and the dialog must show
// that same message.
TEST_F(FirstRunDialogTest, UnusableFolderIsRefusedThenAUsableOneIsAccepted) {
    struct Refused {
        const char* name;
        fs::path folder;
    };
    // A regular file here makes tmp_/a-file/inside impossible to create.
    test::write_file(tmp_ / "a-file", "x");
    const Refused refused[] = {
        {"the backup folder itself", tmp_ / "Zude Voro Backup"},
        {"the legacy backup folder", tmp_ / "_NOLU_BACKUPS"},
        {"below a regular file", tmp_ / "a-file" / "inside"},
    };
    auto dialog = make_dialog();
    for (const Refused& r : refused) {
        // The recorder is cleared each round, so the expected count of 2 is one picker plus one
        // error box.
        prompts_.clear();
        const auto [usable, message] = backup::validate_backup_root(r.folder);
        ASSERT_FALSE(usable) << r.name;
        ASSERT_FALSE(message.isEmpty()) << r.name;

        prompts_.answer_path(text_of(r.folder));
        dialog->choose_button->click();
        dialog->save_button->click();

        ASSERT_EQ(prompts_.asked().size(), 2u) << r.name;
        EXPECT_EQ(prompts_.last().icon, PromptIcon::Critical) << r.name;
        EXPECT_EQ(prompts_.last().title, QStringLiteral("Không dùng được thư mục")) << r.name;
        EXPECT_EQ(prompts_.last().text, message) << r.name;
        EXPECT_TRUE(dialog->isVisible()) << r.name;
        EXPECT_EQ(config_, original_) << r.name;
    }

    // The picker now starts at the refused folder; a second pick succeeds.
    prompts_.clear();
    const fs::path good = tmp_ / "Projects";
    prompts_.answer_path(text_of(good));
    dialog->choose_button->click();
    // The picker starts at the last chosen folder even when that folder was refused; here that is
    // the third refused path.
    EXPECT_EQ(prompts_.last().start, text_of(refused[2].folder));
    dialog->save_button->click();

    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(config_.autosave_root, text_of(good));
    EXPECT_TRUE(config_.first_run_complete);
}

// The stored folder does not exist yet; save must create it without opening any picker.
TEST_F(FirstRunDialogTest, StoredFolderIsShownAndAcceptedWithoutANewChoice) {
    const fs::path stored = tmp_ / "Stored";
    config_.autosave_root = text_of(stored);
    original_ = config_;
    auto dialog = make_dialog();
    EXPECT_EQ(dialog->folder_edit->text(), text_of(stored));

    dialog->save_button->click();

    EXPECT_TRUE(prompts_.asked().empty());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_TRUE(config_.first_run_complete);
    EXPECT_EQ(config_.autosave_root, text_of(stored));
    EXPECT_TRUE(fs::is_directory(stored));
}

// A cancelled picker leaves the field as it was and writes nothing.
TEST_F(FirstRunDialogTest, CancelledPickerChangesNothing) {
    config_.autosave_root = text_of(tmp_ / "Before");
    auto dialog = make_dialog();
    prompts_.answer_cancel();
    dialog->choose_button->click();

    // The picker starts at the folder already in the field.
    EXPECT_EQ(prompts_.last().start, text_of(tmp_ / "Before"));
    EXPECT_EQ(dialog->folder_edit->text(), text_of(tmp_ / "Before"));
}

// Each way of leaving gets a fresh dialog. The chosen folder must never be created, because only
// save runs the validation that creates it.
TEST_F(FirstRunDialogTest, LeavingTheDialogRejectsAndWritesNothing) {
    const fs::path folder = tmp_ / "Chosen";
    const char* ways[] = {"Thoát tool", "Esc", "title bar"};
    for (const char* way : ways) {
        auto dialog = make_dialog();
        prompts_.answer_path(text_of(folder));
        dialog->choose_button->click();

        const QString how = QString::fromUtf8(way);
        if (how == QStringLiteral("Thoát tool")) {
            EXPECT_EQ(test::shown_text(dialog->quit_button->text()), how);
            dialog->quit_button->click();
        } else if (how == QStringLiteral("Esc")) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(dialog.get(), &press);
        } else {
            dialog->close();
        }

        EXPECT_EQ(dialog->result(), QDialog::Rejected) << way;
        EXPECT_FALSE(dialog->isVisible()) << way;
        EXPECT_EQ(config_, original_) << way;
        EXPECT_FALSE(fs::exists(folder)) << way;
    }
}

// The logo is shown at 72×72. A path that does not load leaves the label with a null pixmap
// instead of failing.
TEST_F(FirstRunDialogTest, LogoLoadsFromTheCompiledImagesAndAMissingOneLeavesTheLabelEmpty) {
    FirstRunDialog with_logo(config_, QIcon(), asset_path(LOGO));
    ASSERT_FALSE(with_logo.logo_label->pixmap().isNull());
    EXPECT_EQ(with_logo.logo_label->pixmap().size(), QSize(72, 72));

    FirstRunDialog without(config_, QIcon(), text_of(tmp_ / "missing.png"));
    EXPECT_TRUE(without.logo_label->pixmap().isNull());
}

// Repeated separators collapse and "." and ".." are resolved: "/music/./projects/../songs" becomes
// "/music/songs". Trailing separators are dropped, but the root "/" stays.
TEST(NormalizedFolderText, FoldsRepeatedAndTrailingSeparators) {
    const std::pair<QString, QString> cases[] = {
        {"/music/projects/", "/music/projects"},
        {"/music//projects///", "/music/projects"},
        {"/music/./projects/../songs", "/music/songs"},
        {"/", "/"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(normalized_folder_text(in), out) << in.toStdString();
}

}  // namespace
}  // namespace nolu::ui
