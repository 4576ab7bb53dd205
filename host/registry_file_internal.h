// What the tests and benchmarks of the registry-file store look at; the programs do not use it.
#pragma once

#include <cstdint>

namespace fennwick {

// How many times RegistryFileStore::Parse has run in this process (all threads).
uint64_t RegistryFileParseCount();

// POSIX registry: whether an unchanged registry file is served from the store parsed before
// (the default) or read and parsed again on every key open, as a benchmark's reference point.
void SetRegistryFileReuse(bool reuse);

}  // namespace fennwick
