/*
 * Exercises the bounded text buffer: appends that either fit whole or leave it unchanged,
 * assignment, terminators sized by encoding, filling, swapping, in-place replacement and decimal
 * formatting in several encodings. Each Buf sits over a vector one byte larger than its capacity,
 * with '#' in that last byte, so every test can check afterwards that nothing was written past the
 * capacity.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/text_buffer.h"

namespace {

std::string S(const char* s, size_t n) { return std::string(s, n); }
// The length comes from strlen, so an embedded zero ends the view.
TextView V(const char* s) { return MakeTextView(s, uint32_t(std::strlen(s))); }

// A buffer over exactly `capacity` bytes of heap memory plus a guard byte.
struct Buf {
  std::vector<char> mem;
  TextBuffer b;
  // The initial content goes in through an ordinary append, whose failure is not checked here.
  explicit Buf(uint32_t capacity, const char* content = "") : mem(capacity + 1, '#') {
    TextBufferInit(&b, mem.data(), 0, capacity);
    TextBufferAppend(&b, V(content));
  }
  std::string Str() const { return std::string(b.data, b.length); }
  bool GuardIntact() const { return mem.back() == '#'; }
};

}  // namespace

TEST(TextBuffer, AppendFitsWholeOrFails) {
  struct {
    uint32_t capacity;
    const char* start;
    const char* add;
    bool ok;
  } cases[] = {
      {5, "ab", "cde", true},   // exactly full
      {4, "ab", "cde", false},  // one byte short
      {0, "", "", true},
      {0, "", "x", false},
      {3, "abc", "", true},
  };
  for (const auto& c : cases) {
    Buf buf(c.capacity, c.start);
    // Worked: capacity 5 holding "ab" takes "cde" exactly, while capacity 4 keeps just "ab".
    EXPECT_EQ(TextBufferAppend(&buf.b, V(c.add)), c.ok);
    EXPECT_EQ(buf.Str(), c.ok ? std::string(c.start) + c.add : std::string(c.start));
    EXPECT_TRUE(buf.GuardIntact());
  }
  Buf buf(8);
  // Only the first 2 bytes, "he", are appended.
  EXPECT_TRUE(TextBufferAppendBytes(&buf.b, V("hello"), 2));
  EXPECT_FALSE(TextBufferAppendBytes(&buf.b, V("hi"), 3));  // more than the view holds
  // Just the first encoded character is appended, the two bytes of é, not the '!'.
  EXPECT_TRUE(TextBufferAppendChar(&buf.b, "\xC3\xA9!", ENC_UTF8));
  EXPECT_TRUE(Utf8BufferAppendChar(&buf.b, "x"));
  EXPECT_EQ(buf.Str(), "he\xC3\xA9x");
  EXPECT_FALSE(TextBufferAppendChar(&buf.b, "\xF0\x9F\x98\x80", ENC_UTF8));  // 4 bytes, 3 left
  // A UTF-16 character takes two bytes, taking the length from 5 to 7.
  EXPECT_TRUE(TextBufferAppendChar(&buf.b, "z\0", ENC_UTF16LE));
  EXPECT_EQ(buf.b.length, 7u);
  EXPECT_FALSE(TextBufferAppendChar(&buf.b, "\x80", ENC_UTF8));  // not a character
}

TEST(TextBuffer, TwoBufferAssignAndTerminate) {
  Buf a(4);
  // In 4 bytes "ab" fits but "cde" then does not.
  EXPECT_FALSE(TextBufferAppendTwo(&a.b, V("ab"), V("cde")));
  EXPECT_EQ(a.Str(), "ab");  // the first view stays when only the second fails
  Buf src(8, "xyz");
  Buf two(2, "12");
  EXPECT_TRUE(TextBufferAppendBuffer(&a.b, &two.b));
  EXPECT_EQ(a.Str(), "ab12");
  // Appending "12" again would need 6 bytes of 4.
  EXPECT_FALSE(TextBufferAppendBuffer(&a.b, &two.b));
  Buf d(3, "q");
  EXPECT_TRUE(TextBufferAssign(&d.b, &src.b));
  EXPECT_EQ(d.Str(), "xyz");
  Buf small(2, "q");
  // Three bytes do not fit in capacity 2.
  EXPECT_FALSE(TextBufferAssign(&small.b, &src.b));
  EXPECT_EQ(small.b.length, 0u);  // emptied
  Buf e(6);
  EXPECT_TRUE(TextBufferAssignAppend(&e.b, &src.b, V("!!")));
  EXPECT_EQ(e.Str(), "xyz!!");

  Buf full(3, "abc");
  // A UTF-8 terminator needs one spare byte past the length and a UTF-16 one needs two, so
  // capacity 4 holding 3 takes only the UTF-8 one.
  EXPECT_FALSE(TextBufferTerminate(&full.b, ENC_UTF8));
  Buf spare(4, "abc");
  EXPECT_FALSE(TextBufferTerminate(&spare.b, ENC_UTF16LE));
  EXPECT_TRUE(Utf8BufferTerminate(&spare.b));
  // The terminator is written after the content but not counted in the length.
  EXPECT_EQ(spare.b.length, 3u);
  EXPECT_EQ(spare.mem[3], 0);
  EXPECT_STREQ(Utf8BufferCString(&spare.b), "abc");
  Buf wide(6, "ab");
  EXPECT_TRUE(TextBufferTerminate(&wide.b, ENC_UTF16BE));
  EXPECT_EQ(S(wide.mem.data() + 2, 2), S("\0\0", 2));
  EXPECT_TRUE(TextBufferAppend(&wide.b, V("c")));  // overwrites the terminator
  EXPECT_EQ(wide.mem[2], 'c');

  Buf f(5, "ab");
  // Fills from the length up to the capacity, here three bytes, stopping short of the guard.
  TextBufferFillRest(&f.b, 0x2E);
  EXPECT_EQ(std::string(f.mem.data(), 5), "ab...");
  EXPECT_TRUE(f.GuardIntact());

  TextBuffer x, y;
  char m1[1], m2[2];
  TextBufferInit(&x, m1, 0, 1);
  TextBufferInit(&y, m2, 1, 2);
  // Data, length and capacity are exchanged together.
  TextBufferSwap(&x, &y);
  EXPECT_EQ(x.data, m2);
  EXPECT_EQ(x.length, 1u);
  EXPECT_EQ(y.capacity, 1u);
  // Clear drops the memory reference and capacity, not just the length.
  TextBufferClear(&x);
  EXPECT_EQ(x.data, nullptr);
  EXPECT_EQ(x.capacity, 0u);
  TextView view;
  TextBufferGetView(&src.b, &view);
  EXPECT_EQ(S(view.data, view.length), "xyz");
}

TEST(TextBuffer, CopyTerminatedAndReplace) {
  char mem[4];
  // A copy needs the length plus one terminator byte, so 3 characters fit in 4 and 4 do not.
  EXPECT_TRUE(Utf8ViewCopyTerminated(V("abc"), mem, 4));
  EXPECT_STREQ(mem, "abc");
  EXPECT_FALSE(Utf8ViewCopyTerminated(V("abcd"), mem, 4));
  // strlen stops the view at "ab", and two bytes plus a two-byte UTF-16 terminator need 4 bytes of
  // 3.
  EXPECT_FALSE(TextViewCopyTerminated(V("ab\0"), mem, 3, ENC_UTF16LE));

  char text[] = "a\\b\\\\c";
  TextView v = MakeTextView(text, uint32_t(std::strlen(text)));
  // Every backslash, both of the doubled pair included, becomes a slash.
  EXPECT_TRUE(Utf8ReplaceInPlace(v, V("\\"), V("/")));
  EXPECT_STREQ(text, "a/b//c");
  char text2[] = "aaaa";
  EXPECT_TRUE(Utf8ReplaceInPlace(MakeTextView(text2, 4), V("aa"), V("ba")));
  EXPECT_STREQ(text2, "baba");  // each search starts after the previous replacement
  // A replacement longer than its pattern is refused.
  EXPECT_FALSE(Utf8ReplaceInPlace(MakeTextView(text2, 4), V("a"), V("bb")));
}

TEST(TextFormatDecimal, DigitsAndCapacity) {
  struct {
    uint32_t value;
    TextEncoding enc;
    uint32_t capacity;
    int32_t result;
    std::string bytes;
  } cases[] = {
      {0, ENC_UTF8, 1, 1, "0"},
      {4294967295u, ENC_UTF8, 10, 10, "4294967295"},
      {4294967295u, ENC_UTF8, 9, -1, ""},
      {1234, ENC_SHIFT_JIS, 4, 4, "1234"},
      {1000, ENC_UTF8, 3, -1, ""},
      {42, ENC_UTF16LE, 4, 4, S("4\0" "2\0", 4)},
      {42, ENC_UTF16BE, 4, 4, S("\0" "4\0" "2", 4)},
      {42, ENC_UTF16BE, 3, -1, ""},  // a unit is written only when both bytes fit
      {7, ENC_UTF16LE, 2, 2, S("7\0", 2)},
  };
  // The result is the byte count written or -1; on -1 nothing is appended, as the empty expected
  // bytes show.
  for (const auto& c : cases) {
    Buf buf(c.capacity);
    EXPECT_EQ(TextFormatDecimal(c.value, &buf.b, c.enc), c.result) << c.value;
    EXPECT_EQ(buf.Str(), c.bytes) << c.value;
    EXPECT_TRUE(buf.GuardIntact());
  }
  // With no buffer only the size is returned: ten digits here, and for 100 in UTF-16 three
  // two-byte units.
  EXPECT_EQ(TextFormatDecimal(4294967295u, nullptr, ENC_UTF8), 10);
  EXPECT_EQ(TextFormatDecimalUtf16(100, nullptr, true), 6);
  // Appends after existing content.
  Buf chain(8, "img");
  EXPECT_EQ(TextFormatDecimal(12, &chain.b, ENC_UTF8), 2);
  EXPECT_EQ(chain.Str(), "img12");
}
