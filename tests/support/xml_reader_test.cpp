// The small XML reader: tree building over a table of documents, events,
// entities, malformed and truncated input (parsed from buffers of exactly
// their length, so any read past the end shows under the sanitizers), the
// nesting bound and allocation failures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/memory.h"
#include "support/test_seams.h"
#include "support/xml_reader.h"

namespace {

// Copies exactly `length` bytes into a std::string, so views with no terminator can be compared
// safely, including views into the test's exact-length buffers.
std::string ViewString(TextView v) { return std::string(v.data, v.length); }

// A compact rendering: name{attr=value,...}(children), text as 'text'.
std::string Dump(const XmlNode* node) {
  // A text node renders only its text in single quotes; attributes and children are read only from
  // element nodes.
  if (node->kind == XML_NODE_TEXT) return "'" + ViewString(node->text) + "'";
  std::string out = ViewString(node->name);
  // Braces appear only when there is at least one attribute, so "<a/>" renders as "a()" while "<a
  // b=''/>" renders as "a{b=}()".
  if (PtrArrayCount(&node->attributes)) {
    out += "{";
    for (uint32_t i = 0; i < PtrArrayCount(&node->attributes); ++i) {
      const XmlAttribute* a = static_cast<const XmlAttribute*>(PtrArrayAt(&node->attributes, i));
      if (i) out += ",";
      out += ViewString(a->name) + "=" + ViewString(a->value);
    }
    out += "}";
  }
  // The parentheses are always written, so a childless element still shows as name() and can be
  // told apart from a text node.
  out += "(";
  for (uint32_t i = 0; i < PtrArrayCount(&node->children); ++i)
    out += Dump(static_cast<const XmlNode*>(PtrArrayAt(&node->children, i)));
  return out + ")";
}

// Parses from a heap copy of exactly the document's length (no terminator).
struct Parsed {
  // Owns the document bytes for as long as the tree lives, because node views can point into them.
  // The destructor body frees the tree before this vector is destroyed.
  std::vector<char> text;
  XmlNode* root;
  // Copies into a vector rather than using doc.c_str(), so no terminator follows the last byte of
  // the input.
  explicit Parsed(const std::string& doc) : text(doc.begin(), doc.end()) {
    // An empty document goes in as a null pointer with length zero. The table's "empty" row
    // expects that to parse to an empty root.
    root = XmlParse(text.empty() ? nullptr : text.data(), uint32_t(text.size()));
  }
  // Runs for failed parses as well, which means XmlFree must accept a null root.
  ~Parsed() { XmlFree(root); }
  // The root's children, without the root's own "()".
  std::string Tree() const {
    // The root has an empty name, so Dump gives "(" + children + ")". For example, "<a/>" dumps as
    // "(a())".
    std::string d = Dump(root);
    // Drops the first and last characters, so "(a())" becomes "a()".
    return d.substr(1, d.size() - 2);
  }
};

// One table row: the input, whether XmlParse must return a tree, and that tree's rendering.
struct DocCase {
  const char* name;
  std::string doc;
  bool ok;
  const char* tree;  // when ok
};

const DocCase kDocs[] = {
    {"empty", "", true, ""},
    {"blank only", " \r\n\t", true, ""},
    {"element with text", "<a>x</a>", true, "a('x')"},
    {"empty element", "<a/>", true, "a()"},
    {"blanks inside tags", "< a ></a >", true, "a()"},
    {"empty tag with blank", "<a />", true, "a()"},
    {"left open", "<a>", true, "a()"},
    {"left open with child", "<a><b>t</b>", true, "a(b('t'))"},
    {"nesting", "<a><b><c>1</c></b><d/></a>", true, "a(b(c('1'))d())"},
    {"blanks between elements", "<a>\n  <b>1</b>\n  <c/>\n</a>\n", true, "a(b('1')c())"},
    {"text beside element", "<a>t<b/>u</a>", true, "a('t'b()'u')"},
    {"top-level text", "x<a/>y", true, "'x'a()'y'"},
    {"single-quoted attribute", "<a b='1'/>", true, "a{b=1}()"},
    {"double-quoted attribute", "<a b=\"1\"/>", true, "a{b=1}()"},
    {"attributes with blanks", "<a  b = '1'\tc=\"2\" >x</a>", true, "a{b=1,c=2}('x')"},
    {"attributes back to back", "<a b='1'c='2'/>", true, "a{b=1,c=2}()"},
    {"markup inside a value", "<a b='<x>&amp;\"'/>", true, "a{b=<x>&\"}()"},
    {"empty value", "<a b=''/>", true, "a{b=}()"},
    {"text entities", "<a>&lt;&amp;&gt;</a>", true, "a('<&>')"},
    {"entity not decoded twice", "<a>&amp;amp;</a>", true, "a('&amp;')"},
    {"value entities", "<a b='&quot;&apos;&amp;'/>", true, "a{b=\"'&}()"},
    {"declaration", "<?xml version='1.0' encoding='UTF-8'?><a/>", true, "a()"},
    {"instruction without attributes", "<?xml?>\n<a/>", true, "a()"},
    {"question mark in instruction value", "<?p v='?>'?><a/>", true, "a()"},
    {"comment", "<!-- c --><a/>", true, "a()"},
    {"comment with single dashes", "<!-- a-b - c --><a/>", true, "a()"},
    {"comment end with blank", "<a><!-- c -- ></a>", true, "a()"},
    {"multi-byte names and text", "<\xC3\xA9t\xC3\xA9>\xE6\x97\xA5</\xC3\xA9t\xC3\xA9>", true,
     "\xC3\xA9t\xC3\xA9('\xE6\x97\xA5')"},
    {"duplicate attributes kept", "<a b='1' b='2'/>", true, "a{b=1,b=2}()"},

    {"end tag alone", "</a>", false, nullptr},
    {"mismatched end tag", "<a></b>", false, nullptr},
    {"crossed end tags", "<a><b></a></b>", false, nullptr},
    {"end tag case differs", "<a></A>", false, nullptr},
    {"unquoted value", "<a b=1/>", false, nullptr},
    {"value without =", "<a b '1'/>", false, nullptr},
    {"attribute without name", "<a ='1'/>", false, nullptr},
    {"stray > in text", "a>b", false, nullptr},
    {"stray > after root", "<a>x</a>>", false, nullptr},
    {"quote in name", "<a\"b/>", false, nullptr},
    {"= in element name", "<a=b/>", false, nullptr},
    {"slash after empty tag", "<a//>", false, nullptr},
    {"quot in text", "<a>&quot;</a>", false, nullptr},
    {"lt in value", "<a b='&lt;'/>", false, nullptr},
    {"numeric reference in text", "<a>&#65;</a>", false, nullptr},
    {"numeric reference in value", "<a b='&#65;'/>", false, nullptr},
    {"bare ampersand", "<a>a & b</a>", false, nullptr},
    {"entity without semicolon", "<a>&amp</a>", false, nullptr},
    {"unknown entity", "<a>&nbsp;</a>", false, nullptr},
    {"short comment opener", "<!- c -><a/>", false, nullptr},
    {"CDATA", "<a><![CDATA[x]]></a>", false, nullptr},
    {"doctype", "<!DOCTYPE a><a/>", false, nullptr},
    {"instruction without target", "<?" "?><a/>", false, nullptr},
    {"invalid UTF-8 in text", "<a>\xFF</a>", false, nullptr},
    {"invalid UTF-8 in name", "<a\xC3>x</a\xC3>", false, nullptr},
    {"invalid UTF-8 in value", "<a b='\xED\xA0\x80'/>", false, nullptr},
    {"invalid UTF-8 in comment", "<!-- \xC0\x80 --><a/>", false, nullptr},
    {"overlong form", "<a>\xE0\x80\xAF</a>", false, nullptr},
    {"cut in a start tag", "<a", false, nullptr},
    {"cut in a name", "<a><b", false, nullptr},
    {"cut in an attribute name", "<a b", false, nullptr},
    {"cut after equals", "<a b=", false, nullptr},
    {"cut in a value", "<a b='1", false, nullptr},
    {"cut after empty tag slash", "<a/", false, nullptr},
    {"cut in an end tag", "<a></a", false, nullptr},
    {"cut in a comment", "<!-- x", false, nullptr},
    {"cut at a comment dash", "<!-- x -", false, nullptr},
    {"cut in an instruction", "<?xml", false, nullptr},
    {"cut after lt", "<a>x<", false, nullptr},
    {"cut in a multi-byte character", "<a>\xE6\x97", false, nullptr},
};

// An empty fixture, used only to run ParsesOrFails once per DocCase row.
class XmlDocs : public ::testing::TestWithParam<DocCase> {};

TEST_P(XmlDocs, ParsesOrFails) {
  const DocCase& c = GetParam();
  // Each row gets its own exact-length copy, so a read past the last byte leaves the document's
  // bytes.
  Parsed p(c.doc);
  if (!c.ok) {
    EXPECT_EQ(p.root, nullptr);
    return;
  }
  ASSERT_NE(p.root, nullptr);
  // The returned root is a synthetic container with no parent and an empty name. Top-level text
  // and elements become its children, as in "x<a/>y".
  EXPECT_EQ(p.root->parent, nullptr);
  EXPECT_EQ(p.root->name.length, 0u);
  EXPECT_EQ(p.Tree(), c.tree);
}

// Builds each test's name from the row name by replacing every character that is not a letter or
// digit with '_'. For example, "cut after lt" becomes "cut_after_lt".
INSTANTIATE_TEST_SUITE_P(Table, XmlDocs, ::testing::ValuesIn(kDocs),
                         [](const ::testing::TestParamInfo<DocCase>& info) {
                           std::string n;
                           for (const char* s = info.param.name; *s; ++s)
                             n += (isalnum(static_cast<unsigned char>(*s)) ? *s : '_');
                           return n;
                         });

TEST(XmlReader, TreeLinksAndTextAccess) {
  Parsed p("<r><a>x</a><b>1<c/></b><d/><e>&lt;</e></r>");
  ASSERT_NE(p.root, nullptr);
  // The root's only element child is r. XmlFindChild searches one level, so the children of r are
  // searched from r itself.
  XmlNode* r = XmlFindChild(p.root, "r");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->parent, p.root);
  TextView t;
  // Succeeds because a has exactly one child, a text node.
  ASSERT_TRUE(XmlGetChildText(r, "a", &t));
  EXPECT_EQ(ViewString(t), "x");
  // The view points into the document, not a copy.
  EXPECT_TRUE(t.data >= p.text.data() && t.data < p.text.data() + p.text.size());
  // Several children, no child, an element child.
  EXPECT_FALSE(XmlGetChildText(r, "b", &t));
  // d has no children, so there is no text to return.
  EXPECT_FALSE(XmlGetChildText(r, "d", &t));
  // r holds only element children, so it has no text of its own.
  EXPECT_FALSE(XmlGetText(r, &t));
  EXPECT_FALSE(XmlGetChildText(r, "missing", &t));
  // A decoded text lives in the node, outside the document.
  ASSERT_TRUE(XmlGetChildText(r, "e", &t));
  EXPECT_EQ(ViewString(t), "<");
  // The decoded "<" lies outside the document buffer, so the decoded copy is owned by the tree.
  EXPECT_FALSE(t.data >= p.text.data() && t.data < p.text.data() + p.text.size());
  // Walks root, then r, then a in one call.
  EXPECT_TRUE(XmlGetGrandchildText(p.root, "r", "a", &t));
  EXPECT_EQ(ViewString(t), "x");
  XmlNode* b = XmlFindChild(r, "b");
  // The first child of b is the text "1", which comes before the element c.
  XmlNode* text = static_cast<XmlNode*>(PtrArrayAt(&b->children, 0));
  EXPECT_EQ(text->kind, XML_NODE_TEXT);
  EXPECT_EQ(text->parent, b);
  // A text node has no children, so searching it for an element gives null.
  EXPECT_EQ(XmlFindChild(text, "c"), nullptr);
  // A text node matches no name, not even the empty one.
  EXPECT_FALSE(XmlNameIs(text, ""));
  EXPECT_TRUE(XmlNameIs(b, "b"));
  // The name comparison is case-sensitive and needs the full length, so "B" and the longer "bb"
  // both fail.
  EXPECT_FALSE(XmlNameIs(b, "B"));
  EXPECT_FALSE(XmlNameIs(b, "bb"));
}

