#pragma once
// A small HTTPS server on 127.0.0.1 for the update tests, with certificates
// made at test time by the openssl command: a throw-away certificate
// authority, a server certificate it signed for 127.0.0.1, one it signed
// for another host, and a self-signed one.
//
// The server runs in the thread that owns it; the client under test waits
// in a local event loop of the same thread, which also serves the server's
// sockets. Header-only so that only the tests that use it link Qt Network.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QPair>
#include <QPointer>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QStringList>
#include <QTcpServer>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

namespace nolu::test {

struct TlsIdentity {
    QSslCertificate certificate;
    QSslKey key;
};

// Certificates for one test program, made once into `folder`.
struct TestPki {
    QSslCertificate ca;       // the authority the client is told to trust
    TlsIdentity server;       // signed by `ca` for 127.0.0.1 and localhost
    TlsIdentity wrong_host;   // signed by `ca` for another name
    TlsIdentity self_signed;  // for 127.0.0.1, signed by nobody the client knows

    static TestPki make(const QString& folder) {
        QDir dir(folder);
        auto run = [&](const QStringList& args) {
            QProcess openssl;
            openssl.setWorkingDirectory(folder);
            openssl.start(QStringLiteral("openssl"), args);
            if (!openssl.waitForFinished(20000) || openssl.exitCode() != 0) {
                throw std::runtime_error("openssl failed: " + args.join(u' ').toStdString() + "\n" +
                                         openssl.readAllStandardError().toStdString());
            }
        };
        auto write = [&](const QString& name, const QByteArray& text) {
            QFile file(dir.filePath(name));
            if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
                throw std::runtime_error("cannot write " + name.toStdString());
        };
        const QStringList ec_key = {
            QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
        // The authority.
        run(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec_key +
            QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj",
                        "/CN=NOLU Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                        "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
        // Two leaf certificates it signs.
        auto leaf = [&](const QString& name, const QString& san) {
            run(QStringList{QStringLiteral("req")} + ec_key +
                QStringList{"-keyout", name + ".key", "-out", name + ".csr", "-subj",
                            "/CN=" + name});
            write(name + ".ext", ("subjectAltName=" + san +
                                  "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
                                     .toUtf8());
            run({"x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                 "-CAcreateserial", "-out", name + ".pem", "-days", "2", "-extfile",
                 name + ".ext"});
        };
        leaf(QStringLiteral("server"), QStringLiteral("IP:127.0.0.1,DNS:localhost"));
        leaf(QStringLiteral("wrong_host"), QStringLiteral("DNS:updates.example.invalid"));
        // One that nobody signed.
        run(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec_key +
            QStringList{"-keyout", "self.key", "-out", "self.pem", "-days", "2", "-subj",
                        "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});

        auto read = [&](const QString& name) {
            QFile file(dir.filePath(name));
            if (!file.open(QIODevice::ReadOnly))
                throw std::runtime_error("cannot read " + name.toStdString());
            return file.readAll();
        };
        auto identity = [&](const QString& stem) {
            TlsIdentity id{QSslCertificate(read(stem + ".pem"), QSsl::Pem),
                           QSslKey(read(stem + ".key"), QSsl::Ec, QSsl::Pem)};
            if (id.certificate.isNull() || id.key.isNull())
                throw std::runtime_error("cannot load " + stem.toStdString());
            return id;
        };
        TestPki pki;
        pki.ca = QSslCertificate(read(QStringLiteral("ca.pem")), QSsl::Pem);
        pki.server = identity(QStringLiteral("server"));
        pki.wrong_host = identity(QStringLiteral("wrong_host"));
        pki.self_signed = identity(QStringLiteral("self"));
        return pki;
    }
};

// What the server answers for one path.
struct HttpsResponse {
    int status = 200;
    QByteArray body;
    QByteArray content_type = "application/octet-stream";
    bool content_length = true;  // false: the body ends when the connection closes
    int piece_bytes = 0;         // > 0: the body goes out in pieces of this size, 1 ms apart
    int piece_interval_ms = 1;   // the pause between two pieces
    qint64 drop_after = -1;      // >= 0: the connection is cut after this many body bytes
    bool never_answer = false;   // reads the request and stays silent
    // The body goes out again and again while the client reads, as from a
    // server that never stops; the connection stays open.
    bool endless = false;
    QList<QPair<QByteArray, QByteArray>> headers = {};  // more header lines, as "Location"
};

struct HttpsRequestSeen {
    QByteArray method;
    QByteArray path;
    QMap<QByteArray, QByteArray> headers;  // names in lower case
};

class HttpsServer : public QTcpServer {
  public:
    explicit HttpsServer(TlsIdentity identity) : identity_(std::move(identity)) {
        if (!listen(QHostAddress::LocalHost, 0)) throw std::runtime_error("cannot listen");
    }

    QString url(const QString& path) const {
        return QStringLiteral("https://127.0.0.1:%1%2").arg(serverPort()).arg(path);
    }
    void route(const QByteArray& path, HttpsResponse response) { routes_[path] = response; }

    const QList<HttpsRequestSeen>& requests() const { return requests_; }
    int connections() const { return connections_; }
    // Body bytes handed to the sockets of endless answers.
    qint64 endless_bytes_sent() const { return body_bytes_sent_; }

  protected:
    void incomingConnection(qintptr descriptor) override {
        ++connections_;
        auto* socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        socket->setLocalCertificate(identity_.certificate);
        socket->setPrivateKey(identity_.key);
        socket->setPeerVerifyMode(QSslSocket::VerifyNone);
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QSslSocket::readyRead, socket, [this, socket, buffer] {
            *buffer += socket->readAll();
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0 || socket->property("answered").toBool()) return;
            socket->setProperty("answered", true);
            answer(socket, buffer->left(end));
        });
        QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QSslSocket::errorOccurred, socket,
                         [socket](QAbstractSocket::SocketError) { socket->deleteLater(); });
        socket->startServerEncryption();
    }

  private:
    void answer(QSslSocket* socket, const QByteArray& head) {
        HttpsRequestSeen seen;
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        seen.method = first.value(0);
        seen.path = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                seen.headers[lines[i].left(colon).trimmed().toLower()] =
                    lines[i].mid(colon + 1).trimmed();
        }
        requests_.push_back(seen);

        HttpsResponse response;
        if (auto it = routes_.find(seen.path); it != routes_.end()) {
            response = *it;
        } else {
            response.status = 404;
            response.body = "not found";
        }
        if (response.never_answer) return;

        QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) +
                         (response.status < 400 ? " OK" : " Error") + "\r\n";
        out += "Content-Type: " + response.content_type + "\r\n";
        for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
        if (response.content_length)
            out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
        out += "Connection: close\r\n\r\n";
        socket->write(out);

        if (response.endless) {
            stream_endlessly(socket, response.body);
            return;
        }
        QByteArray body = response.body;
        if (response.drop_after >= 0) body.truncate(response.drop_after);
        const bool cut = response.drop_after >= 0;
        if (response.piece_bytes <= 0) {
            socket->write(body);
            finish(socket, cut);
            return;
        }
        auto* timer = new QTimer(socket);
        auto sent = std::make_shared<qsizetype>(0);
        QObject::connect(timer, &QTimer::timeout, socket,
                         [this, socket, timer, body, sent, piece = response.piece_bytes, cut] {
                             const qsizetype n = std::min<qsizetype>(piece, body.size() - *sent);
                             socket->write(body.mid(*sent, n));
                             *sent += n;
                             if (*sent >= body.size()) {
                                 timer->stop();
                                 finish(socket, cut);
                             }
                         });
        timer->start(std::max(1, response.piece_interval_ms));
    }

