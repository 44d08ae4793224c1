// Whether an e-mail address may go on to the PIN request: a local part of ASCII letters,
// digits and "._%+-", one "@", and a domain whose last label has two or more ASCII letters.
// The whole text must match; nothing is trimmed first.
#pragma once

#include <string_view>

namespace quillfern {

bool isValidEmail(std::string_view text);

}  // namespace quillfern
