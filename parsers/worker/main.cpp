// The parser process: started by the application (one per parser thread) with its end of the
// pipe as standard input and output, it parses what it is sent until the pipe ends.
#include <unistd.h>

#include "parsers/ParserWorkerLoop.h"

int main() {
  return quillfern::runParserWorker(STDIN_FILENO, STDOUT_FILENO, quillfern::parseInProcess);
}
