// What kind of processor this is, for the decisions that depend on whether the local models
// can run here at all (local answers, the chat-model download).
#pragma once

#include <optional>
#include <string>

namespace quillfern::platform {

// The machine field of uname ("x86_64", "aarch64"), with control characters trimmed; absent
// when the call fails or leaves nothing printable.
std::optional<std::string> machineHardwareName();

// True where llama.cpp's CPU backend runs at a usable speed: x86_64 with AVX2, or aarch64.
bool canRunLocalModels();

}  // namespace quillfern::platform
