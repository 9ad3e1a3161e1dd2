#include "ui/review/time_tickers.h"

#include <QDateTime>
#include <qcustomplot.h>

#include <cmath>

namespace ui
{
namespace
{

// Clock-time labels: the axis holds the local wall clock as UTC seconds;
// parts drawn shifted after a backward time jump are labelled as written.
class ClockTicker : public QCPAxisTickerDateTime
{
  public:
    ClockTicker(const core::Recording& r, bool withDate) : recording_(r), withDate_(withDate)
    {
        setDateTimeSpec(Qt::UTC);
    }

  protected:
    QString getTickLabel(double tick, const QLocale&, QChar, int) override
    {
        const QCPRange r = range_;
        const double written = recording_.writtenTime(tick);
        const QDateTime t =
            QDateTime::fromMSecsSinceEpoch(qint64(std::llround(written * 1000)), Qt::UTC);
        QString format = QStringLiteral("H:mm:ss");
        if (r.size() < 10)
            format = QStringLiteral("H:mm:ss.zzz");
        if (r.size() > 86400)
            format = withDate_ ? QStringLiteral("d-M-yyyy\nH:mm") : QStringLiteral("H:mm");
        return t.toString(format);
    }
    QVector<double> createTickVector(double tickStep, const QCPRange& range) override
    {
        range_ = range;
        return QCPAxisTickerDateTime::createTickVector(tickStep, range);
    }

  private:
    const core::Recording& recording_;
    bool withDate_; // without the date column the day is not known
    QCPRange range_;
};

// "No." and line labels as written: after a restart of the numbering the
// later part is drawn shifted, as on the clock axis.
class WrittenNumberTicker : public QCPAxisTicker
{
  public:
    explicit WrittenNumberTicker(const core::Recording& r) : recording_(r) {}

  protected:
    QString getTickLabel(double tick, const QLocale& locale, QChar, int) override
    {
        return locale.toString(qlonglong(std::llround(recording_.writtenTime(tick))));
    }

  private:
    const core::Recording& recording_;
};

} // namespace

QSharedPointer<QCPAxisTicker> timeTicker(const core::Recording& r, bool withDate)
{
    if (r.axis() == core::Recording::Axis::Clock)
        return QSharedPointer<QCPAxisTicker>(new ClockTicker(r, withDate));
    return QSharedPointer<QCPAxisTicker>(new WrittenNumberTicker(r));
}

} // namespace ui
