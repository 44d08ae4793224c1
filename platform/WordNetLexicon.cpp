#include "platform/WordNetLexicon.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory_resource>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "platform/StringHash.h"

namespace quillfern::platform {

namespace {

// WordNet's own buffers hold 256 bytes; real words are far shorter.
constexpr std::size_t kMaxWordBytes = 64;
// The largest dictionary file is about 5 MB; anything far larger is not a dictionary.
constexpr std::uintmax_t kMaxFileBytes = 64u << 20;

constexpr std::string_view kPartNames[4] = {"noun", "verb", "adj", "adv"};

bool wordNetCanHold(std::string_view w) {
  if (w.empty() || w.size() > kMaxWordBytes) return false;
  return std::all_of(w.begin(), w.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '\'' || c == '.';
  });
}

bool readFile(const std::filesystem::path& file, std::string& out) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec || size > kMaxFileBytes) return false;
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad() && out.size() <= kMaxFileBytes;
}

// Calls `line` with every line of `text`, without its line feed.
template <typename F>
void forEachLine(std::string_view text, F&& line) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    line(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// A line's key: the text before its first space (the license lines of an index file start
// with spaces and have none).
std::string_view keyOf(std::string_view line) { return line.substr(0, line.find(' ')); }

// The line the library's binary search over a sorted file lands on for `key`; empty when it
// finds none. Only needed where a file lists a key twice, since then which of the lines the
// library answers with depends on where its search happens to fall.
std::string_view librarySearch(std::string_view file, std::string_view key) {
  const auto size = static_cast<long>(file.size());
  long top = 0, bot = size, mid = size / 2, diff = 0;
  std::string_view line;
  int order = 0;
  do {
    // Seek to mid - 1 and skip to the start of the next line (from the first line, none).
    long at = std::max(0L, mid - 1);
    if (mid != 1) {
      while (at < size && file[static_cast<std::size_t>(at++)] != '\n') {
      }
    }
    // At the end of the file nothing is read and the previous line is compared again.
    if (at < size) {
      const auto rest = file.substr(static_cast<std::size_t>(at));
      line = rest.substr(0, rest.find('\n'));
    }
    order = keyOf(line).compare(key);
    if (order < 0) {
      top = mid;
      diff = (bot - top) / 2;
      mid = top + diff;
    } else if (order > 0) {
      bot = mid;
      diff = (bot - top) / 2;
      mid = top + diff;
    }
  } while (order != 0 && diff != 0);
  return order == 0 ? line : std::string_view();
}

// The first base form an exception line gives, as the library reads it: the word after the
// key's single space, up to the next space.
std::optional<std::string_view> firstBase(std::string_view line) {
  const auto space = line.find(' ');
  if (space == std::string_view::npos || space + 1 >= line.size() || line[space + 1] == ' ')
    return std::nullopt;
  auto base = line.substr(space + 1);
  base = base.substr(0, base.find(' '));
  if (base.empty()) return std::nullopt;
  return base;
}

bool endsWith(std::string_view word, std::string_view suffix) {
  // The library's rule: the word must be longer than the suffix.
  return word.size() > suffix.size() && word.substr(word.size() - suffix.size()) == suffix;
}

// The library's detachment rules: a suffix and what replaces it, tried in order per class.
struct Rule {
  std::string_view suffix, ending;
};
constexpr Rule kNounRules[] = {{"s", ""},      {"ses", "s"},   {"xes", "x"},   {"zes", "z"},
                               {"ches", "ch"}, {"shes", "sh"}, {"men", "man"}, {"ies", "y"}};
constexpr Rule kVerbRules[] = {{"s", ""},   {"ies", "y"}, {"es", "e"},  {"es", ""},
                               {"ed", "e"}, {"ed", ""},   {"ing", "e"}, {"ing", ""}};
constexpr Rule kAdjectiveRules[] = {{"er", ""}, {"est", ""}, {"er", "e"}, {"est", "e"}};

std::string applyRule(std::string_view word, const Rule& rule) {
  if (!endsWith(word, rule.suffix)) return std::string(word);
  std::string out(word.substr(0, word.size() - rule.suffix.size()));
  out += rule.ending;
  return out;
}

}  // namespace

WordNetLexicon& WordNetLexicon::shared() {
  static WordNetLexicon lexicon(dictionaryFolder());
  return lexicon;
}

std::filesystem::path WordNetLexicon::dictionaryFolder() {
  if (const char* dir = std::getenv("WNSEARCHDIR"); dir != nullptr && *dir != '\0') return dir;
  if (const char* home = std::getenv("WNHOME"); home != nullptr && *home != '\0')
    return std::filesystem::path(home) / "dict";
  return "/usr/share/wordnet";
}

