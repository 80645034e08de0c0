// The update check and the installer download: version ordering and the
// manifest as pure functions, then real requests against an HTTPS server on
// 127.0.0.1 whose certificates are made for this run, and the whole flow
// with scripted answers to its boxes.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProgressDialog>
#include <QTextEdit>
#include <QTimer>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/shell.h"
#include "app/update.h"
#include "app/update_flow.h"
#include "config.h"
#include "logging_setup.h"
#include "service/service.h"
#include "sha256.h"
#include "sim/fake_clock.h"
#include "support/https_server.h"
#include "support/scripted_prompts.h"
#include "sim/simulated_desktop.h"
#include "support/temp_dir.h"
#include "support/tmpfs.h"
#include "text_util.h"
#include "ui/main_window.h"
#include "ui/user_prompts.h"

// Gives googletest a readable, quoted UTF-8 form for QString values in failed assertions, instead
// of the raw byte dump it prints for types it does not know.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace nolu::app {
namespace {

namespace fs = std::filesystem;
using test::HttpsResponse;
using test::HttpsServer;
using test::ScriptedPrompts;

// The text an UpdateError (or any error) carries, or empty when none.
template <typename F>
QString error_of(F&& f) {
    // Only std::exception and its subclasses are caught; anything else propagates and fails the
    // test. A call that returns normally and one that throws an exception whose what() is empty
    // both yield an empty QString.
    try {
        f();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

// ---------------------------------------------------------------- versions

TEST(ReleaseVersion, OrdersAsReleasesDo) {
    struct Case {
        const char* a;
        const char* b;
        int order;  // sign of compare(a, b)
    };
    // The ordering these cases pin down: missing trailing parts count as zero and a leading "v" is
    // ignored. A pre-release sorts below its release, and a dev release below everything else at
    // its level. A post release sorts above its release. Spelling variants of the pre and post
    // tags are equal. An epoch "1!" outranks any version without one. A local "+..." part sorts
    // after the plain release, with numeric local parts above alphabetic ones. Numbers are
    // compared by value at any length, with leading zeros ignored.
    const std::vector<Case> cases = {
        {"1.0.0", "1.0.0", 0},
        {"1.0", "1.0.0", 0},
        {"v1.0.0", "1.0", 0},
        {"1.0.1", "1.0.0", 1},
        {"1.0.10", "1.0.9", 1},
        {"2", "1.99.99", 1},
        {"1.0.1rc1", "1.0.0", 1},
        {"1.0.0rc1", "1.0.0", -1},
        {"1.0.0a1", "1.0.0b1", -1},
        {"1.0.0b2", "1.0.0rc1", -1},
        {"1.0.0rc1", "1.0.0rc2", -1},
        {"1.0.0.dev1", "1.0.0a1", -1},
        {"1.0.0a1.dev1", "1.0.0a1", -1},
        {"1.0.0", "1.0.0.post1", -1},
        {"1.0.0.post1.dev1", "1.0.0.post1", -1},
        {"1.0.0-1", "1.0.0.post1", 0},
        {"1.0.0-alpha-2", "1.0.0a2", 0},
        {"1.0.0_BETA.3", "1.0.0b3", 0},
        {"1.0.0c1", "1.0.0rc1", 0},
        {"1.0.0pre1", "1.0.0preview1", 0},
        {"1.0.0rev2", "1.0.0.post2", 0},
        {"1.0.0RC", "1.0.0rc0", 0},
        {"1!0.1", "9.9", 1},
        {"1.0.0+local.1", "1.0.0", 1},
        {"1.0.0+abc", "1.0.0+1", -1},
        {"1.0.0+1.2", "1.0.0+1", 1},
        {"  1.0.1  ", "1.0.0", 1},
        {"123456789012345678901234567890", "123456789012345678901234567889", 1},
        {"01.002", "1.2", 0},
    };
    for (const auto& c : cases) {
        const auto a = parse_release_version(QString::fromUtf8(c.a));
        const auto b = parse_release_version(QString::fromUtf8(c.b));
        // ASSERT rather than EXPECT, because the dereferences below would be undefined on an empty
        // optional.
        ASSERT_TRUE(a && b) << c.a << " / " << c.b;
        const int got = compare_release_versions(*a, *b);
        // compare_release_versions may return any magnitude, so it is reduced to its sign first;
        // for example, got = 5 gives 1 - 0 = 1.
        EXPECT_EQ((got > 0) - (got < 0), c.order) << c.a << " vs " << c.b;
        // The reversed comparison must give the opposite sign, which catches a compare that is not
        // antisymmetric.
        const int back = compare_release_versions(*b, *a);
        EXPECT_EQ((back > 0) - (back < 0), -c.order) << c.b << " vs " << c.a;
    }
}

TEST(ReleaseVersion, RejectsWhatIsNotAVersion) {
    // Rejected, in order: empty text, words, an empty segment, a leading dot, inner whitespace,
    // path characters, an empty local part, a bare word, a backslash, a lone "v", a repeated
    // pre-release tag, and a full-width digit that is not ASCII.
    for (const char* text : {"", "abc", "1..0", ".1", "1.0.0 beta", "1.0/../x", "1.0.0+", "latest",
                             "1.0.0\\x", "v", "1.0.0rc1rc2", "１.0"}) {
        EXPECT_FALSE(parse_release_version(QString::fromUtf8(text))) << text;
    }
    // is_newer_version throws for unparsable input rather than answering false, and its message
    // ends with the rejected text exactly as given.
    EXPECT_EQ(error_of([] { is_newer_version(QStringLiteral("mới nhất"), QStringLiteral("1.0")); }),
              QStringLiteral("Phiên bản không hợp lệ: mới nhất"));
}

// ---------------------------------------------------------------- manifest

TEST(UpdateManifest, ReadsTheFourKeys) {
    // The hash is upper case but the expected UpdateInfo holds it lower-cased, so the parser
    // normalises sha256 to lower case.
    const QString hash(64, u'A');
    struct Case {
        QByteArray body;
        std::optional<UpdateInfo> expected;  // nothing: an error
        QString error;
    };
    // A manifest whose version is not newer than 1.0.0 yields the default UpdateInfo, even when
    // its sha256 is invalid ("x"), so other fields are not checked then. A numeric version and a
    // null "notes" are accepted. A newer version with no URL or hash still counts as available.
    // Unknown keys are ignored. The 200000-deep nesting must come back as the generic
    // invalid-manifest error.
    const std::vector<Case> cases = {
        {R"({"version": "1.0.1", "download_url": "https://x/s.exe", "notes": "Sửa lỗi",
             "sha256": ")" +
             hash.toUtf8() + R"(", "other": 1})",
         UpdateInfo{true, "1.0.1", "https://x/s.exe", "Sửa lỗi", hash.toLower()},
         {}},
        {R"({"version": "1.0.0", "download_url": "https://x/s.exe"})", UpdateInfo{}, {}},
        {R"({"version": "1.0", "sha256": "x"})", UpdateInfo{}, {}},
        {R"({"version": "1.0.0rc1"})", UpdateInfo{}, {}},
        {R"({"version": ""})", UpdateInfo{}, {}},
        {R"({})", UpdateInfo{}, {}},
        {R"({"version": 2})", UpdateInfo{true, "2", {}, {}, {}}, {}},
        {R"({"version": "1.0.1rc1", "notes": null})", UpdateInfo{true, "1.0.1rc1", {}, {}, {}}, {}},
        {R"({"version": "bản mới"})", std::nullopt,
         QStringLiteral("Phiên bản không hợp lệ: bản mới")},
        {R"(["1.0.1"])", std::nullopt,
         QStringLiteral("Thông tin cập nhật từ máy chủ không hợp lệ.")},
        {"<html>oops</html>", std::nullopt,
         QStringLiteral("Thông tin cập nhật từ máy chủ không hợp lệ.")},
        {"", std::nullopt, QStringLiteral("Thông tin cập nhật từ máy chủ không hợp lệ.")},
        // Nested far deeper than any manifest: damaged, never a stack overflow.
        {"{\"x\": " + QByteArray(200000, '[') + QByteArray(200000, ']') +
             ", \"version\": \"1.0.1\"}",
         std::nullopt, QStringLiteral("Thông tin cập nhật từ máy chủ không hợp lệ.")},
    };
    for (const auto& c : cases) {
        // A case that expects a value compares the whole UpdateInfo; a case that expects an error
        // needs the exact message. The current version is always 1.0.0.
        if (c.expected) {
            EXPECT_EQ(parse_update_manifest(c.body, QStringLiteral("1.0.0")), *c.expected)
                << c.body.toStdString();
        } else {
            EXPECT_EQ(error_of([&] { parse_update_manifest(c.body, QStringLiteral("1.0.0")); }),
                      c.error)
                << c.body.toStdString();
        }
    }
}

TEST(UpdateManifest, OnlyHttpsAddressesWithAHost) {
    for (const char* ok :
         {"https://a.example/m.json", "HTTPS://a.example", "https://127.0.0.1:8443/"})
        EXPECT_EQ(error_of([&] { _require_https(QString::fromUtf8(ok)); }), QString()) << ok;
    for (const char* bad : {"http://a.example/m.json", "ftp://a.example", "https:///m.json",
                            "a.example/m.json", "file:///C:/m.json", ""}) {
        EXPECT_EQ(error_of([&] { _require_https(QString::fromUtf8(bad)); }),
                  QStringLiteral("Đường dẫn cập nhật phải dùng HTTPS"))
            << bad;
    }
}

// ---------------------------------------------------------------- requests

// Certificates are made once for the whole program.
class Pki {
  public:
    // The function-local static is built on the first call and kept until the program exits, so
    // the certificates are generated once for every test that uses them.
    static const test::TestPki& get() {
        static Pki pki;
        return pki.pki_;
    }

  private:
    // dir_ is declared before pki_, so it is constructed first and its path exists when
    // TestPki::make writes into it; swapping the two declarations would hand make an unconstructed
    // directory.
    Pki() : pki_(test::TestPki::make(dir_.path())) {}
    QTemporaryDir dir_;
    test::TestPki pki_;
};

QByteArray installer_bytes(int size) {
    QByteArray bytes(size, '\0');
    // A fixed pattern, so the hash is reproducible between runs but the bytes are not uniform; for
    // i = 7 it gives (917 + 1) & 0xff = 150.
    for (int i = 0; i < size; ++i) bytes[i] = char((i * 131 + i / 7) & 0xff);
    return bytes;
}

QString hash_of(const QByteArray& bytes) {
    // The length is passed explicitly, so zero bytes count; the payload starts with one, at i = 0.
    return QString::fromStdString(sha256_hex(std::string_view(bytes.constData(), bytes.size())));
}

QByteArray manifest(const QString& version, const QString& url, const QString& sha256,
                    const QString& notes = QStringLiteral("Ổn định hơn.")) {
    // The values go into the JSON without escaping, so none may contain a quote or a backslash.
    // The multi-argument arg() fills %1 to %4 in one pass, so a value holding "%2" is not
    // substituted again.
    return QStringLiteral(
               R"({"version": "%1", "download_url": "%2", "notes": "%3", "sha256": "%4"})")
        .arg(version, url, notes, sha256)
        .toUtf8();
}

// Wraps a body as a JSON answer; the status defaults to 200, so error bodies must pass theirs
// explicitly.
HttpsResponse json(const QByteArray& body, int status = 200) {
    HttpsResponse r;
    r.status = status;
    r.body = body;
    r.content_type = "application/json";
    return r;
}

class UpdateNetTest : public ::testing::Test {
  protected:
    // Each test gets its own server, presenting the shared server certificate, and a fresh
    // download folder; the options trust only the test authority.
    UpdateNetTest() : server_(Pki::get().server) {
        options_.ca_certificates = {Pki::get().ca};
        options_.download_folder = tmp_.path() / "downloads";
        fs::create_directories(options_.download_folder);
        // 2 × 262144 = 524288 is less than 700000, so a third, partial piece of 175712 bytes
        // follows.
        payload_ = installer_bytes(700000);  // three pieces of 256 KiB
        // The fields are initialised in order as status, then body; tests that need other
        // behaviour override this route or add their own.
        server_.route("/setup.exe", HttpsResponse{200, payload_});
    }

    // directory_iterator gives no particular order, which is why the tests compare this list only
    // to an empty or a one-element vector.
    std::vector<std::string> downloaded_files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(options_.download_folder))
            names.push_back(e.path().filename().string());
        return names;
    }

