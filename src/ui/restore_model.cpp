/*
 * Turns the backup store's copy rows into a two-level tree of projects and their copies, and reads
 * each copy's sidecar for its source and marks. group_rows sorts the rows into project groups by
 * their folder layout and tells each row its group; RestoreListModel holds rows and groups and a
 * filtered list of visible groups, each with the row indices it shows, and RestoreList is the tree
 * view over it. Rows and groups are handed over once with set_rows; set_sidecar then fills sources
 * in as they are read, and set_filter rebuilds the visible list. Search text and names are
 * compared after folding each UTF-16 unit through one table to an accent-free lower-case letter.
 */
#include "ui/restore_model.h"

#include <QFont>
#include <QHash>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <algorithm>
#include <utility>

#include "backup/backup.h"
#include "file_system.h"
#include "json_io.h"
#include "text_util.h"
#include "ui/restore_dialog.h"

namespace nolu::ui {

namespace fs = std::filesystem;

namespace {

// `marker` followed by the store's stamp, a collision number maybe, and the
// extension: "Song_FINAL_2024-05-14_21-18-00_2.flp". A project the user
// named "Beat_final_v3" is no FINAL copy.
bool stamped(QStringView name, QStringView marker, QStringView stamp_form) {
    // Tries each place the marker occurs, case-sensitively. For
    // "Song_FINAL_2024-05-14_21-18-00_2.flp" the marker is found at 4, the nineteen stamp
    // characters fit, "_2" is taken as a collision number, and ".flp" is left, so the name is
    // stamped.
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = name.indexOf(marker, from);
        if (at < 0) return false;
        // Resuming one unit past this match lets a later occurrence be tried when this one does
        // not fit.
        from = at + 1;
        QStringView rest = name.mid(at + marker.size());
        // Too short to hold a whole stamp here; look for the marker further on.
        if (rest.size() < stamp_form.size()) continue;
        bool fits = true;
        for (qsizetype i = 0; fits && i < stamp_form.size(); ++i) {
            // A '9' in the form stands for any digit; every other character must match exactly.
            fits = stamp_form[i] == u'9' ? rest[i].isDigit() : rest[i] == stamp_form[i];
        }
        if (!fits) continue;
        rest = rest.mid(stamp_form.size());
        if (rest.startsWith(u'_')) {
            qsizetype digits = 1;
            while (digits < rest.size() && rest[digits].isDigit()) ++digits;
            // A '_' with no digits after it is no collision number, so this occurrence fails.
            if (digits == 1) continue;
            rest = rest.mid(digits);
        }
        // The extension must hold the only dot left: "x_FINAL_<stamp>.flp.bak" leaves ".flp.bak",
        // whose last dot is not at 0, so it is not taken.
        if (rest.startsWith(u'.') && rest.lastIndexOf(u'.') == 0) return true;
    }
}

}  // namespace

// The marks a copy's file name alone shows; both can be set at once, and a pinned mark never comes
// from the name.
std::uint8_t marks_from_name(QStringView name) {
    std::uint8_t marks = 0;
    if (stamped(name, u"_FINAL_", u"9999-99-99_99-99-99")) marks |= COPY_FINAL;
    if (stamped(name, u"_before_restore_", u"99999999_999999")) marks |= COPY_SAFETY;
    return marks;
}

namespace {

// Walks a sidecar once for "source" and the three marks at its top level,
// without building the object. A mark given as an object or an array, which
// the store never writes, sends the sidecar to the full reader.
class FactsFinder {
  public:
    // A SAX handler for nlohmann's parser: returning false from any callback stops the parse, and
    // sax_parse then reports failure. Each scalar counts as set when it is truthy: null, false and
    // zero clear a mark, any other number sets it.
    bool null() { return scalar(false); }
    bool boolean(bool v) { return scalar(v); }
    bool number_integer(Json::number_integer_t v) { return scalar(v != 0); }
    bool number_unsigned(Json::number_unsigned_t v) { return scalar(v != 0); }
    bool number_float(Json::number_float_t v, const Json::string_t&) { return scalar(v != 0.0); }
    bool string(Json::string_t& text) {
        // Texts inside a nested value are skipped; a bare text as the whole document (depth 0)
        // fails the walk.
        if (depth_ != 1) return depth_ > 0;
        if (at_ == At::source) {
            facts.source = std::move(text);
            at_ = At::other;
            return true;
        }
        // A non-empty text sets the mark its key names, an empty one clears it.
        return scalar(!text.empty());
    }
    // Binary values never occur in text JSON; refusing them sends such input to the full reader.
    bool binary(Json::binary_t&) { return false; }
    bool start_object(std::size_t) { return open(); }
    bool key(Json::string_t& name) {
        // Only top-level keys choose what the next value sets; keys inside nested values leave at_
        // unchanged.
        if (depth_ == 1) {
            at_ = name == "source"        ? At::source
                  : name == "pinned"      ? At::pinned
                  : name == "final"       ? At::final
                  : name == "safety_copy" ? At::safety
                                          : At::other;
        }
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(); }
    bool end_array() { return close(); }
    // A syntax error stops the walk, so read_facts falls back to the store's reader.
    bool parse_error(std::size_t, const std::string&, const Json::exception&) { return false; }

