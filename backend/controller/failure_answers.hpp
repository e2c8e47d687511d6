#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "models/missing.hpp"
#include "support/error.hpp"
#include "web/context.hpp"

// How every handler answers the failures of the services it calls: one table
// per handler, all of them here, and AnswerFailure to apply one. Besides
// these, a handler answers its own checks of the request where it makes them
// (a bad id: 400 {"error": ...}), and hands a body that does not decode back
// to the default error handler unless its route answers that itself.
namespace tenvar::controller {

// Which failures a line of a table answers.
struct Failing {
    std::optional<Error::Kind> kind;          // none: any kind
    const Error::Subject* missing = nullptr;  // for kNotFound; none: whatever was not found

    bool Matches(const Error& e) const { return (!kind || e.kind == *kind) && (!missing || e.IsNotFound(*missing)); }
};

inline constexpr Failing kAnyFailure{};
inline constexpr Failing kBadInput{Error::Kind::kInvalidInput, nullptr};
constexpr Failing NotFound(const Error::Subject& what) { return {Error::Kind::kNotFound, &what}; }

// An answer: `status` with {"error": text}, or, with status 0, the error
// handed back to the default error handler (plain text, 500 or the web
// layer's own status).
struct Reply {
    int status = 0;
    std::string_view text;  // empty: the error's own text
};

inline constexpr Reply kHandBack{};

struct FailureLine {
    Failing when;
    Reply reply;
};

// Lines are tried in order; a table ends with a line for any failure.
using FailureTable = std::span<const FailureLine>;

// The reply of the first matching line. A failure of the web layer itself
// (one that carries an HTTP status) always keeps the answer it has.
Reply ReplyTo(const Error& e, FailureTable table);

// Answers `e` on `c` as `table` says.
Status AnswerFailure(web::Context& c, const Error& e, FailureTable table);

constexpr std::string_view kArticleNotFound = "Article not found";

// The caller (see caller.hpp), answered before anything else by every
// handler that acts for one: a token that names no username as text, or one
// that fails the handlers' rules, which are stricter than the guard's.
inline constexpr FailureLine kCallerFailures[] = {
    {NotFound(models::missing::kUser), {404, "Username not found from JWT token"}},
    {kAnyFailure, {401, "Error when parsing jwt"}},
};

// Articles.
inline constexpr FailureLine kListArticlesFailures[] = {{kAnyFailure, {404, kArticleNotFound}}};
inline constexpr FailureLine kArticlesByNameFailures[] = {{kAnyFailure, {500, "Error fetching articles"}}};
inline constexpr FailureLine kCreateArticleFailures[] = {{kAnyFailure, {500, "Error creating article"}}};
inline constexpr FailureLine kUpdateArticleFailures[] = {
    {NotFound(models::missing::kArticle), {404, kArticleNotFound}},
    {kAnyFailure, {500, "Error updating article"}},
};
inline constexpr FailureLine kDeleteArticleFailures[] = {
    {NotFound(models::missing::kArticle), {404, kArticleNotFound}},
    {kAnyFailure, kHandBack},
};
// The search's own failure text is the answer.
inline constexpr FailureLine kSearchFailures[] = {{kAnyFailure, {500, ""}}};

// Links, quotes and flashcards: the article or the item is not the caller's,
// or the write failed. `missing` is the kind's 404 text, `failed` the
// operation's 500 text.
constexpr std::array<FailureLine, 3> ItemFailures(const Error::Subject& item,
                                                  std::string_view missing,
                                                  std::string_view failed) {
    return {{
        {NotFound(models::missing::kArticle), {404, kArticleNotFound}},
        {NotFound(item), {404, missing}},
        {kAnyFailure, {500, failed}},
    }};
}

// The review queue.
inline constexpr FailureLine kDueCardsFailures[] = {{kAnyFailure, {500, "Error loading the review queue"}}};
inline constexpr FailureLine kReviewCardFailures[] = {
    {kBadInput, {400, ""}},
    {NotFound(models::missing::kFlashcard), {404, "Flashcard not found"}},
    {kAnyFailure, {500, "Error reviewing flashcard"}},
};
inline constexpr FailureLine kReviewStatsFailures[] = {{kAnyFailure, {500, "Error loading review statistics"}}};

// The learner's own review parameters. A fit refuses a log too short to
// learn from (422, naming how many usable reviews there are and how many are
// needed) and a second fit while one runs (409).
inline constexpr FailureLine kGetParametersFailures[] = {{kAnyFailure, {500, "Error loading review parameters"}}};
inline constexpr FailureLine kFitParametersFailures[] = {
    {kBadInput, {422, ""}},
    {{Error::Kind::kConflict, nullptr}, {409, ""}},
    {kAnyFailure, {500, "Error fitting review parameters"}},
};
inline constexpr FailureLine kSetRetentionFailures[] = {
    {kBadInput, {400, ""}},
    {kAnyFailure, {500, "Error saving review parameters"}},
};
inline constexpr FailureLine kResetParametersFailures[] = {{kAnyFailure, {500, "Error resetting review parameters"}}};

// Account maintenance and login hand every failure to the default error
// handler; registration answers each with its own text.
inline constexpr FailureLine kAccountFailures[] = {{kAnyFailure, kHandBack}};
inline constexpr FailureLine kLoginFailures[] = {{kAnyFailure, kHandBack}};
inline constexpr FailureLine kRegisterFailures[] = {{kAnyFailure, {400, ""}}};

// Card files and the JSON backup: a file or document that breaks its format
// is answered with the reader's text, which names where.
inline constexpr FailureLine kCardExportFailures[] = {
    {NotFound(models::missing::kArticle), {404, kArticleNotFound}},
    {kAnyFailure, {500, "Error exporting cards"}},
};
inline constexpr FailureLine kCardImportFailures[] = {
    {NotFound(models::missing::kArticle), {404, kArticleNotFound}},
    {kBadInput, {400, ""}},
    {kAnyFailure, {500, "Error importing cards"}},
};
// BibTeX: a file the reader refuses is answered with its text, which names the
// line; when every worker stays busy past the wait, 503 says so.
inline constexpr FailureLine kBibtexExportFailures[] = {
    {NotFound(models::missing::kArticle), {404, kArticleNotFound}},
    {kAnyFailure, {500, "Error exporting articles"}},
};
inline constexpr FailureLine kBibtexImportFailures[] = {
    {kBadInput, {400, ""}},
    {{Error::Kind::kUnavailable, nullptr}, {503, ""}},
    {kAnyFailure, {500, "Error importing articles"}},
};
// Markdown notes are only written.
inline constexpr FailureLine kMarkdownExportFailures[] = {
    {NotFound(models::missing::kArticle), {404, kArticleNotFound}},
    {kAnyFailure, {500, "Error exporting notes"}},
};
inline constexpr FailureLine kBackupExportFailures[] = {{kAnyFailure, {500, "Error exporting backup"}}};
inline constexpr FailureLine kBackupImportFailures[] = {
    {kBadInput, {400, ""}},
    {kAnyFailure, {500, "Error restoring backup"}},
};

}  // namespace tenvar::controller
