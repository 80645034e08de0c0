#include "app/diagnostics.h"

#include <zip.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtGlobal>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "constants.h"
#include "file_system.h"
#include "json_io.h"
#include "regex_runtime.h"
#include "text_util.h"
#include "ui/user_prompts.h"

namespace nolu::app {

namespace fs = std::filesystem;

namespace {

constexpr int LOG_TAIL_LINES = 3000;
constexpr const char* LOG_TAIL_ENTRY = "zude_voro_log_tail.txt";

const QString ELLIPSIS = QStringLiteral("…");

bool is_separator(QChar c) {
    return c == u'\\' || c == u'/';
}

QString env_text(const char* name) {
    return qEnvironmentVariable(name);
}

bool env_set(const char* name) {
    return !env_text(name).isEmpty();
}

QString os_description() {
    QString text =
        QStringLiteral("%1-%2-%3")
            .arg(QSysInfo::productType(), QSysInfo::productVersion(), QSysInfo::kernelVersion());
    return text.simplified().replace(u' ', u'_');
}

QString toolchain_description() {
    QString compiler;
#if defined(__clang__)
    compiler = QStringLiteral("Clang %1.%2.%3")
                   .arg(__clang_major__)
                   .arg(__clang_minor__)
                   .arg(__clang_patchlevel__);
#elif defined(__GNUC__)
    compiler =
        QStringLiteral("GCC %1.%2.%3").arg(__GNUC__).arg(__GNUC_MINOR__).arg(__GNUC_PATCHLEVEL__);
#elif defined(_MSC_VER)
    compiler = QStringLiteral("MSVC %1").arg(_MSC_VER);
#endif
    QString text = QStringLiteral("Qt %1 (built with %2)")
                       .arg(QString::fromLatin1(qVersion()), QStringLiteral(QT_VERSION_STR));
    if (!compiler.isEmpty()) text += QStringLiteral(", ") + compiler;
    return text;
}

QString processor_description() {
    // Windows names the processor in its environment; elsewhere the kernel's
    // CPU list does.
    QString text = env_text("PROCESSOR_IDENTIFIER");
    if (!text.isEmpty()) return text;
    QFile cpuinfo(QStringLiteral("/proc/cpuinfo"));
    if (!cpuinfo.open(QIODevice::ReadOnly)) return {};
    const QStringList lines = QString::fromUtf8(cpuinfo.readAll()).split(u'\n');
    for (const QString& line : lines) {
        if (line.startsWith(QStringLiteral("model name"))) {
            return line.section(u':', 1).trimmed();
        }
    }
    return {};
}

Json system_object(const QDateTime& created) {
    Json environment = Json::object();
    environment["LOCALAPPDATA_set"] = env_set("LOCALAPPDATA");
    environment["OneDrive_set"] =
        env_set("OneDrive") || env_set("OneDriveConsumer") || env_set("OneDriveCommercial");

    Json d = Json::object();
    d["tool"] = APP_NAME;
    d["version"] = VERSION;
    d["created"] = to_utf8(created.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")));
    d["os"] = to_utf8(os_description());
    d["toolchain"] = to_utf8(toolchain_description());
    d["machine"] = to_utf8(QSysInfo::currentCpuArchitecture());
    d["processor"] = to_utf8(processor_description());
    d["user_home"] = to_utf8(hidden_marker());
    d["cwd"] = to_utf8(hidden_marker());
    d["environment"] = std::move(environment);
    return d;
}

Json config_object(const AppConfig& config) {
    Json d = config.to_dict();
    d["autosave_root"] = to_utf8(_redact_path(config.autosave_root));
    Json roots = Json::array();
    for (const QString& root : config.watched_roots) roots.push_back(to_utf8(_redact_path(root)));
    d["watched_roots"] = std::move(roots);
    d["update_manifest_url"] =
        config.update_manifest_url.isEmpty() ? std::string() : to_utf8(hidden_marker());
    return d;
}

QString text_for(const TextByDaw& map, const QString& key) {
    auto it = map.find(key);
    return it == map.end() ? QString() : it->second;
}

Json daw_status_array(const QList<RunningDaw>& running, const TextByDaw& status,
                      const TextByDaw& detail, const QString& home) {
    Json list = Json::array();
    for (const RunningDaw& daw : running) {
        Json d = Json::object();
        d["key"] = to_utf8(daw.key);
        d["display_name"] = to_utf8(daw.display_name);
        d["process_name"] = to_utf8(daw.process_name);
        d["pid"] = daw.pid;
        d["window_title"] = to_utf8(_redact_text(daw.window_title, home));
        d["instance_count"] = daw.instance_count;
        d["is_foreground"] = daw.is_foreground;
        d["privilege_mismatch"] = daw.privilege_mismatch;
        d["status"] = to_utf8(text_for(status, daw.key));
        d["detail"] = to_utf8(_redact_text(text_for(detail, daw.key), home));
        list.push_back(std::move(d));
    }
    return list;
}

QString shown(const fs::path& path) {
    return QDir::toNativeSeparators(to_qstring(path));
}

QString system_text(int error) {
    return QString::fromLocal8Bit(std::generic_category().message(error).c_str());
}

bool disk_full(int error) {
#ifdef EDQUOT
    if (error == EDQUOT) return true;
#endif
    return error == ENOSPC || error == EFBIG;
}

// One entry of the bundle in the work folder.
void write_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) {
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
    }
    if (out) return;
    const int error = errno ? errno : EIO;
    if (disk_full(error))
        throw DiagnosticError(QStringLiteral("Ổ đĩa chứa thư mục tạm đã đầy, không ghi được %1.")
                                  .arg(to_qstring(path.filename())));
    throw DiagnosticError(QStringLiteral("Không ghi được %1 vào thư mục tạm: %2")
                              .arg(to_qstring(path.filename()), system_text(error)));
}

// Line breaks as the log's readers count them: LF, CR, CR LF and the other
// Unicode line separators.
QStringList split_lines(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text[i].unicode();
        const bool is_break = c == u'\n' || c == u'\r' || c == 0x0b || c == 0x0c || c == 0x1c ||
                              c == 0x1d || c == 0x1e || c == 0x85 || c == 0x2028 || c == 0x2029;
        if (!is_break) continue;
        lines.push_back(text.mid(start, i - start));
        if (c == u'\r' && i + 1 < n && text[i + 1] == u'\n') ++i;
        start = i + 1;
    }
    if (start < n) lines.push_back(text.mid(start));
    return lines;
}

