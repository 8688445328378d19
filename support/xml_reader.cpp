/*
 * Parses UTF-8 XML into a tree of XmlNode records, driven by XmlParse. XmlTokenize walks the text
 * through a state machine and reports names, text runs, attribute parts and tag ends to a
 * callback. XmlBuildTree is that callback, and uses an XmlTreeBuilder to track the current
 * element, the depth and its own state while appending nodes. Names, texts and values are views
 * into the source text, which must outlive the tree. XmlDecodeTree then swaps views containing
 * entities for decoded blocks held in a node's decoded array, and XmlFree releases nodes,
 * attributes and blocks.
 */
#include "support/xml_reader.h"

#include <cstring>

#include "support/memory.h"

namespace {

// Tokenizer states.
enum : uint32_t {
  TOK_CONTENT = 0,
  TOK_AFTER_LT = 1,
  TOK_START_NAME = 2,
  TOK_ATTRIBUTES = 3,
  // Entered after the '/' of an empty tag, after a blank in an end tag, after the '?' of a
  // processing instruction and after a comment; only blanks and '>' are then accepted.
  TOK_EXPECT_GT = 4,
  TOK_AFTER_LT_SLASH = 5,
  TOK_END_NAME = 6,
  TOK_AFTER_LT_QUESTION = 7,
  TOK_PI_TARGET = 8,
  TOK_PI_ATTRIBUTES = 9,
  TOK_COMMENT = 10,
};

// Tree builder states.
enum : uint32_t {
  BUILD_CONTENT = 0,
  BUILD_IN_START_TAG = 1,
  // Entered after an attribute name, so the next event must be its value.
  BUILD_ATTRIBUTE_VALUE = 2,
  BUILD_IN_PI = 3,
  // PI attributes are consumed in these two states but stored nowhere.
  BUILD_PI_VALUE = 4,
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// Characters that may neither start nor continue a name; blanks end names separately.
bool IsForbidden(char c) { return c == '<' || c == '>' || c == '\'' || c == '"' || c == '='; }

// The character at text[pos] after validation: its byte length in *n, and
// the byte itself for a one-byte character, 0x01 for a multi-byte one (no
// markup character, so it counts as an ordinary name or text character).
bool NextChar(const char* text, uint32_t length, uint32_t pos, uint32_t* n, char* c) {
  // An invalid sequence returns false; the tokenizer and the attribute parser then fail, while
  // AllBlank treats the run as not blank.
  if (!Utf8ValidCharLength(text + pos, length - pos, n)) return false;
  *c = *n == 1 ? text[pos] : '\x01';
  return true;
}

bool AllBlank(const char* text, uint32_t length) {
  for (uint32_t pos = 0; pos < length;) {
    uint32_t n;
    char c;
    if (!NextChar(text, length, pos, &n, &c)) return false;
    if (!IsBlank(c)) return false;
    pos += n;
  }
  return true;
}

XmlNode* NewChild(XmlNode* parent, uint32_t kind) {
  XmlNode* node = XmlNodeNew();
  if (!node) return nullptr;
  XmlNodeInit(node);
  node->parent = parent;
  node->kind = kind;
  // The child is linked only if the push succeeds; on failure it is freed and the parent is left
  // as it was.
  if (!PtrArrayPush(&parent->children, node)) {
    MemFree(node);
    return nullptr;
  }
  return node;
}

void FreeOwned(XmlNode* node) {
  // Attributes and decoded blocks are single allocations freed one by one before their arrays;
  // child nodes are not freed here, because XmlFree walks to them itself.
  for (uint32_t i = 0; i < PtrArrayCount(&node->attributes); ++i) MemFree(PtrArrayAt(&node->attributes, i));
  for (uint32_t i = 0; i < PtrArrayCount(&node->decoded); ++i) MemFree(PtrArrayAt(&node->decoded, i));
  PtrArrayFree(&node->attributes);
  PtrArrayFree(&node->decoded);
  PtrArrayFree(&node->children);
}

// Mode 0 (character data) and mode 1 (attribute values).
struct Entity {
  // The ';' is part of the name, so a match requires the terminator.
  const char* name;  // after the '&', with its ';'
  uint32_t length;
  char value;
};
// Character data knows amp, lt and gt, and attribute values know amp, apos and quot; MatchEntity
// tries three entries of either table.
const Entity TEXT_ENTITIES[] = {{"amp;", 4, '&'}, {"lt;", 3, '<'}, {"gt;", 3, '>'}};
const Entity VALUE_ENTITIES[] = {{"amp;", 4, '&'}, {"apos;", 5, '\''}, {"quot;", 5, '"'}};

const Entity* MatchEntity(const char* p, uint32_t available, uint32_t mode) {
  const Entity* table = mode == 0 ? TEXT_ENTITIES : VALUE_ENTITIES;
  // The length check keeps memcmp within the remaining bytes.
  for (uint32_t i = 0; i < 3; ++i)
    if (table[i].length <= available && memcmp(p, table[i].name, table[i].length) == 0) return &table[i];
  return nullptr;
}

}  // namespace

void XmlNodeInit(XmlNode* node) {
  node->parent = nullptr;
  node->kind = XML_NODE_ELEMENT;
  // Empty name and text views: the root keeps the empty name, which no end tag can match.
  node->name = MakeTextView("", 0);
  node->text = MakeTextView("", 0);
  PtrArrayInit(&node->children);
  PtrArrayInit(&node->attributes);
  PtrArrayInit(&node->decoded);
}

XmlNode* XmlNodeNew() { return static_cast<XmlNode*>(MemAlloc(sizeof(XmlNode))); }
XmlAttribute* XmlAttributeNew() { return static_cast<XmlAttribute*>(MemAlloc(sizeof(XmlAttribute))); }

void XmlFree(XmlNode* root) {
  // Bottom-up without recursion: descend to a last child, free leaves on the
  // way back up. Children are unlinked as they go.
  XmlNode* node = root;
  while (node) {
    if (node->children.count > 0) {
      // Decrementing count unlinks the child before descending, so when the walk returns to this
      // node it moves on to the previous child.
      node = static_cast<XmlNode*>(node->children.items[--node->children.count]);
      continue;
    }
    // Climbing stops at root, so the walk never touches root's parent.
    XmlNode* up = node == root ? nullptr : node->parent;
    FreeOwned(node);
    MemFree(node);
    node = up;
  }
}

bool XmlNameIs(const XmlNode* node, const char* name) {
  if (!node || node->kind != XML_NODE_ELEMENT) return false;
  size_t n = strlen(name);
  // Byte-exact comparison without folding.
  return node->name.length == n && memcmp(node->name.data, name, n) == 0;
}

XmlNode* XmlFindChild(const XmlNode* node, const char* name) {
  if (!node || node->kind != XML_NODE_ELEMENT) return nullptr;
  for (uint32_t i = 0; i < PtrArrayCount(&node->children); ++i) {
    XmlNode* child = static_cast<XmlNode*>(PtrArrayAt(&node->children, i));
    if (XmlNameIs(child, name)) return child;
  }
  return nullptr;
}

bool XmlGetText(const XmlNode* node, TextView* out) {
  // Only an element whose sole child is a text node has text; blank-only runs are dropped while
  // building, so <a> </a> has no children and gives false, and <a>x<b/></a> has two.
  if (!node || node->kind != XML_NODE_ELEMENT || PtrArrayCount(&node->children) != 1) return false;
  const XmlNode* child = static_cast<const XmlNode*>(PtrArrayAt(&node->children, 0));
  if (child->kind != XML_NODE_TEXT) return false;
  *out = child->text;
  return true;
}

bool XmlGetChildText(const XmlNode* node, const char* name, TextView* out) {
  // A null node from a failed lookup is passed on and rejected by XmlGetText, so a missing level
  // gives false.
  return XmlGetText(XmlFindChild(node, name), out);
}

bool XmlGetGrandchildText(const XmlNode* node, const char* name, const char* childName, TextView* out) {
  return XmlGetChildText(XmlFindChild(node, name), childName, out);
}

bool XmlParseAttribute(const char* text, uint32_t available, XmlEventCallback callback, void* context,
                       uint32_t* consumed) {
  uint32_t pos = 0, n;
  char c;
  // The name runs to a blank or '='.
  for (;;) {
    // A name is every character up to a blank or '='; quotes, '/', '<' and '>' are refused. For id
    // = "x" the name is id and pos stops at 2.
    if (pos >= available || !NextChar(text, available, pos, &n, &c)) return false;
    if (IsBlank(c) || c == '=') break;
    if (c == '"' || c == '\'' || c == '/' || c == '<' || c == '>') return false;
    pos += n;
  }
  if (!callback(XML_EVENT_ATTRIBUTE_NAME, text, pos, context)) return false;
  // Only blanks before the '='.
  while (c != '=') {
    pos += n;
    if (pos >= available || !NextChar(text, available, pos, &n, &c)) return false;
    if (c != '=' && !IsBlank(c)) return false;
  }
  pos += n;
  // Only blanks before the opening quote.
  char quote;
  for (;;) {
    if (pos >= available || !NextChar(text, available, pos, &n, &c)) return false;
    pos += n;
    if (c == '"' || c == '\'') {
      quote = c;
      break;
    }
    if (!IsBlank(c)) return false;
  }
  // Anything up to the same quote.
  uint32_t valueStart = pos;
  // The other quote kind and markup characters are allowed inside; only the opening quote ends the
  // value.
  for (;;) {
    if (pos >= available || !NextChar(text, available, pos, &n, &c)) return false;
    if (c == quote) break;
    pos += n;
  }
  if (!callback(XML_EVENT_ATTRIBUTE_VALUE, text + valueStart, pos - valueStart, context)) return false;
  *consumed = pos + 1;
  return true;
}

bool XmlTokenize(const char* text, uint32_t length, XmlEventCallback callback, void* context) {
  // mark is where the pending text run or name begins.
  uint32_t state = TOK_CONTENT, pos = 0, mark = 0;
  // report passes the byte range from..to to the callback; tag-end events use empty ranges.
  auto report = [&](uint32_t event, uint32_t from, uint32_t to) {
    return callback(event, text + from, to - from, context);
  };
  while (pos < length) {
    uint32_t n;
    char c;
    if (!NextChar(text, length, pos, &n, &c)) return false;
    switch (state) {
      case TOK_CONTENT:
        // The text since the start or the last '>' is reported even when empty or blank; the
        // builder decides what to keep.
        if (c == '<') {
          if (!report(XML_EVENT_TEXT, mark, pos)) return false;
          state = TOK_AFTER_LT;
        } else if (c == '>') {
          return false;
        }
        break;
      case TOK_AFTER_LT:
        if (IsBlank(c)) break;
        if (c == '/') {
          state = TOK_AFTER_LT_SLASH;
        } else if (c == '?') {
          state = TOK_AFTER_LT_QUESTION;
        } else if (c == '!') {
          // Only comments start with '!'; the two dashes are checked as bytes and skipped together
          // with the '!', and continue skips the normal step.
          if (length - pos < 3 || text[pos + 1] != '-' || text[pos + 2] != '-') return false;
          pos += 3;
          mark = pos;
          state = TOK_COMMENT;
          continue;
        } else if (IsForbidden(c)) {
          return false;
        } else {
          mark = pos;
          state = TOK_START_NAME;
        }
        break;
      case TOK_START_NAME:
        if (IsBlank(c)) {
          if (!report(XML_EVENT_START_TAG, mark, pos)) return false;
          state = TOK_ATTRIBUTES;
        } else if (c == '>') {
          // A name followed directly by '>' yields the start tag and its end in one step; the
          // content mark moves past the '>'.
          if (!report(XML_EVENT_START_TAG, mark, pos) || !report(XML_EVENT_START_TAG_END, pos, pos)) return false;
          mark = pos + 1;
          state = TOK_CONTENT;
        } else if (c == '/') {
          if (!report(XML_EVENT_START_TAG, mark, pos) || !report(XML_EVENT_EMPTY_TAG_END, pos, pos)) return false;
          state = TOK_EXPECT_GT;
        } else if (IsForbidden(c)) {
          return false;
        }
        break;
      case TOK_ATTRIBUTES:
        if (IsBlank(c)) break;
        if (c == '>') {
          if (!report(XML_EVENT_START_TAG_END, pos, pos)) return false;
          mark = pos + 1;
          state = TOK_CONTENT;
        } else if (c == '/') {
          if (!report(XML_EVENT_EMPTY_TAG_END, pos, pos)) return false;
          state = TOK_EXPECT_GT;
        } else if (IsForbidden(c)) {
          return false;
        } else {
          uint32_t consumed;
          // The attribute parser reports the name and value itself and returns how far it got,
          // closing quote included, so the loop resumes right after it.
          if (!XmlParseAttribute(text + pos, length - pos, callback, context, &consumed)) return false;
          pos += consumed;
          continue;
        }
        break;
      case TOK_EXPECT_GT:
        if (IsBlank(c)) break;
        if (c != '>') return false;
        mark = pos + 1;
        state = TOK_CONTENT;
        break;
      case TOK_AFTER_LT_SLASH:
        if (IsBlank(c)) break;
        if (c == '/' || IsForbidden(c)) return false;
        mark = pos;
        state = TOK_END_NAME;
        break;
      case TOK_END_NAME:
        if (IsBlank(c)) {
          if (!report(XML_EVENT_END_TAG, mark, pos)) return false;
          state = TOK_EXPECT_GT;
        } else if (c == '>') {
          if (!report(XML_EVENT_END_TAG, mark, pos)) return false;
          mark = pos + 1;
          state = TOK_CONTENT;
        } else if (c == '/' || IsForbidden(c)) {
          return false;
        }
        break;
      case TOK_AFTER_LT_QUESTION:
        if (IsBlank(c)) break;
        if (c == '?' || c == '/' || IsForbidden(c)) return false;
        mark = pos;
        state = TOK_PI_TARGET;
        break;
      case TOK_PI_TARGET:
        if (IsBlank(c)) {
          if (!report(XML_EVENT_PI_TARGET, mark, pos)) return false;
          state = TOK_PI_ATTRIBUTES;
        } else if (c == '?') {
          if (!report(XML_EVENT_PI_TARGET, mark, pos) || !report(XML_EVENT_PI_END, pos, pos)) return false;
          state = TOK_EXPECT_GT;
        } else if (c == '/' || IsForbidden(c)) {
          return false;
        }
        break;
      case TOK_PI_ATTRIBUTES:
        if (IsBlank(c)) break;
        if (c == '?') {
          if (!report(XML_EVENT_PI_END, mark, pos)) return false;
          state = TOK_EXPECT_GT;
        } else if (c == '/' || IsForbidden(c)) {
          return false;
        } else {
          uint32_t consumed;
          if (!XmlParseAttribute(text + pos, length - pos, callback, context, &consumed)) return false;
          pos += consumed;
          continue;
        }
        break;
      case TOK_COMMENT:
        // Each '-' looks at the following character: a second '-' ends the comment text at the
        // first dash, and both characters are skipped either way.
        if (c == '-' && pos + 1 < length) {
          uint32_t n2;
          char c2;
          if (!NextChar(text, length, pos + 1, &n2, &c2)) return false;
          if (c2 == '-') {
            if (!report(XML_EVENT_COMMENT, mark, pos)) return false;
            state = TOK_EXPECT_GT;
          }
          pos += 1 + n2;
          continue;
        }
        break;
      default:
        return false;
    }
    pos += n;
  }
  // Ending inside a tag, processing instruction or comment fails; otherwise the trailing text run
  // is reported.
  if (state != TOK_CONTENT) return false;
  return report(XML_EVENT_TEXT, mark, length);
}

void XmlTreeBuilderInit(XmlTreeBuilder* b, XmlNode* root) {
  b->state = BUILD_CONTENT;
  // The root is the first current element, and depth counts the elements opened below it.
  b->current = root;
  b->depth = 0;
}

bool XmlBuildTree(uint32_t event, const char* text, uint32_t length, void* context) {
  XmlTreeBuilder* b = static_cast<XmlTreeBuilder*>(context);
  switch (b->state) {
    case BUILD_CONTENT:
      switch (event) {
        case XML_EVENT_TEXT: {
          // Runs of only blanks, including the empty runs between adjacent tags, create no node.
          if (AllBlank(text, length)) return true;
          XmlNode* node = NewChild(b->current, XML_NODE_TEXT);
          if (!node) return false;
          node->text = MakeTextView(text, length);
          return true;
        }
        case XML_EVENT_START_TAG: {
          // Nesting deeper than XML_MAX_DEPTH fails before any node is added.
          if (b->depth >= XML_MAX_DEPTH) return false;
          XmlNode* node = NewChild(b->current, XML_NODE_ELEMENT);
          if (!node) return false;
          node->name = MakeTextView(text, length);
          b->current = node;
          b->depth++;
          b->state = BUILD_IN_START_TAG;
          return true;
        }
        case XML_EVENT_END_TAG: {
          // The root's empty name matches no end tag.
          XmlNode* cur = b->current;
          // The name must match the current element byte for byte, so <a></b> fails.
          if (!cur->parent || cur->name.length != length || memcmp(cur->name.data, text, length) != 0) return false;
          b->current = cur->parent;
          b->depth--;
          return true;
        }
        // Processing instructions leave no node; their events are consumed in BUILD_IN_PI.
        case XML_EVENT_PI_TARGET:
          b->state = BUILD_IN_PI;
          return true;
        case XML_EVENT_COMMENT:
          return true;
        default:
          return false;
      }
    case BUILD_IN_START_TAG:
      switch (event) {
        case XML_EVENT_START_TAG_END:
          b->state = BUILD_CONTENT;
          return true;
        case XML_EVENT_EMPTY_TAG_END:
          b->state = BUILD_CONTENT;
          // An empty tag closes its element at once, returning to the parent.
          b->current = b->current->parent;
          b->depth--;
          return true;
        case XML_EVENT_ATTRIBUTE_NAME: {
          XmlAttribute* a = XmlAttributeNew();
          if (!a) return false;
          a->name = MakeTextView(text, length);
          // The value starts as an empty view at the end of the name until the value event
          // arrives.
          a->value = MakeTextView(text + length, 0);
          if (!PtrArrayPush(&b->current->attributes, a)) {
            MemFree(a);
            return false;
          }
          b->state = BUILD_ATTRIBUTE_VALUE;
          return true;
        }
        default:
          return false;
      }
    case BUILD_ATTRIBUTE_VALUE: {
      if (event != XML_EVENT_ATTRIBUTE_VALUE) return false;
      // The last attribute is the one pushed for the preceding name event.
      XmlAttribute* a = static_cast<XmlAttribute*>(PtrArrayLast(&b->current->attributes));
      a->value = MakeTextView(text, length);
      b->state = BUILD_IN_START_TAG;
      return true;
    }
    case BUILD_IN_PI:
      if (event == XML_EVENT_PI_END) {
        b->state = BUILD_CONTENT;
        return true;
      }
      if (event == XML_EVENT_ATTRIBUTE_NAME) {
        b->state = BUILD_PI_VALUE;
        return true;
      }
      return false;
    case BUILD_PI_VALUE:
      if (event != XML_EVENT_ATTRIBUTE_VALUE) return false;
      b->state = BUILD_IN_PI;
      return true;
    default:
      return false;
  }
}

int XmlDecodeEntities(TextView v, uint32_t* size, char* buffer, uint32_t capacity, uint32_t mode) {
  const char* amp = v.length ? static_cast<const char*>(memchr(v.data, '&', v.length)) : nullptr;
  // Without any '&' the view needs no decoding: 1 is returned, the size is the view's length and
  // the buffer is untouched.
  if (!amp) {
    if (size) *size = v.length;
    return 1;
  }
  // Mode 0 is character data and mode 1 attribute values; any other mode fails only once an entity
  // is present.
  if (mode > 1) return -2;
  uint32_t in = 0, out = 0;
  while (in < v.length) {
    const char* p = static_cast<const char*>(memchr(v.data + in, '&', v.length - in));
    uint32_t plain = p ? uint32_t(p - (v.data + in)) : v.length - in;
    // A null buffer makes this a sizing pass that only counts; with a buffer, out never exceeds
    // capacity, so capacity - out cannot underflow.
    if (buffer) {
      if (plain > capacity - out) return -1;
      memcpy(buffer + out, v.data + in, plain);
    }
    out += plain;
    in += plain;
    if (!p) break;
    // The entity name is matched after the '&'; an unknown one, including &gt; in mode 1, gives
    // -2. Example: a&lt;b in mode 0 decodes to a<b, size 3.
    const Entity* e = MatchEntity(v.data + in + 1, v.length - in - 1, mode);
    if (!e) return -2;
    if (buffer) {
      if (out >= capacity) return -1;
      buffer[out] = e->value;
    }
    out++;
    in += 1 + e->length;
  }
  if (size) *size = out;
  return 0;
}

bool XmlDecodeText(TextView* v, PtrArray* owned, uint32_t mode) {
  uint32_t size;
  // The first pass only measures; 1 means the view stays as it is.
  int rc = XmlDecodeEntities(*v, &size, nullptr, 0, mode);
  if (rc == 1) return true;
  if (rc != 0) return false;
  // An entity gives one byte for at least four, so size > 0 here.
  char* block = static_cast<char*>(MemAlloc(size));
  if (!block) return false;
  // The block is pushed onto owned so that freeing the node releases it; if filling or the push
  // fails, it is freed here.
  if (XmlDecodeEntities(*v, &size, block, size, mode) != 0 || !PtrArrayPush(owned, block)) {
    MemFree(block);
    return false;
  }
  *v = MakeTextView(block, size);
  return true;
}

bool XmlDecodeTree(XmlNode* node) {
  // XmlParse bounds the depth, so the recursion is bounded too.
  if (node->kind == XML_NODE_TEXT) return XmlDecodeText(&node->text, &node->decoded, 0);
  // Attribute values decode in mode 1 into the element's decoded array; element names are never
  // decoded.
  for (uint32_t i = 0; i < PtrArrayCount(&node->attributes); ++i) {
    XmlAttribute* a = static_cast<XmlAttribute*>(PtrArrayAt(&node->attributes, i));
    if (!XmlDecodeText(&a->value, &node->decoded, 1)) return false;
  }
  for (uint32_t i = 0; i < PtrArrayCount(&node->children); ++i)
    if (!XmlDecodeTree(static_cast<XmlNode*>(PtrArrayAt(&node->children, i)))) return false;
  return true;
}

XmlNode* XmlParse(const char* text, uint32_t length) {
  XmlNode* root = XmlNodeNew();
  if (!root) return nullptr;
  XmlNodeInit(root);
  XmlTreeBuilder b;
  XmlTreeBuilderInit(&b, root);
  // Any tokenizing, building or decoding failure frees the partial tree; every node created so far
  // is already linked under root, so XmlFree reaches it.
  if (!XmlTokenize(text, length, XmlBuildTree, &b) || !XmlDecodeTree(root)) {
    XmlFree(root);
    return nullptr;
  }
  return root;
}
