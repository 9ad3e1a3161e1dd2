// What the lanes hold: each lane's curve is its channel's, whatever changed
// before it was drawn (units, a comparison, its alignment, another file).
#include "core/analysis/channel_units.h"
#include "core/analysis/recording.h"
#include "core/files/measurement_file.h"
#include "ui/review/cycle_panel.h"
#include "ui/review/review_compare.h"
#include "ui/review/review_lanes.h"
#include "ui/review/review_window.h"

#include "support/columns.h"
#include "support/fakes.h"
#include "support/file_bytes.h"
#include "support/wait.h"

#include <QComboBox>
#include <QDateTime>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace
{

using testing_support::allColumns;
using testing_support::waitFor;

// 3000 lines 10 ms apart from `start`, every column: torque a sine, position
// the line, speed falling, so every lane has a shape of its own.
QByteArray lines(const QDateTime& start)
{
    QString text;
    for (int i = 0; i < 3000; ++i) {
        const QDateTime t = start.addMSecs(qint64(i) * 10);
        core::appendMeasurementLine(text, allColumns(), t.date(), t.time(), i + 1,
                                    float(50 * std::sin(i * 0.01)), float(i), float(-2 * i), 2, 1,
                                    QLatin1Char(','));
    }
    return text.toLatin1();
}

const QDateTime kStart(QDate(2025, 5, 20), QTime(14, 0));

// Positions in degrees, so the power lane is there from the start.
const core::ChannelUnits kDegrees{core::TorqueUnit::Nm, core::PositionUnit::Deg,
                                  core::SpeedBase::PerSec, 0, core::PowerUnit::W};

using Curve = std::vector<std::pair<double, double>>;

// The first recording's curve in each lane, top to bottom.
std::vector<Curve> laneCurves(ui::ReviewLanes* lanes)
{
    std::vector<Curve> curves;
    QCustomPlot* plot = lanes->plot();
    for (int k = 0; k < plot->axisRectCount(); ++k) {
        Curve curve;
        const QCPGraph* first = plot->axisRect(k)->graphs().value(0);
        if (first)
            for (const QCPGraphData& d : *first->data())
                curve.emplace_back(d.key, d.value);
        curves.push_back(curve);
    }
    return curves;
}

// Waits for the frame the lanes draw after a change, and for its replot.
bool drawn(ui::ReviewLanes* lanes)
{
    bool replotted = false;
    const QMetaObject::Connection c =
        QObject::connect(lanes->plot(), &QCustomPlot::afterReplot, [&] { replotted = true; });
    const bool ok = waitFor([&] { return !lanes->drawPending() && replotted; });
    QObject::disconnect(c);
    return ok;
}

QStringList timeLabels(ui::ReviewLanes* lanes)
{
    QCustomPlot* plot = lanes->plot();
    return plot->axisRect(plot->axisRectCount() - 1)->axis(QCPAxis::atBottom)->tickVectorLabels();
}

// a.csv, and b.csv five seconds later, both with every column.
struct LanesWindow {
    QTemporaryDir dir;
    testing_fakes::FakeDialogs dialogs;
    std::unique_ptr<ui::ReviewWindow> window;

    explicit LanesWindow(const QByteArray& first = lines(kStart))
    {
        testing_support::storeBytes(path("a.csv"), first);
        testing_support::storeBytes(path("b.csv"), lines(kStart.addSecs(5)));
        window = std::make_unique<ui::ReviewWindow>(path("a.csv"), dialogs);
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->cyclePanel()->setUnits(kDegrees);
        window->show();
    }
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    template <typename T> T* child(const char* name)
    {
        return window->findChild<T*>(QString::fromLatin1(name));
    }
    bool load()
    {
        auto* load = child<QPushButton>("Review_Load");
        if (!waitFor([&] { return load->isEnabled(); }))
            return false;
        load->click();
        return waitFor([&] { return window->recording() != nullptr; }) && drawn(window->lanes());
    }
    bool compare()
    {
        bool finished = false;
        QObject::connect(window->compare(), &ui::ReviewCompare::loadFinished,
                         [&] { finished = true; });
        window->compare()->open(path("b.csv"));
        return waitFor([&] { return finished; }) && window->compare()->second() != nullptr;
    }
};

} // namespace

