// The run graph as the operator meets it: the saved picture of a whole run,
// the dwell line named as a dwell, and the graph and its menu by keyboard.
#include <qcustomplot.h>

#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QImage>
#include <QMenu>
#include <QTemporaryDir>
#include <cmath>

#include "profiles/run_graph_drawing.h"
#include "rampline_fixture.h"

namespace haldra::testing {
namespace {

using profiles::RunPhase;

QCustomPlot* PlotOf(profiles::RunGraphWidget& graph) {
    return graph.findChild<QCustomPlot*>();
}

// The time axis the picture that save wrote was drawn with: the first
// range set while it ran (the screen's range comes back after), or the
// screen's when none was.
QCPRange PictureTimeAxis(profiles::RunGraphWidget& graph, const std::function<void()>& save) {
    std::vector<QCPRange> set;
    const auto connection =
        QObject::connect(PlotOf(graph)->xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged),
                         [&set](const QCPRange& range) { set.push_back(range); });
    const QCPRange before = PlotOf(graph)->xAxis->range();
    save();
    QObject::disconnect(connection);
    return set.empty() ? before : set.front();
}

// The curve is red and crosses a height between the dwell line and the
// lowest set point twice for each exposure: the most red stretches in one
// line of the picture tells the exposures drawn.
int ExposureEdgesPictured(const QImage& picture) {
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    int most = 0;
    for (int y = 0; y < rgb.height(); ++y) {
        int stretches = 0;
        bool inRed = false;
        for (int x = 0; x < rgb.width(); ++x) {
            const QColor pixel = rgb.pixelColor(x, y);
            const bool red = pixel.red() > 200 && pixel.green() < 80 && pixel.blue() < 80;
            stretches += red && !inRed ? 1 : 0;
            inRed = red;
        }
        most = std::max(most, stretches);
    }
    return most;
}

QCPRange SavedTimeAxis(profiles::RunGraphWidget& graph, const std::string& path) {
    return PictureTimeAxis(graph, [&] { EXPECT_TRUE(graph.SavePng(path, "title")); });
}

// The graph on its own, fed as a run feeds it, on a clock the test moves.
class RunGraphAloneTest : public ::testing::Test {
  protected:
    void SetUp() override {
        graph.resize(400, 300);
        graph.show();
        drawing.Init(profiles::IntensityIrradiance);
        graph.BeginRun([this] { return now - kStart; });
    }
    // One cycle's set-up, exposure at setPoint and dwell, a tick every 20 ms.
    void Cycle(double exposureSeconds, double setPoint, double dwellSeconds) {
        drawing.StartCycle(now);
        drawing.Init(profiles::IntensityIrradiance);
        const auto ticks = [this](RunPhase phase, double seconds, double height) {
            graph.ShowStep(1, phase);
            drawing.StartPhase(now);
            for (double end = now + seconds; now < end; now += 0.02) {
                drawing.Plot(now, height);
            }
        };
        ticks(RunPhase::SetUp, 0.1, 0);
        ticks(RunPhase::Exposure, exposureSeconds, setPoint);
        ticks(RunPhase::Dwell, dwellSeconds, 0);
        graph.Redraw();
    }
    QStringList YLabels() { return PlotOf(graph)->yAxis->tickVectorLabels(); }

