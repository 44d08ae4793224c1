/*
 * Tells, for one lower-case word, its closed class, its base form and whether it is an auxiliary
 * verb. The lists become one table on the first call to find, which later calls only read. A
 * lookup tries the word as given and, if that fails and the word holds a curly apostrophe, a
 * straightened copy. Lemmas are views of string literals, so a result stays valid after the
 * caller's text is gone.
 */
#include "platform/ClosedClassWords.h"

#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/WordKeyTable.h"

namespace quillfern::platform {

namespace {

// Every word of every tagged text is looked up here first.
using Table = WordKeyTable<ClosedClassWord>;

// Each word serves as its own lemma, so "these" stays "these" and "me" stays "me". The entry keeps
// a view of the word, so pass string literals: the text must live as long as the table.
void add(Table& table, LexicalClass c, std::initializer_list<std::string_view> words) {
  for (auto w : words) table.insert(w, ClosedClassWord{c, w, false});
}

// Every form gets the same lemma and the auxiliary mark, whatever its use: "has" in "she has a
// car" is marked too. "isn't" gives "be", so the negation shows only in the word itself.
void addVerb(Table& table, std::string_view lemma, std::initializer_list<std::string_view> forms) {
  for (auto w : forms) table.insert(w, ClosedClassWord{LexicalClass::verb, lemma, true});
}

Table makeTable() {
  Table t;
  // Possessives are determiners here: they stand before a noun ("my report").
  add(t, LexicalClass::determiner,
      {"a",      "an",      "the",  "this",  "that",  "these",    "those",     "each",    "every",
       "either", "neither", "some", "any",   "no",    "all",      "both",      "few",     "many",
       "much",   "several", "such", "what",  "which", "whatever", "whichever", "another", "other",
       "my",     "your",    "his",  "her",   "its",   "our",      "their",     "whose",   "enough",
       "most",   "more",    "less", "least", "fewer"});
  // Contractions such as "they'll" are filed whole as pronouns: the lemma is the contraction
  // itself and the auxiliary flag stays false, although a verb is in it.
  add(t, LexicalClass::pronoun,
      {"i",          "me",        "you",       "he",         "him",        "she",      "it",
       "we",         "us",        "they",      "them",       "myself",     "yourself", "himself",
       "herself",    "itself",    "ourselves", "yourselves", "themselves", "mine",     "yours",
       "hers",       "ours",      "theirs",    "who",        "whom",       "whoever",  "someone",
       "somebody",   "something", "anyone",    "anybody",    "anything",   "everyone", "everybody",
       "everything", "nobody",    "nothing",   "none",       "oneself",    "i'm",      "you're",
       "we're",      "they're",   "it's",      "he's",       "she's",      "i've",     "we've",
       "you've",     "they've",   "i'll",      "you'll",     "we'll",      "they'll",  "i'd",
       "you'd",      "we'd",      "they'd"});
  // A word has one class here, without regard to context: "like" and "past" are prepositions
  // wherever they stand. No word is in two lists, so the order of these calls does not matter;
  // keep it so when adding words.
  add(t, LexicalClass::preposition,
      {"about",      "above",      "across",    "after",     "against", "along",   "amid",
       "among",      "amongst",    "around",    "as",        "at",      "before",  "behind",
       "below",      "beneath",    "beside",    "besides",   "between", "beyond",  "by",
       "despite",    "down",       "during",    "except",    "for",     "from",    "in",
       "inside",     "into",       "like",      "near",      "of",      "off",     "on",
       "onto",       "out",        "outside",   "over",      "past",    "per",     "since",
       "through",    "throughout", "till",      "to",        "toward",  "towards", "under",
       "underneath", "unlike",     "until",     "up",        "upon",    "via",     "with",
       "within",     "without",    "regarding", "concerning"});
  add(t, LexicalClass::conjunction,
      {"and", "or", "but", "nor", "so", "yet", "because", "although", "though", "while", "whereas",
       "if", "unless", "whether", "than", "whenever", "wherever", "whilst"});
  add(t, LexicalClass::particle, {"not", "n't"});
  add(t, LexicalClass::interjection,
      {"oh", "hey", "hi", "hello", "wow", "ok", "okay", "yes", "yeah", "thanks", "ah", "uh", "um",
       "oops"});
  add(t, LexicalClass::adverb,
      {"very",      "too",       "also",      "just",     "only",       "really",    "then",
       "there",     "here",      "now",       "again",    "already",    "always",    "never",
       "often",     "sometimes", "soon",      "still",    "quite",      "rather",    "almost",
       "even",      "ever",      "how",       "when",     "where",      "why",       "however",
       "perhaps",   "maybe",     "else",      "once",     "twice",      "thus",      "hence",
       "therefore", "instead",   "indeed",    "later",    "ago",        "yesterday", "today",
       "tomorrow",  "tonight",   "somewhere", "anywhere", "everywhere", "nowhere"});
  addVerb(t, "be",
          {"be", "am", "is", "are", "was", "were", "been", "being", "isn't", "aren't", "wasn't",
           "weren't"});
  addVerb(t, "have", {"have", "has", "had", "having", "hasn't", "haven't", "hadn't"});
  addVerb(t, "do", {"do", "does", "did", "doing", "doesn't", "don't", "didn't"});
  addVerb(t, "will", {"will", "won't"});
  // "would" is a lemma of its own and is not reduced to "will"; "could" and "might" are treated
  // the same way.
  addVerb(t, "would", {"would", "wouldn't"});
  addVerb(t, "shall", {"shall"});
  addVerb(t, "should", {"should", "shouldn't"});
  addVerb(t, "can", {"can", "cannot", "can't"});
  addVerb(t, "could", {"could", "couldn't"});
  addVerb(t, "may", {"may"});
  addVerb(t, "might", {"might"});
  addVerb(t, "must", {"must", "mustn't"});
  return t;
}

}  // namespace

std::optional<ClosedClassWord> ClosedClassWords::find(std::string_view lowerWord) {
  // Built once, on the first call; C++ makes other threads that arrive meanwhile wait until it is
  // complete.
  static const Table table = makeTable();
  if (const auto* word = table.find(lowerWord)) return *word;
  // Curly apostrophes are common in pasted text: "don’t" is "don't".
  constexpr std::string_view kCurly = "\xE2\x80\x99";
  if (lowerWord.find(kCurly) != std::string_view::npos) {
    std::string straight;
    for (std::size_t i = 0; i < lowerWord.size();) {
      // The mark takes three bytes in UTF-8, so the seven bytes of "don’t" become five. Near the
      // end of the word substr returns fewer than three bytes, which cannot match.
      if (lowerWord.substr(i, kCurly.size()) == kCurly) {
        straight += '\'';
        i += kCurly.size();
      } else {
        straight += lowerWord[i++];
      }
    }
    if (const auto* word = table.find(straight)) return *word;
  }
  return std::nullopt;
}

}  // namespace quillfern::platform
