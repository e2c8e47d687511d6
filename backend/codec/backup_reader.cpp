// The backup read as it is parsed: each record's members are gathered while
// the parser walks it and checked when it closes, so the document is never
// held as a tree, and an element past the bound of its kind stops the parse
// as it begins.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "codec/backup_document.hpp"
#include "codec/card_file.hpp"
#include "codec/detail/json_decode.hpp"
#include "models/review_fit.hpp"

namespace tenvar::codec {

namespace {

using Json = nlohmann::json;

// A backup nests seven levels deep; anything deeper is refused before
// parsing, as every level costs the parser memory.
constexpr std::size_t kMaxBackupDepth = 16;

// The bounds the schedule keeps a card's memory in.
constexpr double kLeastStability = 0.001;
constexpr double kMostStability = 36500;
constexpr double kLeastDifficulty = 1;
constexpr double kMostDifficulty = 10;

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
    // Missing, null or an array (whose elements were read as it was parsed).
    Status List(std::string_view member) const {
        const Json* v = Find(member);
        if (v == nullptr || v->is_array()) return {};
        return Bad(member, "must be an array");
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

Status IsObject(const Json& v, const std::string& path) {
    if (v.is_object()) return {};
    return Fail(Error::Invalid(path + ": must be an object"));
}

Status ReadMemory(const Fields& f, models::Memory& m) {
    TRY(f.Number("stability", m.stability, kLeastStability, kMostStability));
    TRY(f.Number("difficulty", m.difficulty, kLeastDifficulty, kMostDifficulty));
    return {};
}

Status ReadLink(const Fields& f, models::ArticleLinks& l) {
    TRY(f.Bool("is_main", l.IsMain));
    TRY(f.Text("link", l.Link));
    TRY(f.When("createdat", l.CreatedAt));
    TRY(f.When("updatedat", l.UpdatedAt));
    return {};
}

Status ReadQuote(const Fields& f, models::ArticleQuotes& q) {
    TRY(f.Int("grp_num", q.GroupNum));
    TRY(f.Int("priority", q.Priority));
    TRY(f.Text("fact", q.Fact));
    TRY(f.When("createdat", q.CreatedAt));
    TRY(f.When("updatedat", q.UpdatedAt));
    return {};
}

Status ReadLogEntry(const Fields& f, models::ReviewLogEntry& entry) {
    int64_t grade = 0;
    TRY(f.Int("grade", grade, true));
    if (grade < 1 || grade > models::kGradeCount) return f.Bad("grade", "must be 1, 2, 3 or 4");
    entry.grade = static_cast<int>(grade);
    TRY(f.When("reviewed_at", entry.reviewed_at, true));
    TRY(f.Int("elapsed_days", entry.elapsed_days, false, 0));
    TRY(f.Int("scheduled_days", entry.scheduled_days, false, 0));
    TRY(ReadMemory(f, entry.memory));
    return {};
}

// A card's own members and its review state; its log is read element by element.
Status ReadCardMembers(const Fields& f, BackupCard& out) {
    models::ArticleFlashcards& c = out.card;
    TRY(f.Text("answer", c.Answer));
    TRY(f.Text("question", c.Question));
    TRY(f.Int("tries", c.Tries, false, 0));
    TRY(f.Int("wrong", c.Wrong, false, 0));
    TRY(f.When("createdat", c.CreatedAt));
    TRY(f.When("updatedat", c.UpdatedAt));
    TRY(f.Text("guid", out.guid));
    if (out.guid.size() > kMaxGuidBytes) {
        return f.Bad("guid", "must be at most " + std::to_string(kMaxGuidBytes) + " bytes");
    }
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
    return {};
}

// Weights a schedule can use: within the bounds a fit keeps them in, so no
// restored file can put a value into a schedule that no fit would.
Result<models::LearnerSchedule> ReadSchedule(const Json& v) {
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
        if (std::optional<std::size_t> bad = models::WeightOutOfBounds(weights)) {
            const models::WeightBounds& bounds = models::FitBounds();
            const std::string what = models::IsUnusedWeight(*bad)
                                         ? std::string("must be a finite number")
                                         : "must be a number from " + Json(bounds.low[*bad]).dump() + " to " +
                                               Json(bounds.high[*bad]).dump();
            return f.Bad("weights[" + std::to_string(*bad) + "]", what);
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

// What a record is, or what the elements of a list are.
enum class Kind { kRoot, kArticle, kLink, kQuote, kCard, kState, kLogEntry, kParameters, kWeight };

// What a member of a record is to the reader.
struct Role {
    enum class Is { kIgnored, kKept, kList, kRecord };
    Is is = Is::kIgnored;
    Kind of = Kind::kRoot;  // the elements of a list, the kind of a record
};

Role RoleOf(Kind record, std::string_view member) {
    using Is = Role::Is;
    struct Entry {
        Kind record;
        std::string_view member;
        Role role;
    };
    static const Entry kRoles[] = {
        {Kind::kRoot, "format", {Is::kKept}},
        {Kind::kRoot, "version", {Is::kKept}},
        {Kind::kRoot, "articles", {Is::kList, Kind::kArticle}},
        {Kind::kRoot, "review_parameters", {Is::kRecord, Kind::kParameters}},
        {Kind::kArticle, "name", {Is::kKept}},
        {Kind::kArticle, "authors", {Is::kKept}},
        {Kind::kArticle, "use", {Is::kKept}},
        {Kind::kArticle, "description", {Is::kKept}},
        {Kind::kArticle, "createdat", {Is::kKept}},
        {Kind::kArticle, "updatedat", {Is::kKept}},
        {Kind::kArticle, "Links", {Is::kList, Kind::kLink}},
        {Kind::kArticle, "Quotes", {Is::kList, Kind::kQuote}},
        {Kind::kArticle, "Flashcards", {Is::kList, Kind::kCard}},
        {Kind::kLink, "is_main", {Is::kKept}},
        {Kind::kLink, "link", {Is::kKept}},
        {Kind::kLink, "createdat", {Is::kKept}},
        {Kind::kLink, "updatedat", {Is::kKept}},
        {Kind::kQuote, "grp_num", {Is::kKept}},
        {Kind::kQuote, "priority", {Is::kKept}},
        {Kind::kQuote, "fact", {Is::kKept}},
        {Kind::kQuote, "createdat", {Is::kKept}},
        {Kind::kQuote, "updatedat", {Is::kKept}},
        {Kind::kCard, "answer", {Is::kKept}},
        {Kind::kCard, "question", {Is::kKept}},
        {Kind::kCard, "tries", {Is::kKept}},
        {Kind::kCard, "wrong", {Is::kKept}},
        {Kind::kCard, "createdat", {Is::kKept}},
        {Kind::kCard, "updatedat", {Is::kKept}},
        {Kind::kCard, "guid", {Is::kKept}},
        {Kind::kCard, "review_state", {Is::kRecord, Kind::kState}},
        {Kind::kCard, "review_log", {Is::kList, Kind::kLogEntry}},
        {Kind::kState, "stability", {Is::kKept}},
        {Kind::kState, "difficulty", {Is::kKept}},
        {Kind::kState, "last_review", {Is::kKept}},
        {Kind::kState, "due", {Is::kKept}},
        {Kind::kState, "review_count", {Is::kKept}},
        {Kind::kState, "lapse_count", {Is::kKept}},
        {Kind::kLogEntry, "grade", {Is::kKept}},
        {Kind::kLogEntry, "reviewed_at", {Is::kKept}},
        {Kind::kLogEntry, "elapsed_days", {Is::kKept}},
        {Kind::kLogEntry, "scheduled_days", {Is::kKept}},
        {Kind::kLogEntry, "stability", {Is::kKept}},
        {Kind::kLogEntry, "difficulty", {Is::kKept}},
        {Kind::kParameters, "weights", {Is::kList, Kind::kWeight}},
        {Kind::kParameters, "retention", {Is::kKept}},
    };
    for (const Entry& e : kRoles) {
        if (e.record == record && e.member == member) return e.role;
    }
    return {};
}

// The SAX handler. Only the members the reader knows are kept, and only
// those of the records open at the moment (at most one of each kind); what
// a record makes (an article, a card) is added to the backup when it closes.
// Checks run in the order of the document's members as a reader of the
// whole tree would run them, so a document with one fault is named the same
// either way; an element past its kind's bound ends the parse at once.
class Reader {
  public:
    // SAX events.
    bool null() { return Value(Json(nullptr)); }
    bool boolean(bool v) { return Value(Json(v)); }
    bool number_integer(Json::number_integer_t v) { return Value(Json(v)); }
    bool number_unsigned(Json::number_unsigned_t v) { return Value(Json(v)); }
    bool number_float(Json::number_float_t v, const std::string&) { return Value(Json(v)); }
    bool string(std::string& v) { return Value(Json(std::move(v))); }
    bool binary(Json::binary_t&) { return Value(Json()); }  // JSON text has none
    bool start_object(std::size_t) { return Open(true); }
    bool start_array(std::size_t) { return Open(false); }
    bool key(std::string& name) {
        if (!frames_.empty() && frames_.back().type == Frame::Type::kRecord) frames_.back().key = std::move(name);
        return true;
    }
    bool end_object() { return Close(); }
    bool end_array() { return Close(); }
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& e) {
        throw e;
    }

    // Once the parse is over: the backup, or the first fault.
    Result<Backup> Finish() {
        if (stopped_) return Fail(std::move(*stopped_));
        if (!root_is_object_) return Fail(Error::Invalid("the document must be a JSON object"));
        Fields doc(root_, "");
        const Json* format = doc.Find("format");
        if (format == nullptr || !format->is_string() || format->get_ref<const std::string&>() != kBackupFormat) {
            return Fail(Error::Invalid("format: must be \"" + std::string(kBackupFormat) + "\""));
        }
        const Json* version = doc.Find("version");
        if (version == nullptr || !version->is_number_integer() || version->get<int64_t>() != kBackupVersion) {
            return Fail(Error::Invalid("version: must be " + std::to_string(kBackupVersion)));
        }
        const Json* articles = doc.Find("articles");
        if (articles == nullptr || !articles->is_array()) return Fail(Error::Invalid("articles: must be an array"));
        if (failed_article_) return Fail(std::move(*failed_article_));
        if (const Json* p = doc.Find("review_parameters")) {
            Result<models::LearnerSchedule> schedule = ReadSchedule(*p);
            if (!schedule) return Fail(std::move(schedule.error()));
            backup_.schedule = *schedule;
        }
        return std::move(backup_);
    }

  private:
    struct Frame {
        enum class Type { kRecord, kList, kSkipped };
        Type type = Type::kSkipped;
        Kind kind = Kind::kRoot;  // a record's kind, a list's elements'
        std::string path;         // a record's, or a list's without the index
        Json kept;                // a record's kept members (an object); the weights (an array)
        std::string key;          // a record's member being read
        std::size_t next = 0;     // a list's next index
        bool skipping = false;    // a list whose elements are no longer read
    };

    // A fault of an element: the first one of its list is what the record
    // holding the list fails with, and the list's later elements are passed
    // over unread, as they would not have been reached.
    void ElementFailed(Frame& list, Error error) {
        list.skipping = true;
        switch (list.kind) {
            case Kind::kArticle:
                failed_article_ = std::move(error);
                break;
            case Kind::kLink:
                if (!links_failed_) links_failed_ = std::move(error);
                article_failing_ = true;
                break;
            case Kind::kQuote:
                if (!quotes_failed_) quotes_failed_ = std::move(error);
                article_failing_ = true;
                break;
            case Kind::kCard:
                if (!cards_failed_) cards_failed_ = std::move(error);
                article_failing_ = true;
                break;
            case Kind::kLogEntry:
                if (!log_failed_) log_failed_ = std::move(error);
                break;
            default:
                break;
        }
    }

    Counter* CounterOf(Kind kind) {
        switch (kind) {
            case Kind::kArticle:
                return &articles_;
            case Kind::kLink:
                return &links_;
            case Kind::kQuote:
                return &quotes_;
            case Kind::kCard:
                return &cards_;
            case Kind::kLogEntry:
                return &log_;
            default:
                return nullptr;
        }
    }

    void Skip() { frames_.push_back(Frame{}); }

    // A new element of the list on top: counted, and refused unless it is an
    // object. False when it is one too many: the parse ends there.
    bool BeginElement(Frame& list, bool is_object, std::string& path) {
        path = list.path + "[" + std::to_string(list.next++) + "]";
        if (Counter* counter = CounterOf(list.kind)) {
            if (Status counted = counter->Add(path); !counted) {
                stopped_ = std::move(counted.error());
                return false;
            }
        }
        if (!is_object) ElementFailed(list, Error::Invalid(path + ": must be an object"));
        return true;
    }

    void BeginRecord(Kind kind, std::string path) {
        if (kind == Kind::kArticle) {
            article_ = BackupArticle{};
            links_failed_.reset();
            quotes_failed_.reset();
            cards_failed_.reset();
            article_failing_ = false;
        } else if (kind == Kind::kCard) {
            card_ = BackupCard{};
            log_failed_.reset();
        }
        Frame f;
        f.type = Frame::Type::kRecord;
        f.kind = kind;
        f.path = std::move(path);
        f.kept = Json::object();
        frames_.push_back(std::move(f));
    }

    bool Value(Json v) {
        if (frames_.empty()) return true;  // a document that is no object
        Frame& top = frames_.back();
        if (top.type == Frame::Type::kSkipped) return true;
        if (top.type == Frame::Type::kList) {
            if (top.skipping) return true;
            if (top.kind == Kind::kWeight) {
                // One more than a schedule has is enough to refuse the list.
                if (top.kept.size() <= models::kWeightCount) top.kept.push_back(std::move(v));
                return true;
            }
            std::string path;
            return BeginElement(top, false, path);
        }
        if (RoleOf(top.kind, top.key).is != Role::Is::kIgnored) top.kept[top.key] = std::move(v);
        return true;
    }

    bool Open(bool is_object) {
        if (frames_.empty()) {
            root_is_object_ = is_object;
            if (is_object) {
                BeginRecord(Kind::kRoot, "");
            } else {
                Skip();
            }
            return true;
        }
        Frame& top = frames_.back();
        if (top.type == Frame::Type::kSkipped) {
            Skip();
            return true;
        }
        if (top.type == Frame::Type::kList) {
            if (top.skipping) {
                Skip();
                return true;
            }
            if (top.kind == Kind::kWeight) {
                // Stands for a value that is no number.
                if (top.kept.size() <= models::kWeightCount) top.kept.push_back(Json::object());
                Skip();
                return true;
            }
            std::string path;
            if (!BeginElement(top, is_object, path)) return false;
            if (is_object && !top.skipping) {
                BeginRecord(top.kind, std::move(path));
            } else {
                Skip();
            }
            return true;
        }
        // A member of a record.
        const Role role = RoleOf(top.kind, top.key);
        const std::string path = top.path.empty() ? top.key : top.path + "." + top.key;
        if (role.is == Role::Is::kList && !is_object) {
            top.kept[top.key] = Json::array();  // read element by element
            Frame list;
            list.type = Frame::Type::kList;
            list.kind = role.of;
            list.path = path;
            list.kept = Json::array();
            // A list of an article that already fails is not read: it would not have been reached.
            list.skipping =
                failed_article_.has_value() ||
                (article_failing_ && (role.of == Kind::kLink || role.of == Kind::kQuote || role.of == Kind::kCard));
            frames_.push_back(std::move(list));
            return true;
        }
        if (role.is == Role::Is::kRecord && is_object) {
            BeginRecord(role.of, path);
            return true;
        }
        // Only its type matters: it stands for a value of the wrong kind.
        if (role.is != Role::Is::kIgnored) top.kept[top.key] = is_object ? Json::object() : Json::array();
        Skip();
        return true;
    }

    bool Close() {
        if (frames_.empty()) return true;
        Frame done = std::move(frames_.back());
        frames_.pop_back();
        if (done.type == Frame::Type::kSkipped) return true;
        if (done.type == Frame::Type::kList) {
            if (done.kind == Kind::kWeight && !frames_.empty()) frames_.back().kept["weights"] = std::move(done.kept);
            return true;
        }
        EndRecord(done);
        return true;
    }

    void EndRecord(Frame& done) {
        if (done.kind == Kind::kRoot) {
            root_ = std::move(done.kept);
            return;
        }
        Frame& parent = frames_.back();
        Fields f(done.kept, done.path);
        switch (done.kind) {
            case Kind::kArticle:
                if (Status read = EndArticle(f); !read) {
                    ElementFailed(parent, std::move(read.error()));
                } else {
                    backup_.articles.push_back(std::move(article_));
                }
                break;
            case Kind::kLink: {
                models::ArticleLinks l;
                if (Status read = ReadLink(f, l); !read) {
                    ElementFailed(parent, std::move(read.error()));
                } else {
                    article_.links.push_back(std::move(l));
                }
                break;
            }
            case Kind::kQuote: {
                models::ArticleQuotes q;
                if (Status read = ReadQuote(f, q); !read) {
                    ElementFailed(parent, std::move(read.error()));
                } else {
                    article_.quotes.push_back(std::move(q));
                }
                break;
            }
            case Kind::kCard:
                if (Status read = EndCard(f); !read) {
                    ElementFailed(parent, std::move(read.error()));
                } else {
                    article_.cards.push_back(std::move(card_));
                }
                break;
            case Kind::kLogEntry: {
                models::ReviewLogEntry entry;
                if (Status read = ReadLogEntry(f, entry); !read) {
                    ElementFailed(parent, std::move(read.error()));
                } else {
                    card_.log.push_back(entry);
                }
                break;
            }
            case Kind::kState:
                parent.kept["review_state"] = std::move(done.kept);
                break;
            case Kind::kParameters:
                parent.kept["review_parameters"] = std::move(done.kept);
                break;
            default:
                break;
        }
    }

    Status EndArticle(const Fields& f) {
        models::Articles& a = article_.article;
        TRY(f.Text("name", a.Name));
        TRY(f.Text("authors", a.Authors));
        TRY(f.Text("use", a.Use));
        TRY(f.Text("description", a.Description));
        TRY(f.When("createdat", a.CreatedAt));
        TRY(f.When("updatedat", a.UpdatedAt));
        TRY(f.List("Links"));
        if (links_failed_) return Fail(std::move(*links_failed_));
        TRY(f.List("Quotes"));
        if (quotes_failed_) return Fail(std::move(*quotes_failed_));
        TRY(f.List("Flashcards"));
        if (cards_failed_) return Fail(std::move(*cards_failed_));
        return {};
    }

    Status EndCard(const Fields& f) {
        TRY(ReadCardMembers(f, card_));
        TRY(f.List("review_log"));
        if (log_failed_) return Fail(std::move(*log_failed_));
        return {};
    }

    std::vector<Frame> frames_;  // as deep as the document, which is bounded before parsing
    bool root_is_object_ = false;
    Json root_ = Json::object();
    Backup backup_;
    BackupArticle article_;  // the article being read
    BackupCard card_;        // the card being read
    std::optional<Error> links_failed_, quotes_failed_, cards_failed_, log_failed_;
    bool article_failing_ = false;         // one of the article's lists failed
    std::optional<Error> failed_article_;  // the first article that failed: the document's fault
    std::optional<Error> stopped_;         // the element that ended the parse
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
    Reader reader;
    try {
        Json::sax_parse(json.data(), json.data() + json.size(), &reader);
    } catch (const Json::parse_error& e) {
        return Fail(Error::Invalid("line " + std::to_string(LineOfByte(json, e.byte == 0 ? 0 : e.byte - 1)) +
                                   ": not a JSON document"));
    } catch (const std::exception& e) {
        return Fail(Error::Invalid(std::string("not a JSON document: ") + e.what()));
    }
    return reader.Finish();
}

}  // namespace tenvar::codec
