// The vector-file reader: blocks, comments, the value forms, and errors that
// name the file and line.
#include "tests/crypto/vector_file.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/test_support.h"

namespace {

using orvtest::ReadVectorFile;
using orvtest::VectorError;

// Fixture that writes each case's text to the same file name in a fresh temporary directory, which
// is why every expected message begins with "sample.txt:".
class VectorFileTest : public ::testing::Test {
 protected:
  std::filesystem::path Write(const std::string& text) {
    auto p = dir_.path() / "sample.txt";
    // The unnamed stream is flushed and closed at the end of this statement, so the file is
    // complete before ReadVectorFile opens it.
    std::ofstream(p) << text;
    return p;
  }
  // The message of the VectorError that reading (and then fetching) raises.
  std::string ErrorOf(const std::string& text, const std::function<void(const orvtest::VectorBlock&)>& use = {}) {
    // Errors from reading and errors from fetching fields in use land in the same catch.
    // blocks.at(0) throws std::out_of_range, not VectorError, when the file has no block, and that
    // escapes this catch.
    try {
      auto blocks = ReadVectorFile(Write(text));
      if (use) use(blocks.at(0));
    } catch (const VectorError& e) {
      return e.what();
    }
    // An empty result means nothing was thrown, so a case that expects an error fails on the
    // comparison instead of passing quietly.
    return "";
  }
  orvtest::TempDir dir_;
};

TEST_F(VectorFileTest, BlocksCommentsAndValueForms) {
  auto blocks = ReadVectorFile(Write(
      "# heading\n"
      "\n"
      "Key = 00 01 fF\n"
      "Text = \"a \\\"quoted\\\" = \\\\ string\"\n"
      "# a comment inside a block does not end it\n"
      "Count = 4096\n"
      "\n\n"
      "  Key=   \n"
      "Empty = \"\"\n"));
  // The two blank lines end the first block but the comment line inside it does not, so there are
  // exactly two blocks.
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].Hex("Key"), (std::vector<uint8_t>{0x00, 0x01, 0xff}));
  EXPECT_EQ(blocks[0].Text("Text"), "a \"quoted\" = \\ string");
  EXPECT_EQ(blocks[0].Number("Count"), 4096u);
  EXPECT_EQ(blocks[0].Where(), "sample.txt:3");
  // Has is false because "Empty" was read into the second block.
  EXPECT_FALSE(blocks[0].Has("Empty"));
  // "Key=" with nothing after the sign gives an empty hex value, not an error.
  EXPECT_TRUE(blocks[1].Hex("Key").empty());
  EXPECT_EQ(blocks[1].Text("Empty"), "");
  EXPECT_EQ(blocks[1].Where(), "sample.txt:9");
}

TEST_F(VectorFileTest, BadLinesAndFieldsNameTheirLine) {
  EXPECT_EQ(ErrorOf("A = 00\nno equals sign\n"), "sample.txt:2: expected \"Name = value\"");
  EXPECT_EQ(ErrorOf("A = 00\nA = 01\n"), "sample.txt:2: field \"A\" given twice in one block");
  EXPECT_EQ(ErrorOf("\nA = \"open\n"), "sample.txt:2: unterminated or malformed string");
  EXPECT_EQ(ErrorOf(" = 00\n"), "sample.txt:1: a field without a name");
  // get builds a use callback that fetches name as hex (kind 0), a quoted string (1) or a number
  // (2).
  auto get = [](const char* name, int kind) {
    return [=](const orvtest::VectorBlock& b) {
      if (kind == 0) b.Hex(name);
      if (kind == 1) b.Text(name);
      if (kind == 2) b.Number(name);
    };
  };
  EXPECT_EQ(ErrorOf("A = 00\nB = 0g\n", get("B", 0)), "sample.txt:2: \"B\" is not hex");
  EXPECT_EQ(ErrorOf("A = 00\nB = 012\n", get("B", 0)), "sample.txt:2: \"B\" has an odd number of hex digits");
  EXPECT_EQ(ErrorOf("\n\nA = 00\n", get("C", 0)), "sample.txt:3: block has no field \"C\"");
  EXPECT_EQ(ErrorOf("A = 00\n", get("A", 1)), "sample.txt:1: \"A\" is not a quoted string");
  EXPECT_EQ(ErrorOf("A = -1\n", get("A", 2)), "sample.txt:1: \"A\" is not a number");
  // A value too large for 64 bits is refused with the same message as a negative one.
  EXPECT_EQ(ErrorOf("A = 99999999999999999999\n", get("A", 2)), "sample.txt:1: \"A\" is not a number");
}

TEST_F(VectorFileTest, MissingFileIsAnError) {
  EXPECT_THROW(ReadVectorFile(dir_.path() / "absent.txt"), VectorError);
}

}  // namespace