    UpdateInfo available(const QString& sha) const {
        // An available 1.2.0 release whose download URL is this server's /setup.exe and whose hash
        // is the given one, so each test decides whether the hash matches.
        return UpdateInfo{
            true, QStringLiteral("1.2.0"), server_.url(QStringLiteral("/setup.exe")), {}, sha};
    }

    test::TempDir tmp_;
    HttpsServer server_;
    NetworkOptions options_;
    QByteArray payload_;
};

TEST_F(UpdateNetTest, FindsANewerVersionAndSendsTheUserAgent) {
    server_.route("/m.json",
                  json(manifest("1.0.1", "https://dl.example/s.exe", QString(64, u'F'))));
    // The third argument is the timeout in seconds, as the message checked in SilentServerTimesOut
    // shows.
    const UpdateInfo info = check_update(server_.url(QStringLiteral("/m.json")),
                                         QStringLiteral("1.0.0"), 6.0, options_);
    EXPECT_EQ(info, (UpdateInfo{true, "1.0.1", "https://dl.example/s.exe", "Ổn định hơn.",
                                QString(64, u'f')}));
    // Exactly one request: the check fetches only the manifest and never touches download_url.
    ASSERT_EQ(server_.requests().size(), 1);
    EXPECT_EQ(server_.requests()[0].method, "GET");
    EXPECT_EQ(server_.requests()[0].headers.value("user-agent"), "NOLU-Zude-Voro-Tool");
}

