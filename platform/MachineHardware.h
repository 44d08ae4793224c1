// What the machine offers this process: whether its processor can run the local models at all
// (writing local answers and fetching the chat model ask here rather than comparing hardware
// names, which differ between systems for the same processor), and how many cores it may use.
#pragma once

namespace quillfern::platform {

// True where llama.cpp's CPU backend runs at a usable speed: x86_64 with AVX2, or aarch64.
bool canRunLocalModels();

// The cores this process may run on (its affinity mask, which a container, taskset or a
// cgroup's cpuset narrows), at least one; the machine's count when the mask cannot be read.
int usableCores();

// Keeps memory the process frees for its next allocations instead of handing it back to the
// system at once: a search builds and drops megabytes of results, and fresh pages cost a fault
// each (on a virtual machine as much as the search itself). Called once, at the start.
void keepFreedMemoryForReuse();

}  // namespace quillfern::platform
