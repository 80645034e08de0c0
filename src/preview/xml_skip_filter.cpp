/*
 * Removes named elements from XML that arrives in slices, copying every other byte to `out`.
 * `feed` joins any bytes held from the last slice to the new input and hands them to `run`, a
 * state machine over `state_`. In text it copies up to each '<' and asks `skipped_at` whether a
 * listed name follows. On a match it passes over the start tag (tracking quotes), the body
 * (counting nested same-name tags in `depth_`) and the end tag. Bytes cut by a slice's end wait in
 * `held_`.
 */
#include "preview/xml_skip_filter.h"

#include <algorithm>
#include <cstring>

namespace nolu::preview::detail {
namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A name matches only when one of these follows it, so a name "Note" does not match "<Notes>".
bool ends_name(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '/' || c == '>';
}

}  // namespace

XmlSkipFilter::XmlSkipFilter(const std::vector<std::string_view>& skipped,
                             const std::vector<std::string_view>& hollowed) {
    // Skipped names come first, then hollowed ones, so `names_[i]` and `hollow_[i]` stay paired. A
    // name in both lists is found as skipped, since `by_first_` keeps index order.
    for (const auto* list : {&skipped, &hollowed})
        for (std::string_view n : *list) {
            names_.push_back(n);
            hollow_.push_back(list == &hollowed);
            longest_ = std::max(longest_, n.size());
        }
    // Indexes are stored in one byte, so only the first 256 names are looked up; empty names never
    // are.
    for (std::size_t i = 0; i < names_.size() && i < 256; ++i)
        if (!names_[i].empty())
            by_first_[static_cast<unsigned char>(names_[i][0])].push_back(
                static_cast<std::uint8_t>(i));
}

void XmlSkipFilter::feed(std::string_view in, bool final, QByteArray& out) {
    // With nothing held, the caller's bytes are scanned in place, without a copy.
    if (held_.empty()) return run(in, final, out);
    held_.append(in);
    std::string work;
    // The swap empties `held_`, so `run` can refill it while reading `work`.
    work.swap(held_);
    run(work, final, out);
}

// Which name follows '<' at `at`, when enough bytes are there to tell; -1 for
// none, -2 when more bytes are needed.
int XmlSkipFilter::skipped_at(std::string_view data, std::size_t at, bool final) const {
    const std::size_t available = data.size() - at;
    if (available == 0) return final ? -1 : -2;
    for (const std::uint8_t i : by_first_[static_cast<unsigned char>(data[at])]) {
        const std::string_view name = names_[i];
        // The name needs one byte after it, for `ends_name` to check.
        if (available < name.size() + 1) continue;
        if (data.compare(at, name.size(), name) == 0 && ends_name(data[at + name.size()]))
            return static_cast<int>(i);
    }
    // Example: with a longest name of 6 bytes and 3 bytes after '<', a listed name could still
    // follow, so the caller holds the bytes until more arrive.
    if (!final && available < longest_ + 1) return -2;
    return -1;
}

// Text from `pos` up to the '<' at `lt`, without the blanks that only
// separate two tags. Those follow the run's last '>' (a '>' inside an
// attribute value always has its tag's own '>' after it, and no '<' can
// stand between), or the end of a skipped element; indentation is most of
// the text left once the bulk is skipped, and every blank run would be one
// more token for the parser.
void XmlSkipFilter::keep_run(std::string_view data, std::size_t pos, std::size_t lt,
                             QByteArray& out) {
    std::size_t tail = lt;
    while (tail > pos && is_blank(data[tail - 1])) --tail;
    // Blanks after a '>' or after a skipped element; anything else before
    // them is text, which keeps them.
    const bool separates = tail > pos ? data[tail - 1] == '>' : after_tag_;
    // `after_tag_` only describes the run that directly follows a skipped element.
    after_tag_ = false;
    out.append(data.data() + pos, static_cast<qsizetype>((separates ? tail : lt) - pos));
}

