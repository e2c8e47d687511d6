// The test binary's entry. In-process servers start this binary again as
// their BibTeX worker (it is the running program), so it takes the worker's
// argument as the server's binary does, with a few faults a test can ask
// for by the file's first line (text before the first entry is a comment to
// BibTeX, and the server's own worker reads such a file as any other).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <charconv>
#include <string_view>

#include "codec/bibtex_reader.hpp"
#include "services/bibtex_worker.hpp"

namespace test_main {

using tenvar::Result;
using tenvar::codec::BibtexArticle;

constexpr std::string_view kHook = "% worker: ";

[[noreturn]] void Trap() { __builtin_trap(); }

Result<std::vector<BibtexArticle>> FaultyParse(std::string_view file,
                                               const std::function<void(std::size_t)>& entry_begun) {
    if (!file.starts_with(kHook)) return tenvar::codec::ReadBibtex(file, entry_begun);
    const std::string_view hook = file.substr(kHook.size(), file.find('\n') - kHook.size());
    if (hook == "spin") {
        volatile unsigned long turns = 0;
        for (;;) turns = turns + 1;
    }
    // Calls the filter forbids: the worker must be ended at the call. Were
    // it not, the file would come back as an article that says so.
    if (hook == "open a file" || hook == "start a process") {
        const bool done = hook == "open a file" ? ::open("/etc/hostname", O_RDONLY) >= 0 : ::fork() >= 0;
        BibtexArticle escaped;
        escaped.line = 1;
        escaped.name = done ? "the worker did what it must not" : "the call failed but the worker lives";
        return std::vector<BibtexArticle>{escaped};
    }
    // "trap at line N": a crash as btparse begins the entry on line N.
    if (std::string_view at = "trap at line "; hook.starts_with(at)) {
        std::size_t line = 0;
        std::from_chars(hook.data() + at.size(), hook.data() + hook.size(), line);
        return tenvar::codec::ReadBibtex(file, [&](std::size_t begun) {
            entry_begun(begun);
            if (begun == line) Trap();
        });
    }
    return tenvar::codec::ReadBibtex(file, entry_begun);
}

}  // namespace test_main

int main(int argc, char** argv) {
    if (tenvar::services::IsBibtexWorker(argc, argv))
        tenvar::services::RunBibtexWorker(argc, argv, test_main::FaultyParse);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
