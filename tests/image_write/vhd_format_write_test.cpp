// The VHD structures converted to host order and back are byte for byte the
// structures of a file.
#include "image/write/vhd_format_write.h"
#include "tests/image/vhd_legacy_test_util.h"

TEST(VhdFormatToDisk, FooterHeaderAndLocatorsRoundTrip) {
  LegacyVhdBuilder b;
  b.diskType = 4;
  b.parentPath = "/some/parent.vhd";
  // The edits below give fields nonzero, distinct values, so the round trip proves each one is
  // copied back.
  Bytes file = b.Build([](Bytes& f) {
    for (int i = 0; i < 16; ++i) f[68 + i] = uint8_t(0xC0 + i);  // unique id
    f[84] = 1;                                                    // saved state
    // Puts i at byte 12 of each of the eight 24-byte locator entries, so the entries differ.
    for (int i = 0; i < 8; ++i) PutBe32(f, 512 + 576 + 24 * i + 12, uint32_t(i));
    for (int i = 0; i < 20; ++i) f[512 + 64 + i] = uint8_t('a' + i);  // a parent name
  });
  VhdFooter footer;
  VhdFooterToHost(file.data(), &footer);
  EXPECT_EQ(footer.cylinders, 160);
  EXPECT_EQ(footer.diskType, 4u);
  // Prefilled with 0xEE, so any byte the converter fails to write breaks the comparison.
  Bytes back(512, 0xEE);
  VhdFooterToDisk(&footer, back.data());
  EXPECT_EQ(back, Bytes(file.begin(), file.begin() + 512));

  VhdDynamicHeader header;
  VhdDynamicHeaderToHost(file.data() + 512, &header);
  EXPECT_EQ(header.blockSize, LEGACY_BLOCK);
  EXPECT_EQ(header.locators[7].platformDataSpace, 512u);
  Bytes headerBack(1024, 0xEE);
  VhdDynamicHeaderToDisk(&header, headerBack.data());
  // The dynamic header occupies bytes 512 to 1535 of the file.
  EXPECT_EQ(headerBack, Bytes(file.begin() + 512, file.begin() + 1536));

  VhdParentLocator locator;
  // Locator 7, the last of the eight entries that follow the header's first 576 bytes.
  VhdParentLocatorToHost(file.data() + 512 + 576 + 7 * 24, &locator);
  EXPECT_EQ(locator.platformDataLength, b.parentPath.size());
  Bytes locatorBack(24, 0xEE);
  VhdParentLocatorToDisk(&locator, locatorBack.data());
  EXPECT_EQ(locatorBack, Bytes(file.begin() + 512 + 576 + 7 * 24, file.begin() + 512 + 576 + 8 * 24));
}
