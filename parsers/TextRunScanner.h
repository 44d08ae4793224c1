// Finds the text runs of an Office XML part without an XML parser. For an element name such as
// "w:t" it finds exactly what the ICU expression `<w:t[F](.*?)<\/w:t>` finds (F being the set of
// characters allowed after the name, and `.` not crossing line terminators), scanning left to
// right and resuming after each match. A hand-written scan instead of a regex engine because a
// backtracking engine turns a long line full of unclosed runs into quadratic work (and
// libstdc++'s engine overflows its stack); this one is linear in the text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillfern {

class TextRunScanner {
 public:
  // `element` is the element name ("w:t"); `follow` the characters one of which must come right
  // after the name for a run to start there.
  TextRunScanner(std::string_view element, std::string_view follow);

  // Capture group 1 of every match, in order, as views into `xml`.
  std::vector<std::string_view> captures(std::string_view xml) const;

  // The piece a capture contributes: what follows its first '>' (the end of the start tag's
  // attributes), unless the capture has no '>' or begins with one, when it is kept whole.
  static std::string_view runText(std::string_view capture);

 private:
  std::string opener_;  // "<w:t"
  std::string closer_;  // "</w:t>"
  std::string follow_;
};

}  // namespace quillfern