    SidecarFacts facts;

  private:
    enum class At { other, source, pinned, final, safety };

    bool scalar(bool set) {
        // A scalar at depth 0 means the sidecar is not an object at all.
        if (depth_ == 0) return false;
        // Values inside a nested object or array never touch the facts.
        if (depth_ > 1) return true;
        std::uint8_t mark = 0;
        switch (at_) {
            case At::source:
                // A non-text value under "source" drops any source read earlier, so a repeated
                // key's last value wins, as it does for the marks.
                facts.source.clear();
                break;
            case At::pinned:
                mark = COPY_PINNED;
                break;
            case At::final:
                mark = COPY_FINAL;
                break;
            case At::safety:
                mark = COPY_SAFETY;
                break;
            case At::other:
                break;
        }
        // For "source" and unknown keys mark stays 0, and clearing with ~0 leaves the marks as
        // they were.
        if (set) {
            facts.marks |= mark;
        } else {
            facts.marks &= static_cast<std::uint8_t>(~mark);
        }
        // Reset so the next value only counts once its own key has been seen.
        at_ = At::other;
        return true;
    }
    bool open() {
        // A mark whose value is an object or array fails the walk, which sends the sidecar to the
        // full reader.
        if (depth_ == 1 && at_ != At::other && at_ != At::source) return false;
        // A nested value under "source" is no source: it is cleared and its contents are skipped
        // as depth rises.
        if (depth_ == 1 && at_ == At::source) facts.source.clear();
        if (depth_ == 1) at_ = At::other;
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }

    // 0 before the root object opens, 1 among its keys, more inside nested values.
    int depth_ = 0;
    At at_ = At::other;
};

// The same three marks, taken from a fully parsed sidecar: each is set when its key is present and
// backup::_is_set holds for its value.
std::uint8_t marks_of(const Json& meta) {
    std::uint8_t marks = 0;
    const auto set = [&](const char* key, std::uint8_t mark) {
        const auto it = meta.find(key);
        if (it != meta.end() && backup::_is_set(*it)) marks |= mark;
    };
    set("pinned", COPY_PINNED);
    set("final", COPY_FINAL);
    set("safety_copy", COPY_SAFETY);
    return marks;
}

// The sidecars the store writes: one flat object of texts and booleans.
// Read here with no parser at all, which on a hundred thousand sidecars
// costs less than the system's reading them. Gives nothing for whatever it
// does not take as it stands (a number, a nested value, a \u escape, text
// that is no JSON or no UTF-8), which goes to the parser as before; what it
// does take, it reads as the parser would.
class FlatSidecar {
  public:
    explicit FlatSidecar(std::string_view text) : p_(text.data()), end_(p_ + text.size()) {}

    // Accepts only an object whose values are texts, true, false or null; anything else gives
    // nullopt before any fact is returned, so a half-read sidecar is never used. Repeated keys
    // follow the same last-one-wins rule as FactsFinder.
    std::optional<SidecarFacts> read() {
        SidecarFacts facts;
        skip_blanks();
        if (!take('{')) return std::nullopt;
        skip_blanks();
        // An empty object "{}" gives facts with no source and no marks.
        if (!take('}')) {
            std::string key, text;
            for (;;) {
                // Keys are texts too and may carry the same escapes as values.
                if (!take('"') || !string(key)) return std::nullopt;
                skip_blanks();
                if (!take(':')) return std::nullopt;
                skip_blanks();
                const std::uint8_t mark = key == "pinned"        ? COPY_PINNED
                                          : key == "final"       ? COPY_FINAL
                                          : key == "safety_copy" ? COPY_SAFETY
                                                                 : 0;
                const bool source = key == "source";
                bool set;
                if (take('"')) {
                    if (!string(text)) return std::nullopt;
                    set = !text.empty();
                    if (source) facts.source = std::move(text);
                    text.clear();
                } else if (word("true")) {
                    set = true;
                    if (source) facts.source.clear();
                } else if (word("false") || word("null")) {
                    set = false;
                    if (source) facts.source.clear();
                } else {
                    return std::nullopt;
                }
                if (mark != 0) {
                    if (set)
                        facts.marks |= mark;
                    else
                        facts.marks &= static_cast<std::uint8_t>(~mark);
                }
                skip_blanks();
                if (take('}')) break;
                if (!take(',')) return std::nullopt;
                skip_blanks();
            }
        }
        skip_blanks();
        // Anything after the closing brace but blanks means the text is not one object.
        if (p_ != end_) return std::nullopt;
        return facts;
    }

