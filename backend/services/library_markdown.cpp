/*
 * Turns a learner's articles into Markdown text, sent to the sink in pieces. The repository
 * reports each article, link, quote and card to a visitor, which forwards it to one MarkdownWriter
 * and passes the gathered text on once it is large enough. Export then ends the writer and sends
 * what is left.
 */
#include "services/library_markdown.hpp"

#include <utility>

#include "codec/markdown_writer.hpp"
#include "repo/library_markdown.hpp"

namespace tenvar::services {

namespace {

// Writes what the store reads straight into the notes.
class NoteWriter final : public repo::NoteVisitor {
  public:
    NoteWriter(codec::MarkdownWriter& writer, const LibraryMarkdownService::Sink& sink)
        : writer_(writer), sink_(sink) {}

    Status Article(const repo::NoteArticle& a) override {
        writer_.Article({a.id, a.name, a.authors, a.use, a.description, a.created_at, a.updated_at});
        return Flush();
    }
    Status Link(std::string_view link) override {
        writer_.Link(link);
        return Flush();
    }
    Status Quote(int64_t group, std::string_view fact) override {
        writer_.Quote(group, fact);
        return Flush();
    }
    Status Card(std::string_view question, std::string_view answer) override {
        writer_.Card(question, answer);
        return Flush();
    }

  private:
    // Called after each forwarded record, so a piece can exceed kSinkPieceBytes by up to what the
    // last record added.
    Status Flush() {
        if (writer_.TextSize() < kSinkPieceBytes) return {};
        return sink_(writer_.TakeText());
    }

    // Writer and sink belong to the caller's frame, so this visitor must not outlive the Export
    // call that makes it.
    codec::MarkdownWriter& writer_;
    const LibraryMarkdownService::Sink& sink_;
};

}  // namespace

LibraryMarkdownService::LibraryMarkdownService(std::shared_ptr<repo::LibraryNoteRepository> repo)
    : repo_(std::move(repo)) {}

Status LibraryMarkdownService::Export(std::string_view username, std::optional<uint64_t> article, const Sink& sink) {
    codec::MarkdownWriter writer;
    NoteWriter notes(writer, sink);
    // A failed read returns before End, and the text still held in the writer is dropped.
    if (Status read = repo_->EachNote(username, article, notes); !read) return read;
    writer.End();
    std::string rest = writer.TakeText();
    // With nothing left to send, the sink is spared an empty piece; an export that produced no
    // text makes no sink call at all.
    if (rest.empty()) return {};
    return sink(rest);
}

std::shared_ptr<LibraryMarkdownService> NewLibraryMarkdownService(std::shared_ptr<repo::LibraryNoteRepository> repo) {
    return std::make_shared<LibraryMarkdownService>(std::move(repo));
}

}  // namespace tenvar::services