// Every change of the units, a comparison and its alignment redraw the lanes
// at their width: the torque, position and speed lanes hold what they held,
// the power lane the same curve scaled to the new units, and the time axis
// keeps its labels.
TEST(ReviewLanes, HoldTheSameCurvesAfterAChange)
{
    struct Change {
        const char* name;
        std::function<bool(LanesWindow&)> make;
        double powerScale; // the power lane's values after the change, per value before
    };
    auto unit = [](const char* box, int index) {
        return [box, index](LanesWindow& w) {
            w.child<QComboBox>(box)->setCurrentIndex(index);
            return true;
        };
    };
    const Change changes[] = {
        {"power in kW", unit("Review_PowerUnit", 1), 0.001},
        {"position in revolutions", unit("Review_PositionUnit", 1), 360},
        {"speed per minute", unit("Review_SpeedUnit", 1), 1.0 / 60},
        {"torque in Ncm", unit("Review_TorqueUnit", 1), 0.01},
        {"compared with another file", [](LanesWindow& w) { return w.compare(); }, 1},
        {"comparison aligned by clock",
         [](LanesWindow& w) {
             if (!w.compare() || !drawn(w.window->lanes()))
                 return false;
             w.child<QComboBox>("Review_CompareAlign")->setCurrentIndex(1);
             return true;
         },
         1},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        LanesWindow w;
        ASSERT_TRUE(w.load());
        ui::ReviewLanes* lanes = w.window->lanes();
        ASSERT_EQ(lanes->laneTitles().size(), 4);
        const std::vector<Curve> before = laneCurves(lanes);
        const QStringList labels = timeLabels(lanes);
        // Drawn at the lane's width: about two values a pixel, not a handful.
        const int width = lanes->plot()->axisRect(0)->width();
        ASSERT_GT(width, 200);
        ASSERT_GT(before[0].size(), std::size_t(width));
        ASSERT_FALSE(labels.isEmpty());

        ASSERT_TRUE(change.make(w));
        ASSERT_TRUE(drawn(lanes));
        const std::vector<Curve> after = laneCurves(lanes);
        ASSERT_EQ(after.size(), before.size());
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(after[std::size_t(k)], before[std::size_t(k)]) << "lane " << k;
        const Curve& power = after[3];
        EXPECT_EQ(power.size(), before[3].size());
        for (std::size_t i = 0; i < std::min(power.size(), before[3].size()); ++i) {
            const auto [t, v] = before[3][i];
            EXPECT_EQ(power[i].first, t);
            if (std::isnan(v))
                EXPECT_TRUE(std::isnan(power[i].second));
            else
                EXPECT_NEAR(power[i].second, v * change.powerScale,
                            1e-6 * std::abs(v * change.powerScale))
                    << "point " << i;
        }
        EXPECT_EQ(timeLabels(lanes), labels);
    }
}

// Each lane keeps a scale after a zoom, in the window and in a saved image:
// more than one value tick, labels that read as the numbers they stand at,
// inside the values drawn.
TEST(ReviewLanes, KeepTheirScaleAfterAZoom)
{
    LanesWindow w;
    ASSERT_TRUE(w.load());
    ui::ReviewLanes* lanes = w.window->lanes();
    QCustomPlot* plot = lanes->plot();
    ASSERT_EQ(plot->axisRectCount(), 4);
    struct Zoom {
        const char* name;
        std::size_t from, to; // points
    };
    const Zoom zooms[] = {
        {"a tenth", 1000, 1300},
        {"a few points", 1500, 1504},
        // Positions 305 to 325: no round step puts two ticks in a short lane.
        {"around a zero of the torque", 305, 325},
    };
    for (const Zoom& z : zooms) {
        SCOPED_TRACE(z.name);
        const core::Recording* r = w.window->recording();
        ASSERT_NE(r, nullptr);
        plot->axisRect(0)->axis(QCPAxis::atBottom)->setRange(r->timeAt(z.from), r->timeAt(z.to));
        ASSERT_TRUE(drawn(lanes));
        for (int lane = 0; lane < 4; ++lane) {
            SCOPED_TRACE(lanes->laneTitles().at(lane).toStdString());
            QCPAxis* y = plot->axisRect(lane)->axis(QCPAxis::atLeft);
            const QVector<double> ticks = y->tickVector();
            const QVector<QString> labels = y->tickVectorLabels();
            ASSERT_GT(ticks.size(), 1) << "scale " << y->range().lower << " to " << y->range().upper
                                       << ", lane " << plot->axisRect(lane)->height() << " px";
            ASSERT_EQ(labels.size(), ticks.size());
            for (int i = 0; i < ticks.size(); ++i) {
                EXPECT_TRUE(y->range().contains(ticks[i]));
                bool ok = false;
                const double v = QLocale().toDouble(labels[i], &ok);
                EXPECT_TRUE(ok) << labels[i].toStdString();
                EXPECT_NEAR(v, ticks[i], 1e-6 * std::max(1.0, std::abs(ticks[i])))
                    << labels[i].toStdString();
            }
        }
    }
}