  private:
    // Exactly the four blank characters JSON allows between tokens.
    void skip_blanks() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }
    bool take(char c) {
        if (p_ == end_ || *p_ != c) return false;
        ++p_;
        return true;
    }
    bool word(std::string_view w) {
        // Checks the length first so the comparison never reads past the end; a word running into
        // other letters, as "truex", is then caught by the ',' or '}' check.
        if (static_cast<std::size_t>(end_ - p_) < w.size() || std::string_view(p_, w.size()) != w)
            return false;
        p_ += w.size();
        return true;
    }
    // The rest of a text after its opening quote, into `out`.
    bool string(std::string& out) {
        // Plain bytes are appended in runs from `run` up to the next quote or escape, not one by
        // one.
        out.clear();
        const char* run = p_;
        while (p_ != end_) {
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                out.append(run, p_);
                ++p_;
                return true;
            }
            // JSON forbids raw control characters inside a text.
            if (c < 0x20) return false;
            if (c == '\\') {
                out.append(run, p_);
                if (++p_ == end_) return false;
                switch (*p_) {
                    case '"':
                        out.push_back('"');
                        break;
                    case '\\':
                        out.push_back('\\');
                        break;
                    case '/':
                        out.push_back('/');
                        break;
                    case 'b':
                        out.push_back('\b');
                        break;
                    case 'f':
                        out.push_back('\f');
                        break;
                    case 'n':
                        out.push_back('\n');
                        break;
                    case 'r':
                        out.push_back('\r');
                        break;
                    case 't':
                        out.push_back('\t');
                        break;
                    default:
                        return false;  // \u and anything wrong
                }
                // The run of plain bytes restarts after the escape's two characters.
                run = ++p_;
                continue;
            }
            if (c < 0x80) {
                ++p_;
                continue;
            }
            // A non-ASCII byte must begin a whole valid sequence, which is skipped as one unit.
            if (!utf8_sequence()) return false;
        }
        // The input ended before the closing quote.
        return false;
    }
    // One well-formed UTF-8 sequence of two to four bytes, as the parser
    // accepts them: no overlong forms, no surrogates, nothing past U+10FFFF.
    bool utf8_sequence() {
        const auto at = [&](std::ptrdiff_t k) { return static_cast<unsigned char>(p_[k]); };
        const auto in = [](unsigned char c, unsigned char lo, unsigned char hi) {
            return c >= lo && c <= hi;
        };
        // For "é", stored as C3 A9, the lead falls in C2–DF so length is 2, A9 lies in 80–BF, and
        // p_ moves two bytes. Leads C0, C1 and F5–FF are refused outright.
        const unsigned char c = at(0);
        const std::ptrdiff_t left = end_ - p_;
        int length;
        unsigned char lo = 0x80, hi = 0xBF;
        if (in(c, 0xC2, 0xDF)) {
            length = 2;
        } else if (in(c, 0xE0, 0xEF)) {
            length = 3;
            // Narrowing the range of the second byte alone is enough for each of these four leads;
            // the remaining bytes are always 80–BF.
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (in(c, 0xF0, 0xF4)) {
            length = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        // The length test comes first, so at(1) is only read when the bytes are there.
        if (left < length || !in(at(1), lo, hi)) return false;
        for (int k = 2; k < length; ++k)
            if (!in(at(k), 0x80, 0xBF)) return false;
        p_ += length;
        return true;
    }

    const char* p_;
    const char* end_;
};

SidecarFacts facts_of_text(const std::string& text, bool whole, const fs::path& copy) {
    // The fast readers only see a sidecar read whole and within the size limit; the flat reader is
    // tried first, then the SAX walk.
    if (whole && text.size() <= JSON_MAX_SIDECAR_BYTES) {
        if (std::optional<SidecarFacts> flat = FlatSidecar(text).read()) return std::move(*flat);
        FactsFinder finder;
        if (Json::sax_parse(text, &finder)) return std::move(finder.facts);
    }
    // Every other case reads the copy's sidecar again through the store's own reader; source is
    // kept only when it is a text.
    const Json meta = backup::read_backup_metadata(copy);
    SidecarFacts facts;
    const auto it = meta.find("source");
    if (it != meta.end() && it->is_string()) facts.source = it->get<std::string>();
    facts.marks = marks_of(meta);
    return facts;
}

// A sidecar is a few hundred bytes and one read takes it whole; anything
// odd goes to the store's own reader.
SidecarFacts read_facts(fsys::File& in, const fs::path& copy) {
    std::string text;
    char buffer[8192];
    bool whole = false;
    std::error_code ec;
    // Reads in 8192-byte chunks until a short read marks the end or the text passes the size
    // limit. A file of exactly 8192 bytes takes a second read that returns 0, which then makes it
    // whole.
    while (!whole && text.size() <= JSON_MAX_SIDECAR_BYTES) {
        const std::size_t n = in.read(buffer, sizeof buffer, ec);
        // A read error gives empty facts: no source and no marks.
        if (ec) return {};
        text.append(buffer, n);
        whole = n < sizeof buffer;
    }
    in = fsys::File();
    // A file that passed the limit arrives with whole false and goes straight to the full reader.
    return facts_of_text(text, whole, copy);
}

}  // namespace

