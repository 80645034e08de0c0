#pragma once
// The application log: "{YYYY-MM-DD HH:MM:SS},{ms} | {LEVEL} | {message}"
// lines ending CR LF in logs/zude_voro.log, rotated at 2,000,000 bytes into
// ".1" (newest) to ".3" (oldest). Only start-up facts and errors go here.

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

namespace nolu {

enum class LogLevel { Debug, Info, Warning, Error };

// Appends whole records to a file, rotating before a record that would make
// the file reach `max_bytes`.
class RotatingFileHandler {
  public:
    explicit RotatingFileHandler(std::filesystem::path path, std::uintmax_t max_bytes = 2000000,
                                 int backup_count = 3);
    void write_line(const std::string& line_without_eol);
    const std::filesystem::path& path() const { return path_; }

  private:
    void rotate();
    std::filesystem::path path_;
    std::uintmax_t max_bytes_;
    int backup_count_;
};

class Logger {
  public:
    explicit Logger(QString name);
    const QString& name() const { return name_; }
    void set_level(LogLevel level);
    bool has_handlers() const;
    void add_handler(std::shared_ptr<RotatingFileHandler> handler);
    void remove_handlers();

    void log(LogLevel level, const QString& message);
    void info(const QString& message) { log(LogLevel::Info, message); }
    void warning(const QString& message) { log(LogLevel::Warning, message); }
    void error(const QString& message) { log(LogLevel::Error, message); }

    // One record line without its line end, for the given local time.
    static std::string format_record(const QDateTime& when, LogLevel level, const QString& message);

  private:
    QString name_;
    LogLevel level_ = LogLevel::Debug;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<RotatingFileHandler>> handlers_;
};

// The application logger "nolu_zude_voro_tool" (exists before setup, then
// writes nowhere).
Logger& app_logger();
// Creates the logs folder, sets the level to INFO and attaches the file
// handler on log_path() unless one is attached already. Returns the logger.
Logger& setup_logging();

}  // namespace nolu
