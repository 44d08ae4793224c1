/*
 * Tags a text in two passes. The first describes each word token: its lower case and its
 * closed-class entry or, failing that, its dictionary readings. The second walks the tokens in
 * order, takes the class of a symbol from its Unicode properties, and settles each word from its
 * description and a running Context of what came before and which word follows. The first pass
 * must be finished before the second starts, because choosing a class looks ahead at the readings
 * of the next word. Context and quote state are local to one call, so nothing carries over between
 * texts.
 */
#include "platform/WordNetTagger.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <string>

#include "platform/ClosedClassWords.h"
#include "platform/UnicodeText.h"
#include "platform/WordNetLexicon.h"
#include "platform/WordTokenizer.h"

namespace quillfern::platform {

namespace {

constexpr std::array<OpenClass, 4> kOpenClasses = {OpenClass::noun, OpenClass::verb,
                                                   OpenClass::adjective, OpenClass::adverb};

LexicalClass toLexical(OpenClass c) {
  switch (c) {
    case OpenClass::noun:
      return LexicalClass::noun;
    case OpenClass::verb:
      return LexicalClass::verb;
    case OpenClass::adjective:
      return LexicalClass::adjective;
    case OpenClass::adverb:
      return LexicalClass::adverb;
  }
  return LexicalClass::noun;
}

// Gives -1 for empty text. U8_NEXT also yields a negative value for ill-formed UTF-8, so one test
// for c < 0 covers both.
UChar32 firstCodePoint(std::string_view s) {
  int32_t i = 0;
  UChar32 c = -1;
  if (!s.empty()) U8_NEXT(s.data(), i, static_cast<int32_t>(s.size()), c);
  return c;
}

// `quoteOpen` belongs to the caller and carries over from token to token: starting at false, the
// first straight quote flips it to true and is an openQuote, the next flips it back and is a
// closeQuote. Quotes whose category already tells their side return before the flip and leave it
// alone.
std::optional<LexicalClass> punctuationClass(std::string_view text, bool& quoteOpen) {
  const UChar32 c = firstCodePoint(text);
  if (c < 0) return std::nullopt;
  // These are format characters, which the switch below would leave without a class.
  if (c == 0x2060 || c == 0x200D || c == 0xFEFF) return LexicalClass::wordJoiner;
  // Has to come before the category switch: ".", "!" and "?" are U_OTHER_PUNCTUATION and would end
  // as otherPunctuation, and tag would then miss the end of the sentence.
  if (u_hasBinaryProperty(c, UCHAR_S_TERM)) return LexicalClass::sentenceTerminator;
  const auto category = static_cast<UCharCategory>(u_charType(c));
  if (u_hasBinaryProperty(c, UCHAR_QUOTATION_MARK)) {
    if (category == U_INITIAL_PUNCTUATION) return LexicalClass::openQuote;
    if (category == U_FINAL_PUNCTUATION) return LexicalClass::closeQuote;
    // Straight quotes open and close in turn.
    quoteOpen = !quoteOpen;
    return quoteOpen ? LexicalClass::openQuote : LexicalClass::closeQuote;
  }
  switch (category) {
    case U_START_PUNCTUATION:
      return LexicalClass::openParenthesis;
    case U_END_PUNCTUATION:
      return LexicalClass::closeParenthesis;
    case U_DASH_PUNCTUATION:
      return LexicalClass::dash;
    case U_CONNECTOR_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION:
    case U_MATH_SYMBOL:
    case U_CURRENCY_SYMBOL:
    case U_MODIFIER_SYMBOL:
      return LexicalClass::otherPunctuation;
    case U_OTHER_SYMBOL:
      return LexicalClass::otherWord;  // emoji and pictographs
    default:
      return std::nullopt;  // controls, format characters
  }
}

bool isSubjectPronoun(std::string_view lower) {
  static constexpr std::array<std::string_view, 8> kSubjects = {"i",  "you", "he",   "she",
                                                                "it", "we",  "they", "who"};
  return std::find(kSubjects.begin(), kSubjects.end(), lower) != kSubjects.end();
}

// A word with what is known of it before the classes are chosen.
struct WordInfo {
  std::string lower;
  std::optional<ClosedClassWord> closed;
  // Has no readings when `closed` is set, since describe then skips the lexicon.
  WordNetEntry entry;
  bool capitalized = false;
};

WordInfo describe(std::string_view text) {
  WordInfo info;
  info.lower = toLowerText(text);
  const UChar32 c = firstCodePoint(text);
  info.capitalized = c >= 0 && u_isupper(c);
  info.closed = ClosedClassWords::find(info.lower);
  if (!info.closed) {
    auto& lexicon = WordNetLexicon::shared();
    info.entry = lexicon.lookup(info.lower);
    // A possessive ("budget's") reads as its stem.
    if (!info.entry.known() && info.lower.size() > 2 &&
        info.lower.compare(info.lower.size() - 2, 2, "'s") == 0) {
      // The whole form was tried first, so an entry of its own wins. "budget's" has 8 bytes and is
      // cut to the 6 of "budget"; the size test keeps a bare "'s" from becoming an empty stem.
      // `lower` keeps the ending.
      info.entry = lexicon.lookup(std::string_view(info.lower).substr(0, info.lower.size() - 2));
    }
  }
  return info;
}

// An unknown word counts as a possible noun because tag gives it that class. A closed-class word
// does not, and null means that no word follows directly.
bool canBeNoun(const WordInfo* w) {
  if (w == nullptr) return false;
  if (w->closed) return false;
  return w->entry[OpenClass::noun].senses > 0 || !w->entry.known();
}

// What chooseOpenClass sees around a word. `previousLower` and `next` refer into the `words`
// vector of tag, so they hold only while that vector is neither resized nor destroyed.
struct Context {
  std::optional<LexicalClass> previous;  // class of the previous token that is not white space
  std::string_view previousLower;        // its lower-case text when it was a word
  bool previousAuxiliary = false;
  bool sentenceStart = true;
  const WordInfo* next = nullptr;  // the next word, when only white space lies between
};

// The order decides, not the sense counts: with noun 1 and adjective 9, the order noun, adjective
// gives noun.
std::optional<OpenClass> preferred(const WordNetEntry& e, std::initializer_list<OpenClass> order) {
  for (auto c : order) {
    if (e[c].senses > 0) return c;
  }
  return std::nullopt;
}

// Expects an entry with at least one reading; without one it returns noun, whose lemma is empty. A
// capital inside a sentence is tried first, then the left neighbour, then the sense counts.
OpenClass chooseOpenClass(const WordInfo& w, const Context& ctx) {
  const auto& e = w.entry;
  // "I" is a capital wherever it stands, so its case is no sign of a name.
  const bool properNoun = w.capitalized && !ctx.sentenceStart && w.lower != "i";
  if (properNoun && e[OpenClass::noun].senses > 0) return OpenClass::noun;

  int readings = 0;
  for (auto c : kOpenClasses) readings += e[c].senses > 0 ? 1 : 0;
  // A single reading needs no context: the count loop below finds it. When the classes preferred
  // after a marker have no senses, control falls through to that loop too.
  if (readings > 1) {
    const auto prev = ctx.previous;
    const bool afterNounMarker = prev == LexicalClass::determiner ||
                                 prev == LexicalClass::adjective || prev == LexicalClass::number ||
                                 (prev == LexicalClass::preposition && ctx.previousLower != "to");
    const bool afterVerbMarker = ctx.previousLower == "to" || ctx.previousAuxiliary ||
                                 isSubjectPronoun(ctx.previousLower) ||
                                 prev == LexicalClass::particle;
    if (afterNounMarker) {
      // "the quarterly review": a word between a determiner and a noun modifies it.
      if (e[OpenClass::adjective].senses > 0 && canBeNoun(ctx.next)) return OpenClass::adjective;
      if (auto c = preferred(e, {OpenClass::noun, OpenClass::adjective})) return *c;
    } else if (afterVerbMarker) {
      if (auto c = preferred(e, {OpenClass::verb, OpenClass::adjective})) return *c;
    }
  }

  // Otherwise the reading with the most senses; ties go noun, verb, adjective, adverb.
  OpenClass best = OpenClass::noun;
  int bestSenses = 0;
  for (auto c : kOpenClasses) {
    // Strictly greater, so the earlier class keeps a tie: noun 3 and verb 3 stays noun.
    if (e[c].senses > bestSenses) {
      best = c;
      bestSenses = e[c].senses;
    }
  }
  // Before a noun an adjective reading beats an adverb one ("quarterly review").
  if (best == OpenClass::adverb && e[OpenClass::adjective].senses > 0 && canBeNoun(ctx.next)) {
    return OpenClass::adjective;
  }
  return best;
}

}  // namespace

std::shared_ptr<const WordTagger> defaultWordTagger() {
  // Never destroyed: a search thread still running while the process exits may ask for it
  // after static destructors have run.
  static const auto* const tagger =
      new std::shared_ptr<const WordTagger>(std::make_shared<const WordNetTagger>());
  return *tagger;
}

std::vector<TaggedToken> WordNetTagger::tag(std::string_view text) const {
  const auto tokens = WordTokenizer::tokenize(text);
  // Runs parallel to `tokens`, with an empty slot for whatever is no word; the slot therefore also
  // tells whether a neighbour is a word.
  std::vector<std::optional<WordInfo>> words(tokens.size());
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].kind == WordTokenKind::word) words[i] = describe(tokens[i].text);
  }

  std::vector<TaggedToken> out;
  out.reserve(tokens.size());
  Context ctx;
  bool quoteOpen = false;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const auto& token = tokens[i];
    TaggedToken tagged{token.text, std::nullopt, std::nullopt};
    switch (token.kind) {
      case WordTokenKind::whitespace:
        tagged.lexicalClass = LexicalClass::whitespace;
        out.push_back(std::move(tagged));
        continue;  // white space does not change the context
      case WordTokenKind::number:
        tagged.lexicalClass = LexicalClass::number;
        break;
      case WordTokenKind::symbol:
        tagged.lexicalClass = punctuationClass(token.text, quoteOpen);
        break;
      case WordTokenKind::word: {
        const WordInfo& w = *words[i];
        // Cleared for each word, so that one followed by punctuation, a number or the end of the
        // text does not keep the pointer of an earlier word.
        ctx.next = nullptr;
        std::size_t j = i + 1;
        while (j < tokens.size() && tokens[j].kind == WordTokenKind::whitespace) ++j;
        if (j < tokens.size() && words[j]) ctx.next = &*words[j];

        const bool properNoun = w.capitalized && !ctx.sentenceStart && w.lower != "i";
        // "May" inside a sentence is the month, not the modal verb.
        if (w.closed && !(w.closed->auxiliary && properNoun)) {
          tagged.lexicalClass = w.closed->lexicalClass;
          tagged.lemma = std::string(w.closed->lemma);
        } else {
          // A closed-class word read as open ("May") is looked up only now.
          std::optional<WordInfo> open;
          if (w.closed) {
            // Works on a copy: describe left the entry of a closed-class word empty, and
            // `words[i]` itself is read again below for the context.
            open = w;
            open->entry = WordNetLexicon::shared().lookup(w.lower);
          }
          const WordInfo& reading = open ? *open : w;
          if (reading.entry.known()) {
            const OpenClass c = chooseOpenClass(reading, ctx);
            tagged.lexicalClass = toLexical(c);
            // Base forms are kept per class, so the lemma must come from the reading just chosen.
            tagged.lemma = reading.entry[c].lemma;
          } else {
            tagged.lexicalClass = LexicalClass::noun;
          }
        }
        break;
      }
    }
    ctx.previous = tagged.lexicalClass;
    // A view of the word's own lower case, which `words` keeps to the end.
    ctx.previousLower =
        token.kind == WordTokenKind::word ? std::string_view(words[i]->lower) : std::string_view();
    ctx.previousAuxiliary =
        token.kind == WordTokenKind::word && words[i]->closed && words[i]->closed->auxiliary;
    // Other symbols leave the flag as it is, so a word after an opening quote can still start the
    // sentence. A number clears it: in "3 May" the flag is false when "May" arrives, which is then
    // looked up as an open word.
    if (tagged.lexicalClass == LexicalClass::sentenceTerminator) {
      ctx.sentenceStart = true;
    } else if (token.kind == WordTokenKind::word || token.kind == WordTokenKind::number) {
      ctx.sentenceStart = false;
    }
    out.push_back(std::move(tagged));
  }
  return out;
}

}  // namespace quillfern::platform
