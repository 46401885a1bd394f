// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows program icon holds the emblem in every size Windows asks for,
// at 100 to 200 % scaling and in the large views: small sizes as bitmaps, the
// 256 px one as PNG, as Windows expects it.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace trellink {
namespace {

uint16_t Word(const std::string& Data, size_t At) {
  return static_cast<uint16_t>(static_cast<uint8_t>(Data[At]) | static_cast<uint8_t>(Data[At + 1])
                                                                    << 8);
}

uint32_t DWord(const std::string& Data, size_t At) {
  return Word(Data, At) | static_cast<uint32_t>(Word(Data, At + 2)) << 16;
}

TEST(IconFile, HoldsEightSizesWith256AsPNG) {
  std::ifstream file(TRELLINK_ICON_FILE, std::ios::binary);
  ASSERT_TRUE(file) << TRELLINK_ICON_FILE;
  const std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_GE(data.size(), 6u);
  EXPECT_EQ(Word(data, 0), 0);
  EXPECT_EQ(Word(data, 2), 1); // an icon, not a cursor
  const uint16_t count = Word(data, 4);
  ASSERT_GE(data.size(), 6u + 16u * count);

  std::vector<int> sizes;
  for (uint16_t i = 0; i < count; ++i) {
    const size_t entry = 6 + 16 * size_t{i};
    // 0 stands for 256.
    const int width = static_cast<uint8_t>(data[entry]) ? static_cast<uint8_t>(data[entry]) : 256;
    const int height =
        static_cast<uint8_t>(data[entry + 1]) ? static_cast<uint8_t>(data[entry + 1]) : 256;
    SCOPED_TRACE(width);
    EXPECT_EQ(width, height);
    EXPECT_EQ(Word(data, entry + 6), 32); // bits per pixel: with an alpha channel
    const uint32_t size = DWord(data, entry + 8);
    const uint32_t offset = DWord(data, entry + 12);
    ASSERT_LE(uint64_t{offset} + size, data.size());
    const bool png = data.compare(offset, 8, "\x89PNG\r\n\x1a\n") == 0;
    EXPECT_EQ(png, width == 256);
    if (!png) {
      // A BITMAPINFOHEADER of the entry's size (twice the height: image and
      // mask).
      EXPECT_EQ(DWord(data, offset), 40u);
      EXPECT_EQ(DWord(data, offset + 4), uint32_t(width));
      EXPECT_EQ(DWord(data, offset + 8), uint32_t(2 * height));
    }
    sizes.push_back(width);
  }
  EXPECT_EQ(sizes, (std::vector<int>{16, 20, 24, 32, 40, 48, 64, 256}));
}

} // namespace
} // namespace trellink
