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
#include <unordered_map>
#include <unordered_set>
#include <vector>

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

bool number_char(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// True when the parser would stop at `token` as a number beyond a double's
// range (1e400), not merely as text that is no number.
bool out_of_range_number(std::string_view token) {
    double value = 0;
    const char* last = token.data() + token.size();
    const auto [end, ec] = std::from_chars(token.data(), last, value);
    if (end != last) return false;
    if (ec == std::errc() && std::isfinite(value)) return false;
    if (ec != std::errc() && ec != std::errc::result_out_of_range) return false;
    // Tiny values are out of range too, and the parser reads them as 0: its
    // own verdict decides, and this is asked only of the rare odd number.
    try {
        const Json parsed = Json::parse(token.begin(), token.end());
        (void)parsed;
    } catch (const Json::out_of_range&) {
        return true;
    } catch (const Json::exception&) {
    }
    return false;
}

// One walk over the text outside its strings. False when a list or map
// opens deeper than `max_depth`, or the text closes more than it opened
// (not JSON; the parser would stop there anyway). Each number too large for
// a double is replaced by null: the parser refuses the whole text for one
// such number, and one wrong value must not cost the rest of a file.
bool prepare_text(std::string& text, int max_depth) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    std::string fixed;  // the text with its replacements, only when there are any
    std::size_t copied = 0;
    const std::size_t size = text.size();
    for (std::size_t i = 0; i < size; ++i) {
        const char c = text[i];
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
                if (c == '-' || (c >= '0' && c <= '9')) {
                    std::size_t end = i + 1;
                    while (end < size && number_char(text[end])) ++end;
                    if (out_of_range_number(std::string_view(text).substr(i, end - i))) {
                        fixed.append(text, copied, i - copied);
                        fixed += "null";
                        copied = end;
                    }
                    i = end - 1;
                }
                break;
        }
    }
    if (copied > 0) {
        fixed.append(text, copied, std::string::npos);
        text.swap(fixed);
    }
    return true;
}

// Builds the value as the parser reads the text. The parser's own builder
// finds each key of a map by walking the map (an ordered map has no other
// way), so a map of n keys costs n² steps: 30,000 projects in the state file
// took seconds. Here a large map gets an index of its keys while it is read.
// A key given twice keeps its first place and its last value, as before.
class OrderedBuilder {
  public:
    bool null() { return put(Json(nullptr)); }
    bool boolean(bool v) { return put(Json(v)); }
    bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
    bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
    bool number_float(Json::number_float_t v, const Json::string_t&) { return put(Json(v)); }
    bool string(Json::string_t& v) { return put(Json(std::move(v))); }
    bool binary(Json::binary_t&) { return false; }  // JSON text holds none
    bool start_object(std::size_t) { return open(Json::object()); }
    bool key(Json::string_t& name);
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const Json::exception&) { return false; }

    Json result;

  private:
    // Below this many keys a walk is as quick as an index.
    static constexpr std::size_t kIndexFrom = 16;

    struct Level {
        Json* value;
        std::size_t slot = 0;                                // maps: the entry the next value fills
        std::unordered_map<std::string, std::size_t> index;  // maps from kIndexFrom keys on
    };

    // Where the next value goes. Pointers into a parent stay valid: a
    // parent grows only after the child in it is closed.
    Json* place(Json&& value) {
        if (stack_.empty()) {
            result = std::move(value);
            return &result;
        }
        Level& top = stack_.back();
        if (top.value->is_array()) {
            auto& items = top.value->get_ref<Json::array_t&>();
            items.push_back(std::move(value));
            return &items.back();
        }
        auto& entries = top.value->get_ref<Json::object_t&>();
        Json& target = entries.begin()[static_cast<std::ptrdiff_t>(top.slot)].second;
        target = std::move(value);
        return &target;
    }
    bool put(Json&& value) {
        place(std::move(value));
        return true;
    }
    bool open(Json&& container) {
        stack_.push_back(Level{place(std::move(container)), 0, {}});
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }

    std::vector<Level> stack_;
};

bool OrderedBuilder::key(Json::string_t& name) {
    Level& top = stack_.back();
    auto& entries = top.value->get_ref<Json::object_t&>();
    const std::size_t count = entries.size();
    if (count < kIndexFrom) {
        for (std::size_t i = 0; i < count; ++i) {
            if (entries.begin()[static_cast<std::ptrdiff_t>(i)].first == name) {
                top.slot = i;
                return true;
            }
        }
    } else {
        if (top.index.empty()) {
            top.index.reserve(count * 2);
            for (std::size_t i = 0; i < count; ++i)
                top.index.emplace(entries.begin()[static_cast<std::ptrdiff_t>(i)].first, i);
        }
        const auto [at, added] = top.index.emplace(name, count);
        if (!added) {
            top.slot = at->second;
            return true;
        }
    }
    top.slot = count;
    entries.emplace_back(std::move(name), Json());
    return true;
}

}  // namespace

std::optional<Json> parse_json_object_checked(std::string text) {
    if (!is_valid_utf8(text)) return std::nullopt;
    // A leading byte-order mark is tolerated on reading (editors add one).
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    // The nesting is checked before parsing: every copy, comparison and
    // dump of the value afterwards recurses, as deep as the text nests.
    if (!prepare_text(text, JSON_MAX_DEPTH)) return std::nullopt;
    OrderedBuilder builder;
    if (!Json::sax_parse(text, &builder) || !builder.result.is_object()) return std::nullopt;
    return std::move(builder.result);
}

Json parse_json_object(std::string text) {
    return parse_json_object_checked(std::move(text)).value_or(Json::object());
}

Json read_json_object(const fs::path& path, std::size_t max_bytes) {
    std::error_code ec;
    // Refuses a pipe or a device at once: reading one could wait for ever.
    fsys::File in = fsys::File::open(path, fsys::File::Mode::read, ec);
    if (ec) return Json::object();
    std::string text;
    // The size only sizes the buffer: the file may grow while it is read,
    // and some files report 0 however much they hold.
    fsys::Facts facts;
    if (!in.facts(facts) && facts.size <= max_bytes) text.reserve(facts.size);
    char buffer[65536];
    for (;;) {
        // One byte past the cap tells a file of exactly `max_bytes` from a
        // longer one.
        const std::size_t room = max_bytes - text.size();
        const std::size_t want = room < sizeof buffer ? room + 1 : sizeof buffer;
        const std::size_t n = in.read(buffer, want, ec);
        if (ec) return Json::object();
        if (n == 0) break;
        if (n > room) return Json::object();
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
