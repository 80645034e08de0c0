#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

#include "support/scripted_prompts.h"
#include "ui/user_prompts.h"

namespace nolu::ui {
namespace {

using test::ScriptedPrompts;

// Runs `act` on the message box once it is up and modal.
void when_box_shows(std::function<void(QMessageBox&)> act) {
    QTimer::singleShot(0, [act] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        act(*box);
    });
}

QAbstractButton* button_with_text(QMessageBox& box, const QString& text) {
    for (QAbstractButton* b : box.buttons()) {
        if (b->text() == text) return b;
    }
    return nullptr;
}

const MessageRequest kOpenProject{
    PromptIcon::Warning,
    QStringLiteral("Project đang được mở"),
    QStringLiteral("Project đang được mở trong DAW:\n/music/a.flp"),
    QStringLiteral("Không được ghi đè file đang sử dụng."),
    {PromptButton::custom(QStringLiteral("Đóng DAW và khôi phục"), PromptRole::Accept),
     PromptButton::custom(QStringLiteral("Khôi phục thành bản sao"), PromptRole::Action),
     PromptButton::custom(QStringLiteral("Hủy"), PromptRole::Reject)},
    -1};

TEST(QtUserPrompts, ShowsTheRequestAndGivesThePressedButtonsIndex) {
    QtUserPrompts prompts;
    for (int pressed = 0; pressed < 3; ++pressed) {
        when_box_shows([pressed](QMessageBox& box) {
            EXPECT_EQ(box.windowTitle(), kOpenProject.title);
            EXPECT_EQ(box.text(), kOpenProject.text);
            EXPECT_EQ(box.informativeText(), kOpenProject.informative_text);
            EXPECT_EQ(box.icon(), QMessageBox::Warning);
            QAbstractButton* b = button_with_text(box, kOpenProject.buttons[pressed].text);
            ASSERT_NE(b, nullptr);
            b->click();
        });
        EXPECT_EQ(prompts.message(nullptr, kOpenProject), pressed);
    }
}

TEST(QtUserPrompts, EscapeGivesTheRejectButton) {
    QtUserPrompts prompts;
    when_box_shows([](QMessageBox& box) {
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&box, &esc);
    });
    EXPECT_EQ(prompts.message(nullptr, kOpenProject), 2);
}

TEST(QtUserPrompts, PlainBoxHasOneOkButton) {
    QtUserPrompts prompts;
    when_box_shows([](QMessageBox& box) {
        EXPECT_EQ(box.icon(), QMessageBox::Critical);
        ASSERT_EQ(box.buttons().size(), 1);
        EXPECT_EQ(box.standardButton(box.buttons().first()), QMessageBox::Ok);
        box.buttons().first()->click();
    });
    prompts.critical(nullptr, QStringLiteral("Không dùng được thư mục"), QStringLiteral("x"));
}

TEST(UserPromptsAccessor, ScopedInstallationNestsAndRestores) {
    UserPrompts* qt = &user_prompts();
    EXPECT_NE(dynamic_cast<QtUserPrompts*>(qt), nullptr);
    ScriptedPrompts outer, inner;
    {
        ScopedUserPrompts a(outer);
        EXPECT_EQ(&user_prompts(), &outer);
        {
            ScopedUserPrompts b(inner);
            EXPECT_EQ(&user_prompts(), &inner);
        }
        EXPECT_EQ(&user_prompts(), &outer);
    }
    EXPECT_EQ(&user_prompts(), qt);
}

TEST(ScriptedPromptsHelper, AnswersInOrderAndRecordsWhatWasAsked) {
    ScriptedPrompts prompts;
    ScopedUserPrompts installed(prompts);
    prompts.answer_button(QStringLiteral("Khôi phục thành bản sao"));
    prompts.answer_path(QStringLiteral("/music/new.flp"));

    EXPECT_EQ(user_prompts().message(nullptr, kOpenProject), 1);
    EXPECT_EQ(user_prompts().save_file_name(nullptr, QStringLiteral("Lưu"),
                                            QStringLiteral("/music"), QStringLiteral("*.flp")),
              QStringLiteral("/music/new.flp"));
    // Queue empty: a box counts as closed, a picker as cancelled.
    EXPECT_EQ(user_prompts().question(nullptr, QStringLiteral("Q"), QStringLiteral("?"),
                                      {PromptButton::yes(), PromptButton::no()}),
              -1);
    EXPECT_EQ(user_prompts().existing_directory(nullptr, QStringLiteral("D"), QString()),
              QString());

    ASSERT_EQ(prompts.asked().size(), 4u);
    EXPECT_EQ(prompts.asked()[0].buttons,
              QStringList({"Đóng DAW và khôi phục", "Khôi phục thành bản sao", "Hủy"}));
    EXPECT_EQ(prompts.asked()[0].informative_text, kOpenProject.informative_text);
    EXPECT_EQ(prompts.asked()[1].kind, ScriptedPrompts::Kind::SaveFile);
    EXPECT_EQ(prompts.asked()[1].filter, QStringLiteral("*.flp"));
    EXPECT_EQ(prompts.asked()[2].icon, PromptIcon::Question);
    EXPECT_EQ(prompts.titles(), QStringList({"Project đang được mở", "Lưu", "Q", "D"}));
    EXPECT_EQ(prompts.unanswered(), 2);
    EXPECT_EQ(prompts.pending(), 0u);
}

}  // namespace
}  // namespace nolu::ui
