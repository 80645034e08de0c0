#include "logging_setup.h"

#include <QDateTime>
#include <cstdio>
#include <fstream>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "clock.h"
#include "constants.h"
#include "file_system.h"
#include "text_util.h"

namespace nolu {

namespace fs = std::filesystem;

RotatingFileHandler::RotatingFileHandler(fs::path path, std::uintmax_t max_bytes, int backup_count)
    : path_(std::move(path)), max_bytes_(max_bytes), backup_count_(backup_count) {}

void RotatingFileHandler::rotate() {
    std::error_code ec;
    auto numbered = [this](int n) {
        fs::path p = path_;
        p += "." + std::to_string(n);
        return p;
    };
    fs::remove(numbered(backup_count_), ec);
    for (int n = backup_count_ - 1; n >= 1; --n) {
        if (fs::exists(numbered(n), ec)) fs::rename(numbered(n), numbered(n + 1), ec);
    }
    if (fs::exists(path_, ec)) fs::rename(path_, numbered(1), ec);
}

void RotatingFileHandler::write_line(const std::string& line_without_eol) {
    const std::string line = line_without_eol + "\r\n";
    std::error_code ec;
    const auto size = fs::exists(path_, ec) ? fs::file_size(path_, ec) : 0;
    if (!ec && max_bytes_ > 0 && size > 0 && size + line.size() >= max_bytes_) rotate();
#ifdef _WIN32
    // A log name taken by a folder or a device is not ours to write.
    if (fs::exists(path_, ec) && !fs::is_regular_file(path_, ec)) return;
    std::ofstream out(path_, std::ios::binary | std::ios::app);
    if (!out) return;  // a log that cannot be written must never stop the program
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
#else
    // Opened without waiting and checked on the open handle: a pipe or a
    // device put where the log belongs would otherwise block the program
    // (a pipe without a reader) on its first line.
    const int fd =
        ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) return;  // a log that cannot be written must never stop the program
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const char* data = line.data();
        std::size_t left = line.size();
        while (left > 0) {
            const ssize_t n = ::write(fd, data, left);
            if (n <= 0) break;
            data += n;
            left -= static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
#endif
}

Logger::Logger(QString name) : name_(std::move(name)) {}

void Logger::set_level(LogLevel level) {
    std::lock_guard lock(mutex_);
    level_ = level;
}

bool Logger::has_handlers() const {
    std::lock_guard lock(mutex_);
    return !handlers_.empty();
}

void Logger::add_handler(std::shared_ptr<RotatingFileHandler> handler) {
    std::lock_guard lock(mutex_);
    handlers_.push_back(std::move(handler));
}

void Logger::remove_handlers() {
    std::lock_guard lock(mutex_);
    handlers_.clear();
}

std::string Logger::format_record(const QDateTime& when, LogLevel level, const QString& message) {
    const char* word = "INFO";
    switch (level) {
        case LogLevel::Debug:
            word = "DEBUG";
            break;
        case LogLevel::Info:
            word = "INFO";
            break;
        case LogLevel::Warning:
            word = "WARNING";
            break;
        case LogLevel::Error:
            word = "ERROR";
            break;
    }
    const QString stamp = when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz"));
    return to_utf8(stamp) + " | " + word + " | " + to_utf8(message);
}

void Logger::log(LogLevel level, const QString& message) {
    std::lock_guard lock(mutex_);
    if (level < level_ || handlers_.empty()) return;
    // Messages may span lines (a trace after an error); each line ends CR LF.
    QString text = message;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\n', QStringLiteral("\r\n"));
    const std::string record = format_record(QDateTime::currentDateTime(), level, text);
    for (const auto& handler : handlers_) handler->write_line(record);
}

Logger& app_logger() {
    static Logger logger(QStringLiteral("nolu_zude_voro_tool"));
    return logger;
}

Logger& setup_logging() {
    std::error_code ec;
    fs::create_directories(log_path().parent_path(), ec);
    Logger& logger = app_logger();
    logger.set_level(LogLevel::Info);
    if (!logger.has_handlers())
        logger.add_handler(std::make_shared<RotatingFileHandler>(log_path()));
    // A file that a scanner holds for a moment is tried again after waits
    // on the program's clock; each wait is logged here.
    fsys::set_retry_hooks(
        {[](double seconds) { system_clock().sleep(seconds); },
         [&logger](const std::string& line) { logger.warning(from_utf8(line)); }});
    return logger;
}

}  // namespace nolu
