/*
 * Decides whether a manifest on the server announces a newer release, and downloads that release's
 * installer. Version texts are parsed into ReleaseVersion records and ordered by
 * compare_release_versions. check_update fetches the manifest through run_get and gives the body
 * to parse_update_manifest, which compares its version with the running one. download_update
 * streams the installer through run_get into a ".part" file, hashing each piece as it is written,
 * and gives the file its final name only once the digest matches the manifest's. run_get owns each
 * request: a local event loop, an idle timer and a whole-request timer, optional same-server
 * redirects, and rethrowing what the data callback threw once the loop has ended.
 */
#include "app/update.h"

#include <QDir>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>

#include "file_system.h"
#include "json_io.h"
#include "regex_runtime.h"
#include "sha256.h"
#include "text_util.h"

namespace nolu::app {

namespace fs = std::filesystem;

// The message is stored as UTF-8 so that what() carries the user's text unchanged.
UpdateError::UpdateError(const QString& message) : std::runtime_error(to_utf8(message)) {}

// ============================================================== versions

namespace {

// Keeps at least the last character, so "000" becomes "0" and "007" becomes "7"; an empty text
// stays empty.
QString strip_zeros(const QString& digits) {
    qsizetype i = 0;
    while (i + 1 < digits.size() && digits[i] == u'0') ++i;
    return digits.mid(i);
}

// Digit texts without leading zeros compare by length, then by digits.
int compare_numbers(const QString& a, const QString& b) {
    // Both sides must already be free of leading zeros: then the longer text is the larger number,
    // e.g. "10" against "9" gives 1 without looking at the digits.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    // With equal lengths, code unit order of ASCII digits is numeric order; the result is folded
    // to -1, 0 or 1.
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// An empty text counts as not numeric; a local label segment is numeric only when every character
// is a digit.
bool all_digits(const QString& text) {
    return !text.isEmpty() &&
           std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// Needs only operator< on T.
template <typename T>
int three_way(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

// Example: "v1!02.0rc" gives epoch "1", release ["2","0"] and pre (rc, "0"); anything the anchored
// pattern does not cover in full gives nothing.
std::optional<ReleaseVersion> parse_release_version(const QString& text) {
    static const QRegularExpression pattern(
        QStringLiteral(
            R"(^\s*v?(?:(?<epoch>[0-9]+)!)?(?<release>[0-9]+(?:\.[0-9]+)*))"
            R"((?<pre>[-_.]?(?<pre_l>alpha|a|beta|b|preview|pre|c|rc)[-_.]?(?<pre_n>[0-9]+)?)?)"
            R"((?<post>(?:-(?<post_n1>[0-9]+))|(?:[-_.]?(?<post_l>post|rev|r)[-_.]?(?<post_n2>[0-9]+)?))?)"
            R"((?<dev>[-_.]?(?<dev_l>dev)[-_.]?(?<dev_n>[0-9]+)?)?)"
            R"((?:\+(?<local>[a-z0-9]+(?:[-_.][a-z0-9]+)*))?\s*$)"),
        QRegularExpression::CaseInsensitiveOption);
    // The pattern is anchored at both ends, so trailing text of any kind makes the whole text no
    // version; only surrounding blanks are allowed.
    const auto m = pattern.match(text);
    if (!m.hasMatch()) return std::nullopt;

    // A number that was left out counts as 0, so "1.0a" has pre number "0" and "1.0.post" post
    // number "0".
    auto number = [](const QString& digits) {
        return digits.isEmpty() ? QStringLiteral("0") : strip_zeros(digits);
    };
    ReleaseVersion v;
    v.epoch = number(m.captured(u"epoch"));
    // The pattern requires at least one number here, so release is never empty.
    for (const QString& part : m.captured(u"release").split(u'.'))
        v.release.push_back(number(part));
    if (m.hasCaptured(u"pre_l")) {
        const QString letter = m.captured(u"pre_l").toLower();
        // Every spelling other than the alpha and beta ones (c, rc, pre, preview) is rc.
        ReleaseVersion::Pre kind = ReleaseVersion::Pre::rc;
        if (letter == u"a" || letter == u"alpha") kind = ReleaseVersion::Pre::a;
        if (letter == u"b" || letter == u"beta") kind = ReleaseVersion::Pre::b;
        v.pre = std::make_pair(kind, number(m.captured(u"pre_n")));
    }
    // The group covers both the "-N" form and the lettered form; "1.0-3" gives post "3", "1.0.rev"
    // gives "0".
    if (m.hasCaptured(u"post")) {
        v.post =
            number(m.hasCaptured(u"post_n1") ? m.captured(u"post_n1") : m.captured(u"post_n2"));
    }
    if (m.hasCaptured(u"dev")) v.dev = number(m.captured(u"dev_n"));
    if (m.hasCaptured(u"local")) {
        // Lowered and split at any of . - _, e.g. "+Deb-1.2" becomes ["deb","1","2"]; these parts
        // keep any leading zeros.
        v.local = m.captured(u"local").toLower().split(QRegularExpression(QStringLiteral("[-_.]")));
    }
    return v;
}

// Each stage returns at the first difference, so a later part only counts when all earlier ones
// are equal.
int compare_release_versions(const ReleaseVersion& a, const ReleaseVersion& b) {
    if (int c = compare_numbers(a.epoch, b.epoch)) return c;

    // Release numbers with trailing zeros ignored.
    auto significant = [](const std::vector<QString>& parts) {
        // 1.0 and 1.0.0 both count 1 significant number, so they compare equal here.
        std::size_t n = parts.size();
        while (n > 0 && parts[n - 1] == u"0") --n;
        return n;
    };
    const std::size_t na = significant(a.release), nb = significant(b.release);
    for (std::size_t i = 0; i < std::min(na, nb); ++i) {
        if (int c = compare_numbers(a.release[i], b.release[i])) return c;
    }
    // After an equal common prefix the version with more significant numbers is newer: 1.0.1 after
    // 1.0.
    if (na != nb) return na < nb ? -1 : 1;

    // Pre-release: a development version of the release itself sorts before
    // every pre-release; the final release after all of them.
    auto pre_rank = [](const ReleaseVersion& v) {
        if (v.pre) return 1;
        if (!v.post && v.dev) return 0;
        return 2;
    };
    if (int c = three_way(pre_rank(a), pre_rank(b))) return c;
    // Both are pre-releases here; the enum order a < b < rc decides first, then the number: 1.0b2
    // < 1.0rc1.
    if (a.pre && b.pre) {
        if (int c = three_way(int(a.pre->first), int(b.pre->first))) return c;
        if (int c = compare_numbers(a.pre->second, b.pre->second)) return c;
    }

    // Post-release: none sorts first.
    if (a.post.has_value() != b.post.has_value()) return a.post ? 1 : -1;
    if (a.post) {
        if (int c = compare_numbers(*a.post, *b.post)) return c;
    }

    // Development: none sorts last.
    if (a.dev.has_value() != b.dev.has_value()) return a.dev ? -1 : 1;
    if (a.dev) {
        if (int c = compare_numbers(*a.dev, *b.dev)) return c;
    }

    // Local label: none sorts first; numeric parts after alphabetic ones.
    if (a.local.has_value() != b.local.has_value()) return a.local ? 1 : -1;
    // Only versions equal in every other part get here, e.g. 1.0 < 1.0+abc.
    if (a.local) {
        const QStringList& la = *a.local;
        const QStringList& lb = *b.local;
        for (qsizetype i = 0; i < std::min(la.size(), lb.size()); ++i) {
            const bool da = all_digits(la[i]), db = all_digits(lb[i]);
            // A numeric segment sorts after an alphabetic one: "1.0+abc" < "1.0+5".
            if (da != db) return da ? 1 : -1;
            // Local segments keep their leading zeros, so they are stripped before the
            // length-based number comparison; letters compare by code unit order.
            const int c = da ? compare_numbers(strip_zeros(la[i]), strip_zeros(lb[i]))
                             : three_way(la[i], lb[i]);
            if (c) return c;
        }
        // All shared segments equal: the label with more segments is later.
        return three_way(la.size(), lb.size());
    }
    return 0;
}

// The candidate is parsed and reported first; equal versions give false.
bool is_newer_version(const QString& candidate, const QString& current) {
    const auto a = parse_release_version(candidate);
    if (!a) throw UpdateError(QStringLiteral("Phiên bản không hợp lệ: %1").arg(candidate));
    const auto b = parse_release_version(current);
    if (!b) throw UpdateError(QStringLiteral("Phiên bản không hợp lệ: %1").arg(current));
    return compare_release_versions(*a, *b) > 0;
}

// ============================================================== manifest

namespace {

// A manifest holds four short values; even long release notes stay far
// below this. A longer body is damaged (or a server that never stops), and
// reading ends there instead of filling the memory.
constexpr qint64 MANIFEST_MAX_BYTES = qint64{1} << 20;

QString damaged_manifest() {
    return QStringLiteral("Thông tin cập nhật từ máy chủ không hợp lệ.");
}

// Missing or null gives an empty text, a string its own value, any other JSON value its serialised
// text, e.g. the number 2 becomes "2".
QString value_text(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return {};
    if (it->is_string()) return from_utf8(it->get_ref<const std::string&>());
    return from_utf8(it->dump());
}

}  // namespace

// The size cap is checked before any parsing; an empty or missing version gives an empty record
// without the running version being parsed at all.
UpdateInfo parse_update_manifest(const QByteArray& body, const QString& current_version) {
    if (body.size() > MANIFEST_MAX_BYTES) throw UpdateError(damaged_manifest());
    // The one JSON reader, with its nesting cap: a manifest nested deeper is
    // damaged, however it arrived.
    const std::optional<Json> manifest = parse_json_object_checked(body.toStdString());
    if (!manifest) throw UpdateError(damaged_manifest());
    const QString version = value_text(*manifest, "version");
    // is_newer_version throws for a version text that does not parse, so a damaged version is an
    // error rather than "no update".
    if (version.isEmpty() || !is_newer_version(version, current_version)) return {};
    UpdateInfo info;
    info.available = true;
    info.version = version;
    info.download_url = value_text(*manifest, "download_url");
    info.notes = value_text(*manifest, "notes");
    // Lowered as UpdateInfo promises; download_update compares the digest with this text.
    info.sha256 = value_text(*manifest, "sha256").toLower();
    return info;
}

void _require_https(const QString& url) {
    const QUrl parsed(url.trimmed(), QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme().compare(u"https", Qt::CaseInsensitive) != 0 ||
        parsed.host().isEmpty()) {
        throw UpdateError(QStringLiteral("Đường dẫn cập nhật phải dùng HTTPS"));
    }
}

// ============================================================== requests

namespace {

// How far one GET request may go.
struct GetLimits {
    double timeout = 6.0;   // seconds for the connection and every wait for data
    double deadline = 0.0;  // seconds for the whole request; 0: no bound
    // Redirects are followed here, one by one and only to the first
    // address's server (https, same host and port), at most this many
    // times. Negative: Qt follows them anywhere but from HTTPS down to HTTP.
    int same_server_redirects = -1;
};

bool same_server(const QUrl& first, const QUrl& target) {
    return target.scheme().compare(u"https", Qt::CaseInsensitive) == 0 &&
           target.host().compare(first.host(), Qt::CaseInsensitive) == 0 &&
           target.port(443) == first.port(443);
}

int http_status(const QNetworkReply& reply) {
    return reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// Only these codes are followed; any other 3xx ends the request as it is.
bool is_redirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One GET request run to its end in a local event loop. `on_data` is called
// whenever body bytes wait to be read; what it throws ends the request and
// is thrown again from here, so no exception passes through Qt.
void run_get(const QString& url, const GetLimits& limits, const NetworkOptions& options,
             const std::function<void(QNetworkReply&)>& on_data) {
    // The manager lives for one call; reply is declared later, so its unique_ptr deletes the reply
    // before the manager goes.
    QNetworkAccessManager manager;
    const bool own_redirects = limits.same_server_redirects >= 0;

    const QUrl first(url.trimmed());
    QNetworkRequest request{first};
    request.setHeader(QNetworkRequest::UserAgentHeader, QString::fromLatin1(UPDATE_USER_AGENT));
    // Byte counts and the hash are about the file itself, not a compressed
    // transfer of it.
    request.setRawHeader("Accept-Encoding", "identity");
    // With the manual policy a 3xx reply ends the request and the loop below decides whether to
    // follow it.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         own_redirects ? QNetworkRequest::ManualRedirectPolicy
                                       : QNetworkRequest::NoLessSafeRedirectPolicy);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // The given authorities replace the default ones only when some are given; peer verification
    // is set either way.
    if (!options.ca_certificates.isEmpty()) tls.setCaCertificates(options.ca_certificates);
    request.setSslConfiguration(tls);

    QEventLoop loop;
    QTimer idle;
    idle.setSingleShot(true);
    // Milliseconds, at least one: 6.0 gives 6000, 0.0004 rounds to 0 and becomes 1.
    idle.setInterval(std::max(1, int(std::lround(limits.timeout * 1000.0))));
    QTimer whole;
    whole.setSingleShot(true);
    bool timed_out = false;
    bool too_long = false;
    std::exception_ptr failure;
    // Set while on_data runs, so a readyRead delivered from inside its progress callback does not
    // reenter it.
    bool reading = false;
    std::unique_ptr<QNetworkReply> reply;

    // Stores the error, aborts the reply and leaves the loop; the error is rethrown once the loop
    // is over.
    auto fail = [&](std::exception_ptr error) {
        failure = std::move(error);
        reply->abort();
        loop.quit();
    };
    auto read_available = [&] {
        // A redirect's own body is nobody's business.
        if (own_redirects && is_redirect(http_status(*reply))) {
            reply->skip(reply->bytesAvailable());
            return;
        }
        // Progress callbacks let the interface run its events, which can
        // announce more data while this call still reads.
        if (reading || failure) return;
        reading = true;
        std::exception_ptr error;
        try {
            on_data(*reply);
        } catch (...) {
            error = std::current_exception();
        }
        reading = false;
        if (error) fail(error);
    };

    // The idle timer is restarted by every readyRead and downloadProgress, so it fires only after
    // a full interval without any data.
    QObject::connect(&idle, &QTimer::timeout, &loop, [&] {
        timed_out = true;
        reply->abort();
        loop.quit();
    });
    QObject::connect(&whole, &QTimer::timeout, &loop, [&] {
        too_long = true;
        reply->abort();
        loop.quit();
    });
    if (limits.deadline > 0) {
        // Whole milliseconds, at least one; a bound too large for the timer
        // is no bound at all.
        const double ms = std::ceil(limits.deadline * 1000.0);
        if (ms < double(std::numeric_limits<int>::max())) whole.start(std::max(1, int(ms)));
    }

    // One request per pass; reset deletes the previous redirect's reply before the next one is
    // made.
    for (int redirects = 0;; ++redirects) {
        reply.reset(manager.get(request));
        reply->setReadBufferSize(qint64(DOWNLOAD_PIECE_BYTES));
        QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, [&] {
            idle.start();
            read_available();
        });
        QObject::connect(reply.get(), &QNetworkReply::downloadProgress, &loop,
                         [&] { idle.start(); });
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, [&] { loop.quit(); });

        idle.start();
        if (!reply->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
        idle.stop();
        // Failures leave the loop here and are reported after it, in a fixed order.
        if (failure || timed_out || too_long || reply->error() != QNetworkReply::NoError) break;
        if (!own_redirects || !is_redirect(http_status(*reply))) break;

        const QByteArray location = reply->rawHeader("Location").trimmed();
        if (location.isEmpty()) {
            throw UpdateError(
                QStringLiteral("Máy chủ cập nhật chuyển hướng mà không cho biết "
                               "địa chỉ mới."));
        }
        const QUrl target = request.url().resolved(QUrl::fromEncoded(location));
        if (!target.isValid() || !same_server(first, target)) {
            throw UpdateError(
                QStringLiteral("Máy chủ cập nhật chuyển sang địa chỉ khác (%1). Tool chỉ nhận "
                               "thông tin cập nhật từ đúng máy chủ HTTPS đã cấu hình.")
                    .arg(target.toDisplayString()));
        }
        // `redirects` counts those already followed, so with a limit of 5 the sixth redirect
        // throws, and with 0 the first.
        if (redirects >= limits.same_server_redirects) {
            throw UpdateError(QStringLiteral("Máy chủ cập nhật chuyển hướng quá %1 lần.")
                                  .arg(limits.same_server_redirects));
        }
        request.setUrl(target);
    }
    whole.stop();
    // Bytes still waiting when the reply finished, for instance ones skipped while `reading` was
    // set, are handed to on_data once more.
    if (!failure && !timed_out && !too_long && reply->error() == QNetworkReply::NoError)
        read_available();

    // Reporting order: the callback's error, then the whole-request bound, then the idle time-out,
    // then an HTTP status of 400 or more, and only then any other network error.
    if (failure) std::rethrow_exception(failure);
    if (too_long) {
        throw UpdateError(QStringLiteral("Máy chủ cập nhật trả lời quá chậm: sau %1 giây vẫn chưa "
                                         "gửi xong thông tin cập nhật.")
                              .arg(limits.deadline));
    }
    if (timed_out) {
        throw UpdateError(
            QStringLiteral("Máy chủ cập nhật không phản hồi sau %1 giây.").arg(limits.timeout));
    }
    const int status = http_status(*reply);
    if (status >= 400) {
        throw UpdateError(QStringLiteral("Máy chủ cập nhật báo lỗi HTTP %1.").arg(status));
    }
    if (reply->error() != QNetworkReply::NoError) {
        throw UpdateError(
            QStringLiteral("Không kết nối được máy chủ cập nhật: %1").arg(reply->errorString()));
    }
}

}  // namespace

UpdateInfo check_update(const QString& manifest_url, const QString& current_version, double timeout,
                        const NetworkOptions& options) {
    // Checked before the HTTPS rule, so an empty address is no error.
    if (manifest_url.trimmed().isEmpty()) return {};
    _require_https(manifest_url);
    QByteArray body;
    GetLimits limits;
    limits.timeout = timeout;
    limits.deadline = options.manifest_deadline;
    limits.same_server_redirects = MANIFEST_MAX_REDIRECTS;
    run_get(manifest_url, limits, options, [&](QNetworkReply& reply) {
        if (http_status(reply) >= 400) return;  // reported when the request ends
        // Never more than one byte past the cap in memory.
        body += reply.read(std::min(reply.bytesAvailable(), MANIFEST_MAX_BYTES + 1 - body.size()));
        if (body.size() > MANIFEST_MAX_BYTES) throw UpdateError(damaged_manifest());
    });
    return parse_update_manifest(body, current_version);
}

// The version is put into the name as it is.
QString installer_file_name(const QString& version) {
    return QStringLiteral("NOLU_ZUDE_VORO_TOOL_Setup_v%1.exe").arg(version);
}

fs::path download_update(const UpdateInfo& info, const std::function<void(int)>& progress,
                         double timeout, const NetworkOptions& options) {
    if (!info.available || info.download_url.trimmed().isEmpty()) {
        throw UpdateError(QStringLiteral("Không có file cập nhật"));
    }
    // Only the length is checked; a text of any other length, including an empty one, stops the
    // download before any request.
    if (info.sha256.size() != 64) {
        throw UpdateError(QStringLiteral("Thông tin cập nhật thiếu mã kiểm tra an toàn"));
    }
    _require_https(info.download_url);

    const fs::path folder =
        options.download_folder.empty() ? to_path(QDir::tempPath()) : options.download_folder;
    // The version passed the version check, so it holds no separator; the
    // blanks a manifest may put around it are no part of a file name.
    const fs::path target = folder / to_path(installer_file_name(info.version.trimmed()));
    fs::path partial = target;
    partial += ".part";
    // A leftover ".part" from an earlier attempt is removed before the new one is created.
    fsys::remove_file(partial);

    // Always throws, so no call to it returns.
    auto fail_io = [&](const char* what, const std::error_code& ec) {
        throw UpdateError(QStringLiteral("%1 %2: %3")
                              .arg(QString::fromUtf8(what), to_qstring(partial),
                                   from_utf8(fsys::error_message(ec))));
    };

    try {
        std::error_code ec;
        fsys::File file = fsys::File::open(partial, fsys::File::Mode::create_or_truncate, ec);
        if (ec) fail_io("Không ghi được", ec);
        Sha256 hash;
        qint64 received = 0;
        std::optional<qint64> expected;
        bool headers_read = false;
        // One piece matches the reply's read buffer size.
        std::vector<char> piece(DOWNLOAD_PIECE_BYTES);

        GetLimits limits;
        limits.timeout = timeout;
        run_get(info.download_url, limits, options, [&](QNetworkReply& reply) {
            if (http_status(reply) >= 400) return;  // reported when the request ends
            if (!headers_read) {
                headers_read = true;
                bool ok = false;
                const qint64 length =
                    reply.header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
                // A missing, unreadable or zero length leaves the size unknown: no percentages
                // until the final 100.
                if (ok && length > 0) expected = length;
            }
            while (reply.bytesAvailable() > 0) {
                const qint64 got = reply.read(piece.data(), qint64(piece.size()));
                if (got <= 0) break;
                if (auto write_error = file.write_all(piece.data(), std::size_t(got))) {
                    fail_io("Không ghi được", write_error);
                }
                hash.update(piece.data(), std::size_t(got));
                received += got;
                // Once per piece: the callback also keeps the interface
                // (and its cancel button) alive.
                if (progress && expected) {
                    // E.g. 262144 of 1048576 bytes gives 25; min keeps it at 100 when more arrives
                    // than announced.
                    progress(int(std::min<qint64>(100, received * 100 / *expected)));
                }
            }
        });
        if (auto close_error = file.close()) fail_io("Không ghi được", close_error);

        // The digest covers exactly the bytes written, and is compared only after the file is
        // closed.
        if (hash.hex_digest() != to_utf8(info.sha256)) {
            throw UpdateError(
                QStringLiteral("File cập nhật không vượt qua kiểm tra an toàn. Đã hủy cài đặt."));
        }
        // Only a file whose digest matched gets the installer's name.
        if (auto rename_error = fsys::replace_file(partial, target)) {
            fail_io("Không đổi tên được", rename_error);
        }
    } catch (...) {
        fsys::remove_file(partial);
        throw;
    }
    // Also sent when the size was never known, so a caller always sees the end.
    if (progress) progress(100);
    return target;
}

}  // namespace nolu::app
