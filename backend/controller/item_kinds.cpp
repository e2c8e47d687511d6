/*
 * Supplies the route tables and body readers that let one generic ItemController serve links,
 * quotes and flashcards. A reader parses the request into a body struct through the field
 * descriptions given here, then an Input overload flattens each element into a services::ItemInput
 * whose values are matched to columns by position. Adding or reordering a value therefore has to
 * be done together with the kind's column list. Which update reader is null decides how the
 * controller handles PUT.
 */
#include "controller/item_kinds.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "models/articles.hpp"
#include "models/describe.hpp"
#include "services/item_kinds.hpp"

// Each kind: the bodies its requests carry (their JSON and form names), how
// an element becomes an item (its values in the order of the kind's columns in
// services/item_kinds.cpp), and the texts of its answers.

namespace tenvar::controller {
namespace {

// POST and PUT of links and quotes: article_id is the decimal id as a JSON
// string; on PUT the elements' ids name the items.
template <class Element>
struct ItemList {
    // Kept as text here; the controller parses it, so a string such as "abc" becomes a 400 about
    // the article id rather than a decoding failure.
    std::string ArticleID;
    // Named Links or Quotes in the body, as the Describe specializations below set.
    std::vector<Element> Items;
};

struct NewLink {
    std::string Link;
    bool IsMain = false;
};
struct LinkChange {
    uint64_t ID = 0;
    std::string Link;
    bool IsMain = false;
};

struct NewQuote {
    int64_t GroupNum = 0;
    int64_t Priority = 0;
    std::string Fact;
};
struct QuoteChange {
    uint64_t ID = 0;
    int64_t GroupNum = 0;
    int64_t Priority = 0;
    std::string Fact;
};

// POST /flashcards carries one card; tries and wrong are read and then
// dropped by the service. PUT carries an ArticleFlashcards record.
struct CreateFlashcardRequest {
    std::string ArticleID;
    std::string Answer;
    std::string Question;
    int64_t Tries = 0;
    int64_t Wrong = 0;
};

}  // namespace
}  // namespace tenvar::controller

namespace tenvar::models {

using controller::ItemList;

// The namespace is reopened because a specialization must be declared in models or a namespace
// enclosing it, and it has to come before the readers below first use it. The static tables are
// built once, on the first call, and live until exit, so the returned reference stays valid.
template <>
const RecordInfo& Describe<controller::NewLink>() {
    static const FieldInfo fields[] = {
        Field<&controller::NewLink::Link>("Link", "link"),
        Field<&controller::NewLink::IsMain>("IsMain", "is_main"),
    };
    static const RecordInfo info{"NewLink", fields};
    return info;
}

template <>
const RecordInfo& Describe<controller::LinkChange>() {
    static const FieldInfo fields[] = {
        Field<&controller::LinkChange::ID>("ID", "id"),
        Field<&controller::LinkChange::Link>("Link", "link"),
        Field<&controller::LinkChange::IsMain>("IsMain", "is_main"),
    };
    static const RecordInfo info{"LinkChange", fields};
    return info;
}

// Each element type needs its own ItemList description, since the generic member is called Items
// while the body calls it Links.
template <>
const RecordInfo& Describe<ItemList<controller::NewLink>>() {
    static const FieldInfo fields[] = {
        Field<&ItemList<controller::NewLink>::ArticleID>("ArticleID", "article_id"),
        Field<&ItemList<controller::NewLink>::Items>("Links", "Links"),
    };
    static const RecordInfo info{"CreateLinksRequest", fields};
    return info;
}

template <>
const RecordInfo& Describe<ItemList<controller::LinkChange>>() {
    static const FieldInfo fields[] = {
        Field<&ItemList<controller::LinkChange>::ArticleID>("ArticleID", "article_id"),
        Field<&ItemList<controller::LinkChange>::Items>("Links", "Links"),
    };
    static const RecordInfo info{"UpdateLinksRequest", fields};
    return info;
}

template <>
const RecordInfo& Describe<controller::NewQuote>() {
    static const FieldInfo fields[] = {
        Field<&controller::NewQuote::GroupNum>("GroupNum", "grp_num"),
        Field<&controller::NewQuote::Priority>("Priority", "priority"),
        Field<&controller::NewQuote::Fact>("Fact", "fact"),
    };
    static const RecordInfo info{"NewQuote", fields};
    return info;
}

template <>
const RecordInfo& Describe<controller::QuoteChange>() {
    static const FieldInfo fields[] = {
        Field<&controller::QuoteChange::ID>("ID", "id"),
        Field<&controller::QuoteChange::GroupNum>("GroupNum", "grp_num"),
        Field<&controller::QuoteChange::Priority>("Priority", "priority"),
        Field<&controller::QuoteChange::Fact>("Fact", "fact"),
    };
    static const RecordInfo info{"QuoteChange", fields};
    return info;
}

template <>
const RecordInfo& Describe<ItemList<controller::NewQuote>>() {
    static const FieldInfo fields[] = {
        Field<&ItemList<controller::NewQuote>::ArticleID>("ArticleID", "article_id"),
        Field<&ItemList<controller::NewQuote>::Items>("Quotes", "Quotes"),
    };
    static const RecordInfo info{"CreateQuotesRequest", fields};
    return info;
}

// Same names as the create list; only the element type differs, adding the id that names each
// quote.
template <>
const RecordInfo& Describe<ItemList<controller::QuoteChange>>() {
    static const FieldInfo fields[] = {
        Field<&ItemList<controller::QuoteChange>::ArticleID>("ArticleID", "article_id"),
        Field<&ItemList<controller::QuoteChange>::Items>("Quotes", "Quotes"),
    };
    static const RecordInfo info{"UpdateQuotesRequest", fields};
    return info;
}

template <>
const RecordInfo& Describe<controller::CreateFlashcardRequest>() {
    static const FieldInfo fields[] = {
        Field<&controller::CreateFlashcardRequest::ArticleID>("ArticleID", "article_id"),
        Field<&controller::CreateFlashcardRequest::Answer>("Answer", "answer"),
        Field<&controller::CreateFlashcardRequest::Question>("Question", "question"),
        Field<&controller::CreateFlashcardRequest::Tries>("Tries", "tries"),
        Field<&controller::CreateFlashcardRequest::Wrong>("Wrong", "wrong"),
    };
    static const RecordInfo info{"CreateFlashcardRequest", fields};
    return info;
}

}  // namespace tenvar::models

