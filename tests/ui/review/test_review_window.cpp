/*
 * Drives the review window through child widgets found by object name, and reads the results back
 * from labels, table cells and the plots. Many tests go through a helper that writes bytes to a
 * temporary file and opens a window on it; those about opening from the main window build a TForm1
 * with its own options path and queue the answers to its file dialog. Inspection, loading and
 * statistics finish in the event loop, so a test waits for a visible effect before its next step.
 * The order is fixed: inspection ends, columns are corrected if need be, the file is loaded, and
 * only then is there a recording to measure against.
 */
#include "core/analysis/channel_units.h"
#include "core/analysis/recording.h"
#include "core/files/measurement_file.h"
#include "core/files/options_file.h"
#include "core/meter/protocol.h"
#include "hid/null_device.h"
#include "ui/main/form1.h"
#include "ui/review/cycle_panel.h"
#include "ui/review/review_lanes.h"
#include "ui/review/review_window.h"
#include "ui/widgets/chart_view.h"

#include "support/env_scope.h"
#include "support/fakes.h"
#include "support/file_bytes.h"
#include "support/wait.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <cmath>
#include <memory>

#include <sys/stat.h>

namespace
{

using testing_fakes::FakeDialogs;
using testing_support::waitFor;

// 3000 lines at "100 / sec" with every column, "," decimals, one malformed line.
QByteArray recordedLines()
{
    core::MeasurementColumns c;
    c.date = c.time = c.number = c.torque = c.position = c.speed = true;
    QString text;
    const QDateTime start(QDate(2025, 5, 20), QTime(14, 0));
    for (int i = 0; i < 3000; ++i) {
        const QDateTime t = start.addMSecs(qint64(i) * 10);
        // Position is the point's index and speed is minus twice that, so the figures of a range
        // follow from its ends: points 1000 to 1999 have positions 1000 to 1999 with a mean of
        // 1499.5. The written number is one more than the index.
        core::appendMeasurementLine(text, c, t.date(), t.time(), i + 1,
                                    float(50 * std::sin(i * 0.01)), float(i), float(-2 * i), 2, 1,
                                    QLatin1Char(','));
        if (i == 99)
            text += QStringLiteral("14:00:01;oops\r\n");
    }
    return text.toLatin1();
}

// A review window open on a file of the given bytes. Members are destroyed in reverse order, so
// the window goes before the dialogs it was given and before the directory that holds its file.
struct Review {
    QTemporaryDir dir;
    FakeDialogs dialogs;
    QString path;
    std::unique_ptr<ui::ReviewWindow> window;

    explicit Review(const QByteArray& bytes)
    {
        path = dir.filePath(QStringLiteral("run.csv"));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        // Closing flushes the bytes to disk; the window is built on the path next and must find
        // the whole file there.
        f.close();
        window = std::make_unique<ui::ReviewWindow>(path, dialogs);
        // The unique_ptr owns the window. Were it also to delete itself on close, it would be
        // deleted twice.
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        QObject::connect(window.get(), &ui::ReviewWindow::inspected, [this] { judged = true; });
        window->show();
    }
    // Set by the signal and not reset, so a wait that starts after the signal still succeeds. The
    // initializer runs before the constructor's body, hence before the connection that sets it.
    bool judged = false;
    // Gives null when no child of that type has the name. The callers use the result at once, so a
    // renamed widget shows up as a crash and not as a failed expectation.
    template <typename T> T* child(const char* name)
    {
        return window->findChild<T*>(QString::fromLatin1(name));
    }
    bool inspected()
    {
        return waitFor([&] { return judged; });
    }
    // Call it after inspected(): clicking a disabled button does nothing, and the wait would then
    // run out. The recording pointer turning non-null marks the end of the load.
    bool load()
    {
        child<QPushButton>("Review_Load")->click();
        return waitFor([&] { return window->recording() != nullptr; });
    }
    // The row is the series: 0 torque, 1 position, 2 speed. Of the columns read here, 0 is the
    // smallest value, 1 the largest, 2 the mean, 4 the largest less the smallest and 5 the number
    // of points. The text is formatted for the locale, so expected values are formatted the same
    // way.
    QString stat(int series, int column)
    {
        return child<QTableWidget>("Review_Stats")->item(series, column)->text();
    }
};

} // namespace

