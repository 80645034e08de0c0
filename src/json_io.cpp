#include "json_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

#include "text_util.h"

namespace nolu {

namespace fs = std::filesystem;

std::string dump_json_text(const Json& value) {
    // Replace rather than throw on a stray invalid byte: a settings file must
    // always be writable.
    const std::string lf = value.dump(2, ' ', false, Json::error_handler_t::replace);
    std::string out;
    out.reserve(lf.size() + lf.size() / 16);
    for (const char c : lf) {
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

namespace {

[[noreturn]] void fail(const std::string& what, const fs::path& path, int err) {
    throw std::runtime_error(what + " " + path.string() + ": " + std::strerror(err));
}

}  // namespace

void write_file_atomic(const fs::path& target, const std::string& bytes) {
    std::error_code ec;
    if (target.has_parent_path()) {
        fs::create_directories(target.parent_path(), ec);
        if (ec) fail("cannot create the folder of", target, ec.value());
    }
    fs::path tmp = target;
    tmp += ".tmp";

    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) fail("cannot write", tmp, errno);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            fs::remove(tmp, ec);
            fail("cannot write", tmp, err);
        }
        done += static_cast<size_t>(n);
    }
    // The data must be on disk before the rename makes it the file: a crash
    // in between must leave the old file, never an empty one.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int err = errno;
        fs::remove(tmp, ec);
        fail("cannot write", tmp, err);
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        fs::remove(tmp, ec);
        fail("cannot replace", target, err);
    }
}

void write_json_atomic(const fs::path& target, const Json& value) {
    write_file_atomic(target, dump_json_text(value));
}

Json read_json_object(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Json::object();
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return Json::object();
    std::string text = ss.str();
    if (!is_valid_utf8(text)) return Json::object();
    // A leading byte-order mark is tolerated on reading (editors add one).
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_object()) return Json::object();
    return parsed;
}

}  // namespace nolu