// One recorded callback: the event code and a copy of the span it reported.
struct Event {
  uint32_t code;
  std::string text;
  bool operator==(const Event& o) const { return code == o.code && text == o.text; }
};

// Shared by the tokenizer and attribute tests. It appends each event to the vector passed as
// context and returns true so the tokenizer keeps going.
bool Record(uint32_t event, const char* text, uint32_t length, void* context) {
  static_cast<std::vector<Event>*>(context)->push_back({event, std::string(text, length)});
  return true;
}

TEST(XmlReader, TokenizerEvents) {
  std::string doc = "<?p a='1'?> <x y=\"2\">t</x ><!--c--><z/>";
  std::vector<Event> got;
  ASSERT_TRUE(XmlTokenize(doc.data(), uint32_t(doc.size()), Record, &got));
  // A text event comes before every markup construct and one comes after the last, even when
  // empty; the single blank after "?>" is reported on its own. PI_END carries the whole
  // instruction body "p a='1'". END_TAG carries only the name, without the blank in "</x >".
  std::vector<Event> want = {
      {XML_EVENT_TEXT, ""},           {XML_EVENT_PI_TARGET, "p"},    {XML_EVENT_ATTRIBUTE_NAME, "a"},
      {XML_EVENT_ATTRIBUTE_VALUE, "1"}, {XML_EVENT_PI_END, "p a='1'"}, {XML_EVENT_TEXT, " "},
      {XML_EVENT_START_TAG, "x"},     {XML_EVENT_ATTRIBUTE_NAME, "y"}, {XML_EVENT_ATTRIBUTE_VALUE, "2"},
      {XML_EVENT_START_TAG_END, ""},  {XML_EVENT_TEXT, "t"},         {XML_EVENT_END_TAG, "x"},
      {XML_EVENT_TEXT, ""},           {XML_EVENT_COMMENT, "c"},      {XML_EVENT_TEXT, ""},
      {XML_EVENT_START_TAG, "z"},     {XML_EVENT_EMPTY_TAG_END, ""}, {XML_EVENT_TEXT, ""},
  };
  EXPECT_EQ(got, want);
  // An empty text reports one empty text event.
  got.clear();
  // A null pointer with length zero is accepted and reports exactly one empty text event.
  ASSERT_TRUE(XmlTokenize(nullptr, 0, Record, &got));
  EXPECT_EQ(got, (std::vector<Event>{{XML_EVENT_TEXT, ""}}));
}