    // Keeps a little ahead of what the client takes, so the bytes sent show
    // how much it read.
    void stream_endlessly(QSslSocket* socket, const QByteArray& chunk) {
        auto top_up = [this, socket, chunk] {
            while (!chunk.isEmpty() && socket->state() == QAbstractSocket::ConnectedState &&
                   socket->encryptedBytesToWrite() + socket->bytesToWrite() < 4 * chunk.size()) {
                socket->write(chunk);
                body_bytes_sent_ += chunk.size();
            }
        };
        QObject::connect(socket, &QSslSocket::encryptedBytesWritten, socket, top_up);
        top_up();
    }

    // Ends the answer by closing the connection, as a server does after the
    // last byte, or as a server that goes away does in the middle of a body
    // (`cut`: the client was promised more).
    void finish(QSslSocket* socket, bool /*cut*/) {
        QPointer<QSslSocket> guard(socket);
        auto done = [guard] {
            if (!guard || guard->bytesToWrite() > 0 || guard->encryptedBytesToWrite() > 0) return;
            guard->disconnectFromHost();
        };
        QObject::connect(socket, &QSslSocket::encryptedBytesWritten, socket, done);
        done();
    }

    TlsIdentity identity_;
    QMap<QByteArray, HttpsResponse> routes_;
    QList<HttpsRequestSeen> requests_;
    int connections_ = 0;
    qint64 body_bytes_sent_ = 0;
};

}  // namespace nolu::test
