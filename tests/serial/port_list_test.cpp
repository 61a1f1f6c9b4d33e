// The port list: registry value data on Windows, sysfs on Linux.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "serial/com_port_list.h"
#include "serial/tty_discovery.h"

namespace q9 {
namespace {

// Port names come from two sources here. On the Windows side EnumComPorts turns registry strings
// into numbers in a fixed ComPortTable and reports a count or an error, and ComPortItems makes the
// list from that count and table. On the Linux side ListTtyPorts reads a folder laid out like
// sysfs, which the fixture builds in the temporary directory and removes again.
struct ListCase {
  const char* name;
  std::vector<std::string> data;
  std::vector<std::string> items;
};

class ComPortListTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(ComPortListTest, ItemsInAscendingOrder) {
  ComPortTable table{};
  const ComPortScan scan = EnumComPorts(GetParam().data, table);
  ASSERT_FALSE(scan.error);
  EXPECT_EQ(ComPortItems(scan.count, table), GetParam().items);
}

// Counts down, so the values beyond the limit of 32 are the lowest ones, COM8 to COM1; a sort
// before the cut would keep those instead.
std::vector<std::string> ManyPorts(int n) {
  std::vector<std::string> data;
  for (int i = n; i > 0; --i) data.push_back("COM" + std::to_string(i));
  return data;
}

std::vector<std::string> Items(int from, int to) {
  std::vector<std::string> items;
  for (int i = from; i <= to; ++i) items.push_back("COM" + std::to_string(i));
  return items;
}

// COM300 becomes COM44 because 300 - 256 = 44.
INSTANTIATE_TEST_SUITE_P(
    Registry, ComPortListTest,
    ::testing::Values(
        ListCase{"NumericNotTextOrder", {"COM10", "COM3", "COM1"}, {"COM1", "COM3", "COM10"}},
        ListCase{"DuplicatesSideBySide", {"COM4", "COM2", "COM4"}, {"COM2", "COM4", "COM4"}},
        ListCase{"LowEightBitsOnly", {"COM300"}, {"COM44"}},
        ListCase{"FirstThreeCharactersSkipped", {"XYZ5"}, {"COM5"}},
        ListCase{"NoValues", {}, {"no COM"}},
        // Only the first 32 values are taken (here COM40 .. COM9), and nothing overruns.
        ListCase{"MoreThanThirtyTwo", ManyPorts(40), Items(9, 40)}),
    [](const auto& p) { return std::string(p.param.name); });

// A count of -1 stands for the missing key and gives no items at all, unlike a key without values,
// which gives the one line "no COM".
TEST(ComPortList, MissingKeyGivesAnEmptyList) {
  EXPECT_TRUE(ComPortItems(-1, ComPortTable{}).empty());
}

TEST(ComPortList, DataThatIsNotANumberStopsTheScanWithTheFrameworkMessage) {
  ComPortTable table{};
  const std::vector<std::string> data{"COM1", "COMX2", "COM3"};
  const ComPortScan scan = EnumComPorts(data, table);
  ASSERT_TRUE(scan.error);
  EXPECT_EQ(*scan.error, "'X2' is not a valid integer value");
  // Shorter than the three skipped characters, so nothing is left to convert and the message
  // quotes an empty text.
  const std::vector<std::string> shortData{"CO"};
  EXPECT_EQ(*EnumComPorts(shortData, table).error, "'' is not a valid integer value");
}

TEST(ComPortList, SortIsStableAndBounded) {
  std::array<int32_t, 5> t{5, -1, 5, 0, 3};
  SortPortNumbers(t, 5);
  EXPECT_EQ(t, (std::array<int32_t, 5>{-1, 0, 3, 5, 5}));
  std::array<int32_t, 2> small{2, 1};
  SortPortNumbers(small, 100);  // a count beyond the table stays inside it
  EXPECT_EQ(small, (std::array<int32_t, 2>{1, 2}));
  SortPortNumbers(small, 1);
  SortPortNumbers(small, -3);
}

class TtyDiscoveryTest : public ::testing::Test {
 protected:
  TtyDiscoveryTest() {
    // The process ID and the fixture's address keep tests that run at the same time out of each
    // other's folder.
    root = std::filesystem::temp_directory_path() /
           ("q9-tty-" + std::to_string(getpid()) +
            "-" + std::to_string(reinterpret_cast<uintptr_t>(this)));
    std::filesystem::create_directories(root);
  }
  ~TtyDiscoveryTest() override { std::filesystem::remove_all(root); }
  // The device folder marks a tty with hardware behind it. The type file is written only when
  // given, and a port without one, such as ttyACM0, is still listed.
  void Tty(const std::string& name, bool device, const char* type = nullptr) {
    std::filesystem::create_directories(root / name);
    if (device) std::filesystem::create_directories(root / name / "device");
    if (type) std::ofstream(root / name / "type") << type << "\n";
  }
  std::filesystem::path root;
};

TEST_F(TtyDiscoveryTest, RealDevicesInNaturalOrder) {
  Tty("ttyUSB10", true);
  Tty("ttyUSB2", true);
  Tty("ttyACM0", true);
  Tty("ttyS0", true, "4");   // a UART is there
  Tty("ttyS1", true, "0");   // placeholder without a UART
  Tty("tty3", false);        // virtual console
  Tty("ptmx", false);
  // The trailing number is compared as a number: by text ttyUSB10 would come before ttyUSB2.
  EXPECT_EQ(ListTtyPorts(root), (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyS0",
                                                          "/dev/ttyUSB2", "/dev/ttyUSB10"}));
}

TEST_F(TtyDiscoveryTest, NothingThereOrNoFolder) {
  EXPECT_TRUE(ListTtyPorts(root).empty());
  EXPECT_TRUE(ListTtyPorts(root / "missing").empty());
}

}  // namespace
}  // namespace q9
