// A long-lived service that start-up creates over the main database and the inference handler
// and keeps for the life of the process. Nothing calls into it yet; it holds its two services so
// that what later acts on them finds them alive.
#pragma once

#include <memory>
#include <utility>

namespace quillfern {

class SqlStore;
class LLModelHandler;

class ActionHandler {
 public:
  ActionHandler(std::shared_ptr<SqlStore> sqlStore, std::shared_ptr<LLModelHandler> modelHandler)
      : sqlStore_(std::move(sqlStore)), modelHandler_(std::move(modelHandler)) {}

  const std::shared_ptr<SqlStore>& sqlStore() const { return sqlStore_; }
  const std::shared_ptr<LLModelHandler>& modelHandler() const { return modelHandler_; }

 private:
  std::shared_ptr<SqlStore> sqlStore_;
  std::shared_ptr<LLModelHandler> modelHandler_;
};

}  // namespace quillfern