TEST_F(UpdateNetTest, SameVersionIsNotAvailable) {
    // "1.0" equals "1.0.0", so the update is not available and the empty sha256 is never checked.
    server_.route("/m.json", json(manifest("1.0", "https://dl.example/s.exe", "")));
    EXPECT_EQ(check_update(server_.url(QStringLiteral("/m.json")), QStringLiteral("1.0.0"), 6.0,
                           options_),
              UpdateInfo{});
}

TEST_F(UpdateNetTest, FailuresOfTheManifestRequest) {
    server_.route("/bad.json", json("{\"version\": "));
    // A non-2xx status wins over the body: this 404 carries a valid newer version but must still
    // be reported as an HTTP error.
    server_.route("/gone.json", json("{\"version\": \"9.0\"}", 404));
    server_.route("/broken.json", json("{}", 503));
    EXPECT_EQ(error_of([&] {
                  check_update(server_.url("/bad.json"), QStringLiteral("1.0.0"), 6.0, options_);
              }),
              QStringLiteral("Thông tin cập nhật từ máy chủ không hợp lệ."));
    EXPECT_EQ(error_of([&] {
                  check_update(server_.url("/gone.json"), QStringLiteral("1.0.0"), 6.0, options_);
              }),
              QStringLiteral("Máy chủ cập nhật báo lỗi HTTP 404."));
    EXPECT_EQ(error_of([&] {
                  check_update(server_.url("/broken.json"), QStringLiteral("1.0.0"), 6.0, options_);
              }),
              QStringLiteral("Máy chủ cập nhật báo lỗi HTTP 503."));
}

TEST_F(UpdateNetTest, NoAddressNoRequestAndPlainHttpRefusedBeforeConnecting) {
    // An empty address is not an error; it means no update, and no request is made.
    EXPECT_EQ(check_update(QString(), QStringLiteral("1.0.0"), 6.0, options_), UpdateInfo{});
    const QString plain = QStringLiteral("http://127.0.0.1:%1/m.json").arg(server_.serverPort());
    EXPECT_EQ(error_of([&] { check_update(plain, QStringLiteral("1.0.0"), 6.0, options_); }),
              QStringLiteral("Đường dẫn cập nhật phải dùng HTTPS"));
    // Lets the server accept any connection that might be pending, so the zero below means that
    // none was attempted.
    QCoreApplication::processEvents();
    EXPECT_EQ(server_.connections(), 0);
}

TEST_F(UpdateNetTest, CertificatesThatDoNotProveTheServerAreRejected) {
    // One certificate is signed by nobody the client trusts; the other names a different host.
    // Both must fail during the TLS handshake, before any HTTP request is sent.
    for (const auto* identity : {&Pki::get().self_signed, &Pki::get().wrong_host}) {
        HttpsServer impostor(*identity);
        impostor.route("/m.json", json(manifest("9.0", "https://x/s.exe", QString(64, u'a'))));
        const QString error = error_of(
            [&] { check_update(impostor.url("/m.json"), QStringLiteral("1.0.0"), 6.0, options_); });
        EXPECT_TRUE(error.startsWith(QStringLiteral("Không kết nối được máy chủ cập nhật: ")))
            << error.toStdString();
        EXPECT_TRUE(impostor.requests().isEmpty()) << "the request went out over a bad TLS link";
    }
    // Without the test authority the system's authorities apply, and they
    // do not know it either.
    const QString error = error_of([&] {
        // Default NetworkOptions carry no extra authority, so only the system's store applies.
        check_update(server_.url("/m.json"), QStringLiteral("1.0.0"), 6.0, NetworkOptions{});
    });
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(server_.requests().isEmpty());
}

TEST_F(UpdateNetTest, SilentServerTimesOut) {
    HttpsResponse silent;
    silent.never_answer = true;
    server_.route("/slow.json", silent);
    EXPECT_EQ(error_of([&] {
                  // The timeout value itself appears in the message, formatted as 0.3.
                  check_update(server_.url("/slow.json"), QStringLiteral("1.0.0"), 0.3, options_);
              }),
              QStringLiteral("Máy chủ cập nhật không phản hồi sau 0.3 giây."));
}

