/*
 * Appends a learner's schedule, fit figures and recall curves to the caller's JsonWriter. Small
 * writers for weights, calibration bins and measures are combined into the larger objects, so a
 * figure has the same shape wherever it appears. Absent optionals become null, while their keys
 * stay in any object that is written.
 */
#include "codec/review_parameters_json.hpp"

#include <array>

#include "codec/review_json.hpp"

namespace tenvar::codec {

namespace {

using Calibration = std::array<models::CalibrationBin, models::kCalibrationBins>;

void WriteCalibration(JsonWriter& w, const Calibration& bins) {
    w.BeginArray();
    for (const models::CalibrationBin& bin : bins) {
        w.BeginObject();
        w.Key("predicted");
        // Empty bins stay in the array, so its length and the position of each bin are fixed. With
        // a count of 0 there is nothing to average, hence null for both figures.
        bin.count > 0 ? w.Double(bin.mean_predicted) : w.Null();
        w.Key("observed");
        bin.count > 0 ? w.Double(bin.observed) : w.Null();
        w.Key("count");
        w.Int(bin.count);
        w.EndObject();
    }
    w.EndArray();
}

// The members a fit's measures share, kept or held out, inside their open object.
template <class Measures>
void MeasureMembers(JsonWriter& w, const Measures& m) {
    // Opens no object itself, so that a caller can put more members beside these, as
    // WriteAssessment does with the curves.
    w.Key("log_loss");
    w.Double(m.log_loss);
    w.Key("calibration_error");
    w.Double(m.calibration_error);
    w.Key("calibration");
    WriteCalibration(w, m.calibration);
}

void WriteMeasures(JsonWriter& w, const models::FitMeasures& m) {
    w.BeginObject();
    MeasureMembers(w, m);
    w.EndObject();
}

}  // namespace

void WriteWeights(JsonWriter& w, const models::Weights& weights) {
    w.BeginArray();
    // A weight is known only by its position, so the order must be kept.
    for (double v : weights) w.Double(v);
    w.EndArray();
}

void WriteStoredSchedule(JsonWriter& w, const std::optional<models::LearnerSchedule>& schedule) {
    if (!schedule) return w.Null();
    w.BeginObject();
    w.Key("weights");
    // The two settings are independent: a learner with only a retention of 0.9 gets
    // {"weights":null,"retention":0.9}.
    schedule->weights ? WriteWeights(w, *schedule->weights) : w.Null();
    w.Key("retention");
    schedule->retention ? w.Double(*schedule->retention) : w.Null();
    w.EndObject();
}

void WriteCurves(JsonWriter& w, const models::RecallCurves& curves) {
    w.BeginObject();
    w.Key("recall");
    WriteByGrade(w, [&](std::size_t g) {
        w.BeginArray();
        // Under recall each grade holds an array of probabilities in curve order; under
        // first_interval_days it holds a single integer.
        for (double r : curves.recall[g]) w.Double(r);
        w.EndArray();
    });
    w.Key("first_interval_days");
    WriteByGrade(w, [&](std::size_t g) { w.Int(curves.first_interval_days[g]); });
    w.EndObject();
}

void WriteLastFit(JsonWriter& w, const std::optional<models::LearnerFit>& fit) {
    if (!fit) return w.Null();
    w.BeginObject();
    w.Key("fitted_at");
    w.TimeString(fit->fitted_at);
    w.Key("kept");
    w.Bool(fit->kept);
    w.Key("reviews");
    w.Int(fit->reviews);
    w.Key("samples");
    w.Int(fit->samples);
    w.Key("test_samples");
    w.Int(fit->test_samples);
    w.Key("before");
    // Both sets of measures are written whatever kept says.
    WriteMeasures(w, fit->before);
    w.Key("after");
    WriteMeasures(w, fit->after);
    w.EndObject();
}

void WriteAssessment(JsonWriter& w, const models::WeightsAssessment& a) {
    w.BeginObject();
    MeasureMembers(w, a.held_out);
    w.Key("curves");
    WriteCurves(w, a.curves);
    w.EndObject();
}

}  // namespace tenvar::codec
