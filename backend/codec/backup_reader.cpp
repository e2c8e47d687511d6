#include <algorithm>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "codec/backup_document.hpp"
#include "codec/detail/json_decode.hpp"

namespace tenvar::codec {

namespace {

using Json = nlohmann::json;

// A backup nests seven levels deep; anything deeper is refused before
// parsing, as every level costs the parser memory.
constexpr std::size_t kMaxBackupDepth = 16;

std::size_t LineOfByte(std::string_view text, std::size_t byte) {
    byte = std::min(byte, text.size());
    return 1 +
           static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(byte), '\n'));
}

// Reads members of one object, each failure naming the member's path.
class Fields {
  public:
    Fields(const Json& object, std::string path) : object_(object), path_(std::move(path)) {}

    std::string PathOf(std::string_view member) const { return path_ + "." + std::string(member); }
    tl::unexpected<Error> Bad(std::string_view member, std::string_view what) const {
        return Fail(Error::Invalid(PathOf(member) + ": " + std::string(what)));
    }
    const Json* Find(std::string_view member) const {
        auto it = object_.find(member);
        return it == object_.end() || it->is_null() ? nullptr : &*it;
    }

    // Missing or null: empty text.
    Status Text(std::string_view member, std::string& out) const {
        const Json* v = Find(member);
        if (v == nullptr) return {};
        if (!v->is_string()) return Bad(member, "must be a string");
        const auto& s = v->get_ref<const std::string&>();
        if (s.find('\0') != std::string::npos) return Bad(member, "must not hold a NUL character");
        out = s;
        return {};
    }
    // Missing or null: 0 unless required.
    Status Int(std::string_view member, int64_t& out, bool required = false, int64_t least = INT64_MIN) const {
        const Json* v = Find(member);
        if (v == nullptr) return required ? Status(Bad(member, "is missing")) : Status();
        if (!v->is_number_integer() || (v->is_number_unsigned() && v->get<uint64_t>() > INT64_MAX)) {
            return Bad(member, "must be a whole number");
        }
        out = v->get<int64_t>();
        if (out < least) return Bad(member, "must be at least " + std::to_string(least));
        return {};
    }
    Status Bool(std::string_view member, bool& out) const {
        const Json* v = Find(member);
        if (v == nullptr) return {};
        if (!v->is_boolean()) return Bad(member, "must be true or false");
        out = v->get<bool>();
        return {};
    }
    Status Number(std::string_view member, double& out, double least, double most) const {
        const Json* v = Find(member);
        if (v == nullptr) return Bad(member, "is missing");
        if (!v->is_number()) return Bad(member, "must be a number");
        out = v->get<double>();
        if (!std::isfinite(out) || out < least || out > most) {
            return Bad(member, "must be a number from " + Json(least).dump() + " to " + Json(most).dump());
        }
        return {};
    }
    // Missing or null: the zero time unless required.
    Status When(std::string_view member, Time& out, bool required = false) const {
        const Json* v = Find(member);
        if (v == nullptr) return required ? Status(Bad(member, "is missing")) : Status();
        std::optional<Time> t = v->is_string() ? ParseRfc3339(v->get_ref<const std::string&>()) : std::nullopt;
        if (!t) return Bad(member, "must be an RFC 3339 time");
        out = *t;
        return {};
    }
    // Missing or null: no elements.
    Result<const Json*> List(std::string_view member) const {
        const Json* v = Find(member);
        if (v == nullptr) return nullptr;
        if (!v->is_array()) return Bad(member, "must be an array");
        return v;
    }

  private:
    const Json& object_;
    std::string path_;
};

// Counts the elements of one kind across the document.
class Counter {
  public:
    explicit Counter(std::string_view kind) : kind_(kind) {}
    Status Add(const std::string& path) {
        if (++count_ <= kMaxBackupElements) return {};
        return Fail(Error::Invalid(path + ": at most " + std::to_string(kMaxBackupElements) + " " + std::string(kind_) +
                                   " can be restored at once"));
    }

  private:
    std::string_view kind_;
    std::size_t count_ = 0;
};

#define TRY(expr)                                   \
    do {                                            \
        if (Status tried_ = (expr); !tried_) {      \
            return Fail(std::move(tried_.error())); \
        }                                           \
    } while (0)

