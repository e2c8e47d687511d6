#pragma once

#include <array>
#include <cstddef>
#include <memory_resource>

namespace tenvar {

// Memory for one short-lived owner and what it holds: handed out from a
// buffer inside the owner and, past that, from blocks of the heap; nothing is
// given back before the whole arena goes. So the texts and lists of one
// request cost no allocation each, and all of them go at once.
// Neither copied nor moved: what it handed out points into it.
template <std::size_t InlineBytes>
class Arena final {
  public:
    Arena() = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    std::pmr::memory_resource* Resource() { return &monotonic_; }

  private:
    alignas(std::max_align_t) std::array<std::byte, InlineBytes> buffer_;
    std::pmr::monotonic_buffer_resource monotonic_{buffer_.data(), buffer_.size(), std::pmr::new_delete_resource()};
};

}  // namespace tenvar