// The end of the current log, shortened; nothing when it cannot be read.
std::optional<std::string> log_tail(const QString& home) {
    // Through the file layer: a pipe or a device where the log belongs is
    // refused at once instead of holding the export, and only the end of a
    // log that grew past its rotation limit is kept in memory.
    constexpr std::size_t KEEP_BYTES = std::size_t{4} << 20;
    std::error_code ec;
    fsys::File file = fsys::File::open(log_path(), fsys::File::Mode::read, ec);
    if (ec || !file.is_open()) return std::nullopt;
    std::string bytes;
    char chunk[64 * 1024];
    for (;;) {
        const std::size_t n = file.read(chunk, sizeof chunk, ec);
        if (ec) return std::nullopt;
        if (n == 0) break;
        bytes.append(chunk, n);
        if (bytes.size() > 2 * KEEP_BYTES) bytes.erase(0, bytes.size() - KEEP_BYTES);
    }
    if (bytes.size() > KEEP_BYTES) bytes.erase(0, bytes.size() - KEEP_BYTES);
    QStringList lines =
        split_lines(QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (lines.size() > LOG_TAIL_LINES) lines = lines.mid(lines.size() - LOG_TAIL_LINES);
    for (QString& line : lines) line = _redact_text(line, home);
    return to_utf8(lines.join(QStringLiteral("\r\n")));
}

// The name libzip opens: UTF-8 on Windows, the bytes as they are elsewhere.
std::string zip_name(const fs::path& path) {
#ifdef _WIN32
    return to_utf8(to_qstring(path));
#else
    return path.string();
#endif
}

// `what` says in the user's words what failed; libzip's own text (English)
// follows it as the detail support reads.
[[noreturn]] void throw_zip(const QString& what, zip_error_t* error, const fs::path& destination) {
    if (zip_error_system_type(error) == ZIP_ET_SYS && disk_full(zip_error_code_system(error)))
        throw DiagnosticError(QStringLiteral("Ổ đĩa đã đầy, không ghi được gói chẩn đoán %1.")
                                  .arg(shown(destination)));
    throw DiagnosticError(
        QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(zip_error_strerror(error))));
}