class Reader {
  public:
    Result<Backup> Read(const Json& root) {
        if (!root.is_object()) return Fail(Error::Invalid("the document must be a JSON object"));
        Fields doc(root, "");
        const Json* format = doc.Find("format");
        if (format == nullptr || !format->is_string() || format->get_ref<const std::string&>() != kBackupFormat) {
            return Fail(Error::Invalid("format: must be \"" + std::string(kBackupFormat) + "\""));
        }
        const Json* version = doc.Find("version");
        if (version == nullptr || !version->is_number_integer() || version->get<int64_t>() != kBackupVersion) {
            return Fail(Error::Invalid("version: must be " + std::to_string(kBackupVersion)));
        }
        Backup backup;
        const Json* articles = doc.Find("articles");
        if (articles == nullptr || !articles->is_array()) return Fail(Error::Invalid("articles: must be an array"));
        for (std::size_t i = 0; i < articles->size(); ++i) {
            const std::string path = "articles[" + std::to_string(i) + "]";
            TRY(articles_.Add(path));
            BackupArticle article;
            TRY(ReadArticle((*articles)[i], path, article));
            backup.articles.push_back(std::move(article));
        }
        if (const Json* p = doc.Find("review_parameters")) {
            Result<models::LearnerSchedule> schedule = ReadSchedule(*p);
            if (!schedule) return Fail(std::move(schedule.error()));
            backup.schedule = *schedule;
        }
        return backup;
    }

  private:
    static Status IsObject(const Json& v, const std::string& path) {
        if (v.is_object()) return {};
        return Fail(Error::Invalid(path + ": must be an object"));
    }

    Status ReadArticle(const Json& v, const std::string& path, BackupArticle& out) {
        TRY(IsObject(v, path));
        Fields f(v, path);
        models::Articles& a = out.article;
        TRY(f.Text("name", a.Name));
        TRY(f.Text("authors", a.Authors));
        TRY(f.Text("use", a.Use));
        TRY(f.Text("description", a.Description));
        TRY(f.When("createdat", a.CreatedAt));
        TRY(f.When("updatedat", a.UpdatedAt));

        Result<const Json*> links = f.List("Links");
        if (!links) return Fail(std::move(links.error()));
        for (std::size_t i = 0; *links != nullptr && i < (*links)->size(); ++i) {
            const std::string at = f.PathOf("Links") + "[" + std::to_string(i) + "]";
            TRY(links_.Add(at));
            const Json& e = (**links)[i];
            TRY(IsObject(e, at));
            Fields lf(e, at);
            models::ArticleLinks l;
            TRY(lf.Bool("is_main", l.IsMain));
            TRY(lf.Text("link", l.Link));
            TRY(lf.When("createdat", l.CreatedAt));
            TRY(lf.When("updatedat", l.UpdatedAt));
            out.links.push_back(std::move(l));
        }

        Result<const Json*> quotes = f.List("Quotes");
        if (!quotes) return Fail(std::move(quotes.error()));
        for (std::size_t i = 0; *quotes != nullptr && i < (*quotes)->size(); ++i) {
            const std::string at = f.PathOf("Quotes") + "[" + std::to_string(i) + "]";
            TRY(quotes_.Add(at));
            const Json& e = (**quotes)[i];
            TRY(IsObject(e, at));
            Fields qf(e, at);
            models::ArticleQuotes q;
            TRY(qf.Int("grp_num", q.GroupNum));
            TRY(qf.Int("priority", q.Priority));
            TRY(qf.Text("fact", q.Fact));
            TRY(qf.When("createdat", q.CreatedAt));
            TRY(qf.When("updatedat", q.UpdatedAt));
            out.quotes.push_back(std::move(q));
        }

        Result<const Json*> cards = f.List("Flashcards");
        if (!cards) return Fail(std::move(cards.error()));
        for (std::size_t i = 0; *cards != nullptr && i < (*cards)->size(); ++i) {
            const std::string at = f.PathOf("Flashcards") + "[" + std::to_string(i) + "]";
            TRY(cards_.Add(at));
            BackupCard card;
            TRY(ReadCard((**cards)[i], at, card));
            out.cards.push_back(std::move(card));
        }
        return {};
    }

    Status ReadMemory(const Fields& f, models::Memory& m) {
        TRY(f.Number("stability", m.stability, kLeastStability, kMostStability));
        TRY(f.Number("difficulty", m.difficulty, kLeastDifficulty, kMostDifficulty));
        return {};
    }

