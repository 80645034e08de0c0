// Finding the running DAWs and their document windows on a simulated desktop.

#include <gtest/gtest.h>

#include "sim/fake_clock.h"
#include "sim/simulated_desktop.h"
#include "text_util.h"
#include "windows/daw_detector.h"

namespace nolu::test {

// The simulated desktop and its clock are this suite's own vocabulary.
using namespace nolu::sim;
namespace {

using win::Hwnd;
using win::Pid;

// ---- scoring ---------------------------------------------------------------------

struct ScoreCase {
    // Profile key; the loop passes it to _window_score as Latin-1.
    const char* key;
    QString title;
    QString class_name;
    QString process;
    // The exact score. It adds the trimmed title's length, capped at 240 code points, to fixed
    // amounts.
    int64_t expected;
};

TEST(WindowScore, GivesExactlyTheDocumentedPoints) {
    // 290 letters plus a 10-character suffix make 300 code points. The cap keeps 240, so the score
    // is 240 + 10500 = 10740.
    const QString long_title = QString(290, QLatin1Char('a')) + QStringLiteral(" FL Studio");
    // The parts, as the cases isolate them: title length; 10000 when the title names the profile's
    // product; 500 that every case here but the executable-name title receives; 2000 more for the
    // document form; and 4000 off, once, for noise. "My Song.flp - FL Studio 21" is 26 + 10500 +
    // 2000 = 12526, and the plugin title of the same length loses 4000 to 8526. For the other
    // profile, "Set -Ableton Live 11" is 20 + 12500 = 12520, while "Set-Ableton Live" gets no
    // document points: 16 + 10500.
    const ScoreCase cases[] = {
        // The four worked examples.
        {"fl_studio", QStringLiteral("My Song.flp - FL Studio 21"), "TFruityLoopsMainForm",
         "FL64.exe", 12526},
        {"ableton_live", QStringLiteral("Untitled* - Ableton Live 12 Suite"), "Ableton Live Window",
         "Ableton Live 12 Suite.exe", 12533},
        {"fl_studio", QStringLiteral("FL Studio 21"), "TFruityLoopsMainForm", "FL64.exe", 10512},
        {"fl_studio", QStringLiteral("Serum (VST) - FL Studio 21"), "TPluginForm", "FL64.exe",
         8526},
        // ".flp" alone is the document form too.
        {"fl_studio", QStringLiteral("FL Studio 21 - My Song.flp"), "TFruityLoopsMainForm",
         "FL64.exe", 12526},
        // Noise in the class name alone, and several noise words count once.
        {"fl_studio", QStringLiteral("FL Studio 21"), "TSplashForm", "FL64.exe", 6512},
        {"fl_studio", QStringLiteral("VST Plugin Scan - FL Studio"), "TForm", "FL64.exe", 8527},
        // A title that is just the executable name earns only its length.
        {"fl_studio", QStringLiteral("FL64.exe"), "TForm", "fl64.EXE", 8},
        // Ableton's document form needs a blank before "-" and a whole word.
        {"ableton_live", QStringLiteral("Set -Ableton Live 11"), "W", "x.exe", 12520},
        {"ableton_live", QStringLiteral("Set-Ableton Live"), "W", "x.exe", 10516},
        {"ableton_live", QStringLiteral("Set - Ableton Lives"), "W", "x.exe", 10519},
        // Length is capped and counted in code points, not UTF-16 units.
        {"fl_studio", long_title, "W", "FL64.exe", 10740},
        {"fl_studio", QString::fromUtf8("\xF0\x9F\x8E\xB5 FL Studio"), "W", "FL64.exe", 10511},
        // Surrounding blanks are not part of the title.
        {"fl_studio", QStringLiteral("   FL Studio 21  "), "W", "FL64.exe", 10512},
        // An unknown profile gets no product points.
        {"other", QStringLiteral("FL Studio"), "W", "FL64.exe", 509},
    };
    // A failure names its key and title, so a wrong score among the fifteen cases identifies
    // itself.
    for (const ScoreCase& c : cases) {
        EXPECT_EQ(win::_window_score(QString::fromLatin1(c.key), c.title, c.class_name, c.process),
                  c.expected)
            << c.key << " / " << c.title.toStdString();
    }
}

TEST(WindowScore, EveryNoiseTokenCostsTheSame) {
    const QString tokens[] = {"Splash",        "PLUGIN",       "Plug-in",  "VST", "About",
                              "Authorization", "Crash Report", "Indexing", "Scan"};
    for (const QString& token : tokens) {
        const QString title = QStringLiteral("FL Studio ") + token;
        // With the four-letter "Scan" the title is 14 characters, giving a clean 14 + 10500 =
        // 11014 and an expected 7014.
        const int64_t clean = title.size() + 10000 + 500;
        EXPECT_EQ(win::_window_score("fl_studio", title, "TForm", "FL64.exe"), clean - 4000)
            << token.toStdString();
        // Noise in the class name costs the same 4000, whether the token is one word, two or
        // hyphenated: the 9-character title scores 9 + 10500 - 4000 = 6509 for every token.
        EXPECT_EQ(win::_window_score("fl_studio", "FL Studio", token, "FL64.exe"), 9 + 10500 - 4000)
            << token.toStdString();
    }
}

TEST(MainWindowTest, NeedsTheProductNameOfTheProfile) {
    // The product name matches case-insensitively anywhere in the title, but its spacing must
    // match exactly, so a doubled blank fails. The unknown profile never qualifies.
    EXPECT_TRUE(win::_title_is_main_window("fl_studio", "  My FL STUDIO song "));
    EXPECT_TRUE(win::_title_is_main_window("ableton_live", "Set - ABLETON LIVE 12"));
    EXPECT_FALSE(win::_title_is_main_window("ableton_live", "Ableton  Live"));
    EXPECT_FALSE(win::_title_is_main_window("fl_studio", "Ableton Live 12"));
    EXPECT_FALSE(win::_title_is_main_window("other", "FL Studio 21"));
}

TEST(ChooseMainWindow, BestQualifyingRowFirstOnTies) {
    const std::vector<win::WindowRow> rows = {
        {11, QStringLiteral("Serum (VST) - FL Studio 21"), QStringLiteral("TPluginForm")},
        {12, QStringLiteral("Mixer"), QStringLiteral("TForm")},
        {13, QStringLiteral("My Song.flp - FL Studio 21"), QStringLiteral("TFruityLoopsMainForm")},
        {14, QStringLiteral("My Song.flp - FL Studio 21"), QStringLiteral("TFruityLoopsMainForm")},
    };
    // Rows 13 and 14 tie at 12526 and the earlier row wins. The plugin window scores 8526, and
    // Mixer lacks the product name.
    EXPECT_EQ(win::_choose_main_window("fl_studio", rows, "FL64.exe"),
              (win::WindowChoice{13, QStringLiteral("My Song.flp - FL Studio 21"), 12526}));

    // "Mixer" scores without the product name but never qualifies.
    const std::vector<win::WindowRow> none = {{12, QStringLiteral("Mixer"), QStringLiteral("T")}};
    EXPECT_EQ(win::_choose_main_window("fl_studio", none, "FL64.exe"), win::WindowChoice{});
    // An empty row list gives handle 0, an empty title and score -1.
    EXPECT_EQ(win::_choose_main_window("fl_studio", {}, "FL64.exe"),
              (win::WindowChoice{0, QString(), -1}));
}

// Listed names match in any case. Beyond them, the prefix rule admits any name that starts with
// the product's two words and ends in ".exe", so an unlisted edition is found. The index tool, a
// name without ".exe" and a ".bak" copy are not.
TEST(ProcessProfile, ListedNamesAnyCaseAndTheAbletonPrefix) {
    const struct {
        const char* exe;
        const char* key;  // nullptr: no DAW
    } cases[] = {
        {"FL64.exe", "fl_studio"},
        {"fl64.EXE", "fl_studio"},
        {"FL.exe", "fl_studio"},
        {"Ableton Live 11 Intro.exe", "ableton_live"},
        {"Ableton Live 12 Beta.exe", "ableton_live"},
        {"ABLETON LIVE 10 Lite.EXE", "ableton_live"},
        {"Ableton Index.exe", nullptr},
        {"Ableton Live 12 Suite", nullptr},  // not an .exe
        {"FL64.exe.bak", nullptr},
        {"", nullptr},
    };
    // A null key expects no profile. ASSERT_NE ends the case before profile->key could be read
    // through a null pointer.
    for (const auto& c : cases) {
        const DawProfile* profile = win::_profile_for_process(QString::fromLatin1(c.exe));
        if (c.key) {
            ASSERT_NE(profile, nullptr) << c.exe;
            EXPECT_EQ(profile->key, QString::fromLatin1(c.key)) << c.exe;
        } else {
            EXPECT_EQ(profile, nullptr) << c.exe;
        }
    }
}

// The matching that detection does for every process skips ICU for ASCII
// names; these are the names where a shortcut could part from full case
// folding. Each answer is pinned and also checked against the plain ICU
// definition: listed names equal after full folding, or the lower-cased name
// begins with "ableton live" and ends with ".exe".
const DawProfile* icu_profile_for_process(const QString& exe) {
    // Walks DAW_PROFILES in order and returns the first profile that matches.
    for (const DawProfile* profile : DAW_PROFILES) {
        for (const QString& name : profile->process_names)
            if (casefold(exe) == casefold(name)) return profile;
        const QString lowered = lower_root(exe);
        // The prefix rule belongs to the ableton_live profile alone and works on the lower-cased
        // name, so the case of the prefix and of the extension does not matter.
        if (profile->key == QStringLiteral("ableton_live") &&
            lowered.startsWith(QStringLiteral("ableton live")) &&
            lowered.endsWith(QStringLiteral(".exe")))
            return profile;
    }
    // Neither a listed name nor the prefix rule matched: not a DAW.
    return nullptr;
}

TEST(ProcessProfile, FastMatchingGivesTheFullCaseFoldingAnswer) {
    const struct {
        QString exe;
        const char* key;  // nullptr: no DAW
    } cases[] = {
        // Mixed case, ".exe" in every case.
        {QStringLiteral("Fl64.ExE"), "fl_studio"},
        {QStringLiteral("fL.eXe"), "fl_studio"},
        {QStringLiteral("ableton live 11 standard.EXE"), "ableton_live"},
        {QStringLiteral("ABLETON LIVE.exe"), "ableton_live"},
        {QStringLiteral("aBLETON lIVE 12 Beta.ExE"), "ableton_live"},
        {QStringLiteral("Ableton Live 12 Suite.ex"), nullptr},
        {QStringLiteral("Ableton Live 12 Suite.exe "), nullptr},
        {QStringLiteral(" FL64.exe"), nullptr},
        {QStringLiteral("FL64.exe.exe"), nullptr},
        {QStringLiteral("AbletonLive 12.exe"), nullptr},
        {QStringLiteral("Ableton  Live 12.exe"), nullptr},
        {QStringLiteral("FL"), nullptr},
        {QStringLiteral(".exe"), nullptr},
        // Only full folding turns the "ﬂ" ligature into "fl"; simple
        // (per-character) folding leaves it alone.
        {QString::fromUtf8("\xEF\xAC\x82"
                           "64.exe"),
         "fl_studio"},
        {QString::fromUtf8("\xEF\xAC\x82"
                           ".EXE"),
         "fl_studio"},
        // Long s folds to "s": a listed Ableton name.
        {QString::fromUtf8("Ableton Live 11 \xC5\xBFtandard.exe"), "ableton_live"},
        // "ß" and "ẞ" fold to "ss", which no name holds.
        {QString::fromUtf8("FL\xC3\x9F.exe"), nullptr},
        {QString::fromUtf8("FL64\xE1\xBA\x9E.exe"), nullptr},
        // Vietnamese names: the Ableton prefix rule lower-cases them fully.
        {QString::fromUtf8("Ableton Live 12 B\xE1\xBA\xA3n Th\xE1\xBB\xAD.exe"), "ableton_live"},
        {QString::fromUtf8("ABLETON LIVE 12 B\xE1\xBA\xA2N TH\xE1\xBB\xAC.EXE"), "ableton_live"},
        {QString::fromUtf8("FL Studio \xC4\x90\xE1\xBA\xB7"
                           "c Bi\xE1\xBB\x87t.exe"),
         nullptr},
        // Dotted capital I lower-cases to "i" plus a combining dot, dotless
        // i stays: neither spells "live".
        {QString::fromUtf8("Ableton L\xC4\xB0VE 12.exe"), nullptr},
        {QString::fromUtf8("Ableton L\xC4\xB1ve 12.exe"), nullptr},
        // Fullwidth letters are other letters, in either case.
        {QString::fromUtf8("Ableton Live 12 Suite.\xEF\xBC\xA5\xEF\xBC\xB8\xEF\xBC\xA5"), nullptr},
        {QString::fromUtf8("\xEF\xBC\xA6\xEF\xBC\xAC"
                           "64.exe"),
         nullptr},
        // A lone surrogate (a name the system could not convert) is no DAW.
        {QStringLiteral("FL64.exe") + QChar(0xD800), nullptr},
    };
    for (const auto& c : cases) {
        const DawProfile* profile = win::_profile_for_process(c.exe);
        const std::string exe = c.exe.toStdString();
        // Checked twice: against the reference above, so the fast path agrees with full folding,
        // and against a pinned key, so the reference cannot drift unnoticed.
        EXPECT_EQ(profile, icu_profile_for_process(c.exe)) << exe;
        EXPECT_EQ(profile ? profile->key.toStdString() : std::string("none"),
                  c.key ? std::string(c.key) : std::string("none"))
            << exe;
    }
}

// ---- detection on the desktop ----------------------------------------------------

class Detection : public ::testing::Test {
  protected:
    // Members are built in declaration order: the clock before the desktop that takes it, and the
    // desktop before the ScopedPlatform built from it. Destruction runs in reverse, so installed
    // goes first.
    FakeClock clock;
    SimulatedDesktop desktop{clock};
    win::ScopedPlatform installed{desktop};