void write_zip(const fs::path& destination, const fs::path& folder) {
    int code = 0;
    zip_t* archive = zip_open(zip_name(destination).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        try {
            throw_zip(QStringLiteral("Không tạo được tệp %1").arg(shown(destination)), &error,
                      destination);
        } catch (...) {
            zip_error_fini(&error);
            throw;
        }
    }
    try {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.is_regular_file()) files.push_back(entry.path());
        }
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files) {
            zip_source_t* source = zip_source_file(archive, zip_name(file).c_str(), 0, -1);
            const QString packing =
                QStringLiteral("Không đóng gói được %1").arg(to_qstring(file.filename()));
            if (!source) throw_zip(packing, zip_get_error(archive), destination);
            const std::string name = file.filename().string();
            const zip_int64_t index =
                zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
            if (index < 0) {
                zip_source_free(source);
                throw_zip(packing, zip_get_error(archive), destination);
            }
            if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE,
                                         0) < 0) {
                throw_zip(packing, zip_get_error(archive), destination);
            }
        }
        // The archive is written here, to a temporary file that replaces the
        // destination only when it is complete.
        if (zip_close(archive) < 0)
            throw_zip(QStringLiteral("Không ghi được tệp %1").arg(shown(destination)),
                      zip_get_error(archive), destination);
    } catch (...) {
        zip_discard(archive);
        throw;
    }
}

}  // namespace

DiagnosticError::DiagnosticError(const QString& text)
    : std::runtime_error(to_utf8(text)), text_(text) {}

QString hidden_marker() {
    return QStringLiteral("[đã ẩn]");
}

QString _redact_path(const QString& path) {
    if (path.isEmpty()) return path;
    if (path.contains(QChar(0))) return hidden_marker();

    // The anchor as Windows reads it: a drive with or without its root, a
    // server with its share, or a bare root.
    QString anchor;
    qsizetype rest = 0;
    static const QRegularExpression unc(
        QStringLiteral(R"(^[\\/]{2}([^\\/]+)[\\/]([^\\/]+)[\\/]?)"));
    static const QRegularExpression drive(QStringLiteral(R"(^([A-Za-z]):([\\/])?)"));
    if (auto m = unc.match(path); m.hasMatch()) {
        anchor = QStringLiteral("\\\\%1\\%2\\").arg(m.captured(1), m.captured(2));
        rest = m.capturedLength();
    } else if (auto d = drive.match(path); d.hasMatch()) {
        anchor = d.captured(1) + u':' + (d.capturedLength(2) ? QStringLiteral("\\") : QString());
        rest = d.capturedLength();
    } else if (is_separator(path[0])) {
        anchor = QStringLiteral("\\");
        rest = 1;
    }

    QString last;
    const QStringList parts =
        path.mid(rest).split(QRegularExpression(QStringLiteral(R"([\\/])")), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        if (part != u".") last = part;
    }
    if (anchor.isEmpty()) {
        if (last.isEmpty()) return hidden_marker();
        return ELLIPSIS + u'/' + last;
    }
    if (last.isEmpty()) return anchor + ELLIPSIS;
    return anchor + ELLIPSIS + u'\\' + last;
}

