// Path composition: folding "." and ".." components, resolving a name
// against the directory of a base path (parent images, snapshot files).
#pragma once
#include <cstdint>

#include "support/text_buffer.h"
#include "support/text_view.h"

// Writes path into out (length set to 0 first) with "." components dropped
// and ".." components folded into the component before them. `sep` is the
// one-character separator in the encoding. Kept as they are: a drive prefix
// ("C:" and a separator), a leading separator (so an absolute path stays
// absolute: "/../a" gives "/a"), doubled separators, leading ".." of a
// relative path, and the text after the last separator. False when the
// output does not fit or a ".." would climb above a drive prefix.
bool PathNormalize(TextView path, TextBuffer* out, TextView sep, TextEncoding enc);
bool PathNormalizeSlash(TextView path, TextBuffer* out, TextEncoding enc);
bool PathNormalizeBackslash(TextView path, TextBuffer* out, TextEncoding enc);
bool Utf8PathNormalize(TextView path, TextBuffer* out);

// UTF-8: a name beginning with '/' is normalised by itself; any other is
// joined to the directory part of base (up to its last '/') in scratch and
// normalised into out. Output is not terminated. True or false.
bool PathResolve(TextView name, TextView base, TextBuffer* scratch, TextBuffer* out);
// The same for NUL-terminated UTF-8; writes the result NUL-terminated into
// out (size bytes). False when the scratch allocation fails or the result
// and its terminator do not fit.
bool PathResolveCString(const char* basePath, const char* name, char* out, uint32_t size);

// The path leading from `from` to `to` (both with a three-character drive
// prefix, which is skipped): common leading components (ASCII case folded)
// are dropped, one ".." per remaining directory of `from`.
bool PathMakeRelative(TextView from, TextView to, TextBuffer* out, TextView sep, TextEncoding enc);
bool Utf8PathMakeRelative(TextView from, TextView to, TextBuffer* out);
