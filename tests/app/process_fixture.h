#pragma once
// The program as a user starts it: the built executable, launched on Qt's
// offscreen platform with a data root in a temporary folder. Message boxes
// cannot be clicked there, so the program writes each one to the file named
// by NOLU_TEST_PROMPT_LOG and closes it.
//
// These tests wait for a real process; the waits poll in short steps and
// end as soon as the awaited file or exit shows up.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <vector>

#ifndef NOLU_EXE
#error "NOLU_EXE names the built program"
#endif

namespace nolu::process_test {

inline const QString kDataFolder = QStringLiteral("NOLU RAZE DIVE TOOL");

inline QByteArray read_all(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool wait_until(const std::function<bool()>& done, int timeout_ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeout_ms) return false;
        QThread::msleep(50);
    }
    return true;
}

class ProgramRun : public ::testing::Test {
  protected:
    ProgramRun() {
        data_root = dir.filePath(QStringLiteral("local/") + kDataFolder);
        projects = dir.filePath(QStringLiteral("Projects"));
        prompt_log = dir.filePath(QStringLiteral("prompts.txt"));
    }

    ~ProgramRun() override {
        for (QProcess* p : started) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
            delete p;
        }
    }

    // A finished set-up: the autosave folder is chosen.
    void write_finished_config() {
        QDir().mkpath(data_root);
        QDir().mkpath(projects);
        QJsonObject config;
        config.insert(QStringLiteral("autosave_root"), projects);
        config.insert(QStringLiteral("first_run_complete"), true);
        QFile file(data_root + QStringLiteral("/config.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(config).toJson());
    }

    QProcess* launch(const QStringList& arguments,
                     const std::function<void(QProcessEnvironment&)>& edit = {}) {
        auto* process = new QProcess;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("LOCALAPPDATA"), dir.filePath(QStringLiteral("local")));
        env.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("run")));
        env.insert(QStringLiteral("NOLU_TEST_PROMPT_LOG"), prompt_log);
        QDir().mkpath(dir.filePath(QStringLiteral("run")));
        if (edit) edit(env);
        process->setProcessEnvironment(env);
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(QStringLiteral(NOLU_EXE), arguments);
        started.push_back(process);
        return process;
    }

    QString log_text() const {
        return QString::fromUtf8(read_all(data_root + QStringLiteral("/logs/zude_voro.log")));
    }

    bool lock_is_held() const {
        QLockFile probe(data_root + QStringLiteral("/app.lock"));
        probe.setStaleLockTime(10000);
        if (probe.tryLock(0)) {
            probe.unlock();
            return false;
        }
        return true;
    }

    QTemporaryDir dir;
    QString data_root;
    QString projects;
    QString prompt_log;
    std::vector<QProcess*> started;
};

inline int run_all(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

}  // namespace nolu::process_test
