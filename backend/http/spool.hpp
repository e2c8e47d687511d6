#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace tenvar::http {

// The bytes of answers spooled to disk across all connections, bounded so
// that many clients that stop reading cannot fill the disk; and where the
// spools' files go.
class SpoolDisk {
  public:
    SpoolDisk(std::uint64_t limit, std::string dir) : limit_(limit), dir_(std::move(dir)) {}
    SpoolDisk(const SpoolDisk&) = delete;
    SpoolDisk& operator=(const SpoolDisk&) = delete;

    std::uint64_t InUse() const { return in_use_.load(std::memory_order_relaxed); }
    const std::string& Dir() const { return dir_; }

    // False, taking nothing, when `bytes` more would pass the limit.
    bool Take(std::uint64_t bytes);
    void Give(std::uint64_t bytes) { in_use_.fetch_sub(bytes, std::memory_order_relaxed); }

  private:
    const std::uint64_t limit_;
    const std::string dir_;
    std::atomic<std::uint64_t> in_use_{0};
};

// The part of one answer its client has not taken yet, in order: up to
// kMemoryBytes in memory, the rest in a temporary file that has no name (so
// it goes when the spool does, whatever ends the process). The handler adds
// at the database's pace; the connection takes from the front at the
// client's. Single-threaded: both run on the connection's I/O thread.
class Spool {
  public:
    // As much as a handler holds of an answer before the answer starts.
    static constexpr std::size_t kMemoryBytes = std::size_t{1} << 20;

    explicit Spool(SpoolDisk& disk) : disk_(disk) {}
    ~Spool();
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    enum class Added {
        kHeld,
        kDiskFull,  // the file would pass the disk bound
        kFailed,    // the file could not be made or written
    };
    // Appends `bytes` after everything added before. On failure the spool
    // holds only part of them and can only be dropped.
    Added Add(std::string_view bytes);

    // Bytes added and not yet consumed.
    std::uint64_t Pending() const { return (end_ - begin_) + (file_end_ - file_begin_); }
    // Bytes added in all.
    std::uint64_t Total() const { return total_; }

    // The next bytes to send (empty when none), read back from the file
    // once the memory's bytes are sent. The view stays valid across Add,
    // until Consume.
    Result<std::string_view> Next();
    // The first `bytes` of Next() are sent.
    void Consume(std::size_t bytes);

  private:
    // An open file descriptor, closed with its owner.
    class File {
      public:
        File() = default;
        explicit File(int fd) : fd_(fd) {}
        ~File();
        File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
        File& operator=(File&& other) noexcept;
        int get() const { return fd_; }
        explicit operator bool() const { return fd_ >= 0; }

      private:
        int fd_ = -1;
    };

    Status OpenFile();

    SpoolDisk& disk_;
    std::unique_ptr<char[]> memory_;  // kMemoryBytes, made on the first Add
    std::size_t begin_ = 0;           // memory_[begin_, end_) waits to be sent
    std::size_t end_ = 0;
    File file_;
    std::uint64_t file_begin_ = 0;  // file [file_begin_, file_end_) comes after the memory's bytes
    std::uint64_t file_end_ = 0;    // the file's length, and what it holds of the disk bound
    std::uint64_t total_ = 0;
};

}  // namespace tenvar::http