TEST(ReviewWindow, OpensFromTheChartPageAndLoadsWithTheFoundColumns)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("run.csv"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(recordedLines());
    }
    FakeDialogs dialogs;
    ui::AppContext ctx;
    ctx.dialogs = &dialogs;
    ctx.configPath = dir.filePath(QStringLiteral("config.ini"));
    TForm1 form(ctx);
    // Both answers are queued before the clicks, one for each opening, because the file dialog
    // asks for its answer while the click is being handled.
    dialogs.openAnswers.push_back(path);
    dialogs.openAnswers.push_back(path);
    form.Btn_OpenRecording->click();
    form.Btn_OpenRecording->click();
    // Non-modal, one window per opening.
    QList<ui::ReviewWindow*> windows = form.findChildren<ui::ReviewWindow*>();
    ASSERT_EQ(windows.size(), 2);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    ui::ReviewWindow* w = windows.first();
    ASSERT_TRUE(waitFor(
        [&] { return w->findChild<QPushButton*>(QStringLiteral("Review_Load"))->isEnabled(); }));
    // There is no options file, so the default recording columns apply, and those lack torque and
    // speed. That these two are ticked as well shows that the lines of the file were looked at.
    for (const char* name : {"Review_Date", "Review_Time", "Review_Number", "Review_Torque",
                             "Review_Position", "Review_Speed"})
        EXPECT_TRUE(w->findChild<QCheckBox*>(QString::fromLatin1(name))->isChecked()) << name;
    w->startLoad();
    ASSERT_TRUE(waitFor([&] { return w->recording() != nullptr; }));
    const QString info = w->findChild<QLabel*>(QStringLiteral("Review_Info"))->text();
    EXPECT_TRUE(info.contains(QLatin1String("1 malformed line skipped, the first at line 101")))
        << info.toStdString();
    // The malformed line is counted in the text above but adds no point, so the count is that of
    // the good lines alone.
    EXPECT_EQ(w->recording()->lineCount(), 3000u);
    // The windows are children of the form. Deleting one takes it off the form's list of children,
    // so the form does not delete it again, and the loop runs over a separate list of pointers.
    // After it, w dangles.
    for (ui::ReviewWindow* x : windows)
        delete x;
}

