// Opens result links on the desktop: a file is shown selected in the file manager (the
// FileManager1 interface), or its folder is opened where no file manager answers; any other
// link goes to the desktop's handler (xdg-open).
#pragma once

#include "ui/assistant/ResultLink.h"

namespace quillfern {

class DesktopResultOpener final : public ResultOpener {
 public:
  void revealFile(const std::string& fileUrl) override;
  void openUrl(const std::string& url) override;
};

}  // namespace quillfern
