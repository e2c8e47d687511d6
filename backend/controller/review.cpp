/*
 * Serves the review endpoints: the due cards, the grading of one card, and the statistics. Each
 * handler first settles who the caller is, then checks its input, then calls the service, and
 * writes the result as JSON. Bad input is answered with a 400 on the spot, while a service error
 * goes through the failure table of that endpoint. The handlers keep nothing between requests
 * beyond the shared service pointer.
 */
#include "controller/review.hpp"

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "codec/decode.hpp"
#include "codec/json_writer.hpp"
#include "codec/review_json.hpp"
#include "controller/caller.hpp"
#include "controller/failure_answers.hpp"
#include "controller/ids.hpp"

namespace tenvar::controller {

namespace {

using models::Grade;
using models::ReviewEntry;

constexpr int64_t kDefaultQueueLimit = 20;
// One study session's worth; a larger page would only make the first card wait.
constexpr int64_t kMaxQueueLimit = 100;

// A review body is one flat object; anything nested deeper is dropped while parsing.
constexpr int kReviewBodyDepth = 1;

// Spells out the numbers and names by hand, so it must follow any change to the grades GradeFrom
// accepts.
constexpr std::string_view kBadGrade = "grade must be 1, 2, 3, 4, \"again\", \"hard\", \"good\" or \"easy\"";

struct ReviewRequest {
    // The default never reaches the service: ParseReviewBody returns a request only after it has
    // set the grade from the body.
    Grade grade = Grade::kGood;
    std::optional<Time> reviewed_at;
};

std::optional<Grade> GradeFrom(const nlohmann::json& v) {
    if (v.is_number_integer()) {
        // An unsigned number beyond int64 turns negative here, so the range test refuses it too.
        // The test must come before the cast to Grade. A float such as 2.0 is not an integer to
        // the JSON library and ends as no grade.
        int64_t n = v.get<int64_t>();
        if (n >= 1 && n <= models::kGradeCount) return static_cast<Grade>(n);
        return std::nullopt;
    }
    if (!v.is_string()) return std::nullopt;
    return models::GradeNamed(v.get<std::string>());
}

// The body's grade and optional review time, or the text of a 400 answer.
tl::expected<ReviewRequest, std::string> ParseReviewBody(web::Context& c) {
    Result<std::string> body = codec::DecompressBody(c.Get("Content-Encoding"), c.Body());
    if (!body) return tl::unexpected<std::string>("Invalid request body");
    // The outer object opens at depth 0 and its members are at 1; whatever lies inside a nested
    // object or array is at 2 and dropped. A "grade" of {"x":1} thus becomes an empty object,
    // which GradeFrom refuses.
    auto shallow = [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) { return depth <= kReviewBodyDepth; };
    nlohmann::json json = nlohmann::json::parse(*body, shallow, /*allow_exceptions=*/false);
    // With exceptions off, malformed text yields a discarded value, which is no object; this one
    // test covers both that and a body such as [1].
    if (!json.is_object()) return tl::unexpected<std::string>("Invalid request body");

    ReviewRequest request;
    auto grade = json.find("grade");
    if (grade == json.end()) return tl::unexpected<std::string>(std::string(kBadGrade));
    std::optional<Grade> parsed = GradeFrom(*grade);
    if (!parsed) return tl::unexpected<std::string>(std::string(kBadGrade));
    request.grade = *parsed;

    // A null time counts as absent and leaves reviewed_at empty for the service; any other value
    // that is not a string is an error.
    if (auto at = json.find("reviewed_at"); at != json.end() && !at->is_null()) {
        std::optional<Time> time = at->is_string() ? ParseRfc3339(at->get<std::string>()) : std::nullopt;
        if (!time) return tl::unexpected<std::string>("reviewed_at must be an RFC 3339 time");
        request.reviewed_at = time;
    }
    return request;
}

}  // namespace

Status ReviewController::GetDueCards(web::Context& c) {
    Result<std::string> username = Caller(c);
    if (!username) return AnswerFailure(c, username.error(), kCallerFailures);
    int64_t limit = kDefaultQueueLimit;
    if (std::string text = c.Query("limit"); !text.empty()) {
        std::optional<uint64_t> n = ParseDecimalID(text);
        // Compared as unsigned before the narrowing below, so a huge number cannot wrap into the
        // range. An empty limit never gets here and keeps 20. The message repeats kMaxQueueLimit
        // as a literal, so change both together.
        if (!n || *n < 1 || *n > static_cast<uint64_t>(kMaxQueueLimit)) {
            return c.Error(400, "limit must be a whole number from 1 to 100");
        }
        limit = static_cast<int64_t>(*n);
    }
    std::optional<uint64_t> article_id;
    if (std::string text = c.Query("article_id"); !text.empty()) {
        article_id = ParseDecimalID(text);
        if (!article_id) return c.Error(400, kInvalidArticleID);
    }
    // An article_id left empty tells the service that no article was named.
    Result<std::vector<ReviewEntry>> entries = Service->DueCards(*username, article_id, limit);
    if (!entries) return AnswerFailure(c, entries.error(), kDueCardsFailures);
    codec::JsonWriter w;
    w.BeginArray();
    for (const ReviewEntry& e : *entries) codec::WriteReviewEntry(w, e);
    w.EndArray();
    return c.JSON(w.Take());
}

Status ReviewController::ReviewCard(web::Context& c) {
    Result<std::string> username = Caller(c);
    if (!username) return AnswerFailure(c, username.error(), kCallerFailures);
    std::optional<uint64_t> id = ParseDecimalID(c.Params("flashcard_id"));
    if (!id) return c.Error(400, "Invalid flashcard ID");
    // Caller and card ID are settled before the body is parsed, so with several faults the
    // earliest one is answered, and Review is called only when all three are good.
    tl::expected<ReviewRequest, std::string> request = ParseReviewBody(c);
    if (!request) return c.Error(400, request.error());
    Result<ReviewEntry> entry = Service->Review(*username, *id, request->grade, request->reviewed_at);
    if (!entry) return AnswerFailure(c, entry.error(), kReviewCardFailures);
    codec::JsonWriter w;
    codec::WriteReviewEntry(w, *entry);
    return c.JSON(w.Take());
}

Status ReviewController::GetStats(web::Context& c) {
    Result<std::string> username = Caller(c);
    if (!username) return AnswerFailure(c, username.error(), kCallerFailures);
    Result<models::ReviewStats> stats = Service->Stats(*username);
    if (!stats) return AnswerFailure(c, stats.error(), kReviewStatsFailures);
    codec::JsonWriter w;
    codec::WriteReviewStats(w, *stats);
    return c.JSON(w.Take());
}

}  // namespace tenvar::controller