// Zooming changes the statistics to those of the visible points; export
// writes the source lines of that range, the image is a PNG.
TEST(ReviewWindow, StatisticsAndExportFollowTheVisibleRange)
{
    Review r(recordedLines());
    ASSERT_TRUE(r.inspected());
    ASSERT_TRUE(r.load());
    const core::Recording& rec = *r.window->recording();
    EXPECT_EQ(r.stat(1, 5), QLocale().toString(3000));
    EXPECT_EQ(r.stat(1, 0), QLocale().toString(0.0, 'g', 7));
    EXPECT_EQ(r.stat(1, 1), QLocale().toString(2999.0, 'g', 7));

    // Points 1000 .. 1999 (times 14:00:10.00 .. 14:00:19.99).
    ui::ChartView* chart = r.window->chart();
    // Both ends belong to the range, so 1000 to 1999 is 1000 points. The table is refilled later,
    // not within this call, which is why the count is waited for before the other cells are read.
    chart->plot()->xAxis->setRange(rec.timeAt(1000), rec.timeAt(1999));
    ASSERT_TRUE(waitFor([&] { return r.stat(1, 5) == QLocale().toString(1000); }));
    EXPECT_EQ(r.stat(1, 0), QLocale().toString(1000.0, 'g', 7));
    EXPECT_EQ(r.stat(1, 1), QLocale().toString(1999.0, 'g', 7));
    EXPECT_EQ(r.stat(1, 2), QLocale().toString(1499.5, 'g', 7));
    // Speed runs from -2000 at point 1000 to -3998 at point 1999, a spread of 1998.
    EXPECT_EQ(r.stat(2, 4), QLocale().toString(1998.0, 'g', 7));

    // Given without an extension on purpose: the file is looked for below with .csv added. The
    // image further down is given its extension in full.
    const QString exported = r.dir.filePath(QStringLiteral("part"));
    r.dialogs.saveAnswers.push_back(exported);
    r.child<QPushButton>("Review_Export")->click();
    QFile f(exported + QStringLiteral(".csv"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Splitting at the line feed leaves the carriage return on each piece, so 1000 pieces joined
    // again, plus one closing line feed, are the exact bytes of the source. Index 1001 is point
    // 1000 and index 2000 is point 1999.
    const QList<QByteArray> source = recordedLines().split('\n');
    // Source line 1000 is point 999: the malformed line 100 comes before.
    EXPECT_EQ(f.readAll(), source.mid(1001, 1000).join('\n') + '\n');

    const QString image = r.dir.filePath(QStringLiteral("view.png"));
    r.dialogs.saveAnswers.push_back(image);
    r.child<QPushButton>("Review_SaveImage")->click();
    // A null image means that the file is missing or cannot be decoded. Nothing is waited for, so
    // the click has to have written it by the time it returns.
    EXPECT_FALSE(QImage(image).isNull());

    r.child<QPushButton>("Review_Unzoom")->click();
    ASSERT_TRUE(waitFor([&] { return r.stat(1, 5) == QLocale().toString(3000); }));
}

// The readout names the point under the pointer: after a zoom or pan it is
// another point, though the mouse did not move. In lanes it gives each lane's
// value in the lane's unit.
TEST(ReviewWindow, ReadoutFollowsAZoomOrPanWithoutAMouseMove)
{
    for (bool lanes : {false, true}) {
        SCOPED_TRACE(lanes ? "lanes" : "shared axis");
        // A fresh window for each display, so that neither a zoom nor a readout carries over from
        // the other.
        Review r(recordedLines());
        ASSERT_TRUE(r.inspected());
        ASSERT_TRUE(r.load());
        r.child<QCheckBox>("Review_ShowLanes")->setChecked(lanes);
        QCustomPlot* plot = lanes ? r.window->lanes()->plot() : r.window->chart()->plot();
        // Switching displays lays the plot out later. Before that its rectangle may still be tiny,
        // and the centre taken below would not be the centre of what is shown.
        ASSERT_TRUE(waitFor([&] { return plot->axisRect()->rect().width() > 100; }));
        QCPAxis* time = plot->axisRect()->axis(QCPAxis::atBottom);
        auto* readout = r.child<QLabel>("Review_Readout");
        // Taken once and kept in pixels. The ranges change beneath it, so the point it lies on is
        // the middle of whatever range is set.
        const QPoint at = plot->axisRect()->rect().center();
        // The event is sent, not posted, so it has been handled when the text is read.
        auto move = [&] {
            QMouseEvent e(QEvent::MouseMove, QPointF(at), QPointF(plot->mapToGlobal(at)),
                          Qt::NoButton, Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(plot, &e);
            return readout->text();
        };
        const QString before = move();
        ASSERT_FALSE(before.trimmed().isEmpty());
        if (lanes) {
            for (const QString& title : r.window->lanes()->laneTitles())
                EXPECT_TRUE(before.contains(title + QLatin1Char(' '))) << before.toStdString();
        }
        const core::Recording& rec = *r.window->recording();
        struct Change {
            const char* name;
            double lo, hi;
        };
        // The pointer starts near point 1500, the middle of the whole file; the zoom puts it near
        // 1100 and the pan near 2100. Three different points make three different texts.
        const Change changes[] = {{"zoom", rec.timeAt(1000), rec.timeAt(1200)},
                                  {"pan", rec.timeAt(2000), rec.timeAt(2200)}};
        QString last = before;
        for (const Change& c : changes) {
            SCOPED_TRACE(c.name);
            // The readout is read straight after this with no wait, so it has to be updated within
            // the call, from the axis's change of range.
            time->setRange(c.lo, c.hi);
            const QString shown = readout->text();
            EXPECT_NE(shown, last);
            EXPECT_EQ(shown, move()) << "as a mouse move there shows it";
            // Position counts the lines: the point in the middle of the range.
            const QString position = QLocale().toString(
                double(rec.valueAt(1, rec.lowerBound((c.lo + c.hi) / 2))), 'g', 7);
            // The first form is that of the lanes, where the title ends in the unit in brackets;
            // the second is that of the shared axis, where the bare name comes before the value.
            EXPECT_TRUE(shown.contains(QStringLiteral("] ") + position) ||
                        shown.contains(QStringLiteral("Position ") + position))
                << shown.toStdString();
            last = shown;
        }
        // Once the pointer has left, a change shows nothing.
        QEvent leave(QEvent::Leave);
        // Leaving is sent before the range moves, so an update that still used the last pointer
        // position would fill the label again. The blank label holds one space and is not an empty
        // string.
        QCoreApplication::sendEvent(plot, &leave);
        time->setRange(rec.timeAt(0), rec.timeAt(100));
        EXPECT_EQ(readout->text(), QStringLiteral(" "));
    }
}

TEST(ReviewWindow, ColumnsCanBeCorrectedBeforeTheLoad)
{
    // Two bare values per line: read as torque and speed unless the user says otherwise.
    Review r("5;7;\r\n6;8;\r\n4;9;\r\n");
    ASSERT_TRUE(r.inspected());
    EXPECT_TRUE(r.child<QCheckBox>("Review_Speed")->isChecked());
    // Taking one column off and putting another on keeps the number of columns at two, which is
    // what the lines hold.
    r.child<QCheckBox>("Review_Speed")->setChecked(false);
    r.child<QCheckBox>("Review_Position")->setChecked(true);
    ASSERT_TRUE(r.load());
    // Series 1 at point 2 is the second value of the third line, 9, now read as position. The
    // column given up reads as NaN, and its table cells show a dash, even the count.
    EXPECT_FLOAT_EQ(r.window->recording()->valueAt(1, 2), 9.0f);
    EXPECT_TRUE(std::isnan(r.window->recording()->valueAt(2, 2)));
    EXPECT_EQ(r.stat(2, 5), QStringLiteral("–"));
}

TEST(ReviewWindow, SaysWhenAFileIsNotAMeasurementFile)
{
    // The length is given because the bytes contain zeros: without it the array would end at the
    // first one, after five bytes.
    Review r(QByteArray("PK\x03\x04\x14\0\0\0\x08\0", 10));
    ASSERT_TRUE(r.inspected());
    EXPECT_TRUE(r.child<QLabel>("Review_Message")
                    ->text()
                    .contains(QLatin1String("not a measurement file")));
    // isVisible() is false for every child of a window that is not shown. The helper shows the
    // window, so here it does mean that the widget itself is hidden.
    EXPECT_FALSE(r.child<ui::ChartView>("Review_Chart")->isVisible());
    EXPECT_FALSE(r.child<QPushButton>("Review_Load")->isVisible());
}

// A file recorded with the default columns (Date, Time, No., Position), after
// lines recorded with no column ticked: opened from the main window, the
// columns offered are those ticked for recording, and the empty lines are
// neither a reason to refuse the file nor malformed.
TEST(ReviewWindow, OffersTheColumnsTickedForRecording)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("run.csv"));
    {
        core::MeasurementColumns c;
        c.date = c.time = c.number = c.position = true;
        QString text = QString(QStringLiteral("\r\n")).repeated(30);
        const QDateTime start(QDate(2025, 5, 20), QTime(14, 0));
        for (int i = 0; i < 200; ++i) {
            const QDateTime t = start.addMSecs(qint64(i) * 10);
            // Only the position is written as a value; the torque and speed arguments belong to
            // columns left out. One bare value per line could as well be torque, so the columns
            // ticked for recording have to settle it.
            core::appendMeasurementLine(text, c, t.date(), t.time(), i + 1, 0, float(i % 7), 0, 2,
                                        1, QLatin1Char(','));
        }
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.toLatin1());
    }
    FakeDialogs dialogs;
    ui::AppContext ctx;
    ctx.dialogs = &dialogs;
    ctx.configPath = dir.filePath(QStringLiteral("config.ini")); // none: the default columns
    TForm1 form(ctx);
    dialogs.openAnswers.push_back(path);
    form.Btn_OpenRecording->click();
    auto* w = form.findChild<ui::ReviewWindow*>();
    ASSERT_NE(w, nullptr);
    auto* load = w->findChild<QPushButton*>(QStringLiteral("Review_Load"));
    // Waits for the button and not for a signal, since the window was opened by the form. If the
    // file is refused, the window's own message explains the failure.
    ASSERT_TRUE(waitFor([&] { return load->isEnabled(); }))
        << w->findChild<QLabel*>(QStringLiteral("Review_Message"))->text().toStdString();
    EXPECT_TRUE(w->findChild<QCheckBox*>(QStringLiteral("Review_Position"))->isChecked());
    EXPECT_FALSE(w->findChild<QCheckBox*>(QStringLiteral("Review_Torque"))->isChecked());
    w->startLoad();
    ASSERT_TRUE(waitFor([&] { return w->recording() != nullptr; }));
    const QString info = w->findChild<QLabel*>(QStringLiteral("Review_Info"))->text();
    EXPECT_TRUE(info.contains(QLatin1String("30 empty lines"))) << info.toStdString();
    EXPECT_FALSE(info.contains(QLatin1String("malformed"))) << info.toStdString();
    EXPECT_EQ(w->recording()->lineCount(), 200u);
    delete w;
}

