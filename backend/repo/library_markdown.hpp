#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "storage/postgres.hpp"
#include "support/error.hpp"
#include "support/time.hpp"

namespace tenvar::repo {

// One article of a notes export; the texts are valid only during the visit.
struct NoteArticle {
    uint64_t id = 0;
    std::string_view name;
    std::string_view authors;
    std::string_view use;
    std::string_view description;
    Time created_at;
    Time updated_at;
};

// Takes a learner's notes in order: each article, then its links (the main
// one first, then by id), its quotes by group, priority and id (the order
// the app shows them in), its cards by id. A failure stops the reading.
class NoteVisitor {
  public:
    virtual ~NoteVisitor() = default;
    virtual Status Article(const NoteArticle& article) = 0;
    virtual Status Link(std::string_view link) = 0;
    virtual Status Quote(int64_t group, std::string_view fact) = 0;
    virtual Status Card(std::string_view question, std::string_view answer) = 0;
};

// A learner's articles with their items, read for notes apps.
class LibraryNoteRepository {
  public:
    explicit LibraryNoteRepository(storage::Handle db);

    // The caller's live articles by id (or `article` alone) with their live
    // items, handed to `visit` as the rows arrive, all from one statement and
    // so one snapshot. NotFound(kArticle) before any visit when `article` is
    // given and is not the caller's live article.
    Status EachNote(std::string_view username, std::optional<uint64_t> article, NoteVisitor& visit);

  private:
    storage::Handle DB;
};

std::shared_ptr<LibraryNoteRepository> NewLibraryNoteRepository(storage::Handle db);

}  // namespace tenvar::repo