    static constexpr double kStart = 100;
    double now = kStart;
    profiles::RunGraphWidget graph;
    profiles::RunGraphDrawing drawing{graph};
    QTemporaryDir folder;
};

TEST_F(RunGraphAloneTest, ASavedPictureShowsEveryCycleWithAGapWhereTheRunStood) {
    Cycle(1.0, 2.0, 0.5);
    now += 10;  // stopped, then continued
    Cycle(1.0, 3.0, 0.5);
    QCustomPlot* plot = PlotOf(graph);
    const QCPRange shown = plot->xAxis->range();
    ASSERT_LT(graph.KeptPoints().back().first, 2.0) << "the screen shows one cycle";

    const auto whole = graph.WholeRunPoints();
    ASSERT_FALSE(whole.empty());
    int gaps = 0;
    bool firstCycle = false;
    bool secondCycle = false;
    for (const auto& [time, height] : whole) {
        gaps += std::isnan(height) ? 1 : 0;
        firstCycle = firstCycle || (height == 2.0 && time < 2.0);
        secondCycle = secondCycle || (height == 3.0 && time > 11.0);
    }
    EXPECT_TRUE(firstCycle && secondCycle);
    EXPECT_EQ(gaps, 1);
    EXPECT_NEAR(whole.back().first, now - kStart, 0.05);

    const QCPRange pictured = SavedTimeAxis(graph, folder.filePath("run.png").toStdString());
    EXPECT_EQ(pictured.lower, 0.0);
    EXPECT_GE(pictured.upper, whole.back().first);
    // The screen is as it was: its cycle, its two layers of curve.
    EXPECT_EQ(plot->xAxis->range(), shown);
    EXPECT_EQ(plot->xAxis->label(), "Exposure Time(S)");
    EXPECT_EQ(plot->graphCount(), 2);
    EXPECT_TRUE(plot->graph(0)->visible() && plot->graph(1)->visible());
}

TEST_F(RunGraphAloneTest, ThePictureBeforeAnyRunIsTheScreensOwn) {
    profiles::RunGraphWidget fresh;
    fresh.resize(400, 300);
    fresh.show();
    profiles::RunGraphDrawing(fresh).Init(profiles::IntensityLevel);
    const QCPRange shown = PlotOf(fresh)->xAxis->range();
    EXPECT_TRUE(fresh.WholeRunPoints().empty());
    EXPECT_EQ(SavedTimeAxis(fresh, folder.filePath("none.png").toStdString()), shown);
}

TEST_F(RunGraphAloneTest, TheDwellLineIsNamedDwellOnTheAxisAndInTheDescription) {
    // Irradiance up to 10 W/cm²: dwells are drawn at 0.25, a set point the
    // unit could also run.
    Cycle(1.0, 2.0, 0.5);
    EXPECT_TRUE(graph.accessibleDescription().contains("dwell now"))
        << graph.accessibleDescription().toStdString();
    EXPECT_FALSE(graph.accessibleDescription().contains("0.25"));
    const QStringList labels = YLabels();
    EXPECT_TRUE(labels.contains("dwell")) << labels.join(' ').toStdString();
    EXPECT_FALSE(labels.contains("0")) << "its label would overlap the dwell's";
    const auto ticks = PlotOf(graph)->yAxis->tickVector();
    EXPECT_EQ(ticks[static_cast<int>(labels.indexOf("dwell"))], 0.25);

    // An exposure at the dwell line's height is a set point.
    drawing.StartPhase(now);
    drawing.Plot(now, 0.25);
    graph.Redraw();
    EXPECT_TRUE(graph.accessibleDescription().contains("set point now 0.25"));

    // A cleared graph has no dwell line to name.
    drawing.Init(profiles::IntensityIrradiance);
    graph.Redraw();
    EXPECT_FALSE(YLabels().contains("dwell"));
}

class RunGraphWindowTest : public RamplineTest {
  protected:
    static QStringList MenuEntries(QMenu* menu) {
        QStringList entries;
        for (QAction* action : menu->actions()) {
            entries << action->text().remove('&');
        }
        return entries;
    }
};

TEST_F(RunGraphWindowTest, ThePictureSavedAfterARunShowsEveryCycle) {
    OpenWithProfile({{"0.5", "0.5", "2.0"}, {"0.5", "0.5", "3.0"}}, "2");
    RunFromStart();
    profiles::RunGraphWidget& graph = *rampline->graph();
    const auto& record = graph.RunRecord();
    ASSERT_FALSE(record.empty());
    ASSERT_EQ(record.back().cycle, 2);
    double secondCycleStart = 0;
    for (const auto& row : record) {
        if (row.cycle == 2) {
            secondCycleStart = row.secondsSinceStart;
            break;
        }
    }
    // The screen shows the last cycle only, from 0 again.
    for (const auto& [time, height] : graph.KeptPoints()) {
        ASSERT_LT(time, record.back().secondsSinceStart - secondCycleStart + 1.0);
    }

    bool firstCycleExposed = false;
    for (const auto& [time, height] : graph.WholeRunPoints()) {
        firstCycleExposed = firstCycleExposed || (time < secondCycleStart && height == 3.0);
    }
    EXPECT_TRUE(firstCycleExposed) << "the first cycle's second step";

    QTemporaryDir folder;
    const std::string png = folder.filePath("run.png").toStdString();
    files.Script(png);
    const QCPRange shown = PlotOf(graph)->xAxis->range();
    const QCPRange pictured =
        PictureTimeAxis(graph, [&graph] { emit graph.SavePictureRequested(); });
    const QImage picture(QString::fromStdString(png));
    ASSERT_FALSE(picture.isNull()) << Boxes();
    // Two cycles of two exposures, up and down.
    EXPECT_EQ(ExposureEdgesPictured(picture), 8);
    EXPECT_EQ(pictured.lower, 0.0);
    EXPECT_GE(pictured.upper, record.back().secondsSinceStart);
    EXPECT_EQ(PlotOf(graph)->xAxis->range(), shown);
}

TEST_F(RunGraphWindowTest, TheGraphIsATabStopBetweenTheTableAndStartNamedByItsCaptions) {
    OpenWithProfile({{"1.0", "1.0", "2.0"}}, "1");
    profiles::RunGraphWidget* graph = rampline->graph();
    QWidget* start = rampline->Item(rid::Start);
    start->setFocus();
    QTest::keyClick(start, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(graph->hasFocus())
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                        : "no focus");
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(graph);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->role(), QAccessible::Chart);
    EXPECT_TRUE(read->state().focusable && read->state().focused);
    QTest::keyClick(graph, Qt::Key_Tab);
    EXPECT_TRUE(start->hasFocus());

