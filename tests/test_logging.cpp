// The application log file: record format, CR LF, rotation and set-up.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QRegularExpression>

#include "constants.h"
#include "logging_setup.h"
#include "support/temp_dir.h"
#ifndef _WIN32
#include <sys/stat.h>

#include "support/child_watchdog.h"
#endif

namespace nolu {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// format_record joins date, time, level and message with " | ". Milliseconds follow a comma and
// are padded to three digits (42 gives ",042"), the level is written in capitals, and non-ASCII
// message text passes through unchanged.
TEST(Logging, RecordFormat) {
    const QDateTime when(QDate(2025, 3, 14), QTime(9, 30, 5, 42));
    EXPECT_EQ(Logger::format_record(when, LogLevel::Warning,
                                    QStringLiteral("Startup registration failed: x")),
              "2025-03-14 09:30:05,042 | WARNING | Startup registration failed: x");
    EXPECT_EQ(Logger::format_record(when, LogLevel::Info, QStringLiteral("Phông chữ")),
              "2025-03-14 09:30:05,042 | INFO | Phông chữ");
}

// Appends "." and the number to the whole path, so "zude_voro.log" with 1 gives "zude_voro.log.1";
// the extension is kept, not replaced.
fs::path numbered(const fs::path& p, int n) {
    fs::path out = p;
    out += "." + std::to_string(n);
    return out;
}

#ifndef _WIN32
// A pipe where the log belongs (nobody reading it) must not hold the program
// on its first line; the line is simply not written.
TEST(Logging, APipeInPlaceOfTheLogIsPassedOverAtOnce) {
    test::TempDir tmp;
    const fs::path log = tmp / "zude_voro.log";
    ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
    // Runs in a child under the watchdog, because opening or writing a FIFO with no reader can
    // block; a hang then fails the outcome instead of stalling the run.
    const test::ChildOutcome outcome = test::run_in_child([&] {
        RotatingFileHandler handler(log, 2000000, 3);
        handler.write_line("2025-03-14 09:30:05,042 | INFO | hello");
        return true;
    });
    EXPECT_TRUE(outcome) << outcome.what;
    EXPECT_TRUE(fs::is_fifo(log));
}
#endif

TEST(Logging, RotatesExactlyWhenTheNextLineWouldReachTheLimit) {
    test::TempDir tmp;
    const fs::path log = tmp / "zude_voro.log";
    RotatingFileHandler handler(log, 100, 3);
    // Written directly, after the handler was built, so the size check below has to measure the
    // file on disk rather than count the handler's own writes.
    write_file(log, std::string(80, 'a'));
    // 80 + 17 + CR LF = 99 < 100: stays in the file.
    handler.write_line(std::string(17, 'b'));
    EXPECT_EQ(fs::file_size(log), 99u);
    EXPECT_FALSE(fs::exists(numbered(log, 1)));
    // 99 + 1 = 100 reaches the limit: rotate first, the line starts a fresh file.
    handler.write_line("");
    // After rotating, the fresh file holds only the CR LF of the empty line, and the earlier 99
    // bytes moved whole to ".1".
    EXPECT_EQ(read_file(log), "\r\n");
    EXPECT_EQ(fs::file_size(numbered(log, 1)), 99u);
}

TEST(Logging, KeepsThreeOlderFilesNewestFirst) {
    test::TempDir tmp;
    const fs::path log = tmp / "zude_voro.log";
    RotatingFileHandler handler(log, 10, 3);
    // Each line is 8 letters plus CR LF, 10 bytes, which reaches the limit of 10 by itself, so
    // each later write rotates. Five writes leave e in the log and d, c, b in .1 to .3; a is
    // dropped and no .4 appears.
    for (char c : std::string("abcde")) handler.write_line(std::string(8, c));
    EXPECT_EQ(read_file(log), "eeeeeeee\r\n");
    EXPECT_EQ(read_file(numbered(log, 1)), "dddddddd\r\n");
    EXPECT_EQ(read_file(numbered(log, 2)), "cccccccc\r\n");
    EXPECT_EQ(read_file(numbered(log, 3)), "bbbbbbbb\r\n");
    EXPECT_FALSE(fs::exists(numbered(log, 4)));
}

TEST(Logging, SetupTwiceWritesEachRecordOnceAtInfoLevel) {
    test::TempDir tmp;
    test::ScopedDataRoot root(tmp.path());
    // Clears handlers left by earlier tests, so the file holds only this test's records; the regex
    // below then shows the second setup added no second writer.
    app_logger().remove_handlers();
    Logger& a = setup_logging();
    Logger& b = setup_logging();
    EXPECT_EQ(&a, &b);
    EXPECT_EQ(a.name(), QStringLiteral("nolu_zude_voro_tool"));
    a.log(LogLevel::Debug, "dropped");
    a.info("UI font configured: Segoe UI (10.0 pt)");
    // The message's own newline also comes out as CR LF, and the debug line above is dropped at
    // info level.
    a.error("Voro worker failed for FL Studio\nTraceback line");
    const std::string text = read_file(log_path());
    const QRegularExpression line(QStringLiteral(
        "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3} \\| INFO \\| UI font configured: "
        "Segoe UI \\(10\\.0 pt\\)\\r\\n"
        "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3} \\| ERROR \\| Voro worker failed for "
        "FL Studio\\r\\nTraceback line\\r\\n$"));
    EXPECT_TRUE(line.match(QString::fromStdString(text)).hasMatch()) << text;
    app_logger().remove_handlers();
}

}  // namespace
}  // namespace nolu
