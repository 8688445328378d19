/*
 * Rewrites paths as text, without touching the file system. PathNormalize folds "." and ".."
 * components while copying a path into a caller's buffer. PathResolve joins a name to the
 * directory of a base path and normalises the result. PathMakeRelative builds a ".."-based path
 * from one path to another. All of them walk characters in the given encoding through the
 * text_search finders, write only through TextBuffer appends, and return false as soon as one
 * fails, which can leave partial text in out.
 */
#include "support/text_path.h"

#include <cstring>

#include "support/memory.h"
#include "support/text_search.h"

namespace {

// Byte-wise equality; empty views are equal without their data being read.
bool SameText(TextView a, TextView b) {
  return a.length == b.length && (a.length == 0 || std::memcmp(a.data, b.data, a.length) == 0);
}

// Length of the character at the start of v (0 for an empty view).
uint32_t FirstCharLength(TextView v, TextEncoding enc) { return TextStepLength(v.data, v.length, enc); }

}  // namespace

bool PathNormalize(TextView path, TextBuffer* out, TextView sep, TextEncoding enc) {
  out->length = 0;
  uint32_t s = sep.length;
  if (s == 0) return false;
  TextView dot = TextDot(enc), dotDot = TextDotDot(enc);
  TextView rest = path;
  bool hasDrive = false;
  bool rooted = false;

  // Drive prefix: any first character, ':' and the separator after it.
  uint32_t c0 = FirstCharLength(rest, enc);
  if (c0 > 0 && c0 < rest.length) {
    TextView second = MakeTextView(rest.data + c0, rest.length - c0);
    uint32_t c1 = FirstCharLength(second, enc);
    TextView colon = TextColon(enc);
    if (SameText(MakeTextView(second.data, c1), colon)) {
      // The prefix spans the first character, the colon and s more bytes, e.g. 3 bytes "C:\" for
      // "C:\x" with a one-byte separator.
      uint32_t prefix = c0 + c1 + s;
      if (prefix > rest.length) prefix = rest.length;  // cut-off prefix: copied as it is
      if (!TextBufferAppendBytes(out, rest, prefix)) return false;
      TextViewAdvance(&rest, prefix);
      hasDrive = true;
    }
  }
  // A leading separator is the root: it stays, and ".." cannot climb above it.
  if (!hasDrive && rest.length >= s && std::memcmp(rest.data, sep.data, s) == 0) {
    if (!TextBufferAppendBytes(out, rest, s)) return false;
    TextViewAdvance(&rest, s);
    rooted = true;
  }
  // fixed marks what ".." folding may not remove: the drive or root, and later any leading "../"
  // written for a relative path.
  uint32_t fixed = out->length;

  for (;;) {
    // Each pass handles the component before the next separator; the text after the last separator
    // is left to the final append, so a trailing "." or ".." is copied unfolded ("a/.." stays
    // "a/..").
    int32_t at = TextFindChar(rest, sep.data, enc);
    if (at < 0) break;
    TextView comp = MakeTextView(rest.data, uint32_t(at));
    if (SameText(comp, dot)) {
      // dropped
    } else if (SameText(comp, dotDot)) {
      if (out->length > fixed) {
        // Remove the last written component and its separator.
        TextView written = MakeTextView(out->data + fixed, out->length - fixed - s);
        int32_t prev = TextFindLastChar(written, sep.data, enc);
        out->length = prev < 0 ? fixed : fixed + uint32_t(prev) + s;
      } else if (hasDrive) {
        return false;
      } else if (!rooted) {
        // At the start of a relative path ".." cannot fold, so it is kept and fixed moves past it,
        // making "../../x" keep both; a rooted path just drops it.
        if (!TextBufferAppendTwo(out, dotDot, sep)) return false;
        fixed = out->length;
      }
    } else {
      if (!TextBufferAppendTwo(out, comp, sep)) return false;
    }
    TextViewAdvance(&rest, uint32_t(at) + s);
  }
  return TextBufferAppend(out, rest);
}

bool PathNormalizeSlash(TextView path, TextBuffer* out, TextEncoding enc) {
  return PathNormalize(path, out, TextSlash(enc), enc);
}
bool PathNormalizeBackslash(TextView path, TextBuffer* out, TextEncoding enc) {
  return PathNormalize(path, out, TextBackslash(enc), enc);
}
bool Utf8PathNormalize(TextView path, TextBuffer* out) { return PathNormalizeSlash(path, out, ENC_UTF8); }

bool PathResolve(TextView name, TextView base, TextBuffer* scratch, TextBuffer* out) {
  scratch->length = 0;
  out->length = 0;
  if (Utf8StartsWithSlash(name)) return Utf8PathNormalize(name, out);
  TextView dir, file;
  // dir keeps base's trailing '/'; a base without one gives an empty dir, so name is normalised on
  // its own.
  Utf8SplitDirectory(base, &dir, &file);
  if (!TextBufferAppendTwo(scratch, dir, name)) return false;
  if (!Utf8PathNormalize(TextBufferView(scratch), out)) return false;
  // scratch is emptied only on success; after a failed normalisation it still holds the joined
  // text.
  scratch->length = 0;
  return true;
}

bool PathResolveCString(const char* basePath, const char* name, char* out, uint32_t size) {
  // Scratch has the same capacity as out, so a joined text longer than size fails even when its
  // normalised form would fit.
  char* scratchMem = static_cast<char*>(MemAlloc(size));
  if (!scratchMem) return false;
  TextBuffer scratch, result;
  TextBufferInit(&scratch, scratchMem, 0, size);
  TextBufferInit(&result, out, 0, size);
  // The result must also leave room for the terminator; scratch is freed whether or not resolution
  // succeeds.
  bool ok = PathResolve(Utf8View(name), Utf8View(basePath), &scratch, &result) && Utf8BufferTerminate(&result);
  MemFree(scratchMem);
  return ok;
}

bool PathMakeRelative(TextView from, TextView to, TextBuffer* out, TextView sep, TextEncoding enc) {
  // Skips the first three characters of each path, the drive prefix such as "C:\", whatever they
  // are.
  for (int i = 0; i < 3; ++i) {
    TextViewAdvance(&from, FirstCharLength(from, enc));
    TextViewAdvance(&to, FirstCharLength(to, enc));
  }
  out->length = 0;
  uint32_t s = sep.length;
  if (s == 0) return false;
  // Drops leading components while both paths have their next separator at the same byte offset
  // and the texts before it compare equal with ASCII case folded; the final name of from is never
  // compared.
  for (;;) {
    int32_t f = TextFindChar(from, sep.data, enc);
    int32_t t = TextFindChar(to, sep.data, enc);
    if (f < 0 || f != t) break;
    if (TextCompareN(from, to, uint32_t(f), true, enc) != 0) break;
    TextViewAdvance(&from, uint32_t(f) + s);
    TextViewAdvance(&to, uint32_t(t) + s);
  }
  // Each separator left in from is one directory to climb: for from "C:\a\b\f" and to "C:\a\c\g",
  // "a\" is dropped, one "..\" is written and "c\g" appended, giving "..\c\g".
  for (;;) {
    int32_t f = TextFindChar(from, sep.data, enc);
    if (f < 0) break;
    if (!TextBufferAppendTwo(out, TextDotDot(enc), sep)) return false;
    TextViewAdvance(&from, uint32_t(f) + s);
  }
  return TextBufferAppend(out, to);
}

bool Utf8PathMakeRelative(TextView from, TextView to, TextBuffer* out) {
  return PathMakeRelative(from, to, out, TextSlash(ENC_UTF8), ENC_UTF8);
}
