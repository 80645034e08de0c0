/*
 * Builds a backup store on disk for measuring. make_store spreads the requested copies over
 * projects and derives each copy's folder, name and sidecar metadata. write_whole writes each file
 * in full and stamps its time. A failed system call becomes a std::system_error carrying errno and
 * the path.
 */
#include "store_generator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <cerrno>
#include <string>
#include <system_error>

#include "json_io.h"
#include "path_safety.h"
#include "text_util.h"

namespace nolu::tools {

namespace fs = std::filesystem;

namespace {

// Reads errno as it stands, so it must run straight after the failing call.
[[noreturn]] void fail(const fs::path& path) {
    throw std::system_error(errno, std::generic_category(), path.string());
}

void write_whole(const fs::path& path, const std::string& bytes, std::int64_t mtime) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) fail(path);
    std::size_t done = 0;
    // write may take only part of the buffer, so the loop resumes at done until every byte is
    // written. A zero or negative return counts as failure.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            ::close(fd);
            fail(path);
        }
        done += static_cast<std::size_t>(n);
    }
    // Sets access and modification times to mtime, with zero nanoseconds. This comes after the
    // writes, so the writes cannot move the times again.
    const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    if (::futimens(fd, times) != 0 || ::close(fd) != 0) fail(path);
}

}  // namespace

std::int64_t make_store(const fs::path& autosave_root, const StoreShape& shape) {
    // Keeps the division and modulo below away from zero.
    const std::int64_t projects = std::max<std::int64_t>(1, shape.projects);
    const fs::path base = autosave_root / to_path(BACKUP_FOLDER_NAME);
    const std::string content(static_cast<std::size_t>(std::max<std::int64_t>(1, shape.copy_bytes)),
                              'p');
    std::int64_t written = 0;
    for (std::int64_t p = 0; p < projects; ++p) {
        // Copies go round the projects, so every project has copies of
        // every age, as a store that has run for months has.
        const std::int64_t mine = shape.copies / projects + (p < shape.copies % projects ? 1 : 0);
        // With 10 copies over 3 projects, project 0 gets 4 copies and projects 1 and 2 get 3 each.
        // Projects left with no copies are skipped.
        if (mine == 0) continue;
        const bool fl = projects == 1 || p % 2 == 0;
        const std::string stem = "Song " + std::to_string(p);
        const std::string ext = fl ? ".flp" : ".als";
        const fs::path project = autosave_root / "Projects" / (stem + ext);
        const QString source = resolved_project_path(project);
        const QString identity = project_identity(project);
        const fs::path folder =
            base / (fl ? "FL Studio" : "Ableton Live") / stem / to_path(identity);
        fs::create_directories(folder);
        for (std::int64_t i = 0; i < mine; ++i) {
            // Copy index i*projects+p interleaves projects a minute apart. With 3 projects,
            // project 1 gets first_time+60, +240 and +420.
            const std::int64_t mtime = shape.first_time + 60 * (i * projects + p);
            const QDateTime when = QDateTime::fromSecsSinceEpoch(mtime);
            const std::string name =
                stem + "_" + to_utf8(when.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"))) + ext;
            const fs::path copy = folder / name;
            Json meta = Json::object();
            meta["source"] = to_utf8(source);
            meta["backup"] = to_utf8(resolved_project_path(copy));
            meta["created"] = to_utf8(when.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")));
            meta["sha256"] = std::string(64, 'a');
            meta["project_identity"] = to_utf8(identity);
            meta["backup_scope"] = "project_file_only";
            write_whole(copy, content, mtime);
            // The sidecar's name is the copy's full name plus .json, and it gets the same mtime.
            write_whole(fs::path(copy.native() + ".json"), dump_json_text(meta), mtime);
            ++written;
        }
    }
    return written;
}

}  // namespace nolu::tools
