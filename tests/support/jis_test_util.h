// Helpers shared by the Shift-JIS / EUC-JP tests: hex strings, exact-size
// heap copies of source texts (so that AddressSanitizer sees any read past a
// view), guarded output buffers, and the Python reference table.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/text_buffer.h"
#include "support/text_view.h"

namespace jistest {

inline std::string Hex(const std::string& s) {
  static const char* d = "0123456789ABCDEF";
  std::string r;
  for (unsigned char c : s) {
    r += d[c >> 4];
    r += d[c & 15];
  }
  return r;
}

inline std::string Unhex(const std::string& h) {
  std::string r;
  if (h == "-") return r;
  for (size_t i = 0; i + 1 < h.size(); i += 2) r += char(std::stoi(h.substr(i, 2), nullptr, 16));
  return r;
}

// A copy of the bytes in a heap block of exactly their size.
struct HeapText {
  std::unique_ptr<char[]> mem;
  uint32_t length;
  explicit HeapText(const std::string& s) : mem(new char[s.empty() ? 1 : s.size()]), length(uint32_t(s.size())) {
    if (!s.empty()) std::memcpy(mem.get(), s.data(), s.size());
  }
  TextView View() const { return MakeTextView(length ? mem.get() : nullptr, length); }
};

typedef int32_t (*WholeConvertFn)(TextView, TextBuffer*);

struct ConvRun {
  int32_t result;
  std::string bytes;  // what the conversion appended
  uint32_t length;    // buffer length afterwards, prefix included
};

// Runs f over src (an exact-size heap copy) into a buffer of `capacity`
// bytes that already holds `prefix`; a guard byte behind the capacity must
// stay untouched.
template <typename F>
ConvRun Convert(F f, const std::string& src, uint32_t capacity = 4096, const std::string& prefix = "") {
  HeapText in(src);
  std::vector<char> mem(capacity + 1, '\x5A');
  TextBuffer b;
  TextBufferInit(&b, mem.data(), 0, capacity);
  EXPECT_TRUE(TextBufferAppend(&b, MakeTextView(prefix.data(), uint32_t(prefix.size()))));
  ConvRun r;
  r.result = f(in.View(), &b);
  r.length = b.length;
  EXPECT_EQ(std::string(mem.data(), prefix.size()), prefix);
  r.bytes.assign(mem.data() + prefix.size(), b.length - prefix.size());
  EXPECT_EQ(mem[capacity], '\x5A') << "wrote past the capacity";
  return r;
}

struct RefLine {
  uint32_t cp;
  std::string sjis;  // empty: no Shift-JIS form
  std::string euc;
  bool roundTrip;
};

inline std::vector<RefLine> LoadReference() {
  std::vector<RefLine> lines;
  std::ifstream in(std::string(MOX_TEST_DATA_DIR) + "/support/jis_reference.txt");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string cp, sj, eu;
    int rt;
    if (!(ls >> cp >> sj >> eu >> rt)) continue;
    lines.push_back({uint32_t(std::stoul(cp, nullptr, 16)), Unhex(sj), Unhex(eu), rt == 1});
  }
  return lines;
}

}  // namespace jistest
