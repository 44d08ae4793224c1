// The character and entity references of XML text that the Office text runs are cut from
// without an XML parser: left as written, "don&apos;t" would reach the index as the words
// "don", "apos" and "t", and the excerpt would show the reference.
#pragma once

#include <string>
#include <string_view>

namespace quillfern {

// The text with each reference replaced once by its character: the five predefined entities
// (&amp; &lt; &gt; &quot; &apos;) and decimal or hexadecimal character references (&#233;
// &#xE9;). A reference that XML would refuse (another name, a number that names no allowed
// character, one without its ';') is kept as written; "&amp;lt;" gives "&lt;".
std::string decodeXmlReferences(std::string_view text);

}  // namespace quillfern
