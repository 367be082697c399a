#include "platform/yaml/marked_bytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivo::yaml {
namespace {

// The rule, written out byte by byte: controls, DEL, the bytes outside ASCII, ':' and '#'.
bool Marked(unsigned char c) { return c < 0x20 || c >= 0x7f || c == ':' || c == '#'; }

// Texts in which every byte value stands at every place of a block of sixteen, in whole blocks of
// 64 and in the bytes after the last one, for every length up to a few blocks.
std::vector<std::string> Texts() {
  std::vector<std::string> texts;
  for (size_t size : {0, 1, 15, 16, 17, 63, 64, 65, 127, 128, 129, 200}) {
    for (int shift = 0; shift < 256; shift += 37) {
      std::string text(size, '\0');
      for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 17 + shift) % 256);
      texts.push_back(text);
    }
  }
  // All 256 values in runs of one value, each run as long as a block.
  std::string runs;
  for (int c = 0; c < 256; ++c) runs += std::string(16, static_cast<char>(c));
  texts.push_back(runs);
  return texts;
}

std::vector<size_t> MarksOf(const std::string& text) {
  std::vector<size_t> marks;
  for (size_t i = 0; i < text.size(); ++i) {
    if (Marked(static_cast<unsigned char>(text[i]))) marks.push_back(i);
  }
  marks.push_back(text.size());  // the mark just past the end
  return marks;
}

TEST(MarkedBytes, EveryWayOfFindingThemFindsTheBytesTheRuleNames) {
  for (int c = 0; c < 256; ++c) EXPECT_EQ(MarkedBytes::IsMarked(static_cast<char>(c)), Marked(c)) << c;
  for (const auto& text : Texts()) {
    const std::vector<size_t> want = MarksOf(text);
    const MarkedBytes marked(text);
    size_t k = 0;
    for (size_t from = 0; from <= text.size(); ++from) {
      while (want[k] < from) ++k;
      ASSERT_EQ(marked.Next(from), want[k]) << "from " << from << " in " << text.size();
      MarkedBytes::Cursor sought(text, from);
      ASSERT_EQ(sought.Next(), want[k]) << "from " << from << " in " << text.size();
    }
    MarkedBytes::Cursor one(text), two(text);
    for (size_t i = 0; i < want.size(); ++i) {
      ASSERT_EQ(one.Next(), want[i]) << i << " in " << text.size();
      if (i % 2 == 0 && i + 1 < want.size()) {
        size_t first = 0, second = 0;
        two.NextTwo(first, second);
        ASSERT_EQ(first, want[i]) << i << " in " << text.size();
        ASSERT_EQ(second, want[i + 1]) << i << " in " << text.size();
      }
    }
    // Seek goes back as well as on.
    MarkedBytes::Cursor back(text);
    for (size_t i = 0; i + 1 < want.size(); ++i) (void)back.Next();
    back.Seek(0);
    EXPECT_EQ(back.Next(), want[0]);
  }
}

// Marking a text while telling whether it holds only printable ASCII and line ends marks the same
// bytes, and tells that of a byte anywhere: in a block of sixteen, of 64, or after the last one.
TEST(MarkedBytes, TheMarksThatTellPrintableTextAreTheSameAndTellEveryOtherByte) {
  auto printable_rule = [](const std::string& text) {
    for (unsigned char c : text) {
      if ((c < 0x20 && c != '\n') || c >= 0x7f) return false;
    }
    return true;
  };
  std::vector<std::string> texts = Texts();
  for (size_t size : {1, 16, 63, 64, 65, 130}) {
    std::string text(size, ' ');
    for (size_t i = 0; i < size; ++i) text[i] = i % 23 == 22 ? '\n' : static_cast<char>(0x20 + (i * 7) % 95);
    texts.push_back(text);
    for (size_t at = 0; at < size; ++at) {
      for (char bad : {'\t', '\r', '\0', '\x7f', '\x80', '\xff'}) {
        std::string changed = text;
        changed[at] = bad;
        texts.push_back(changed);
      }
    }
  }
  for (const auto& text : texts) {
    bool printable = !printable_rule(text);
    const MarkedBytes marked(text, printable);
    EXPECT_EQ(printable, printable_rule(text)) << text.size();
    const std::vector<size_t> want = MarksOf(text);
    size_t k = 0;
    for (size_t from = 0; from <= text.size(); ++from) {
      while (want[k] < from) ++k;
      ASSERT_EQ(marked.Next(from), want[k]) << "from " << from << " in " << text.size();
    }
  }
}

}  // namespace
}  // namespace kivo::yaml
