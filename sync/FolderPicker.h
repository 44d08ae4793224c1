// Where the user grants folders: the system's folder chooser, behind a plain interface so that
// the sync engine never touches the UI toolkit. The application hands in the Qt one
// (sync/qt/QtFolderPicker); without a picker no folder can be granted.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillfern {

struct FolderPickerRequest {
  std::string message;                // shown in the chooser
  std::filesystem::path startFolder;  // where it opens
  bool multiple = true;               // several folders may be chosen at once
};

class FolderPicker {
 public:
  // The chosen folders in the chooser's order, or nothing when it was cancelled.
  using Completion = std::function<void(std::optional<std::vector<std::filesystem::path>>)>;

  virtual ~FolderPicker() = default;

  // Opens the chooser and returns at once; `done` is called once, on the main thread, when it
  // closes. Called on the main thread.
  virtual void chooseFolders(const FolderPickerRequest& request, Completion done) = 0;
};

}  // namespace quillfern
