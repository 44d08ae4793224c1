// The local connector's parses: each file read within the size limit and parsed on a parser
// thread taken from the parse queue, and the rows its result becomes, prepared on that thread
// for the writer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/LocalAccount.h"
#include "runtime/SealedText.h"
#include "runtime/TextCleanup.h"
#include "sync/ItemIndexing.h"
#include "sync/LocalParseQueue.h"
#include "sync/LocalProvider.h"
#include "sync/LocalProviderDetail.h"

namespace quillfern {

namespace {

// At most this much file content (by the files' sizes) is parsed or waits for its rows to be
// written; one file is always let through, however large.
constexpr std::uint64_t kInFlightBytes = 256ull * 1024 * 1024;

}  // namespace

LocalProvider::ParsedFile LocalProvider::readAndParse(const PendingFile& file) const {
  const local_provider::Span span(nullptr);
  ParsedFile parsed = readAndParseUntimed(file);
  if (timings_) timings_->addParsed(file.entry.name, span.elapsed());
  return parsed;
}

LocalProvider::ParsedFile LocalProvider::readAndParseUntimed(const PendingFile& file) const {
  ParsedFile parsed;
  const int fd = ::open(file.entry.name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    parsed.error = std::strerror(errno);
    return parsed;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != file.device ||
      st.st_ino != file.inode) {
    ::close(fd);
    parsed.error = "The file changed while it was being read";
    return parsed;
  }
  // Read at most one byte past the limit, so a file that grew since the listing is refused
  // rather than read whole.
  std::string bytes;
  bytes.reserve(std::min<std::uint64_t>(file.size, maxBytes_) + 1);
  char buffer[1 << 16];
  while (bytes.size() <= maxBytes_) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      parsed.error = std::strerror(errno);
      ::close(fd);
      return parsed;
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  if (bytes.size() > maxBytes_) {
    parsed.error = "The file is larger than the size limit";
    return parsed;
  }
  auto text =
      parse_ ? parse_(bytes, file.entry.mimeType) : parser_.parse(bytes, file.entry.mimeType);
  if (!text) {
    parsed.error = text.error().description();
    parsed.workerMissing = text.error().notTheFilesFault();
    return parsed;
  }
  parsed.ok = true;
  parsed.text = cleanText(*text);
  return parsed;
}

int LocalProvider::parseCost(const PendingFile& file) const {
  // Text recognition costs the most by far; a PDF may need it for its pages; office files are
  // archives of XML; plain text is read in place.
  const std::string& extension = file.entry.mimeType;
  if (local_provider::contains(parser_.supportedImages, extension)) return 3;
  if (extension == "pdf") return 2;
  return extension == "txt" ? 0 : 1;
}

void LocalProvider::processPending(std::vector<PendingFile>& pending) {
  // Each parser thread takes its next file itself as soon as it is free and prepares the
  // file's rows as soon as its parse ends: a file that parses for minutes holds up only itself,
  // keyword work runs beside the parses, and no thread waits while this one writes. This
  // thread writes whatever has finished in one transaction: one commit for many files, and
  // the parser threads never wait for the store.
  if (pending.empty()) return;
  // Made at the first file to parse: a process whose folders never change keeps no parser
  // threads (nor their parser processes).
  if (!parsePool_) parsePool_ = std::make_unique<TaskPool>(parseThreads_);

  std::vector<LocalParseQueue::File> costs;
  costs.reserve(pending.size());
  for (const auto& file : pending) costs.push_back({parseCost(file), file.size});
  // A file counts until its rows are written. Enough that the threads find work while a
  // group is written; bounded so that rows do not pile up in memory.
  const auto queue =
      std::make_shared<LocalParseQueue>(costs, parseThreads_, parseThreads_ * 8, kInFlightBytes);
  if (timings_) {
    for (std::size_t i = 0; i < pending.size(); ++i)
      timings_->listFile(i, pending[i].entry.name, pending[i].size);
  }
  // Each file's rows are touched by its parser thread until it finishes, then by this one.
  // Every parse ends before this returns (the queue hands out no file once the writer is
  // told that none is left), so `pending` and `rows` outlive the tasks' use of them.
  std::vector<FileRows> rows(pending.size());
  for (std::size_t t = 0; t < parseThreads_; ++t) {
    parsePool_->post(TaskPriority::utility, [this, queue, &pending, &rows] {
      while (const auto index = queue->take()) {
        if (timings_) timings_->markFile(*index, &LocalCrawlTimings::FileMoments::began, true);
        // A file met after the pass was told to stop keeps no row of it, so that the next pass
        // takes it up again.
        if (walkStopped_ || walkShouldStop()) {
          walkStopped_ = true;
        } else {
          const ParsedFile parsed = readAndParse(pending[*index]);
          if (timings_) timings_->markFile(*index, &LocalCrawlTimings::FileMoments::parsed, true);
          if (walkStopped_ || walkShouldStop()) {
            walkStopped_ = true;
          } else {
            rows[*index] = prepareRows(pending[*index], parsed);
          }
        }
        if (walkStopped_) queue->stop();
        if (timings_) timings_->markFile(*index, &LocalCrawlTimings::FileMoments::prepared, true);
        if (timings_) ++timings_->prepared;
        queue->finish(*index);
      }
    });
  }
  for (;;) {
    std::vector<std::size_t> group;
    {
      local_provider::Span wait(timings_ ? &timings_->waitForParse : nullptr);
      group = queue->waitFinished();
    }
    if (group.empty()) break;
    // What finishes after a stop is waited for and dropped.
    if (walkShouldStop()) walkStopped_ = true;
    if (walkStopped_) queue->stop();
    writeFinished(pending, rows, group);
    for (const auto index : group) {
      rows[index] = FileRows();  // its text and pieces are no longer needed
      if (timings_) timings_->markFile(index, &LocalCrawlTimings::FileMoments::written, false);
    }
    queue->written(group);
  }
}

LocalProvider::FileRows LocalProvider::prepareRows(const PendingFile& file,
                                                   const ParsedFile& parsed) {
  FileRows rows;
  if (!parsed.ok) {
    logError("Error processing local file " + parsed.error);
    // Without its parser program the file is not at fault: it keeps no new row, and this
    // walk ends here.
    if (parsed.workerMissing) {
      walkStopped_ = true;
      return rows;
    }
    rows.kind = FileRows::Kind::unreadable;
    return rows;
  }
  if (parsed.text.empty()) {
    rows.kind = FileRows::Kind::noText;
    return rows;
  }
  // Indexed only once what the text gave is stored; otherwise the row stays at 7 and the next
  // pass purges it and reads the file again.
  rows.kind = FileRows::Kind::pending;
  if (encryptKey_.isMissing()) return rows;
  const local_provider::Span keywords(timings_ ? &timings_->keywords : nullptr);
  IndexableDocument document;
  document.id = file.entry.id;
  document.account = std::string(kLocalKeywordAccount);
  document.source = file.entry.source;
  document.table_id = kTableCode;
  document.title = file.entry.name;
  document.timestamp = file.entry.modified;
  const IndexedText indexed = llmHandler_->indexItem(parsed.text, document, true, &rows.keywords);
  if (!indexed.stored) return rows;
  rows.pieces.reserve(indexed.pieces.size());
  for (const auto& [chunk, piece] : indexed.pieces) {
    auto sealed = sealText(piece, encryptKey_);
    if (!sealed) return rows;
    rows.pieces.push_back({chunk, std::string(kLocalAccountId), kTableCode, file.entry.source,
                           file.entry.id, 0, std::move(*sealed)});
  }
  rows.document = std::move(document);
  rows.kind = FileRows::Kind::indexed;
  return rows;
}

}  // namespace quillfern
