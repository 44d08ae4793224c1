// Links llama.cpp and sqlite-vec for real, so that a broken dependency set-up fails at once.
#include <gtest/gtest.h>
#include <llama.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/SqliteVec.h"
#include "tests/fixtures/TempDir.h"

namespace quillfern {
namespace {

TEST(DependencySmoke, VecKnnQueryWithK) {
  // Registration takes no connection, so it comes before the open; the CREATE below needs the vec0
  // module it provides.
  ASSERT_TRUE(platform::registerSqliteVec().has_value());
  test::TempDir dir;
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir / "v.db").c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE VIRTUAL TABLE v USING vec0(id INTEGER PRIMARY KEY, "
                         "embedding float[3] distance_metric=cosine)",
                         nullptr, nullptr, &err),
            SQLITE_OK)
      << (err ? err : "");

  sqlite3_stmt* ins = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO v(id, embedding) VALUES (?, ?)", -1, &ins, nullptr),
            SQLITE_OK);
  const std::vector<std::vector<float>> rows = {{1, 0, 0}, {0, 1, 0}, {0.9f, 0.1f, 0}};
  for (size_t i = 0; i < rows.size(); ++i) {
    // Row ids start at 1. SQLITE_STATIC makes SQLite keep the pointer instead of copying, so the
    // vectors must outlive the statement's use of them.
    sqlite3_bind_int64(ins, 1, static_cast<sqlite3_int64>(i + 1));
    sqlite3_bind_blob(ins, 2, rows[i].data(), static_cast<int>(rows[i].size() * sizeof(float)),
                      SQLITE_STATIC);
    ASSERT_EQ(sqlite3_step(ins), SQLITE_DONE);
    // A stepped statement has to be reset before new values can be bound to it.
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);

  sqlite3_stmt* q = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               "SELECT id FROM v WHERE embedding MATCH ? AND k = ? "
                               "ORDER BY distance",
                               -1, &q, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  const float probe[3] = {1, 0, 0};
  sqlite3_bind_blob(q, 1, probe, sizeof probe, SQLITE_STATIC);
  // k = 2 asks for the two nearest. The cosine distance from the probe is 0 for row 1, about 0.006
  // for row 3 and 1 for row 2, so the answer is 1, 3.
  sqlite3_bind_int(q, 2, 2);
  std::vector<sqlite3_int64> ids;
  while (sqlite3_step(q) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(q, 0));
  // Finalized first, because sqlite3_close refuses a connection that still has statements.
  sqlite3_finalize(q);
  sqlite3_close(db);
  EXPECT_EQ(ids, (std::vector<sqlite3_int64>{1, 3}));
}

TEST(DependencySmoke, LlamaLoadsVocabulary) {
  llama_backend_init();
  const char* vocab_dir = std::getenv("QUILLFERN_VOCAB_DIR");
  ASSERT_NE(vocab_dir, nullptr);
  const auto file = std::filesystem::path(vocab_dir) / "ggml-vocab-bert-bge.gguf";
  ASSERT_TRUE(std::filesystem::exists(file)) << file;
  auto params = llama_model_default_params();
  params.vocab_only = true;  // the file carries a tokenizer and no weights
  llama_model* model = llama_model_load_from_file(file.c_str(), params);
  ASSERT_NE(model, nullptr);
  const llama_vocab* vocab = llama_model_get_vocab(model);
  const char text[] = "hello world";
  // With no buffer to fill, llama_tokenize returns the needed token count as a negative number,
  // hence the minus sign. The length leaves out the terminating zero.
  const int n = -llama_tokenize(vocab, text, sizeof text - 1, nullptr, 0, true, false);
  EXPECT_GT(n, 2);  // [CLS] hello world [SEP]
  // The vocabulary belongs to the model, so nothing may use it after this line.
  llama_model_free(model);
  llama_backend_free();
}

}  // namespace
}  // namespace quillfern