// Two sessions numbered 1..100 in one file: the "No." axis, the readout and
// the visible range give the numbers as written, not positions.
TEST(ReviewWindow, NumberAxisShowsTheNumbersAsWritten)
{
    QByteArray bytes;
    // Torque is 1,5 to 100,5 in the first session and 1001,5 to 1100,5 in the second, so a value
    // tells which of two equal numbers it belongs to.
    for (int session = 0; session < 2; ++session)
        for (int i = 1; i <= 100; ++i)
            bytes +=
                QByteArray::number(i) + ";" + QByteArray::number(session * 1000 + i) + ",5;\r\n";
    Review r(bytes);
    ASSERT_TRUE(r.inspected());
    ASSERT_TRUE(r.child<QCheckBox>("Review_Number")->isChecked());
    ASSERT_TRUE(r.load());
    r.child<QCheckBox>("Review_ShowLanes")->setChecked(false); // the shared axis
    const core::Recording& rec = *r.window->recording();
    ASSERT_EQ(rec.lineCount(), 200u);
    // The ends are the numbers written at the first and last points. By position, the end would
    // have been 200.
    EXPECT_EQ(r.child<QLabel>("Review_Range")->text(), QStringLiteral("Visible: 1 to 100"));

    // The point written as No. 74 of the second session.
    std::size_t i = 0;
    // Number 74 occurs twice, with torque 74.5 and 1074.5; the second condition picks the later
    // one. If there is none, the loop stops at size() and the assertion below keeps that index
    // from being used.
    while (i < rec.size() && !(rec.clockAt(i) == 74 && rec.valueAt(0, i) > 1000))
        ++i;
    ASSERT_LT(i, rec.size());
    QCustomPlot* plot = r.window->chart()->plot();
    // Replotting lays the chart out now, so the conversion from time to pixel uses the geometry
    // the pointer event will meet.
    plot->replot();
    const QPoint at(int(std::lround(plot->xAxis->coordToPixel(rec.timeAt(i)))),
                    plot->axisRect()->center().y());
    QMouseEvent move(QEvent::MouseMove, QPointF(at), plot->mapToGlobal(QPointF(at)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(plot, &move);
    const QString readout = r.child<QLabel>("Review_Readout")->text();
    EXPECT_TRUE(readout.startsWith(QStringLiteral("74 "))) << readout.toStdString();
    EXPECT_TRUE(readout.contains(QLocale().toString(1074.5, 'g', 7))) << readout.toStdString();

    // With 200 points, an axis labelled by position would show numbers above 100. Labels that are
    // not whole numbers are passed over.
    for (const QString& label : plot->xAxis->tickVectorLabels()) {
        bool ok = false;
        const int n = QLocale().toInt(label, &ok);
        if (ok) {
            EXPECT_LE(n, 100) << label.toStdString();
        }
    }
}

// A pipe is not a file to review: said at once, and the window closes
// without waiting for a writer that never comes.
TEST(ReviewWindow, SaysAStreamCannotBeReviewed)
{
#ifdef _WIN32
    GTEST_SKIP() << "no FIFOs in the Windows file system";
#else
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("pipe.csv"));
    // Opening a pipe for reading normally blocks until something opens it for writing, and nothing
    // here does. An attempt to read it would therefore hang the inspection.
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    FakeDialogs dialogs;
    // Declared before the window, because the connected lambda refers to it and the window may
    // signal for as long as it lives.
    bool judged = false;
    auto window = std::make_unique<ui::ReviewWindow>(fifo, dialogs);
    QObject::connect(window.get(), &ui::ReviewWindow::inspected, [&] { judged = true; });
    ASSERT_TRUE(waitFor([&] { return judged; }));
    const QString message = window->findChild<QLabel*>(QStringLiteral("Review_Message"))->text();
    EXPECT_TRUE(message.contains(QLatin1String("stream"))) << message.toStdString();
    EXPECT_FALSE(message.contains(QLatin1String("empty")));
    window.reset();
#endif
}

// Without room for temporary files the detail of the oldest points of a long
// file goes: statistics over a range that holds them are not given (they
// would leave those points out and look complete), and the range says why;
// over the newest points they are.
TEST(ReviewWindow, NoStatisticsOverDetailThatWasNotKept)
{
#ifdef Q_OS_WIN
    GTEST_SKIP() << "the spill file is made to fail through XDG_CACHE_HOME and TMPDIR, which "
                    "Windows does not read";
#else
    // A path below an ordinary file cannot be created, whatever the rights of the user. A
    // directory without write permission would not stop a test run as root.
    QTemporaryDir blockers;
    QFile blocker(blockers.filePath(QStringLiteral("cache")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QByteArray nowhere = (blocker.fileName() + QStringLiteral("/sub")).toLocal8Bit();
    // Declared before the review, so they outlive it and the variables stay set during the load.
    const testing_support::EnvScope cache("XDG_CACHE_HOME", nowhere), temp("TMPDIR", nowhere);

    // More lines than the newest blocks kept in memory: numbered, torque a
    // saw tooth, speed 2.
    constexpr int kLines = 33 * 65536 + 500;
    QByteArray bytes;
    // The longest line, such as 2163188;999;2; with its line ending, is 16 bytes, so the text
    // grows without being copied.
    bytes.reserve(kLines * 16);
    for (int i = 1; i <= kLines; ++i)
        bytes += QByteArray::number(i) + ';' + QByteArray::number(i % 1000) + ";2;\r\n";
    Review r(bytes);
    ASSERT_TRUE(r.inspected());
    r.child<QCheckBox>("Review_Number")->setChecked(true);
    r.child<QCheckBox>("Review_Torque")->setChecked(true);
    r.child<QCheckBox>("Review_Speed")->setChecked(true);
    r.child<QCheckBox>("Review_Position")->setChecked(false);
    r.window->cyclePanel()->setUnits({core::TorqueUnit::Nm, core::PositionUnit::Revol,
                                      core::SpeedBase::PerMin, 0, core::PowerUnit::W});
    ASSERT_TRUE(r.load());
    auto* power = r.child<QLabel>("Review_Power");
    const core::Recording& rec = *r.window->recording();
    // Checks the premise: had the detail been kept somewhere after all, the first two cases would
    // be testing nothing.
    ASSERT_GT(rec.droppedPoints(), 0u);
    auto* range = r.child<QLabel>("Review_Range");
    const struct {
        const char* name;
        // Both ends count, so the oldest and the newest cases cover 1000 points each.
        std::size_t first, last; // points in view
        bool figures;
    } cases[] = {
        {"whole file", 0, rec.size() - 1, false},
        {"oldest points", 10, 1009, false},
        {"newest points", rec.size() - 1000, rec.size() - 1, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        r.window->chart()->plot()->xAxis->setRange(rec.timeAt(k.first), rec.timeAt(k.last));
        ASSERT_TRUE(waitFor([&] { return r.window->visibleRange().first == k.first; }));
        QCoreApplication::processEvents();
        // The label follows the range in its own time. It is up to date once it holds the number
        // written at the first visible point, for example 11 for point 10.
        ASSERT_TRUE(waitFor([&] {
            return range->text().contains(QLocale().toString(qlonglong(rec.clockAt(k.first))));
        }));
        EXPECT_EQ(range->text().contains(QLatin1String("not kept")), !k.figures)
            << range->text().toStdString();
        // The dash has to be in all six cells or in none, the count included.
        for (int column = 0; column < 6; ++column)
            EXPECT_EQ(r.stat(0, column) == QStringLiteral("–"), !k.figures) << column;
        if (k.figures) {
            EXPECT_EQ(r.stat(0, 5), QLocale().toString(1000));
        }
        // The power beside them too.
        ASSERT_TRUE(waitFor([&] { return !power->text().isEmpty(); }));
        EXPECT_EQ(power->text().contains(QLatin1String("minimum")), k.figures)
            << power->text().toStdString();
    }
#endif
}

// The file the main window records into opens in the units its meter shows
// (the power lane then there at once); another file in the units last chosen
// in a review. Either way the options file keeps the user's last choice,
// and, once the window closes, the meter's units for a review in a later run.
TEST(ReviewWindow, StartsInTheUnitsOfTheMeterThatRecordedTheFile)
{
    QTemporaryDir dir;
    const QString recorded = dir.filePath(QStringLiteral("run.csv"));
    const QString other = dir.filePath(QStringLiteral("other.csv"));
    for (const QString& path : {recorded, other})
        ASSERT_TRUE(testing_support::storeBytes(path, recordedLines()));
    const QString config = dir.filePath(QStringLiteral("config.ini"));
    const QString kOptions = QStringLiteral("Options");
    const struct {
        const char* name;
        uint8_t positionUnit, speedUnit; // as the meter's settings report gives them
        const char* position;
        const char* speed;
    } meters[] = {
        {"revolutions per minute", 1, 1, "revol", "min"},
        {"degrees per hour", 2, 2, "deg", "hour"},
    };
    for (const auto& m : meters) {
        SCOPED_TRACE(m.name);
        // Closing the form below stores the meter's units in this file. Left in place, they would
        // reach the next meter's round.
        QFile::remove(config);
        {
            // The block ends the IniFile's life before the form opens the same options file.
            core::IniFile ini(config);
            ASSERT_TRUE(ini.writeString(kOptions, QStringLiteral("FileName"), recorded));
        }
        FakeDialogs dialogs;
        ui::AppContext ctx;
        ctx.dialogs = &dialogs;
        ctx.configPath = config;
        auto form = std::make_unique<TForm1>(ctx);
        // The meter's settings report, as it arrives.
        core::DeviceSettings settings;
        settings.PositionUnit = m.positionUnit;
        settings.SpeedUnit = m.speedUnit;
        const auto report = core::encodeSettingsReport(settings, 110);
        hid::NullDevice meter;
        form->ShowRead(meter, 1, report.data(), uint16_t(report.size()));
        // Taken once the report has been handled and before a review is opened, so a difference
        // found later comes from the reviews.
        const QByteArray before = testing_support::storedBytes(config);

        const struct {
            const QString& file;
            const char* position;
            const char* speed;
            bool power;
        } opened[] = {
            {recorded, m.position, m.speed, true},
            // Nothing chosen in a review yet: the first of each list, no power.
            {other, "counts", "sec", false},
        };
        for (const auto& o : opened) {
            SCOPED_TRACE(o.file.toStdString());
            dialogs.openAnswers.push_back(o.file);
            form->Btn_OpenRecording->click();
            // Owned here, so the window is gone at the end of the round and the next findChild()
            // can only find the newly opened one.
            std::unique_ptr<ui::ReviewWindow> w(form->findChild<ui::ReviewWindow*>());
            ASSERT_NE(w, nullptr);
            w->setAttribute(Qt::WA_DeleteOnClose, false);
            auto unit = [&](const char* box) {
                return w->findChild<QComboBox*>(QString::fromLatin1(box))
                    ->currentText()
                    .toStdString();
            };
            EXPECT_EQ(unit("Review_PositionUnit"), o.position);
            EXPECT_EQ(unit("Review_SpeedUnit"), o.speed);
            auto* load = w->findChild<QPushButton*>(QStringLiteral("Review_Load"));
            ASSERT_TRUE(waitFor([&] { return load->isEnabled(); }));
            w->startLoad();
            ASSERT_TRUE(waitFor([&] { return w->recording() != nullptr; }));
            EXPECT_EQ(w->lanes()->laneTitles().contains(QStringLiteral("Power [W]")), o.power)
                << w->lanes()->laneTitles().join(QLatin1Char(',')).toStdString();
        }
        EXPECT_TRUE(testing_support::storedBytes(config) == before)
            << "kept only when the user chooses:\n"
            << testing_support::storedBytes(config).toStdString();

        // Closing comes first so that the form can store its state; only then is it destroyed and
        // the file read again.
        form->close();
        form.reset();
        // No meter is given this time, so the units can only come from the options file, as in a
        // later run.
        const core::ChannelUnits later =
            core::reviewStartUnits(core::IniFile(config), recorded, std::nullopt);
        EXPECT_EQ(core::unitText(later.position).toStdString(), m.position);
        EXPECT_EQ(core::unitText(later.speed).toStdString(), m.speed);
    }
}
