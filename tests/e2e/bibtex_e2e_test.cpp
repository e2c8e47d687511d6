/*
 * Drives BibTeX export and import through HTTP requests to a test application, then checks both
 * the response bytes and the rows left in the database. The fixture's constructor creates two
 * users and loads a fixed set of articles, and its helpers send requests with a bearer token or
 * read the tables by SQL, past the HTTP layer. Round-trip tests take one user's export, import it
 * as a new user and compare the stored text of the two. The remaining tests pin down error
 * answers, the limit on entries and that a rejected file leaves the tables unchanged.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "support/test_app.hpp"

namespace tenvar::testing {
namespace bibtex_e2e_test {

using json = nlohmann::json;

// ann owns the live articles 1 and 4 and the deleted article 2; bob owns 3.
// Article 1 has a side link before its main one; article 4 has two links and
// none is main; article 5 has none.
constexpr std::string_view kFixture = R"sql(
INSERT INTO articles (id, username, name, authors, "use", description, deleted_at) VALUES
    (1, 'ann', 'Spaced {repetition}: 50% & more', 'Smith, J. and Müller, J.', E'exam\tprep', E'line one\nline two', NULL),
    (2, 'ann', 'gone', '', '', '', now()),
    (3, 'bob', 'bobs', '', '', '', NULL),
    (4, 'ann', '  padded  title ', 'C_D', '', '#hash ~tilde^', NULL),
    (5, 'ann', '', '', '', '', NULL);
INSERT INTO article_links (id, article_id, is_main, link) VALUES
    (10, 1, false, 'https://side.example'), (11, 1, true, 'https://example.org/a_b?x=1&y=%20#f'),
    (12, 4, NULL, 'https://first.example'), (13, 4, false, 'https://second.example'),
    (14, 3, true, 'https://bob.example');
SELECT setval('articles_id_seq', 100), setval('article_links_id_seq', 100);
)sql";

// What ann's export must be, byte for byte: articles 1, 4 and 5 in id order, without the deleted 2
// and bob's 3. Use goes out as note and description as abstract, and an empty field is left out,
// except the title. A newline in the description becomes two backslashes, while the tab stays. The
// url is not escaped, though the same underscore and hash are in other fields. Article 1 shows
// link 11, its main one, not the earlier 10.
constexpr std::string_view kLibrary =
    "@misc{tenvar1,\n"
    "  title = {Spaced \\{repetition\\}: 50\\% \\& more},\n"
    "  author = {Smith, J. and Müller, J.},\n"
    "  url = {https://example.org/a_b?x=1&y=%20#f},\n"
    "  note = {exam\tprep},\n"
    "  abstract = {line one\\\\line two}\n"
    "}\n\n"
    "@misc{tenvar4,\n"
    "  title = {  padded  title },\n"
    "  author = {C\\_D},\n"
    "  url = {https://first.example},\n"
    "  abstract = {\\#hash \\textasciitilde{}tilde\\textasciicircum{}}\n"
    "}\n\n"
    "@misc{tenvar5,\n"
    "  title = {}\n"
    "}\n\n";

class BibtexTest : public ::testing::Test {
  protected:
    BibtexTest() {
        ann_ = app_.User("ann");
        bob_ = app_.User("bob");
        // The fixture sets both id sequences to 100, so rows a test adds get ids from 101 on: they
        // can't collide with the fixed ids and they sort after them.
        app_.Sql(kFixture);
    }

    HttpResponse Get(std::string_view target, const std::string& token) {
        return app_.Request("GET", target, "", {{"Authorization", "Bearer " + token}});
    }
    HttpResponse Import(std::string_view file,
                        const std::string& token,
                        std::string_view type = "application/x-bibtex") {
        return app_.Request("POST", "/tenvar/import/bibtex", file,
                            {{"Authorization", "Bearer " + token}, {"Content-Type", std::string(type)}});
    }
    // "name|authors|use|description|link" of a user's live articles, by id,
    // the link being the one an export writes: the main one, else the first.
    std::string Articles(std::string_view username) {
        // IS TRUE turns a NULL is_main into false; a plain DESC would put NULL first, ahead of a
        // real main link. For article 4 the links 12 (NULL) and 13 (false) therefore tie, and the
        // lower id wins. The '-' stands in for a missing link because a NULL would make the whole
        // joined text NULL, and string_agg would drop the article: article 5 reads "||||-".
        return app_.SqlValue(
            "SELECT string_agg(a.name || '|' || a.authors || '|' || a.use || '|' || a.description || '|' || "
            "coalesce((SELECT l.link FROM article_links l WHERE l.article_id = a.id "
            "ORDER BY l.is_main IS TRUE DESC, l.id LIMIT 1), '-'), ';' ORDER BY a.id) "
            "FROM articles a WHERE a.deleted_at IS NULL AND a.username = '" +
            std::string(username) + "'");
    }
    // Counts every row, deleted articles included, so the fixture alone gives 5 for both articles
    // and article_links.
    std::string Count(std::string_view table) { return app_.SqlValue("SELECT count(*) FROM " + std::string(table)); }

    TestApp app_;
    std::string ann_, bob_;
};

TEST_F(BibtexTest, ExportsTheCallersLiveArticlesAsADownload) {
    HttpResponse all = Get("/tenvar/export/bibtex", ann_);
    EXPECT_EQ(all.status, 200);
    EXPECT_EQ(all.Header("Content-Type"), "application/x-bibtex; charset=utf-8");
    EXPECT_EQ(all.Header("Content-Disposition"), "attachment; filename=\"tenvar-library.bib\"");
    EXPECT_EQ(all.body, kLibrary);

    HttpResponse one = Get("/tenvar/articles/4/export/bibtex", ann_);
    EXPECT_EQ(one.status, 200);
    EXPECT_EQ(one.Header("Content-Type"), "application/x-bibtex; charset=utf-8");
    EXPECT_EQ(one.Header("Content-Disposition"), "attachment; filename=\"tenvar-article-4.bib\"");
    // The single export must equal that article's entry in the full library, including the blank
    // line that ends it.
    EXPECT_EQ(one.body, kLibrary.substr(kLibrary.find("@misc{tenvar4"),
                                        kLibrary.find("@misc{tenvar5") - kLibrary.find("@misc{tenvar4")));

    // A user without articles gets a successful empty download, not an error.
    HttpResponse none = Get("/tenvar/export/bibtex", app_.User("carl"));
    EXPECT_EQ(none.status, 200);
    EXPECT_EQ(none.body, "");
}

TEST_F(BibtexTest, AnArticleThatIsNotTheCallersIsNotFound) {
    struct Case {
        const char* target;
        int status;
        const char* error;
    };
    // Another user's article, a deleted one and one that never existed get the same answer, so a
    // caller can't tell them apart. The largest unsigned 64-bit number still counts as a
    // well-formed id and gives 404; only text that is no number gives 400.
    const Case cases[] = {
        {"/tenvar/articles/3/export/bibtex", 404, "Article not found"},  // bob's
        {"/tenvar/articles/2/export/bibtex", 404, "Article not found"},  // deleted
        {"/tenvar/articles/999/export/bibtex", 404, "Article not found"},
        {"/tenvar/articles/18446744073709551615/export/bibtex", 404, "Article not found"},
        {"/tenvar/articles/abc/export/bibtex", 400, "Invalid article ID"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        HttpResponse r = Get(c.target, ann_);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.Header("Content-Type"), "application/json");
        EXPECT_EQ(r.Header("Content-Disposition"), "");
        EXPECT_EQ(json::parse(r.body), json({{"error", c.error}}));
    }
    EXPECT_EQ(Get("/tenvar/export/bibtex", "not-a-token").status, 401);
}

TEST_F(BibtexTest, AnExportImportsBackAsTheSameArticles) {
    const std::string exported = Get("/tenvar/export/bibtex", ann_).body;
    const std::string boundary = "b0undary";
    // A plain form field comes before the file, so the import has to pick out the file part
    // instead of taking the first one.
    const std::string multipart =
        "--" + boundary + "\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nnot the file\r\n--" + boundary +
        "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"lib.bib\"\r\n"
        "Content-Type: application/x-bibtex\r\n\r\n" +
        exported + "\r\n--" + boundary + "--\r\n";
    struct Case {
        const char* how;
        std::string body;
        std::string type;
    };
    const Case cases[] = {
        {"raw body", exported, "application/x-bibtex"},
        {"upload form", multipart, "multipart/form-data; boundary=" + boundary},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        // Each case imports as its own new user, so the second run can't meet the articles of the
        // first.
        const std::string user = std::string("dave_") + (c.body == exported ? "raw" : "form");
        HttpResponse r = Import(c.body, app_.User(user), c.type);
        EXPECT_EQ(r.status, 200) << r.body;
        // Article 5 counts too: an empty title is accepted, while an entry with no title field is
        // refused in the bad file test.
        EXPECT_EQ(json::parse(r.body), json({{"created", 3}, {"updated", 0}}));
        EXPECT_EQ(Articles(user), Articles("ann"));
        EXPECT_EQ(app_.SqlValue("SELECT count(*) FROM articles WHERE parent_username IS NOT NULL"), "0");
    }
    // One link per article that had links, and it is the main one.
    EXPECT_EQ(app_.SqlValue("SELECT count(*) FROM article_links l JOIN articles a ON a.id = l.article_id "
                            "WHERE a.username = 'dave_raw' AND l.is_main"),
              "2");
}

TEST_F(BibtexTest, ImportsAReferenceManagersFile) {
    // The expected row keeps only title, authors and url: inner braces are dropped, the accent
    // commands become letters, and journal, year and the unquoted month must not make the import
    // fail. The leading % line and the @comment block create no article.
    const std::string file = R"bib(% Encoding: UTF-8
@article{smith2019,
	title = {{Learning} to {Learn}},
	author = {Smith, John and M{\"u}ller, J{\"o}rg},
	journal = {J. Cog. Sci.},
	year = {2019},
	month = jan,
	url = {https://doi.org/10.1000/xyz_1},
}
@comment{jabref-meta: databaseType:bibtex;}
)bib";
    HttpResponse r = Import(file, bob_, "text/plain");
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(Articles("bob"),
              "bobs||||https://bob.example;Learning to Learn|Smith, John and Müller, Jörg|||"
              "https://doi.org/10.1000/xyz_1");
}

TEST_F(BibtexTest, AuthorsGoOutAsPeopleAndComeBackAsTheSameText) {
    // In id order; each with the author field its export holds.
    struct Case {
        const char* authors;
        const char* field;
    };
    // The spacing around "and" records which separator the text had: a comma gives single spaces,
    // a semicolon two before, a written "and" two after. "Lee, Ann" stays one person, and the
    // braces around "Rock AND Roll" keep its AND from being read as a separator.
    const Case cases[] = {
        {"Ann Lee, Bo Chen", "Ann Lee and Bo Chen"},
        {"Ann Lee; Bo Chen", "Ann Lee  and Bo Chen"},
        {"Ann Lee and Bo Chen", "Ann Lee and  Bo Chen"},
        {"Lee, Ann", "Lee, Ann"},
        {"Rock AND Roll", "{Rock AND Roll}"},
        {"Zoë {Ó} Brien, José Müller", "Zoë \\{Ó\\} Brien and José Müller"},
    };
    const std::string erin = app_.User("erin");
    std::string insert = "INSERT INTO articles (username, name, authors) VALUES ";
    for (const Case& c : cases) {
        // Only the first element has the array's own address, so every later row gets a comma
        // before it.
        insert += std::string(&c == cases ? "" : ", ") + "('erin', 't', '" + c.authors + "')";
    }
    app_.Sql(insert);

    const std::string exported = Get("/tenvar/export/bibtex", erin).body;
    std::size_t at = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.authors);
        const std::string line = std::string("  author = {") + c.field + "}";
        // Searching on from the last match also checks that the entries come in id order. After a
        // miss the position goes back to 0, since a search from npos would fail every later case
        // as well.
        at = exported.find(line, at);
        EXPECT_NE(at, std::string::npos) << exported;
        if (at == std::string::npos) at = 0;
    }
    HttpResponse r = Import(exported, app_.User("fay"));
    EXPECT_EQ(r.status, 200) << r.body;
    const std::string authors = "SELECT string_agg(authors, '|' ORDER BY id) FROM articles WHERE username = ";
    EXPECT_EQ(app_.SqlValue(authors + "'fay'"), app_.SqlValue(authors + "'erin'"));
    // The literal text is needed besides the comparison above, which would also pass if both
    // users' authors were damaged in the same way.
    EXPECT_EQ(
        app_.SqlValue(authors + "'fay'"),
        "Ann Lee, Bo Chen|Ann Lee; Bo Chen|Ann Lee and Bo Chen|Lee, Ann|Rock AND Roll|Zoë {Ó} Brien, José Müller");
}

TEST_F(BibtexTest, ABadFileWritesNothingAndNamesItsLine) {
    struct Case {
        const char* what;
        std::string file;
        const char* error;
    };
    const std::string two = "@misc{a, title = {A}, url = {https://a.example}}\n\n@misc{b,\n  title = {B}}\n";
    std::string too_many;
    for (int i = 0; i <= 10000; ++i) too_many += "@misc{k" + std::to_string(i) + ", title = {t}}\n";
    const Case cases[] = {
        {"third entry never closed", two + "@misc{c,\n  title = {C}\n", "line 5: entry not closed: a \"}\" is missing"},
        {"third entry without a title", two + "\n@misc{c, author = {X}}\n", "line 6: entry has no title"},
        {"third entry not BibTeX", two + "@misc{c, title = {C} = x}\n", nullptr},
        {"not BibTeX at all", "{\"name\": \"x\"}", "line 1: no BibTeX entry found"},
        {"more than the bound", too_many, "line 10001: more than 10000 entries: at most 10000 in one file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HttpResponse r = Import(c.file, bob_);
        EXPECT_EQ(r.status, 400);
        const std::string error = json::parse(r.body).value("error", "");
        if (c.error) {
            EXPECT_EQ(error, c.error);
        } else {
            // With start position 0, rfind can match only at the beginning, so this tests the
            // prefix and leaves the rest of the message open.
            EXPECT_EQ(error.rfind("line 5: ", 0), 0u) << error;
        }
        // In the first three cases valid entries, one with a url, come before the bad one.
        // Unchanged counts in both tables show that none of them was stored.
        EXPECT_EQ(Count("articles"), "5");
        EXPECT_EQ(Count("article_links"), "5");
    }
}

TEST_F(BibtexTest, ImportsUpToTheBoundAndAnEmptyFile) {
    // An empty body is a valid file with nothing in it, unlike text that holds no entry, which
    // gets a 400.
    HttpResponse empty = Import("", bob_);
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(json::parse(empty.body), json({{"created", 0}, {"updated", 0}}));

    std::string file;
    for (int i = 0; i < 10000; ++i) file += "@misc{k" + std::to_string(i) + ", title = {t" + std::to_string(i) + "}}\n";
    HttpResponse r = Import(file, bob_);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json::parse(r.body), json({{"created", 10000}, {"updated", 0}}));
    // In file order: the last entry is the newest article.
    EXPECT_EQ(app_.SqlValue("SELECT name FROM articles WHERE username = 'bob' ORDER BY id DESC LIMIT 1"), "t9999");
}

}  // namespace bibtex_e2e_test
}  // namespace tenvar::testing
