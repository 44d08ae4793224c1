// Why the main database (or a conversation's database) could not be opened.
#pragma once

namespace quillfern {

enum class StoreError {
  NoCachesDirectory,  // no folder to put the file in
  OpenFailed,         // SQLite refused to open or create the file
};

}  // namespace quillfern
