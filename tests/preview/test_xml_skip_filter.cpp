// The byte filter in front of the Live reader's parser: named subtrees go,
// every other byte stays, however the text is cut into slices.
#include <gtest/gtest.h>

#include "preview/xml_skip_filter.h"

namespace nolu::preview::detail {
namespace {

std::string filtered(const std::string& text, std::size_t slice) {
    XmlSkipFilter filter({"Notes", "Buffer", "FloatEvent"});
    QByteArray out;
    for (std::size_t at = 0; at < text.size(); at += slice) {
        const std::string_view part = std::string_view(text).substr(at, slice);
        filter.feed(part, at + slice >= text.size(), out);
    }
    return out.toStdString();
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
        {"<A><Notes>never closed", "<A>"},
        {"<Notes", "<Notes"},
        {"<Note", "<Note"},
        {"<", "<"},
    };
    for (const auto& [text, expected] : cases)
        for (std::size_t slice = 1; slice <= text.size(); ++slice)
            ASSERT_EQ(filtered(text, slice), expected) << text << " in slices of " << slice;
}

}  // namespace
}  // namespace nolu::preview::detail
