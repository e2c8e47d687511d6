/*
 * Builds a backup as one JSON text, piece by piece, with open_ recording which array is being
 * filled. Begin comes first and End last; between them each article is followed by its links, then
 * its quotes, then its cards, and each card by its own log entries. Calls that start a new kind of
 * item go through MoveTo, which closes whatever is still open before them.
 */
#include <utility>

#include "codec/backup_document.hpp"
#include "codec/review_json.hpp"
#include "codec/review_parameters_json.hpp"

namespace tenvar::codec {

namespace {

// A record's members, its item lists left out, inside its open object.
template <class T>
void ScalarMembers(JsonWriter& w, const T& record) {
    for (const models::FieldInfo& field : models::Describe<T>().fields) {
        // Lists are left to the caller, which writes them as arrays that stay open across later
        // calls.
        if (field.kind == models::Kind::kList || field.kind == models::Kind::kVector) continue;
        w.Member(&record, field);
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

// Two articles in a row go kLinks, kQuotes, kCards, kArticles, leaving the first with empty
// "Quotes" and "Flashcards".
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
                // Moves only run forward: from the cards the one way on is out of the article, so
                // quotes must be written before the first card.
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
    ScalarMembers(w_, a);
    w_.Key("Links");
    w_.BeginArray();
    open_ = Open::kLinks;
}

// Relies on Article having just left "Links" open, so links must precede the article's quotes and
// cards.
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
    ScalarMembers(w_, f);
    w_.Key("guid");
    w_.String(guid);
    w_.Key("review_state");
    WriteStoredState(w_, state);
    w_.Key("review_log");
    w_.BeginArray();
    open_ = Open::kLog;
}

// Goes into the "review_log" that the latest Card left open; the next MoveTo closes that log and
// its card.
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

// Without articles MoveTo has nothing to close, and "articles" ends as an empty array.
void BackupWriter::End(const std::optional<models::LearnerSchedule>& schedule) {
    MoveTo(Open::kArticles);
    w_.EndArray();
    w_.Key("review_parameters");
    WriteStoredSchedule(w_, schedule);
    w_.EndObject();
    open_ = Open::kNone;
}

std::string BackupWriter::TakeText() {
    // Copied out before the clear, so successive calls hand over successive pieces of the text.
    std::string text = w_.str();
    w_.ClearText();
    return text;
}

}  // namespace tenvar::codec