    EXPECT_TRUE(graph->accessibleName().startsWith(PlotOf(*graph)->yAxis->label()))
        << graph->accessibleName().toStdString();
    EXPECT_TRUE(graph->accessibleName().contains("Exposure Time"));
    EXPECT_TRUE(graph->accessibleDescription().startsWith("Set point of the running step"));
}

TEST_F(RunGraphWindowTest, TheMenuKeyAndShiftF10OpenTheGraphsMenuOfFiles) {
    OpenRampline();
    profiles::RunGraphWidget* graph = rampline->graph();
    graph->setFocus();
    ASSERT_TRUE(graph->hasFocus());
    const QStringList expected = {"Save graph as PNG…", "Export run as CSV…"};

    const std::vector<std::pair<const char*, std::function<void()>>> ways = {
        // What the platform delivers for the menu key: a keyboard context
        // menu event at the mouse's place, or at none.
        {"context menu event",
         [graph] {
             QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(-500, -500),
                                     graph->mapToGlobal(QPoint(-500, -500)));
             QApplication::sendEvent(graph, &event);
         }},
        {"Shift+F10", [graph] { QTest::keyClick(graph, Qt::Key_F10, Qt::ShiftModifier); }},
        {"menu key", [graph] { QTest::keyClick(graph, Qt::Key_Menu); }},
    };
    for (const auto& [way, open] : ways) {
        open();
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr) << way;
        EXPECT_EQ(MenuEntries(menu), expected) << way;
        EXPECT_EQ(menu->activeAction(), menu->actions().front()) << way;
        EXPECT_TRUE(graph->rect().contains(graph->mapFromGlobal(menu->pos()))) << way;
        // A second press while it is open opens no second menu.
        open();
        EXPECT_EQ(graph->findChildren<QMenu*>().size(), 1) << way;
        menu->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // A right click on the plot opens it too.
    QCustomPlot* plot = PlotOf(*graph);
    const QPoint clicked(plot->width() / 3, plot->height() / 3);
    QContextMenuEvent click(QContextMenuEvent::Mouse, clicked, plot->mapToGlobal(clicked));
    QApplication::sendEvent(plot, &click);
    auto* clickedMenu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(clickedMenu, nullptr);
    EXPECT_EQ(MenuEntries(clickedMenu), expected);
    EXPECT_TRUE(graph->rect().contains(graph->mapFromGlobal(clickedMenu->pos())));
    clickedMenu->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // Down and Enter take the export.
    QTest::keyClick(graph, Qt::Key_F10, Qt::ShiftModifier);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    files.Script(std::nullopt);
    QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Return);
    ASSERT_FALSE(files.calls().empty());
    EXPECT_TRUE(files.calls().back().suggestedPath.ends_with(".csv"))
        << files.calls().back().suggestedPath;
}

}  // namespace
}  // namespace haldra::testing
