// What the run graph and the profile leave in files: the picture, the run's
// record, and the names and folders the file dialogs offer.
#include <qcustomplot.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <fstream>
#include <set>
#include <sstream>

#include "rampline_fixture.h"

namespace haldra::testing {
namespace {

namespace fs = std::filesystem;

// Reads a file line by line without the newlines; a file that cannot be opened gives no lines,
// which the size check after the export then reports.
std::vector<std::string> Lines(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Splits one CSV line at commas; getline yields no final empty field, so a trailing comma adds one
// back, and "a,b," gives three fields.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, ',');) {
        fields.push_back(field);
    }
    if (!line.empty() && line.back() == ',') {
        fields.emplace_back();
    }
    return fields;
}

class GraphFilesTest : public RamplineTest {
  protected:
    // Creates the named folder and any missing parents under the test's home folder and returns
    // its path; a folder that already exists is left as it is.
    fs::path Folder(const char* name) const {
        const fs::path folder = home.root() / name;
        fs::create_directories(folder);
        return folder;
    }
};

TEST_F(GraphFilesTest, TheRunExportHoldsEveryCycleWithStepPhaseAndUnit) {
    OpenRampline();
    Unlock();
    FillTable({{"0.5", "0.5", "2.0"}, {"0.5", "0.5", "3.0"}}, "2");
    files.Script(std::nullopt);
    ClickRampline(rid::Save);
    // Runs the saved profile from Start so the graph has a recorded run to export.
    RunFromStart();

    const fs::path csv = Folder("runs") / "run.csv";
    files.Script(csv.string());
    // The export is started by emitting the graph's signal; its Save dialog must suggest a file
    // name starting with rampline-run-.
    emit rampline->graph()->ExportRunRequested();
    ASSERT_EQ(files.calls().back().kind, ui::FileDialogKind::Save);
    EXPECT_TRUE(fs::path(files.calls().back().suggestedPath)
                    .filename()
                    .string()
                    .starts_with("rampline-run-"));

    const auto lines = Lines(csv);
    // Boxes() is streamed so a failed export shows the boxes it raised.
    ASSERT_GT(lines.size(), 8u) << Boxes();
    EXPECT_EQ(lines[0], "time since Start (s),cycle,step,phase,set point (W/cm²)");
    std::set<std::string> seen;
    double lastTime = 0;
    // Each row must have five fields and a time no earlier than the row before; cycle, step, phase
    // and set point are joined into keys such as 1/1/exposure/2.000.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto fields = Fields(lines[i]);
        ASSERT_EQ(fields.size(), 5u) << lines[i];
        const double time = std::stod(fields[0]);
        EXPECT_GE(time, lastTime) << lines[i];
        lastTime = time;
        seen.insert(fields[1] + "/" + fields[2] + "/" + fields[3] + "/" + fields[4]);
    }
    // Both cycles, both steps, each exposure at its set point and each
    // dwell at none.
    for (const char* expected : {"1/1/exposure/2.000", "1/1/dwell/0.000", "1/2/exposure/3.000",
                                 "2/1/exposure/2.000", "2/2/exposure/3.000", "2/2/dwell/0.000"}) {
        EXPECT_TRUE(seen.count(expected)) << expected;
    }
    EXPECT_GT(lastTime, 3.0) << "two cycles of two one-second steps";
}

TEST_F(GraphFilesTest, ThePictureHasTheScreensPixelsATitleAndAnAxisWithItsUnit) {
    OpenRampline();
    // findChild searches the graph widget's descendants for the plot; the axis label and a pen at
    // least 2 wide are what the screen shows.
    auto* plot = rampline->graph()->findChild<QCustomPlot*>();
    ASSERT_NE(plot, nullptr);
    EXPECT_EQ(plot->yAxis->label(), "Set Point (W/cm²)");
    EXPECT_GE(plot->graph(0)->pen().widthF(), 2.0);

    const fs::path png = Folder("pictures") / "graph.png";
    files.Script(png.string());
    emit rampline->graph()->SavePictureRequested();
    const QImage picture(QString::fromStdString(png.string()));
    ASSERT_FALSE(picture.isNull()) << Boxes();
    // The saved image must equal the on-screen plot size scaled by the device pixel ratio, so it
    // is rendered at the screen's pixel density.
    EXPECT_EQ(picture.size(), plot->size() * rampline->devicePixelRatio());
    EXPECT_EQ(plot->plotLayout()->rowCount(), 1) << "the title is only in the file";
}

TEST_F(GraphFilesTest, FileDialogsOfferAFileNameInTheFolderLastUsedForItsKind) {
    OpenRampline();
    Unlock();
    FillTable({{"1.0", "1.0", "2.0"}}, "1");
    const fs::path profiles = Folder("profiles");
    files.Script((profiles / "cure.txt").string());
    ClickRampline(rid::Save);
    ASSERT_EQ(files.calls().size(), 1u);
    // With no folder used yet, Save suggests rampline-profile.txt in the home folder; the path
    // goes through QFile::encodeName so it compares byte for byte with the std::string.
    EXPECT_EQ(files.calls()[0].suggestedPath,
              (fs::path(QFile::encodeName(QDir::homePath()).toStdString()) / "rampline-profile.txt")
                  .string());

    // A new window starts in the folder the profile went to; a picture's
    // folder is kept apart.
    OpenRampline();
    // The Open dialog is given no file name; only the path it suggests is checked.
    files.Script(std::nullopt);
    ClickRampline(rid::Open);
    EXPECT_EQ(fs::path(files.calls().back().suggestedPath).parent_path(), profiles);
    // The picture dialog keeps a folder of its own, so it must not suggest the profiles folder.
    emit rampline->graph()->SavePictureRequested();
    EXPECT_NE(fs::path(files.calls().back().suggestedPath).parent_path(), profiles);
}

}  // namespace
}  // namespace haldra::testing
