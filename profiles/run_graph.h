// What the run logic needs of the graph control: a picture it can clear,
// two axis captions, the axis ranges (both start at 0) and one curve that
// points are added to in time order.
#pragma once

#include <string>

namespace haldra::profiles {

class RunGraph {
  public:
    virtual ~RunGraph() = default;
    virtual void Clear() = 0;
    virtual void SetAxisCaptions(const std::string& x, const std::string& y) = 0;
    virtual void SetRanges(double xMax, double yMax) = 0;
    virtual void AddPoint(double x, double y) = 0;
    // Outside exposures the curve runs along a line just above the time
    // axis, at height y: a dwell, not a set point of y. A graph that does
    // not tell the two apart draws it as any point.
    virtual void AddDwellPoint(double x, double y) { AddPoint(x, y); }
};

}  // namespace haldra::profiles
