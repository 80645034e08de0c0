/*
 * Checks the user-prompt layer: QtUserPrompts shows a MessageRequest as a QMessageBox and returns
 * the pressed button's index in the request's list, with_mnemonics gives each button an Alt
 * letter, ScopedUserPrompts swaps the object user_prompts() returns for a scope, and
 * ScriptedPrompts answers from a queue and records what was asked. Because a box runs its own
 * modal loop and blocks the call that shows it, each box test first queues its action with
 * when_box_shows and then calls the prompt.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QTimer>
#include <functional>

#include "mnemonic_text.h"
#include "support/scripted_prompts.h"
#include "ui/standard_buttons.h"
#include "ui/user_prompts.h"

namespace nolu::ui {
namespace {

using test::ScriptedPrompts;

// Runs `act` on the message box once it is up and modal.
void when_box_shows(std::function<void(QMessageBox&)> act) {
    // The zero timer fires inside the modal loop of the prompt called next, so the active modal
    // widget is then the box; act is copied in so it outlives this call.
    QTimer::singleShot(0, [act] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // ASSERT_NE only returns from this lambda; the box is not closed and the prompt keeps
        // waiting.
        ASSERT_NE(box, nullptr);
        act(*box);
    });
}

// Compares the text without its '&' marker, since the box's buttons may carry an added mnemonic;
// gives nullptr when no button matches.
QAbstractButton* button_with_text(QMessageBox& box, const QString& text) {
    for (QAbstractButton* b : box.buttons()) {
        if (test::shown_text(b->text()) == text) return b;
    }
    return nullptr;
}

// Three custom buttons with Accept, Action and Reject roles, at indices 0, 1 and 2.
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
    // Presses each button in turn: the returned index follows the request's order, not where the
    // box places the buttons.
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

// Alt and a letter press each button of a box: every button has a letter
// of its own, also beside Qt's standard buttons, and the texts read as
// asked.
TEST(QtUserPrompts, EveryButtonHasALetterOfItsOwn) {
    // The standard buttons in Vietnamese, as the program shows them.
    install_standard_button_texts(qApp);
    // A standard cancel goes in at index 2 and a second Reject, "Hủy bỏ", at the end, making five
    // buttons, so letters must differ also from the standard button's.
    QtUserPrompts prompts;
    MessageRequest request = kOpenProject;
    request.buttons.insert(request.buttons.begin() + 2, PromptButton::cancel());
    request.buttons.push_back(PromptButton::custom(QStringLiteral("Hủy bỏ"), PromptRole::Reject));
    when_box_shows([&request](QMessageBox& box) {
        const QList<QAbstractButton*> buttons = box.buttons();
        EXPECT_EQ(buttons.size(), 5);
        QStringList shown;
        QString letters;
        for (QAbstractButton* b : buttons) {
            shown << test::shown_text(b->text());
            const QChar letter = test::mnemonic_letter(b->text());
            EXPECT_FALSE(letter.isNull()) << b->text().toStdString();
            EXPECT_FALSE(letters.contains(letter)) << b->text().toStdString();
            letters += letter;
        }
        for (const PromptButton& asked : request.buttons) {
            if (asked.standard == PromptButton::Custom) {
                EXPECT_TRUE(shown.contains(asked.text)) << asked.text.toStdString();
            }
        }
        EXPECT_TRUE(shown.contains(QStringLiteral("Hủy")));
        // Alt+K presses "Khôi phục thành bản sao".
        QApplication::setActiveWindow(&box);
        test::press_key(&box, Qt::Key_K, Qt::AltModifier, QStringLiteral("k"));
    });
    EXPECT_EQ(prompts.message(nullptr, request), 1);
}

TEST(WithMnemonics, TakesTheFirstFreeLetterAWordStartsWith) {
    struct Case {
        QStringList texts;
        QString taken;
        QStringList expected;
    };
    const Case cases[] = {
        // Word beginnings first, in the order the buttons come.
        {{"Khôi phục", "Hủy"}, {}, {"&Khôi phục", "&Hủy"}},
        // "Đ" cannot be typed with Alt: the next word's letter.
        {{"Đóng DAW và khôi phục"}, {}, {"Đóng &DAW và khôi phục"}},
        // Taken by a standard button or by a marked text: the next word,
        // then a letter inside a word.
        {{"Hủy bỏ"}, "h", {"Hủy &bỏ"}},
        {{"Hủy", "&Hoàn tác"}, {}, {"Hủ&y", "&Hoàn tác"}},
        {{"Có", "Cũng có"}, {}, {"&Có", "Cũ&ng có"}},
        // A text already marked keeps its letter.
        {{"Đó&ng", "Nữa"}, {}, {"Đó&ng", "Nữ&a"}},
        // No free letter: left as it is.
        {{"ab", "ba", "ab"}, {}, {"&ab", "&ba", "ab"}},
    };
    for (const Case& c : cases) {
        // Tracing "Hủy bỏ" with "h" taken: H is gone, so the next word gives B. "Cũng có" beside
        // "Có": C and c are taken, ũ is passed over, so n. In "ab", "ba", "ab" both letters are
        // used by the time the third comes, so it stays unmarked.
        EXPECT_EQ(with_mnemonics(c.texts, c.taken), c.expected) << c.texts.join('|').toStdString();
    }
}

TEST(QtUserPrompts, EscapeGivesTheRejectButton) {
    QtUserPrompts prompts;
    when_box_shows([](QMessageBox& box) {
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&box, &esc);
    });
    // Escape picks the Reject-role button, index 2.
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
    // critical() shows a Critical box with one standard Ok button; only the box is checked here,
    // not a return value.
    prompts.critical(nullptr, QStringLiteral("Không dùng được thư mục"), QStringLiteral("x"));
}

TEST(UserPromptsAccessor, ScopedInstallationNestsAndRestores) {
    // With nothing installed, the accessor gives the QtUserPrompts object.
    UserPrompts* qt = &user_prompts();
    EXPECT_NE(dynamic_cast<QtUserPrompts*>(qt), nullptr);
    // Installations nest like a stack: leaving inner restores outer, and leaving outer restores
    // the Qt object.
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
    // Answers are used in the order queued: the button is matched by its text, giving index 1,
    // then the path answers the save picker.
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

    // All four calls are recorded in order, answered or not; two went unanswered and nothing is
    // left queued.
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