namespace tenvar::controller {
namespace {

using services::ItemInput;

// Values in the order of services::kLinks' columns: is_main, link.
ItemInput Input(NewLink l) { return {.values = {l.IsMain, std::move(l.Link)}}; }
// The element's id travels in .ID; the NewLink overload leaves that at its default because no item
// exists yet.
ItemInput Input(LinkChange l) { return {.ID = l.ID, .values = {l.IsMain, std::move(l.Link)}}; }

// services::kQuotes: group_num, priority, fact.
ItemInput Input(NewQuote q) { return {.values = {q.GroupNum, q.Priority, std::move(q.Fact)}}; }
// With GroupNum 2, Priority 1 and Fact "x", values is {2, 1, "x"}; swapping the two integers would
// still compile and put each under the other's column.
ItemInput Input(QuoteChange q) { return {.ID = q.ID, .values = {q.GroupNum, q.Priority, std::move(q.Fact)}}; }

// services::kFlashcards: answer, question, tries, wrong.
ItemInput Input(CreateFlashcardRequest f) {
    return {.values = {std::move(f.Answer), std::move(f.Question), f.Tries, f.Wrong}};
}
// Unlike the other overloads, this one keeps the record's own ArticleID, CreatedAt and DeletedAt.
// The ID set here is later overwritten with the path's id by UpdateWholeItem.
ItemInput Input(models::ArticleFlashcards f) {
    return {.ID = f.ID,
            .ArticleID = f.ArticleID,
            .values = {std::move(f.Answer), std::move(f.Question), f.Tries, f.Wrong},
            .CreatedAt = f.CreatedAt,
            .DeletedAt = f.DeletedAt};
}

// One template serves the create and update lists of links and quotes: Element picks both the body
// description and the Input overload. An empty list yields an ItemBody with no items and is not an
// error here.
template <class Element>
Result<ItemBody> ReadList(web::Context& c) {
    ItemList<Element> body;
    if (Status s = c.BodyParser(body); !s) return Fail(std::move(s.error()));
    ItemBody read{std::move(body.ArticleID), {}};
    read.items.reserve(body.Items.size());
    for (Element& e : body.Items) read.items.push_back(Input(std::move(e)));
    return read;
}

Result<ItemBody> ReadNewFlashcard(web::Context& c) {
    CreateFlashcardRequest body;
    if (Status s = c.BodyParser(body); !s) return Fail(std::move(s.error()));
    // Taken before body is moved into Input, after which its ArticleID could no longer be relied
    // on.
    ItemBody read{body.ArticleID, {}};
    read.items.push_back(Input(std::move(body)));
    return read;
}

Result<ItemInput> ReadWholeFlashcard(web::Context& c) {
    models::ArticleFlashcards body;
    // This error's text never reaches the answer: UpdateWholeItem replaces it with its own 400.
    if (Status s = c.BodyParser(body); !s) return Fail(std::move(s.error()));
    return Input(std::move(body));
}

}  // namespace

// The null last reader sends PUT to UpdateList. The texts are matched to ItemAnswers by position:
// created, updated, deleted, bad id, missing, then the three failures.
const ItemRoutes kLinkRoutes{
    "/links",
    services::kLinks,
    ReadList<NewLink>,
    ReadList<LinkChange>,
    nullptr,
    {"Link created successfully", "Links updated successfully", "Link deleted successfully", "Invalid link ID",
     "Link not found", "Error creating link", "Error updating link", "Error deleting link"},
};

const ItemRoutes kQuoteRoutes{
    "/quotes",
    services::kQuotes,
    ReadList<NewQuote>,
    ReadList<QuoteChange>,
    nullptr,
    {"Quotes created successfully", "Quotes updated successfully", "Quote deleted successfully", "Invalid quote ID",
     "Quote not found", "Error creating quote", "Error updating quote", "Error deleting quote"},
};

// Here the list reader is null instead, so PUT /flashcards/:id takes one whole card named by the
// path. Create still goes through ItemBody, holding exactly one item.
const ItemRoutes kFlashcardRoutes{
    "/flashcards",
    services::kFlashcards,
    ReadNewFlashcard,
    nullptr,
    ReadWholeFlashcard,
    {"Flashcard created successfully", "Flashcard updated successfully", "Flashcard deleted successfully",
     "Invalid flashcard ID", "Flashcard not found", "Error creating flashcard", "Error updating flashcard",
     "Error deleting flashcard"},
};

}  // namespace tenvar::controller