    Status ReadCard(const Json& v, const std::string& path, BackupCard& out) {
        TRY(IsObject(v, path));
        Fields f(v, path);
        models::ArticleFlashcards& c = out.card;
        TRY(f.Text("answer", c.Answer));
        TRY(f.Text("question", c.Question));
        TRY(f.Int("tries", c.Tries, false, 0));
        TRY(f.Int("wrong", c.Wrong, false, 0));
        TRY(f.When("createdat", c.CreatedAt));
        TRY(f.When("updatedat", c.UpdatedAt));
        if (const Json* s = f.Find("review_state")) {
            const std::string at = f.PathOf("review_state");
            TRY(IsObject(*s, at));
            Fields sf(*s, at);
            models::ReviewState state;
            TRY(ReadMemory(sf, state.memory));
            TRY(sf.When("last_review", state.last_review, true));
            TRY(sf.When("due", state.due, true));
            TRY(sf.Int("review_count", state.review_count, false, 0));
            TRY(sf.Int("lapse_count", state.lapse_count, false, 0));
            out.state = state;
        }
        Result<const Json*> log = f.List("review_log");
        if (!log) return Fail(std::move(log.error()));
        for (std::size_t i = 0; *log != nullptr && i < (*log)->size(); ++i) {
            const std::string at = f.PathOf("review_log") + "[" + std::to_string(i) + "]";
            TRY(log_.Add(at));
            const Json& e = (**log)[i];
            TRY(IsObject(e, at));
            Fields ef(e, at);
            models::ReviewLogEntry entry;
            int64_t grade = 0;
            TRY(ef.Int("grade", grade, true));
            if (grade < 1 || grade > models::kGradeCount) return ef.Bad("grade", "must be 1, 2, 3 or 4");
            entry.grade = static_cast<int>(grade);
            TRY(ef.When("reviewed_at", entry.reviewed_at, true));
            TRY(ef.Int("elapsed_days", entry.elapsed_days, false, 0));
            TRY(ef.Int("scheduled_days", entry.scheduled_days, false, 0));
            TRY(ReadMemory(ef, entry.memory));
            out.log.push_back(entry);
        }
        return {};
    }

    static Result<models::LearnerSchedule> ReadSchedule(const Json& v) {
        const std::string path = "review_parameters";
        TRY(IsObject(v, path));
        Fields f(v, path);
        models::LearnerSchedule schedule;
        if (const Json* w = f.Find("weights")) {
            if (!w->is_array() || w->size() != models::kWeightCount) {
                return f.Bad("weights", "must be " + std::to_string(models::kWeightCount) + " numbers");
            }
            models::Weights weights{};
            for (std::size_t i = 0; i < weights.size(); ++i) {
                const Json& n = (*w)[i];
                if (!n.is_number() || !std::isfinite(n.get<double>())) {
                    return f.Bad("weights[" + std::to_string(i) + "]", "must be a number");
                }
                weights[i] = n.get<double>();
            }
            schedule.weights = weights;
        }
        if (f.Find("retention") != nullptr) {
            double retention = 0;
            TRY(f.Number("retention", retention, models::ScheduleSettings::kMinRetention,
                         models::ScheduleSettings::kMaxRetention));
            schedule.retention = retention;
        }
        return schedule;
    }

    // The bounds the schedule keeps a card's memory in.
    static constexpr double kLeastStability = 0.001;
    static constexpr double kMostStability = 36500;
    static constexpr double kLeastDifficulty = 1;
    static constexpr double kMostDifficulty = 10;

    Counter articles_{"articles"};
    Counter links_{"links"};
    Counter quotes_{"quotes"};
    Counter cards_{"flashcards"};
    Counter log_{"review log entries"};
};

#undef TRY

}  // namespace

Result<Backup> ReadBackup(std::string_view json) {
    if (detail::NestsDeeperThan(json, kMaxBackupDepth)) {
        return Fail(Error::Invalid("the document nests deeper than " + std::to_string(kMaxBackupDepth) + " levels"));
    }
    Json root;
    try {
        root = Json::parse(json);
    } catch (const Json::parse_error& e) {
        return Fail(Error::Invalid("line " + std::to_string(LineOfByte(json, e.byte == 0 ? 0 : e.byte - 1)) +
                                   ": not a JSON document"));
    } catch (const std::exception& e) {
        return Fail(Error::Invalid(std::string("not a JSON document: ") + e.what()));
    }
    return Reader().Read(root);
}

}  // namespace tenvar::codec
