// Joins pieces with one space between neighbours, keeping empty pieces (two spaces then stand
// between their neighbours). The Google formats all build their text this way.
#pragma once

#include <string>
#include <string_view>

namespace quillfern {

class TextJoiner {
 public:
  void add(std::string_view piece) {
    if (any_) out_.push_back(' ');
    any_ = true;
    out_.append(piece);
  }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
  bool any_ = false;
};

}  // namespace quillfern
