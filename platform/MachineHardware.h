// Whether this processor can run the local models at all; the decisions that depend on it
// (writing local answers, fetching the chat model) ask here rather than comparing hardware
// names, which differ between systems for the same processor.
#pragma once

namespace quillfern::platform {

// True where llama.cpp's CPU backend runs at a usable speed: x86_64 with AVX2, or aarch64.
bool canRunLocalModels();

}  // namespace quillfern::platform
