#include <utility>

#include "codec/backup_document.hpp"

namespace tenvar::codec {

namespace {

void OptTime(JsonWriter& w, const std::optional<Time>& t) {
    if (t) {
        w.TimeString(*t);
    } else {
        w.Null();
    }
}

}  // namespace

void BackupWriter::Begin(std::string_view username, const Time& exported_at) {
    w_.BeginObject();
    w_.Key("format");
    w_.String(kBackupFormat);
    w_.Key("version");
    w_.Int(kBackupVersion);
    w_.Key("exported_at");
    w_.TimeString(exported_at);
    w_.Key("username");
    w_.String(username);
    w_.Key("articles");
    w_.BeginArray();
    open_ = Open::kArticles;
}

void BackupWriter::MoveTo(Open to) {
    // Within an article the arrays come in a fixed order; each one passed is
    // closed and the next opened, so an article always has all three.
    while (open_ != to) {
        switch (open_) {
            case Open::kLinks:
                w_.EndArray();
                w_.Key("Quotes");
                w_.BeginArray();
                open_ = Open::kQuotes;
                break;
            case Open::kQuotes:
                w_.EndArray();
                w_.Key("Flashcards");
                w_.BeginArray();
                open_ = Open::kCards;
                break;
            case Open::kLog:
                w_.EndArray();
                w_.EndObject();
                open_ = Open::kCards;
                break;
            case Open::kCards:
                if (to != Open::kArticles) return;
                w_.EndArray();
                w_.EndObject();
                open_ = Open::kArticles;
                break;
            case Open::kNone:
            case Open::kArticles:
                return;
        }
    }
}

void BackupWriter::Article(const models::Articles& a) {
    MoveTo(Open::kArticles);
    w_.BeginObject();
    w_.Key("id");
    w_.Uint(a.ID);
    w_.Key("username");
    w_.String(a.Username);
    w_.Key("parentusername");
    if (a.ParentUsername) {
        w_.String(*a.ParentUsername);
    } else {
        w_.Null();
    }
    w_.Key("name");
    w_.String(a.Name);
    w_.Key("authors");
    w_.String(a.Authors);
    w_.Key("use");
    w_.String(a.Use);
    w_.Key("description");
    w_.String(a.Description);
    w_.Key("createdat");
    w_.TimeString(a.CreatedAt);
    w_.Key("updatedat");
    w_.TimeString(a.UpdatedAt);
    w_.Key("deletedat");
    OptTime(w_, a.DeletedAt);
    w_.Key("Links");
    w_.BeginArray();
    open_ = Open::kLinks;
}

void BackupWriter::Link(const models::ArticleLinks& link) { w_.Record(link); }

void BackupWriter::Quote(const models::ArticleQuotes& quote) {
    MoveTo(Open::kQuotes);
    w_.Record(quote);
}

void BackupWriter::Card(const models::ArticleFlashcards& f,
                        std::string_view guid,
                        const std::optional<models::ReviewState>& state) {
    MoveTo(Open::kCards);
    w_.BeginObject();
    w_.Key("id");
    w_.Uint(f.ID);
    w_.Key("article_id");
    w_.Uint(f.ArticleID);
    w_.Key("answer");
    w_.String(f.Answer);
    w_.Key("question");
    w_.String(f.Question);
    w_.Key("tries");
    w_.Int(f.Tries);
    w_.Key("wrong");
    w_.Int(f.Wrong);
    w_.Key("createdat");
    w_.TimeString(f.CreatedAt);
    w_.Key("updatedat");
    w_.TimeString(f.UpdatedAt);
    w_.Key("deletedat");
    OptTime(w_, f.DeletedAt);
    w_.Key("guid");
    w_.String(guid);
    w_.Key("review_state");
    if (state) {
        w_.BeginObject();
        w_.Key("stability");
        w_.Double(state->memory.stability);
        w_.Key("difficulty");
        w_.Double(state->memory.difficulty);
        w_.Key("last_review");
        w_.TimeString(state->last_review);
        w_.Key("due");
        w_.TimeString(state->due);
        w_.Key("review_count");
        w_.Int(state->review_count);
        w_.Key("lapse_count");
        w_.Int(state->lapse_count);
        w_.EndObject();
    } else {
        w_.Null();
    }
    w_.Key("review_log");
    w_.BeginArray();
    open_ = Open::kLog;
}

void BackupWriter::LogEntry(const models::ReviewLogEntry& e) {
    w_.BeginObject();
    w_.Key("grade");
    w_.Int(e.grade);
    w_.Key("reviewed_at");
    w_.TimeString(e.reviewed_at);
    w_.Key("elapsed_days");
    w_.Int(e.elapsed_days);
    w_.Key("scheduled_days");
    w_.Int(e.scheduled_days);
    w_.Key("stability");
    w_.Double(e.memory.stability);
    w_.Key("difficulty");
    w_.Double(e.memory.difficulty);
    w_.EndObject();
}

void BackupWriter::End(const std::optional<models::LearnerSchedule>& schedule) {
    MoveTo(Open::kArticles);
    w_.EndArray();
    w_.Key("review_parameters");
    if (schedule) {
        w_.BeginObject();
        w_.Key("weights");
        if (schedule->weights) {
            w_.BeginArray();
            for (double v : *schedule->weights) w_.Double(v);
            w_.EndArray();
        } else {
            w_.Null();
        }
        w_.Key("retention");
        if (schedule->retention) {
            w_.Double(*schedule->retention);
        } else {
            w_.Null();
        }
        w_.EndObject();
    } else {
        w_.Null();
    }
    w_.EndObject();
    open_ = Open::kNone;
}

std::string BackupWriter::TakeText() {
    std::string text = w_.str();
    w_.ClearText();
    return text;
}

}  // namespace tenvar::codec