WordNetLexicon::WordNetLexicon(const std::filesystem::path& folder) {
  static std::atomic<std::uint64_t> lexicons{0};
  serial_ = ++lexicons;
  bool all = true;
  for (std::size_t i = 0; i < parts_.size(); ++i)
    all = loadPart(folder, kPartNames[i], parts_[i]) && all;
  // Half a dictionary would give answers the library never gives; none is clearer.
  if (!all) {
    for (auto& p : parts_) p = Part{};
  }
  available_ = all;
}

bool WordNetLexicon::loadPart(const std::filesystem::path& folder, std::string_view name,
                              Part& part) {
  const std::string n(name);
  if (!readFile(folder / ("index." + n), part.index)) return false;
  // The library runs without an exception list when it is missing.
  if (!readFile(folder / (n + ".exc"), part.exceptions)) part.exceptions.clear();

  part.senses.reserve(
      static_cast<std::size_t>(std::count(part.index.begin(), part.index.end(), '\n')));
  forEachLine(part.index, [&](std::string_view line) {
    const auto key = keyOf(line);
    if (key.empty() || key.size() == line.size()) return;
    // The third field, read as atoi reads it.
    auto rest = line.substr(key.size() + 1);
    rest = rest.substr(std::min(rest.size(), rest.find(' ') + 1));
    int senses = 0;
    std::from_chars(rest.data(), rest.data() + rest.size(), senses);
    part.senses.insert(key, senses);
  });

  std::unordered_set<std::string_view> repeated;
  forEachLine(part.exceptions, [&](std::string_view line) {
    const auto key = keyOf(line);
    if (key.empty()) return;
    const auto base = firstBase(line);
    if (!part.bases.insert(key, base.value_or(std::string_view()))) repeated.insert(key);
  });
  for (const auto key : repeated) {
    const auto base = firstBase(librarySearch(part.exceptions, key));
    part.bases.insert(key, base.value_or(std::string_view()), true);
  }
  return true;
}

std::optional<int> WordNetLexicon::indexedSenses(std::string_view word, OpenClass c) const {
  const auto& senses = part(c).senses;
  // Most words have no hyphen, underscore or period: every other spelling is the same one.
  if (word.find_first_of("_-.") == std::string_view::npos) {
    const int* found = senses.find(word);
    return found != nullptr ? std::optional<int>(*found) : std::nullopt;
  }
  std::string spellings[5];
  for (auto& s : spellings) s.assign(word);
  std::replace(spellings[1].begin(), spellings[1].end(), '_', '-');
  std::replace(spellings[2].begin(), spellings[2].end(), '-', '_');
  std::erase_if(spellings[3], [](char ch) { return ch == '_' || ch == '-'; });
  std::erase(spellings[4], '.');
  for (std::size_t i = 0; i < 5; ++i) {
    if (spellings[i].empty() || (i > 0 && spellings[i] == spellings[0])) continue;
    if (const int* found = senses.find(spellings[i])) return *found;
  }
  return std::nullopt;
}

bool WordNetLexicon::isDefined(std::string_view word, OpenClass c) const {
  return indexedSenses(word, c).has_value();
}

std::optional<std::string_view> WordNetLexicon::exception(std::string_view word,
                                                          OpenClass c) const {
  const auto& bases = part(c).bases;
  const std::string_view* base = bases.find(word);
  if (base == nullptr || base->empty()) return std::nullopt;
  return *base;
}

std::optional<std::string> WordNetLexicon::morphWord(std::string_view word, OpenClass c) const {
  if (auto base = exception(word, c)) return std::string(*base);
  if (c == OpenClass::adverb) return std::nullopt;  // adverbs have exceptions only

  std::string stem(word);
  std::string_view ending;
  if (c == OpenClass::noun) {
    if (endsWith(word, "ful")) {
      // "boxesful": the rules apply to what stands before "ful".
      stem.assign(word.substr(0, word.rfind('f')));
      ending = "ful";
    } else if (endsWith(word, "ss") || word.size() <= 2) {
      return std::nullopt;
    }
  }
  std::span<const Rule> rules = c == OpenClass::noun   ? std::span<const Rule>(kNounRules)
                                : c == OpenClass::verb ? std::span<const Rule>(kVerbRules)
                                                       : std::span<const Rule>(kAdjectiveRules);
  for (const Rule& rule : rules) {
    std::string base = applyRule(stem, rule);
    // As in the library, the stem's base is checked without the ending put back.
    if (base != stem && isDefined(base, c)) return base + std::string(ending);
  }
  return std::nullopt;
}

