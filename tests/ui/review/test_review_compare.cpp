#include "core/analysis/recording.h"
#include "core/files/measurement_file.h"
#include "ui/review/review_compare.h"
#include "ui/review/review_lanes.h"
#include "ui/review/review_window.h"
#include "ui/review/stats_table.h"
#include "ui/widgets/chart_view.h"

#include "support/columns.h"
#include "support/fakes.h"
#include "support/file_bytes.h"
#include "support/wait.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <cmath>
#include <memory>
#include <utility>

namespace
{

using testing_fakes::FakeDialogs;
using testing_support::waitFor;

constexpr int kLines = 1000;

// Lines 10 ms apart from `start`; torque i / 2, position `position0` + i, speed 1.
QByteArray lines(const QDateTime& start, const core::MeasurementColumns& c, float position0,
                 QChar sep)
{
    QString text;
    for (int i = 0; i < kLines; ++i) {
        const QDateTime t = start.addMSecs(qint64(i) * 10);
        core::appendMeasurementLine(text, c, t.date(), t.time(), i + 1, float(i) / 2,
                                    position0 + float(i), 1, 1, 0, sep);
    }
    return text.toLatin1();
}

using testing_support::allColumns;

// The first file: 14:00:00 on, every column, "," before the decimals. The
// second (b.csv): five seconds later, no speed column, "." before the decimals.
struct Compare {
    QTemporaryDir dir;
    FakeDialogs dialogs;
    std::unique_ptr<ui::ReviewWindow> window;
    ui::ReviewCompare* compare = nullptr;
    bool finished = false;

    Compare()
    {
        const QDateTime start(QDate(2025, 5, 20), QTime(14, 0));
        write("a.csv", lines(start, allColumns(), 0, QLatin1Char(',')));
        core::MeasurementColumns second = allColumns();
        second.speed = false;
        write("b.csv", lines(start.addSecs(5), second, 5000, QLatin1Char('.')));
        window = std::make_unique<ui::ReviewWindow>(path("a.csv"), dialogs);
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->show();
        compare = window->compare();
        QObject::connect(compare, &ui::ReviewCompare::loadFinished, [this] { finished = true; });
    }
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    void write(const char* name, const QByteArray& bytes) const
    {
        testing_support::storeBytes(path(name), bytes);
    }
    template <typename T> T* child(const char* name)
    {
        return window->findChild<T*>(QString::fromLatin1(name));
    }
    bool loadFirst()
    {
        auto* load = child<QPushButton>("Review_Load");
        if (!waitFor([&] { return load->isEnabled(); }))
            return false;
        load->click();
        return waitFor([&] { return window->recording() != nullptr; });
    }
    bool open(const char* name)
    {
        finished = false;
        compare->open(path(name));
        return waitFor([&] { return finished; });
    }
    const core::Recording& first() const { return *window->recording(); }
    ui::StatsTable* stats() { return child<ui::StatsTable>("Review_Stats"); }
    QString stat(int series, int file, int column)
    {
        return stats()->item(stats()->rowOf(series, file), column)->text();
    }
    QString note() { return child<QLabel>("Review_CompareNote")->text(); }
};

// The second recording's graphs in a plot, by name or by lane.
std::vector<QCPGraph*> comparedGraphs(QCustomPlot* plot)
{
    std::vector<QCPGraph*> graphs;
    for (int i = 0; i < plot->graphCount(); ++i)
        if (plot->graph(i)->layer()->name() == QLatin1String("compare"))
            graphs.push_back(plot->graph(i));
    return graphs;
}

double firstKey(const QCPGraph* g)
{
    return g->data()->isEmpty() ? std::nan("") : g->data()->constBegin()->key;
}

QString number(double v)
{
    return QLocale().toString(v, 'g', 7);
}

} // namespace

