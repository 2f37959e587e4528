/*
 * Tests the profile text file through the Rampline window: Save writes the fixed-width format and
 * Open loads a file back into the step table. Files are made and read in the test's home folder
 * with ReadFile and WriteFile, and the file dialog's answer is scripted before each click. Bad
 * files, a missing file, a pipe with no writer and a cancelled dialog must each raise one box and
 * leave the table as it was. A failed save must be reported and must keep the old file's bytes.
 */
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "rampline_fixture.h"
#include "tests/support/file_size_limit.h"

namespace haldra::testing {
namespace {

// Reads the whole file in binary so the \r\n line ends are compared exactly as written.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Writes in binary so no line end is translated; the unnamed stream is flushed and closed at the
// end of the statement.
void WriteFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

class OpenSaveTest : public RamplineTest {
  protected:
    std::filesystem::path Path(const std::string& name) const { return home.root() / name; }
};

TEST_F(OpenSaveTest, SaveWritesTheFormatAndOpenReadsItBack) {
    OpenRampline([](panel::PanelState& state) { state.unitCalibrated = false; });
    Unlock();
    FillTable({{"2.3", "1", "50"}, {"999.9", "12", "100"}}, "5");
    files.Script(Path("prof").string());  // no extension: .txt is added
    ClickRampline(rid::Save);
    // Values are printed as floats with six decimals, so 999.9 shows its float rounding as
    // 999.900024.
    EXPECT_EQ(ReadFile(Path("prof.txt")),
              "1    2.000000    5.000000    0.000000 \r\n"
              "1    2.300000    1.000000    50.000000 \r\n"
              "2    999.900024    12.000000    100.000000 \r\n");
    EXPECT_EQ(files.calls().back().filter, "Text Documents(*.txt)");

    // Opened over a longer table, the file's three steps replace it.
    WriteFile(Path("three.dat"), "1 3 300 0\n1 2.3 1 50\n2 1 1 7\n3 4 4 9\n");
    Unlock();
    FillTable({{"1", "1", "1"}, {"1", "1", "1"}, {"1", "1", "1"}, {"1", "1", "1"}, {"1", "1", "1"}},
              "2");
    files.Script(Path("three.dat").string());
    // Opening replaces the five filled rows with the file's three steps: the unused rows are
    // emptied, Save is disabled and the settings record a line count of 3.
    ClickRampline(rid::Open);
    EXPECT_TRUE(boxes.calls().empty()) << Boxes();
    EXPECT_EQ(rampline->state().stepCount, 3);
    EXPECT_EQ(Cell(rid::Exposure(0)), "2.3");
    EXPECT_EQ(Cell(rid::Intensity(0)), "50");
    EXPECT_EQ(Cell(rid::CycleCount), "300");
    EXPECT_EQ(Cell(rid::Exposure(3)), "");
    EXPECT_EQ(Cell(rid::Exposure(4)), "");
    EXPECT_FALSE(CellEnabled(rid::Save));
    EXPECT_EQ(settings->GetProfileInt("Table", "Line", -1), 3);
}

TEST_F(OpenSaveTest, AFileOfAnotherModeOrNoProfileLeavesTheTableAsItWas) {
    OpenRampline();  // irradiance
    Unlock();
    FillTable({{"2", "1", "2.1"}}, "4");
    WriteFile(Path("power.txt"), "2 1 1 0\n1 1 1 1\n");
    WriteFile(Path("short.txt"), "3 4 1 0\n1 1 1 1\n");
    WriteFile(Path("prose.txt"), "Notes about the lamp\n");
    // huge.txt is read as a file, but its exposure 1e20 fails the field check, so the message
    // names the step and prints the value as 1e+20.
    WriteFile(Path("huge.txt"), "3 1 1 0\n1 1e20 1 2\n");
    // Nobody will ever write into it: a read would wait for ever.
    ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0600), 0);
    struct Case {
        const char* name;
        const char* message;
    };
    for (const Case& c :
         {Case{"power.txt", "Rampline profile cannot be opened. Haldra must be in power mode"},
          Case{"short.txt", "The profile file announces 4 steps but holds only 1."},
          Case{"prose.txt", "This is not a Rampline profile file."},
          Case{"missing.txt", "the file is not opened"},
          Case{"pipe", "This is not a Rampline profile file."},
          Case{"huge.txt",
               "This profile cannot be opened. Step 1: the exposure time \"1e+20\" "
               "is outside 0.5~999.9."}}) {
        SCOPED_TRACE(c.name);
        boxes.Clear();
        files.Script(Path(c.name).string());
        ClickRampline(rid::Open);
        EXPECT_EQ(boxes.texts(), std::vector<std::string>{c.message});
        // After each refusal the single step is still there, its intensity shown as 2.10.
        EXPECT_EQ(rampline->state().stepCount, 1);
        EXPECT_EQ(Cell(rid::Intensity(0)), "2.10");
    }
    boxes.Clear();
    ClickRampline(rid::Open);  // cancelled
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"Fail to select open file name"});
}

TEST_F(OpenSaveTest, AFailedSaveIsReportedAndLeavesTheOldFileWhole) {
    OpenRampline();
    Unlock();
    FillTable({{"2", "1", "2.1"}}, "4");
    // A path inside a folder that does not exist cannot be opened for writing.
    files.Script((Path("no-such-folder") / "prof.txt").string());
    ClickRampline(rid::Save);
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"The write file was not opened"});

    // The disk fills up while the profile is written over an old one: the
    // error is reported and the old file stays whole.
    const std::filesystem::path old = Path("old.txt");
    WriteFile(old, "old profile\n");
    boxes.Clear();
    Unlock();
    FillTable({{"2", "1", "2.1"}}, "4");
    files.Script(old.string());
    {
        // The limit object lives only inside this block, so it is destroyed as soon as the Save
        // click returns.
        FileSizeLimit limit(40);
        ClickRampline(rid::Save);
    }
    // The settings store reports its own failure to save first.
    ASSERT_FALSE(boxes.texts().empty());
    // Only the last box is checked, and only its opening text, since the byte total follows it.
    EXPECT_TRUE(boxes.texts().back().starts_with("The profile could not be written to " +
                                                 old.string() + ": only 40 of "))
        << Boxes();
    EXPECT_EQ(ReadFile(old), "old profile\n");
}

}  // namespace
}  // namespace haldra::testing
