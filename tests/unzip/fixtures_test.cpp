// Replays the inputs the fuzz targets kept (fixtures/archive-* through the
// extractor, in memory and onto a real folder, fixtures/method-* through one
// decoder): each ends with a code.
#include <set>

#include "disk_box.h"
#include "fuzz_inputs.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

TEST(FuzzFixtures, EveryKeptInputEndsWithACode) {
  const std::set<int> archive_codes = {orvunz::kOk,        orvunz::kNotZip,    orvunz::kDataError,
                                       orvunz::kShortRead, orvunz::kSeekError, orvunz::kBadPassword,
                                       orvunz::kSkipped};
  std::set<int> disk_codes = archive_codes;
  disk_codes.insert(orvunz::kFolderError);  // a stored path through a link in the destination
  orvunz::DiskBox box;
  ASSERT_TRUE(box.ok());
  int archives = 0, methods = 0;
  for (auto& e : fs::directory_iterator(ORVUNZ_FIXTURES)) {
    std::string name = e.path().filename().string();
    std::vector<uint8_t> bytes = orvtest::ReadFileBytes(e.path());
    if (name.rfind("archive-", 0) == 0) {
      int code = orvunz::RunArchiveInput(bytes.data(), bytes.size());
      EXPECT_TRUE(archive_codes.count(code)) << name << " code " << code;
      std::string fault;
      code = box.Run(bytes.data(), bytes.size(), &fault);
      EXPECT_TRUE(disk_codes.count(code)) << name << " on disk, code " << code;
      EXPECT_EQ(fault, "") << name;
      ++archives;
    } else if (name.rfind("method-", 0) == 0) {
      int code = orvunz::RunMethodInput(bytes.data(), bytes.size());
      EXPECT_TRUE(code == orvunz::kOk || code == orvunz::kDataError) << name << " code " << code;
      ++methods;
    }
  }
  EXPECT_GT(archives, 0);
  EXPECT_GT(methods, 0);
}

}  // namespace
