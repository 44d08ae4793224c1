// SQLite's settings for the whole process, which it takes only before its first use: made once,
// at the start of the process, before any thread opens a database.
#pragma once

namespace quillfern {

// Turns SQLite's memory statistics off. Nothing here reads them (no heap limit, no status
// query), and kept, they make every allocation of every connection take one lock of the
// process: a search on the read-only connection and a write on the other (an upgrade, a
// crawl) then wait on each other at each allocation, each running markedly slower beside the
// other. Does nothing once SQLite is in use; not to be called while another thread uses it.
void applySqliteProcessSettings();

}  // namespace quillfern