// Returns false at the first start tag and true for every other event.
bool StopAtTag(uint32_t event, const char*, uint32_t, void*) { return event != XML_EVENT_START_TAG; }

TEST(XmlReader, CallbackStopsTheTokenizer) {
  std::string doc = "x<a/>";
  // The text "x" is reported first and accepted. Then the start tag of a gets false, and
  // XmlTokenize returns false.
  EXPECT_FALSE(XmlTokenize(doc.data(), uint32_t(doc.size()), StopAtTag, nullptr));
}

TEST(XmlReader, AttributeParser) {
  struct Case {
    std::string text;
    bool ok;
    std::string name, value;
    uint32_t consumed;
  };
  // Each row parses one attribute from the start of the text. The consumed count ends at the
  // closing quote: "b = \"x y\"/>" consumes b, blank, =, blank and the 5-byte quoted value, 9
  // bytes. "b='it''s'" stops at 6, after 'it'. An empty name passes at this level, though the
  // document parser refuses it.
  const Case cases[] = {
      {"b='1' rest", true, "b", "1", 5},
      {"b = \"x y\"/>", true, "b", "x y", 9},
      {"='v'", true, "", "v", 4},
      {"b='it''s'", true, "b", "it", 6},
      {"b", false, "", "", 0},
      {"b x='1'", false, "", "", 0},
      {"b= x'1'", false, "", "", 0},
      {"b/='1'", false, "", "", 0},
      {"b='1", false, "", "", 0},
      {"b=\"1'", false, "", "", 0},
  };
  for (const Case& c : cases) {
    // Exact-length copy, so a read past the end leaves the text's bytes.
    std::vector<char> text(c.text.begin(), c.text.end());
    std::vector<Event> got;
    uint32_t consumed = 0;
    bool ok = XmlParseAttribute(text.data(), uint32_t(text.size()), Record, &got, &consumed);
    EXPECT_EQ(ok, c.ok) << c.text;
    // The count and events are compared only when both the expected and the actual result are
    // success; a mismatch in ok was already reported above.
    if (!ok || !c.ok) continue;
    EXPECT_EQ(consumed, c.consumed) << c.text;
    EXPECT_EQ(got, (std::vector<Event>{{XML_EVENT_ATTRIBUTE_NAME, c.name}, {XML_EVENT_ATTRIBUTE_VALUE, c.value}}))
        << c.text;
  }
}

