#pragma once

#include <cstddef>
#include <cstdint>

#include "support/error.hpp"

// A worker process that reads what a client sent with code we do not trust
// to survive it: what it may use, and how it is started and waited for.
namespace tenvar::sandbox {

// What a worker may use once confined.
struct Confinement {
    std::uint64_t address_space = std::uint64_t{256} << 20;  // bytes of memory it may map
    std::uint64_t cpu_seconds = 30;                          // then the kernel ends it
};

// Confines the calling process for good, before it touches its input: the
// descriptors past standard error closed; no core dump; at most
// `address_space` bytes mapped and `cpu_seconds` of CPU; no new descriptors;
// no new privileges; and a system call filter that lets it read standard
// input, write standard output and error, map and unmap memory without
// execute rights, and exit, and ends it at any other call. Fails, having
// confined as much as it could, when a step is refused; the caller should
// then exit without reading.
//
// Sanitizer builds reserve terabytes of address space for their shadow
// memory at start-up, so there the address space is not bounded (and the
// few calls their runtimes make while reporting are allowed).
Status ConfineThisProcess(const Confinement& confinement);

}  // namespace tenvar::sandbox
