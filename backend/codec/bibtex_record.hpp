#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tenvar::codec {

// What one BibTeX entry carries of an article.
struct BibtexArticle {
    uint64_t id = 0;                  // written: the entry key is made from it
    std::size_t line = 0;             // read: where the entry starts, from 1
    std::string name;                 // title
    std::string authors;              // author
    std::string use;                  // note
    std::string description;          // abstract
    std::optional<std::string> link;  // url: the main link, else the first
};

}  // namespace tenvar::codec