TEST(XmlReader, EntityDecoder) {
  // Starts at a value no call should produce, so the writes to size can be seen.
  uint32_t size = 99;
  char buf[16];
  // Returns 1 when the text holds no entity and reports its length, here 5, with no output buffer.
  EXPECT_EQ(XmlDecodeEntities(MakeTextView("plain", 5), &size, nullptr, 0, 0), 1);
  EXPECT_EQ(size, 5u);
  // Returns 0 when entities were decoded. With a null buffer it only measures: a, <, b, > is 4
  // bytes.
  EXPECT_EQ(XmlDecodeEntities(MakeTextView("a&lt;b&gt;", 10), &size, nullptr, 0, 0), 0);
  EXPECT_EQ(size, 4u);
  // The same call with a 16-byte buffer writes the decoded bytes.
  EXPECT_EQ(XmlDecodeEntities(MakeTextView("a&lt;b&gt;", 10), &size, buf, sizeof buf, 0), 0);
  EXPECT_EQ(std::string(buf, size), "a<b>");
  // A buffer one byte short overflows, at the entity or in plain text.
  EXPECT_EQ(XmlDecodeEntities(MakeTextView("a&lt;b&gt;", 10), &size, buf, 3, 0), -1);
  // "&amp;abc" decodes to the 4 bytes "&abc", so it runs out during the plain text after the
  // entity.
  EXPECT_EQ(XmlDecodeEntities(MakeTextView("&amp;abc", 8), &size, buf, 3, 0), -1);
  // -2 is a decode error, and the last argument changes which entities are allowed: with 0, &apos;
  // is refused; with 1, it is accepted and &gt; is refused; with 2, even &amp; is refused.
  EXPECT_EQ(XmlDecodeEntities(MakeTextView("&apos;", 6), &size, nullptr, 0, 0), -2);
  EXPECT_EQ(XmlDecodeEntities(MakeTextView("&apos;", 6), &size, nullptr, 0, 1), 0);
  EXPECT_EQ(XmlDecodeEntities(MakeTextView("&gt;", 4), &size, nullptr, 0, 1), -2);
  EXPECT_EQ(XmlDecodeEntities(MakeTextView("&amp;", 5), &size, nullptr, 0, 2), -2);
  // An ampersand at the very end of the view, with no name after it, is an error.
  EXPECT_EQ(XmlDecodeEntities(MakeTextView("x&", 2), &size, nullptr, 0, 0), -2);
  // The entity name must lie inside the view: "&am" then "p;" beyond it.
  std::vector<char> cut = {'&', 'a', 'm'};
  EXPECT_EQ(XmlDecodeEntities(MakeTextView(cut.data(), 3), &size, nullptr, 0, 0), -2);
}

