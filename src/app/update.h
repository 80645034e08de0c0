#pragma once
// Looking for a newer release and fetching its installer. The update
// manifest is a small JSON document on the maker's server; the installer it
// names is downloaded over HTTPS and only handed back once its SHA-256
// matches the manifest. Nothing here runs the installer.
//
// Both requests verify the server's TLS certificate against the system's
// certificate authorities; there is no way to switch that off. Tests hand
// their own authority in through NetworkOptions.
//
// The requests block their caller in a local event loop (GUI thread, a
// QCoreApplication must exist). Errors are thrown as UpdateError with the
// text the user is shown.

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

namespace nolu::app {

class UpdateError : public std::runtime_error {
  public:
    // `message` is shown to the user as it is.
    explicit UpdateError(const QString& message);
};

// What a manifest says about the newest release. When no newer version
// exists every field but `available` stays empty.
struct UpdateInfo {
    bool available = false;
    QString version;
    QString download_url;
    QString notes;
    QString sha256;  // lower case

    bool operator==(const UpdateInfo&) const = default;
};

// ---- release versions

// A release version: an optional epoch ("1!"), dot-separated numbers, and
// optional pre-release (a, b, rc), post-release, development and local parts,
// with the usual alternative spellings (alpha, beta, c, pre, preview, rev, r,
// "-1" for a post release) in any letter case and with an optional leading v.
struct ReleaseVersion {
    enum class Pre { a, b, rc };

    QString epoch = QStringLiteral("0");  // numbers as digit text without
    std::vector<QString> release;         // leading zeros, so no size limit
    std::optional<std::pair<Pre, QString>> pre;
    std::optional<QString> post;
    std::optional<QString> dev;
    std::optional<QStringList> local;  // lower case, split at . - _

    bool operator==(const ReleaseVersion&) const = default;
};

// Nothing when `text` is not a release version.
std::optional<ReleaseVersion> parse_release_version(const QString& text);
// Negative, zero or positive as `a` sorts before, with or after `b`:
// epoch, release numbers (trailing zeros ignored: 1.0 == 1.0.0), then within
// one release dev < a < b < rc < final < post; local labels sort last.
int compare_release_versions(const ReleaseVersion& a, const ReleaseVersion& b);
// True when `candidate` is a newer release than `current`. Throws
// UpdateError naming the text that is not a version.
bool is_newer_version(const QString& candidate, const QString& current);

// ---- the manifest

// Reads a manifest body against the running version: an available record
// with the four values when "version" is newer, otherwise an empty one.
// Throws UpdateError when the body is not a JSON object or its version is
// not a release version.
UpdateInfo parse_update_manifest(const QByteArray& body, const QString& current_version);

// Throws UpdateError("Đường dẫn cập nhật phải dùng HTTPS") unless `url` has
// the https scheme (any letter case) and a host.
void _require_https(const QString& url);

// ---- requests

// The manifest request as a whole, redirects included, ends after this many
// seconds however the server paces its answer: the per-wait time-out alone
// lets a server that sends a byte now and then hold the check (and the
// interface waiting on it) for ever.
inline constexpr double MANIFEST_DEADLINE_SECONDS = 30.0;
// Redirects of the manifest request followed before it is given up.
inline constexpr int MANIFEST_MAX_REDIRECTS = 5;

struct NetworkOptions {
    // Certificate authorities trusted instead of the system's; empty: the
    // system's. Only tests set them (their own throw-away authority).
    QList<QSslCertificate> ca_certificates;
    // Where the installer is saved; empty: the system's temporary folder.
    std::filesystem::path download_folder;
    // Seconds the whole manifest request may take. Only tests shorten it.
    double manifest_deadline = MANIFEST_DEADLINE_SECONDS;
};

inline constexpr const char* UPDATE_USER_AGENT = "NOLU-Zude-Voro-Tool";
inline constexpr std::size_t DOWNLOAD_PIECE_BYTES = 262144;

// Fetches the manifest at `manifest_url`. An empty address gives an empty
// record without any request. `timeout` (seconds) bounds the connection and
// every wait for data, `options.manifest_deadline` the whole request. The
// body is read up to 1 MiB. A redirect is followed only to the same server
// (https, same host and port), at most MANIFEST_MAX_REDIRECTS times: the
// manifest decides which installer runs, so it comes from the address the
// user configured and from nowhere else.
UpdateInfo check_update(const QString& manifest_url, const QString& current_version,
                        double timeout = 6.0, const NetworkOptions& options = {});

// The installer's file name for a version.
QString installer_file_name(const QString& version);

// Downloads the installer of `info` into the download folder under
// installer_file_name(), through a ".part" file that is hashed as it is
// written and renamed only when its SHA-256 matches. `progress` (may be
// empty) gets whole percentages while the size is known and 100 at the end;
// an exception it throws ends the download. On any failure no ".part" file
// is left. Gives the installer's path.
std::filesystem::path download_update(const UpdateInfo& info,
                                      const std::function<void(int)>& progress = {},
                                      double timeout = 30.0, const NetworkOptions& options = {});

}  // namespace nolu::app
