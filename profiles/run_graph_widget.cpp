/*
 * A QCustomPlot widget that serves as the run's RunGraph. It draws the current cycle's curve,
 * keeps a row-by-row record of the whole run for PNG and CSV export, and offers both through a
 * context menu. New points go to a small buffered "tail" graph. Past kTailCorners they settle into
 * a buffered "history" graph, which is thinned to a few points per pixel column as it grows, so
 * most ticks replot only the tail layer. Changes only mark the widget dirty, and a timer redraws
 * it, stopping itself once nothing is new. Record keeps rows only after BeginRun has given it a
 * clock.
 */
#include "profiles/run_graph_widget.h"

#include <qcustomplot.h>
#include <QAccessibleWidget>
#include <QContextMenuEvent>
#include <QFile>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QSaveFile>
#include <QStyleOptionFocusRect>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "link/number_text.h"
#include "platform/ui/custom_controls.h"

namespace haldra::profiles {

namespace {
// Corners the tail holds before they settle into the history layer.
constexpr int kTailCorners = 48;
// A range change replots everything when the last full replot is older than this, even if the axes
// moved by less than half a pixel.
constexpr qint64 kLatestFullRedrawMs = 5000;
// Room around the plot for the focus frame.
constexpr int kFocusMargin = 2;
// A running run records a row at every tick of the graph timer (20 ms);
// a longer silence is a run stopped and continued later.
constexpr double kStoppedGapSeconds = 1.0;
// Right of the last point of a saved run, as on screen.
constexpr double kWholeRunEdgeMargin = 0.2;

// Read as a chart, with its name and the description of its curve.
QAccessibleInterface* GraphAccessible(const QString& /*className*/, QObject* object) {
    // Qt asks the factory about every object; anything but a RunGraphWidget gets null, which
    // leaves it to other factories.
    auto* graph = qobject_cast<RunGraphWidget*>(object);
    return graph ? new QAccessibleWidget(graph, QAccessible::Chart) : nullptr;
}
}  // namespace

// The set-point axis with the dwell line named: the line lies a few pixels
// above 0, so its name stands in for the 0's, which it would overlap.
class DwellTicker final : public QCPAxisTicker {
  public:
    // 0: no dwell line drawn.
    void SetDwellHeight(double height) { dwellHeight_ = height; }

    // Adds a tick at the dwell height labelled "dwell" and blanks the label of 0. For ticks 0, 10,
    // 20 and a dwell at 1.25, the dwell goes in at index 1, and the labels read "", "dwell", "10",
    // "20".
    void generate(const QCPRange& range, const QLocale& locale, QChar formatChar, int precision,
                  QVector<double>& ticks, QVector<double>* subTicks,
                  QVector<QString>* tickLabels) override {
        QCPAxisTicker::generate(range, locale, formatChar, precision, ticks, subTicks, tickLabels);
        if (dwellHeight_ <= 0 || !range.contains(dwellHeight_)) {
            return;
        }
        // lower_bound keeps the tick list sorted, so the new tick lies between its neighbours.
        const auto at = std::lower_bound(ticks.begin(), ticks.end(), dwellHeight_);
        const auto index = static_cast<int>(at - ticks.begin());
        ticks.insert(index, dwellHeight_);
        if (tickLabels) {
            tickLabels->insert(index, QStringLiteral("dwell"));
            for (int i = 0; i < ticks.size(); ++i) {
                if (ticks[i] == 0) {
                    (*tickLabels)[i].clear();
                }
            }
        }
    }