// Opens the sidecar at the path the store gives for this copy; a failed open gives empty facts.
SidecarFacts read_sidecar_facts(const fs::path& copy) {
    std::error_code ec;
    fsys::File in =
        fsys::File::open(backup::backup_metadata_path(copy), fsys::File::Mode::read, ec);
    if (ec) return {};
    return read_facts(in, copy);
}

// Opens the sidecar by name inside an already open folder, so a run of one project's copies avoids
// resolving the whole path each time; copy is still needed for the full reader's fallback.
SidecarFacts read_sidecar_facts(const fsys::Folder& folder, fsys::NativeView copy_name,
                                const fs::path& copy) {
    std::basic_string<fsys::NativeChar> name(copy_name);
    // ".json" is widened one char at a time because native names may use wide characters.
    for (const char c : std::string_view(".json")) name.push_back(static_cast<fsys::NativeChar>(c));
    std::error_code ec;
    fsys::File in = folder.open_file(name, ec);
    if (ec) return {};
    return read_facts(in, copy);
}

namespace {

// Each UTF-16 unit mapped to the lower-case letter it is built on, accents
// dropped ("ạ" to "a", "Đ" to "d"); combining marks map to 0 and are left
// out. Made once: a search then folds a name with one look-up per unit.
const std::vector<char16_t>& fold_table() {
    // Built on first use; a function-local static is initialized once even when threads race to
    // it.
    static const std::vector<char16_t> table = [] {
        // One entry for each of the 65536 UTF-16 code units.
        std::vector<char16_t> t(0x10000);
        for (int c = 0; c < 0x10000; ++c) {
            QChar ch(static_cast<char16_t>(c));
            if (ch.category() == QChar::Mark_NonSpacing) {
                t[c] = 0;
                continue;
            }
            // The base of a canonical decomposition, followed down.
            while (ch.decompositionTag() == QChar::Canonical) {
                const QString parts = ch.decomposition();
                // Stops when a decomposition is empty or starts with the character itself, so the
                // loop always ends.
                if (parts.isEmpty() || parts[0] == ch) break;
                ch = parts[0];
            }
            // Đ and đ have no canonical decomposition, so they are mapped to 'd' by hand.
            if (ch == QChar(0x0111) || ch == QChar(0x0110)) ch = QLatin1Char('d');  // đ, Đ
            const QChar lower = ch.toLower();
            // A lower case that needs a surrogate cannot fit one unit, so the unit then maps to
            // itself.
            t[c] = lower.isSurrogate() ? static_cast<char16_t>(c) : lower.unicode();
        }
        return t;
    }();
    return table;
}

void fold_into(QStringView text, std::u16string& out) {
    const std::vector<char16_t>& table = fold_table();
    out.clear();
    for (const QChar c : text) {
        const char16_t f = table[c.unicode()];
        // Units that fold to 0, the combining marks, are dropped, so "a" plus a combining acute
        // folds to "a".
        if (f != 0) out.push_back(f);
    }
}

// `folded` is a search_fold text.
bool folded_contains(QStringView text, const std::u16string& folded) {
    // One buffer per thread, reused, so filtering a hundred thousand names does not allocate for
    // each.
    thread_local std::u16string buffer;
    fold_into(text, buffer);
    return buffer.find(folded) != std::u16string::npos;
}

}  // namespace

// The folded form the model's filter and search keys are kept in.
QString search_fold(const QString& text) {
    std::u16string out;
    fold_into(text, out);
    return QString::fromStdU16String(out);
}

QString copy_size_text(std::uint64_t bytes) {
    constexpr double MIB = 1048576.0;
    // Below one MiB the size is rounded up to whole KiB: 1 byte shows "1 KB", 1536 bytes "2 KB",
    // and 0 bytes "0 KB".
    if (bytes < 1048576) {
        const std::uint64_t kib = (bytes + 1023) / 1024;
        return QStringLiteral("%1 KB").arg(kib);
    }
    // From one MiB up, one decimal: 1572864 bytes shows "1.5 MB".
    return QStringLiteral("%1 MB").arg(static_cast<double>(bytes) / MIB, 0, 'f', 1);
}

