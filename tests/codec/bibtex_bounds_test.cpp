// What a BibTeX file may make the reader build is bounded before btparse
// sees it, and accents are read in one pass however deeply they nest.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/bibtex_reader.hpp"
#include "codec/bibtex_scan.hpp"
#include "codec/bibtex_text.hpp"

namespace tenvar::codec {
namespace bibtex_bounds_test {

// "@string{a = ...}" with `macro` characters, then one entry whose title
// pastes it `times` times, joined with #, on line 3.
std::string Pasted(std::size_t macro, std::size_t times, const std::string& macro_name = "a") {
    // The title always says "a", even when the macro is defined under another name. Defining it as
    // "A" therefore tests that macro names match whatever their case.
    std::string file = "@string{" + macro_name + " = \"" + std::string(macro, 'x') + "\"}\n@misc{k,\n  title = a";
    // Counts from 1 because the title already has its first part: `times` parts need one "#"
    // fewer.
    for (std::size_t i = 1; i < times; ++i) file += " # a";
    return file + "\n}\n";
}

// b is a pasted twice (120,002 bytes), pasted `times` times into a title on line 4.
std::string MadeOfMacros(std::size_t times) {
    std::string file = "@string{a = \"" + std::string(60'000, 'x') + "\"}\n@string{b = a # a}\n@misc{k,\n  title = b";
    for (std::size_t i = 1; i < times; ++i) file += " # b";
    return file + "\n}\n";
}

// The field's own braces count as one level, so depth - 1 pairs go inside them. A depth of 0 would
// wrap around.
std::string Nested(std::size_t depth) {
    return "@misc{k,\n  title = {" + std::string(depth - 1, '{') + "x" + std::string(depth - 1, '}') + "}\n}\n";
}

TEST(BibtexBounds, FieldsAreMeasuredWithTheirMacrosBeforeTheParserSeesThem) {
    struct Case {
        const char* what;
        std::string file;
        const char* error;  // empty: read
    };
    // Within the file's bound, but past it in all: five titles of 4,000,000 bytes each.
    std::string five = "@string{a = \"" + std::string(200'000, 'x') + "\"}\n";
    for (int i = 0; i < 5; ++i) {
        five += "@misc{k" + std::to_string(i) + ",\n  title = a";
        for (int k = 1; k < 20; ++k) five += " # a";
        five += "\n}\n";
    }
    // With a macro of 250,000 bytes, 16 parts make 4,000,000 and fit into 4,194,304, while 17 make
    // 4,250,000 and do not. 17,180 parts make 4,295,000,000, which a 32-bit sum would wrap to
    // 32,704 and let through. With b at 120,002 bytes, 34 parts make 4,080,068 and 36 make
    // 4,320,072.
    const Case cases[] = {
        {"a 32-bit sum's worth of one macro", Pasted(250'000, 17'180),
         "line 3: field too long: at most 4194304 bytes once @string macros are pasted in"},
        {"more parts than a field may join", Pasted(1, 1001),
         "line 3: more than 1000 parts joined with \"#\" in one field"},
        {"as many parts as a field may join", Pasted(1, 1000), ""},
        {"just past the field's bound", Pasted(250'000, 17),
         "line 3: field too long: at most 4194304 bytes once @string macros are pasted in"},
        {"within the field's bound", Pasted(250'000, 16), ""},
        {"a macro defined in capitals", Pasted(250'000, 17, "A"),
         "line 3: field too long: at most 4194304 bytes once @string macros are pasted in"},
        {"a macro made of macros", MadeOfMacros(36), "line 4: field too long"},
        {"a macro made of macros within the bound", MadeOfMacros(34), ""},
        {"fields past the file's bound in all", five,
         "line 15: fields too long: at most 16777216 bytes in one file once @string macros are pasted in"},
        {"an undefined macro is empty", "@misc{k, title = nothing # {x}}", ""},
        {"braces nested as deep as they may", Nested(64), ""},
        {"braces nested deeper", Nested(65), "line 2: braces nested more than 64 deep"},
        {"accents nested deeper", "@misc{k,\n title = {" + std::string(100'000, '{') + "}}", "line 2: braces nested"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto read = ReadBibtex(c.file);
        if (c.error[0] == '\0') {
            EXPECT_TRUE(read.has_value()) << read.error().text;
            continue;
        }
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().kind, Error::Kind::kInvalidInput);
        // Only the start of the message is compared, so a case may give just the line and the
        // first words.
        EXPECT_EQ(read.error().text.rfind(c.error, 0), 0u) << read.error().text;
    }
}

TEST(BibtexBounds, TheParserIsToldOfEachEntryBeforeItReadsIt) {
    std::vector<std::size_t> lines;
    auto read = ReadBibtex("@string{a = {x}}\n@comment{skipped}\n\n@misc{k, title = a}\n@misc{j, title = {y}}",
                           [&](std::size_t line) { lines.push_back(line); });
    ASSERT_TRUE(read.has_value()) << read.error().text;
    EXPECT_EQ(lines, (std::vector<std::size_t>{1, 4, 5}));
    lines.clear();
    EXPECT_FALSE(ReadBibtex(Pasted(250'000, 17), [&](std::size_t line) { lines.push_back(line); }).has_value());
    EXPECT_TRUE(lines.empty()) << "the parser saw a file past its bounds";
}

TEST(TexToText, NestedAccentsReadAsTheyAlwaysHave) {
    struct Case {
        const char* tex;
        const char* text;
    };
    // The outer accent's mark goes first; a precomposed letter where the
    // innermost base is one.
    const Case cases[] = {
        {R"(\'{\'{x}})", "x\xCC\x81\xCC\x81"},
        {R"(\'{\d{e}})", "\xC3\xA9\xCC\xA3"},
        {R"(\'{\d{x}})", "x\xCC\x81\xCC\xA3"},
        {R"(\'{a\'{b}})",
         "\xC3\xA1"
         "b\xCC\x81"},
        {R"(\v{\'{}})", "'\xCC\x8C"},
        {R"(\'{\c{c}x})", "\xC3\xA7\xCC\x81x"},
        {R"(\'{\'{x})", "x\xCC\x81\xCC\x81"},
        {R"(\'{a\}b})", "\xC3\xA1\\b"},
        {R"(\'{\'{\'{e}}})", "\xC3\xA9\xCC\x81\xCC\x81"},
        {R"({\"{\u{\i}}})", "\xC4\xB1\xCC\x88\xCC\x86"},
        {R"(\'{\emph{e}})", "\xC3\xA9"},
        {R"(\^{\'{\`{o}}}s)", "\xC3\xB2\xCC\x82\xCC\x81s"},
        {R"(\'{x}\'{})", "x\xCC\x81'"},
        {R"(\={\'{\ss}})", "\xC3\x9F\xCC\x84\xCC\x81"},
    };
    // For example, \'{\d{e}} becomes an e with an acute as one letter, followed by the dot below
    // as a combining mark.
    for (const Case& c : cases) EXPECT_EQ(TexToText(c.tex), c.text) << c.tex;
}

TEST(TexToText, AccentsNestedADeepAsAFileAllowsAreReadInOnePass) {
    // TexToText is called directly, so the limit of 64 that ReadBibtex puts on braces does not
    // apply. At this depth a call per level could exhaust the stack, and reading each group again
    // for every level would take quadratic time.
    constexpr std::size_t kDepth = 100'000;
    std::string acute;
    for (std::size_t i = 0; i < kDepth; ++i) acute += "\xCC\x81";
    std::string nested;
    // Each level opens two braces, the group's and the accent's, so closing them all takes 2 *
    // kDepth.
    for (std::size_t i = 0; i < kDepth; ++i) nested += "{\\'{";
    // No single letter stands for x with an acute, so all 100,000 marks stay as combining
    // characters after it.
    EXPECT_EQ(TexToText(nested + "x" + std::string(2 * kDepth, '}')), "x" + acute);
    // Never closed: each group runs to the end of the value.
    EXPECT_EQ(TexToText(nested + "x"), "x" + acute);
    std::string side_by_side;
    // The same number of accents without nesting: each must join its own e and leave nothing for
    // the next.
    for (std::size_t i = 0; i < kDepth; ++i) side_by_side += "\\'{e}";
    std::string acutes;
    for (std::size_t i = 0; i < kDepth; ++i) acutes += "\xC3\xA9";
    EXPECT_EQ(TexToText(side_by_side), acutes);
}

}  // namespace bibtex_bounds_test
}  // namespace tenvar::codec
