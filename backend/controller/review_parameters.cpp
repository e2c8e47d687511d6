/*
 * Serves the learner's scheduling parameters: reading them, fitting them, setting the retention
 * and resetting them. Each handler identifies the caller, calls one service method and answers
 * with JSON. Three of them answer with the same view, and the fit answer nests that view under
 * "parameters", so WriteView is the one place that fixes its shape. Failures of the service go
 * through a table per endpoint.
 */
#include "controller/review_parameters.hpp"

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "codec/decode.hpp"
#include "codec/json_writer.hpp"
#include "codec/review_parameters_json.hpp"
#include "controller/caller.hpp"
#include "controller/failure_answers.hpp"

namespace tenvar::controller {

namespace {

using services::LearnerView;

// The body is one flat object; anything nested deeper is dropped while parsing.
constexpr int kRetentionBodyDepth = 1;

// The body's retention, or the text of a 400 answer; its range is the service's rule.
tl::expected<double, std::string> ParseRetentionBody(web::Context& c) {
    Result<std::string> body = codec::DecompressBody(c.Get("Content-Encoding"), c.Body());
    if (!body) return tl::unexpected<std::string>("Invalid request body");
    // Members of the outer object are at depth 1 and kept; the contents of anything nested are at
    // 2 and dropped, so a nested value arrives empty and fails the number test.
    auto shallow = [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
        return depth <= kRetentionBodyDepth;
    };
    nlohmann::json json = nlohmann::json::parse(*body, shallow, /*allow_exceptions=*/false);
    // Also catches malformed text: with exceptions off, the parser returns a discarded value,
    // which is not an object.
    if (!json.is_object()) return tl::unexpected<std::string>("Invalid request body");
    auto retention = json.find("retention");
    // Whole numbers pass as well as fractions: 1 goes on to the service as 1.0. The range in the
    // message is repeated by hand and must follow the service's rule.
    if (retention == json.end() || !retention->is_number()) {
        return tl::unexpected<std::string>("retention must be a number from 0.70 to 0.99");
    }
    return retention->get<double>();
}

// Writes one complete object into the caller's writer, so it can be a whole answer or the value of
// a key. The flags come from what is stored, the numbers from what is in force. The two flags are
// independent: a learner who has stored only a retention gets "default" true and
// "default_retention" false.
void WriteView(codec::JsonWriter& w, const LearnerView& view) {
    w.BeginObject();
    w.Key("default");
    w.Bool(!view.stored.schedule.weights);
    w.Key("weights");
    codec::WriteWeights(w, view.in_force.weights);
    w.Key("retention");
    w.Double(view.in_force.retention);
    w.Key("default_retention");
    w.Bool(!view.stored.schedule.retention);
    w.Key("curves");
    codec::WriteCurves(w, view.curves);
    w.Key("last_fit");
    codec::WriteLastFit(w, view.stored.last_fit);
    w.EndObject();
}

Status AnswerView(web::Context& c, const LearnerView& view) {
    codec::JsonWriter w;
    WriteView(w, view);
    return c.JSON(w.Take());
}

}  // namespace

Status ReviewParametersController::GetParameters(web::Context& c) {
    Result<std::string> username = Caller(c);
    if (!username) return AnswerFailure(c, username.error(), kCallerFailures);
    Result<LearnerView> view = Service->Get(*username);
    if (!view) return AnswerFailure(c, view.error(), kGetParametersFailures);
    return AnswerView(c, *view);
}

Status ReviewParametersController::FitParameters(web::Context& c) {
    Result<std::string> username = Caller(c);
    if (!username) return AnswerFailure(c, username.error(), kCallerFailures);
    Result<services::FitOutcome> outcome = Service->Fit(*username);
    if (!outcome) return AnswerFailure(c, outcome.error(), kFitParametersFailures);
    // A reference into outcome, which must outlive the writing below.
    const models::FitResult& fit = outcome->result;
    codec::JsonWriter w;
    w.BeginObject();
    w.Key("kept");
    w.Bool(fit.kept);
    w.Key("fitted_at");
    w.TimeString(outcome->fitted_at);
    // These are the weights of the fit's "after" assessment. The weights in force are those inside
    // "parameters", so a client should read them there, and look at "kept" for the fate of the
    // fit.
    w.Key("weights");
    codec::WriteWeights(w, fit.after.weights);
    w.Key("reviews");
    w.Int(fit.reviews);
    w.Key("same_day_reviews");
    w.Int(fit.same_day_reviews);
    w.Key("samples");
    w.Int(fit.usable_samples);
    w.Key("train_samples");
    w.Int(fit.train_samples);
    w.Key("test_samples");
    w.Int(fit.test_samples);
    w.Key("before");
    codec::WriteAssessment(w, fit.before);
    w.Key("after");
    codec::WriteAssessment(w, fit.after);
    w.Key("parameters");
    // Uses the view the service returned with the fit, so no second call to Get is needed.
    WriteView(w, outcome->now);
    w.EndObject();
    return c.JSON(w.Take());
}

Status ReviewParametersController::SetRetention(web::Context& c) {
    Result<std::string> username = Caller(c);
    if (!username) return AnswerFailure(c, username.error(), kCallerFailures);
    tl::expected<double, std::string> retention = ParseRetentionBody(c);
    if (!retention) return c.Error(400, retention.error());
    // Only the type has been checked so far; a number out of range comes back as a service error
    // and is answered through the table.
    Result<LearnerView> view = Service->SetRetention(*username, *retention);
    if (!view) return AnswerFailure(c, view.error(), kSetRetentionFailures);
    return AnswerView(c, *view);
}

Status ReviewParametersController::ResetParameters(web::Context& c) {
    Result<std::string> username = Caller(c);
    if (!username) return AnswerFailure(c, username.error(), kCallerFailures);
    // Answers with the view Reset returns, in the same shape as GetParameters, so a client can
    // replace what it shows.
    Result<LearnerView> view = Service->Reset(*username);
    if (!view) return AnswerFailure(c, view.error(), kResetParametersFailures);
    return AnswerView(c, *view);
}

}  // namespace tenvar::controller
