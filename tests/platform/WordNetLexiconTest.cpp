// The in-memory lexicon against the WordNet library itself: for a table of words and a sample
// drawn from the dictionary's own files, every base form, sense count and whole entry must be
// what libwordnet answers.
#include <gtest/gtest.h>
#include <wn.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/WordNetLexicon.h"
#include "tests/fixtures/TempDir.h"

namespace quillfern::platform {
namespace {

constexpr int kPos[4] = {NOUN, VERB, ADJ, ADV};
constexpr const char* kPartNames[4] = {"noun", "verb", "adj", "adv"};

// libwordnet, called with the care its static state asks for. getindex hands out the other
// spellings it found on later calls and allocates each: they are all taken and freed here.
class Library {
 public:
  Library() : available_(wninit() == 0) {}
  bool available() const { return available_; }

  std::optional<std::string> baseForm(const std::string& word, int pos) {
    std::vector<char> buf(word.begin(), word.end());
    buf.push_back('\0');
    const char* base = morphstr(buf.data(), pos);
    if (base == nullptr) return std::nullopt;
    return std::string(base);
  }

  std::optional<int> indexedSenses(const std::string& word, int pos) {
    std::vector<char> buf(word.begin(), word.end());
    buf.push_back('\0');
    IndexPtr first = getindex(buf.data(), pos);
    if (first == nullptr) return std::nullopt;
    const int senses = first->sense_cnt;
    free_index(first);
    while (IndexPtr more = getindex(nullptr, pos)) free_index(more);
    return senses;
  }

  // The entry as the lexicon built it when it asked the library for every word.
  WordNetEntry lookup(const std::string& word) {
    WordNetEntry entry;
    for (std::size_t i = 0; i < 4; ++i) {
      const auto base = baseForm(word, kPos[i]);
      const auto senseCount = [&](const std::string& w) {
        const auto n = indexedSenses(w, kPos[i]);
        return n ? std::max(1, *n) : 0;
      };
      std::string lemma = base.value_or(word);
      int senses = senseCount(lemma);
      if (senses == 0 && base) {
        lemma = word;
        senses = senseCount(word);
      }
      if (senses > 0) {
        if (lemma.find('_') != std::string::npos) lemma = word;
        entry.readings[i] = {senses, lemma};
      }
    }
    return entry;
  }

