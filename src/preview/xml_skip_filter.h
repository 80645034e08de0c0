#pragma once
// Drops whole elements, by name, from XML as it streams past, and the blanks
// between tags; every other byte stays as it was. The Live reader puts it between the inflater and
// the XML parser: most of a large set is what no preview reads (notes,
// automation points, plug-in states in hex), and the parser's time is the
// preview's cost.

#include <QByteArray>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nolu::preview::detail {

// It only looks at '<' and at the name after it: in well-formed XML a '<'
// never stands inside an attribute value, so the next '<' always opens
// markup. On text that is not well-formed (or a name hidden in a comment)
// the output is some other text, which the parser then refuses or reads;
// either way the work stays linear and the memory a few bytes.
class XmlSkipFilter {
  public:
    // `skipped`: elements dropped whole. `hollowed`: elements kept as an
    // empty element of the same name, without attributes or content.
    explicit XmlSkipFilter(const std::vector<std::string_view>& skipped,
                           const std::vector<std::string_view>& hollowed = {});

    // Appends to `out` what is kept of `in`. A '<' and the first bytes of
    // the name after it may be held back until the next call; `final`
    // says no more text follows.
    void feed(std::string_view in, bool final, QByteArray& out);

  private:
    enum class State { text, skip_start_tag, skip_body, skip_end_tag };

    int skipped_at(std::string_view data, std::size_t at, bool final) const;
    void run(std::string_view data, bool final, QByteArray& out);
    void open_tag(std::size_t after_name, std::size_t& pos);
    void keep_run(std::string_view data, std::size_t pos, std::size_t lt, QByteArray& out);

    std::vector<std::string_view> names_;
    std::vector<bool> hollow_;
    // The names by their first byte: most '<' in a set open an element no
    // name begins like, and are passed after one look-up.
    std::array<std::vector<std::uint8_t>, 256> by_first_;
    std::size_t longest_ = 0;
    State state_ = State::text;
    std::size_t skipped_ = 0;  // which name is being skipped
    std::uint64_t depth_ = 0;  // open elements of that name
    char quote_ = 0;
    char last_ = 0;           // last non-blank byte of a skipped start tag
    bool after_tag_ = false;  // a skipped element has just ended
    std::string held_;        // a '<' and the first bytes of its name, cut by a slice's end
};

}  // namespace nolu::preview::detail