TEST_F(UpdateNetTest, DownloadWithMatchingHash) {
    // A leftover from an earlier attempt goes first.
    test::write_file(options_.download_folder / "NOLU_ZUDE_VORO_TOOL_Setup_v1.2.0.exe.part", "old");
    std::vector<int> seen;
    const fs::path part = options_.download_folder / "NOLU_ZUDE_VORO_TOOL_Setup_v1.2.0.exe.part";
    bool arrives_as_part = true;
    const fs::path path = download_update(
        available(hash_of(payload_)),
        [&](int p) {
            seen.push_back(p);
            // Until it is checked the installer exists only under its ".part" name.
            if (p < 100) {
                // Exactly one file during the transfer means the stale leftover was reused under
                // the same name, not kept next to a second file, and the final name does not
                // appear until the hash is checked.
                arrives_as_part =
                    arrives_as_part && fs::exists(part) && downloaded_files().size() == 1;
            }
        },
        30.0, options_);
    EXPECT_TRUE(arrives_as_part);
    // The final name is built from the version, 1.2.0, and placed in the download folder.
    EXPECT_EQ(path, options_.download_folder / "NOLU_ZUDE_VORO_TOOL_Setup_v1.2.0.exe");
    EXPECT_EQ(QByteArray::fromStdString(test::read_file(path)), payload_);
    EXPECT_EQ(downloaded_files(), std::vector<std::string>{"NOLU_ZUDE_VORO_TOOL_Setup_v1.2.0.exe"});
    // Reports are non-decreasing, start below 100 and end at exactly 100.
    ASSERT_GE(seen.size(), 2u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), 100);
    EXPECT_LT(seen.front(), 100);
    // The download request carries the same user agent as the manifest request.
    EXPECT_EQ(server_.requests()[0].headers.value("user-agent"), "NOLU-Zude-Voro-Tool");
}

TEST_F(UpdateNetTest, DownloadWithMismatchingHashLeavesNothing) {
    const QString error =
        error_of([&] { download_update(available(QString(64, u'0')), {}, 30.0, options_); });
    EXPECT_EQ(error,
              QStringLiteral("File cập nhật không vượt qua kiểm tra an toàn. Đã hủy cài đặt."));
    EXPECT_TRUE(downloaded_files().empty());
}

TEST_F(UpdateNetTest, ServerGoneMidDownloadLeavesNothing) {
    HttpsResponse cut{200, payload_};
    // The server sends three pieces of 100000 bytes and then closes the connection, so the body
    // stops at 300000 of 700000 bytes.
    cut.drop_after = 300000;
    cut.piece_bytes = 100000;
    server_.route("/cut.exe", cut);
    UpdateInfo info = available(hash_of(payload_));
    info.download_url = server_.url("/cut.exe");
    const QString error = error_of([&] { download_update(info, {}, 30.0, options_); });
    EXPECT_TRUE(error.startsWith(QStringLiteral("Không kết nối được máy chủ cập nhật: ")))
        << error.toStdString();
    EXPECT_TRUE(downloaded_files().empty());
}

