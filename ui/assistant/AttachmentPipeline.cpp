/*
 * Puts the realtime query manager behind the interface the conversation pane uses. Each call is
 * forwarded as it comes, with no state or thread change added, so progress and completions arrive
 * on whichever thread the manager calls them from. The pipeline shares ownership of the manager.
 */
#include "ui/assistant/AttachmentPipeline.h"

#include "search/RealtimeQueryManager.h"

namespace quillfern {
namespace {

class RealtimePipeline final : public AttachmentPipeline {
 public:
  explicit RealtimePipeline(std::shared_ptr<RealtimeQueryManager> manager)
      : manager_(std::move(manager)) {}

  void processFiles(const Uuid& conversation, std::vector<std::string> fileURLs,
                    Progress progress, Completion completion) override {
    manager_->processFiles(conversation, std::move(fileURLs), std::move(progress),
                           std::move(completion));
  }
  void loadConversationIndex(const Uuid& conversation, std::function<void(bool)> done) override {
    manager_->loadConversationIndex(conversation, std::move(done));
  }
  void query(const SingleQuery& query, const std::optional<Conversation>& conversation,
             SearchCallbacks callbacks) override {
    manager_->query(query, conversation, std::move(callbacks));
  }
  void reset() override { manager_->reset(); }

 private:
  std::shared_ptr<RealtimeQueryManager> manager_;
};

}  // namespace

std::shared_ptr<AttachmentPipeline> makeRealtimePipeline(
    std::shared_ptr<RealtimeQueryManager> manager) {
  // No manager gives no pipeline, which the assistant model takes to mean no attachment
  // conversations. This also lets the forwarding methods use the manager unchecked.
  if (!manager) return nullptr;
  return std::make_shared<RealtimePipeline>(std::move(manager));
}

}  // namespace quillfern