// Pixels of about `colour` inside `area` of what the plot shows.
int pixelsOf(QCustomPlot* plot, const QRect& area, const QColor& colour)
{
    const QImage image = plot->toPixmap().toImage();
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                    std::abs(c.blue() - colour.blue()) <
                60)
                ++n;
        }
    return n;
}

// Power that does not change (a meter at standstill, one line, a steady load)
// still has a lane to be drawn in: its values inside the lane's scale, and
// the lane drawn.
TEST(ReviewLanes, DrawALevelRunAndALonePoint)
{
    struct Case {
        const char* name;
        int lines;
        float torque, speed;
    };
    const Case cases[] = {
        {"standing still", 200, 12.5f, 0},
        {"one line", 1, 12.5f, 4},
        {"steady power", 200, 2, 3000},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        QString text;
        for (int i = 0; i < k.lines; ++i) {
            const QDateTime t = kStart.addMSecs(qint64(i) * 10);
            core::appendMeasurementLine(text, allColumns(), t.date(), t.time(), i + 1, k.torque,
                                        float(i), k.speed, 2, 1, QLatin1Char(','));
        }
        LanesWindow w(text.toLatin1());
        ASSERT_TRUE(w.load());
        ui::ReviewLanes* lanes = w.window->lanes();
        ASSERT_EQ(lanes->laneTitles().size(), 4);
        QCustomPlot* plot = lanes->plot();
        for (int lane = 0; lane < 4; ++lane) {
            SCOPED_TRACE(lanes->laneTitles().at(lane).toStdString());
            QCPAxisRect* rect = plot->axisRect(lane);
            const QCPRange scale = rect->axis(QCPAxis::atLeft)->range();
            const QCPGraph* graph = rect->graphs().value(0);
            ASSERT_NE(graph, nullptr);
            ASSERT_FALSE(graph->data()->isEmpty());
            bool found = false;
            const QCPRange values = graph->getValueRange(found);
            ASSERT_TRUE(found);
            EXPECT_GT(values.lower, scale.lower);
            EXPECT_LT(values.upper, scale.upper);
            EXPECT_GT(pixelsOf(plot, rect->rect(), graph->pen().color()), 0);
        }
    }
}

// `n` points numbered 1.., torque 1 and speed `speed` throughout.
std::unique_ptr<core::Recording> steadyRecording(std::size_t n, float speed)
{
    auto r = std::make_unique<core::Recording>(core::Recording::Axis::Number);
    const float values[3] = {1, 0, speed};
    for (std::size_t i = 0; i < n; ++i)
        r->appendLine(int64_t(i + 1), values, int64_t(i) * 10);
    return r;
}

// The power of a long recording is drawn from per-block ranges taken at its
// first frame; another recording, first or compared, has ranges of its own.
TEST(ReviewLanes, TakeThePowerRangesOfTheRecordingShown)
{
    // Enough points for whole blocks in every pixel column.
    constexpr std::size_t kPoints = 200000;
    const double perDegree = 3.14159265358979323846 / 180;
    for (const bool compared : {false, true}) {
        SCOPED_TRACE(compared ? "compared" : "first");
        ui::ReviewLanes lanes;
        lanes.resize(600, 500);
        lanes.show();
        lanes.setUnits(kDegrees);
        lanes.setTimeRange(1, double(kPoints));
        const auto shown = steadyRecording(kPoints, 1);
        lanes.setRecording(shown.get(), allColumns(), {});
        std::unique_ptr<core::Recording> before = steadyRecording(kPoints, 10);
        const std::unique_ptr<core::Recording> after = steadyRecording(kPoints, 1000);
        if (compared)
            lanes.setOverlay(before.get(), allColumns(), 0);
        else
            lanes.setRecording(before.get(), allColumns(), {});
        ASSERT_TRUE(drawn(&lanes));
        if (compared)
            lanes.setOverlay(after.get(), allColumns(), 0);
        else
            lanes.setRecording(after.get(), allColumns(), {});
        before.reset();
        ASSERT_TRUE(drawn(&lanes));
        QCPAxisRect* power = lanes.plot()->axisRect(3);
        ASSERT_EQ(lanes.laneTitles().value(3), QStringLiteral("Power [W]"));
        const QCPGraph* graph = power->graphs().value(compared ? 1 : 0);
        ASSERT_NE(graph, nullptr);
        bool found = false;
        const QCPRange values = graph->getValueRange(found);
        ASSERT_TRUE(found);
        EXPECT_FLOAT_EQ(float(values.lower), float(1000 * perDegree));
        EXPECT_FLOAT_EQ(float(values.upper), float(1000 * perDegree));
    }
}
