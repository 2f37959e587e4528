// The run graph, control 1154: one red curve of set point over time on a
// QCustomPlot. A run of hours adds a point every 20 ms, so the curve keeps
// only the corners of its step line (a run of points at one height is one
// segment, which draws the same picture) and the plot is redrawn at most
// ten times a second, not once per point: memory and redraw time stay flat.
#pragma once

#include <QTimer>
#include <QWidget>
#include <string>
#include <utility>
#include <vector>

#include "profiles/run_graph.h"

class QCustomPlot;
class QCPGraph;

namespace haldra::profiles {

class RunPlot : public QWidget, public RunGraph {
    Q_OBJECT

  public:
    explicit RunPlot(QWidget* parent = nullptr);

    void Clear() override;
    void SetAxisCaptions(const std::string& x, const std::string& y) override;
    void SetRanges(double xMax, double yMax) override;
    void AddPoint(double x, double y) override;

    // Draws now whatever is pending (the redraw timer does it otherwise).
    void Redraw();
    // The points kept: the corners of the step line, in time order.
    std::vector<std::pair<double, double>> KeptPoints() const;
    // Points added since the last Clear, kept or merged.
    long long AddedPoints() const { return addedPoints_; }
    QCustomPlot* plot() const { return plot_; }

    bool SavePng(const std::string& path);
    bool ExportCsv(const std::string& path);

    // Lets a dialog template's Custom control of class "RunPlot" make one.
    static void RegisterControlClass();

  private:
    void ShowContextMenu(const QPoint& position);
    void UpdateDescription();

    QCustomPlot* plot_ = nullptr;
    QCPGraph* curve_ = nullptr;
    QTimer redrawTimer_;
    bool dirty_ = false;
    long long addedPoints_ = 0;
};

inline constexpr int kRedrawIntervalMs = 100;

}  // namespace haldra::profiles
