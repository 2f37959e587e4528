#include "profiles/run_graph_widget.h"

#include <qcustomplot.h>
#include <QFile>
#include <QMenu>
#include <QSaveFile>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <vector>

#include "link/number_text.h"
#include "platform/ui/custom_controls.h"

namespace haldra::profiles {

namespace {
// Corners the tail holds before they settle into the history layer.
constexpr int kTailCorners = 48;
constexpr qint64 kLatestFullRedrawMs = 5000;
}  // namespace

RunGraphWidget::RunGraphWidget(QWidget* parent) : QWidget(parent), plot_(new QCustomPlot(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(plot_);
    plot_->setBackground(Qt::white);
    plot_->setNotAntialiasedElements(QCP::aeAll);
    plot_->setPlottingHints(QCP::phFastPolylines | QCP::phCacheLabels);
    plot_->addLayer("history", plot_->layer("main"), QCustomPlot::limAbove);
    plot_->addLayer("tail", plot_->layer("history"), QCustomPlot::limAbove);
    plot_->layer("history")->setMode(QCPLayer::lmBuffered);
    plot_->layer("tail")->setMode(QCPLayer::lmBuffered);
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
    setContextMenuPolicy(Qt::CustomContextMenu);
    plot_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(plot_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& position) { ShowContextMenu(plot_->mapTo(this, position)); });
    connect(this, &QWidget::customContextMenuRequested, this, &RunGraphWidget::ShowContextMenu);
    redrawTimer_.setInterval(kRedrawIntervalMs);
    connect(&redrawTimer_, &QTimer::timeout, this, [this] {
        if (dirty_) {
            Redraw();
        } else {
            redrawTimer_.stop();
        }
    });
    setAccessibleDescription("Run graph: no run yet");
}

void RunGraphWidget::MarkDirty(bool everything) {
    dirty_ = true;
    everythingDirty_ = everythingDirty_ || everything;
    if (!redrawTimer_.isActive()) {
        redrawTimer_.start();
    }
}

void RunGraphWidget::Clear() {
    ++clearings_;
    history_->data()->clear();
    tail_->data()->clear();
    addedPoints_ = 0;
    setPointChanges_ = 0;
    MarkDirty(true);
    Redraw();
}

void RunGraphWidget::SetAxisCaptions(const std::string& x, const std::string& y) {
    yCaption_ = y;
    plot_->xAxis->setLabel(QString::fromStdString(x));
    plot_->yAxis->setLabel(QString::fromStdString(unit_.empty() ? y : y + " (" + unit_ + ")"));
    MarkDirty(true);
}

void RunGraphWidget::SetSetPointUnit(const std::string& unit) {
    unit_ = unit;
    SetAxisCaptions(plot_->xAxis->label().toStdString(), yCaption_);
}

void RunGraphWidget::BeginRun(std::function<double()> secondsSinceStart) {
    secondsSinceStart_ = std::move(secondsSinceStart);
    record_.clear();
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
    if (size >= 2 && sameState(record_[size - 1]) && sameState(record_[size - 2])) {
        record_.back().secondsSinceStart = row.secondsSinceStart;
    } else {
        record_.push_back(row);
    }
}

void RunGraphWidget::SetRanges(double xMax, double yMax) {
    plot_->xAxis->setRange(0, xMax);
    plot_->yAxis->setRange(0, yMax);
    const double shiftPixels = xMax > 0 ? std::fabs(1.0 - drawnXMax_ / xMax) * plot_->width() : 0.0;
    MarkDirty(yMax != drawnYMax_ || shiftPixels >= 0.5 || !sinceFullRedraw_.isValid() ||
              sinceFullRedraw_.hasExpired(kLatestFullRedrawMs));
}

void RunGraphWidget::AddPoint(double x, double y) {
    ++addedPoints_;
    Record(y);
    QCPGraphDataContainer& points = *tail_->data();
    const int size = points.size();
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
    if (!history.isEmpty() && (history.constEnd() - 1)->key == from->key) {
        ++from;
    }
    for (auto point = from; point != tail.constEnd() - 2; ++point) {
        history.add(*point);
    }
    history.add(*(tail.constEnd() - 2));
    tail.removeBefore((tail.constEnd() - 2)->key);
    everythingDirty_ = true;
    if (history.size() > 4 * std::max(plot_->width(), 1) + kTailCorners) {
        CompactHistory();
    }
}

void RunGraphWidget::CompactHistory() {
    QCPGraphDataContainer& history = *history_->data();
    const double columnWidth = plot_->xAxis->range().size() / std::max(plot_->width(), 1);
    QVector<QCPGraphData> kept;
    auto bucketStart = history.constBegin();
    while (bucketStart != history.constEnd()) {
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
    history.set(kept, true);
}

void RunGraphWidget::Redraw() {
    dirty_ = false;
    UpdateDescription();
    if (everythingDirty_) {
        everythingDirty_ = false;
        drawnXMax_ = plot_->xAxis->range().upper;
        drawnYMax_ = plot_->yAxis->range().upper;
        sinceFullRedraw_.start();
        plot_->replot(QCustomPlot::rpImmediateRefresh);
    } else {
        plot_->layer("tail")->replot();
    }
}

std::vector<std::pair<double, double>> RunGraphWidget::KeptPoints() const {
    std::vector<std::pair<double, double>> points;
    for (const QCPGraph* graph : {history_, tail_}) {
        for (auto point = graph->data()->constBegin(); point != graph->data()->constEnd();
             ++point) {
            if (points.empty() || points.back().first != point->key) {
                points.emplace_back(point->key, point->value);
            }
        }
    }
    return points;
}

void RunGraphWidget::UpdateDescription() {
    const QCPGraphDataContainer& points = *tail_->data();
    if (points.isEmpty()) {
        setAccessibleDescription("Run graph: no run yet");
        return;
    }
    const auto last = points.constEnd() - 1;
    setAccessibleDescription(
        QString::fromStdString("Run graph: " + link::FormatFixed(last->key, 1) +
                               " s run, set point now " + link::FormatFixed(last->value, 2) + ", " +
                               std::to_string(setPointChanges_) + " changes of set point"));
}

bool RunGraphWidget::SavePng(const std::string& path, const std::string& title) {
    Redraw();
    auto* titleLine = new QCPTextElement(plot_, QString::fromStdString(title));
    plot_->plotLayout()->insertRow(0);
    plot_->plotLayout()->addElement(0, 0, titleLine);
    const bool saved = plot_->savePng(QFile::decodeName(QByteArray::fromStdString(path)), 0, 0,
                                      devicePixelRatioF());
    plot_->plotLayout()->remove(titleLine);
    plot_->plotLayout()->simplify();
    plot_->replot(QCustomPlot::rpImmediateRefresh);
    return saved;
}

bool RunGraphWidget::ExportCsv(const std::string& path) {
    QSaveFile file(QFile::decodeName(QByteArray::fromStdString(path)));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        return false;
    }
    std::string text = "time since Start (s),cycle,step,phase,set point (" + unit_ + ")\n";
    for (const RunRecordRow& row : record_) {
        const char* phase = row.phase == RunPhase::Exposure ? "exposure"
                            : row.phase == RunPhase::Dwell  ? "dwell"
                                                            : "set-up";
        text += link::FormatFixed(row.secondsSinceStart, 3) + "," + std::to_string(row.cycle) +
                "," + (row.step > 0 ? std::to_string(row.step) : "") + "," + phase + "," +
                link::FormatFixed(row.setPoint, 3) + "\n";
    }
    const QByteArray bytes = QByteArray::fromStdString(text);
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

void RunGraphWidget::ShowContextMenu(const QPoint& position) {
    // Shown without a loop of its own; a chosen entry is told by a signal.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction("Save graph as PNG…", this, &RunGraphWidget::SavePictureRequested);
    menu->addAction("Export run as CSV…", this, &RunGraphWidget::ExportRunRequested);
    menu->popup(mapToGlobal(position));
}

void RunGraphWidget::RegisterControlClass() {
    ui::RegisterCustomControlClass("RunGraphWidget", [](QWidget* parent, const ui::ControlSpec&) {
        return new RunGraphWidget(parent);
    });
}

}  // namespace haldra::profiles