std::optional<std::string> WordNetLexicon::baseForm(std::string_view word, OpenClass c) const {
  if (!available_ || word.empty() || word.size() > kMaxWordBytes) return std::nullopt;
  // Words with spaces or underscores are collocations, which the library handles apart
  // (verbs with prepositions); they never reach here.
  if (word.find_first_of(" _") != std::string_view::npos) return std::nullopt;

  if (auto base = exception(word, c); base && *base != word) return std::string(*base);
  if (c != OpenClass::verb) {
    if (auto base = morphWord(word, c); base && *base != word) return base;
  }
  // Each hyphenated part on its own, joined again; the whole must then be in the index.
  std::string joined;
  std::size_t start = 0;
  int separators = 0;  // runs of hyphens count once, as the library counts words
  for (std::size_t i = 0; i < word.size();) {
    if (word[i] != '-') {
      ++i;
      continue;
    }
    ++separators;
    while (i < word.size() && word[i] == '-') ++i;
  }
  for (int n = 0; n < separators; ++n) {
    const std::size_t end = word.find('-', start);
    if (end == std::string_view::npos) return std::nullopt;
    const auto part = word.substr(start, end - start);
    joined += morphWord(part, c).value_or(std::string(part));
    joined += '-';
    start = end + 1;
  }
  const auto last = word.substr(start);
  joined += morphWord(last, c).value_or(std::string(last));
  if (joined != word && isDefined(joined, c)) return joined;
  return std::nullopt;
}

namespace {

using WordEntries = std::pmr::unordered_map<std::string, WordNetEntry, StringHash, std::equal_to<>>;

}  // namespace

WordNetEntry WordNetLexicon::lookup(std::string_view lowerWord) const {
  if (!available_ || !wordNetCanHold(lowerWord)) return {};
  // The answer for a word never changes, and real text repeats its words: each thread keeps
  // the answers it computed, so no lock is shared. Bounded in two generations: when the
  // newer is full it becomes the older and the one before is dropped, and a word found in
  // the older moves to the newer. The words a text keeps using stay; only those unused for a
  // generation are computed again (emptied all at once, the memo of real text lost its
  // common words every 20,000 new ones and ran cold again). The nodes come from a pool of
  // the thread's own, packed in its blocks instead of spread over the heap between the
  // store's allocations, and a dropped generation's go back to it; it outlives both tables.
  struct Memo {
    std::uint64_t lexicon = 0;
    std::pmr::unsynchronized_pool_resource pool;
    WordEntries newer{&pool}, older{&pool};
  };
  constexpr std::size_t kWordsPerGeneration = 10'000;
  thread_local Memo memo;
  if (memo.lexicon != serial_) {
    memo.newer.clear();
    memo.older.clear();
    memo.lexicon = serial_;
  }
  if (auto it = memo.newer.find(lowerWord); it != memo.newer.end()) return it->second;
  if (memo.newer.size() >= kWordsPerGeneration) {
    memo.older = std::move(memo.newer);
    memo.newer.clear();
  }
  if (auto it = memo.older.find(lowerWord); it != memo.older.end()) {
    auto moved = memo.older.extract(it);
    return memo.newer.insert(std::move(moved)).position->second;
  }
  return memo.newer.emplace(std::string(lowerWord), computeEntry(lowerWord)).first->second;
}

WordNetEntry WordNetLexicon::computeEntry(std::string_view lowerWord) const {
  const std::string word(lowerWord);
  WordNetEntry entry;
  for (std::size_t i = 0; i < 4; ++i) {
    const auto c = static_cast<OpenClass>(i);
    const auto senseCount = [&](std::string_view w) {
      const auto senses = indexedSenses(w, c);
      return senses ? std::max(1, *senses) : 0;
    };
    // The base form of an inflected word, or the word itself when it is its own base form
    // (or unknown); the index then tells whether it exists at all.
    const auto base = baseForm(word, c);
    std::string lemma = base.value_or(word);
    int senses = senseCount(lemma);
    if (senses == 0 && base) {
      lemma = word;
      senses = senseCount(word);
    }
    if (senses > 0) {
      // A base form is one word: WordNet's collocations ("run_up") are no lemma of ours.
      if (lemma.find('_') != std::string::npos) lemma = word;
      entry.readings[i] = {senses, std::move(lemma)};
    }
  }
  return entry;
}

}  // namespace quillfern::platform
