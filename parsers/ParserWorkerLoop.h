// The parser process's side of the pipe: reads requests one after the other, parses each under
// the limits the request carries, and answers. Shared by the worker program installed beside
// the application and by the test programs that stand in for it.
#pragma once

#include <functional>

#include "parsers/ParserWorkerProtocol.h"

namespace quillfern {

// The exit status of a worker whose parser ran out of memory: it leaves rather than parse the
// next file in a heap that may have been left half-updated.
inline constexpr int kParserOutOfMemoryExit = 3;

// Serves requests from `in`, answering on `out`, until the pipe ends. `parse` runs each
// request; an allocation failure inside it becomes a limit error and ends the process.
int runParserWorker(int in, int out, const std::function<ParseResult(const ParseRequest&)>& parse);

// The in-process parse of one request, as the installed worker runs it.
ParseResult parseInProcess(const ParseRequest& request);

}  // namespace quillfern
