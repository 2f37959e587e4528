/*
 * Draws the run's set point over time as one red curve on a QCustomPlot and stores only the
 * corners of the step line: a point that continues a level moves the end of the current segment
 * instead of being added. Every change marks the plot dirty and makes sure a 100 ms timer runs;
 * the timer redraws while something is pending and stops itself on the first quiet tick, so a
 * burst of points costs one replot per interval. Redraw also refreshes the accessible description
 * from the kept points. The context menu saves the picture or the kept points to a file the user
 * picks.
 */
#include "profiles/run_plot.h"

#include <QFile>
#include <QMenu>
#include <QSaveFile>
#include <QVBoxLayout>
#include <qcustomplot.h>

#include "link/number_text.h"
#include "platform/ui/custom_controls.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/message_box.h"

namespace haldra::profiles {

RunPlot::RunPlot(QWidget* parent) : QWidget(parent), plot_(new QCustomPlot(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(plot_);
    plot_->setBackground(Qt::white);
    // Antialiasing is off and polylines are drawn fast with cached labels, so a replot stays cheap
    // on a long curve.
    plot_->setNotAntialiasedElements(QCP::aeAll);
    plot_->setPlottingHints(QCP::phFastPolylines | QCP::phCacheLabels);
    curve_ = plot_->addGraph();
    curve_->setPen(QPen(Qt::red, 1));
    curve_->setLineStyle(QCPGraph::lsLine);
    plot_->xAxis->setNumberFormat("g");
    plot_->yAxis->setNumberFormat("g");
    setContextMenuPolicy(Qt::CustomContextMenu);
    plot_->setContextMenuPolicy(Qt::CustomContextMenu);
    // The plot's position is mapped into this widget's coordinates first, because ShowContextMenu
    // maps from this widget to global ones.
    connect(plot_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& position) { ShowContextMenu(plot_->mapTo(this, position)); });
    connect(this, &QWidget::customContextMenuRequested, this, &RunPlot::ShowContextMenu);
    redrawTimer_.setInterval(kRedrawIntervalMs);
    // A tick with nothing pending stops the timer, so an idle graph wakes nothing; the setters and
    // AddPoint start it again.
    connect(&redrawTimer_, &QTimer::timeout, this, [this] {
        if (dirty_) {
            Redraw();
        } else {
            redrawTimer_.stop();
        }
    });
    setAccessibleDescription("Run graph: no run yet");
}

// Redraws at once instead of waiting for the timer, so the empty picture and the "no run yet"
// description appear immediately.
void RunPlot::Clear() {
    curve_->data()->clear();
    addedPoints_ = 0;
    dirty_ = true;
    Redraw();
}

void RunPlot::SetAxisCaptions(const std::string& x, const std::string& y) {
    plot_->xAxis->setLabel(QString::fromStdString(x));
    plot_->yAxis->setLabel(QString::fromStdString(y));
    dirty_ = true;
    // start() on a running QTimer restarts it, which pushes the next tick a full interval further
    // out.
    redrawTimer_.start();
}

void RunPlot::SetRanges(double xMax, double yMax) {
    plot_->xAxis->setRange(0, xMax);
    plot_->yAxis->setRange(0, yMax);
    dirty_ = true;
    // Unlike the captions, a timer that is already running is left alone, so a stream of updates
    // cannot keep postponing the redraw.
    if (!redrawTimer_.isActive()) {
        redrawTimer_.start();
    }
}

void RunPlot::AddPoint(double x, double y) {
    // Counted before any merge, so AddedPoints minus the number of kept points is how many were
    // folded into segments.
    ++addedPoints_;
    QCPGraphDataContainer& points = *curve_->data();
    const int size = points.size();
    // A third point at the height of the two before it only moves the end
    // of their segment.
    if (size >= 2) {
        auto last = points.end() - 1;
        auto beforeLast = points.end() - 2;
        // Example: after (0,5) and (1,5), the point (2,5) sets the last key to 2 and the curve
        // stays (0,5),(2,5); (3,7) is then added as a new corner. The x >= last->key test keeps
        // the keys ascending after the edit; an earlier x goes through add() instead.
        if (last->value == y && beforeLast->value == y && x >= last->key) {
            last->key = x;
            dirty_ = true;
            if (!redrawTimer_.isActive()) {
                redrawTimer_.start();
            }
            return;
        }
    }
    points.add(QCPGraphData(x, y));
    dirty_ = true;
    if (!redrawTimer_.isActive()) {
        redrawTimer_.start();
    }
}

void RunPlot::Redraw() {
    // dirty_ is cleared first so that the timer's next tick finds nothing pending and stops;
    // rpImmediateRefresh repaints now rather than queuing a paint event.
    dirty_ = false;
    UpdateDescription();
    plot_->replot(QCustomPlot::rpImmediateRefresh);
}

std::vector<std::pair<double, double>> RunPlot::KeptPoints() const {
    std::vector<std::pair<double, double>> points;
    for (auto point = curve_->data()->constBegin(); point != curve_->data()->constEnd(); ++point) {
        points.emplace_back(point->key, point->value);
    }
    return points;
}

void RunPlot::UpdateDescription() {
    const QCPGraphDataContainer& points = *curve_->data();
    if (points.isEmpty()) {
        setAccessibleDescription("Run graph: no run yet");
        return;
    }
    const auto last = points.constEnd() - 1;
    int changes = 0;
    // Counts one change wherever two neighbouring kept points differ in height: heights 5, 5, 7,
    // 7, 3 give 2 changes, with 3 as the current set point. The loop may start at the second point
    // because the empty case has already returned.
    for (auto point = points.constBegin() + 1; point != points.constEnd(); ++point) {
        changes += (point - 1)->value != point->value ? 1 : 0;
    }
    setAccessibleDescription(QString::fromStdString(
        "Run graph: " + link::FormatFixed(last->key, 1) + " s run, set point now " +
        link::FormatFixed(last->value, 2) + ", " + std::to_string(changes) +
        " changes of set point"));
}

bool RunPlot::SavePng(const std::string& path) {
    // Redraws first so the file shows the pending points, not the picture from the last timer
    // tick.
    Redraw();
    return plot_->savePng(QFile::decodeName(QByteArray::fromStdString(path)));
}

bool RunPlot::ExportCsv(const std::string& path) {
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // export leaves an existing file as it was.
    QSaveFile file(QFile::decodeName(QByteArray::fromStdString(path)));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        return false;
    }
    // One row per kept corner, not per added point, each value with three decimals.
    std::string text = "time_s,set_point\n";
    for (const auto& [time, setPoint] : KeptPoints()) {
        text += link::FormatFixed(time, 3) + "," + link::FormatFixed(setPoint, 3) + "\n";
    }
    const QByteArray bytes = QByteArray::fromStdString(text);
    if (file.write(bytes) != bytes.size()) {
        // A short write discards the temporary file; nothing is committed.
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

void RunPlot::ShowContextMenu(const QPoint& position) {
    QMenu menu(this);
    QAction* png = menu.addAction("Save graph as PNG…");
    QAction* csv = menu.addAction("Export run as CSV…");
    // exec blocks until an entry is chosen or the menu closes; a closed menu returns null, which
    // matches neither action.
    QAction* chosen = menu.exec(mapToGlobal(position));
    if (chosen == png) {
        // When the dialog yields no path, nothing is written and no message appears.
        if (const auto path =
                ui::GetSaveFileName(this, "Save graph as PNG", "PNG images (*.png)", "png")) {
            if (!SavePng(*path)) {
                ui::ShowMessageBox(this, "The graph could not be saved to " + *path, "Error",
                                   ui::Icon::Error, ui::Buttons::Ok);
            }
        }
    } else if (chosen == csv) {
        if (const auto path =
                ui::GetSaveFileName(this, "Export run as CSV", "CSV files (*.csv)", "csv")) {
            if (!ExportCsv(*path)) {
                ui::ShowMessageBox(this, "The run could not be exported to " + *path, "Error",
                                   ui::Icon::Error, ui::Buttons::Ok);
            }
        }
    }
}

void RunPlot::RegisterControlClass() {
    // The control spec is ignored; each control made from a template is a plain RunPlot.
    ui::RegisterCustomControlClass("RunPlot", [](QWidget* parent, const ui::ControlSpec&) {
        return new RunPlot(parent);
    });
}

}  // namespace haldra::profiles