QString copy_kind_text(std::uint8_t marks) {
    // Only one kind is shown, FINAL first, then safety copy, then pinned.
    if (marks & COPY_FINAL) return QStringLiteral("FINAL");
    if (marks & COPY_SAFETY) return QStringLiteral("Bản an toàn");
    if (marks & COPY_PINNED) return QStringLiteral("Đã ghim");
    return {};
}

namespace {

// Same order as copy_kind_text, so the tooltip always explains the label shown.
QString kind_tooltip(std::uint8_t marks) {
    if (marks & COPY_FINAL)
        return QStringLiteral("Bản FINAL của project đã hoàn thành, luôn được giữ.");
    if (marks & COPY_SAFETY)
        return QStringLiteral(
            "Bản dự phòng an toàn, tạo ngay trước một lần khôi phục; luôn được giữ.");
    if (marks & COPY_PINNED) return QStringLiteral("Bản đã ghim, không bị dọn tự động.");
    return {};
}

bool is_separator(QChar c) {
#ifdef _WIN32
    // Windows paths may use either slash.
    return c == QLatin1Char('\\') || c == QLatin1Char('/');
#else
    return c == QLatin1Char('/');
#endif
}

// Project identity folders are ten upper-case hex digits.
bool looks_like_identity(QStringView name) {
    if (name.size() != 10) return false;
    return std::all_of(name.begin(), name.end(), [](QChar c) {
        return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
               (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
    });
}

}  // namespace

// Groups the rows by project and writes each row's group index back into `rows`, which is why they
// are taken by reference. Groups are created in the order their first row appears.
std::vector<RestoreGroup> group_rows(std::vector<RestoreRow>& rows,
                                     const QSet<QString>& open_identities) {
    std::vector<RestoreGroup> groups;
    QHash<QString, int> by_key;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        RestoreRow& row = rows[i];
        // The folder is the path before the separator that precedes the file name; max keeps a
        // name_from of 0 from going negative.
        const QStringView folder = QStringView(row.path).left(std::max(0, row.name_from - 1));
        // <DAW folder>/<project stem>/<identity>: the same project in the
        // current and the legacy store folder is one project.
        qsizetype cut[3] = {-1, -1, -1};
        // Walks back over up to three separators. For ".../FL/Song/0A1B2C3D4E" cut[0] lands before
        // the identity, cut[1] before "Song" and cut[2] before "FL".
        qsizetype at = folder.size();
        for (int k = 0; k < 3 && at > 0; ++k) {
            --at;
            while (at >= 0 && !is_separator(folder[at])) --at;
            cut[k] = at;
        }
        QStringView identity, stem, daw;
        if (cut[0] >= 0) identity = folder.mid(cut[0] + 1);
        if (cut[1] >= 0 && cut[0] >= 0) stem = folder.mid(cut[1] + 1, cut[0] - cut[1] - 1);
        if (cut[2] >= 0 && cut[1] >= 0) daw = folder.mid(cut[2] + 1, cut[1] - cut[2] - 1);
        const bool in_layout = looks_like_identity(identity) && !stem.isEmpty() && !daw.isEmpty();
        // In the layout the key starts at the DAW folder, leaving out the store root, so copies
        // under two roots join one group; any other folder is its own group, keyed by its full
        // path.
        const QString key = in_layout ? folder.mid(cut[2] + 1).toString() : folder.toString();
        auto it = by_key.find(key);
        if (it == by_key.end()) {
            RestoreGroup group;
            if (in_layout) {
                group.title = stem.toString();
                group.daw = daw.toString();
                group.identity = identity.toString();
            } else {
                // Outside the layout the title is the folder's last part, or the whole folder when
                // it has no separator.
                group.title = cut[0] >= 0 ? identity.toString() : folder.toString();
            }
            group.folder = folder.toString();
            // Only projects in the layout have an identity that can be matched against the open
            // ones.
            group.open = in_layout && open_identities.contains(group.identity);
            it = by_key.insert(key, static_cast<int>(groups.size()));
            groups.push_back(std::move(group));
        }
        RestoreGroup& group = groups[static_cast<std::size_t>(*it)];
        group.rows.push_back(static_cast<int>(i));
        group.bytes += row.size;
        // The group's source is the first known, non-empty source among its rows in row order.
        if (group.source.isEmpty() && row.source_known) group.source = row.source;
    }
    // The projects open now first; each part keeps the order of its newest copy.
    std::stable_partition(groups.begin(), groups.end(),
                          [](const RestoreGroup& g) { return g.open; });
    for (std::size_t g = 0; g < groups.size(); ++g) {
        RestoreGroup& group = groups[g];
        // Group indices are written only now, since the partition moved the groups.
        for (int r : group.rows) rows[static_cast<std::size_t>(r)].group = static_cast<int>(g);
        // A project is found by its title, its DAW and the file name of its source; the key is
        // folded once here, not on every search.
        QString key = group.title + QLatin1Char(' ') + group.daw;
        if (!group.source.isEmpty())
            key += QLatin1Char(' ') + to_qstring(to_path(group.source).filename());
        group.search_key = search_fold(key);
    }
    return groups;
}

