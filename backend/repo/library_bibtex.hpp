#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "storage/postgres.hpp"
#include "support/error.hpp"

namespace tenvar::repo {

// One article of a reference export; the texts are valid only during the visit.
struct ReferenceRow {
    uint64_t id = 0;
    std::string_view name;
    std::string_view authors;
    std::string_view use;
    std::string_view description;
    // Its main link; without one, its first link by id; none without links.
    std::optional<std::string_view> link;
};
using ReferenceRowVisitor = std::function<Status(const ReferenceRow&)>;

// One article of a reference import, with the link that becomes its main link.
struct NewReference {
    std::string name;
    std::string authors;
    std::string use;
    std::string description;
    std::optional<std::string> link;
};

// A learner's articles as references: each with the one link a reference
// manager keeps, read in order and written many at a time.
class LibraryBibtexRepository {
  public:
    explicit LibraryBibtexRepository(storage::Handle db);

    // The caller's live articles (or `article` alone), ordered by id, handed
    // over as the rows arrive. NotFound(kArticle) when `article` is given and
    // is not the caller's live article; stops at the first failure, the
    // database's or each's.
    Status EachReference(std::string_view username, std::optional<uint64_t> article, const ReferenceRowVisitor& each);
    // In one transaction: one article of the caller per reference, in order,
    // each with its link (if any) as its main link. Returns how many articles
    // were made; on any failure nothing is written.
    Result<int64_t> CreateReferences(std::string_view username, std::span<const NewReference> references);

  private:
    storage::Handle DB;
};

std::shared_ptr<LibraryBibtexRepository> NewLibraryBibtexRepository(storage::Handle db);

}  // namespace tenvar::repo
