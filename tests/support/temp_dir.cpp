/*
 * Provides the test folder and data-root helpers. TempDir makes a uniquely named folder under the
 * system temp path through QTemporaryDir, which removes it when the object is destroyed, and keeps
 * its path as a std::filesystem::path. ScopedDataRoot records LOCALAPPDATA and HOME, points both
 * plus the home-folder override at subfolders of a given folder, and restores them in its
 * destructor. The free functions read and write raw bytes and list a folder's entry names.
 */
#include "support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "constants.h"
#include "environment.h"
#include "file_system.h"
#include "text_util.h"

namespace nolu::test {

TempDir::TempDir() : dir_(QDir::tempPath() + QStringLiteral("/nolu-test-XXXXXX")) {
    // QTemporaryDir replaces the XXXXXX tail with random characters; when it cannot create the
    // folder, throwing keeps an empty path from reaching a test.
    if (!dir_.isValid()) throw std::runtime_error("cannot create a temporary folder");
    path_ = to_path(dir_.path());
}

// The old values are captured in the initialiser list, before anything is changed; had_local_ and
// had_home_ tell an unset variable from one set to an empty value.
ScopedDataRoot::ScopedDataRoot(const std::filesystem::path& dir)
    : old_local_(qEnvironmentVariable("LOCALAPPDATA")),
      old_home_(qEnvironmentVariable("HOME")),
      had_local_(qEnvironmentVariableIsSet("LOCALAPPDATA")),
      had_home_(qEnvironmentVariableIsSet("HOME")) {
    // The folders exist before the variables point at them, so code reading LOCALAPPDATA or HOME
    // finds a real folder.
    std::filesystem::create_directories(dir / "local");
    std::filesystem::create_directories(dir / "home");
    // Wide on Windows: a temporary folder below a Vietnamese account name
    // keeps its letters.
    set_environment_variable("LOCALAPPDATA", to_qstring(dir / "local"));
    set_environment_variable("HOME", to_qstring(dir / "home"));
    // Windows takes the profile from the system, not from HOME.
    set_home_folder_for_tests(dir / "home");
}

// Each instance restores what it saw at construction, so a nested one (the fixture's, then a
// test's own) unwinds back to the outer values.
ScopedDataRoot::~ScopedDataRoot() {
    set_home_folder_for_tests(std::nullopt);
    if (had_local_)
        set_environment_variable("LOCALAPPDATA", old_local_);
    else
        unset_environment_variable("LOCALAPPDATA");
    if (had_home_)
        set_environment_variable("HOME", old_home_);
    else
        unset_environment_variable("HOME");
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    // Missing parent folders are made first; trunc drops old content and binary keeps the bytes
    // untranslated.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path.string());
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::set<std::string> names_in(const std::filesystem::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    // The error_code form never throws: a missing folder or an error mid-listing ends the loop,
    // keeping what was gathered.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec))
        names.insert(to_utf8(to_qstring(it->path().filename())));
    return names;
}

}  // namespace nolu::test