// ---------------------------------------------------------------------------
// The model. Internal ids: 0 for a project row, its visible position + 1
// for the copies beneath it.

RestoreListModel::RestoreListModel(QObject* parent) : QAbstractItemModel(parent) {}

// Replaces everything in one model reset; any current filter is applied to the new rows.
void RestoreListModel::set_rows(std::vector<RestoreRow> rows, std::vector<RestoreGroup> groups) {
    beginResetModel();
    rows_ = std::move(rows);
    groups_ = std::move(groups);
    rebuild_visible(false);
    endResetModel();
}

void RestoreListModel::clear() {
    set_rows({}, {});
}

void RestoreListModel::set_filter(const QString& text) {
    // Trimmed and composed to NFC before folding, so decomposed and precomposed input fold alike;
    // a text that folds to the current filter changes nothing.
    const QString folded = search_fold(text.trimmed().normalized(QString::NormalizationForm_C));
    if (folded == filter_) return;
    // Typing on only narrows what is shown: the rows shown are the only
    // ones left to look at.
    const bool narrower = !filter_.isEmpty() && folded.contains(filter_);
    beginResetModel();
    filter_ = folded;
    rebuild_visible(narrower);
    endResetModel();
}

// With `narrower`, the previous visible list supplies the candidates; otherwise every group's rows
// do. Groups left with no rows are dropped and visible_count_ counts the copies shown.
void RestoreListModel::rebuild_visible(bool narrower) {
    std::vector<Visible> previous;
    if (narrower) previous = std::move(visible_);
    visible_.clear();
    visible_count_ = 0;
    const std::u16string filter = filter_.toStdU16String();
    const auto consider = [&](int g, const std::vector<int>& candidates) {
        const RestoreGroup& group = groups_[static_cast<std::size_t>(g)];
        Visible v;
        v.group = g;
        // A group whose key matches shows all its copies; otherwise only copies whose file name
        // matches, folded on the fly.
        if (filter_.isEmpty() || group.search_key.contains(filter_)) {
            v.rows = group.rows;
        } else {
            for (int r : candidates) {
                const RestoreRow& row = rows_[static_cast<std::size_t>(r)];
                if (folded_contains(QStringView(row.path).mid(row.name_from), filter))
                    v.rows.push_back(r);
            }
        }
        if (v.rows.empty()) return;
        visible_count_ += static_cast<int>(v.rows.size());
        visible_.push_back(std::move(v));
    };
    if (narrower) {
        for (const Visible& v : previous) consider(v.group, v.rows);
    } else {
        for (std::size_t g = 0; g < groups_.size(); ++g)
            consider(static_cast<int>(g), groups_[g].rows);
    }
}

// Stores a copy's sidecar facts; marks are only ever added, never cleared. Returns the group index
// when this source is the group's first, so the caller can redraw it, and -1 otherwise.
int RestoreListModel::set_sidecar(int row, const QString& source, std::uint8_t marks) {
    RestoreRow& r = rows_[static_cast<std::size_t>(row)];
    r.source = source;
    r.source_known = true;
    r.marks |= marks;
    if (source.isEmpty() || r.group < 0) return -1;
    RestoreGroup& group = groups_[static_cast<std::size_t>(r.group)];
    if (!group.source.isEmpty()) return -1;
    group.source = source;
    // The new file name becomes searchable, but the visible list is not rebuilt here.
    group.search_key += QLatin1Char(' ') + search_fold(to_qstring(to_path(source).filename()));
    return r.group;
}

// Changes only the flag the group's row shows; groups are not reordered.
void RestoreListModel::set_group_open(int group, bool open) {
    groups_[static_cast<std::size_t>(group)].open = open;
}

// Project rows, with internal id 0, have no copy and give -1; for a copy the id less one is its
// visible group.
int RestoreListModel::row_of(const QModelIndex& index) const {
    if (!index.isValid() || index.internalId() == 0) return -1;
    const Visible& v = visible_[index.internalId() - 1];
    return v.rows[static_cast<std::size_t>(index.row())];
}

int RestoreListModel::group_of(const QModelIndex& index) const {
    if (!index.isValid()) return -1;
    // A project row's own row number is its position in the visible list; a copy's comes from its
    // internal id.
    const std::size_t at =
        index.internalId() == 0 ? static_cast<std::size_t>(index.row()) : index.internalId() - 1;
    return visible_[at].group;
}

// `n` counts copies across visible groups in order: with groups showing 3 and 5 copies, n = 4 is
// row 1 of the second group. Past the last copy gives an invalid index.
QModelIndex RestoreListModel::copy_index(int n) const {
    if (n < 0) return {};
    for (std::size_t g = 0; g < visible_.size(); ++g) {
        const int size = static_cast<int>(visible_[g].rows.size());
        if (n < size) return createIndex(n, 0, static_cast<quintptr>(g + 1));
        n -= size;
    }
    return {};
}

