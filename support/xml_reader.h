// A small XML reader: a tokenizer that reports events to a callback, a tree
// builder that is such a callback, and an entity decoder run over the
// finished tree. Only what small configuration documents need: elements,
// quoted attributes, character data, comments and processing instructions
// (dropped); no CDATA, no document type declarations, no character
// references. The whole document must be valid UTF-8.
//
// The tree does not copy the document: names, texts and attribute values are
// TextViews into the caller's buffer, which must stay alive and unchanged as
// long as the tree is used. Only texts that held entities are decoded into
// memory owned by the node they belong to.
#pragma once
#include <cstdint>

#include "support/ptr_array.h"
#include "support/text_view.h"

enum : uint32_t {
  XML_NODE_ELEMENT = 0,
  XML_NODE_TEXT = 1,
};

// Elements nested deeper than this make XmlParse fail, so that neither the
// parse nor the walks over its tree can exhaust the stack.
enum : uint32_t { XML_MAX_DEPTH = 256 };

struct XmlNode {
  XmlNode* parent;      // the enclosing element; null for the root
  uint32_t kind;        // XML_NODE_ELEMENT or XML_NODE_TEXT
  TextView name;        // elements only
  PtrArray children;    // XmlNode*, document order (elements only)
  PtrArray attributes;  // XmlAttribute*, document order (elements only)
  TextView text;        // text nodes only, decoded after parsing
  PtrArray decoded;     // memory blocks of this node's decoded texts and values
};

struct XmlAttribute {
  TextView name;
  TextView value;  // decoded after parsing
};

// Events of the tokenizer; each comes with a pointer into the text and a
// byte length.
enum : uint32_t {
  XML_EVENT_TEXT = 0,             // character data since the last markup (may be empty)
  XML_EVENT_START_TAG = 1,        // the element name
  XML_EVENT_START_TAG_END = 2,    // the '>' of a start tag, length 0
  XML_EVENT_EMPTY_TAG_END = 3,    // the '/' of an empty-element tag, length 0
  XML_EVENT_END_TAG = 4,          // the name in an end tag
  XML_EVENT_ATTRIBUTE_NAME = 5,   // an attribute name
  XML_EVENT_ATTRIBUTE_VALUE = 6,  // the value between its quotes
  XML_EVENT_PI_TARGET = 7,        // the target of a processing instruction
  XML_EVENT_PI_END = 8,           // the closing '?', length 0; with attributes the text from the target to it
  XML_EVENT_COMMENT = 9,          // the text between "<!--" and "--"
};

// Returns false to stop the tokenizer.
typedef bool (*XmlEventCallback)(uint32_t event, const char* text, uint32_t length, void* context);

// The root is a synthetic element with an empty name whose children are the
// document's top-level elements and texts; null on any failure (malformed
// text or UTF-8, a mismatched end tag, an unknown entity, nesting deeper than
// XML_MAX_DEPTH, no memory), with everything freed.
XmlNode* XmlParse(const char* text, uint32_t length);
// Frees the node, everything below it and what they own; the document is not
// touched. Accepts null.
void XmlFree(XmlNode* node);

// The node is an element named exactly `name` (bytes, no folding).
bool XmlNameIs(const XmlNode* node, const char* name);
// The first child element named `name`, or null (also for a text node).
XmlNode* XmlFindChild(const XmlNode* node, const char* name);
// The text of an element whose only child is a text node; false otherwise.
bool XmlGetText(const XmlNode* node, TextView* out);
bool XmlGetChildText(const XmlNode* node, const char* name, TextView* out);
bool XmlGetGrandchildText(const XmlNode* node, const char* name, const char* childName, TextView* out);

// Tokenizes the whole text; true when every character was valid, the text
// ended outside any markup and the callback accepted every event.
bool XmlTokenize(const char* text, uint32_t length, XmlEventCallback callback, void* context);
// Reports one attribute starting at its name: name, '=', a quoted value
// (blanks allowed around the '='). *consumed gets the bytes up to and
// including the closing quote.
bool XmlParseAttribute(const char* text, uint32_t available, XmlEventCallback callback, void* context,
                       uint32_t* consumed);

// The tree builder's state: pass it as the context of XmlBuildTree.
struct XmlTreeBuilder {
  uint32_t state;
  XmlNode* current;
  uint32_t depth;  // open elements
};
void XmlTreeBuilderInit(XmlTreeBuilder* b, XmlNode* root);
bool XmlBuildTree(uint32_t event, const char* text, uint32_t length, void* context);

// Entity decoding. Mode 0 (character data) knows &amp; &lt; &gt;, mode 1
// (attribute values) &amp; &apos; &quot;. Results: 1 when the view holds no
// '&' (*size = its length); 0 when decoded (*size = the decoded length, and
// the buffer, when given, holds the text); -1 when it does not fit the
// buffer's capacity; -2 for anything else after an '&'.
int XmlDecodeEntities(TextView v, uint32_t* size, char* buffer, uint32_t capacity, uint32_t mode);
// Decodes the view in place of itself: a view with entities is pointed at a
// new block appended to `owned`. False on an unknown entity or no memory.
bool XmlDecodeText(TextView* v, PtrArray* owned, uint32_t mode);
// Decodes every text node (mode 0) and attribute value (mode 1) below node.
bool XmlDecodeTree(XmlNode* node);

void XmlNodeInit(XmlNode* node);
XmlNode* XmlNodeNew();
XmlAttribute* XmlAttributeNew();