  private:
    double dwellHeight_ = 0;
};

RunGraphWidget::RunGraphWidget(QWidget* parent) : QWidget(parent), plot_(new QCustomPlot(this)) {
    // The factory is process-wide, so only the first widget built installs it.
    static bool accessibleInstalled = false;
    if (!accessibleInstalled) {
        accessibleInstalled = true;
        QAccessible::installFactory(GraphAccessible);
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kFocusMargin, kFocusMargin, kFocusMargin, kFocusMargin);
    layout->addWidget(plot_);
    plot_->setBackground(Qt::white);
    plot_->setNotAntialiasedElements(QCP::aeAll);
    plot_->setPlottingHints(QCP::phFastPolylines | QCP::phCacheLabels);
    // History sits above main and the tail above history. Both are buffered, so replotting the
    // tail layer leaves the history's rendered buffer as it is.
    plot_->addLayer("history", plot_->layer("main"), QCustomPlot::limAbove);
    plot_->addLayer("tail", plot_->layer("history"), QCustomPlot::limAbove);
    plot_->layer("history")->setMode(QCPLayer::lmBuffered);
    plot_->layer("tail")->setMode(QCPLayer::lmBuffered);
    // Both parts of the curve share pen and line style, so the seam between them does not show.
    for (QCPGraph** graph : {&history_, &tail_}) {
        *graph = plot_->addGraph();
        // Two device-independent pixels: one pixel is lost at scale 2.
        (*graph)->setPen(QPen(Qt::red, 2));
        (*graph)->setLineStyle(QCPGraph::lsLine);
    }
    history_->setLayer("history");
    // The history is thinned to the pixel columns already.
    history_->setAdaptiveSampling(false);
    tail_->setLayer("tail");
    plot_->xAxis->setNumberFormat("g");
    plot_->yAxis->setNumberFormat("g");
    auto ticker = QSharedPointer<DwellTicker>::create();
    setPointTicker_ = ticker.get();
    plot_->yAxis->setTicker(ticker);
    // A Tab stop of its own; a click on the plot focuses it too, and its
    // right click opens the menu where the mouse is.
    setFocusPolicy(Qt::StrongFocus);
    // Focus stays on this widget and not on the plot, and the focus frame is painted in the margin
    // around the plot.
    plot_->setFocusPolicy(Qt::NoFocus);
    plot_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(plot_, &QWidget::customContextMenuRequested, this, [this](const QPoint& position) {
        // The plot's position is mapped into this widget's coordinates, which ShowContextMenu
        // expects.
        ShowContextMenu(plot_->mapTo(this, position), false);
    });
    redrawTimer_.setInterval(kRedrawIntervalMs);
    // The timer keeps redrawing while there is something new and stops on the first quiet timeout;
    // MarkDirty starts it again.
    connect(&redrawTimer_, &QTimer::timeout, this, [this] {
        if (dirty_) {
            Redraw();
        } else {
            redrawTimer_.stop();
        }
    });
    UpdateDescription();
}

void RunGraphWidget::MarkDirty(bool everything) {
    dirty_ = true;
    // Once a full redraw is asked for, it stays asked for until Redraw clears it; a later partial
    // mark does not lower it.
    everythingDirty_ = everythingDirty_ || everything;
    if (!redrawTimer_.isActive()) {
        redrawTimer_.start();
    }
}

void RunGraphWidget::Clear() {
    // Record numbers a row's cycle by the clearings since BeginRun, so each Clear starts the next
    // cycle number.
    ++clearings_;
    history_->data()->clear();
    tail_->data()->clear();
    addedPoints_ = 0;
    setPointChanges_ = 0;
    lastIsDwell_ = false;
    dwellHeight_ = 0;
    setPointTicker_->SetDwellHeight(0);
    MarkDirty(true);
    // Redraws at once, without waiting for the timer, so the empty picture shows right away.
    Redraw();
}

void RunGraphWidget::SetAxisCaptions(const std::string& x, const std::string& y) {
    yCaption_ = y;
    plot_->xAxis->setLabel(QString::fromStdString(x));
    // A set unit is added in parentheses after the caption; without one, the caption stands alone.
    plot_->yAxis->setLabel(QString::fromStdString(unit_.empty() ? y : y + " (" + unit_ + ")"));
    // Named by the captions it shows.
    setAccessibleName(plot_->yAxis->label() + " over " + plot_->xAxis->label() + ", run graph");
    MarkDirty(true);
}

void RunGraphWidget::SetSetPointUnit(const std::string& unit) {
    unit_ = unit;
    // Re-applies the stored captions so that the y label picks up the new unit; the x caption is
    // read back from the axis.
    SetAxisCaptions(plot_->xAxis->label().toStdString(), yCaption_);
}

void RunGraphWidget::BeginRun(std::function<double()> secondsSinceStart) {
    secondsSinceStart_ = std::move(secondsSinceStart);
    record_.clear();
    // The clearing count now becomes the base, so rows recorded from here on count cycles from 1.
    firstCycleClearing_ = clearings_;
    step_ = 0;
    phase_ = RunPhase::SetUp;
    runStartedAt_ = QDateTime::currentDateTime();
}

void RunGraphWidget::ShowStep(int step, RunPhase phase) {
    // A step that goes dark while another runs says nothing of the run.
    if (phase == RunPhase::SetUp && step != step_) {
        return;
    }
    // Set-up is shown with step 0, which the CSV writes as an empty step field.
    step_ = phase == RunPhase::SetUp ? 0 : step;
    phase_ = phase;
}

void RunGraphWidget::Record(double y) {
    if (!secondsSinceStart_) {
        return;
    }
    const RunRecordRow row{secondsSinceStart_(), clearings_ - firstCycleClearing_ + 1, step_,
                           phase_, phase_ == RunPhase::Exposure ? y : 0.0};
    const auto sameState = [&row](const RunRecordRow& other) {
        return other.cycle == row.cycle && other.step == row.step && other.phase == row.phase &&
               other.setPoint == row.setPoint;
    };
    const std::size_t size = record_.size();
    // For a run of identical states, the first and last rows are kept and the last one's time
    // moves on. Ticks at 1.00, 1.02 and 1.04 s leave the rows 1.00 and 1.04.
    if (size >= 2 && sameState(record_[size - 1]) && sameState(record_[size - 2])) {
        record_.back().secondsSinceStart = row.secondsSinceStart;
    } else {
        record_.push_back(row);
    }
}

void RunGraphWidget::SetRanges(double xMax, double yMax) {
    plot_->xAxis->setRange(0, xMax);
    plot_->yAxis->setRange(0, yMax);
    // How far the right end of the plot moves in pixels. Going from 10 to 11 s on a 400 px plot
    // gives |1 - 10/11| * 400 ≈ 36 px, which is a full redraw. Under half a pixel, only the tail
    // is replotted.
    const double shiftPixels = xMax > 0 ? std::fabs(1.0 - drawnXMax_ / xMax) * plot_->width() : 0.0;
    MarkDirty(yMax != drawnYMax_ || shiftPixels >= 0.5 || !sinceFullRedraw_.isValid() ||
              sinceFullRedraw_.hasExpired(kLatestFullRedrawMs));
}

void RunGraphWidget::AddPoint(double x, double y) {
    lastIsDwell_ = false;
    AddCurvePoint(x, y);
}

void RunGraphWidget::AddDwellPoint(double x, double y) {
    lastIsDwell_ = true;
    // The ticker learns of a new dwell height only when it changes; its labels move, so the whole
    // plot is redrawn.
    if (y != dwellHeight_) {
        dwellHeight_ = y;
        setPointTicker_->SetDwellHeight(y);
        MarkDirty(true);
    }
    AddCurvePoint(x, y);
}

void RunGraphWidget::AddCurvePoint(double x, double y) {
    ++addedPoints_;
    Record(y);
    QCPGraphDataContainer& points = *tail_->data();
    const int size = points.size();
    // Counts changes of height between consecutive points, for the accessible description.
    if (size >= 1 && (points.end() - 1)->value != y) {
        ++setPointChanges_;
    }
    // A third point at the height of the two before it only moves the end
    // of their segment.
    if (size >= 2) {
        auto last = points.end() - 1;
        auto beforeLast = points.end() - 2;
        if (last->value == y && beforeLast->value == y) {
            last->key = x;
            MarkDirty(false);
            return;
        }
    }
    points.add(QCPGraphData(x, y));
    // Past kTailCorners points, all but the last two move into the history.
    if (points.size() > kTailCorners) {
        SettleTail();
    }
    MarkDirty(false);
}

void RunGraphWidget::SettleTail() {
    QCPGraphDataContainer& tail = *tail_->data();
    QCPGraphDataContainer& history = *history_->data();
    // The history ends where the tail begins: that point is in both.
    auto from = tail.constBegin();
    // The previous settle left this point at both the end of the history and the start of the
    // tail, so it is added only once.
    if (!history.isEmpty() && (history.constEnd() - 1)->key == from->key) {
        ++from;
    }
    for (auto point = from; point != tail.constEnd() - 2; ++point) {
        history.add(*point);
    }
    // The second-to-last point goes into both parts, so the history meets the tail without a gap.
    // The tail keeps two points, so the merge of equal heights in AddCurvePoint still works after
    // a settle.
    history.add(*(tail.constEnd() - 2));
    tail.removeBefore((tail.constEnd() - 2)->key);
    // The history layer changed, so the next Redraw must replot every layer, not only the tail.
    everythingDirty_ = true;
    // Thinning starts at more than four points per pixel column plus a tail's worth: on a 400 px
    // plot, above 1648 points.
    if (history.size() > 4 * std::max(plot_->width(), 1) + kTailCorners) {
        CompactHistory();
    }
}

void RunGraphWidget::CompactHistory() {
    QCPGraphDataContainer& history = *history_->data();
    // Seconds of the time axis per pixel column.
    const double columnWidth = plot_->xAxis->range().size() / std::max(plot_->width(), 1);
    QVector<QCPGraphData> kept;
    auto bucketStart = history.constBegin();
    while (bucketStart != history.constEnd()) {
        // The history is in key order, so each pixel column is one contiguous bucket. It keeps at
        // most its first, lowest, highest and last points, which preserves the curve's extent
        // within that column.
        const double column = std::floor(bucketStart->key / columnWidth);
        auto bucketEnd = bucketStart;
        auto lowest = bucketStart;
        auto highest = bucketStart;
        while (bucketEnd != history.constEnd() &&
               std::floor(bucketEnd->key / columnWidth) == column) {
            lowest = bucketEnd->value < lowest->value ? bucketEnd : lowest;
            highest = bucketEnd->value > highest->value ? bucketEnd : highest;
            ++bucketEnd;
        }
        const auto last = bucketEnd - 1;
        // In time order, each point once.
        std::vector<QCPGraphDataContainer::const_iterator> chosen = {bucketStart, lowest, highest,
                                                                     last};
        std::sort(chosen.begin(), chosen.end());
        chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
        for (const auto& point : chosen) {
            kept.push_back(*point);
        }
        bucketStart = bucketEnd;
    }
    // The kept points are already in key order, so they are set as sorted.
    history.set(kept, true);
}

void RunGraphWidget::Redraw() {
    dirty_ = false;
    UpdateDescription();
    if (everythingDirty_) {
        everythingDirty_ = false;
        // The ranges of the last full replot; SetRanges compares new ranges against these to
        // decide on a full redraw.
        drawnXMax_ = plot_->xAxis->range().upper;
        drawnYMax_ = plot_->yAxis->range().upper;
        sinceFullRedraw_.start();
        plot_->replot(QCustomPlot::rpImmediateRefresh);
    } else {
        // Partial redraw: only the tail layer's buffer is rendered again.
        plot_->layer("tail")->replot();
    }
}

std::vector<std::pair<double, double>> RunGraphWidget::KeptPoints() const {
    std::vector<std::pair<double, double>> points;
    for (const QCPGraph* graph : {history_, tail_}) {
        for (auto point = graph->data()->constBegin(); point != graph->data()->constEnd();
             ++point) {
            // Drops the point where the history ends and the tail begins, which both hold.
            if (points.empty() || points.back().first != point->key) {
                points.emplace_back(point->key, point->value);
            }
        }
    }
    return points;
}

std::vector<std::pair<double, double>> RunGraphWidget::WholeRunPoints() const {
    // Without a dwell point seen yet, the dwell height falls back to a fortieth of the axis top,
    // the height RunGraphDrawing plots it at.
    const double dwell = dwellHeight_ > 0 ? dwellHeight_ : plot_->yAxis->range().upper / 40;
    std::vector<std::pair<double, double>> points;
    points.reserve(record_.size());
    double lastTime = 0;
    for (const RunRecordRow& row : record_) {
        // A silence longer than a second gets a NaN point midway, which breaks the line across a
        // stop; rows at 5.0 and 12.0 s put the NaN at 8.5 s.
        if (!points.empty() && row.secondsSinceStart - lastTime > kStoppedGapSeconds) {
            points.emplace_back((lastTime + row.secondsSinceStart) / 2,
                                std::numeric_limits<double>::quiet_NaN());
        }
        points.emplace_back(row.secondsSinceStart,
                            row.phase == RunPhase::Exposure ? row.setPoint : dwell);
        lastTime = row.secondsSinceStart;
    }
    return points;
}

void RunGraphWidget::UpdateDescription() {
    const QCPGraphDataContainer& points = *tail_->data();
    if (points.isEmpty()) {
        setAccessibleDescription("Set point of the running step over time; no run yet");
        return;
    }
    const auto last = points.constEnd() - 1;
    const std::string now =
        lastIsDwell_ ? "dwell now" : "set point now " + link::FormatFixed(last->value, 2);
    setAccessibleDescription(
        QString::fromStdString("Set point of the running step over time; " +
                               link::FormatFixed(last->key, 1) + " s into the cycle, " + now +
                               ", " + std::to_string(setPointChanges_) + " changes of set point"));
}

bool RunGraphWidget::SavePng(const std::string& path, const std::string& title) {
    // Brings the screen picture and its recorded ranges up to date before the axes are changed for
    // the file.
    Redraw();
    // The screen shows the current cycle; the file shows every cycle.
    QCPGraph* wholeRun = nullptr;
    const QCPRange shownTime = plot_->xAxis->range();
    const QString shownCaption = plot_->xAxis->label();
    if (!record_.empty()) {
        const auto points = WholeRunPoints();
        QVector<double> times;
        QVector<double> heights;
        for (const auto& [time, height] : points) {
            times.push_back(time);
            heights.push_back(height);
        }
        wholeRun = plot_->addGraph();
        wholeRun->setPen(history_->pen());
        wholeRun->setLineStyle(QCPGraph::lsLine);
        wholeRun->setData(times, heights, true);
        history_->setVisible(false);
        tail_->setVisible(false);
        // The file's time axis spans the whole record plus 0.2 s, not only the current cycle.
        plot_->xAxis->setRange(0, times.back() + kWholeRunEdgeMargin);
        // As the run's export names its time.
        plot_->xAxis->setLabel("Time since Start (s)");
    }
    // The title is a row above the plot only while saving; it is removed afterwards, and simplify
    // drops the emptied row.
    auto* titleLine = new QCPTextElement(plot_, QString::fromStdString(title));
    plot_->plotLayout()->insertRow(0);
    plot_->plotLayout()->addElement(0, 0, titleLine);
    // Width and height 0 keep the current size; the scale matches the screen's pixel ratio.
    const bool saved = plot_->savePng(QFile::decodeName(QByteArray::fromStdString(path)), 0, 0,
                                      devicePixelRatioF());
    plot_->plotLayout()->remove(titleLine);
    plot_->plotLayout()->simplify();
    // Puts back the on-screen graphs, time range and caption, then replots so the screen shows the
    // current cycle again.
    if (wholeRun) {
        plot_->removeGraph(wholeRun);
        history_->setVisible(true);
        tail_->setVisible(true);
        plot_->xAxis->setRange(shownTime);
        plot_->xAxis->setLabel(shownCaption);
    }
    plot_->replot(QCustomPlot::rpImmediateRefresh);
    return saved;
}

bool RunGraphWidget::ExportCsv(const std::string& path) {
    // QSaveFile replaces the target only on commit, so a failed export leaves any existing file at
    // that path as it was.
    QSaveFile file(QFile::decodeName(QByteArray::fromStdString(path)));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        return false;
    }
    std::string text = "time since Start (s),cycle,step,phase,set point (" + unit_ + ")\n";
    for (const RunRecordRow& row : record_) {
        const char* phase = row.phase == RunPhase::Exposure ? "exposure"
                            : row.phase == RunPhase::Dwell  ? "dwell"
                                                            : "set-up";
        // Times and set points are written with three decimals; set-up rows leave the step field
        // empty.
        text += link::FormatFixed(row.secondsSinceStart, 3) + "," + std::to_string(row.cycle) +
                "," + (row.step > 0 ? std::to_string(row.step) : "") + "," + phase + "," +
                link::FormatFixed(row.setPoint, 3) + "\n";
    }
    const QByteArray bytes = QByteArray::fromStdString(text);
    if (file.write(bytes) != bytes.size()) {
        // A short write discards the temporary file, and nothing is replaced.
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

void RunGraphWidget::contextMenuEvent(QContextMenuEvent* event) {
    // From the keyboard the event's position is the mouse's, or nothing:
    // the menu opens over the graph.
    const bool byKeyboard = event->reason() == QContextMenuEvent::Keyboard;
    ShowContextMenu(byKeyboard ? rect().center() : event->pos(), byKeyboard);
    event->accept();
}

void RunGraphWidget::keyPressEvent(QKeyEvent* event) {
    // Shift+F10 is the menu key of keyboards without one.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if ((event->key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier) ||
        (event->key() == Qt::Key_Menu && modifiers == Qt::NoModifier)) {
        ShowContextMenu(rect().center(), true);
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void RunGraphWidget::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // Repaints so that the focus frame appears or disappears.
    update();
}

void RunGraphWidget::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

void RunGraphWidget::paintEvent(QPaintEvent* /*event*/) {
    // Without focus, nothing is painted; with focus, the frame shows in the margin around the
    // plot.
    if (!hasFocus()) {
        return;
    }
    QPainter painter(this);
    QStyleOptionFocusRect frame;
    frame.initFrom(this);
    frame.backgroundColor = palette().color(QPalette::Window);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &frame, &painter, this);
}

void RunGraphWidget::ShowContextMenu(const QPoint& position, bool byKeyboard) {
    // One menu at a time: a menu key may come both as a key and as its
    // context menu event.
    if (menu_ && menu_->isVisible()) {
        return;
    }
    // Shown without a loop of its own; a chosen entry is told by a signal.
    auto* menu = new QMenu(this);
    // The menu deletes itself once closed, so each call builds a fresh one.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setAccessibleName("Run graph menu");
    QAction* first =
        menu->addAction("&Save graph as PNG…", this, &RunGraphWidget::SavePictureRequested);
    menu->addAction("&Export run as CSV…", this, &RunGraphWidget::ExportRunRequested);
    menu_ = menu;
    menu->popup(mapToGlobal(position));
    if (byKeyboard) {
        // Enter takes the first entry; the arrows move from there.
        menu->setActiveAction(first);
    }
}

void RunGraphWidget::RegisterControlClass() {
    // Lets dialogs built from control specs create this widget by its class name.
    ui::RegisterCustomControlClass("RunGraphWidget", [](QWidget* parent, const ui::ControlSpec&) {
        return new RunGraphWidget(parent);
    });
}

}  // namespace haldra::profiles
