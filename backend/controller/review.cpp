#include "controller/review.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "codec/decode.hpp"
#include "codec/json_writer.hpp"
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

constexpr std::string_view kBadGrade = "grade must be 1, 2, 3, 4, \"again\", \"hard\", \"good\" or \"easy\"";

constexpr std::array<std::string_view, models::kGradeCount> kGradeNames = {"again", "hard", "good", "easy"};

struct ReviewRequest {
    Grade grade = Grade::kGood;
    std::optional<Time> reviewed_at;
};

std::optional<Grade> GradeFrom(const nlohmann::json& v) {
    if (v.is_number_integer()) {
        int64_t n = v.get<int64_t>();
        if (n >= 1 && n <= models::kGradeCount) return static_cast<Grade>(n);
        return std::nullopt;
    }
    if (!v.is_string()) return std::nullopt;
    std::string name = v.get<std::string>();
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char ch) { return std::tolower(ch); });
    for (std::size_t i = 0; i < kGradeNames.size(); ++i) {
        if (name == kGradeNames[i]) return static_cast<Grade>(i + 1);
    }
    return std::nullopt;
}

// The body's grade and optional review time, or the text of a 400 answer.
tl::expected<ReviewRequest, std::string> ParseReviewBody(web::Context& c) {
    Result<std::string> body = codec::DecompressBody(c.Get("Content-Encoding"), c.Body());
    if (!body) return tl::unexpected<std::string>("Invalid request body");
    auto shallow = [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) { return depth <= kReviewBodyDepth; };
    nlohmann::json json = nlohmann::json::parse(*body, shallow, /*allow_exceptions=*/false);
    if (!json.is_object()) return tl::unexpected<std::string>("Invalid request body");

    ReviewRequest request;
    auto grade = json.find("grade");
    if (grade == json.end()) return tl::unexpected<std::string>(std::string(kBadGrade));
    std::optional<Grade> parsed = GradeFrom(*grade);
    if (!parsed) return tl::unexpected<std::string>(std::string(kBadGrade));
    request.grade = *parsed;

    if (auto at = json.find("reviewed_at"); at != json.end() && !at->is_null()) {
        std::optional<Time> time = at->is_string() ? ParseRfc3339(at->get<std::string>()) : std::nullopt;
        if (!time) return tl::unexpected<std::string>("reviewed_at must be an RFC 3339 time");
        request.reviewed_at = time;
    }
    return request;
}

void OptionalDouble(codec::JsonWriter& w, const std::optional<double>& v) {
    if (v) {
        w.Double(*v);
    } else {
        w.Null();
    }
}

void WriteState(codec::JsonWriter& w, const ReviewEntry& e) {
    const std::optional<models::ReviewState>& s = e.card.state;
    w.BeginObject();
    w.Key("status");
    w.String(s ? "review" : "new");
    w.Key("stability");
    OptionalDouble(w, s ? std::optional<double>(s->memory.stability) : std::nullopt);
    w.Key("difficulty");
    OptionalDouble(w, s ? std::optional<double>(s->memory.difficulty) : std::nullopt);
    w.Key("due");
    s ? w.TimeString(s->due) : w.Null();
    w.Key("last_review");
    s ? w.TimeString(s->last_review) : w.Null();
    w.Key("recall_probability");
    OptionalDouble(w, e.recall_probability);
    w.Key("review_count");
    w.Int(s ? s->review_count : 0);
    w.Key("lapse_count");
    w.Int(s ? s->lapse_count : 0);
    w.EndObject();
}

void WriteEntry(codec::JsonWriter& w, const ReviewEntry& e) {
    w.BeginObject();
    w.Key("flashcard");
    w.Record(e.card.flashcard);
    w.Key("article_name");
    w.String(e.card.article_name);
    w.Key("state");
    WriteState(w, e);
    w.Key("next");
    w.BeginObject();
    for (std::size_t i = 0; i < kGradeNames.size(); ++i) {
        w.Key(kGradeNames[i]);
        w.TimeString(e.next_due[i]);
    }
    w.EndObject();
    w.Key("next_days");
    w.BeginObject();
    for (std::size_t i = 0; i < kGradeNames.size(); ++i) {
        w.Key(kGradeNames[i]);
        w.Int(e.next_days[i]);
    }
    w.EndObject();
    w.EndObject();
}

void WriteWindow(codec::JsonWriter& w, std::string_view name, const models::ReviewWindow& window) {
    w.Key(name);
    w.BeginObject();
    w.Key("reviews");
    w.Int(window.reviews);
    w.Key("recalled");
    w.Int(window.recalled);
    w.Key("recalled_share");
    if (window.reviews > 0) {
        w.Double(static_cast<double>(window.recalled) / static_cast<double>(window.reviews));
    } else {
        w.Null();
    }
    w.EndObject();
}

}  // namespace

Status ReviewController::GetDueCards(web::Context& c) {
    Result<std::string> username = Caller(c);
    if (!username) return AnswerFailure(c, username.error(), kCallerFailures);
    int64_t limit = kDefaultQueueLimit;
    if (std::string text = c.Query("limit"); !text.empty()) {
        std::optional<uint64_t> n = ParseDecimalID(text);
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
    Result<std::vector<ReviewEntry>> entries = Service->DueCards(*username, article_id, limit);
    if (!entries) return AnswerFailure(c, entries.error(), kDueCardsFailures);
    codec::JsonWriter w;
    w.BeginArray();
    for (const ReviewEntry& e : *entries) WriteEntry(w, e);
    w.EndArray();
    return c.JSON(w.Take());
}

Status ReviewController::ReviewCard(web::Context& c) {
    Result<std::string> username = Caller(c);
    if (!username) return AnswerFailure(c, username.error(), kCallerFailures);
    std::optional<uint64_t> id = ParseDecimalID(c.Params("flashcard_id"));
    if (!id) return c.Error(400, "Invalid flashcard ID");
    tl::expected<ReviewRequest, std::string> request = ParseReviewBody(c);
    if (!request) return c.Error(400, request.error());
    Result<ReviewEntry> entry = Service->Review(*username, *id, request->grade, request->reviewed_at);
    if (!entry) return AnswerFailure(c, entry.error(), kReviewCardFailures);
    codec::JsonWriter w;
    WriteEntry(w, *entry);
    return c.JSON(w.Take());
}

Status ReviewController::GetStats(web::Context& c) {
    Result<std::string> username = Caller(c);
    if (!username) return AnswerFailure(c, username.error(), kCallerFailures);
    Result<models::ReviewStats> stats = Service->Stats(*username);
    if (!stats) return AnswerFailure(c, stats.error(), kReviewStatsFailures);
    codec::JsonWriter w;
    w.BeginObject();
    w.Key("due_now");
    w.Int(stats->due_now);
    w.Key("due_today");
    w.Int(stats->due_today);
    w.Key("new");
    w.Int(stats->new_cards);
    w.Key("reviewed");
    w.Int(stats->reviewed);
    constexpr std::array<std::string_view, 3> kWindowNames = {"last_1_day", "last_7_days", "last_30_days"};
    for (std::size_t i = 0; i < kWindowNames.size(); ++i) WriteWindow(w, kWindowNames[i], stats->windows[i]);
    w.EndObject();
    return c.JSON(w.Take());
}

}  // namespace tenvar::controller
