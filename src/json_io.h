#pragma once
// The one JSON writer and reader of the program. Every JSON file (settings,
// state, backup sidecars, the diagnostic bundle's entries) is written here:
// UTF-8 without BOM, 2-space indent, raw non-ASCII, CR LF line ends, no line
// break after the last brace, shortest round-trip numbers.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace nolu {

using Json = nlohmann::ordered_json;

// The exact file text for a JSON value.
std::string dump_json_text(const Json& value);

struct AtomicWrite {
    // Create missing parent folders first.
    bool create_folders = true;
    // Flush the data to the disk before the rename, so that a power cut
    // leaves the old file or the new one, never an empty one.
    bool sync = true;
};

// Writes `bytes` to "<name>.tmp" beside `target` and renames it over the
// target in one step. On failure the previous target is left as it was, the
// temporary file is removed, and a std::system_error (a runtime_error) with
// the system's error code and a text naming the path is thrown.
void write_file_atomic(const std::filesystem::path& target, const std::string& bytes,
                       AtomicWrite how = {});

// write_file_atomic of dump_json_text(value).
void write_json_atomic(const std::filesystem::path& target, const Json& value,
                       AtomicWrite how = {});

// The deepest nesting of lists and maps a file may hold. Our files nest three
// levels at most; a file nested deeper is damaged (or hostile), and the
// copies and writers that walk a value recursively must never meet one that
// could exhaust the stack.
inline constexpr int JSON_MAX_DEPTH = 64;

// Reads a file holding one JSON object. A missing or unreadable file, text
// that is not UTF-8 or not JSON, nesting deeper than JSON_MAX_DEPTH, or a
// top-level value that is not an object all give an empty object; this never
// throws.
Json read_json_object(const std::filesystem::path& path);
// The same rules for text already in memory.
Json parse_json_object(std::string text);
// The same, telling a damaged text (nothing) from one holding {}.
std::optional<Json> parse_json_object_checked(std::string text);

// Files being written by this process right now, under their temporary
// names. A sweep of stale temporaries must leave these alone: each belongs to
// a save still running in another thread. Registering the same path twice is
// fine; it stays registered until every registration has ended.
class WritingFile {
  public:
    explicit WritingFile(std::filesystem::path path);
    ~WritingFile();
    WritingFile(const WritingFile&) = delete;
    WritingFile& operator=(const WritingFile&) = delete;

  private:
    std::filesystem::path path_;
};
// True while some WritingFile of this process names `path`.
bool is_being_written(const std::filesystem::path& path);

}  // namespace nolu
