// The chart as an image and on paper.
#include "ui/widgets/chart_view.h"

#include "ui/widgets/image_file.h"

#include <QPainter>
#include <QPrinter>
#include <qcustomplot.h>

#include <algorithm>
#include <memory>

namespace ui
{

QPixmap ChartView::renderPlot()
{
    if (plot_->axisRect()->width() <= 1)
        plot_->replot();
    prepareFrame(plotColumns());
    return plot_->toPixmap(plot_->width(), plot_->height());
}

QImage ChartView::renderImage()
{
    QImage image(size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.drawPixmap(plot_->pos(), renderPlot());
    legend_->render(&painter, legend_->mapTo(this, QPoint(0, 0)), QRegion(), QWidget::DrawChildren);
    return image;
}

bool ChartView::saveImage(const QString& path, const char* format)
{
    return saveImageFile(renderImage(), path, format, nullptr);
}

QPrinter& ChartView::printer()
{
    if (!printer_)
        printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
    return *printer_;
}

namespace
{

// A printer that failed to start can stay busy and refuse every later
// change, so a print never paints on the printer the user sets up: each one
// gets a fresh printer with those settings.
std::unique_ptr<QPrinter> freshPrinter(const QPrinter& chosen)
{
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    printer->setOutputFormat(chosen.outputFormat());
    if (chosen.outputFormat() == QPrinter::NativeFormat)
        printer->setPrinterName(chosen.printerName());
    // An empty name would switch a PDF printer back to the native one.
    if (!chosen.outputFileName().isEmpty())
        printer->setOutputFileName(chosen.outputFileName());
    printer->setPageLayout(chosen.pageLayout());
    printer->setCopyCount(chosen.copyCount());
    printer->setCollateCopies(chosen.collateCopies());
    printer->setColorMode(chosen.colorMode());
    printer->setDuplex(chosen.duplex());
    printer->setPageOrder(chosen.pageOrder());
    printer->setPaperSource(chosen.paperSource());
    printer->setDocName(chosen.docName());
    printer->setFullPage(true);
    return printer;
}

} // namespace

bool ChartView::print(const QPrinter& settings)
{
    const std::unique_ptr<QPrinter> fresh = freshPrinter(settings);
    QPrinter& printer = *fresh;
    QCPPainter painter;
    if (!painter.begin(&printer))
        return false;
    const QRectF page = printer.paperRect(QPrinter::DevicePixel);
    const QRectF target(page.width() * 0.15, page.height() * 0.22, page.width() * 0.70,
                        page.height() * 0.56);
    // Lay the chart out at about its on-screen width, then scale it onto the
    // page, so fonts and pens keep their proportions at printer resolution.
    const int width = std::max(plot_->width(), 640);
    const int legendHeight = legend_->sizeHint().height();
    const int height = std::max(100, int(width * target.height() / target.width()));
    const double scale = target.width() / width;
    painter.translate(target.topLeft());
    painter.scale(scale, scale);
    const int plotHeight = std::max(50, height - legendHeight);
    prepareFrame(std::max(64, width - 60));
    plot_->toPainter(&painter, width, plotHeight);
    legend_->render(&painter, QPoint((width - legend_->width()) / 2, plotHeight), QRegion(),
                    QWidget::DrawChildren);
    painter.end();
    markDirty(); // back to the screen's sampling
    return true;
}

} // namespace ui