// Wraps "x" in depth nested e elements. For example, depth 2 gives "<e><e>x</e></e>".
std::string Nested(uint32_t depth) {
  std::string doc;
  for (uint32_t i = 0; i < depth; ++i) doc += "<e>";
  doc += "x";
  for (uint32_t i = 0; i < depth; ++i) doc += "</e>";
  return doc;
}

TEST(XmlReader, NestingIsBounded) {
  {
    // Exactly XML_MAX_DEPTH levels must parse.
    Parsed p(Nested(XML_MAX_DEPTH));
    ASSERT_NE(p.root, nullptr);
    const XmlNode* n = p.root;
    uint32_t depth = 0;
    while ((n = XmlFindChild(n, "e")) != nullptr) depth++;
    EXPECT_EQ(depth, uint32_t(XML_MAX_DEPTH));
  }
  // One level more makes the whole parse fail rather than cutting the tree short.
  EXPECT_EQ(Parsed(Nested(XML_MAX_DEPTH + 1)).root, nullptr);
  // Far deeper input fails the same way, without exhausting the stack;
  // unclosed elements count too.
  std::string deep;
  // 200000 start tags that are never closed; open elements count toward the bound even without end
  // tags.
  for (int i = 0; i < 200000; ++i) deep += "<e>";
  EXPECT_EQ(Parsed(deep).root, nullptr);
  // Elements closed along the way do not add up.
  std::string wide;
  // Each repeat reaches depth 3 and then closes, so 2000 repeats stay far below the bound.
  for (int i = 0; i < 2000; ++i) wide += "<a><b><c/></b></a>";
  EXPECT_NE(Parsed(wide).root, nullptr);
}

