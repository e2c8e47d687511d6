/*
 * Builds one description per record type: a name for the record and a table that ties members to
 * two text names apiece. Callers pick a description by type through Describe, and every
 * specialization here follows the same pattern, with a static field table feeding a static
 * RecordInfo that is returned by reference. The member pointers are checked by the compiler but
 * the strings are not, so renaming a member forces an edit here while a misspelt name still
 * builds.
 */
#include "models/articles.hpp"
#include "models/books.hpp"
#include "models/users.hpp"

namespace tenvar::models {

// The returned reference stays good until the program ends, because info is a function-local
// static; the language initialises it once even if several threads make the first call together.
template <>
const RecordInfo& Describe<Books>() {
    static const FieldInfo fields[] = {
        Field<&Books::ID>("ID", "id"),
        Field<&Books::Author>("Author", "author"),
        Field<&Books::Title>("Title", "title"),
        Field<&Books::Publisher>("Publisher", "publisher"),
    };
    // Built from the table above, so fields must be declared first.
    static const RecordInfo info{"Books", fields};
    return info;
}

template <>
const RecordInfo& Describe<Users>() {
    // Articles and ForkedArticles repeat the member's spelling as their second name, where the
    // entries before them use lower case.
    static const FieldInfo fields[] = {
        Field<&Users::Username>("Username", "username"),
        Field<&Users::Password>("Password", "password"),
        Field<&Users::Role>("Role", "role"),
        Field<&Users::CreatedAt>("CreatedAt", "createdat"),
        Field<&Users::UpdatedAt>("UpdatedAt", "updatedat"),
        Field<&Users::DeletedAt>("DeletedAt", "deletedat"),
        Field<&Users::Articles>("Articles", "Articles"),
        Field<&Users::ForkedArticles>("ForkedArticles", "ForkedArticles"),
    };
    static const RecordInfo info{"Users", fields};
    return info;
}

template <>
const RecordInfo& Describe<Articles>() {
    // Links, Quotes and Flashcards follow the same-spelling form; ParentUsername becomes
    // parentusername, with no underscore.
    static const FieldInfo fields[] = {
        Field<&Articles::ID>("ID", "id"),
        Field<&Articles::Username>("Username", "username"),
        Field<&Articles::ParentUsername>("ParentUsername", "parentusername"),
        Field<&Articles::Name>("Name", "name"),
        Field<&Articles::Authors>("Authors", "authors"),
        Field<&Articles::Use>("Use", "use"),
        Field<&Articles::Description>("Description", "description"),
        Field<&Articles::CreatedAt>("CreatedAt", "createdat"),
        Field<&Articles::UpdatedAt>("UpdatedAt", "updatedat"),
        Field<&Articles::DeletedAt>("DeletedAt", "deletedat"),
        Field<&Articles::Links>("Links", "Links"),
        Field<&Articles::Quotes>("Quotes", "Quotes"),
        Field<&Articles::Flashcards>("Flashcards", "Flashcards"),
    };
    static const RecordInfo info{"Articles", fields};
    return info;
}

template <>
const RecordInfo& Describe<ArticleLinks>() {
    // The second name can't be derived from the member by one rule: ArticleID gives article_id,
    // yet CreatedAt gives createdat. Write it out for a new field.
    static const FieldInfo fields[] = {
        Field<&ArticleLinks::ID>("ID", "id"),
        Field<&ArticleLinks::ArticleID>("ArticleID", "article_id"),
        Field<&ArticleLinks::IsMain>("IsMain", "is_main"),
        Field<&ArticleLinks::Link>("Link", "link"),
        Field<&ArticleLinks::CreatedAt>("CreatedAt", "createdat"),
        Field<&ArticleLinks::UpdatedAt>("UpdatedAt", "updatedat"),
        Field<&ArticleLinks::DeletedAt>("DeletedAt", "deletedat"),
    };
    static const RecordInfo info{"ArticleLinks", fields};
    return info;
}

template <>
const RecordInfo& Describe<ArticleQuotes>() {
    // GroupNum is paired with the shortened grp_num, so a search for the member's name won't find
    // the other.
    static const FieldInfo fields[] = {
        Field<&ArticleQuotes::ID>("ID", "id"),
        Field<&ArticleQuotes::ArticleID>("ArticleID", "article_id"),
        Field<&ArticleQuotes::GroupNum>("GroupNum", "grp_num"),
        Field<&ArticleQuotes::Priority>("Priority", "priority"),
        Field<&ArticleQuotes::Fact>("Fact", "fact"),
        Field<&ArticleQuotes::CreatedAt>("CreatedAt", "createdat"),
        Field<&ArticleQuotes::UpdatedAt>("UpdatedAt", "updatedat"),
        Field<&ArticleQuotes::DeletedAt>("DeletedAt", "deletedat"),
    };
    static const RecordInfo info{"ArticleQuotes", fields};
    return info;
}

template <>
const RecordInfo& Describe<ArticleFlashcards>() {
    // Answer precedes Question, so by position they sit at indexes 2 and 3.
    static const FieldInfo fields[] = {
        Field<&ArticleFlashcards::ID>("ID", "id"),
        Field<&ArticleFlashcards::ArticleID>("ArticleID", "article_id"),
        Field<&ArticleFlashcards::Answer>("Answer", "answer"),
        Field<&ArticleFlashcards::Question>("Question", "question"),
        Field<&ArticleFlashcards::Tries>("Tries", "tries"),
        Field<&ArticleFlashcards::Wrong>("Wrong", "wrong"),
        Field<&ArticleFlashcards::CreatedAt>("CreatedAt", "createdat"),
        Field<&ArticleFlashcards::UpdatedAt>("UpdatedAt", "updatedat"),
        Field<&ArticleFlashcards::DeletedAt>("DeletedAt", "deletedat"),
    };
    static const RecordInfo info{"ArticleFlashcards", fields};
    return info;
}

}  // namespace tenvar::models