namespace {

// A separator as a text may hold it: a backslash, a slash, or a backslash
// escaped for JSON (two backslashes, as in a sidecar or a settings file
// pasted into a log line).
#define NOLU_SEP R"((?:\\\\|[\\/]))"

// Comparable form of a folder path: backslashes, no doubled or trailing
// separator, lower case.
QString folder_key(QString path) {
    path.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
    path.replace(u'/', u'\\');
    while (path.size() > 1 && path.back() == u'\\') path.chop(1);
    return path.toLower();
}

// What the shortening knows of the user's home folder.
struct Home {
    QString path;    // without a trailing separator; empty when unusable
    QString parent;  // folder_key of the folder that holds it
    QString name;    // its last name, the user's own
};

Home home_of(QString profile) {
    while (profile.size() > 1 && is_separator(profile.back())) profile.chop(1);
    // A home that is empty or a bare root names nothing private and would
    // match every separator.
    if (profile.isEmpty() || !profile.contains(QRegularExpression(QStringLiteral(R"([^\\/:.])"))))
        return {};
    Home home;
    home.path = profile;
    qsizetype cut = profile.size() - 1;
    while (cut >= 0 && !is_separator(profile[cut])) --cut;
    home.name = profile.mid(cut + 1);
    home.parent = cut >= 0 ? folder_key(profile.left(cut)) : QString();
    return home;
}

// The last name a shortened path keeps, unless it may name a profile: an
// entry of a folder named like the one that holds the user's home (another
// account, "An.DESKTOP-7Q2", or the user's own name glued to more text) or
// the user's own folder name standing alone.
QString kept_name(const Home& home, const QString& folders, const QString& name) {
    if (home.path.isEmpty()) return name;
    if (!home.parent.isEmpty() && folder_key(folders).endsWith(home.parent)) return hidden_marker();
    if (name.compare(home.name, Qt::CaseInsensitive) == 0) return hidden_marker();
    return name;
}

// The home folder as written, with either separator and escaped for JSON,
// where it stands as a whole path: not inside a longer path (after a name's
// character or a separator) and not as the start of a longer name
// (C:\Users\An.DESKTOP-7Q2, or /home/xavier for the home /home/x): those
// are other folders. Any other character may glue it to a word
// (file=C:\Users\An\x.flp). It ends at a separator, the end of a line, a
// character no Windows name may hold, or an ending of a status detail. Built
// once per home: the log tail asks for it line by line.
QRegularExpression whole_home_pattern(const QString& home) {
    static std::mutex mutex;
    static QString built_for;
    static QRegularExpression built;
    const std::lock_guard lock(mutex);
    if (built_for == home && built.isValid()) return built;
    QString backslashed = home;
    backslashed.replace(u'/', u'\\');
    QString slashed = home;
    slashed.replace(u'\\', u'/');
    QString escaped = backslashed;
    escaped.replace(QStringLiteral("\\"), QStringLiteral("\\\\"));
    QStringList forms{escaped, home, backslashed, slashed};
    forms.removeDuplicates();
    std::stable_sort(forms.begin(), forms.end(),
                     [](const QString& a, const QString& b) { return a.size() > b.size(); });
    QStringList alternatives;
    for (const QString& form : forms) alternatives << QRegularExpression::escape(form);
    built = QRegularExpression(
        QStringLiteral(R"((?<![\w.~\\/-])(?:%1)(?=[\\/"<>|*?:\x00-\x1f]|\z|\s[·|—]\s))")
            .arg(alternatives.join(u'|')),
        QRegularExpression::UseUnicodePropertiesOption);
    built_for = home;
    return built;
}

void replace_all(QString& subject, const QRegularExpression& re,
                 const std::function<QString(const QRegularExpressionMatch&)>& with) {
    QString result;
    qsizetype last = 0;
    auto it = re.globalMatch(subject);
    while (it.hasNext()) {
        const auto m = it.next();
        result += QStringView(subject).mid(last, m.capturedStart() - last);
        result += with(m);
        last = m.capturedEnd();
    }
    result += QStringView(subject).mid(last);
    subject = result;
}

}  // namespace

