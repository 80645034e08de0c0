#pragma once
// What the fault campaigns share: project contents that can be recognised
// (each version regenerates from the number in its header, so a torn or
// mixed file is told apart from any version), the store checks made after
// every fault, and the search for temporaries left behind.

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "backup/backup.h"
#include "text_util.h"

namespace nolu::campaign {

namespace fs = std::filesystem;

// The content of project version `v`: a 16-byte header holding the version
// and the size, then bytes drawn from the version. Sizes vary a little so
// that a copy of the wrong length is noticed as well.
inline std::string version_content(std::uint64_t v, std::size_t base_size) {
    const std::size_t size = base_size + static_cast<std::size_t>(v % 7) * 4096;
    std::string out(size, '\0');
    std::memcpy(out.data(), "NOLUKC01", 8);
    std::memcpy(out.data() + 8, &v, 8);
    std::uint64_t x = v * 0x9E3779B97F4A7C15ull + 1;
    for (std::size_t i = 16; i < size; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(out.data() + i, &x, std::min<std::size_t>(8, size - i));
    }
    return out;
}

// The version a file holds, when it holds one whole; nullopt for anything
// else (torn, truncated, mixed, missing).
inline std::optional<std::uint64_t> version_of(const fs::path& file, std::size_t base_size) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (bytes.size() < 16 || bytes.compare(0, 8, "NOLUKC01") != 0) return std::nullopt;
    std::uint64_t v = 0;
    std::memcpy(&v, bytes.data() + 8, 8);
    if (bytes != version_content(v, base_size)) return std::nullopt;
    return v;
}

// Writes a new project version the way a DAW's save does: whole, under a
// temporary name of its own, renamed over the project. False when the disk
// refused it (the project then keeps its previous version).
inline bool write_project(const fs::path& project, std::uint64_t v, std::size_t base_size) {
    const std::string bytes = version_content(v, base_size);
    fs::path tmp = project;
    tmp += ".daw-save";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = ::rename(tmp.c_str(), project.c_str()) == 0;
    if (!ok) ::unlink(tmp.c_str());
    return ok;
}

// Files of the program's temporary naming anywhere below `dir`.
inline std::vector<fs::path> temporaries_below(const fs::path& dir) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        for (const char* suffix : {".partial", ".tmp", ".restore_partial"}) {
            const std::size_t n = std::strlen(suffix);
            if (name.size() > n && name.compare(name.size() - n, n, suffix) == 0)
                found.push_back(it->path());
        }
    }
    return found;
}

// Every finished copy in the store holds one whole version, and every copy
// with a sidecar matches the hash the sidecar records. Returns the faults.
inline std::vector<std::string> check_store(const fs::path& root, std::size_t base_size) {
    std::vector<std::string> faults;
    for (const fs::path& copy : backup::list_backups(root)) {
        if (!version_of(copy, base_size)) faults.push_back("torn copy " + copy.string());
        const Json meta = backup::read_backup_metadata(copy);
        auto it = meta.find("sha256");
        if (it == meta.end()) continue;  // no sidecar (yet): repaired by the next run
        if (!it->is_string() || to_utf8(backup::sha256(copy)) != it->get<std::string>())
            faults.push_back("copy does not match its sidecar " + copy.string());
    }
    return faults;
}

}  // namespace nolu::campaign