void XmlSkipFilter::open_tag(std::size_t after_name, std::size_t& pos) {
    state_ = State::skip_start_tag;
    // Quote and last byte start fresh for each start tag, and the tag's name is passed over.
    quote_ = 0;
    last_ = 0;
    pos = after_name;
}

void XmlSkipFilter::run(std::string_view data, bool final, QByteArray& out) {
    std::size_t pos = 0;
    const std::size_t n = data.size();
    while (pos < n) {
        switch (state_) {
            case State::text: {
                const void* hit = std::memchr(data.data() + pos, '<', n - pos);
                if (!hit) {
                    out.append(data.data() + pos, static_cast<qsizetype>(n - pos));
                    // This run kept its trailing blanks, so blanks opening the next slice are text
                    // and are kept too.
                    after_tag_ = false;
                    return;
                }
                const std::size_t lt = static_cast<const char*>(hit) - data.data();
                keep_run(data, pos, lt, out);
                const int which = skipped_at(data, lt + 1, final);
                if (which == -2) {
                    // Text before the '<' is already out; the next `feed` starts again at this
                    // '<'.
                    held_.assign(data.substr(lt));
                    return;
                }
                if (which < 0) {
                    out.append('<');
                    pos = lt + 1;
                    break;
                }
                skipped_ = static_cast<std::size_t>(which);
                depth_ = 1;
                // Example: a hollowed "Notes" is written as "<Notes/>", and the original element
                // is then skipped like any other.
                if (hollow_[skipped_]) {
                    out.append('<');
                    out.append(names_[skipped_].data(),
                               static_cast<qsizetype>(names_[skipped_].size()));
                    out.append("/>");
                }
                open_tag(lt + 1 + names_[skipped_].size(), pos);
                break;
            }
            case State::skip_start_tag: {
                for (; pos < n; ++pos) {
                    const char c = data[pos];
                    // `quote_` survives slice ends, so a '>' inside a value split across slices
                    // still cannot end the tag.
                    if (quote_) {
                        if (c == quote_) quote_ = 0;
                    } else if (c == '"' || c == '\'') {
                        quote_ = c;
                    } else if (c == '>') {
                        // A '/' before '>' closes the element at once, and `depth_` may reach 0.
                        if (last_ == '/') --depth_;
                        state_ = depth_ == 0 ? State::text : State::skip_body;
                        after_tag_ = depth_ == 0;
                        ++pos;
                        break;
                    } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
                        last_ = c;
                    }
                }
                break;
            }
            case State::skip_body: {
                const void* hit = std::memchr(data.data() + pos, '<', n - pos);
                // With no '<' left, the rest is skipped body and nothing need be held.
                if (!hit) return;
                const std::size_t lt = static_cast<const char*>(hit) - data.data();
                const std::string_view name = names_[skipped_];
                // "</" + name + one more byte tells an end tag from a longer name.
                if (!final && n - lt < name.size() + 3) {
                    held_.assign(data.substr(lt));
                    return;
                }
                const bool closing = lt + 1 < n && data[lt + 1] == '/';
                const std::size_t at = lt + (closing ? 2 : 1);
                // Only tags of the skipped name change `depth_`; any other '<' is passed over.
                if (n - at >= name.size() + 1 && data.compare(at, name.size(), name) == 0 &&
                    ends_name(data[at + name.size()])) {
                    if (closing) {
                        state_ = State::skip_end_tag;
                        pos = at + name.size();
                    } else {
                        ++depth_;
                        open_tag(at + name.size(), pos);
                    }
                } else {
                    pos = lt + 1;
                }
                break;
            }
            case State::skip_end_tag: {
                // An end tag holds no quoted values, so its first '>' ends it.
                const void* hit = std::memchr(data.data() + pos, '>', n - pos);
                if (!hit) return;
                pos = static_cast<const char*>(hit) - data.data() + 1;
                --depth_;
                state_ = depth_ == 0 ? State::text : State::skip_body;
                after_tag_ = depth_ == 0;
                break;
            }
        }
    }
}

}  // namespace nolu::preview::detail