// At their starts the second is drawn from the first's start; by clock five
// seconds later, where it was recorded. Its statistics follow the visible
// span under either alignment: the points of b.csv 100..199 (torque 50 ..
// 99.5) are in view over a's 100..199 at their starts, over a's 600..699 by
// clock. The "." of b.csv reads as the "," of a.csv does.
TEST(ReviewCompare, AlignedAtTheStartsOrByClockWithStatisticsOfTheVisibleSpan)
{
    Compare c;
    ASSERT_TRUE(c.loadFirst());
    ASSERT_TRUE(c.open("b.csv"));
    ASSERT_NE(c.compare->second(), nullptr) << c.note().toStdString();
    // Date, Time, No. and two values read as torque and position or as
    // torque and speed: said, and the user corrects it.
    EXPECT_TRUE(c.note().contains(QLatin1String("would read with other columns too")))
        << c.note().toStdString();
    c.child<QCheckBox>("Review_CompareSpeed")->setChecked(false);
    c.child<QCheckBox>("Review_ComparePosition")->setChecked(true);
    c.finished = false;
    c.child<QPushButton>("Review_CompareReread")->click();
    ASSERT_TRUE(waitFor([&] { return c.finished; }));
    EXPECT_TRUE(c.note().contains(QLatin1String("b.csv has no Speed column")))
        << c.note().toStdString();
    EXPECT_TRUE(c.note().contains(QLatin1String("both are read"))) << c.note().toStdString();
    const core::Recording& a = c.first();
    const struct {
        const char* name;
        int alignment;
        std::size_t drawnFrom; // the point of a.csv where b.csv starts
    } cases[] = {{"at their starts", 0, 0}, {"by clock", 1, 500}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        c.child<QComboBox>("Review_CompareAlign")->setCurrentIndex(k.alignment);
        EXPECT_DOUBLE_EQ(c.compare->offset(),
                         a.timeAt(k.drawnFrom) - c.compare->second()->timeAt(0));

        ui::ChartView* chart = c.window->chart();
        chart->unzoom();
        chart->refreshNow();
        const std::vector<QCPGraph*> drawn = comparedGraphs(chart->plot());
        ASSERT_EQ(drawn.size(), 3u);
        EXPECT_NEAR(firstKey(drawn[0]), a.timeAt(k.drawnFrom), 1e-6);
        EXPECT_FALSE(drawn[2]->visible()) << "b.csv has no speed";
        c.window->lanes()->refreshNow();
        const std::vector<QCPGraph*> lanes = comparedGraphs(c.window->lanes()->plot());
        ASSERT_FALSE(lanes.empty());
        EXPECT_NEAR(firstKey(lanes[0]), a.timeAt(k.drawnFrom), 1e-6);

        chart->plot()->xAxis->setRange(a.timeAt(k.drawnFrom + 100), a.timeAt(k.drawnFrom + 199));
        ASSERT_TRUE(waitFor([&] { return c.stat(0, 1, 5) == QLocale().toString(100); }))
            << c.stat(0, 1, 5).toStdString();
        EXPECT_EQ(c.stat(0, 1, 0), number(50));
        EXPECT_EQ(c.stat(0, 1, 1), number(99.5));
        EXPECT_EQ(c.stat(0, 1, 2), number(74.75));
        EXPECT_EQ(c.stat(1, 1, 0), number(5100));
        EXPECT_EQ(c.stat(1, 1, 1), number(5199));
        EXPECT_EQ(c.stat(2, 1, 0), QStringLiteral("not in b.csv"));
        // The first's own figures stay beside them.
        EXPECT_EQ(c.stat(1, 0, 0), number(double(k.drawnFrom + 100)));
        // The readout gives b.csv's point under the pointer beside a.csv's.
        const QString readout = c.compare->readoutAt(a.timeAt(k.drawnFrom + 100));
        EXPECT_EQ(readout.trimmed(),
                  QStringLiteral("b.csv:   Torque %1   Position %2").arg(number(50), number(5100)));
        EXPECT_TRUE(c.compare->readoutAt(a.timeAt(0) - 60).isEmpty());
        const QString power = c.child<QLabel>("Review_ComparePower")->text();
        EXPECT_TRUE(power.startsWith(QLatin1String("b.csv: "))) << power.toStdString();
    }
}