QString _redact_text(const std::optional<QString>& text, const std::optional<QString>& home_path) {
    QString out = text.value_or(QString());
    if (out.isEmpty()) return out;
    const auto options = QRegularExpression::UseUnicodePropertiesOption;
    const Home home = home_of(home_path ? *home_path : to_qstring(home_folder()));

    // 1. The home folder, as written, with either separator and escaped for
    //    JSON, but only where it stands as a whole path: not inside a longer
    //    path (preceded by a name's character or a separator) and not as the
    //    start of a longer name (C:\Users\An.DESKTOP-7Q2, /home/xavier for
    //    the home /home/x), which are other folders. It may be glued to a
    //    word by any other character (file=C:\Users\An\x.flp).
    if (!home.path.isEmpty()) {
        replace_all(out, whole_home_pattern(home.path),
                    [](const QRegularExpressionMatch&) { return QStringLiteral("%USERPROFILE%"); });
    }

    // 2. Folders below the profile, up to a file name that ends the text or
    //    its line, or is followed by " · ", " | " or " — ".
    static const QRegularExpression below_profile(
        QStringLiteral(R"((?i:%USERPROFILE%)()" NOLU_SEP R"()((?:[^\\/\r\n]+)" NOLU_SEP
                       R"()+)([^\\/\r\n]+?)(?=\z|[\r\n]|\s[·|—]\s))"),
        options);
    // 3. Drive paths, up to the end of the line, also glued to a word.
    static const QRegularExpression drive_path(
        QStringLiteral(R"(([A-Za-z]):()" NOLU_SEP R"()((?:[^\\/\r\n]+)" NOLU_SEP
                       R"()+)([^\\/\r\n]+))"),
        options);
    // 4. Network paths and rooted paths. Not after a word character, so dates
    //    (12/05/2024) and words (sample/audio) stay as they are.
    static const QRegularExpression other_path(
        QStringLiteral(R"((?<![%\w])(?:\\\\\\\\[^\\/\r\n]+)" NOLU_SEP
                       R"([^\\/\r\n]+|\\\\[^\\/\r\n]+)" NOLU_SEP
                       R"([^\\/\r\n]+|/[^\s:]+)(?:)" NOLU_SEP R"([^\\/\r\n]+)+)"),
        options);

    replace_all(out, below_profile, [&home](const QRegularExpressionMatch& m) {
        const QString token = m.captured(0).left(13);
        return token + m.captured(1) + ELLIPSIS + m.captured(1) +
               kept_name(home, m.captured(2), m.captured(3));
    });
    replace_all(out, drive_path, [&home](const QRegularExpressionMatch& m) {
        // An escaped path stays escaped, so that JSON text stays JSON.
        const QString sep = m.captured(2);
        const QString last_sep = sep.size() == 2 ? sep : QStringLiteral("\\");
        const QString folders = m.captured(1) + u':' + sep + m.captured(3);
        return m.captured(1) + u':' + sep + ELLIPSIS + last_sep +
               kept_name(home, folders, m.captured(4));
    });
    replace_all(out, other_path, [&home](const QRegularExpressionMatch& m) {
        const QString whole = m.captured(0);
        qsizetype cut = whole.size() - 1;
        while (cut >= 0 && !is_separator(whole[cut])) --cut;
        qsizetype folders_end = cut;
        while (folders_end > 0 && is_separator(whole[folders_end - 1])) --folders_end;
        return ELLIPSIS + u'/' + kept_name(home, whole.left(folders_end), whole.mid(cut + 1));
    });
    return out;
}

#undef NOLU_SEP

