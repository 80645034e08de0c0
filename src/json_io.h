#pragma once
// The one JSON writer and reader of the program. Every JSON file (settings,
// state, backup sidecars, the diagnostic bundle's entries) is written here:
// UTF-8 without BOM, 2-space indent, raw non-ASCII, CR LF line ends, no line
// break after the last brace, shortest round-trip numbers.

#include <cstddef>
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

// The largest settings or state file read. A state file holds one line per
// project ever opened, about 100 bytes each: 100,000 projects make 10 MB. A
// larger file is damaged (or something endless put in its place), and the
// reader stops there instead of filling the memory.
inline constexpr std::size_t JSON_MAX_FILE_BYTES = std::size_t{64} << 20;
// The largest backup sidecar read. A sidecar holds a dozen values, three of
// them paths of at most 32,767 UTF-16 units (under 100 KB of UTF-8 each);
// the store lists hundreds of them in a row, so their cap is far lower.
inline constexpr std::size_t JSON_MAX_SIDECAR_BYTES = std::size_t{1} << 20;

// Reads a file holding one JSON object. A missing or unreadable file, one
// that is no plain file (a folder, a pipe, a device), one longer than
// `max_bytes`, text that is not UTF-8 or not JSON, nesting deeper than
// JSON_MAX_DEPTH, or a top-level value that is not an object all give an
// empty object; this never throws and never waits for a writer.
Json read_json_object(const std::filesystem::path& path,
                      std::size_t max_bytes = JSON_MAX_FILE_BYTES);
// The same rules for text already in memory.
Json parse_json_object(std::string text);
// The same, telling a damaged text (nothing) from one holding {}.
//
// Maps keep the key order of the text; a key given twice keeps its first
// place and its last value. Reading takes time in proportion to the text,
// however many keys a map holds. A number too large for a double (1e400) is
// read as null, so that only the value holding it counts as wrong, not the
// whole file.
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
