#include "http/spool.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tenvar::http {

namespace {

std::string Reason(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

Spool::File::~File() {
    if (fd_ >= 0) ::close(fd_);
}

Spool::File& Spool::File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

Spool::Spool(SpoolBudget& budget, const IpAddress& client) : budget_(budget) { disk_.Bind(budget.disk, client); }

Spool::~Spool() {
    if (holds_memory_) budget_.memory.Give(kMemoryBytes);
}

void Spool::MakeMemory() {
    holds_memory_ = budget_.memory.Take(kMemoryBytes);
    memory_size_ = holds_memory_ ? kMemoryBytes : kReadBackBytes;
    memory_ = std::make_unique_for_overwrite<char[]>(memory_size_);
}

Status Spool::OpenFile() {
    const std::string& dir = budget_.dir;
    // A file made without a name needs no unlink and leaves nothing behind.
    file_ = File(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (file_) return {};
    // File systems without O_TMPFILE: a named file, unlinked at once.
    std::string path = dir + "/tenvar-spool-XXXXXX";
    file_ = File(::mkostemp(path.data(), O_CLOEXEC));
    if (!file_) return Fail(Reason("spool file in " + dir));
    ::unlink(path.c_str());
    return {};
}

Spool::Added Spool::Add(std::string_view bytes) {
    total_ += bytes.size();
    if (!memory_) MakeMemory();
    // Memory takes bytes only while the file holds none, or they would
    // overtake the file's.
    if (holds_memory_ && file_begin_ == file_end_) {
        std::size_t fits = std::min(bytes.size(), kMemoryBytes - end_);
        std::memcpy(memory_.get() + end_, bytes.data(), fits);
        end_ += fits;
        bytes.remove_prefix(fits);
    }
    if (bytes.empty()) return Added::kHeld;
    if (!disk_.Hold(file_end_ + bytes.size())) return Added::kDiskFull;
    if (!file_ && !OpenFile()) {
        disk_.Keep(file_end_);
        return Added::kFailed;
    }
    while (!bytes.empty()) {
        ssize_t n = ::pwrite(file_.get(), bytes.data(), bytes.size(), static_cast<off_t>(file_end_));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            disk_.Keep(file_end_);
            return Added::kFailed;
        }
        file_end_ += static_cast<std::uint64_t>(n);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return Added::kHeld;
}

Result<std::string_view> Spool::Next() {
    if (begin_ == end_ && file_begin_ < file_end_) {
        // The memory is sent: the file's next bytes take its place.
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(memory_size_, file_end_ - file_begin_));
        std::size_t got = 0;
        while (got < want) {
            ssize_t n = ::pread(file_.get(), memory_.get() + got, want - got, static_cast<off_t>(file_begin_ + got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return Fail(Reason("spool file read"));
            got += static_cast<std::size_t>(n);
        }
        begin_ = 0;
        end_ = want;
        file_begin_ += want;
        if (file_begin_ == file_end_) {
            // Read back whole: its disk space goes back at once, and what
            // comes next is held in memory again while it fits.
            if (::ftruncate(file_.get(), 0) != 0) return Fail(Reason("spool file truncate"));
            disk_.Release();
            file_begin_ = file_end_ = 0;
        }
    }
    return std::string_view(memory_ ? memory_.get() + begin_ : nullptr, end_ - begin_);
}

void Spool::Consume(std::size_t bytes) {
    begin_ += bytes;
    if (begin_ == end_) begin_ = end_ = 0;
}

}  // namespace tenvar::http
