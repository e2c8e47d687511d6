#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "services/text_sink.hpp"
#include "support/error.hpp"

namespace tenvar::repo {
class LibraryNoteRepository;
}  // namespace tenvar::repo

namespace tenvar::services {

// A learner's articles as Markdown notes that notes apps read: front matter,
// description and use, quotes and cards.
class LibraryMarkdownService {
  public:
    explicit LibraryMarkdownService(std::shared_ptr<repo::LibraryNoteRepository> repo);

    // Takes the next piece of the file being written; a failure stops the writing.
    using Sink = TextSink;

    // Writes the notes of the caller's live articles, ordered by id (or of
    // `article` alone) to `sink` in pieces. NotFound(kArticle) before
    // anything is written when `article` is not the caller's live article.
    Status Export(std::string_view username, std::optional<uint64_t> article, const Sink& sink);

  private:
    std::shared_ptr<repo::LibraryNoteRepository> repo_;
};

std::shared_ptr<LibraryMarkdownService> NewLibraryMarkdownService(std::shared_ptr<repo::LibraryNoteRepository> repo);

}  // namespace tenvar::services