TEST_F(UpdateNetTest, FullDiskEndsTheDownloadAndLeavesNothing) {
    // 256 KiB (262144 bytes) is less than the 700000-byte payload, so a write must fail partway.
    // The test is skipped where the mount cannot be made.
    test::TmpfsMount disk(tmp_ / "small", 256 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << disk.error();
    options_.download_folder = disk.path();
    const QString error =
        error_of([&] { download_update(available(hash_of(payload_)), {}, 30.0, options_); });
    EXPECT_TRUE(error.startsWith(QStringLiteral("Không ghi được "))) << error.toStdString();
    // Nothing may be left behind, not even the partial ".part" file.
    EXPECT_TRUE(fs::is_empty(disk.path()));
}

TEST_F(UpdateNetTest, WithoutContentLengthProgressOnlyReachesTheEnd) {
    HttpsResponse unsized{200, payload_};
    unsized.content_length = false;
    // Without a Content-Length the total size is unknown, so no percentage can be computed until
    // the body ends.
    unsized.piece_bytes = 200000;
    server_.route("/unsized.exe", unsized);
    UpdateInfo info = available(hash_of(payload_));
    info.download_url = server_.url("/unsized.exe");
    std::vector<int> seen;
    download_update(
        info, [&](int p) { seen.push_back(p); }, 30.0, options_);
    EXPECT_EQ(seen, std::vector<int>{100});
}

TEST_F(UpdateNetTest, RefusedBeforeAnyRequest) {
    struct Case {
        UpdateInfo info;
        QString error;
    };
    const QString good = hash_of(payload_);
    // UpdateInfo{} has no URL and no hash yet gets the URL message, so a missing URL is reported
    // before a missing hash. 63 characters is one short of a hex SHA-256, which is 64.
    const std::vector<Case> cases = {
        {UpdateInfo{}, QStringLiteral("Không có file cập nhật")},
        {UpdateInfo{true, "1.2.0", "", "", good}, QStringLiteral("Không có file cập nhật")},
        {UpdateInfo{true, "1.2.0", server_.url("/setup.exe"), "", ""},
         QStringLiteral("Thông tin cập nhật thiếu mã kiểm tra an toàn")},
        {UpdateInfo{true, "1.2.0", server_.url("/setup.exe"), "", good.left(63)},
         QStringLiteral("Thông tin cập nhật thiếu mã kiểm tra an toàn")},
        {UpdateInfo{true, "1.2.0", "http://127.0.0.1/setup.exe", "", good},
         QStringLiteral("Đường dẫn cập nhật phải dùng HTTPS")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of([&] { download_update(c.info, {}, 30.0, options_); }), c.error);
    }
    // Every refusal happens before connecting.
    EXPECT_EQ(server_.connections(), 0);
    EXPECT_TRUE(downloaded_files().empty());
}

TEST_F(UpdateNetTest, ProgressCallbackErrorStopsTheDownload) {
    HttpsResponse slow{200, payload_};
    // Pieces of 50000 bytes make 14 pieces, so without the throw there would be many more than two
    // calls.
    slow.piece_bytes = 50000;
    server_.route("/slow.exe", slow);
    UpdateInfo info = available(hash_of(payload_));
    info.download_url = server_.url("/slow.exe");
    int calls = 0;
    const QString error = error_of([&] {
        download_update(
            info,
            [&](int) {
                // An exception thrown from the callback propagates out of download_update
                // unchanged, ends the transfer at once (calls stays 2) and removes the partial
                // file.
                if (++calls == 2) throw UpdateError(QStringLiteral("Đã hủy tải cập nhật"));
            },
            30.0, options_);
    });
    EXPECT_EQ(error, QStringLiteral("Đã hủy tải cập nhật"));
    EXPECT_EQ(calls, 2);
    EXPECT_TRUE(downloaded_files().empty());
}

// ---------------------------------------------------------------- the flow

class UpdateFlowTest : public UpdateNetTest {
  protected:
    // prompts_ is declared before install_, so it exists when install_ makes it the prompt handler
    // for the whole fixture. The manifest hash is sent in upper case to show that the flow accepts
    // it in either case.
    UpdateFlowTest() : install_(prompts_) {
        server_.route("/m.json", json(manifest("1.2.0", server_.url("/setup.exe"),
                                               hash_of(payload_).toUpper())));
        parts_.manifest_url = server_.url("/m.json");
        parts_.current_version = QStringLiteral("1.0.0");
        parts_.pending = &pending_;
        parts_.has_running_daws = [this] { return daws_running_; };
        parts_.append_log = [this](const QString& line) { log_.push_back(line); };
        parts_.emergency_save = [this](const QString& reason) {
            events_.push_back(QStringLiteral("save: ") + reason);
        };
        // Runs inside the flow, so a mismatch here fails the test from within run_update_flow.
        parts_.start_installer = [this](const fs::path& program, const QStringList& args) {
            // The installer that would run is the verified one.
            EXPECT_EQ(QByteArray::fromStdString(test::read_file(program)), payload_);
            events_.push_back(
                QStringLiteral("start: %1 %2")
                    .arg(QString::fromStdString(program.filename().string()), args.join(u' ')));
        };
        parts_.quit = [this] { events_.push_back(QStringLiteral("quit")); };
        // A copy: later changes to options_ do not reach parts_.network, which is why tests edit
        // parts_.network directly.
        parts_.network = options_;
    }

    int manifest_requests() const {
        int n = 0;
        // The bool adds as 0 or 1, so only manifest fetches are counted and download requests are
        // not.
        for (const auto& r : server_.requests()) n += r.path == "/m.json";
        return n;
    }

    ScriptedPrompts prompts_;
    ui::ScopedUserPrompts install_;
    PendingUpdate pending_;
    UpdateFlowParts parts_;
    bool daws_running_ = false;
    QStringList log_;
    QStringList events_;
};

// The question puts the version line, the manifest notes and the question itself in three blocks,
// separated by blank lines.
const QString QUESTION_TEXT =
    QStringLiteral("Phiên bản 1.2.0 đã sẵn sàng.\n\nỔn định hơn.\n\nTải và cài đặt ngay?");

TEST_F(UpdateFlowTest, NoServerConfigured) {
    parts_.manifest_url.clear();
    // The second argument marks a silent check: with no server configured it shows nothing, while
    // an interactive check shows one box.
    run_update_flow(parts_, true);
    EXPECT_TRUE(prompts_.asked().empty());
    run_update_flow(parts_, false);
    ASSERT_EQ(prompts_.asked().size(), 1u);
    EXPECT_EQ(prompts_.last().title, QStringLiteral("Cập nhật"));
    EXPECT_EQ(prompts_.last().text, QStringLiteral("Chưa cấu hình máy chủ cập nhật."));
    EXPECT_EQ(server_.connections(), 0);
}

TEST_F(UpdateFlowTest, LatestVersionClearsThePendingUpdate) {
    server_.route("/m.json", json(manifest("1.0.0", "https://x/s.exe", "")));
    // notified is set first to prove that finding the latest version also clears it, not just the
    // pending info.
    pending_.notified = true;
    run_update_flow(parts_, true);
    EXPECT_TRUE(prompts_.asked().empty());
    EXPECT_FALSE(pending_.info);
    EXPECT_FALSE(pending_.notified);
    run_update_flow(parts_, false);
    ASSERT_EQ(prompts_.asked().size(), 1u);
    EXPECT_EQ(prompts_.last().icon, ui::PromptIcon::Information);
    EXPECT_EQ(prompts_.last().title, QStringLiteral("Cập nhật"));
    EXPECT_EQ(prompts_.last().text, QStringLiteral("Bạn đang dùng phiên bản mới nhất."));
}

TEST_F(UpdateFlowTest, RunningDawKeepsTheUpdatePendingWithoutAskingTheServerAgain) {
    daws_running_ = true;
    // A silent check that finds an update while a DAW runs only logs it and keeps it in pending_.
    run_update_flow(parts_, true);
    EXPECT_TRUE(prompts_.asked().empty());
    EXPECT_EQ(log_,
              QStringList{QStringLiteral("Có bản cập nhật 1.2.0, nhưng đã hoãn vì DAW đang mở.")});
    ASSERT_TRUE(pending_.info);
    EXPECT_EQ(pending_.info->version, QStringLiteral("1.2.0"));

    run_update_flow(parts_, false);
    ASSERT_EQ(prompts_.asked().size(), 1u);
    EXPECT_EQ(prompts_.last().title, QStringLiteral("Cập nhật sau khi đóng DAW"));
    EXPECT_EQ(prompts_.last().text,
              QStringLiteral("Phiên bản 1.2.0 đã sẵn sàng.\n\nFL Studio hoặc Ableton Live đang mở "
                             "nên tool sẽ không tự đóng hay cập nhật lúc này. Hãy đóng DAW rồi bấm "
                             "Kiểm tra cập nhật lại."));
    // The interactive run reused pending_.info and did not fetch the manifest a second time.
    EXPECT_EQ(manifest_requests(), 1);
}

TEST_F(UpdateFlowTest, AnsweringNoKeepsItPending) {
    prompts_.answer_button(QStringLiteral("No"));
    run_update_flow(parts_, true);  // the question comes in silent checks too
    ASSERT_EQ(prompts_.asked().size(), 1u);
    EXPECT_EQ(prompts_.last().icon, ui::PromptIcon::Question);
    EXPECT_EQ(prompts_.last().title, QStringLiteral("Có bản cập nhật"));
    EXPECT_EQ(prompts_.last().text, QUESTION_TEXT);
    EXPECT_EQ(prompts_.last().buttons, (QStringList{"Yes", "No"}));
    EXPECT_TRUE(pending_.info);
    EXPECT_TRUE(events_.isEmpty());
}

TEST_F(UpdateFlowTest, YesDownloadsVerifiesSavesStartsTheInstallerAndQuits) {
    pending_.notified = true;
    prompts_.answer_button(QStringLiteral("Yes"));
    run_update_flow(parts_, false);
    // The order matters: the emergency save comes before the installer starts, and quit comes
    // last.
    EXPECT_EQ(prompts_.asked().size(), 1u) << "no box after the question";
    EXPECT_EQ(events_,
              (QStringList{QStringLiteral("save: Chuẩn bị cập nhật phần mềm"),
                           QStringLiteral("start: NOLU_ZUDE_VORO_TOOL_Setup_v1.2.0.exe /SILENT "
                                          "/CLOSEAPPLICATIONS /RESTARTAPPLICATIONS"),
                           QStringLiteral("quit")}));
    EXPECT_FALSE(pending_.info);
    EXPECT_FALSE(pending_.notified);
    // The progress window is gone.
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<QProgressDialog*>(w) && w->isVisible());
}

