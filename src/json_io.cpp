#include "json_io.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "file_system.h"
#include "text_util.h"

namespace nolu {

namespace fs = std::filesystem;

namespace {

// Shortest text that reads back to the same double, laid out the way the
// files have always had it: plain digits with ".0" for whole values, and an
// exponent only below 1e-4 or from 1e16 on ("1e-05", "1e+16").
void append_double(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += "null";  // JSON has no NaN or infinity
        return;
    }
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    const auto e = sci.find('e');
    std::string mantissa = sci.substr(0, e);
    const int exponent = std::stoi(sci.substr(e + 1));
    const bool negative = mantissa[0] == '-';
    if (negative) mantissa.erase(0, 1);
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits.push_back(c);
    if (negative) out.push_back('-');
    if (exponent < -4 || exponent >= 16) {
        out.push_back(digits[0]);
        if (digits.size() > 1) {
            out.push_back('.');
            out.append(digits, 1, std::string::npos);
        }
        char exp[16];
        std::snprintf(exp, sizeof exp, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        out += exp;
    } else if (exponent < 0) {
        out += "0.";
        out.append(static_cast<size_t>(-exponent - 1), '0');
        out += digits;
    } else {
        const auto int_len = static_cast<size_t>(exponent) + 1;
        if (digits.size() <= int_len) {
            out += digits;
            out.append(int_len - digits.size(), '0');
            out += ".0";
        } else {
            out.append(digits, 0, int_len);
            out.push_back('.');
            out.append(digits, int_len, std::string::npos);
        }
    }
}

void append_string(std::string& out, const std::string& s) {
    static const char hex[] = "0123456789abcdef";
    out.push_back('"');
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 0xF]);
                } else {
                    out.push_back(ch);  // non-ASCII stays as raw UTF-8
                }
        }
    }
    out.push_back('"');
}

void append_value(std::string& out, const Json& v, int depth) {
    const auto newline = [&](int d) {
        out += "\r\n";
        out.append(static_cast<size_t>(d) * 2, ' ');
    };
    switch (v.type()) {
        case Json::value_t::object: {
            if (v.empty()) {
                out += "{}";
                return;
            }
            out.push_back('{');
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) out.push_back(',');
                first = false;
                newline(depth + 1);
                append_string(out, it.key());
                out += ": ";
                append_value(out, it.value(), depth + 1);
            }
            newline(depth);
            out.push_back('}');
            return;
        }
        case Json::value_t::array: {
            if (v.empty()) {
                out += "[]";
                return;
            }
            out.push_back('[');
            bool first = true;
            for (const auto& item : v) {
                if (!first) out.push_back(',');
                first = false;
                newline(depth + 1);
                append_value(out, item, depth + 1);
            }
            newline(depth);
            out.push_back(']');
            return;
        }
        case Json::value_t::string:
            append_string(out, v.get_ref<const std::string&>());
            return;
        case Json::value_t::boolean:
            out += v.get<bool>() ? "true" : "false";
            return;
        case Json::value_t::number_integer:
            out += std::to_string(v.get<int64_t>());
            return;
        case Json::value_t::number_unsigned:
            out += std::to_string(v.get<uint64_t>());
            return;
        case Json::value_t::number_float:
            append_double(out, v.get<double>());
            return;
        default:
            out += "null";
            return;
    }
}

}  // namespace

std::string dump_json_text(const Json& value) {
    std::string out;
    append_value(out, value, 0);
    return out;
}

namespace {

[[noreturn]] void fail(const std::string& what, const fs::path& path, std::error_code ec) {
    throw std::system_error(ec, what + " " + fsys::utf8_text(path));
}

}  // namespace

void write_file_atomic(const fs::path& target, const std::string& bytes, AtomicWrite how) {
    if (how.create_folders && target.has_parent_path()) {
        if (std::error_code ec = fsys::create_folders(target.parent_path()))
            fail("cannot create the folder of", target, ec);
    }
    fs::path tmp = target;
    tmp += ".tmp";
    const WritingFile writing(tmp);
    fs::path failed_at;
    if (std::error_code ec = fsys::write_file_replacing(target, tmp, bytes, how.sync, &failed_at))
        fail(failed_at == target ? "cannot replace" : "cannot write", failed_at, ec);
}

void write_json_atomic(const fs::path& target, const Json& value, AtomicWrite how) {
    write_file_atomic(target, dump_json_text(value), how);
}

namespace {

// True when no list or map in the text opens deeper than `max_depth`.
// Brackets inside strings do not count. Text that closes more than it opened
// is not JSON and is refused as well; the parser would stop there anyway.
bool nesting_within(std::string_view text, int max_depth) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        switch (c) {
            case '"':
                in_string = true;
                break;
            case '[':
            case '{':
                if (++depth > max_depth) return false;
                break;
            case ']':
            case '}':
                if (--depth < 0) return false;
                break;
            default:
                break;
        }
    }
    return true;
}

}  // namespace

std::optional<Json> parse_json_object_checked(std::string text) {
    if (!is_valid_utf8(text)) return std::nullopt;
    // A leading byte-order mark is tolerated on reading (editors add one).
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    // Checked before parsing: the parser copies a map's earlier values as
    // the map grows, and every copy, comparison and dump of the value
    // afterwards recurses, as deep as the text nests.
    if (!nesting_within(text, JSON_MAX_DEPTH)) return std::nullopt;
    Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    return parsed;
}

Json parse_json_object(std::string text) {
    return parse_json_object_checked(std::move(text)).value_or(Json::object());
}

Json read_json_object(const fs::path& path) {
    std::error_code ec;
    fsys::File in = fsys::File::open(path, fsys::File::Mode::read, ec);
    if (ec) return Json::object();
    std::string text;
    char buffer[65536];
    for (;;) {
        const std::size_t n = in.read(buffer, sizeof buffer, ec);
        if (ec) return Json::object();
        if (n == 0) break;
        text.append(buffer, n);
    }
    return parse_json_object(std::move(text));
}

namespace {

std::mutex& writing_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::unordered_multiset<std::string>& writing_paths() {
    static std::unordered_multiset<std::string> paths;
    return paths;
}

// The same file named from a relative and from an absolute root must meet.
std::string writing_key(const fs::path& path) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    return (ec ? path : absolute).lexically_normal().string();
}

}  // namespace

WritingFile::WritingFile(fs::path path) : path_(std::move(path)) {
    std::lock_guard lock(writing_mutex());
    writing_paths().insert(writing_key(path_));
}

WritingFile::~WritingFile() {
    std::lock_guard lock(writing_mutex());
    auto& paths = writing_paths();
    if (auto it = paths.find(writing_key(path_)); it != paths.end()) paths.erase(it);
}

bool is_being_written(const fs::path& path) {
    std::lock_guard lock(writing_mutex());
    return writing_paths().count(writing_key(path)) != 0;
}

}  // namespace nolu
