/*
 * Stands in for message boxes and file pickers in tests. The answer_* calls queue replies in
 * order. Each prompt records what it was asked in asked_, passes that record to on_ask, and then
 * takes the front reply. A prompt that finds no reply left adds to unanswered_ and returns -1 or
 * an empty path. A reply of the wrong kind, or a button the prompt does not offer, records a gtest
 * failure without stopping the test, and that reply is still used up.
 */
#include "support/scripted_prompts.h"

#include <gtest/gtest.h>

namespace nolu::test {

void ScriptedPrompts::answer_button(const QString& text) {
    replies_.push_back({Reply::Button, text, -1});
}
void ScriptedPrompts::answer_index(int index) { replies_.push_back({Reply::Index, {}, index}); }
void ScriptedPrompts::answer_close() { replies_.push_back({Reply::Close, {}, -1}); }
void ScriptedPrompts::answer_path(const QString& path) {
    replies_.push_back({Reply::Path, path, -1});
}
void ScriptedPrompts::answer_cancel() { replies_.push_back({Reply::Cancel, {}, -1}); }

QStringList ScriptedPrompts::titles() const {
    QStringList out;
    for (const Asked& a : asked_) out << a.title;
    return out;
}

// Resets the queue, the record and the unanswered count, but leaves on_ask in place.
void ScriptedPrompts::clear() {
    replies_.clear();
    asked_.clear();
    unanswered_ = 0;
}

int ScriptedPrompts::message(QWidget*, const ui::MessageRequest& request) {
    Asked asked;
    asked.kind = Kind::Message;
    asked.icon = request.icon;
    asked.title = request.title;
    asked.text = request.text;
    asked.informative_text = request.informative_text;
    // With no buttons in the request, the record lists only the OK button's text, so index 0 is
    // the only valid button index.
    if (request.buttons.empty()) {
        asked.buttons << ui::PromptButton::ok().text;
    } else {
        for (const ui::PromptButton& b : request.buttons) asked.buttons << b.text;
    }
    asked_.push_back(asked);
    if (on_ask) on_ask(asked);

    if (replies_.empty()) {
        ++unanswered_;
        return -1;
    }
    const Reply reply = replies_.front();
    replies_.pop_front();
    switch (reply.type) {
        case Reply::Button: {
            // The button is found by its text, and the first match wins if two buttons share it.
            // An unknown text returns -1, the same answer as closing the box.
            const int index = static_cast<int>(asked.buttons.indexOf(reply.text));
            if (index < 0) {
                ADD_FAILURE() << "scripted button \"" << reply.text.toStdString()
                              << "\" is not offered by \"" << asked.title.toStdString() << "\"";
            }
            return index;
        }
        case Reply::Index:
            // -1 passes this check and means the box was closed, as with answer_close().
            if (reply.index < -1 || reply.index >= asked.buttons.size()) {
                ADD_FAILURE() << "scripted button index " << reply.index << " out of range";
                return -1;
            }
            return reply.index;
        case Reply::Close:
            return -1;
        case Reply::Path:
        // The mismatched reply has already been popped, so the next prompt gets the reply queued
        // after it.
        case Reply::Cancel:
            ADD_FAILURE() << "a picker reply was queued but the message box \""
                          << asked.title.toStdString() << "\" came up";
            return -1;
    }
    return -1;
}

QString ScriptedPrompts::pick(Kind kind, const QString& caption, const QString& start,
                              const QString& filter) {
    Asked asked;
    asked.kind = kind;
    asked.title = caption;
    asked.start = start;
    asked.filter = filter;
    asked_.push_back(asked);
    if (on_ask) on_ask(asked);

    if (replies_.empty()) {
        ++unanswered_;
        return QString();
    }
    const Reply reply = replies_.front();
    replies_.pop_front();
    if (reply.type == Reply::Path) return reply.text;
    // Cancel is a valid picker reply and gives an empty path. Button, Index and Close replies give
    // an empty path and also record a failure.
    if (reply.type != Reply::Cancel) {
        ADD_FAILURE() << "a message-box reply was queued but the picker \""
                      << caption.toStdString() << "\" came up";
    }
    return QString();
}

QString ScriptedPrompts::existing_directory(QWidget*, const QString& caption,
                                            const QString& start_dir) {
    return pick(Kind::Directory, caption, start_dir, QString());
}

QString ScriptedPrompts::open_file_name(QWidget*, const QString& caption,
                                        const QString& start_path, const QString& filter) {
    return pick(Kind::OpenFile, caption, start_path, filter);
}

QString ScriptedPrompts::save_file_name(QWidget*, const QString& caption,
                                        const QString& start_path, const QString& filter) {
    return pick(Kind::SaveFile, caption, start_path, filter);
}

}  // namespace nolu::test