    // Adds a window to the process; the class defaults to the one the document-window cases use.
    Hwnd window(Pid pid, const QString& title, const QString& cls = "TFruityLoopsMainForm") {
        WindowSpec desc;
        desc.title = title;
        desc.class_name = cls;
        return desktop.add_window(pid, desc);
    }
};

// The document title trims to 26 characters and scores 26 + 10500 + 2000 = 12526, above the plugin
// window's 8526. The record carries the title without its surrounding blanks.
TEST_F(Detection, ReportsTheDocumentWindowWithTheRecordFields) {
    const Pid pid = desktop.add_process("FL64.exe");
    window(pid, "Serum (VST) - FL Studio 21", "TPluginForm");
    window(pid, "FL Studio 21 splash", "TSplash");
    const Hwnd doc = window(pid, "  My Song.flp - FL Studio 21  ");

    const auto daws = win::detect_running_daws();
    ASSERT_EQ(daws.size(), 1u);
    RunningDaw expected;
    expected.key = "fl_studio";
    expected.display_name = "FL Studio";
    expected.pid = pid;
    expected.process_name = "FL64.exe";
    expected.window_handle = doc;
    expected.window_title = "My Song.flp - FL Studio 21";
    expected.extension = ".flp";
    expected.instance_count = 1;
    expected.is_foreground = false;
    expected.privilege_mismatch = false;
    EXPECT_EQ(daws[0], expected);
}

TEST_F(Detection, BlankInvisibleOrUnreadableWindowsNeverBecomeMain) {
    const Pid pid = desktop.add_process("FL64.exe");
    // None of the three may become main: a title of blanks and a tab, a hidden window, and one
    // whose reads fail.
    window(pid, "   \t ");
    WindowSpec hidden;
    hidden.title = "My Song.flp - FL Studio 21";
    hidden.visible = false;
    const Hwnd hidden_hwnd = desktop.add_window(pid, hidden);
    WindowSpec broken;
    broken.title = "Other.flp - FL Studio 21";
    broken.reads_fail = true;
    desktop.add_window(pid, broken);

    EXPECT_TRUE(win::detect_running_daws().empty());
    // _windows_by_pid may omit the process or list no windows for it; both count as none.
    EXPECT_TRUE(win::_windows_by_pid().count(pid) == 0 || win::_windows_by_pid().at(pid).empty());

    // Once the document window shows, the next pass reports it.
    desktop.set_visible(hidden_hwnd, true);
    // The next pass sees the change, so the window that was hidden is reported.
    const auto daws = win::detect_running_daws();
    ASSERT_EQ(daws.size(), 1u);
    EXPECT_EQ(daws[0].window_handle, hidden_hwnd);
}

TEST_F(Detection, ProcessWithoutProductWindowIsNotReportedUntilOneShows) {
    const Pid pid = desktop.add_process("Ableton Live 12 Beta.exe");
    // "Loading..." lacks the product name, and the index process matches no profile, so the first
    // pass reports nothing.
    const Hwnd splash = window(pid, "Loading...", "SplashWindow");
    const Pid index = desktop.add_process("Ableton Index.exe");
    window(index, "Ableton Live indexing", "W");

    EXPECT_TRUE(win::detect_running_daws().empty());

    desktop.set_title(splash, "Untitled* - Ableton Live 12 Beta");
    // Renamed, the splash window qualifies and the record takes the ableton_live profile's
    // extension.
    const auto daws = win::detect_running_daws();
    ASSERT_EQ(daws.size(), 1u);
    EXPECT_EQ(daws[0].key, "ableton_live");
    EXPECT_EQ(daws[0].pid, pid);
    EXPECT_EQ(daws[0].process_name, "Ableton Live 12 Beta.exe");
    EXPECT_EQ(daws[0].extension, ".als");
}

TEST_F(Detection, WindowsOfOtherProcessesNeverCount) {
    // A browser showing a tutorial holds the foreground with a title that
    // looks more like a document window than FL Studio's own.
    const Pid fl = desktop.add_process("FL64.exe");
    const Pid browser = desktop.add_process("chrome.exe");
    window(browser, "Mixing.flp - FL Studio 21 - YouTube", "Chrome_WidgetWin_1");
    const Hwnd own = window(fl, "FL Studio 21");
    const Hwnd tutorial = window(browser, "My Song.flp - FL Studio 21 tips", "Chrome_WidgetWin_1");
    desktop.set_foreground(tutorial);

    // Only windows of a profile's process are scored, so the other process's titles never compete.
    // Its foreground window does not make the DAW foreground either.
    const auto daws = win::detect_running_daws();
    ASSERT_EQ(daws.size(), 1u);
    EXPECT_EQ(daws[0].pid, fl);
    EXPECT_EQ(daws[0].window_handle, own);
    EXPECT_EQ(daws[0].window_title, "FL Studio 21");
    EXPECT_FALSE(daws[0].is_foreground);
    EXPECT_EQ(daws[0].instance_count, 1);

    // A refresh keeps to the same process too and takes its new window.
    const Hwnd doc = window(fl, "Beat.flp - FL Studio 21");
    // Refresh rescans the same pid. "Beat.flp - FL Studio 21" scores 23 + 12500 = 12523 and beats
    // the old 10512.
    const RunningDaw fresh = win::refresh_running_daw(daws[0]);
    EXPECT_EQ(fresh.window_handle, doc);
    EXPECT_EQ(fresh.window_title, "Beat.flp - FL Studio 21");
    EXPECT_FALSE(fresh.is_foreground);
}

TEST_F(Detection, ForegroundInstanceWinsWhateverItsWindowScores) {
    const Pid a = desktop.add_process("FL64.exe");
    const Hwnd a_doc = window(a, "My Song.flp - FL Studio 21");
    const Pid b = desktop.add_process("fl64.exe");
    // Scores 6512 against 12526: only the foreground bonus lifts it.
    const Hwnd b_doc = window(b, "FL Studio 21", "TSplashForm");
    // A third FL process shows no qualifying window: it does not count.
    const Pid c = desktop.add_process("FL64.exe");
    window(c, "Loading", "TSplash");

    desktop.set_foreground(b_doc);
    auto daws = win::detect_running_daws();
    // Two processes have qualifying windows, so instance_count is 2; c's only window lacks the
    // product name. The foreground process wins with 6512 over a's 12526.
    ASSERT_EQ(daws.size(), 1u);
    EXPECT_EQ(daws[0].pid, b);
    EXPECT_EQ(daws[0].process_name, "fl64.exe");
    EXPECT_TRUE(daws[0].is_foreground);
    EXPECT_EQ(daws[0].instance_count, 2);

    // Nobody in front: the better document window wins.
    desktop.set_foreground(0);
    // With no foreground window the higher score, a's 12526, decides.
    daws = win::detect_running_daws();
    ASSERT_EQ(daws.size(), 1u);
    EXPECT_EQ(daws[0].pid, a);
    EXPECT_EQ(daws[0].window_handle, a_doc);
    EXPECT_FALSE(daws[0].is_foreground);
    EXPECT_EQ(daws[0].instance_count, 2);
}

TEST_F(Detection, AnUnreadableForegroundOwnerStillNamesItsWindow) {
    const Pid pid = desktop.add_process("FL64.exe");
    WindowSpec desc;
    desc.title = "Popup";
    desc.reads_fail = true;
    const Hwnd front = desktop.add_window(pid, desc);
    desktop.set_foreground(front);
    // The owner cannot be read, so the pid comes back 0, yet the foreground handle is still
    // reported; with no foreground window both are 0.
    EXPECT_EQ(win::_foreground_pid_and_hwnd(), (std::pair<Pid, Hwnd>{0, front}));
    desktop.set_foreground(0);
    EXPECT_EQ(win::_foreground_pid_and_hwnd(), (std::pair<Pid, Hwnd>{0, 0}));
}

TEST_F(Detection, AnyWindowOfTheProcessInFrontMakesItForeground) {
    const Pid a = desktop.add_process("FL64.exe");
    window(a, "My Song.flp - FL Studio 21");
    const Pid b = desktop.add_process("FL64.exe");
    const Hwnd b_doc = window(b, "Beat.flp - FL Studio 21");
    const Hwnd b_plugin = window(b, "Serum", "TPluginForm");

    desktop.set_foreground(b_plugin);
    // The plugin window in front makes b the foreground process. The reported handle is still b's
    // best-scoring document window, not the window in front.
    const auto daws = win::detect_running_daws();
    ASSERT_EQ(daws.size(), 1u);
    EXPECT_EQ(daws[0].pid, b);
    EXPECT_EQ(daws[0].window_handle, b_doc);
    EXPECT_TRUE(daws[0].is_foreground);
}

TEST_F(Detection, EqualScoresGoToTheProcessEnumeratedFirst) {
    const Pid first = desktop.add_process("FL64.exe");
    window(first, "FL Studio 21");
    const Pid second = desktop.add_process("FL64.exe");
    window(second, "FL Studio 21");

    // Both windows score 10512; the tie goes to the process added, and so enumerated, first.
    const auto daws = win::detect_running_daws();
    ASSERT_EQ(daws.size(), 1u);
    EXPECT_EQ(daws[0].pid, first);
    EXPECT_EQ(daws[0].instance_count, 2);
}

TEST_F(Detection, BothDawsComeInProfileOrder) {
    const Pid live = desktop.add_process("Ableton Live 12 Suite.exe");
    window(live, "My Set - Ableton Live 12 Suite", "Ableton Live Window Class");
    const Pid fl = desktop.add_process("FL64.exe");
    window(fl, "Beat.flp - FL Studio 21");

    // Output follows profile order, fl_studio then ableton_live, not the order in which the
    // processes were added.
    const auto daws = win::detect_running_daws();
    ASSERT_EQ(daws.size(), 2u);
    EXPECT_EQ(daws[0].key, "fl_studio");
    EXPECT_EQ(daws[0].pid, fl);
    EXPECT_EQ(daws[1].key, "ableton_live");
    EXPECT_EQ(daws[1].pid, live);
}

TEST_F(Detection, PrivilegeMismatchOnlyForAnElevatedDawBelowUs) {
    desktop.set_own_elevation(false);
    ProcessSpec elevated;
    elevated.exe_name = "FL64.exe";
    elevated.elevated = true;
    const Pid pid = desktop.add_process(elevated);
    window(pid, "Beat.flp - FL Studio 21");
    ProcessSpec unknown;
    unknown.exe_name = "Ableton Live 12 Suite.exe";
    unknown.elevated = true;
    unknown.open_denied = true;
    const Pid live = desktop.add_process(unknown);
    window(live, "Set - Ableton Live 12 Suite", "W");

    // The mismatch is set only when the DAW is elevated and this process is not. A process that
    // cannot be opened reports false.
    auto daws = win::detect_running_daws();
    ASSERT_EQ(daws.size(), 2u);
    EXPECT_TRUE(daws[0].privilege_mismatch);
    EXPECT_FALSE(daws[1].privilege_mismatch);  // cannot be examined: controllable

    desktop.set_own_elevation(true);
    daws = win::detect_running_daws();
    ASSERT_EQ(daws.size(), 2u);
    EXPECT_FALSE(daws[0].privilege_mismatch);
    // After both passes no process handle stays open.
    EXPECT_EQ(desktop.open_handle_count(), 0);
}

TEST_F(Detection, RefreshTakesTheCurrentWindowAndKeepsTheRest) {
    desktop.set_own_elevation(false);
    const Pid pid = desktop.add_process("FL64.exe");
    const Hwnd doc = window(pid, "FL Studio 21");
    auto daws = win::detect_running_daws();
    ASSERT_EQ(daws.size(), 1u);
    RunningDaw before = daws[0];
    before.instance_count = 3;  // the engine's count stays as it was

    desktop.set_title(doc, "Beat.flp - FL Studio 21");
    desktop.set_foreground(doc);
    desktop.set_elevated(pid, true);
    // Refresh rereads title, foreground and privilege from the live window and process, and keeps
    // fields such as instance_count, set to 3 here, as they were.
    const RunningDaw after = win::refresh_running_daw(before);
    RunningDaw expected = before;
    expected.window_title = "Beat.flp - FL Studio 21";
    expected.is_foreground = true;
    expected.privilege_mismatch = true;
    EXPECT_EQ(after, expected);

    // A new document window replaces the old one.
    const Hwnd second = window(pid, "Other.flp - FL Studio 21 - long title wins");
    // The longer title adds its length to the same 12500, outscoring "Beat.flp - FL Studio 21", so
    // the refresh moves to the new window.
    EXPECT_EQ(win::refresh_running_daw(before).window_handle, second);
}

TEST_F(Detection, RefreshOfAClosedWindowReturnsTheRecordUnchanged) {
    const Pid pid = desktop.add_process("FL64.exe");
    const Hwnd doc = window(pid, "Beat*.flp - FL Studio 21");
    const auto daws = win::detect_running_daws();
    ASSERT_EQ(daws.size(), 1u);

    desktop.set_foreground(doc);
    desktop.destroy_window(doc);
    // A destroyed window, even one that was in front, leaves the record unchanged; so does an
    // ended process.
    EXPECT_EQ(win::refresh_running_daw(daws[0]), daws[0]);

    desktop.end_process(pid);
    EXPECT_EQ(win::refresh_running_daw(daws[0]), daws[0]);
}

TEST_F(Detection, OffWindowsFindsNothingAndSendsNothing) {
    const Pid pid = desktop.add_process("FL64.exe");
    const Hwnd doc = window(pid, "Beat.flp - FL Studio 21");
    const RunningDaw record = win::detect_running_daws().at(0);
    // Forgets the first detection's actions, so nothing_sent judges only what happens with windows
    // off.
    desktop.clear_actions();
    desktop.set_title(doc, "Other.flp - FL Studio 21");

    // From here detection, refresh, the window map and the foreground query all come back empty or
    // unchanged. The title change made above is not picked up, and no message or handle is used.
    desktop.set_windows(false);
    EXPECT_TRUE(win::detect_running_daws().empty());
    EXPECT_EQ(win::refresh_running_daw(record), record);
    EXPECT_TRUE(win::_windows_by_pid().empty());
    EXPECT_EQ(win::_foreground_pid_and_hwnd(), (std::pair<Pid, Hwnd>{0, 0}));
    EXPECT_TRUE(desktop.nothing_sent());
    EXPECT_EQ(desktop.open_handle_count(), 0);
}

TEST(DetectionWithoutDesktop, TheDefaultSurfaceFindsNothing) {
    // With no desktop installed, detection finds nothing. Refresh returns its input, even for a
    // record with a plausible pid and handle.
    EXPECT_TRUE(win::detect_running_daws().empty());
    RunningDaw record;
    record.key = "fl_studio";
    record.pid = 42;
    record.window_handle = 7;
    record.window_title = "Beat.flp - FL Studio 21";
    EXPECT_EQ(win::refresh_running_daw(record), record);
}

}  // namespace
}  // namespace nolu::test
