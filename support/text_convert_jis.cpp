// Shift-JIS and EUC-JP conversions.
//
// These need the JIS X 0208 and JIS X 0212 mapping tables, which are not in
// place yet: every entry point reports that the text cannot be converted
// (-1) and appends nothing. The conversion frame (ConvertText and its kin)
// already routes every Japanese pair here, so only this file changes when
// the tables arrive.
#include "support/text_convert.h"

namespace {

int32_t CannotConvert() { return -1; }

}  // namespace

int32_t SjisToUtf16(TextView, TextBuffer*, bool) { return CannotConvert(); }
int32_t EucJpToUtf16(TextView, TextBuffer*, bool) { return CannotConvert(); }
int32_t Utf16ToSjis(TextView, TextBuffer*, bool) { return CannotConvert(); }
int32_t Utf16ToEucJp(TextView, TextBuffer*, bool) { return CannotConvert(); }
int32_t Utf8ToSjis(TextView, TextBuffer*) { return CannotConvert(); }
int32_t Utf8ToEucJp(TextView, TextBuffer*) { return CannotConvert(); }
int32_t SjisToUtf8(TextView, TextBuffer*) { return CannotConvert(); }
int32_t EucJpToUtf8(TextView, TextBuffer*) { return CannotConvert(); }
int32_t SjisToEucJp(TextView, TextBuffer*) { return CannotConvert(); }
int32_t EucJpToSjis(TextView, TextBuffer*) { return CannotConvert(); }
