#include "codec/bibtex_names.hpp"

#include <optional>
#include <vector>

#include "codec/bibtex_text.hpp"
#include "codec/text.hpp"

namespace tenvar::codec {

namespace {

// What the export writes between people, each the same "and" to BibTeX.
constexpr std::string_view kJoined = " and ";      // joined back as the import joins any field
constexpr std::string_view kKeptAnd = " and  ";    // joined back with " and "
constexpr std::string_view kSemicolon = "  and ";  // joined back with "; "

// BibTeX takes a name with more commas than "von Last, Jr, First" for an error.
constexpr std::size_t kMaxNameCommas = 2;

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// A field value cut where BibTeX separates its people: at "and" (in any
// letter case) with white space on both sides, outside braces. Braces count
// as written, a backslash before one included, as BibTeX counts them.
struct People {
    std::vector<std::string_view> names;       // as written
    std::vector<std::string_view> separators;  // "and" with the white space around it
};

People SplitPeople(std::string_view value) {
    People people;
    std::size_t depth = 0;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < value.size()) {
        const char c = value[i];
        if (c == '{') {
            ++depth;
        } else if (c == '}') {
            if (depth > 0) --depth;
        } else if (depth == 0 && IsSpace(c)) {
            std::size_t word = i;
            while (word < value.size() && IsSpace(value[word])) ++word;
            if (word + 3 < value.size() && EqualsIgnoreCase(value.substr(word, 3), "and") && IsSpace(value[word + 3])) {
                std::size_t end = word + 3;
                while (end < value.size() && IsSpace(value[end])) ++end;
                people.names.push_back(value.substr(start, i - start));
                people.separators.push_back(value.substr(i, end - i));
                start = end;
                i = end;
            } else {
                i = word;
            }
            continue;
        }
        ++i;
    }
    people.names.push_back(value.substr(start));
    return people;
}

std::size_t TopLevelCommas(std::string_view value) {
    std::size_t depth = 0;
    std::size_t commas = 0;
    for (char c : value) {
        if (c == '{') ++depth;
        if (c == '}' && depth > 0) --depth;
        if (c == ',' && depth == 0) ++commas;
    }
    return commas;
}

// Whether BibTeX reads the written value as exactly one person.
bool OnePerson(std::string_view written) {
    return SplitPeople(written).names.size() == 1 && TopLevelCommas(written) <= kMaxNameCommas;
}

// The parts of `text` between the separators.
std::vector<std::string_view> Parts(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t at = text.find(separator); at != std::string_view::npos; at = text.find(separator, start)) {
        parts.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
    parts.push_back(text.substr(start));
    return parts;
}

// A whole name has two words or more ("Ann Lee"); "Lee" alone is a part of one.
bool WholeName(std::string_view part) {
    std::size_t words = 0;
    bool in_word = false;
    for (char c : part) {
        if (!IsSpace(c) && !in_word) ++words;
        in_word = !IsSpace(c);
    }
    return words >= 2;
}

std::string Escaped(std::string_view text) {
    std::string out;
    AppendTexEscaped(out, text);
    return out;
}

// The names written one person each, `separator` between them; nothing when
// there are fewer than two, or a name is empty or would not be read as one
// person.
std::optional<std::string> Listed(const std::vector<std::string_view>& names, std::string_view separator) {
    if (names.size() < 2) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i].empty()) return std::nullopt;
        std::string name = Escaped(names[i]);
        if (!OnePerson(name)) return std::nullopt;
        if (i > 0) out += separator;
        out += name;
    }
    return out;
}

// The ways of writing `authors`, most telling first: as a list of people,
// then, for a text that is no list, as one person as it is ("Lee, Ann" is
// BibTeX's "Last, First"). The import joins names with ", ", "; " or
// " and ", so only a list with these separators can come back the same; one
// written otherwise ("Ann Lee,Bo Chen") is left to the braces: one person
// read as written, rather than half read as a last and a first name.
std::vector<std::string> Candidates(std::string_view authors) {
    std::vector<std::optional<std::string>> found;
    bool list = false;
    if (authors.find(" and ") != std::string_view::npos) {
        const std::vector<std::string_view> names = Parts(authors, " and ");
        found.push_back(Listed(names, kJoined));
        found.push_back(Listed(names, kKeptAnd));
        list = true;
    }
    if (authors.find(';') != std::string_view::npos) {
        const std::vector<std::string_view> names = Parts(authors, "; ");
        found.push_back(Listed(names, kJoined));
        found.push_back(Listed(names, kSemicolon));
        list = true;
    }
    if (authors.find(',') != std::string_view::npos) {
        const std::vector<std::string_view> parts = Parts(authors, ",");
        bool whole = parts.size() >= 2;
        for (std::string_view part : parts) whole = whole && WholeName(part);
        if (whole) found.push_back(Listed(Parts(authors, ", "), kJoined));
        list = list || whole;
    }
    if (std::string single = Escaped(authors); !list && OnePerson(single)) found.push_back(std::move(single));
    std::vector<std::string> candidates;
    for (std::optional<std::string>& f : found) {
        if (f) candidates.push_back(std::move(*f));
    }
    return candidates;
}

bool AllAre(const std::vector<std::string_view>& separators, std::string_view which) {
    for (std::string_view s : separators) {
        if (s != which) return false;
    }
    return true;
}

}  // namespace

void AppendBibtexAuthors(std::string& out, std::string_view authors) {
    // A form is taken only when the import gives the text back from it; the
    // parser hands the import what was written (AppendTexEscaped sees to the
    // white space it would change).
    for (const std::string& candidate : Candidates(authors)) {
        if (BibtexAuthorsToText(candidate) == authors) {
            out += candidate;
            return;
        }
    }
    // Braces make it one person whatever it holds; escaped braces pair up.
    out += '{';
    AppendTexEscaped(out, authors);
    out += '}';
}

std::string BibtexAuthorsToText(std::string_view value) {
    const People people = SplitPeople(value);
    if (people.names.size() < 2) return TexToText(value);
    std::vector<std::string> names;
    names.reserve(people.names.size());
    bool comma = false;
    for (std::string_view name : people.names) {
        names.push_back(TexToText(name));
        comma = comma || names.back().find(',') != std::string::npos;
    }
    std::string_view joint = comma ? " and " : ", ";
    if (AllAre(people.separators, kKeptAnd)) joint = " and ";
    if (AllAre(people.separators, kSemicolon)) joint = "; ";
    std::string text = names.front();
    for (std::size_t i = 1; i < names.size(); ++i) text.append(joint).append(names[i]);
    return text;
}

}  // namespace tenvar::codec