TEST_F(UpdateFlowTest, TheInstallerIsStartedWithTheSystemsSeparators) {
    // The download folder as Qt names a temporary folder: "/" on every
    // system, so on Windows the joined path would mix both separators.
    parts_.network.download_folder =
        to_path(QDir::fromNativeSeparators(to_qstring(options_.download_folder)));
    std::optional<fs::path> started;
    parts_.start_installer = [&](const fs::path& program, const QStringList&) {
        started = program;
    };
    prompts_.answer_button(QStringLiteral("Yes"));
    run_update_flow(parts_, false);
    ASSERT_TRUE(started) << "no installer was started";
    const QString expected = QDir::toNativeSeparators(
        to_qstring(options_.download_folder / "NOLU_ZUDE_VORO_TOOL_Setup_v1.2.0.exe"));
    EXPECT_EQ(to_qstring(*started), expected);
    EXPECT_EQ(QByteArray::fromStdString(test::read_file(*started)), payload_);

    // A failed start names the installer the same way.
    parts_.start_installer = nullptr;  // the platform's: "not available" here
    // Two answers are queued: Yes for the question, then OK for the error box about the failed
    // start.
    prompts_.answer_button(QStringLiteral("Yes"));
    prompts_.answer_button(QStringLiteral("OK"));
    run_update_flow(parts_, false);
    EXPECT_TRUE(prompts_.last().text.startsWith(
        QStringLiteral("Không chạy được trình cài đặt %1: ").arg(expected)))
        << prompts_.last().text.toStdString();
}

TEST_F(UpdateFlowTest, MismatchingHashNeverRunsTheInstaller) {
    // A hash of 64 "b" characters does not match the served payload.
    server_.route("/m.json", json(manifest("1.2.0", server_.url("/setup.exe"), QString(64, u'b'))));
    prompts_.answer_button(QStringLiteral("Yes"));
    prompts_.answer_button(QStringLiteral("OK"));
    run_update_flow(parts_, false);
    ASSERT_EQ(prompts_.asked().size(), 2u);
    EXPECT_EQ(prompts_.last().icon, ui::PromptIcon::Warning);
    EXPECT_EQ(prompts_.last().title, QStringLiteral("Không cập nhật được"));
    EXPECT_EQ(prompts_.last().text,
              QStringLiteral("File cập nhật không vượt qua kiểm tra an toàn. Đã hủy cài đặt."));
    // No save and no start happen when the check fails; the mismatch is caught before either.
    EXPECT_TRUE(events_.isEmpty());
    EXPECT_TRUE(downloaded_files().empty());
    EXPECT_FALSE(pending_.info) << "an update found by this check is not kept after a failure";
}

