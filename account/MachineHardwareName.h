// The machine's hardware name, as the operating system reports it ("x86_64", "aarch64").
// Callers that ask whether local models can run use platform::canRunLocalModels() instead of
// comparing this name: the name differs between systems for the same processor.
#pragma once

#include <optional>
#include <span>
#include <string>

namespace quillfern {

// The machine field of uname(2), trimmed; nothing when the call fails or the field is not
// ASCII.
std::optional<std::string> machineHardwareName();
// The same from a raw field: the name followed by zero bytes.
std::optional<std::string> machineHardwareName(std::span<const char> field);

}  // namespace quillfern