// An invalid index when the row does not exist, its group is hidden, or the filter hides the row
// within its group.
QModelIndex RestoreListModel::index_of_row(int row) const {
    if (row < 0 || static_cast<std::size_t>(row) >= rows_.size()) return {};
    const int group = rows_[static_cast<std::size_t>(row)].group;
    for (std::size_t g = 0; g < visible_.size(); ++g) {
        if (visible_[g].group != group) continue;
        const auto& rows = visible_[g].rows;
        const auto it = std::find(rows.begin(), rows.end(), row);
        if (it == rows.end()) return {};
        return createIndex(static_cast<int>(it - rows.begin()), 0, static_cast<quintptr>(g + 1));
    }
    return {};
}

QModelIndex RestoreListModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column < 0 || column >= COLUMN_COUNT) return {};
    if (!parent.isValid()) {
        if (static_cast<std::size_t>(row) >= visible_.size()) return {};
        return createIndex(row, column, quintptr{0});
    }
    // Only a project row of column 0 can be a parent, and the row must be inside that group's
    // visible copies.
    if (parent.internalId() != 0 || parent.row() < 0 ||
        static_cast<std::size_t>(parent.row()) >= visible_.size())
        return {};
    if (static_cast<std::size_t>(row) >=
        visible_[static_cast<std::size_t>(parent.row())].rows.size())
        return {};
    return createIndex(row, column, static_cast<quintptr>(parent.row() + 1));
}

QModelIndex RestoreListModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || child.internalId() == 0) return {};
    return createIndex(static_cast<int>(child.internalId() - 1), 0, quintptr{0});
}

int RestoreListModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return static_cast<int>(visible_.size());
    // Copy rows and columns other than 0 have no children.
    if (parent.internalId() != 0 || parent.column() != 0) return 0;
    return static_cast<int>(visible_[static_cast<std::size_t>(parent.row())].rows.size());
}

int RestoreListModel::columnCount(const QModelIndex&) const {
    return COLUMN_COUNT;
}

Qt::ItemFlags RestoreListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Telling the view copies have no children spares it asking for them.
    if (index.internalId() != 0) f |= Qt::ItemNeverHasChildren;
    return f;
}

QVariant RestoreListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
        case COPY_COLUMN:
            return QStringLiteral("Project và bản sao");
        case SIZE_COLUMN:
            return QStringLiteral("Kích thước");
        case KIND_COLUMN:
            return QStringLiteral("Loại");
        default:
            return {};
    }
}

QVariant RestoreListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    if (index.internalId() == 0) {
        const Visible& v = visible_[static_cast<std::size_t>(index.row())];
        return group_data(groups_[static_cast<std::size_t>(v.group)],
                          static_cast<int>(v.rows.size()), index.column(), role);
    }
    // Internal id 0 is a project row; any other is a copy.
    return copy_data(rows_[static_cast<std::size_t>(row_of(index))], index.column(), role);
}

namespace {
// Kept at namespace scope because shown_source returns references to them.
const QString kUnknownSource = QStringLiteral("Không rõ file gốc");
const QString kPending = QStringLiteral("…");
}  // namespace

// Copies with no source read yet show the pending mark; read ones with none show the
// unknown-source text. GROUP_ROLE tells project rows from copies.
QVariant RestoreListModel::copy_data(const RestoreRow& row, int column, int role) const {
    const auto shown_source = [&]() -> const QString& {
        if (!row.source_known) return kPending;
        return row.source.isEmpty() ? kUnknownSource : row.source;
    };
    switch (role) {
        case Qt::DisplayRole:
            switch (column) {
                case COPY_COLUMN:
                    // Two lines: time and file name, then the source.
                    return QStringLiteral("%1  |  %2\nGốc: %3")
                        .arg(restore_list_time(row.saved_at_ns),
                             QStringView(row.path).mid(row.name_from), shown_source());
                case SIZE_COLUMN:
                    return copy_size_text(row.size);
                case KIND_COLUMN:
                    return copy_kind_text(row.marks);
            }
            return {};
        case Qt::ToolTipRole:
            // The kind column's tooltip explains the label; every other column gives the full path
            // and source.
            if (column == KIND_COLUMN && row.marks != 0) return kind_tooltip(row.marks);
            return QStringLiteral("%1\nGốc: %2").arg(row.path, shown_source());
        case Qt::TextAlignmentRole:
            if (column == SIZE_COLUMN)
                return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
            return {};
        case Qt::FontRole:
            if (column == KIND_COLUMN && (row.marks & COPY_FINAL)) {
                QFont bold;
                bold.setBold(true);
                return bold;
            }
            return {};
        case PATH_ROLE:
            return row.path;
        case GROUP_ROLE:
            return false;
        default:
            return {};
    }
}