 private:
  bool available_;
};

Library& library() {
  static Library lib;
  return lib;
}

std::vector<std::string> lines(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

bool lexiconWord(const std::string& w) {
  return !w.empty() && w.size() <= 64 && std::all_of(w.begin(), w.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '\'' || c == '.';
  });
}

// Words chosen for the rules they reach, then a sample of the dictionary: every 100th index
// word with the inflections the rules undo, and every exception (those listed twice too).
std::vector<std::string> sampleWords() {
  std::vector<std::string> words = {
      "geese",        "ran",        "running",   "boxes",    "churches",    "women",
      "flies",        "cupsful",    "boxesful",  "handful",  "well-known",  "brothers-in-law",
      "runs-in",      "a.m.",       "u.s.",      "o'clock",  "happier",     "biggest",
      "better",       "best",       "deeper",    "offer",    "aurar",       "involucra",
      "sudatoria",    "diastemata", "glass",     "ss",       "x",           "as",
      "data",         "axes",       "lives",     "e-mails",  "re-examined", "co-op",
      "hyphen--ated", "-ab",        "ab-",       "'s",       "12",          "1990s",
      "a-",           "-s",         "don't",     "zymurgy",  "aa",          "a",
      "budget's",     "reviewed",   "reviewing", "went",     "mice",        "children",
      "analyses",     "criteria",   "indices",   "matrices", "saw",         "seen",
      "lay",          "lain",       "found",     "left",     "bases",       "dies",
      "ties",         "eyes",       "shoes",     "buses",    "quizzes",     "heroes",
      "studied",      "studying",   "hoped",     "hopping",  "larger",      "largest",
      "freer",        "freest",     "thinner",   "shyer",    "fuller",      "antiquark"};
  const auto folder = WordNetLexicon::dictionaryFolder();
  for (const char* part : kPartNames) {
    const auto index = lines(folder / (std::string("index.") + part));
    for (std::size_t i = 0; i < index.size(); i += 100) {
      const std::string key = index[i].substr(0, index[i].find(' '));
      if (!lexiconWord(key)) continue;
      words.push_back(key);
      if (i % 400 == 0)
        for (const char* suffix : {"s", "es", "ed", "ing", "er", "est", "sful", "men"})
          words.push_back(key + suffix);
    }
    if (!index.empty()) {
      const std::string last = index.back().substr(0, index.back().find(' '));
      if (lexiconWord(last)) words.push_back(last);
    }
    for (const auto& line : lines(folder / (std::string(part) + ".exc"))) {
      const std::string key = line.substr(0, line.find(' '));
      if (lexiconWord(key)) words.push_back(key);
    }
  }
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  return words;
}

TEST(WordNetLexicon, AnswersLikeTheLibrary) {
  ASSERT_TRUE(library().available());
  const auto& lexicon = WordNetLexicon::shared();
  ASSERT_TRUE(lexicon.available());
  const auto words = sampleWords();
  ASSERT_GT(words.size(), 5000u);
  int mismatches = 0;
  for (const auto& word : words) {
    SCOPED_TRACE(word);
    for (std::size_t i = 0; i < 4; ++i) {
      const auto c = static_cast<OpenClass>(i);
      EXPECT_EQ(lexicon.baseForm(word, c), library().baseForm(word, kPos[i])) << kPartNames[i];
      EXPECT_EQ(lexicon.indexedSenses(word, c), library().indexedSenses(word, kPos[i]))
          << kPartNames[i];
    }
    const bool same = lexicon.lookup(word) == library().lookup(word);
    EXPECT_TRUE(same);
    // One broken rule would otherwise print thousands of failures.
    if (!same && ++mismatches > 20) FAIL() << "too many differences";
  }
}

// One deliberate difference. A word of nothing but hyphens and periods has the empty text
// among its spellings, and the library's binary search takes the empty text for the key of the
// licence lines at the head of every index file: such a "word" is found, with no senses. Here
// it is unknown.
TEST(WordNetLexicon, PunctuationIsNoWord) {
  const auto& lexicon = WordNetLexicon::shared();
  for (const std::string word : {"-", "--", "."}) {
    SCOPED_TRACE(word);
    std::vector<char> buf(word.begin(), word.end());
    buf.push_back('\0');
    IndexPtr licence = getindex(buf.data(), NOUN);
    ASSERT_NE(licence, nullptr);
    EXPECT_TRUE(std::all_of(licence->wd, licence->wd + std::strlen(licence->wd), [](char c) {
      return c >= '0' && c <= '9';
    })) << licence->wd;  // the licence line's number
    free_index(licence);
    while (IndexPtr more = getindex(nullptr, NOUN)) free_index(more);

    EXPECT_EQ(lexicon.indexedSenses(word, OpenClass::noun), std::nullopt);
    EXPECT_FALSE(lexicon.lookup(word).known());
  }
}

TEST(WordNetLexicon, EntriesOfWords) {
  const auto& lexicon = WordNetLexicon::shared();
  const struct {
    std::string_view word;
    OpenClass c;
    std::string lemma;  // empty: no reading in that class
  } kCases[] = {
      {"geese", OpenClass::noun, "goose"},
      {"ran", OpenClass::verb, "run"},
      {"running", OpenClass::verb, "run"},
      {"churches", OpenClass::noun, "church"},
      {"women", OpenClass::noun, "woman"},
      {"happier", OpenClass::adjective, "happy"},
      {"better", OpenClass::adverb, "well"},
      {"budgets", OpenClass::noun, "budget"},
      {"well-known", OpenClass::adjective, "well-known"},
      {"zzzq", OpenClass::noun, ""},
      {"the", OpenClass::verb, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.word);
    const WordNetEntry entry = lexicon.lookup(c.word);
    const auto& reading = entry[c.c];
    EXPECT_EQ(reading.lemma, c.lemma);
    EXPECT_EQ(reading.senses > 0, !c.lemma.empty());
  }
  // Words the dictionary cannot hold are unknown without a lookup.
  const std::vector<std::string> odd = {"", "two words", "caf\xc3\xa9", "UPPER"};
  for (const auto& word : odd) EXPECT_FALSE(lexicon.lookup(word).known()) << word;
  EXPECT_FALSE(lexicon.lookup(std::string(65, 'a')).known());
}

TEST(WordNetLexicon, WithoutADictionaryNoWordIsKnown) {
  test::TempDir empty;
  const WordNetLexicon none(empty.path());
  EXPECT_FALSE(none.available());
  EXPECT_FALSE(none.lookup("goose").known());
  EXPECT_EQ(none.baseForm("geese", OpenClass::noun), std::nullopt);

  // A dictionary with one part missing is not used by halves.
  test::TempDir partial;
  const auto folder = WordNetLexicon::dictionaryFolder();
  for (const char* file : {"index.noun", "noun.exc", "index.verb", "verb.exc", "index.adj"})
    std::filesystem::copy_file(folder / file, partial.path() / file);
  const WordNetLexicon half(partial.path());
  EXPECT_FALSE(half.available());
  EXPECT_FALSE(half.lookup("goose").known());
}

TEST(WordNetLexicon, ThreadsLookUpAtOnce) {
  const auto& lexicon = WordNetLexicon::shared();
  const std::vector<std::string> words = {"geese",      "ran",   "running", "budgets", "happier",
                                          "well-known", "offer", "data",    "zymurgy"};
  std::vector<WordNetEntry> expected;
  for (const auto& w : words) expected.push_back(lexicon.lookup(w));
  std::vector<int> wrong(4, 0);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        for (int round = 0; round < 500; ++round)
          for (std::size_t i = 0; i < words.size(); ++i)
            if (!(lexicon.lookup(words[i]) == expected[i])) ++wrong[static_cast<std::size_t>(t)];
      });
    }
  }
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace quillfern::platform
