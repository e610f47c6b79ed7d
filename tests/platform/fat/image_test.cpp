// The diskette image writer's bounds: what it refuses leaves the caller's
// buffer untouched, and what it accepts is one byte or entry inside the
// limit. Whole images are checked with the standard FAT tools in
// tests/mkvolumes/mkvolumes_images_test.cpp.
#include <gtest/gtest.h>

#include <vector>

#include "platform/fat/image.h"

namespace {

using fatimg::DisketteGeometry;

constexpr DisketteGeometry k360K{512, 2, 1, 2, 112, 720, 0xFD, 2, 9, 2};

// 1 boot sector, 2 FATs of 12 sectors, 1 root sector: 4084 clusters of one
// sector leave 4110 sectors, and one more sector makes a 4085th cluster.
constexpr DisketteGeometry kLargestFat12{512, 1, 1, 2, 16, 4110, 0xF0, 12, 1, 1};

TEST(FatImage, GeometryBounds) {
  struct Case {
    const char* What;
    DisketteGeometry G;
    bool Valid;
  } cases[] = {
      {"360K: FAT of 2 sectors for 356 entries", {512, 2, 1, 2, 112, 720, 0xFD, 2, 9, 2}, true},
      {"FAT of 1 sector for 356 entries", {512, 2, 1, 2, 112, 720, 0xFD, 1, 9, 2}, false},
      {"4084 clusters", kLargestFat12, true},
      {"4085 clusters, FAT16", {512, 1, 1, 2, 16, 4111, 0xF0, 12, 1, 1}, false},
      {"sectors of 256 bytes", {256, 2, 1, 2, 112, 720, 0xFD, 4, 9, 2}, false},
      {"3 sectors per cluster", {512, 3, 1, 2, 112, 720, 0xFD, 2, 9, 2}, false},
      {"a part track", {512, 2, 1, 2, 112, 719, 0xFD, 2, 9, 2}, false},
      {"root directory of part of a sector", {512, 2, 1, 2, 100, 720, 0xFD, 2, 9, 2}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(fatimg::IsValidGeometry(c.G), c.Valid) << c.What;
}

TEST(FatImage, SystemAreaBounds) {
  const std::size_t system = static_cast<std::size_t>(fatimg::DataOffset(k360K));  // 12 sectors
  ASSERT_EQ(system, 12u * 512);
  struct Case {
    const char* What;
    std::uint64_t FileSize;
    std::size_t OutSize;
    bool Built;
  } cases[] = {
      {"file fills the data area", fatimg::DataAreaBytes(k360K), system, true},
      {"file one byte larger", fatimg::DataAreaBytes(k360K) + 1, system, false},
      {"empty file", 0, system, true},
      {"buffer one byte short", 1, system - 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    fatimg::ImageContent content;
    ASSERT_TRUE(fatimg::MakeLabel("VELTA 1", content.Label));
    ASSERT_TRUE(fatimg::MakeShortName("VELTA.1", content.FileName));
    content.FileSize = c.FileSize;
    std::vector<unsigned char> out(c.OutSize + 1, 0xAA);
    EXPECT_EQ(fatimg::BuildSystemArea(k360K, content, std::span(out).first(c.OutSize)), c.Built);
    EXPECT_EQ(out.back(), 0xAA) << "written beyond the system area";
    if (!c.Built) {
      EXPECT_EQ(out, std::vector<unsigned char>(c.OutSize + 1, 0xAA));
    }
  }
}

// Two entries share three bytes: entry 2n in the low 12 bits, 2n + 1 in the
// high 12 bits, each set without disturbing its neighbour.
TEST(FatImage, Fat12EntriesAndTheirBounds) {
  std::vector<unsigned char> fat(9, 0);
  EXPECT_TRUE(fatimg::SetFat12Entry(fat, 2, 0xABC));
  EXPECT_TRUE(fatimg::SetFat12Entry(fat, 3, 0x123));
  EXPECT_TRUE(fatimg::SetFat12Entry(fat, 4, 0xFFF));
  EXPECT_TRUE(fatimg::SetFat12Entry(fat, 5, 0x001));  // the last entry that nine bytes hold
  EXPECT_EQ(fat, (std::vector<unsigned char>{0, 0, 0, 0xBC, 0x3A, 0x12, 0xFF, 0x1F, 0x00}));
  EXPECT_TRUE(fatimg::SetFat12Entry(fat, 2, 0x000));
  EXPECT_EQ(fat, (std::vector<unsigned char>{0, 0, 0, 0x00, 0x30, 0x12, 0xFF, 0x1F, 0x00}));
  const std::vector<unsigned char> before = fat;
  EXPECT_FALSE(fatimg::SetFat12Entry(fat, 6, 0x001)) << "outside the FAT";
  EXPECT_FALSE(fatimg::SetFat12Entry(fat, 3, 0x1000)) << "more than 12 bits";
  EXPECT_EQ(fat, before);
}

TEST(FatImage, NamesAndLabels) {
  struct Case {
    const char* Text;
    bool Label;          // a label, else a short name
    const char* Stored;  // nullptr: refused
  } cases[] = {
      {"velta.1", false, "VELTA   1  "}, {"EIGHTCHR.100", false, "EIGHTCHR100"},
      {"NINECHARS.1", false, nullptr},   {"VELTA.1000", false, nullptr},
      {"VELTA.", false, nullptr},        {"A B.1", false, nullptr},
      {"Velta 1", true, "VELTA 1    "},  {"EIGHTCHR100", true, "EIGHTCHR100"},
      {"EIGHTCHR 100", true, nullptr},   {" VELTA", true, nullptr},
      {"VELTA.1", true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    fatimg::ShortName out{};
    const bool made = c.Label ? fatimg::MakeLabel(c.Text, out) : fatimg::MakeShortName(c.Text, out);
    EXPECT_EQ(made, c.Stored != nullptr);
    if (made && c.Stored) {
      EXPECT_EQ(std::string(out.begin(), out.end()), c.Stored);
    }
  }
}

}  // namespace
