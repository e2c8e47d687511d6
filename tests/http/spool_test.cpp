/*
 * Checks that a spool keeps its bytes in order through memory and a temporary file, and that it
 * charges and refunds shared budgets correctly. A SpoolBudget carries a disk budget, counted per
 * client address, and a memory budget; each test builds its own, so the counts start at zero.
 * Bytes go in through Add, are seen through Next and leave through Consume. The budget is declared
 * before the spools that use it, so it outlives them and can be read after they are dropped.
 */
#include "http/spool.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tenvar::http {
namespace spool_test {

constexpr std::size_t kMemory = Spool::kMemoryBytes;
constexpr std::uint64_t kPlenty = std::uint64_t{64} << 20;

// The number becomes the last part of an IPv4 address, so it must stay within 0 to 255. Spools
// given the same number share one client's disk allowance.
IpAddress Client(int n) { return IpAddress::Parse("10.0.0." + std::to_string(n)).value(); }

// Bytes that show any reordering or loss: each position's value depends on it.
std::string Pattern(std::size_t size, std::size_t offset) {
    std::string out(size, '\0');
    // The multiplication alone would repeat every 256 bytes, hiding a loss of exactly that many.
    // The division breaks the repeat: position 0 gives 0, while position 256 gives 1792 + 1, which
    // is 1 after the mask.
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(((offset + i) * 7 + (offset + i) / 251) & 0xFF);
    return out;
}

// Takes up to `most` bytes from the front, as a socket that takes that much would.
std::string Take(Spool& spool, std::size_t most) {
    Result<std::string_view> next = spool.Next();
    EXPECT_TRUE(next);
    if (!next) return {};
    // The bytes are copied before Consume, since the view does not own them. Next may show less
    // than was asked for, so the count consumed is the size of the copy and not `most`.
    std::string taken(next->substr(0, most));
    spool.Consume(taken.size());
    return taken;
}

TEST(Spool, KeepsTheOrderThroughMemoryAndFileAndGivesTheDiskBack) {
    SpoolBudget budget(kPlenty, kPlenty, "/tmp");
    // The budget object itself is watched by reference, so the counts below follow every change
    // the spool makes.
    ClientBudget& disk = budget.disk;
    std::string added;
    std::string sent;
    {
        Spool spool(budget, Client(1));
        // Pieces of uneven sizes, taken from the front in uneven steps while
        // more comes: the memory fills, the file takes over, the memory is
        // refilled from the file, and once the file is read back whole the
        // memory takes new bytes again.
        const std::size_t pieces[] = {100, kMemory - 300, 1000, kMemory + 12345, 7, 3 * kMemory, 50'000};
        // Each take follows the add with the same index. The first two pieces come to kMemory -
        // 200 bytes and still fit in memory; the later ones push the spool past it.
        const std::size_t takes[] = {10, kMemory, 500'000, 1, kMemory, kMemory, 4096};
        for (std::size_t i = 0; i < std::size(pieces); ++i) {
            // The offset is the number of bytes added so far, so the pieces join into one unbroken
            // pattern and a swap of two pieces shows.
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

        // The emptied spool is used again: of twice the memory's size, one half goes to memory and
        // the other kMemory bytes to disk. They are left unread, so that the drop at the end of
        // the block has disk to give back.
        ASSERT_EQ(spool.Add(Pattern(2 * kMemory, 0)), Spool::Added::kHeld);
        EXPECT_EQ(disk.InUse(), kMemory);
    }
    EXPECT_EQ(disk.InUse(), 0u) << "a dropped spool gives its disk back";
}

TEST(Spool, WhatNextShowsStaysAsMoreIsAdded) {
    SpoolBudget budget(kPlenty, kPlenty, "/tmp");
    Spool spool(budget, Client(1));
    ASSERT_EQ(spool.Add("first"), Spool::Added::kHeld);
    Result<std::string_view> next = spool.Next();
    ASSERT_TRUE(next);
    // This add is larger than the whole memory, so it fills the memory behind the five bytes shown
    // and spills into the file. Neither step may move or overwrite the bytes that the earlier view
    // points at.
    ASSERT_EQ(spool.Add(Pattern(3 * kMemory, 5)), Spool::Added::kHeld);
    EXPECT_EQ(*next, "first");
}

TEST(Spool, TheDiskBoundAndEachClientsShareAreNeverPassed) {
    SpoolBudget budget(4 * kMemory, kPlenty, "/tmp");  // a client's share: half the memory's size
    ClientBudget& disk = budget.disk;
    Spool a(budget, Client(1));
    EXPECT_EQ(a.Add(Pattern(kMemory + kMemory / 2, 0)), Spool::Added::kHeld);
    EXPECT_EQ(disk.InUse(), kMemory / 2);
    {
        Spool b(budget, Client(1));
        EXPECT_EQ(b.Add(Pattern(kMemory, 0)), Spool::Added::kHeld) << "memory is not disk";
        // The first spool of this client already holds kMemory / 2 on disk, which is the whole
        // share. The refused byte must not be charged, so the count below stays the same.
        EXPECT_EQ(b.Add("x"), Spool::Added::kDiskFull) << "the client's share is spent";
        EXPECT_EQ(disk.InUse(), kMemory / 2);
    }
    std::vector<std::unique_ptr<Spool>> others;
    // Seven more clients each put kMemory / 2 on disk. With the first client's half that makes 8 *
    // kMemory / 2, which is the bound of 4 * kMemory.
    for (int client = 2; client <= 8; ++client) {
        others.push_back(std::make_unique<Spool>(budget, Client(client)));
        EXPECT_EQ(others.back()->Add(Pattern(kMemory + kMemory / 2, 0)), Spool::Added::kHeld) << client;
    }
    EXPECT_EQ(disk.InUse(), 4 * kMemory) << "exactly the bound fits";
    // A client with none of its own share used, so the refusal below can come only from the total
    // bound.
    Spool late(budget, Client(9));
    EXPECT_EQ(late.Add(Pattern(kMemory, 0)), Spool::Added::kHeld);
    EXPECT_EQ(late.Add("x"), Spool::Added::kDiskFull) << "the bound is spent";
    others.clear();
    // The spool that was refused takes the same byte once room is free, so a full disk does not
    // end its use.
    EXPECT_EQ(late.Add("x"), Spool::Added::kHeld);
    // Only clients 1 and 9 still hold disk; a client whose spools are gone is no longer counted.
    EXPECT_EQ(disk.Clients(), 2u);
}

TEST(Spool, PastTheMemoryBudgetASpoolGoesToDiskFromItsFirstByte) {
    SpoolBudget budget(kPlenty, kMemory, "/tmp");  // one spool's memory
    auto first = std::make_unique<Spool>(budget, Client(1));
    ASSERT_EQ(first->Add("held in memory"), Spool::Added::kHeld);
    // The 14 bytes are charged as a whole kMemory, so this one spool uses up the memory budget.
    EXPECT_EQ(budget.memory.InUse(), kMemory);
    EXPECT_EQ(budget.disk.InUse(), 0u);

    // The second spool's bytes all go to its file, and come back in order
    // through a small buffer.
    Spool second(budget, Client(2));
    std::string added;
    std::string sent;
    const std::size_t pieces[] = {100, 3 * Spool::kReadBackBytes + 7, kMemory, 5};
    for (std::size_t piece : pieces) {
        std::string bytes = Pattern(piece, added.size());
        ASSERT_EQ(second.Add(bytes), Spool::Added::kHeld);
        added += bytes;
        // True in the first round only. After that bytes have been consumed, and the disk count
        // need not equal everything added.
        if (sent.empty()) {
            EXPECT_EQ(budget.disk.InUse(), added.size()) << "no byte stays in memory";
        }
        Result<std::string_view> next = second.Next();
        ASSERT_TRUE(next);
        EXPECT_LE(next->size(), Spool::kReadBackBytes);
        sent += std::string(*next);
        second.Consume(next->size());
    }
    EXPECT_EQ(budget.memory.InUse(), kMemory) << "the second spool holds none of the memory";
    while (second.Pending() > 0) {
        Result<std::string_view> next = second.Next();
        ASSERT_TRUE(next);
        sent += std::string(*next);
        second.Consume(next->size());
    }
    EXPECT_TRUE(sent == added);
    EXPECT_EQ(budget.disk.InUse(), 0u);
    first.reset();
    EXPECT_EQ(budget.memory.InUse(), 0u) << "a dropped spool gives its memory back";
}

TEST(Spool, AFileThatCannotBeMadeFailsAndHoldsNoDisk) {
    SpoolBudget budget(kMemory, kPlenty, "/nonexistent/spool/dir");
    Spool spool(budget, Client(1));
    EXPECT_EQ(spool.Add(Pattern(kMemory, 0)), Spool::Added::kHeld);
    // The missing directory matters only now: the first kMemory bytes needed no file. The result
    // is kFailed and not kDiskFull, and the disk count must still be zero after the failed
    // attempt.
    EXPECT_EQ(spool.Add("more"), Spool::Added::kFailed);
    EXPECT_EQ(budget.disk.InUse(), 0u);
}

}  // namespace spool_test
}  // namespace tenvar::http
