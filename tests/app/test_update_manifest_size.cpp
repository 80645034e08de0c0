// An update manifest longer than any real one is damaged, like one that is
// not JSON: the request reads one byte past the cap and stops, instead of
// taking in whatever the server sends.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QTemporaryDir>

#include "app/update.h"
#include "support/https_server.h"

inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace nolu::app {
namespace {

using test::HttpsResponse;
using test::HttpsServer;

constexpr qsizetype kCap = qsizetype{1} << 20;

QString error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

// A valid manifest of exactly `size` bytes, its notes padding it.
QByteArray manifest_of_size(qsizetype size) {
    QByteArray body =
        R"({"version": "9.0", "download_url": "https://dl.example/s.exe", "sha256": "", "notes": ")";
    const QByteArray end = "\"}";
    body.append(size - body.size() - end.size(), 'x');
    return body + end;
}

HttpsResponse response(const QByteArray& body, bool content_length = true) {
    HttpsResponse r;
    r.body = body;
    r.content_type = "application/json";
    r.content_length = content_length;
    return r;
}

TEST(UpdateManifestSize, AManifestPastTheCapIsDamaged) {
    const QString damaged = QStringLiteral("Thông tin cập nhật từ máy chủ không hợp lệ.");
    EXPECT_EQ(parse_update_manifest(manifest_of_size(kCap), QStringLiteral("1.0.0")).version,
              QStringLiteral("9.0"));
    EXPECT_EQ(error_of([] { parse_update_manifest(manifest_of_size(kCap + 1), "1.0.0"); }),
              damaged);

    QTemporaryDir certificates;
    const test::TestPki pki = test::TestPki::make(certificates.path());
    HttpsServer server(pki.server);
    NetworkOptions options;
    options.ca_certificates = {pki.ca};
    server.route("/at-cap.json", response(manifest_of_size(kCap)));
    server.route("/over.json", response(manifest_of_size(kCap + 1)));
    // No length announced: the body ends only when the server closes.
    server.route("/long.json", response(manifest_of_size(16 * kCap), false));

    const UpdateInfo at_cap =
        check_update(server.url(QStringLiteral("/at-cap.json")), "1.0.0", 6.0, options);
    EXPECT_TRUE(at_cap.available);
    EXPECT_GT(at_cap.notes.size(), kCap - 100);
    for (const char* path : {"/over.json", "/long.json"}) {
        EXPECT_EQ(error_of([&] {
                      check_update(server.url(QString::fromLatin1(path)), "1.0.0", 6.0, options);
                  }),
                  damaged)
            << path;
    }
}

// A server that never stops sending: the request ends with the cap, not
// with whatever the server decides to send (nor with the deadline), and the
// bytes taken stay near the cap.
TEST(UpdateManifestSize, AnEndlessManifestIsCutAtTheCap) {
    QTemporaryDir certificates;
    const test::TestPki pki = test::TestPki::make(certificates.path());
    HttpsServer server(pki.server);
    NetworkOptions options;
    options.ca_certificates = {pki.ca};
    options.manifest_deadline = 5.0;
    // Blanks are valid JSON for as long as they last.
    HttpsResponse endless = response(QByteArray(64 * 1024, ' '), false);
    endless.endless = true;
    server.route("/endless.json", endless);

    EXPECT_EQ(error_of([&] {
                  check_update(server.url(QStringLiteral("/endless.json")), "1.0.0", 6.0, options);
              }),
              QStringLiteral("Thông tin cập nhật từ máy chủ không hợp lệ."));
    // What the sockets still held when the client stopped reading comes on
    // top of the cap; a client that kept reading would have taken far more.
    EXPECT_GT(server.endless_bytes_sent(), kCap);
    EXPECT_LT(server.endless_bytes_sent(), 16 * kCap);
}

}  // namespace
}  // namespace nolu::app
