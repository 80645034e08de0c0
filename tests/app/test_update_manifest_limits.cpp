// The manifest decides which installer runs, so its request is held on a
// short leash: a whole-request deadline that a slow server cannot stretch,
// and redirects only within the server that was configured.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QTemporaryDir>
#include <filesystem>
#include <vector>

#include "app/shell.h"
#include "app/update.h"
#include "app/update_flow.h"
#include "sha256.h"
#include "support/https_server.h"
#include "support/scripted_prompts.h"
#include "ui/user_prompts.h"

inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace nolu::app {
namespace {

using test::HttpsResponse;
using test::HttpsServer;

QString error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

const test::TestPki& pki() {
    static QTemporaryDir folder;
    static const test::TestPki made = test::TestPki::make(folder.path());
    return made;
}

HttpsResponse json(const QByteArray& body) {
    HttpsResponse r;
    r.body = body;
    r.content_type = "application/json";
    return r;
}

HttpsResponse redirect(const QString& location, int status = 302) {
    HttpsResponse r;
    r.status = status;
    r.headers = {{"Location", location.toUtf8()}};
    return r;
}

const QByteArray NEWER = R"({"version": "1.2.0", "download_url": "https://dl.example/s.exe"})";

class ManifestLimitsTest : public ::testing::Test {
  protected:
    ManifestLimitsTest() : server_(pki().server) { options_.ca_certificates = {pki().ca}; }

    QString check(const QString& url) {
        return error_of([&] { check_update(url, QStringLiteral("1.0.0"), 6.0, options_); });
    }
    int requests_for(const QByteArray& path) const {
        int n = 0;
        for (const auto& r : server_.requests()) n += r.path == path;
        return n;
    }

    HttpsServer server_;
    NetworkOptions options_;
};

// ---------------------------------------------------------------- deadline

QString deadline_message(double seconds) {
    return QStringLiteral(
               "Máy chủ cập nhật trả lời quá chậm: sau %1 giây vẫn chưa gửi xong "
               "thông tin cập nhật.")
        .arg(seconds);
}

// A manifest that says "no update", one byte every 10 ms: each wait is far
// below the per-wait time-out, so only a bound on the whole request ends it.
HttpsResponse dripping_latest() {
    QByteArray body = R"({"version": "1.0.0", "notes": ")";
    body.append(120, '.');
    body += "\"}";
    HttpsResponse r = json(body);
    r.piece_bytes = 1;
    r.piece_interval_ms = 10;
    return r;
}

TEST_F(ManifestLimitsTest, ADrippingServerEndsAtTheDeadlineNotInNoUpdate) {
    server_.route("/drip.json", dripping_latest());
    options_.manifest_deadline = 0.3;
    // The body alone takes over a second to arrive.
    EXPECT_EQ(check(server_.url(QStringLiteral("/drip.json"))), deadline_message(0.3));

    // The same answer within the bound is read to its end: "no update".
    options_.manifest_deadline = 10.0;
    HttpsResponse quick = dripping_latest();
    quick.piece_bytes = 50;
    server_.route("/drip.json", quick);
    EXPECT_EQ(check_update(server_.url(QStringLiteral("/drip.json")), QStringLiteral("1.0.0"), 6.0,
                           options_),
              UpdateInfo{});
}

TEST_F(ManifestLimitsTest, TheDeadlineCoversEveryRedirectOfTheRequest) {
    // Each hop answers at once; the dripping target is what runs out the time.
    server_.route("/first.json", redirect(QStringLiteral("/drip.json")));
    server_.route("/drip.json", dripping_latest());
    options_.manifest_deadline = 0.3;
    EXPECT_EQ(check(server_.url(QStringLiteral("/first.json"))), deadline_message(0.3));
}

// The flow tells the user the check failed: a slow server is no "you are up
// to date", in a box when asked for, in the activity log when silent.
TEST_F(ManifestLimitsTest, TheFlowReportsTheDeadlineAsAFailure) {
    server_.route("/drip.json", dripping_latest());
    test::ScriptedPrompts prompts;
    ui::ScopedUserPrompts install(prompts);
    PendingUpdate pending;
    QStringList log;
    UpdateFlowParts parts;
    parts.manifest_url = server_.url(QStringLiteral("/drip.json"));
    parts.current_version = QStringLiteral("1.0.0");
    parts.pending = &pending;
    parts.append_log = [&](const QString& line) { log.push_back(line); };
    parts.network = options_;
    parts.network.manifest_deadline = 0.25;

    run_update_flow(parts, false);
    ASSERT_EQ(prompts.asked().size(), 1u);
    EXPECT_EQ(prompts.last().title, QStringLiteral("Không cập nhật được"));
    EXPECT_EQ(prompts.last().text, deadline_message(0.25));

    run_update_flow(parts, true);
    EXPECT_EQ(prompts.asked().size(), 1u);
    EXPECT_EQ(log,
              QStringList{QStringLiteral("Kiểm tra cập nhật thất bại: ") + deadline_message(0.25)});
}

// ---------------------------------------------------------------- redirects

QString elsewhere_message(const QString& target) {
    return QStringLiteral(
               "Máy chủ cập nhật chuyển sang địa chỉ khác (%1). Tool chỉ nhận thông "
               "tin cập nhật từ đúng máy chủ HTTPS đã cấu hình.")
        .arg(target);
}

TEST_F(ManifestLimitsTest, RedirectsAreFollowedOnlyWithinTheSameServer) {
    // Another port of the same host is another server; "localhost" is
    // another name for the same machine, and still not the address the user
    // configured. Both would prove themselves with a valid certificate.
    HttpsServer other(pki().server);
    other.route("/m.json", json(NEWER));
    server_.route("/m.json", json(NEWER));
    const QString port = QString::number(server_.serverPort());
    const QString other_port_url = other.url(QStringLiteral("/m.json"));
    const QString other_host_url = QStringLiteral("https://localhost:%1/m.json").arg(port);
    const QString plain_url = QStringLiteral("http://127.0.0.1:%1/m.json").arg(port);

    struct Case {
        const char* name;
        QString location;
        int status;
        QString error;  // empty: the manifest is read
    };
    const std::vector<Case> cases = {
        {"relative path", QStringLiteral("/m.json"), 302, {}},
        {"same server, absolute", server_.url(QStringLiteral("/m.json")), 301, {}},
        {"same server, host in capitals",
         QStringLiteral("HTTPS://127.0.0.1:%1/m.json").arg(port),
         307,
         {}},
        {"same host, another port", other_port_url, 302, elsewhere_message(other_port_url)},
        {"another host name", other_host_url, 302, elsewhere_message(other_host_url)},
        {"down to plain http", plain_url, 301, elsewhere_message(plain_url)},
    };
    for (const Case& c : cases) {
        server_.route("/start.json", redirect(c.location, c.status));
        const int before = requests_for("/m.json");
        UpdateInfo info;
        const QString error = error_of([&] {
            info = check_update(server_.url(QStringLiteral("/start.json")), QStringLiteral("1.0.0"),
                                6.0, options_);
        });
        EXPECT_EQ(error, c.error) << c.name;
        if (c.error.isEmpty()) {
            EXPECT_TRUE(info.available) << c.name;
            EXPECT_EQ(requests_for("/m.json"), before + 1) << c.name;
        } else {
            EXPECT_EQ(requests_for("/m.json"), before) << c.name << ": the target was asked";
        }
    }
    EXPECT_TRUE(other.requests().isEmpty()) << "a request reached the other server";
}

TEST_F(ManifestLimitsTest, ARedirectLoopEndsAfterAFewHops) {
    server_.route("/loop.json", redirect(QStringLiteral("/loop.json")));
    EXPECT_EQ(
        check(server_.url(QStringLiteral("/loop.json"))),
        QStringLiteral("Máy chủ cập nhật chuyển hướng quá %1 lần.").arg(MANIFEST_MAX_REDIRECTS));
    EXPECT_EQ(requests_for("/loop.json"), MANIFEST_MAX_REDIRECTS + 1);

    // A short chain within the bound still arrives.
    for (int i = 0; i < MANIFEST_MAX_REDIRECTS; ++i) {
        server_.route("/hop" + QByteArray::number(i),
                      redirect(QStringLiteral("/hop%1").arg(i + 1)));
    }
    server_.route("/hop" + QByteArray::number(MANIFEST_MAX_REDIRECTS), json(NEWER));
    EXPECT_TRUE(
        check_update(server_.url(QStringLiteral("/hop0")), QStringLiteral("1.0.0"), 6.0, options_)
            .available);
}

// The installer may come from another server (a download host); only
// the manifest is tied to the configured one.
TEST_F(ManifestLimitsTest, TheInstallerDownloadStillFollowsRedirectsElsewhere) {
    HttpsServer files(pki().server);
    const QByteArray payload(1000, 'z');
    files.route("/setup.exe", HttpsResponse{200, payload});
    server_.route("/setup.exe", redirect(files.url(QStringLiteral("/setup.exe"))));
    QTemporaryDir downloads;
    options_.download_folder = downloads.path().toStdString();
    const UpdateInfo info{true,
                          QStringLiteral("1.2.0"),
                          server_.url(QStringLiteral("/setup.exe")),
                          {},
                          QString::fromStdString(sha256_hex(payload.toStdString()))};
    const std::filesystem::path installer = download_update(info, {}, 30.0, options_);
    EXPECT_EQ(std::filesystem::file_size(installer), std::uintmax_t(payload.size()));
    EXPECT_EQ(files.requests().size(), 1);
}

}  // namespace
}  // namespace nolu::app
