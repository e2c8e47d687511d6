#pragma once

#include <cstddef>
#include <span>

#include "codec/json_writer.hpp"
#include "models/articles.hpp"

namespace tenvar::codec {

// Writes an article byte for byte as JsonWriter::Record does, but in parts:
// its own members first, then its links, quotes and flashcards in batches as
// they are read, so an article with any number of items is never held whole.
// Lists come in the record's member order; a list given no batch is written
// present and empty.
class ArticleJson {
  public:
    explicit ArticleJson(JsonWriter& w) : w_(w) {}

    // Opens the article and writes its members up to its item lists.
    void Begin(const models::Articles& article);
    void Links(std::span<const models::ArticleLinks> batch) { Items(batch); }
    void Quotes(std::span<const models::ArticleQuotes> batch) { Items(batch); }
    void Flashcards(std::span<const models::ArticleFlashcards> batch) { Items(batch); }
    // Writes the lists not reached yet and closes the article.
    void End();

  private:
    template <class T>
    void Items(std::span<const T> batch) {
        Into(models::Describe<T>());
        for (const T& item : batch) w_.Record(item);
    }
    // Leaves the list open now and opens the one of `element`, writing the
    // lists between as empty.
    void Into(const models::RecordInfo& element);

    JsonWriter& w_;
    std::size_t next_ = 0;  // the article's next member to write
    bool in_list_ = false;  // the member before next_ is a list still open
};

}  // namespace tenvar::codec
