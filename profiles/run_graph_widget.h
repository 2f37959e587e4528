// The run graph, control 1154: one red curve of set point over time on a
// QCustomPlot. A run of hours adds a point every 20 ms, so the curve keeps
// only the corners of its step line (a run of points at one height is one
// segment, which draws the same picture), and it is drawn in two layers:
// the run so far, redrawn only when the axes change or it takes over the
// newest points, and a short tail that is all a usual redraw touches. The
// history keeps at most four points per pixel column, and a time axis that
// grew by less than half a pixel's worth is not redrawn at once (at most
// five seconds late): on a long run the 1 s widenings come many to a pixel. The
// plot is redrawn at most ten times a second, not once per point.
//
// Each cycle starts a fresh picture on screen; a saved picture shows the
// whole run from the run's record instead, over the time since Start. The
// line of dwells is named "dwell" on the set-point axis. The graph is a Tab
// stop: the menu key or Shift+F10 opens its menu of files.
#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "profiles/run_graph.h"

class QCustomPlot;
class QCPGraph;
class QMenu;

namespace haldra::profiles {

// What the run was doing at a point: the exposure or the dwell of a step,
// or setting a step up before its first exposure.
enum class RunPhase { SetUp, Exposure, Dwell };

// One row of the run's record, for "Export run as CSV…".
struct RunRecordRow {
    double secondsSinceStart = 0;
    int cycle = 0;
    int step = 0;  // from 1; 0 while setting up
    RunPhase phase = RunPhase::SetUp;
    double setPoint = 0;  // 0 outside exposures
    bool operator==(const RunRecordRow&) const = default;
};

class DwellTicker;

class RunGraphWidget : public QWidget, public RunGraph {
    Q_OBJECT

  public:
    explicit RunGraphWidget(QWidget* parent = nullptr);

    void Clear() override;
    void SetAxisCaptions(const std::string& x, const std::string& y) override;
    void SetRanges(double xMax, double yMax) override;
    void AddPoint(double x, double y) override;
    void AddDwellPoint(double x, double y) override;

    // The set-point axis caption ends with the unit, "(W/cm²)".
    void SetSetPointUnit(const std::string& unit);

    // The run just started (its first cycle's picture is cleared): from
    // now on every point is also recorded, with the seconds since Start
    // that secondsSinceStart tells, the cycle (one more at every clearing
    // while it runs) and the step and phase ShowStep last told. A new Start
    // forgets the last run's record.
    void BeginRun(std::function<double()> secondsSinceStart);
    void ShowStep(int step, RunPhase phase);
    // Consecutive rows of one state keep only their first and last.
    const std::vector<RunRecordRow>& RunRecord() const { return record_; }
    // When the run pictured began; invalid before the first run.
    QDateTime RunStartedAt() const { return runStartedAt_; }

    // Draws now whatever is pending (the redraw timer does it otherwise).
    void Redraw();
    // The points kept: the corners of the step line, in time order.
    std::vector<std::pair<double, double>> KeptPoints() const;
    // Points added since the last Clear, kept or merged.
    long long AddedPoints() const { return addedPoints_; }
    // The curve of a saved picture: the run's record over the seconds since
    // Start, each exposure at its set point and the rest on the dwell line,
    // broken (a NaN height) where the run stood stopped. Empty before a run.
    std::vector<std::pair<double, double>> WholeRunPoints() const;

    // At the screen's pixel density, with title as a line above the plot;
    // the whole run once there is one, the picture on screen before.
    bool SavePng(const std::string& path, const std::string& title);
    // The run's record, one row per line under a header naming the columns
    // and the set point's unit.
    bool ExportCsv(const std::string& path);

    // Lets a dialog template's Custom control of class "RunGraphWidget" make one.
    static void RegisterControlClass();

  signals:
    // The context menu's two entries; the window asks for the file.
    void SavePictureRequested();
    void ExportRunRequested();

  protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void ShowContextMenu(const QPoint& position, bool byKeyboard);
    void AddCurvePoint(double x, double y);
    void Record(double y);
    void UpdateDescription();

    void MarkDirty(bool everything);
    // Moves all but the tail's last point onto the history layer.
    void SettleTail();
    // Within one pixel column of the time axis only the first, lowest,
    // highest and last points show; the rest of the history goes. The axis
    // only grows during a run, so the columns only get finer afterwards.
    void CompactHistory();

    QCustomPlot* plot_ = nullptr;
    QCPGraph* history_ = nullptr;            // the run so far, its own paint buffer
    QCPGraph* tail_ = nullptr;               // the newest corners, starting where history_ ends
    DwellTicker* setPointTicker_ = nullptr;  // the set-point axis holds it
    QPointer<QMenu> menu_;                   // while the context menu is open
    QTimer redrawTimer_;
    bool dirty_ = false;
    bool everythingDirty_ = true;
    // The ranges the history layer was last drawn with, and when.
    double drawnXMax_ = 0;
    double drawnYMax_ = 0;
    QElapsedTimer sinceFullRedraw_;
    long long addedPoints_ = 0;
    int setPointChanges_ = 0;
    bool lastIsDwell_ = false;
    double dwellHeight_ = 0;  // of the last dwell drawn; 0: none since Clear

    std::string yCaption_;
    std::string unit_;
    std::function<double()> secondsSinceStart_;  // empty: no run is recorded
    std::vector<RunRecordRow> record_;
    int clearings_ = 0;
    int firstCycleClearing_ = 0;
    int step_ = 0;
    RunPhase phase_ = RunPhase::SetUp;
    QDateTime runStartedAt_;
};

inline constexpr int kRedrawIntervalMs = 100;

}  // namespace haldra::profiles
