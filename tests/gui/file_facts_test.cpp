// What the window knows of a loaded file: its digest is the one q9flash's record gives the
// same file, so the two faces' records of one set agree.
#include "gui/file_facts.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "app/sha256.h"
#include "tests/support/scratch_dir.h"

namespace q9::gui {
namespace {

TEST(FileFacts, TheDigestIsTheRecordsOwn) {
  test::ScratchDir scratch("file-facts");
  // Empty, one piece, and more than the window reads at a time.
  const std::string contents[] = {"", "abc", std::string(200 * 1024 + 3, '\x5A')};
  for (const std::string& bytes : contents) {
    const std::string path = (scratch.Path() / "fw.bin").string();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    const FileFacts facts = FactsOf(QString::fromStdString(path));
    EXPECT_EQ(facts.size, static_cast<qint64>(bytes.size()));
    EXPECT_EQ(facts.sha256.toStdString(), Sha256Hex(bytes)) << bytes.size() << " bytes";
  }
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace q9::gui