TEST_F(UpdateFlowTest, ManifestWithoutHashIsAskedThenRefused) {
    // The manifest parser accepts a newer version without sha256, so the question is still asked
    // and the refusal comes only when the download is attempted.
    server_.route("/m.json", json(R"({"version": "1.2.0", "download_url": "https://x/s.exe"})"));
    prompts_.answer_button(QStringLiteral("Yes"));
    run_update_flow(parts_, false);
    ASSERT_EQ(prompts_.asked().size(), 2u);
    EXPECT_EQ(prompts_.asked()[0].title, QStringLiteral("Có bản cập nhật"));
    EXPECT_EQ(prompts_.last().text, QStringLiteral("Thông tin cập nhật thiếu mã kiểm tra an toàn"));
}

TEST_F(UpdateFlowTest, WithoutAShellTheInstallerIsNotStarted) {
    parts_.start_installer = nullptr;  // the platform's: "not available" here
    prompts_.answer_button(QStringLiteral("Yes"));
    run_update_flow(parts_, false);
    ASSERT_EQ(prompts_.asked().size(), 2u);
    EXPECT_EQ(prompts_.last().title, QStringLiteral("Không cập nhật được"));
    EXPECT_TRUE(prompts_.last().text.startsWith(QStringLiteral("Không chạy được trình cài đặt ")))
        << prompts_.last().text.toStdString();
    EXPECT_TRUE(prompts_.last().text.contains(QStringLiteral("not available")));
    // The emergency save runs before the start attempt, so it happened even though no installer
    // ran.
    EXPECT_EQ(events_, QStringList{QStringLiteral("save: Chuẩn bị cập nhật phần mềm")});
}

TEST_F(UpdateFlowTest, CancellingTheDownload) {
    HttpsResponse slow{200, payload_};
    // 700000 / 20000 gives 35 pieces, which keeps the progress window open long enough for the
    // timer to find it.
    slow.piece_bytes = 20000;
    server_.route("/setup.exe", slow);
    // Press "Hủy" as soon as the progress window shows.
    QTimer presser;
    QObject::connect(&presser, &QTimer::timeout, [] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* p = qobject_cast<QProgressDialog*>(w); p && p->isVisible()) p->cancel();
        }
    });
    // Polls every millisecond and cancels whichever progress dialog is visible.
    presser.start(1);

    prompts_.answer_button(QStringLiteral("Yes"));
    run_update_flow(parts_, false);
    ASSERT_EQ(prompts_.asked().size(), 2u);
    EXPECT_EQ(prompts_.last().title, QStringLiteral("Không cập nhật được"));
    EXPECT_EQ(prompts_.last().text, QStringLiteral("Đã hủy tải cập nhật"));
    // An update found by this run is dropped when the download is cancelled.
    EXPECT_FALSE(pending_.info) << "found afresh: the next check asks the server again";
    EXPECT_TRUE(downloaded_files().empty());

    // An update that was pending before stays pending.
    pending_.info =
        UpdateInfo{true, "1.2.0", server_.url("/setup.exe"), "Ổn định hơn.", hash_of(payload_)};
    prompts_.answer_button(QStringLiteral("Yes"));
    run_update_flow(parts_, false);
    EXPECT_EQ(prompts_.last().text, QStringLiteral("Đã hủy tải cập nhật"));
    EXPECT_TRUE(pending_.info);
    // Still 1: the second run used the pending update and did not fetch the manifest again.
    EXPECT_EQ(manifest_requests(), 1);
    EXPECT_TRUE(events_.isEmpty());
}

TEST_F(UpdateFlowTest, DawOpenedDuringTheQuestionOrTheDownload) {
    prompts_.answer_button(QStringLiteral("Yes"));
    prompts_.on_ask = [this](const ScriptedPrompts::Asked& asked) {
        // Marks a DAW as open while the question is showing, so the flow must check again after
        // the answer and before downloading.
        if (asked.title == QStringLiteral("Có bản cập nhật")) daws_running_ = true;
    };
    prompts_.answer_button(QStringLiteral("OK"));
    run_update_flow(parts_, false);
    EXPECT_EQ(prompts_.last().title, QStringLiteral("Đã hoãn cập nhật"));
    EXPECT_EQ(prompts_.last().text,
              QStringLiteral("DAW vừa được mở lại. Hãy đóng DAW trước khi cài đặt bản cập nhật."));
    EXPECT_TRUE(pending_.info);
    EXPECT_TRUE(downloaded_files().empty());

    // Opened while the installer arrives: downloaded, not run.
    daws_running_ = false;
    prompts_.on_ask = nullptr;
    int calls = 0;
    // Reports no DAW on the first two calls and a DAW from the third call on; the outcome below
    // shows the download finished before the DAW was seen.
    parts_.has_running_daws = [&calls] { return ++calls >= 3; };
    prompts_.answer_button(QStringLiteral("Yes"));
    prompts_.answer_button(QStringLiteral("OK"));
    run_update_flow(parts_, false);
    EXPECT_EQ(prompts_.last().title, QStringLiteral("Đã tải nhưng chưa cài"));
    EXPECT_EQ(prompts_.last().text, QStringLiteral("DAW đang mở. Bản cập nhật sẽ không được chạy "
                                                   "cho tới khi bạn đóng DAW."));
    EXPECT_TRUE(pending_.info);
    // Not even the emergency save runs when the installer is held back.
    EXPECT_TRUE(events_.isEmpty());
}

TEST_F(UpdateFlowTest, ACheckRequestedDuringTheDownloadIsIgnored) {
    HttpsResponse slow{200, payload_};
    slow.piece_bytes = 50000;
    server_.route("/setup.exe", slow);
    int nested = 0;
    QTimer again;
    again.setSingleShot(true);
    // Fires from the event loop that runs while the download is in progress, and calls the flow
    // again, as the tray menu would.
    QObject::connect(&again, &QTimer::timeout, [&] {
        ++nested;
        run_update_flow(parts_, false);  // as from the tray menu
    });
    // The timer starts when the question is asked, so the nested call lands during the download
    // that follows Yes.
    prompts_.on_ask = [&](const ScriptedPrompts::Asked&) { again.start(0); };
    prompts_.answer_button(QStringLiteral("Yes"));
    run_update_flow(parts_, false);
    EXPECT_EQ(nested, 1);
    EXPECT_EQ(prompts_.asked().size(), 1u);
    EXPECT_EQ(manifest_requests(), 1);
    // Three events (save, start, quit) means only the outer run went ahead; the nested one asked
    // nothing and fetched nothing.
    EXPECT_EQ(events_.size(), 3);
    EXPECT_EQ(events_.back(), QStringLiteral("quit"));
}

TEST_F(UpdateFlowTest, SilentFailureGoesToTheLog) {
    server_.route("/m.json", json("nope"));
    run_update_flow(parts_, true);
    EXPECT_TRUE(prompts_.asked().empty());
    EXPECT_EQ(log_,
              QStringList{QStringLiteral(
                  "Kiểm tra cập nhật thất bại: Thông tin cập nhật từ máy chủ không hợp lệ.")});
    run_update_flow(parts_, false);
    EXPECT_EQ(prompts_.last().title, QStringLiteral("Không cập nhật được"));
    EXPECT_EQ(prompts_.last().text, QStringLiteral("Thông tin cập nhật từ máy chủ không hợp lệ."));
}

// ---------------------------------------------------------------- the shell