fs::path create_diagnostic_bundle(const fs::path& destination, const AppConfig& config,
                                  const QList<RunningDaw>& running,
                                  const std::optional<TextByDaw>& status,
                                  const std::optional<TextByDaw>& detail,
                                  const QDateTime& created) {
    if (destination.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(destination.parent_path(), ec);
        if (ec)
            throw DiagnosticError(QStringLiteral("Không tạo được thư mục %1: %2")
                                      .arg(shown(destination.parent_path()),
                                           QString::fromLocal8Bit(ec.message().c_str())));
    }

    const QString home = to_qstring(home_folder());
    const Json system = system_object(created.isValid() ? created : QDateTime::currentDateTime());
    const Json settings = config_object(config);
    const Json daws =
        daw_status_array(running, status.value_or(TextByDaw{}), detail.value_or(TextByDaw{}), home);

    // The work folder goes with this object, whatever happens below.
    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/nolu_diag_XXXXXX"));
    if (!work.isValid())
        throw DiagnosticError(
            QStringLiteral("Không tạo được thư mục tạm: %1").arg(work.errorString()));
    const fs::path folder = to_path(work.path());
    write_bytes(folder / "system.json", dump_json_text(system));
    write_bytes(folder / "config_sanitized.json", dump_json_text(settings));
    write_bytes(folder / "daw_status.json", dump_json_text(daws));
    // The log tail is a courtesy: the bundle is still worth sending without it.
    try {
        if (auto tail = log_tail(home)) write_bytes(folder / LOG_TAIL_ENTRY, *tail);
    } catch (const std::exception&) {
        std::error_code ignored;
        fs::remove(folder / LOG_TAIL_ENTRY, ignored);
    }
    write_bytes(folder / "README.txt",
                "Gói này không chứa file project, sample/audio.\r\n"
                "Đường dẫn người dùng đã được rút gọn trước khi đóng gói.\r\n");
    write_zip(destination, folder);
    return destination;
}

QString with_zip_extension(const QString& path) {
    const qsizetype slash = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    const QString name = path.mid(slash + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    // A leading dot names a hidden file, not an extension.
    const bool has_suffix = dot > 0 && dot < name.size() - 1;
    if (has_suffix && name.mid(dot).compare(QStringLiteral(".zip"), Qt::CaseInsensitive) == 0) {
        return path;
    }
    const QString stem = has_suffix ? path.left(slash + 1 + dot) : path;
    return stem + QStringLiteral(".zip");
}

void export_diagnostic_bundle(QWidget* parent, const QDateTime& local_now,
                              const std::function<DiagnosticSnapshot()>& snapshot) {
    ui::UserPrompts& prompts = ui::user_prompts();
    const QString proposed =
        QDir(to_qstring(home_folder()))
            .filePath(QStringLiteral("NOLU_Diagnostic_%1.zip")
                          .arg(local_now.toString(QStringLiteral("yyyyMMdd_HHmmss"))));
    const QString chosen = prompts.save_file_name(parent, QStringLiteral("Xuất gói chẩn đoán"),
                                                  QDir::toNativeSeparators(proposed),
                                                  QStringLiteral("Tệp ZIP (*.zip)"));
    if (chosen.isEmpty()) return;
    const QString target = with_zip_extension(chosen);
    try {
        const DiagnosticSnapshot data = snapshot();
        const fs::path written = create_diagnostic_bundle(
            to_path(target), data.config, data.running, data.status, data.detail, local_now);
        prompts.information(parent, QStringLiteral("Đã xuất gói chẩn đoán"),
                            QStringLiteral("Đã lưu tại:\n%1\n\nGói không chứa project, "
                                           "sample/audio.")
                                .arg(QDir::toNativeSeparators(to_qstring(written))));
    } catch (const DiagnosticError& e) {
        prompts.critical(parent, QStringLiteral("Không xuất được gói chẩn đoán"), e.text());
    } catch (const std::exception& e) {
        // Not one of the bundle's own failures: its text may be the
        // library's English, which never stands alone in the box.
        prompts.critical(parent, QStringLiteral("Không xuất được gói chẩn đoán"),
                         QStringLiteral("Đã xảy ra lỗi khi ghi gói chẩn đoán: %1")
                             .arg(QString::fromUtf8(e.what())));
    } catch (...) {
        prompts.critical(parent, QStringLiteral("Không xuất được gói chẩn đoán"),
                         QStringLiteral("Lỗi không xác định"));
    }
}

}  // namespace nolu::app
