// The hand-out of a local crawl's files between the parser threads that read them and the
// crawler task that writes their rows. A parser thread takes its next file itself the moment it
// is free, so no thread waits while the crawler is busy with a transaction; only the files
// whose rows are not written yet are bounded (in number and in bytes), so that rows do not
// pile up in memory when the store is slower than the parsers.
//
// The order keeps every thread busy to the end: the costliest files (images read by text
// recognition, then PDFs, office files and plain text; larger before smaller) are taken first,
// so that no long parse starts late and holds up the end of the crawl. One thread at least
// takes the cheapest files from the other end of the list, and up to half of them do while
// few finished files wait for the writer, so that the writer has rows to write from the start
// rather than all at the end. The two ends meet in the middle.
//
// Safe from any thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace quillfern {

class LocalParseQueue {
 public:
  struct File {
    int cost = 0;  // what kind of parse the file needs: higher costs more
    std::uint64_t size = 0;
  };

  // `window` and `windowBytes` bound the files taken and not yet written; one file is always
  // let through, however large.
  LocalParseQueue(const std::vector<File>& files, std::size_t threads, std::size_t window,
                  std::uint64_t windowBytes);

  // The next file for a parser thread: waits while the bounds are full; nothing once every
  // file has been handed out or the queue was stopped.
  std::optional<std::size_t> take();
  // A parser thread is done with the file it took (whatever became of it).
  void finish(std::size_t index);
  // For the writer: the files finished since its last call, in the order they finished;
  // waits for one. Empty once no more will come (all handed out or stopped, and none in a
  // parse).
  std::vector<std::size_t> waitFinished();
  // The writer is done with these files: their room is free again.
  void written(const std::vector<std::size_t>& indices);
  // No file is handed out any more; those in a parse still finish.
  void stop();

 private:
  bool moreToCome() const;

  std::mutex mutex_;
  std::condition_variable room_;      // parser threads wait for it
  std::condition_variable finished_;  // the writer waits for it
  std::vector<File> files_;
  std::vector<std::size_t> order_;    // costliest first
  std::vector<bool> fromFront_;       // by file: taken from the costly end
  std::size_t front_ = 0, back_ = 0;  // order_[front_, back_) is left
  std::size_t threads_;
  std::size_t onCheap_ = 0;  // files from the cheap end in a parse
  std::size_t window_;
  std::uint64_t windowBytes_;
  std::size_t unwritten_ = 0;
  std::uint64_t unwrittenBytes_ = 0;
  std::size_t parsing_ = 0;
  bool stopped_ = false;
  std::vector<std::size_t> done_;  // finished, not yet given to the writer
};

}  // namespace quillfern
