/*
 * Checks that author lists survive the trip through BibTeX, where the word "and" separates people.
 * The helpers take a written entry apart without using the reader under test: one cuts out the
 * author field, the other counts the people in it. The first test starts from an article's authors
 * text, writes an entry, counts its people and then reads all the entries back as one file. The
 * second starts from a foreign author field, reads it, exports the result and reads that export
 * again.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "codec/bibtex_reader.hpp"
#include "codec/bibtex_writer.hpp"

namespace tenvar::codec {
namespace bibtex_names_test {

// The value of an entry's author field, between its delimiting braces; empty
// when the entry has none.
std::string AuthorField(const std::string& entry) {
    // Matches the writer's exact layout of comma, line break and two spaces, so the same words
    // inside another field's value are unlikely to be taken for the field.
    const std::string start = ",\n  author = {";
    const std::size_t at = entry.find(start);
    if (at == std::string::npos) return "";
    // The opening brace is already part of the start text, hence depth 1. Braces count even after
    // a backslash, as they do for BibTeX itself.
    int depth = 1;
    for (std::size_t i = at + start.size(); i < entry.size(); ++i) {
        if (entry[i] == '{') ++depth;
        if (entry[i] == '}' && --depth == 0) return entry.substr(at + start.size(), i - at - start.size());
    }
    // A field that is never closed gives the same empty result as a missing one.
    return "";
}

// The number of people BibTeX reads in an author field: its words are cut
// at white space outside braces (a brace counts whatever stands before it),
// and every word that is "and", in any letter case, separates two people.
std::size_t BibtexPeople(const std::string& field) {
    // Starts with one empty word so that back() is valid from the first character on.
    std::vector<std::string> words(1);
    int depth = 0;
    for (char c : field) {
        if (c == '{') ++depth;
        if (c == '}') --depth;
        // White space inside braces falls through to the else branch and stays in the word, so
        // "{Rock AND Roll}" is a single word. A run of blanks at depth 0 adds just one new word.
        if (depth == 0 && (c == ' ' || c == '\t' || c == '\n')) {
            if (!words.back().empty()) words.emplace_back();
        } else {
            // The cast to unsigned char is needed because tolower is undefined for negative
            // values, which bytes of UTF-8 letters can be where char is signed.
            words.back() += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    // Separators are counted, not names: one "and" makes two people, and an empty field still
    // counts as one.
    std::size_t people = 1;
    for (const std::string& word : words) people += word == "and" ? 1 : 0;
    return people;
}

TEST(BibtexAuthors, EachTextIsWrittenAsItsPeopleAndReadBackTheSame) {
    struct Case {
        const char* authors;
        std::size_t people;
        const char* field;  // the exact author field where it matters
    };
    // A comma with one space separates people, but "Lee, Ann" stays one person. Texts that BibTeX
    // would split wrongly get outer braces, which hide the "and" or the commas from it.
    const Case cases[] = {
        {"Ann Lee, Bo Chen", 2, "Ann Lee and Bo Chen"},
        {"Ann Lee, Bo Chen, Cy van der Dee", 3, "Ann Lee and Bo Chen and Cy van der Dee"},
        {"Ann Lee; Bo Chen", 2, nullptr},
        {"Lee, Ann; Chen, Bo", 2, nullptr},
        {"Lee; Chen; Dee", 3, nullptr},
        {"Ann Lee and Bo Chen", 2, nullptr},
        {"Smith, J. and Müller, J.", 2, "Smith, J. and Müller, J."},
        {"Ann Lee and Bo Chen; Cy Dee", 2, nullptr},
        {"Müller, J.; Chen {and} Bo", 2, nullptr},
        {"Lee, Ann", 1, "Lee, Ann"},
        {"van Gogh, Vincent", 1, "van Gogh, Vincent"},
        {"Ann Lee", 1, "Ann Lee"},
        {"Lee", 1, "Lee"},
        {"Rock AND Roll", 1, "{Rock AND Roll}"},
        {"Lee, Ann, Bo, Chen", 1, "{Lee, Ann, Bo, Chen}"},
        {"Ann Lee,Bo Chen", 1, "{Ann Lee,Bo Chen}"},
        {"Ann Lee,  Bo Chen", 1, nullptr},
        {"Ann Lee, Bo Chen\t", 2, nullptr},
        {"{Lee} Ann, Bo {Chen}", 2, "\\{Lee\\} Ann and Bo \\{Chen\\}"},
        {"{Lee Ann, Bo Chen", 2, nullptr},
        {"José Müller, Zoë Ó Brien, 漢字 名前", 3, "José Müller and Zoë Ó Brien and 漢字 名前"},
        {"\\'{E}mile Zola, Ann \\\"Lee", 2, nullptr},
        {"Ann 50% Lee & Bo_Chen, Cy ~Dee^", 2, nullptr},
        {"  Ann Lee, Bo Chen  ", 2, nullptr},
        {"Ann Lee and\tBo Chen", 1, nullptr},
        {"Ann^\t", 1, nullptr},
    };
    std::vector<BibtexArticle> articles;
    std::string file;
    for (const Case& c : cases) {
        BibtexArticle a;
        a.id = articles.size() + 1;
        a.name = "t";
        a.authors = c.authors;
        std::string entry;
        AppendBibtexEntry(entry, a);
        SCOPED_TRACE(entry);
        const std::string field = AuthorField(entry);
        EXPECT_EQ(BibtexPeople(field), c.people);
        if (c.field != nullptr) {
            EXPECT_EQ(field, c.field);
        }
        file += entry;
        articles.push_back(a);
    }
    // Reading the joined file also shows that no entry spills into the next; the results are
    // matched to the articles by position.
    auto read = ReadBibtex(file);
    ASSERT_TRUE(read.has_value()) << read.error().text << "\n" << file;
    ASSERT_EQ(read->size(), articles.size());
    for (std::size_t i = 0; i < read->size(); ++i) EXPECT_EQ((*read)[i].authors, articles[i].authors);
}

TEST(BibtexAuthors, AnotherAppsPeopleAreJoinedSoThatTheyComeBackTheSame) {
    struct Case {
        const char* field;
        const char* authors;
        std::size_t people;  // in the app's own export of what was read
    };
    // Names are joined by commas unless one holds a comma itself, in which case "and" stays.
    // Braces are lost on reading, so "{Barnes and Noble}" is exported bare and then counts as 2
    // people, though its text stays the same.
    const Case cases[] = {
        {"Ann Lee and Bo Chen", "Ann Lee, Bo Chen", 2},
        {"Ann Lee AND Bo Chen and\n    Cy Dee", "Ann Lee, Bo Chen, Cy Dee", 3},
        {"Smith, John and M{\\\"u}ller, J{\\\"o}rg", "Smith, John and Müller, Jörg", 2},
        {"Lee, Ann and Bo Chen", "Lee, Ann and Bo Chen", 2},
        {"{\\'E}mile Zola", "Émile Zola", 1},
        {"{Barnes and Noble}", "Barnes and Noble", 2},
        {"Lee, Ann", "Lee, Ann", 1},
        {"Ann Lee and {Bo and Chen}", "Ann Lee, Bo and Chen", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        // Of the two closing braces the first ends the author field and the second the entry.
        auto read = ReadBibtex(std::string("@misc{k, title = {t}, author = {") + c.field + "}}");
        ASSERT_TRUE(read.has_value()) << read.error().text;
        ASSERT_EQ(read->size(), 1u);
        EXPECT_EQ((*read)[0].authors, c.authors);

        std::string entry;
        AppendBibtexEntry(entry, (*read)[0]);
        EXPECT_EQ(BibtexPeople(AuthorField(entry)), c.people) << entry;
        auto again = ReadBibtex(entry);
        ASSERT_TRUE(again.has_value()) << again.error().text;
        EXPECT_EQ((*again)[0].authors, c.authors);
    }
}

}  // namespace bibtex_names_test
}  // namespace tenvar::codec
