#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "http/client_budget.hpp"
#include "support/error.hpp"
#include "support/ip_address.hpp"

namespace tenvar::http {

// What spooled answers may take across all connections, and where their
// files go: memory up to a total, past which a spool keeps its bytes on disk
// from the start; disk up to SPOOL_DISK, each client within its share.
struct SpoolBudget {
    SpoolBudget(std::uint64_t disk_limit, std::uint64_t memory_limit, std::string dir)
        : disk(disk_limit), memory(memory_limit), dir(std::move(dir)) {}
    SpoolBudget(const SpoolBudget&) = delete;
    SpoolBudget& operator=(const SpoolBudget&) = delete;

    ClientBudget disk;
    ByteBudget memory;
    const std::string dir;
};

// The part of one answer its client has not taken yet, in order: up to
// kMemoryBytes in memory while the spools' memory budget has room (none at
// all otherwise), the rest in a temporary file that has no name (so
// it goes when the spool does, whatever ends the process). The handler adds
// at the database's pace; the connection takes from the front at the
// client's. Single-threaded: both run on the connection's I/O thread.
class Spool {
  public:
    // As much as a handler holds of an answer before the answer starts.
    static constexpr std::size_t kMemoryBytes = std::size_t{1} << 20;
    // What a spool that got no memory reads its file back through: one
    // socket buffer's worth, outside the budget like the socket's own.
    static constexpr std::size_t kReadBackBytes = std::size_t{64} << 10;

    // The disk it takes is charged to `client`.
    Spool(SpoolBudget& budget, const IpAddress& client);
    ~Spool();
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    enum class Added {
        kHeld,
        kDiskFull,  // the file would pass the disk bound or the client's share of it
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
    // Takes the memory budget's kMemoryBytes, or makes the read-back buffer.
    void MakeMemory();

    SpoolBudget& budget_;
    std::unique_ptr<char[]> memory_;  // made on the first Add
    std::size_t memory_size_ = 0;     // kMemoryBytes, or kReadBackBytes
    bool holds_memory_ = false;       // memory_ is the budget's: added bytes may stay in it
    std::size_t begin_ = 0;           // memory_[begin_, end_) waits to be sent
    std::size_t end_ = 0;
    File file_;
    std::uint64_t file_begin_ = 0;  // file [file_begin_, file_end_) comes after the memory's bytes
    std::uint64_t file_end_ = 0;    // the file's length, and what disk_ holds
    ClientBudget::Lease disk_;
    std::uint64_t total_ = 0;
};

}  // namespace tenvar::http
