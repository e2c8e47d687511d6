// An article written in parts, its items in batches, is the same text as the
// article written whole.
#include "codec/article_json.hpp"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "models/articles.hpp"
#include "support/time.hpp"

namespace tenvar::codec {
namespace article_json_test {

using models::ArticleFlashcards;
using models::ArticleLinks;
using models::ArticleQuotes;
using models::Articles;

// Builds the same article for the same counts. Its texts hold quotes, angle brackets, an
// ampersand, a tab and a non-ASCII letter, so that escaping is compared as well as structure.
Articles Sample(int links, int quotes, int cards) {
    Articles a;
    a.ID = 42;
    a.Username = "ann";
    a.ParentUsername = "bob <b>";
    a.Name = "A \"name\" & more";
    a.Authors = "au";
    a.Use = "us";
    a.Description = "d\u00e9";
    a.CreatedAt = *ParseRfc3339("2024-01-02T03:04:05Z");
    a.UpdatedAt = *ParseRfc3339("2024-02-03T04:05:06Z");
    // The lists are set even when a count is 0: the article then has an empty list rather than
    // none, and the tests can dereference all three without asking.
    a.Links.emplace();
    a.Quotes.emplace();
    a.Flashcards.emplace();
    for (int i = 0; i < links; ++i) {
        ArticleLinks l;
        l.ID = static_cast<uint64_t>(100 + i);
        l.ArticleID = a.ID;
        l.IsMain = i == 0;
        l.Link = "https://example.org/" + std::to_string(i);
        a.Links->push_back(l);
    }
    for (int i = 0; i < quotes; ++i) {
        ArticleQuotes q;
        q.ID = static_cast<uint64_t>(200 + i);
        q.ArticleID = a.ID;
        q.GroupNum = i;
        // Priorities run 0, -1, -2, so negative numbers are written too.
        q.Priority = -i;
        q.Fact = "fact " + std::to_string(i);
        // Only the quotes carry a deletion time; links and flashcards leave theirs unset, which
        // covers both forms.
        q.DeletedAt = a.CreatedAt;
        a.Quotes->push_back(q);
    }
    for (int i = 0; i < cards; ++i) {
        ArticleFlashcards f;
        f.ID = static_cast<uint64_t>(300 + i);
        f.ArticleID = a.ID;
        f.Answer = "answer\t" + std::to_string(i);
        f.Question = "question?";
        f.Tries = 3;
        f.Wrong = 1;
        a.Flashcards->push_back(f);
    }
    return a;
}

// Hands each list of `a` over in batches of `batch` items, as a listing does.
template <class T>
void InBatches(const std::vector<T>& list,
               std::size_t batch,
               void (ArticleJson::*take)(std::span<const T>),
               ArticleJson& out) {
    // An empty list makes no call at all, so the writer must supply the empty array itself. The
    // last batch is cut to what is left: 5 items by 2 go as 2, 2 and 1. A batch of 0 would never
    // advance.
    for (std::size_t at = 0; at < list.size(); at += batch) {
        (out.*take)(std::span<const T>(list).subspan(at, std::min(batch, list.size() - at)));
    }
}

TEST(ArticleJsonTest, AnArticleWrittenInPartsIsTheArticleWrittenWhole) {
    struct Case {
        int links, quotes, cards;
        std::size_t batch;
    };
    // The cases mix empty lists at the start, middle and end with full and partial last batches: 7
    // cards by 2 end in a batch of one, while 2 links by 1 come out even.
    const Case cases[] = {
        {0, 0, 0, 1}, {2, 0, 0, 1}, {0, 3, 0, 2}, {0, 0, 5, 2},
        {1, 0, 4, 3}, {3, 2, 7, 2}, {0, 1, 1, 1}, {10, 10, 10, 4},
    };
    for (const Case& c : cases) {
        const Articles a = Sample(c.links, c.quotes, c.cards);
        // Two articles in a list, as a listing writes them.
        JsonWriter whole;
        whole.BeginArray();
        whole.Record(a);
        whole.Record(a);
        whole.EndArray();

        JsonWriter parts;
        ArticleJson article(parts);
        parts.BeginArray();
        // One ArticleJson writes both articles, so End must leave it ready for another Begin, and
        // the comma between the two must still appear.
        for (int twice = 0; twice < 2; ++twice) {
            article.Begin(a);
            InBatches(*a.Links, c.batch, &ArticleJson::Links, article);
            InBatches(*a.Quotes, c.batch, &ArticleJson::Quotes, article);
            InBatches(*a.Flashcards, c.batch, &ArticleJson::Flashcards, article);
            article.End();
        }
        parts.EndArray();
        EXPECT_EQ(parts.str(), whole.str()) << c.links << " " << c.quotes << " " << c.cards << " by " << c.batch;
    }
}

TEST(ArticleJsonTest, TextHandedOnBetweenBatchesLeavesTheRestRight) {
    const Articles a = Sample(2, 2, 3);
    const std::string whole = ToJson(a);
    JsonWriter w;
    ArticleJson article(w);
    std::string out;
    // Moves the text written so far to `out` and empties the writer. Only the text may go: the
    // open lists and the need for a comma have to survive, or the pieces would not join.
    auto take = [&] {
        out += w.str();
        w.ClearText();
    };
    article.Begin(a);
    take();
    article.Links(*a.Links);
    take();
    // The split falls inside the flashcards, so the second batch must begin with a comma although
    // the text before it is already gone.
    article.Flashcards(std::span<const ArticleFlashcards>(*a.Flashcards).first(1));
    take();
    article.Flashcards(std::span<const ArticleFlashcards>(*a.Flashcards).subspan(1));
    take();
    article.End();
    take();
    // The quotes never came: present and empty.
    Articles without_quotes = a;
    without_quotes.Quotes->clear();
    EXPECT_EQ(out, ToJson(without_quotes));
    // The sample has two quotes, so the text without them must differ from the whole; this shows
    // that the comparison above can tell the two apart.
    EXPECT_NE(out, whole);
}

}  // namespace article_json_test
}  // namespace tenvar::codec
