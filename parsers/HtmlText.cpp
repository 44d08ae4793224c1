#include "parsers/HtmlText.h"

#include <gumbo.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "parsers/Utf8Text.h"

namespace quillfern {
namespace {

// Gumbo frees its tree recursively, which a page of a million nested tags turns into a stack
// overflow. Its allocations go to this arena instead and are released together, so the tree
// is never walked to be freed.
class Arena {
 public:
  ~Arena() {
    for (void* block : blocks_) std::free(block);
  }
  void* allocate(size_t size) {
    size = (size + 15) & ~size_t{15};
    if (size > kBlock / 4) {  // large buffers get a block of their own
      void* p = std::malloc(size);
      if (p) blocks_.push_back(p);
      return p;
    }
    if (used_ + size > kBlock || blocks_.empty() || current_ == nullptr) {
      current_ = static_cast<char*>(std::malloc(kBlock));
      if (!current_) return nullptr;
      blocks_.push_back(current_);
      used_ = 0;
    }
    void* p = current_ + used_;
    used_ += size;
    return p;
  }

 private:
  static constexpr size_t kBlock = 256 * 1024;
  std::vector<void*> blocks_;
  char* current_ = nullptr;
  size_t used_ = 0;
};

void* arenaAllocate(void* userdata, size_t size) {
  return static_cast<Arena*>(userdata)->allocate(size);
}
void arenaFree(void*, void*) {}

bool isBlock(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_ADDRESS:
    case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_BR:
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_DD:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_DT:
    case GUMBO_TAG_FIGCAPTION:
    case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_FORM:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_MAIN:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_OPTION:
    case GUMBO_TAG_P:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_SECTION:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TH:
    case GUMBO_TAG_TITLE:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_UL:
      return true;
    default:
      return false;
  }
}

// Gumbo checks the stack of open elements for every start tag, so a page that only opens
// elements costs time quadratic in its depth (300,000 nested divs take minutes). Real pages stay
// far below this depth; deeper ones are treated as unparseable.
constexpr size_t kMaxDepth = 1000;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool startsWithNoCase(std::string_view s, size_t at, std::string_view word) {
  if (at + word.size() > s.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (lower(s[at + i]) != word[i]) return false;
  }
  return true;
}

size_t findNoCase(std::string_view s, size_t from, std::string_view word) {
  for (size_t at = s.find('<', from); at != std::string_view::npos; at = s.find('<', at + 1)) {
    if (startsWithNoCase(s, at, word)) return at;
  }
  return std::string_view::npos;
}

// Elements that hold no children or that a later sibling closes implicitly; neither keeps
// the open-element stack deep.
bool staysShallow(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "area",  "base",   "br",    "col",   "embed", "hr",    "img", "input", "link",     "meta",
      "param", "source", "track", "wbr",   "p",     "li",    "dt",  "dd",    "option",   "optgroup",
      "tr",    "td",     "th",    "thead", "tbody", "tfoot", "rt",  "rp",    "colgroup", "caption"};
  for (std::string_view n : kNames) {
    if (n == name) return true;
  }
  return false;
}

// An upper estimate of how deep the page nests, found without building anything. It follows
// the parser's own rules where they decide the depth: an end tag closes something only when
// an element of its name is open (and then everything opened inside it), and "/>" closes an
// element only inside SVG or MathML, where HTML honours it. Counting every end tag as a close,
// or "/>" on a div as one, would let "<div></x>" or "<div/>" repeated past the limit through.
bool nestsTooDeep(std::string_view html) {
  std::vector<std::string> open;                   // counted elements, outermost first
  std::unordered_map<std::string, int> openCount;  // how many of each name are in `open`
  int foreign = 0;                                 // open svg and math elements
  auto pop = [&] {
    const std::string& name = open.back();
    if (name == "svg" || name == "math") --foreign;
    if (--openCount[name] == 0) openCount.erase(name);
    open.pop_back();
  };
  size_t i = 0;
  std::string name;
  while ((i = html.find('<', i)) != std::string_view::npos) {
    if (html.compare(i, 4, "<!--") == 0) {
      const size_t end = html.find("-->", i + 4);
      if (end == std::string_view::npos) return false;
      i = end + 3;
      continue;
    }
    const size_t close = html.find('>', i + 1);
    if (close == std::string_view::npos) return false;
    const bool endTag = i + 1 < html.size() && html[i + 1] == '/';
    size_t n = i + (endTag ? 2 : 1);
    name.clear();
    while (n < close && ((html[n] >= 'a' && html[n] <= 'z') || (html[n] >= 'A' && html[n] <= 'Z') ||
                         (html[n] >= '0' && html[n] <= '9'))) {
      name.push_back(lower(html[n++]));
    }
    i = close + 1;
    if (name.empty()) continue;  // "<!doctype", "<?xml", a lone "<"
    if (endTag) {
      if (openCount.contains(name)) {
        while (open.back() != name) pop();
        pop();
      }
      continue;
    }
    // The content of these elements is text, not markup: skip to their end tag.
    for (std::string_view raw : {"script", "style", "textarea", "title", "xmp"}) {
      if (name == raw) {
        const size_t end = findNoCase(html, i, "</" + std::string(raw));
        if (end == std::string_view::npos) return false;
        i = end;
        break;
      }
    }
    if (staysShallow(name)) continue;
    if (foreign > 0 && html[close - 1] == '/') continue;
    if (name == "svg" || name == "math") ++foreign;
    ++openCount[name];
    open.push_back(name);
    if (open.size() > kMaxDepth) return true;
  }
  return false;
}

bool hasNoText(GumboTag tag) {
  return tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_STYLE || tag == GUMBO_TAG_TEMPLATE;
}

}  // namespace

std::optional<std::string> HtmlText::documentText(std::string_view html) {
  if (nestsTooDeep(html)) return std::nullopt;
  Arena arena;
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = arenaAllocate;
  options.deallocator = arenaFree;
  options.userdata = &arena;
  options.max_errors = 0;  // parse errors are of no use here; recording them costs memory
  GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
  if (output == nullptr || output->document == nullptr) return std::nullopt;

  // Depth-first over the tree with an explicit stack, for the same reason as the arena.
  std::string raw;
  struct Frame {
    const GumboNode* node;
    unsigned next;  // index of the next child to visit
  };
  std::vector<Frame> stack{{output->document, 0}};
  while (!stack.empty()) {
    Frame& top = stack.back();
    const GumboNode* node = top.node;
    const GumboVector* children = nullptr;
    if (node->type == GUMBO_NODE_DOCUMENT) children = &node->v.document.children;
    if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
      if (top.next == 0 && isBlock(node->v.element.tag)) raw.push_back(' ');
      if (!hasNoText(node->v.element.tag)) children = &node->v.element.children;
    }
    if (children != nullptr && top.next < children->length) {
      const auto* c = static_cast<const GumboNode*>(children->data[top.next++]);
      switch (c->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_CDATA:
        case GUMBO_NODE_WHITESPACE:
          raw += c->v.text.text;
          break;
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE:
          stack.push_back({c, 0});
          break;
        default:
          break;
      }
      continue;
    }
    if ((node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) &&
        isBlock(node->v.element.tag)) {
      raw.push_back(' ');
    }
    stack.pop_back();
  }
  return utf8::collapseWhitespace(raw);
}

}  // namespace quillfern
