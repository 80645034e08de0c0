#pragma once
// Shared by the fault loops of the version copy and the restore: the fault
// list, a finder for temporaries left behind, and the check that every copy
// in the store holds one version whole.

#include <gtest/gtest.h>

#include <QDateTime>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "backup/backup.h"
#include "file_system.h"
#include "support/temp_dir.h"
#include "text_util.h"

namespace nolu::backup::fault_loops {

namespace fs = std::filesystem;
using fsys::testing::Op;

inline QDateTime at(int h, int m, int s) {
    return QDateTime(QDate(2024, 5, 1), QTime(h, m, s), Qt::LocalTime);
}

inline std::vector<fs::path> leftovers(const fs::path& dir) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = to_utf8(to_qstring(it->path().filename()));
        for (const char* suffix : {".partial", ".restore_partial", ".tmp"})
            if (name.ends_with(suffix)) found.push_back(it->path());
    }
    return found;
}

// Every project copy in the store holds one of the versions whole.
inline void expect_whole_copies(const fs::path& root, const std::set<std::string>& versions) {
    for (const fs::path& copy : list_backups(root))
        EXPECT_TRUE(versions.count(test::read_file(copy))) << to_utf8(to_qstring(copy));
}

inline const std::vector<Op> kOps{Op::open,   Op::read,   Op::write,      Op::sync,
                                  Op::close,  Op::rename, Op::copy,       Op::set_times,
                                  Op::remove, Op::list,   Op::free_space, Op::create_folder};

inline std::error_code err(std::errc e) {
    return std::make_error_code(e);
}

}  // namespace nolu::backup::fault_loops
