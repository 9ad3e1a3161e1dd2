#pragma once

#include "core/history/chart_store.h"

#include <cstddef>
#include <vector>

namespace core
{

// What a chart view draws from: points with a time (in the axis' units), one
// value per series, min/max over index ranges and width-bounded decimation.
// The live chart draws its own store; a review window draws a loaded file.
class ChartSource
{
  public:
    virtual ~ChartSource() = default;
    virtual std::size_t size() const = 0;
    virtual double timeAt(std::size_t i) const = 0;
    virtual float valueAt(int series, std::size_t i) const = 0;
    virtual std::size_t lowerBound(double t) const = 0;
    virtual std::size_t upperBound(double t) const = 0;
    virtual ChartStore::Range range(int series, std::size_t begin, std::size_t end) const = 0;
    virtual void decimate(int series, double t0, double t1, int columns,
                          std::vector<ChartSample>& out) const = 0;
    // Whether point i is not joined to the point before it. A source whose
    // gaps are points without values says no.
    virtual bool breakBefore(std::size_t) const { return false; }
    bool empty() const { return size() == 0; }
};

class ChartStoreSource final : public ChartSource
{
  public:
    explicit ChartStoreSource(const ChartStore& store) : store_(store) {}
    std::size_t size() const override { return store_.size(); }
    double timeAt(std::size_t i) const override { return store_.timeAt(i); }
    float valueAt(int series, std::size_t i) const override { return store_.valueAt(series, i); }
    std::size_t lowerBound(double t) const override { return store_.lowerBound(t); }
    std::size_t upperBound(double t) const override { return store_.upperBound(t); }
    ChartStore::Range range(int series, std::size_t begin, std::size_t end) const override
    {
        return store_.range(series, begin, end);
    }
    void decimate(int series, double t0, double t1, int columns,
                  std::vector<ChartSample>& out) const override
    {
        store_.decimate(series, t0, t1, columns, out);
    }
    bool breakBefore(std::size_t i) const override { return store_.breakBefore(i); }

  private:
    const ChartStore& store_;
};

inline void shiftSamples(std::vector<ChartSample>& samples, double by)
{
    for (ChartSample& s : samples)
        s.t += by;
}

// Another source drawn `offset` later on the time axis: a second recording
// laid over the first.
class ShiftedSource final : public ChartSource
{
  public:
    ShiftedSource(const ChartSource& source, double offset) : source_(source), offset_(offset) {}
    std::size_t size() const override { return source_.size(); }
    double timeAt(std::size_t i) const override { return source_.timeAt(i) + offset_; }
    float valueAt(int series, std::size_t i) const override { return source_.valueAt(series, i); }
    std::size_t lowerBound(double t) const override { return source_.lowerBound(t - offset_); }
    std::size_t upperBound(double t) const override { return source_.upperBound(t - offset_); }
    ChartStore::Range range(int series, std::size_t begin, std::size_t end) const override
    {
        return source_.range(series, begin, end);
    }
    void decimate(int series, double t0, double t1, int columns,
                  std::vector<ChartSample>& out) const override
    {
        source_.decimate(series, t0 - offset_, t1 - offset_, columns, out);
        shiftSamples(out, offset_);
    }
    bool breakBefore(std::size_t i) const override { return source_.breakBefore(i); }

  private:
    const ChartSource& source_;
    double offset_;
};

} // namespace core