// The flow as the shell wires it: real window, engine and tray on a
// simulated desktop; the system's certificate authorities, as in the program.
class ShellUpdateTest : public ::testing::Test {
  protected:
    // The configuration points the shell at the test server. Tests later read it back with
    // load_config, change it and pass it to voro_config again before calling start().
    ShellUpdateTest() : server_(Pki::get().server) {
        AppConfig c;
        c.autosave_root = to_qstring(tmp_ / "Projects");
        c.first_run_complete = true;
        c.update_manifest_url = server_.url("/m.json");
        voro_config(c);
    }
    ~ShellUpdateTest() override {
        // The shell is destroyed before the logger's handlers are removed.
        shell_.reset();
        app_logger().remove_handlers();
    }
    Shell& start(int silent_check_delay_ms = 3500) {
        ShellParts parts;
        parts.clock = &clock_;
        parts.silent_update_check_delay_ms = silent_check_delay_ms;
        // Every modal dialog the shell opens is answered as rejected, so none blocks the test.
        parts.run_modal = [](QDialog&) { return int(QDialog::Rejected); };
        shell_ = std::make_unique<Shell>(std::move(parts));
        // start({}) must return no error for the fixture to be usable.
        EXPECT_EQ(shell_->start({}), std::nullopt);
        return *shell_;
    }

    // Declaration order is construction order: the data root before the prompts, the clock before
    // the desktop that uses it, and the desktop before the platform built on it.
    test::TempDir tmp_;
    test::ScopedDataRoot data_{tmp_.path()};
    ScriptedPrompts prompts_;
    ui::ScopedUserPrompts install_prompts_{prompts_};
    sim::FakeClock clock_;
    sim::SimulatedDesktop desktop_{clock_};
    win::ScopedPlatform install_platform_{desktop_};
    HttpsServer server_;
    std::unique_ptr<Shell> shell_;
};

TEST_F(ShellUpdateTest, PendingUpdateWhileADawRunsIsNotFetchedAgain) {
    // The open project makes the simulated desktop report a running DAW.
    desktop_.add_fl_studio({.project = tmp_ / "Songs" / "Beat.flp"});
    Shell& s = start();
    ASSERT_TRUE(s.service->has_running_daws());
    s.pending_update.info =
        UpdateInfo{true, "1.2.0", server_.url("/setup.exe"), "", QString(64, u'a')};

    s.update_action->trigger();
    ASSERT_EQ(prompts_.asked().size(), 1u);
    EXPECT_EQ(prompts_.last().title, QStringLiteral("Cập nhật sau khi đóng DAW"));

    // The silent check with a pending update and a running DAW logs the deferral again without
    // contacting the server.
    s.check_for_update(true);
    EXPECT_EQ(prompts_.asked().size(), 1u);
    EXPECT_TRUE(s.window->log->toPlainText().contains(
        QStringLiteral("Có bản cập nhật 1.2.0, nhưng đã hoãn vì DAW đang mở.")));
    EXPECT_EQ(server_.connections(), 0);
    EXPECT_TRUE(s.pending_update.info);
}

TEST_F(ShellUpdateTest, TheProgramTrustsOnlyTheSystemsAuthorities) {
    Shell& s = start();
    // The window's signal reaches the same flow as the tray action. With no test authority
    // configured, the system store rejects the server's certificate.
    emit s.window->update_requested();
    ASSERT_EQ(prompts_.asked().size(), 1u);
    EXPECT_EQ(prompts_.last().title, QStringLiteral("Không cập nhật được"));
    EXPECT_TRUE(
        prompts_.last().text.startsWith(QStringLiteral("Không kết nối được máy chủ cập nhật: ")))
        << prompts_.last().text.toStdString();
    EXPECT_TRUE(server_.requests().isEmpty());
    EXPECT_FALSE(s.pending_update.info);
    // A failed update must not leave the shell in its quitting state.
    EXPECT_FALSE(s.quitting);
}

// Runs the event loop until `done` holds or `ms` of real time passed.
template <typename Pred>
bool spin_until(Pred done, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    return done();
}

// The check at start-up is silent: its failure (here the test server's
// certificate, which the system does not trust) goes to the log, no box.
TEST_F(ShellUpdateTest, TheArmedCheckAtStartUpRunsSilently) {
    AppConfig c = load_config();
    c.check_updates = true;
    voro_config(c);
    // A delay of 0 makes the armed start-up check fire on the first pass of the event loop.
    Shell& s = start(0);
    const QString failed =
        QStringLiteral("Kiểm tra cập nhật thất bại: Không kết nối được máy chủ cập nhật: ");
    EXPECT_TRUE(spin_until([&] { return s.window->log->toPlainText().contains(failed); }, 10000))
        << s.window->log->toPlainText().toStdString();
    // The TLS connection was attempted even though no request was sent.
    EXPECT_GE(server_.connections(), 1);
    EXPECT_TRUE(prompts_.asked().empty());
    EXPECT_FALSE(s.pending_update.info);
}

TEST_F(ShellUpdateTest, WithoutTheSettingNoCheckRunsAtStartUp) {
    AppConfig c = load_config();
    c.check_updates = false;
    voro_config(c);
    Shell& s = start(0);
    // The predicate is never true, so this simply runs the event loop for 300 ms, giving a check
    // the chance to fire if it were armed.
    spin_until([] { return false; }, 300);
    EXPECT_EQ(server_.connections(), 0);
    EXPECT_FALSE(s.window->log->toPlainText().contains(QStringLiteral("cập nhật")));
    EXPECT_TRUE(prompts_.asked().empty());
}

TEST_F(ShellUpdateTest, NoServerConfigured) {
    AppConfig c = load_config();
    c.update_manifest_url.clear();
    voro_config(c);
    Shell& s = start();
    // Triggering the tray action is interactive, so the missing server gets a box rather than a
    // log line.
    s.update_action->trigger();
    ASSERT_EQ(prompts_.asked().size(), 1u);
    EXPECT_EQ(prompts_.last().text, QStringLiteral("Chưa cấu hình máy chủ cập nhật."));
}

}  // namespace
}  // namespace nolu::app
