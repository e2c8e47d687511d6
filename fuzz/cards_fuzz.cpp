// The card file reader on any bytes, and the writer's lines read back.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "codec/card_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)tenvar::codec::ReadCardFile(bytes);

    // Deck, front and back are the input split at its first two 0x1F bytes.
    tenvar::codec::CardLine card;
    card.guid = "tenvar-card-" + std::to_string(size);
    std::string* parts[] = {&card.deck, &card.front, &card.back};
    std::size_t part = 0;
    for (char c : bytes) {
        if (c == '\x1f' && part < 2) {
            ++part;
        } else {
            parts[part]->push_back(c);
        }
    }
    std::string file = tenvar::codec::CardFileHeader();
    tenvar::codec::AppendCardLine(file, card);
    auto read = tenvar::codec::ReadCardFile(file);
    // Only text that is not UTF-8 (or holds NUL) may be refused.
    if (!read) {
        bool text = true;
        for (unsigned char c : bytes) text = text && c != 0 && c < 0x80;
        if (text) std::abort();
        return 0;
    }
    if (read->size() != 1) std::abort();
    const tenvar::codec::CardLine& back = read->front().card;
    if (back.guid != card.guid || back.deck != card.deck || back.front != card.front || back.back != card.back) {
        std::abort();
    }
    return 0;
}
