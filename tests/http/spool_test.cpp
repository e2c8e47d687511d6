#include "http/spool.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tenvar::http {
namespace {

constexpr std::size_t kMemory = Spool::kMemoryBytes;

// Bytes that show any reordering or loss: each position's value depends on it.
std::string Pattern(std::size_t size, std::size_t offset) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(((offset + i) * 7 + (offset + i) / 251) & 0xFF);
    return out;
}

// Takes up to `most` bytes from the front, as a socket that takes that much would.
std::string Take(Spool& spool, std::size_t most) {
    Result<std::string_view> next = spool.Next();
    EXPECT_TRUE(next);
    if (!next) return {};
    std::string taken(next->substr(0, most));
    spool.Consume(taken.size());
    return taken;
}

TEST(Spool, KeepsTheOrderThroughMemoryAndFileAndGivesTheDiskBack) {
    SpoolDisk disk(std::uint64_t{64} << 20, "/tmp");
    std::string added;
    std::string sent;
    {
        Spool spool(disk);
        // Pieces of uneven sizes, taken from the front in uneven steps while
        // more comes: the memory fills, the file takes over, the memory is
        // refilled from the file, and once the file is read back whole the
        // memory takes new bytes again.
        const std::size_t pieces[] = {100, kMemory - 300, 1000, kMemory + 12345, 7, 3 * kMemory, 50'000};
        const std::size_t takes[] = {10, kMemory, 500'000, 1, kMemory, kMemory, 4096};
        for (std::size_t i = 0; i < std::size(pieces); ++i) {
            std::string piece = Pattern(pieces[i], added.size());
            ASSERT_EQ(spool.Add(piece), Spool::Added::kHeld);
            added += piece;
            EXPECT_EQ(spool.Pending(), added.size() - sent.size());
            sent += Take(spool, takes[i]);
        }
        EXPECT_GT(disk.InUse(), 0u);
        while (spool.Pending() > 0) sent += Take(spool, 300'000);
        EXPECT_EQ(spool.Total(), added.size());
        EXPECT_EQ(disk.InUse(), 0u) << "a file read back whole holds no disk";
        EXPECT_TRUE(sent == added);

        ASSERT_EQ(spool.Add(Pattern(2 * kMemory, 0)), Spool::Added::kHeld);
        EXPECT_EQ(disk.InUse(), kMemory);
    }
    EXPECT_EQ(disk.InUse(), 0u) << "a dropped spool gives its disk back";
}

TEST(Spool, WhatNextShowsStaysAsMoreIsAdded) {
    SpoolDisk disk(std::uint64_t{64} << 20, "/tmp");
    Spool spool(disk);
    ASSERT_EQ(spool.Add("first"), Spool::Added::kHeld);
    Result<std::string_view> next = spool.Next();
    ASSERT_TRUE(next);
    ASSERT_EQ(spool.Add(Pattern(3 * kMemory, 5)), Spool::Added::kHeld);
    EXPECT_EQ(*next, "first");
}

TEST(Spool, TheDiskBoundIsSharedAndNeverPassed) {
    SpoolDisk disk(kMemory, "/tmp");
    Spool a(disk);
    EXPECT_EQ(a.Add(Pattern(kMemory + kMemory / 2, 0)), Spool::Added::kHeld);
    EXPECT_EQ(disk.InUse(), kMemory / 2);
    {
        Spool b(disk);
        EXPECT_EQ(b.Add(Pattern(kMemory, 0)), Spool::Added::kHeld) << "memory is not disk";
        EXPECT_EQ(b.Add(Pattern(kMemory / 2 + 1, 0)), Spool::Added::kDiskFull);
        EXPECT_EQ(disk.InUse(), kMemory / 2);
    }
    Spool c(disk);
    EXPECT_EQ(c.Add(Pattern(kMemory + kMemory / 2, 0)), Spool::Added::kHeld) << "exactly the bound fits";
    EXPECT_EQ(disk.InUse(), kMemory);
}

TEST(Spool, AFileThatCannotBeMadeFailsAndHoldsNoDisk) {
    SpoolDisk disk(kMemory, "/nonexistent/spool/dir");
    Spool spool(disk);
    EXPECT_EQ(spool.Add(Pattern(kMemory, 0)), Spool::Added::kHeld);
    EXPECT_EQ(spool.Add("more"), Spool::Added::kFailed);
    EXPECT_EQ(disk.InUse(), 0u);
}

}  // namespace
}  // namespace tenvar::http
