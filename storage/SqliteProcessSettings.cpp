#include "storage/SqliteProcessSettings.h"

#include <sqlite3.h>

namespace quillfern {

void applySqliteProcessSettings() {
  // Refused (SQLITE_MISUSE) once SQLite is initialised: then the statistics stay, which costs
  // speed only.
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
}

}  // namespace quillfern