// A second file that cannot be compared leaves the first and the comparison
// already shown as they were, and says why.
TEST(ReviewCompare, AFileThatFailsLeavesTheWindowAsItWas)
{
    Compare c;
    ASSERT_TRUE(c.loadFirst());
    ASSERT_TRUE(c.open("b.csv"));
    const core::Recording* first = c.window->recording();
    const core::Recording* second = c.compare->second();
    ASSERT_NE(second, nullptr);
    c.write("zip.csv", QByteArray("PK\x03\x04\x14\0\0\0\x08\0", 10));
    c.write("numbered.csv", "1;5,5;\r\n2;6,5;\r\n3;7,5;\r\n4;8,5;\r\n");
    core::MeasurementColumns undated = allColumns();
    undated.date = false;
    c.write("undated.csv",
            lines(QDateTime(QDate(2025, 5, 20), QTime(14, 0)), undated, 0, QLatin1Char(',')));
    const struct {
        const char* file;
        const char* says;
    } cases[] = {{"zip.csv", "not a measurement file"},
                 {"missing.csv", "Cannot review"},
                 {"numbered.csv", "cannot share a time axis"}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.file);
        ASSERT_TRUE(c.open(k.file));
        EXPECT_TRUE(c.note().contains(QLatin1String(k.says))) << c.note().toStdString();
        EXPECT_EQ(c.window->recording(), first);
        EXPECT_EQ(c.compare->second(), second);
        EXPECT_EQ(c.stats()->rowCount(), 6);
        EXPECT_TRUE(c.child<QPushButton>("Review_CompareOpen")->isEnabled());
    }
    // Loads, but by clock it cannot be lined up with a dated file: said, and not offered.
    ASSERT_TRUE(c.open("undated.csv"));
    ASSERT_NE(c.compare->second(), second);
    EXPECT_TRUE(c.note().contains(QLatin1String("undated.csv has no date column")))
        << c.note().toStdString();
    c.compare->setAlignment(core::Alignment::Clock);
    EXPECT_EQ(c.child<QComboBox>("Review_CompareAlign")->currentIndex(), 0);
}

// Removing the comparison takes its graphs, rows and power line away.
TEST(ReviewCompare, RemovingTheComparisonLeavesTheFirstAlone)
{
    Compare c;
    ASSERT_TRUE(c.loadFirst());
    c.dialogs.openAnswers.push_back(c.path("b.csv"));
    c.child<QPushButton>("Review_CompareOpen")->click();
    ASSERT_TRUE(waitFor([&] { return c.finished; }));
    ASSERT_NE(c.compare->second(), nullptr);
    ui::ChartView* chart = c.window->chart();
    chart->refreshNow();
    c.window->lanes()->refreshNow();
    EXPECT_GT(chart->overlayPointCount(0), 0);
    EXPECT_GT(c.window->lanes()->overlayPointCount(0), 0);
    EXPECT_EQ(c.child<QLabel>("Chart1CompareLegend")->text(), QStringLiteral("b.csv"));

    c.child<QPushButton>("Review_CompareRemove")->click();
    chart->refreshNow();
    c.window->lanes()->refreshNow();
    EXPECT_EQ(c.compare->second(), nullptr);
    EXPECT_EQ(chart->overlayPointCount(0), 0);
    EXPECT_EQ(c.window->lanes()->overlayPointCount(0), 0);
    EXPECT_TRUE(comparedGraphs(c.window->lanes()->plot()).empty());
    EXPECT_EQ(c.stats()->rowCount(), 3);
    EXPECT_EQ(c.stats()->verticalHeaderItem(0)->text(), QStringLiteral("Torque"));
    EXPECT_EQ(c.stat(1, 0, 5), QLocale().toString(kLines));
    EXPECT_FALSE(c.child<QLabel>("Review_ComparePower")->isVisible());
    EXPECT_FALSE(c.child<QLabel>("Chart1CompareLegend")->isVisible());
}

// A compared file whose first line names its columns in an order of its own
// is read in that order: its torque is not taken from its speed column.
TEST(ReviewCompare, ColumnsNamedInTheComparedFilesFirstLineAreRead)
{
    Compare c;
    // The program's own lines (date, time, No., torque, position, speed),
    // their last three fields turned round.
    QByteArray text = "Date;Time;No.;Speed;Position;Torque;\r\n";
    const QByteArray own =
        lines(QDateTime(QDate(2025, 5, 20), QTime(14, 0, 5)), allColumns(), 5000, QLatin1Char('.'));
    for (const QByteArray& line : own.split('\n')) {
        QList<QByteArray> f = line.trimmed().split(';'); // ends in an empty field
        if (f.size() < 5)
            continue;
        const qsizetype n = f.size();
        std::swap(f[n - 4], f[n - 2]);
        text += f.join(';') + "\r\n";
    }
    c.write("h.csv", text);
    ASSERT_TRUE(c.loadFirst());
    ASSERT_TRUE(c.open("h.csv"));
    const core::Recording* second = c.compare->second();
    ASSERT_NE(second, nullptr) << c.note().toStdString();
    ASSERT_EQ(second->size(), std::size_t(kLines));
    // Torque, position, speed: the recording's own series order.
    EXPECT_FLOAT_EQ(second->valueAt(0, 10), 5.0f);
    EXPECT_FLOAT_EQ(second->valueAt(1, 10), 5010.0f);
    EXPECT_FLOAT_EQ(second->valueAt(2, 10), 1.0f);
}