// 1 MiB documents built to make a reader's work grow with the depth times
// the nodes: this reader refuses the deep ones at its depth bound and reads
// the others in one pass.
TEST(XmlReader, DeepDocumentsFullOfNodesAreRefusedOrReadInOnePass) {
  // Nests depth a elements inside an outer element, after a declaration. It then appends units
  // while the document, including the closing tags, fits in 1048576 bytes. With XML_MAX_DEPTH - 2
  // and "<b>x</b>", the outer element, the a's and b reach exactly XML_MAX_DEPTH.
  auto build = [](uint32_t depth, const std::string& unit) {
    std::string head = "<?xml version=\"1.0\"?>\n<VirtualBox>", tail = "</VirtualBox>\n";
    for (uint32_t i = 0; i < depth; ++i) {
      head += "<a>";
      tail = "</a>" + tail;
    }
    std::string doc = head;
    while (doc.size() + unit.size() + tail.size() <= 1048576) doc += unit;
    return doc + tail;
  };
  struct {
    const char* what;
    std::string doc;
    bool parses;
  } cases[] = {
      {"16,382 nested elements, then <!> to 1 MiB", build(16382, "<!>"), false},
      {"16,382 nested elements, then empty comments to 1 MiB", build(16382, "<!---->"), false},
      {"at the depth bound, empty comments to 1 MiB", build(XML_MAX_DEPTH - 1, "<!---->"), true},
      {"at the depth bound, elements with text to 1 MiB", build(XML_MAX_DEPTH - 2, "<b>x</b>"), true},
  };
  // Each document is parsed once, and only whether a root comes back is checked.
  for (const auto& c : cases) EXPECT_EQ(Parsed(c.doc).root != nullptr, c.parses) << c.what;
}

// Has blanks between elements, a comment, &amp; in text and a file name with a blank. The prefix
// and allocation tests share it.
const char kDescriptor[] =
    "<Parallels_disk_image Version=\"1.0\">\n"
    "  <Disk_Parameters><Disk_size>65520</Disk_size><Heads>16</Heads><Padding>0</Padding></Disk_Parameters>\n"
    "  <!-- storages -->\n"
    "  <StorageData><Storage><Start>0</Start><End>65520</End>\n"
    "    <Image><GUID>{g&amp;1}</GUID><Type>Plain</Type><File>a b.hds</File></Image></Storage></StorageData>\n"
    "  <Snapshots><Shot><GUID>{g&amp;1}</GUID><ParentGUID>{0}</ParentGUID></Shot></Snapshots>\n"
    "</Parallels_disk_image>\n";

TEST(XmlReader, EveryPrefixOfADocumentIsSafe) {
  std::string doc = kDescriptor;
  size_t parsed = 0;
  // Parses every length from 0 to the whole document. Each prefix is its own exact-length buffer,
  // so any read past its end would leave that buffer.
  for (size_t n = 0; n <= doc.size(); ++n) {
    Parsed p(doc.substr(0, n));
    if (p.root) parsed++;
  }
  // The whole document parses, and so do cuts that end in content.
  EXPECT_NE(Parsed(doc).root, nullptr);
  // The empty prefix and the whole document both parse, and cuts that end in content do too.
  EXPECT_GT(parsed, 1u);
}

TEST(XmlReader, AllocationFailuresFreeEverything) {
  std::string doc = kDescriptor;
  int failures = 0;
  for (int n = 1; n < 1000; ++n) {
    // The counter is read back as zero to mean that an allocation failed during this parse.
    g_memAllocFailAfter = n;
    Parsed p(doc);
    bool failed = g_memAllocFailAfter == 0;
    // Reset before anything else allocates, so the assertions and the next round run without
    // injected failures.
    g_memAllocFailAfter = 0;
    // The first n that injects no failure means the parse needed fewer than n allocations, so it
    // must succeed and the loop stops.
    if (!failed) {
      ASSERT_NE(p.root, nullptr);
      break;
    }
    // Every injected failure must give null rather than a partial tree.
    EXPECT_EQ(p.root, nullptr) << "allocation " << n;
    failures++;
  }
  // The descriptor needs more than 10 allocations, so at least that many failure points are
  // exercised.
  EXPECT_GT(failures, 10);
}

// Parsed relies on this for every failed parse.
TEST(XmlReader, FreeAcceptsNull) { XmlFree(nullptr); }

}  // namespace