QVariant RestoreListModel::group_data(const RestoreGroup& group, int visible_rows, int column,
                                      int role) const {
    // The count reads "12 bản sao" when all copies show, and "3/12 bản sao" when the filter leaves
    // 3 of 12.
    const int total = static_cast<int>(group.rows.size());
    switch (role) {
        case Qt::DisplayRole:
            switch (column) {
                case COPY_COLUMN: {
                    QString first = group.title;
                    if (!group.daw.isEmpty()) first += QStringLiteral("  ·  ") + group.daw;
                    first += QStringLiteral("  ·  ") +
                             (visible_rows == total
                                  ? QStringLiteral("%1 bản sao").arg(total)
                                  : QStringLiteral("%1/%2 bản sao").arg(visible_rows).arg(total));
                    // The second line is the project file once a source is known, else the group's
                    // folder.
                    const QString second = group.source.isEmpty()
                                               ? QStringLiteral("Thư mục: ") + group.folder
                                               : QStringLiteral("Project: ") + group.source;
                    return first + QLatin1Char('\n') + second;
                }
                case SIZE_COLUMN:
                    return copy_size_text(group.bytes);
                case KIND_COLUMN:
                    return group.open ? QStringLiteral("Đang mở") : QString();
            }
            return {};
        case Qt::ToolTipRole:
            if (column == KIND_COLUMN && group.open)
                return QStringLiteral("Project này đang mở trong DAW.");
            return group.source.isEmpty() ? group.folder : group.source;
        case Qt::TextAlignmentRole:
            if (column == SIZE_COLUMN)
                return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
            return {};
        case Qt::FontRole: {
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        case PATH_ROLE:
            // A project row has no path, so code reading PATH_ROLE finds no copy there.
            return QString();
        case GROUP_ROLE:
            return true;
        default:
            return {};
    }
}

// ---------------------------------------------------------------------------
// The view

RestoreList::RestoreList(QWidget* parent) : QTreeView(parent), model_(new RestoreListModel(this)) {
    setModel(model_);
    // Every row is two lines: the view needs to measure only one of them,
    // which keeps a hundred thousand rows cheap to lay out.
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Copy names and source paths can be longer than the list is wide: keep
    // both ends visible, the full text is the entry's tooltip.
    setTextElideMode(Qt::ElideMiddle);
    // Without this the rows grow past the list and scroll sideways instead
    // of being shortened.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWordWrap(false);
    setMinimumHeight(120);
    setTabKeyNavigation(false);
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(RestoreListModel::COPY_COLUMN, QHeaderView::Stretch);
    // Sized from the longest texts these columns show, never by measuring
    // every row.
    const QFontMetrics fm(font());
    header()->setSectionResizeMode(RestoreListModel::SIZE_COLUMN, QHeaderView::Fixed);
    header()->setSectionResizeMode(RestoreListModel::KIND_COLUMN, QHeaderView::Fixed);
    header()->resizeSection(RestoreListModel::SIZE_COLUMN,
                            fm.horizontalAdvance(QStringLiteral("Kích thước")) + 28);
    header()->resizeSection(RestoreListModel::KIND_COLUMN,
                            fm.horizontalAdvance(QStringLiteral("Bản an toàn")) + 28);
}

// `n` counts copies as copy_index does; a number with no copy clears both selection and current
// entry.
void RestoreList::setCurrentRow(int n) {
    const QModelIndex index = model_->copy_index(n);
    if (!index.isValid()) {
        selectionModel()->clear();
        setCurrentIndex(QModelIndex());
        return;
    }
    scrollTo(index);
    setCurrentIndex(index);
}

void RestoreList::keyPressEvent(QKeyEvent* event) {
    // Only plain Enter is taken; with a modifier the key goes to the tree view as usual.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        event->modifiers() == Qt::NoModifier) {
        const QModelIndex current = currentIndex();
        if (current.isValid()) {
            if (model_->row_of(current) >= 0) {
                emit copy_activated();
            } else {
                // Expansion belongs to the index in column 0, whichever column is current.
                const QModelIndex first = current.siblingAtColumn(0);
                setExpanded(first, !isExpanded(first));
            }
        }
        // Never the dialog's: Enter in the list is about the list.
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

void RestoreList::mouseDoubleClickEvent(QMouseEvent* event) {
    const QModelIndex at = indexAt(event->position().toPoint());
    // Only a left double-click on a copy restores; on a project row it goes to the tree view's own
    // handling.
    if (event->button() == Qt::LeftButton && model_->row_of(at) >= 0) {
        setCurrentIndex(at);
        emit copy_activated();
        event->accept();
        return;
    }
    QTreeView::mouseDoubleClickEvent(event);
}

}  // namespace nolu::ui
