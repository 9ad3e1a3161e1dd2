#pragma once

// What the review benchmarks share: a day's file and the watch on the live
// window's report handling.
#include "hid/sim_bus.h"
#include "sim/meter.h"
#include "ui/main/form1.h"
#include "ui/review/review_window.h"
#include "ui/widgets/dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>

#include <memory>

#include <charconv>
#include <cmath>
#include <cstring>
#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace bench
{

inline double msSince(const QElapsedTimer& t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

// Notes when the GUI thread has handled a report: acquisition at
// "100 / sec" counts every report in the session's record number.
class BenchApp : public QApplication
{
  public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        const bool r = QApplication::notify(receiver, event);
        if (form && form->session().recordNumber() != lastRecord) {
            lastRecord = form->session().recordNumber();
            const qint64 now = clock.nsecsElapsed();
            if (measuring && lastReportNs > 0 && now - lastReportNs > maxGapNs) {
                maxGapNs = now - lastReportNs;
                maxGapAtNs = now;
            }
            lastReportNs = now;
        }
        return r;
    }
    TForm1* form = nullptr;
    int32_t lastRecord = 0;
    bool measuring = false;
    qint64 lastReportNs = 0;
    qint64 maxGapNs = 0;
    qint64 maxGapAtNs = 0;
    QElapsedTimer clock;
};

inline char* putInt(char* p, long long v)
{
    return std::to_chars(p, p + 24, v).ptr;
}

// Fixed notation with `decimals` decimals and "," as the program writes
// values that need no scientific form.
inline char* putFixed(char* p, double v, int decimals)
{
    static const double scale[] = {1, 10, 100, 1000, 10000};
    long long n = std::llround(v * scale[decimals]);
    if (n < 0) {
        *p++ = '-';
        n = -n;
    }
    const long long whole = n / (long long)scale[decimals];
    p = putInt(p, whole);
    if (decimals > 0) {
        *p++ = ',';
        long long frac = n % (long long)scale[decimals];
        char digits[8];
        for (int i = decimals - 1; i >= 0; --i) {
            digits[i] = char('0' + frac % 10);
            frac /= 10;
        }
        std::memcpy(p, digits, std::size_t(decimals));
        p += decimals;
    }
    return p;
}

// A day of recording as the program writes it: every column, "," decimals,
// stamps 10 ms apart. Torque is a sine of `torqueStep` radians a line (120
// amplitude), position a saw-tooth, speed a slow wave.
inline bool writeFile(const QString& path, long long lines, double torqueStep = 0.001)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray buffer;
    buffer.reserve(1 << 22);
    char line[160];
    const QDateTime start(QDate(2025, 3, 5), QTime(6, 0));
    const qint64 startMs = start.time().msecsSinceStartOfDay();
    for (long long i = 0; i < lines; ++i) {
        // Stamps 10 ms apart with the PC clock's jitter.
        const qint64 ms = startMs + i * 10 + (i * 7919) % 4;
        const qint64 day = ms / 86400000;
        const qint64 tod = ms % 86400000;
        const QDate d = start.date().addDays(day);
        char* p = line;
        p = putInt(p, d.day());
        *p++ = '-';
        p = putInt(p, d.month());
        *p++ = '-';
        p = putInt(p, d.year());
        *p++ = ';';
        p = putInt(p, tod / 3600000);
        *p++ = ':';
        const int mi = int(tod / 60000 % 60), s = int(tod / 1000 % 60);
        *p++ = char('0' + mi / 10);
        *p++ = char('0' + mi % 10);
        *p++ = ':';
        *p++ = char('0' + s / 10);
        *p++ = char('0' + s % 10);
        *p++ = ';';
        p = putInt(p, tod % 1000);
        *p++ = ';';
        p = putInt(p, i + 1);
        *p++ = ';';
        p = putFixed(p, 120.0 * std::sin(double(i) * torqueStep) + double(i % 17) * 0.1, 2);
        *p++ = ';';
        p = putFixed(p, double(i % 36000) * 0.1, 1);
        *p++ = ';';
        p = putFixed(p, 1500.0 + 50.0 * std::cos(double(i) * 0.0003), 1);
        *p++ = ';';
        *p++ = '\r';
        *p++ = '\n';
        buffer.append(line, p - line);
        if (buffer.size() > (1 << 22) - 200) {
            if (f.write(buffer) != buffer.size())
                return false;
            buffer.clear();
        }
    }
    if (f.write(buffer) != buffer.size() || !f.flush())
        return false;
#ifdef Q_OS_UNIX
    // A recording of yesterday is on the disk, not in dirty pages the
    // kernel writes back while the load runs.
    ::fsync(f.handle());
#endif
    return true;
}

// The main window streaming from the simulated meter and recording every
// report, watched by `app`; warmed up for two seconds.
class LiveWindow
{
  public:
    LiveWindow(BenchApp& app, const QString& dir) : meter_(bus_)
    {
        meter_.plug();
        meter_.start();
        controller_ = hid::createSimController(bus_);
        ctx_.mainHid = controller_.get();
        ctx_.dialogs = &ui::silentDialogs();
        ctx_.configPath = QDir(dir).filePath(QStringLiteral("config.ini"));
        form_ = std::make_unique<TForm1>(ctx_);
        form_->show();
        form_->Edit_FileName->setText(QDir(dir).filePath(QStringLiteral("live.csv")));
        form_->ComboBox_AcquistionTime->setCurrentIndex(0);
        form_->Checkbox_PCAcquistion->setChecked(true);
        form_->Checkbox_PCAcquistionClick();
        form_->Btn_ChartStartClick();
        app.form = form_.get();
        QElapsedTimer warm;
        warm.start();
        while (warm.elapsed() < 2000)
            app.processEvents(QEventLoop::AllEvents, 50);
    }
    ~LiveWindow() { stop(); }
    // No more reports (so they do not weigh on what is measured next).
    void stop() { meter_.stop(); }

  private:
    hid::SimBus bus_;
    sim::Meter meter_;
    std::unique_ptr<hid::HidController> controller_;
    ui::AppContext ctx_;
    std::unique_ptr<TForm1> form_;
};

// A review window of `file` once its first lines are judged; `loop` then
// runs until the load started with startLoad() ends.
inline ui::ReviewWindow* openInspected(const QString& file, QEventLoop& loop)
{
    auto* window = new ui::ReviewWindow(file, ui::silentDialogs());
    window->show();
    QObject::connect(window, &ui::ReviewWindow::inspected, &loop, &QEventLoop::quit);
    QObject::connect(window, &ui::ReviewWindow::loadFinished, &loop, &QEventLoop::quit);
    loop.exec();
    return window;
}

// The longest gap between reports over `ms` of the event loop with nothing else to do.
inline double idleReportGapMs(BenchApp& app, int ms)
{
    app.measuring = true;
    app.lastReportNs = 0;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        app.processEvents(QEventLoop::AllEvents, 50);
    app.measuring = false;
    const double gap = double(app.maxGapNs) / 1e6;
    app.maxGapNs = 0;
    return gap;
}

} // namespace bench
