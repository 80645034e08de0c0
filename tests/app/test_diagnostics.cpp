// The diagnostic bundle: path shortening as pure functions, and real bundles
// written into a temporary folder and read back with libzip.
#include <gtest/gtest.h>
#include <zip.h>

#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/diagnostics.h"
#include "app/shell.h"
#include "config.h"
#include "constants.h"
#include "json_io.h"
#include "logging_setup.h"
#include "models.h"
#include "service/service.h"
#ifndef _WIN32
#include <sys/stat.h>

#include "support/child_watchdog.h"
#endif
#include "sim/fake_clock.h"
#include "support/scripted_prompts.h"
#include "sim/simulated_desktop.h"
#include "support/temp_dir.h"
#include "support/tmpfs.h"
#include "text_util.h"
#include "ui/main_window.h"
#include "ui/user_prompts.h"

// Googletest's printer finds this overload when an assertion on two QStrings fails, so the message
// shows the text as quoted UTF-8 instead of raw bytes.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace nolu::app {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// ---------------------------------------------------------------- shortening

struct Case {
    // Both strings are UTF-8 C strings, and each table turns them into QStrings with
    // QString::fromUtf8 before comparing.
    const char* input;
    const char* expected;
};

// A lone path keeps only its anchor and last name. "C:\Users\An\Music\Projects" becomes
// "C:\…\Projects", and a trailing separator is dropped first. Forward slashes come out as
// backslashes, a bare root becomes "C:\…", a UNC path keeps "\\server\share", a POSIX root turns
// into "\…", and a relative path gets "…/" with a forward slash.
TEST(RedactPath, ShortensToAnchorAndLastName) {
    const std::vector<Case> cases = {
        {"", ""},
        {R"(C:\Users\An\Music\Projects)", R"(C:\…\Projects)"},
        {R"(C:\Users\An\Music\Projects\)", R"(C:\…\Projects)"},
        {"C:/Users/An/Music", R"(C:\…\Music)"},
        {R"(C:\)", R"(C:\…)"},
        {R"(D:\Beats)", R"(D:\…\Beats)"},
        {R"(\\server\share\Music\Song.flp)", R"(\\server\share\…\Song.flp)"},
        {R"(\\server\share)", R"(\\server\share\…)"},
        {"/home/an/music", R"(\…\music)"},
        {R"(Music\Projects)", "…/Projects"},
        {"Projects", "…/Projects"},
        {"Tệp nhạc/Bài hát", "…/Bài hát"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(_redact_path(QString::fromUtf8(c.input)), QString::fromUtf8(c.expected))
            << c.input;
    }
    // A NUL character anywhere hides the whole path behind the hidden marker instead of shortening
    // it.
    EXPECT_EQ(_redact_path(QStringLiteral("a") + QChar(0) + QStringLiteral("b")),
              QStringLiteral("[đã ẩn]"));
}

// Inside free text only the path is rewritten and the surrounding words stay. This also holds for
// paths written in JSON-escaped form.
TEST(RedactText, ShortensEveryPathInside) {
    // Paths at or under this home start with %USERPROFILE%. Only this exact folder counts as home,
    // not another profile whose name begins the same way.
    const QString home = QStringLiteral(R"(C:\Users\An)");
    // Some cases differ from _redact_path. A path one level below home keeps its name
    // ("%USERPROFILE%\Song.flp"), and a single-folder drive path stays whole. UNC and rooted paths
    // lose their anchor completely ("…/Song.flp"). Another user's bare profile has its last name
    // hidden ("C:\…\[đã ẩn]").
    const std::vector<Case> cases = {
        {"", ""},
        {"no path here", "no path here"},
        // The profile and what lies below it.
        {R"(C:\Users\An\Music\Projects\Song.flp · Đã bảo vệ)",
         R"(%USERPROFILE%\…\Song.flp · Đã bảo vệ)"},
        {"Saved C:/Users/An/Music/Beat.als", "Saved %USERPROFILE%/…/Beat.als"},
        {R"(open %userprofile%\Music\Song.flp | ok)", R"(open %userprofile%\…\Song.flp | ok)"},
        {R"(C:\Users\An\Song.flp)", R"(%USERPROFILE%\Song.flp)"},
        {R"(C:\Users\An\Music\My Song.flp — Lưu)", R"(%USERPROFILE%\…\My Song.flp — Lưu)"},
        // Drive paths run to the end of the line.
        {R"(D:\Beats\2024\Song.flp · Đã bảo vệ)", R"(D:\…\Song.flp · Đã bảo vệ)"},
        {R"(D:\Song.flp)", R"(D:\Song.flp)"},
        {"x D:\\A\\b.flp\r\nnext line", "x D:\\…\\b.flp\r\nnext line"},
        // Network and rooted paths.
        {R"(\\server\share\Music\Song.flp)", "…/Song.flp"},
        {"/home/an/Music/Song.flp", "…/Song.flp"},
        // Neither dates nor words with a slash are paths.
        {"on 12/05/2024 sample/audio", "on 12/05/2024 sample/audio"},
        // The home is the user's only where a path ends with it or goes on
        // below it: another profile that starts with the same name is a
        // drive path like any other, and its name is private too.
        {R"(C:\Users\An.DESKTOP-7Q2\Music\bí mật\Song.flp)", R"(C:\…\Song.flp)"},
        {R"(C:\Users\Bình)", R"(C:\…\[đã ẩn])"},
        {R"(C:\Users\An · Đã bảo vệ)", R"(%USERPROFILE% · Đã bảo vệ)"},
        // Paths written escaped for JSON stay escaped, shortened the same.
        {R"({"source": "C:\\Users\\An\\Music\\bí mật\\Song.flp"})",
         R"({"source": "%USERPROFILE%\\…\\Song.flp"})"},
        {R"("backup": "D:\\Beats\\bí mật\\Song.flp")", R"("backup": "D:\\…\\Song.flp")"},
        {R"("\\\\server\\share\\bí mật\\Song.flp")", R"("…/Song.flp")"},
        // Paths glued to a word.
        {R"(file=C:\Users\An\x.flp)", R"(file=%USERPROFILE%\x.flp)"},
        {R"(file=C:\Users\An.DESKTOP-7Q2\Music\bí mật\Song.flp)", R"(file=C:\…\Song.flp)"},
        {R"(lưuD:\Beats\bí mật\Song.flp)", R"(lưuD:\…\Song.flp)"},
    };
    // Streaming the input into the failure lets a failing row be told apart from the others in the
    // table.
    for (const Case& c : cases) {
        EXPECT_EQ(_redact_text(QString::fromUtf8(c.input), home), QString::fromUtf8(c.expected))
            << c.input;
    }
    // A missing text gives an empty QString rather than failing.
    EXPECT_EQ(_redact_text(std::nullopt, home), QString());
}

// The same rules apply with a POSIX home, where %USERPROFILE% is followed by forward slashes.
TEST(RedactText, PosixHomeAndRootHome) {
    EXPECT_EQ(_redact_text(QStringLiteral("log /home/an/Music/Song.flp · ok"),
                           QStringLiteral("/home/an")),
              QStringLiteral("log %USERPROFILE%/…/Song.flp · ok"));
    // Another user whose name starts with this one's.
    EXPECT_EQ(_redact_text(QStringLiteral("/home/xavier/Music/bí mật/Song.flp"),
                           QStringLiteral("/home/x")),
              QStringLiteral("…/Song.flp"));
    // "/home/xavier" is not the home "/home/x", so its last name is a profile name and gets
    // hidden.
    EXPECT_EQ(_redact_text(QStringLiteral("home /home/xavier"), QStringLiteral("/home/x")),
              QStringLiteral("home …/[đã ẩn]"));
    // A home that is a bare root would match every separator: left alone.
    EXPECT_EQ(_redact_text(QStringLiteral("a/b"), QStringLiteral("/")), QStringLiteral("a/b"));
    // An empty home behaves like "/": the text comes back unchanged.
    EXPECT_EQ(_redact_text(QStringLiteral("a/b"), QString()), QStringLiteral("a/b"));
}

// Random texts built from path-like pieces: the shortening never grows a
// path's private folder names back and never fails.
TEST(RedactText, NeverKeepsTheProfileFolders) {
    // Pieces "Secret" and "name" can be joined, or follow a path separator, so the private name
    // has to be caught even when it is built across pieces.
    const QString home = QStringLiteral(R"(C:\Users\Secretname)");
    const QStringList pieces = {QStringLiteral(R"(C:\Users\Secret)"),
                                QStringLiteral("name"),
                                QStringLiteral("C:/Users/Secret"),
                                QStringLiteral("\\"),
                                QStringLiteral("C:/Users/Secretname"),
                                QStringLiteral(R"(\Privatefolder)"),
                                QStringLiteral("/Privatefolder"),
                                QStringLiteral(" · "),
                                QStringLiteral(" "),
                                QStringLiteral("\r\n"),
                                QStringLiteral("Song.flp"),
                                QStringLiteral("12/05"),
                                QStringLiteral("—"),
                                QStringLiteral("%USERPROFILE%")};
    // A fixed seed makes every run produce the same 2000 texts, so a failing text can be
    // reproduced from the printed input.
    quint32 seed = 12345;
    for (int round = 0; round < 2000; ++round) {
        QString text;
        // Each round's text has 1 to 9 pieces. The count is taken from the seed before it
        // advances.
        const int count = 1 + int(seed % 9);
        for (int i = 0; i < count; ++i) {
            // This is the classic linear congruential step, wrapping modulo 2^32 through quint32
            // arithmetic. The piece is chosen from the high bits (>>16) because the low bits of
            // this generator repeat quickly.
            seed = seed * 1103515245u + 12345u;
            text += pieces[int((seed >> 16) % pieces.size())];
        }
        // Only the private folder name is checked, so the output may keep or drop the other pieces
        // freely.
        const QString out = _redact_text(text, home);
        EXPECT_FALSE(out.contains(QStringLiteral("Secretname")))
            << text.toStdString() << " -> " << out.toStdString();
    }
}

// Only the last suffix of the file name is swapped. "a.tar.gz" becomes "a.tar.zip", and a dot in a
// folder name or a leading dot just gets ".zip" appended. An existing ".ZIP" in any case is left
// alone.
TEST(WithZipExtension, ReplacesOrAddsTheExtension) {
    const std::vector<Case> cases = {
        {"/x/report.txt", "/x/report.zip"}, {"/x/report", "/x/report.zip"},
        {"/x/report.ZIP", "/x/report.ZIP"}, {"/x/a.b/report", "/x/a.b/report.zip"},
        {"/x/.hidden", "/x/.hidden.zip"},   {R"(C:\x\a.tar.gz)", R"(C:\x\a.tar.zip)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(with_zip_extension(QString::fromUtf8(c.input)), QString::fromUtf8(c.expected));
    }
}

// ---------------------------------------------------------------- the bundle

struct Entry {
    // This holds the uncompressed bytes of the entry.
    std::string data;
    // This is libzip's compression method code, compared against ZIP_CM_DEFLATE.
    zip_uint16_t method = 0;
};

// Every entry of a ZIP, read with libzip.
std::map<std::string, Entry> read_zip(const fs::path& path) {
    int error = 0;
    // ZIP_CHECKCONS makes libzip check the archive's consistency on open, so a malformed or
    // truncated bundle fails here.
    zip_t* archive = zip_open(path.string().c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    // Throwing instead of using an assertion stops the calling test, since it has no entries to
    // check.
    if (!archive) throw std::runtime_error("not a ZIP: " + path.string());
    std::map<std::string, Entry> entries;
    // Flags of 0 count the entries exactly as stored in the archive.
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        // The stat fills in the entry's name, its uncompressed size and its compression method.
        // The buffer and the read below rely on all three.
        zip_stat_index(archive, zip_uint64_t(i), 0, &st);
        zip_file_t* file = zip_fopen_index(archive, zip_uint64_t(i), 0);
        // The buffer is sized to the uncompressed size, which is what zip_fread returns for a
        // whole entry.
        std::string data(st.size, '\0');
        const zip_int64_t got = zip_fread(file, data.data(), st.size);
        zip_fclose(file);
        // A short read shows that an entry could not be fully decompressed.
        EXPECT_EQ(got, zip_int64_t(st.size));
        // A std::map keys the entries by name, so iterating them yields names in sorted order. The
        // name check in the first bundle test depends on that.
        entries[st.name] = Entry{data, st.comp_method};
    }
    zip_close(archive);
    return entries;
}

// The fixture sets up a data root and a private system temporary folder. Each bundle test starts
// with no log and no leftover work folders.
class BundleTest : public ::testing::Test {
  protected:
    BundleTest() : data_root_(tmp_.path()) {
        // TMPDIR points into the test folder so work_folders_left can look for the bundle's
        // nolu_diag_* folders there.
        qputenv("TMPDIR", QByteArray::fromStdString((tmp_ / "sys_tmp").string()));
        fs::create_directories(tmp_ / "sys_tmp");
        // This is read once the data root is set. Tests build their private paths from it so that
        // redaction can be checked.
        home_ = to_qstring(home_folder());
    }
    // TMPDIR is unset again so later tests use the usual temporary folder.
    ~BundleTest() override { qunsetenv("TMPDIR"); }

    // FL Studio has a window title containing a path under home. Live has two instances and a
    // privilege mismatch, and no test gives it a status or detail.
    QList<RunningDaw> two_daws() const {
        RunningDaw fl;
        fl.key = QStringLiteral("fl_studio");
        fl.display_name = QStringLiteral("FL Studio");
        fl.process_name = QStringLiteral("FL64.exe");
        fl.pid = 4242;
        fl.window_title = home_ + QStringLiteral("/Music/Beats/Bài 1.flp - FL Studio 21");
        fl.is_foreground = true;
        RunningDaw live;
        live.key = QStringLiteral("ableton_live");
        live.display_name = QStringLiteral("Ableton Live");
        live.process_name = QStringLiteral("Ableton Live 12 Suite.exe");
        live.pid = 77;
        live.window_title = QStringLiteral("Untitled - Ableton Live 12 Suite");
        live.instance_count = 2;
        live.privilege_mismatch = true;
        return {fl, live};
    }

    // Any nolu_diag_* entry still present means a bundle left a work folder behind.
    bool work_folders_left() const {
        return !QDir(to_qstring(tmp_ / "sys_tmp"))
                    .entryList({QStringLiteral("nolu_diag_*")}, QDir::AllEntries)
                    .isEmpty();
    }

    // Members are built in declaration order, so tmp_ must come before data_root_, whose
    // initialiser reads tmp_.path().
    test::TempDir tmp_;
    test::ScopedDataRoot data_root_;
    QString home_;
};

TEST_F(BundleTest, WritesFiveDeflatedEntriesWithShortenedPaths) {
    AppConfig config;
    // Settings paths are shortened like lone paths, without %USERPROFILE%. This one is expected as
    // "\…\Zude Voro".
    config.autosave_root = home_ + QStringLiteral("/Music/Zude Voro");
    config.watched_roots = {QStringLiteral(R"(D:\Beats\Old)"), home_ + QStringLiteral("/Desk")};
    // The update URL is hidden entirely in the bundle, not shortened.
    config.update_manifest_url = QStringLiteral("https://updates.example/manifest.json");

    // A log longer than the tail, with a private path on its last line.
    std::string log;
    for (int i = 1; i <= 3200; ++i)
        log += "2024-05-01 10:00:00,000 | INFO | line " + std::to_string(i) + "\r\n";
    // The last line has no line break, so the tail must end exactly with it.
    log += "2024-05-01 10:00:01,000 | ERROR | " + to_utf8(home_) + "/Music/Secret/Song.flp";
    write_file(log_path(), log);

    // Only FL Studio has status and detail, so Live's are expected as empty strings.
    TextByDaw status{{QStringLiteral("fl_studio"), QStringLiteral("Đã bảo vệ")}};
    TextByDaw detail{{QStringLiteral("fl_studio"),
                      home_ + QStringLiteral("/Music/Beats/Bài 1.flp · Đã sao lưu")}};
    // Neither "out" nor "deeper" exists yet, so the bundle has to create the missing parent
    // folders.
    const fs::path dest = tmp_ / "out" / "deeper" / "bundle.zip";
    const QDateTime created(QDate(2024, 5, 1), QTime(13, 45, 10));
    // The call returns the path it wrote, here the same as the one asked for.
    EXPECT_EQ(create_diagnostic_bundle(dest, config, two_daws(), status, detail, created), dest);

    const auto entries = read_zip(dest);
    std::vector<std::string> names;
    for (const auto& [name, entry] : entries) {
        names.push_back(name);
        EXPECT_EQ(entry.method, ZIP_CM_DEFLATE) << name;
        // Nothing private left in any entry.
        EXPECT_EQ(entry.data.find(to_utf8(home_)), std::string::npos) << name;
        EXPECT_EQ(entry.data.find("Secret"), std::string::npos) << name;
        // If "/Music/" appears anywhere, middle folders survived the shortening.
        EXPECT_EQ(entry.data.find("/Music/"), std::string::npos) << name;
    }
    // The five names are compared in sorted map order, not archive order.
    EXPECT_EQ(names,
              (std::vector<std::string>{"README.txt", "config_sanitized.json", "daw_status.json",
                                        "system.json", "zude_voro_log_tail.txt"}));

    EXPECT_EQ(entries.at("README.txt").data,
              "Gói này không chứa file project, sample/audio.\r\n"
              "Đường dẫn người dùng đã được rút gọn trước khi đóng gói.\r\n");

    const std::string& system_text = entries.at("system.json").data;
    // The JSON is indented by two spaces, uses CR LF line ends, and has "tool" as its first key.
    EXPECT_NE(system_text.find("{\r\n  \"tool\": \"NOLU RAZE DIVE TOOL\",\r\n"), std::string::npos);
    EXPECT_NE(system_text.back(), '\n');
    const Json system = Json::parse(system_text);
    std::vector<std::string> keys;
    for (const auto& item : system.items()) keys.push_back(item.key());
    // The count and the positions of "os" (fourth) and "machine" (sixth) pin down the key order,
    // not just which keys are present.
    ASSERT_EQ(keys.size(), 10u);
    EXPECT_EQ(keys[3], "os");
    EXPECT_EQ(keys[5], "machine");
    EXPECT_EQ(system["version"], "1.0.0");
    EXPECT_EQ(system["created"], "2024-05-01T13:45:10");
    // Both the home and the working directory are hidden outright, not shortened.
    EXPECT_EQ(system["user_home"], "[đã ẩn]");
    EXPECT_EQ(system["cwd"], "[đã ẩn]");
    // The environment section reports only a boolean for this variable, never its value.
    EXPECT_EQ(system["environment"]["LOCALAPPDATA_set"], true);

    const Json settings = Json::parse(entries.at("config_sanitized.json").data);
    EXPECT_EQ(settings["autosave_root"], "\\…\\Zude Voro");
    EXPECT_EQ(settings["watched_roots"], Json::array({"D:\\…\\Old", "\\…\\Desk"}));
    EXPECT_EQ(settings["update_manifest_url"], "[đã ẩn]");
    // Same keys in the same order as the settings file.
    std::vector<std::string> config_keys, bundle_keys;
    // The sanitised settings must keep every key of to_dict in the same order.
    const Json config_dict = config.to_dict();
    for (const auto& item : config_dict.items()) config_keys.push_back(item.key());
    for (const auto& item : settings.items()) bundle_keys.push_back(item.key());
    EXPECT_EQ(bundle_keys, config_keys);

    const Json daws = Json::parse(entries.at("daw_status.json").data);
    ASSERT_EQ(daws.size(), 2u);
    EXPECT_EQ(daws[0]["key"], "fl_studio");
    EXPECT_EQ(daws[0]["pid"], 4242);
    EXPECT_EQ(daws[0]["status"], "Đã bảo vệ");
    EXPECT_EQ(daws[0]["detail"], "%USERPROFILE%/…/Bài 1.flp · Đã sao lưu");
    EXPECT_EQ(daws[1]["key"], "ableton_live");
    EXPECT_EQ(daws[1]["status"], "");
    EXPECT_EQ(daws[1]["detail"], "");
    EXPECT_EQ(daws[1]["instance_count"], 2);
    EXPECT_EQ(daws[1]["privilege_mismatch"], true);
    std::vector<std::string> daw_keys;
    for (const auto& item : daws[0].items()) daw_keys.push_back(item.key());
    // Key order is fixed for each DAW object, with the window's status texts last.
    EXPECT_EQ(daw_keys, (std::vector<std::string>{"key", "display_name", "process_name", "pid",
                                                  "window_title", "instance_count", "is_foreground",
                                                  "privilege_mismatch", "status", "detail"}));

    // The last 3000 lines, joined by CR LF, the path shortened.
    const std::string& tail = entries.at("zude_voro_log_tail.txt").data;
    EXPECT_EQ(tail.rfind("2024-05-01 10:00:00,000 | INFO | line 202\r\n", 0), 0u);
    EXPECT_TRUE(tail.ends_with("| ERROR | %USERPROFILE%/…/Song.flp"));
    std::size_t breaks = 0;
    for (std::size_t at = tail.find("\r\n"); at != std::string::npos;
         at = tail.find("\r\n", at + 2))
        ++breaks;
    // 3000 lines joined by CR LF give 2999 breaks, with none after the last line.
    EXPECT_EQ(breaks, 2999u);

    // The work folder is removed even after a successful bundle.
    EXPECT_FALSE(work_folders_left());
}

// A fresh data root has no log file, so the tail entry is left out instead of written empty.
TEST_F(BundleTest, NoLogNoDawsAndEmptySettings) {
    const fs::path dest = tmp_ / "plain.zip";
    // An older file at the destination is replaced, not appended to.
    write_file(dest, "an older file that is replaced");
    create_diagnostic_bundle(dest, AppConfig{}, {});
    const auto entries = read_zip(dest);
    EXPECT_EQ(entries.size(), 4u);
    EXPECT_FALSE(entries.contains("zude_voro_log_tail.txt"));
    // No running DAWs gives an empty JSON array, written compactly.
    EXPECT_EQ(entries.at("daw_status.json").data, "[]");
    const Json settings = Json::parse(entries.at("config_sanitized.json").data);
    // Empty settings stay empty strings rather than turning into a shortened root.
    EXPECT_EQ(settings["autosave_root"], "");
    EXPECT_EQ(settings["update_manifest_url"], "");
}

TEST_F(BundleTest, ShortLogIsIncludedWholeWithItsLineBreaksNormalised) {
    // The log mixes LF, CR LF, lone CR and U+2028 line ends, plus an invalid 0xFF byte, and ends
    // with a newline.
    write_file(log_path(),
               "one\ntwo\r\nthree\rfour\xe2\x80\xa8"
               "five\xff\n");
    const fs::path dest = tmp_ / "short.zip";
    create_diagnostic_bundle(dest, AppConfig{}, {});
    // Each line end becomes CR LF and the trailing one is dropped. The invalid byte becomes U+FFFD
    // (EF BF BD).
    EXPECT_EQ(read_zip(dest).at("zude_voro_log_tail.txt").data,
              "one\r\ntwo\r\nthree\r\nfour\r\nfive\xef\xbf\xbd");
}

#ifndef _WIN32
// A pipe where the log belongs (nobody writing to it) used to hold the
// export for ever; now the bundle goes without the log's tail.
TEST_F(BundleTest, APipeInPlaceOfTheLogLeavesTheTailOut) {
    fs::create_directories(log_path().parent_path());
    // A FIFO with no writer sits where the log file is expected.
    ASSERT_EQ(::mkfifo(log_path().c_str(), 0600), 0);
    const fs::path dest = tmp_ / "pipe.zip";
    // The bundle is written in a child process under a watchdog, so a blocking open fails the test
    // instead of hanging the run. The outcome converts to true on success and describes the
    // failure otherwise.
    const test::ChildOutcome outcome = test::run_in_child([&] {
        create_diagnostic_bundle(dest, AppConfig{}, {});
        return true;
    });
    ASSERT_TRUE(outcome) << outcome.what;
    // The bundle is still written, just without the tail entry.
    EXPECT_FALSE(read_zip(dest).contains("zude_voro_log_tail.txt"));
}
#endif

TEST_F(BundleTest, UnwritableDestinationThrowsAndLeavesNoWorkFolder) {
    // A file where the destination's folder should be.
    write_file(tmp_ / "blocker", "x");
    // A file stands where the parent folder should go, so creating the folder fails and the call
    // throws.
    EXPECT_ANY_THROW(create_diagnostic_bundle(tmp_ / "blocker" / "b.zip", AppConfig{}, {}));
    // The folder exists but the ZIP cannot replace what is there: a folder
    // with the destination's name.
    fs::create_directories(tmp_ / "taken.zip" / "inside");
    // A directory already has the ZIP's name, so the finished archive cannot take its place.
    EXPECT_ANY_THROW(create_diagnostic_bundle(tmp_ / "taken.zip", AppConfig{}, {}));
    // The directory and its contents are left untouched.
    EXPECT_TRUE(fs::is_directory(tmp_ / "taken.zip" / "inside"));
    EXPECT_FALSE(work_folders_left());
}

TEST_F(BundleTest, FullDiskThrowsAndLeavesNoHalfWrittenArchive) {
    // A log that does not compress, larger than the disk.
    std::string noise(400 * 1024, '\0');
    // This is an xorshift32 generator with shifts 13, 17 and 5, seeded with a fixed nonzero value
    // so the noise repeats between runs.
    quint32 x = 2463534242u;
    for (char& c : noise) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char('a' + x % 26);  // no separators: nothing to shorten
    }
    write_file(log_path(), noise);
    // The tmpfs is only 128 KiB. Where it cannot be mounted the test is skipped, with the reason,
    // instead of failing.
    test::TmpfsMount disk(tmp_ / "small", 128 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << disk.error();
    try {
        create_diagnostic_bundle(disk.path() / "b.zip", AppConfig{}, {});
        ADD_FAILURE() << "a bundle larger than the disk was written";
    } catch (const DiagnosticError& e) {
        EXPECT_TRUE(
            e.text().startsWith(QStringLiteral("Ổ đĩa đã đầy, không ghi được gói chẩn đoán ")))
            << e.what();
    }
    // No partial ZIP is left on the small disk.
    EXPECT_TRUE(fs::is_empty(disk.path()));
    EXPECT_FALSE(work_folders_left());
}

// ---------------------------------------------------------------- the export

class ExportTest : public BundleTest {
  protected:
    // prompts_ is declared before install_, so it exists when the scripted prompts are installed.
    ExportTest() : install_(prompts_) {}

    // FL Studio is given a status that differs from every other test's, so the export can be shown
    // to read it from this snapshot.
    DiagnosticSnapshot snapshot() const {
        DiagnosticSnapshot data;
        data.running = two_daws();
        data.status[QStringLiteral("fl_studio")] = QStringLiteral("Đang lưu");
        return data;
    }
    void run() {
        // The fixed time determines the proposed file name. The callback counts how often a
        // snapshot is taken.
        export_diagnostic_bundle(nullptr, QDateTime(QDate(2024, 5, 1), QTime(13, 45, 10)), [this] {
            ++snapshots_;
            return snapshot();
        });
    }

    test::ScriptedPrompts prompts_;
    ui::ScopedUserPrompts install_;
    int snapshots_ = 0;
};

TEST_F(ExportTest, ProposesAStampedNameAndFixesTheExtension) {
    const QString chosen = to_qstring(tmp_ / "report.txt");
    // A ".txt" choice checks that the written file gets its extension changed to ".zip".
    prompts_.answer_path(chosen);
    prompts_.answer_button(QStringLiteral("OK"));
    run();

    // Exactly two prompts appear: the save picker, then the result box.
    ASSERT_EQ(prompts_.asked().size(), 2u);
    const auto& picker = prompts_.asked()[0];
    EXPECT_EQ(picker.kind, test::ScriptedPrompts::Kind::SaveFile);
    EXPECT_EQ(picker.title, QStringLiteral("Xuất gói chẩn đoán"));
    EXPECT_EQ(picker.filter, QStringLiteral("Tệp ZIP (*.zip)"));
    // The start path is home plus a name stamped from the creation time, 2024-05-01 13:45:10
    // becoming 20240501_134510, written with native separators.
    EXPECT_EQ(picker.start, QDir::toNativeSeparators(
                                home_ + QStringLiteral("/NOLU_Diagnostic_20240501_134510.zip")));

    const fs::path written = tmp_ / "report.zip";
    // Nothing is ever written under the ".txt" name.
    EXPECT_FALSE(fs::exists(tmp_ / "report.txt"));
    const Json daws = Json::parse(read_zip(written).at("daw_status.json").data);
    EXPECT_EQ(daws[0]["status"], "Đang lưu");

    const auto& box = prompts_.asked()[1];
    EXPECT_EQ(box.icon, ui::PromptIcon::Information);
    EXPECT_EQ(box.title, QStringLiteral("Đã xuất gói chẩn đoán"));
    EXPECT_EQ(box.text, QStringLiteral("Đã lưu tại:\n%1\n\nGói không chứa project, sample/audio.")
                            .arg(QDir::toNativeSeparators(to_qstring(written))));
}

TEST_F(ExportTest, CancelWritesNothing) {
    // Cancelling the picker ends the export.
    prompts_.answer_cancel();
    run();
    EXPECT_EQ(prompts_.asked().size(), 1u);
    // The snapshot is only taken after a path is chosen, so a cancel never takes one.
    EXPECT_EQ(snapshots_, 0);
    // Every scripted answer has been used, so no further prompt was expected.
    EXPECT_EQ(prompts_.unanswered(), 0);
}

// Whatever fails, the box says in Vietnamese what did, naming the file or
// folder; the system's own (English) words may only follow.
TEST_F(ExportTest, FailuresAreToldInVietnamese) {
    write_file(tmp_ / "blocker", "x");
    fs::create_directories(tmp_ / "taken.zip" / "inside");
    // This local Case hides the file-level one and adds a flag for a snapshot that throws.
    struct Case {
        fs::path chosen;
        QString starts_with;
        bool snapshot_throws;
    };
    const std::vector<Case> cases = {
        {tmp_ / "blocker" / "b.zip", QStringLiteral("Không tạo được thư mục "), false},
        {tmp_ / "taken.zip", QStringLiteral("Không "), false},
        {tmp_ / "fine.zip", QStringLiteral("Đã xảy ra lỗi khi ghi gói chẩn đoán: "), true},
    };
    // Each case installs its own scripted prompts over the fixture's, so its two prompts are
    // counted alone.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen.string());
        test::ScriptedPrompts prompts;
        ui::ScopedUserPrompts install(prompts);
        prompts.answer_path(to_qstring(c.chosen));
        prompts.answer_button(QStringLiteral("OK"));
        export_diagnostic_bundle(nullptr, QDateTime(QDate(2024, 5, 1), QTime(13, 45, 10)), [&] {
            // An exception from the snapshot is reported through the box, not let out of the
            // export.
            if (c.snapshot_throws) throw std::runtime_error("engine went away");
            return snapshot();
        });
        ASSERT_EQ(prompts.asked().size(), 2u);
        const auto& box = prompts.asked()[1];
        EXPECT_EQ(box.icon, ui::PromptIcon::Critical);
        EXPECT_EQ(box.title, QStringLiteral("Không xuất được gói chẩn đoán"));
        EXPECT_TRUE(box.text.startsWith(c.starts_with)) << box.text.toStdString();
        // Only file and folder failures name the path, either as the file name or as its parent
        // folder's name.
        if (!c.snapshot_throws) {
            EXPECT_TRUE(box.text.contains(to_qstring(c.chosen.filename())) ||
                        box.text.contains(to_qstring(c.chosen.parent_path().filename())))
                << box.text.toStdString();
        }
    }
}

// The box text names the blocking file.
TEST_F(ExportTest, FailureShowsTheErrorText) {
    write_file(tmp_ / "blocker", "x");
    prompts_.answer_path(to_qstring(tmp_ / "blocker" / "b.zip"));
    prompts_.answer_button(QStringLiteral("OK"));
    run();
    ASSERT_EQ(prompts_.asked().size(), 2u);
    const auto& box = prompts_.asked()[1];
    EXPECT_EQ(box.icon, ui::PromptIcon::Critical);
    EXPECT_EQ(box.title, QStringLiteral("Không xuất được gói chẩn đoán"));
    EXPECT_TRUE(box.text.contains(QStringLiteral("blocker"))) << box.text.toStdString();
}

// The export as the shell wires it: the window's status texts and the
// engine's running DAWs and tracked projects.
TEST_F(ExportTest, FromTheLogPageOfARunningProgram) {
    AppConfig c;
    c.autosave_root = home_ + QStringLiteral("/Music/Projects");
    c.first_run_complete = true;
    // This config is handed to voro_config before the shell starts.
    voro_config(c);
    sim::FakeClock clock;
    sim::SimulatedDesktop desktop{clock};
    // Platform calls go to the simulated desktop while platform is in scope. The FL Studio window
    // added next is what the engine detects.
    win::ScopedPlatform platform{desktop};
    desktop.add_fl_studio({.project = to_path(home_) / "Music" / "Beats" / "Beat.flp"});
    {
        ShellParts parts;
        parts.clock = &clock;
        // Every modal dialog the shell opens is rejected straight away.
        parts.run_modal = [](QDialog&) { return int(QDialog::Rejected); };
        Shell shell(std::move(parts));
        ASSERT_EQ(shell.start({}), std::nullopt);
        // The window's status text for FL Studio is what the export reports, not the engine's.
        shell.window->update_status(QStringLiteral("fl_studio"), QStringLiteral("Đã bảo vệ"),
                                    QString());

        // A path with no extension gets ".zip" added, so the bundle lands at "support.zip".
        prompts_.answer_path(to_qstring(tmp_ / "support"));
        prompts_.answer_button(QStringLiteral("OK"));
        // The export runs synchronously on the signal, since both prompts have been asked as soon
        // as emit returns.
        emit shell.window->diagnostic_requested();
        ASSERT_EQ(prompts_.asked().size(), 2u);
        EXPECT_EQ(prompts_.last().title, QStringLiteral("Đã xuất gói chẩn đoán"));

        const auto entries = read_zip(tmp_ / "support.zip");
        const Json daws = Json::parse(entries.at("daw_status.json").data);
        ASSERT_EQ(daws.size(), 1u);
        EXPECT_EQ(daws[0]["key"], "fl_studio");
        EXPECT_EQ(daws[0]["status"], "Đã bảo vệ");
        const auto project = shell.service->current_project(QStringLiteral("fl_studio"));
        ASSERT_TRUE(project) << "the engine tracks the open project from its first detection";
        EXPECT_EQ(daws[0]["detail"],
                  to_utf8(_redact_text(project ? to_qstring(*project) : QString(), home_)));
        const Json settings = Json::parse(entries.at("config_sanitized.json").data);
        EXPECT_EQ(settings["autosave_root"], "\\…\\Projects");
        // The program's own log, as far as it goes.
        EXPECT_NE(entries.at("zude_voro_log_tail.txt").data.find("UI font configured"),
                  std::string::npos);
        for (const auto& [name, entry] : entries)
            EXPECT_EQ(entry.data.find(to_utf8(home_)), std::string::npos) << name;
    }
    app_logger().remove_handlers();
}

}  // namespace
}  // namespace nolu::app
