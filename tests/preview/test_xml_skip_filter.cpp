// The byte filter in front of the Live reader's parser: named subtrees go,
// every other byte stays, however the text is cut into slices.
#include <gtest/gtest.h>

#include "preview/xml_skip_filter.h"

namespace nolu::preview::detail {
namespace {

// Feeds a fresh filter the text in slices of `slice` bytes. Notes, Buffer and FloatEvent subtrees
// go whole, while Eq8 keeps its tag but loses its contents, as the Eq8 case shows.
std::string filtered(const std::string& text, std::size_t slice) {
    XmlSkipFilter filter({"Notes", "Buffer", "FloatEvent"}, {"Eq8"});
    QByteArray out;
    for (std::size_t at = 0; at < text.size(); at += slice) {
        const std::string_view part = std::string_view(text).substr(at, slice);
        // Marks the slice that reaches the end. For example, with 10 bytes in slices of 4, the
        // feeds start at 0, 4 and 8, and only the feed at 8 passes true, since 8 + 4 >= 10.
        filter.feed(part, at + slice >= text.size(), out);
    }
    return out.toStdString();
}

// The text with the blanks between tags taken out: a slice's end may leave
// some of them in, which the parser passes by.
std::string without_separators(std::string text) {
    std::string out;
    std::size_t blank_from = std::string::npos;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        // A run of blanks is held back only when it starts right after '>'; blanks elsewhere, such
        // as inside text, pass through at once.
        if (blank && blank_from == std::string::npos && i > 0 && text[i - 1] == '>') blank_from = i;
        if (blank && blank_from != std::string::npos) continue;
        // A held run is put back when text rather than a tag follows it. For "<A> a b </A>", the
        // blank after '>' precedes 'a' and stays, while "<A>\n<B/>" loses its newline.
        if (blank_from != std::string::npos && c != '<')
            out.append(text, blank_from, i - blank_from);
        blank_from = std::string::npos;
        out += c;
    }
    // Blanks left at the very end follow no tag, so they are kept.
    if (blank_from != std::string::npos) out.append(text, blank_from, std::string::npos);
    return out;
}

TEST(XmlSkipFilter, DropsNamedSubtreesWhereverTheSlicesEnd) {
    const std::pair<std::string, std::string> cases[] = {
        {"<A><Notes><B/></Notes><C/></A>", "<A><C/></A>"},
        {"<A><Notes/><Notes />x<Notes a='1'/></A>", "<A>x</A>"},
        {"<A><Notes><Notes><Notes/></Notes><X/></Notes><Y/></A>", "<A><Y/></A>"},
        {"<A><Buffer v=\"a > b\" w='c /> d'>00FF<Z/></Buffer><B/></A>", "<A><B/></A>"},
        {"<A><Buffer\n\tv=\"1\"\n/><B/></A>", "<A><B/></A>"},
        {"<A><Notes>a</Notes\n><B/></A>", "<A><B/></A>"},
        {"<A><Notes2/><NotesX>t</NotesX><Note/><Buffered/><FloatEvents/></A>",
         "<A><Notes2/><NotesX>t</NotesX><Note/><Buffered/><FloatEvents/></A>"},
        {"<A><Notes><Notes2><Buffer/></Notes2></Notes>"
         "<FloatEvent T=\"1\" V=\"2\"/></A>",
         "<A></A>"},
        {"<?xml version=\"1.0\"?><!-- c --><A>&lt;Notes&gt;</A>",
         "<?xml version=\"1.0\"?><!-- c --><A>&lt;Notes&gt;</A>"},
        {"<A>text <B/> tail", "<A>text <B/> tail"},
        {"<A>\n\t<B v=\"x > y\" w=\"  \">\r\n  </B>\n</A>", "<A><B v=\"x > y\" w=\"  \"></B></A>"},
        {"<A>\n\t<Notes>\n</Notes>\n\t<B/> \n</A>", "<A><B/></A>"},
        {"<A> a b </A>", "<A> a b </A>"},
        {"<A><Eq8 Id=\"1\"><On><Manual Value=\"true\"/></On></Eq8><Eq8/><Eq80/></A>",
         "<A><Eq8/><Eq8/><Eq80/></A>"},
        {"<A><Notes>never closed", "<A>"},
        {"<Notes", "<Notes"},
        {"<Note", "<Note"},
        {"<", "<"},
    };
    for (const auto& [text, expected] : cases) {
        // With the whole text in one slice, no slice end can leave blanks behind, so the output
        // must match exactly.
        ASSERT_EQ(filtered(text, text.size()), expected) << text;
        for (std::size_t slice = 1; slice < text.size(); ++slice)
            ASSERT_EQ(without_separators(filtered(text, slice)), expected)
                << text << " in slices of " << slice;
    }
}

}  // namespace
}  // namespace nolu::preview::detail
