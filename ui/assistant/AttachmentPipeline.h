// What the conversation pane asks of the attached-files pipeline: index a batch of files into
// a conversation's own stores, reopen those stores, answer a question from them, and close
// them when the conversation is left. The application hands RealtimeQueryManager; the tests a
// pipeline that answers when told. Every completion may come from any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Conversation.h"
#include "core/SingleQuery.h"
#include "runtime/Uuid.h"
#include "search/SearchManager.h"

namespace quillfern {

class RealtimeQueryManager;

class AttachmentPipeline {
 public:
  using Progress = std::function<void(const std::string& fileURL)>;
  using Completion =
      std::function<void(std::vector<std::string> processed, std::vector<std::string> failed)>;

  virtual ~AttachmentPipeline() = default;
  virtual void processFiles(const Uuid& conversation, std::vector<std::string> fileURLs,
                            Progress progress, Completion completion) = 0;
  // `done` gets whether the conversation's stored vectors were found.
  virtual void loadConversationIndex(const Uuid& conversation, std::function<void(bool)> done) = 0;
  virtual void query(const SingleQuery& query, const std::optional<Conversation>& conversation,
                     SearchCallbacks callbacks) = 0;
  virtual void reset() = 0;
};

std::shared_ptr<AttachmentPipeline> makeRealtimePipeline(
    std::shared_ptr<RealtimeQueryManager> manager);

}  // namespace quillfern
