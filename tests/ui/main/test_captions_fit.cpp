// Every text of every window must fit its widget with the fonts a Linux
// desktop actually has, at the usual display scales: a clipped caption is
// the first thing a new user sees.
#include "core/files/measurement_file.h"
#include "core/meter/settings_file.h"
#include "hid/sim_bus.h"
#include "sim/bootloader.h"
#include "sim/meter.h"
#include "support/fakes.h"
#include "support/wait.h"
#include "ui/main/form1.h"
#include "ui/main/form2.h"
#include "ui/main/settings_compare.h"
#include "ui/review/cycle_panel.h"
#include "ui/review/cycle_table_model.h"
#include "ui/review/review_compare.h"
#include "ui/review/review_lanes.h"
#include "ui/review/review_window.h"
#include "ui/update/form3.h"
#include "ui/widgets/gradient_header.h"
#include "ui/widgets/simulator_window.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFontInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOption>
#include <QTabBar>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <memory>

namespace
{

using testing_support::waitFor;

// Builds the path from the outside in by putting each parent's name in front, and stops after the
// window itself. A widget without an object name appears as its class: an unnamed label in a group
// "Box" of a window "Win" reads Win/Box/QLabel.
QString where(const QWidget* w)
{
    QString path;
    for (const QWidget* p = w; p; p = p->parentWidget()) {
        const QString name = p->objectName().isEmpty()
                                 ? QString::fromLatin1(p->metaObject()->className())
                                 : p->objectName();
        path = path.isEmpty() ? name : name + QLatin1Char('/') + path;
        if (p->isWindow())
            break;
    }
    return path;
}

// An ampersand marks the shortcut letter and is not drawn as a character, so "&Save" must be
// measured as "Save".
QString plain(QString text)
{
    text.remove(QLatin1Char('&'));
    return text;
}

// What does not fit, one line per text: where, the text, needed and given width.
class FitCheck
{
  public:
    // Grows over every call of window(), so one FitCheck can gather the misfits of many windows;
    // empty means that all measured texts fit.
    QStringList misfits;

    // Goes through all descendants, not only direct children, but not the window itself.
    // isVisibleTo leaves out what would stay hidden with the window shown, such as the pages of a
    // tab control that are not in front; the caller has to bring each page forward and check
    // again.
    void window(QWidget* w)
    {
        for (QWidget* child : w->findChildren<QWidget*>())
            if (child->isVisibleTo(w))
                widget(child);
    }

  private:
    // A text exactly as wide as its room fits; one pixel more is a misfit. The two numbers need
    // not be widths: the plot checks also pass heights, distances and edge positions, always with
    // the needed value first.
    void report(const QWidget* w, const QString& text, int need, int room)
    {
        if (need > room)
            misfits << QStringLiteral("%1 \"%2\": needs %3 px, has %4")
                           .arg(where(w), text)
                           .arg(need)
                           .arg(room);
    }

    // An item view draws a cell's text inside a focus margin on each side.
    static int cellMargins(const QWidget* view)
    {
        // Item views add one pixel to the style's focus margin on each side: with a margin of 2 px
        // this gives 2 * (2 + 1) = 6 px.
        return 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1);
    }

    // The first cast that succeeds decides how the widget is measured, so a derived class must be
    // tested before its base: QTableWidget is a QTableView and has to stay above it. A widget of a
    // kind not listed here is passed over without a report. Most branches ask the style for the
    // rectangle it leaves for the text, with an option filled from the widget, because frames and
    // indicators differ between styles.
    void widget(QWidget* w)
    {
        const QFontMetrics fm = w->fontMetrics();
        QStyle* style = w->style();
        if (auto* b = qobject_cast<QPushButton*>(w)) {
            if (b->text().isEmpty())
                return;
            QStyleOptionButton opt;
            opt.initFrom(b);
            opt.features = b->isFlat() ? QStyleOptionButton::Flat : QStyleOptionButton::None;
            const QRect room = style->subElementRect(QStyle::SE_PushButtonContents, &opt, b);
            int need = fm.horizontalAdvance(plain(b->text()));
            // The icon shares the room with the caption: a 50 px text beside a 16 px icon needs 50
            // + 16 + 4 = 70 px.
            if (!b->icon().isNull())
                need += b->iconSize().width() + 4;
            report(b, b->text(), need, room.width());
        } else if (auto* c = qobject_cast<QCheckBox*>(w)) {
            QStyleOptionButton opt;
            opt.initFrom(c);
            // The contents rectangle leaves out the indicator, so the need is the caption alone
            // plus 2 px.
            const QRect room = style->subElementRect(QStyle::SE_CheckBoxContents, &opt, c);
            report(c, c->text(), fm.horizontalAdvance(plain(c->text())) + 2, room.width());
        } else if (auto* r = qobject_cast<QRadioButton*>(w)) {
            QStyleOptionButton opt;
            opt.initFrom(r);
            const QRect room = style->subElementRect(QStyle::SE_RadioButtonContents, &opt, r);
            report(r, r->text(), fm.horizontalAdvance(plain(r->text())) + 2, room.width());
        } else if (auto* l = qobject_cast<QLabel*>(w)) {
            label(l);
        } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
            if (g->title().isEmpty())
                return;
            QStyleOptionGroupBox opt;
            opt.initFrom(g);
            opt.text = g->title();
            opt.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
            if (g->isCheckable())
                opt.subControls |= QStyle::SC_GroupBoxCheckBox;
            // Only the left edge of this rectangle is used; the width comes from the font. With
            // the title starting at 8 px and 90 px wide, the need is 98 px, which just fits a box
            // 100 px wide after the 2 px taken off its right side.
            const QRect label =
                style->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, g);
            report(g, g->title(), label.left() + fm.horizontalAdvance(plain(g->title())),
                   g->width() - 2);
        } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
            QStyleOptionComboBox opt;
            opt.initFrom(combo);
            opt.editable = combo->isEditable();
            const QRect field = style->subControlRect(QStyle::CC_ComboBox, &opt,
                                                      QStyle::SC_ComboBoxEditField, combo);
            // Every entry is measured, not only the current one, because the user may choose any
            // of them. The field rectangle already leaves out the arrow button.
            for (int i = 0; i < combo->count(); ++i) {
                int need = fm.horizontalAdvance(combo->itemText(i));
                if (!combo->itemIcon(i).isNull())
                    need += combo->iconSize().width() + 4;
                report(combo, combo->itemText(i), need, field.width());
            }
        } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            // A spin box's own edit is checked with the spin box.
            if (qobject_cast<QAbstractSpinBox*>(edit->parentWidget()) || edit->text().isEmpty())
                return;
            QStyleOptionFrame opt;
            opt.initFrom(edit);
            // A line edit without a frame must pass a width of 0, or the style would take off a
            // border that is not drawn.
            opt.lineWidth = edit->hasFrame() ? style->pixelMetric(QStyle::PM_DefaultFrameWidth) : 0;
            const QRect r = style->subElementRect(QStyle::SE_LineEditContents, &opt, edit)
                                .marginsRemoved(edit->textMargins());
            // QLineEdit keeps 2 px of its own on each side of the text.
            report(edit, edit->text(), fm.horizontalAdvance(edit->text()), r.width() - 4);
        } else if (auto* spin = qobject_cast<QAbstractSpinBox*>(w)) {
            QStyleOptionSpinBox opt;
            opt.initFrom(spin);
            opt.frame = spin->hasFrame();
            opt.subControls = QStyle::SC_SpinBoxEditField;
            const QRect field =
                style->subControlRect(QStyle::CC_SpinBox, &opt, QStyle::SC_SpinBoxEditField, spin);
            // Only the value shown at this moment is measured, not the widest one the range
            // allows. The 4 px are the inner line edit's 2 px on each side.
            report(spin, spin->text(), fm.horizontalAdvance(spin->text()), field.width() - 4);
        } else if (auto* tabs = qobject_cast<QTabBar*>(w)) {
            // Tabs too wide together would get scroll arrows or cut captions.
            int need = 0;
            for (int i = 0; i < tabs->count(); ++i)
                need += tabs->tabRect(i).width();
            // With an elide mode set, a tab may be narrower than its caption and show it
            // shortened, so each caption is held against its own tab. Without one the single
            // captions are not compared, and only the sum of the tab widths below counts.
            const bool cut = tabs->elideMode() != Qt::ElideNone;
            for (int i = 0; i < tabs->count(); ++i) {
                const int text = fm.horizontalAdvance(plain(tabs->tabText(i))) +
                                 (tabs->tabIcon(i).isNull() ? 0 : tabs->iconSize().width() + 4);
                if (cut)
                    report(tabs, tabs->tabText(i), text, tabs->tabRect(i).width());
            }
            report(tabs, QStringLiteral("all tabs"), need, tabs->width());
        } else if (auto* tree = qobject_cast<QTreeWidget*>(w)) {
            treeItems(tree);
        } else if (auto* table = qobject_cast<QTableWidget*>(w)) {
            // Goes through all rows, scrolled into view or not. Cells without an item are skipped,
            // and each text is measured in its item's own font, which may be wider than the
            // table's.
            for (int row = 0; row < table->rowCount(); ++row)
                for (int col = 0; col < table->columnCount(); ++col)
                    if (const QTableWidgetItem* item = table->item(row, col))
                        report(table, item->text(),
                               QFontMetrics(item->font()).horizontalAdvance(item->text()) +
                                   cellMargins(table),
                               table->columnWidth(col));
        } else if (auto* view = qobject_cast<QTableView*>(w)) {
            tableView(view);
        } else if (auto* plot = qobject_cast<QCustomPlot*>(w)) {
            plotCaptions(plot);
        } else if (auto* list = qobject_cast<QListWidget*>(w)) {
            // A list has one column, so an entry may use the whole viewport, which is narrower
            // than the list by its frame and any vertical scroll bar.
            for (int i = 0; i < list->count(); ++i)
                report(list, list->item(i)->text(),
                       fm.horizontalAdvance(list->item(i)->text()) + cellMargins(list),
                       list->viewport()->width());
        } else if (auto* header = qobject_cast<QHeaderView*>(w)) {
            // Headers are reached as children of their table or tree; one that has no model has no
            // captions to read.
            QAbstractItemModel* model = header->model();
            if (!model)
                return;
            // A header that stretches its last section is meant to show every
            // section: one scrolled out of view is a cut caption.
            if (header->stretchLastSection())
                report(header, QStringLiteral("all sections"), header->length(),
                       header->orientation() == Qt::Horizontal ? header->viewport()->width()
                                                               : header->viewport()->height());
            // A header that highlights the sections of a selection draws their
            // captions bold: a selected row makes every caption bold.
            QFont drawn = header->font();
            drawn.setBold(header->highlightSections());
            const QFontMetrics captions(drawn);
            for (int s = 0; s < header->count(); ++s) {
                if (header->isSectionHidden(s))
                    continue;
                const QString text = model->headerData(s, header->orientation()).toString();
                // Along a horizontal header each section has its own width. In a vertical header
                // the section size is a row height, so the room for a caption is the width of the
                // header, the same for all rows.
                const int size = header->orientation() == Qt::Horizontal ? header->sectionSize(s)
                                                                         : header->width();
                report(header, text,
                       captions.horizontalAdvance(text) +
                           2 * style->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header),
                       size);
            }
        } else if (auto* bar = qobject_cast<ui::GradientHeader*>(w)) {
            // The bar's own size hint stands for the width it needs.
            report(bar, QStringLiteral("header"), bar->sizeHint().width(), bar->width());
        }
    }

    void label(QLabel* l)
    {
        // A label that shows a picture has no text to cut.
        if (l->text().isEmpty() || !l->pixmap().isNull())
            return;
        if (l->wordWrap()) {
            // A wrapped text needs its height.
            const int need = l->heightForWidth(l->width());
            // Written here and not through report(), because the numbers are heights and the
            // message says so: a text that wraps to 39 px in a label 26 px high is a misfit.
            if (need > l->height())
                misfits << QStringLiteral("%1 \"%2\": needs %3 px high, has %4")
                               .arg(where(l), l->text())
                               .arg(need)
                               .arg(l->height());
            return;
        }
        // Without wrapping the size hint is the text plus the label's margins.
        report(l, l->text(), l->sizeHint().width(), l->width());
    }

    // The cells of the rows in view, as the model gives them.
    void tableView(QTableView* view)
    {
        const QAbstractItemModel* model = view->model();
        if (!model)
            return;
        // rowAt gives -1 when no row lies at the top edge, as in an empty table; max turns that
        // into row 0, and the loop then ends at once if the model has no rows.
        const int first = std::max(0, view->rowAt(0));
        for (int row = first; row < model->rowCount(); ++row) {
            // Stops at the first row that begins below the viewport, so a long recording is not
            // read to its end. A row only partly in view is still checked.
            if (view->rowViewportPosition(row) > view->viewport()->height())
                break;
            for (int col = 0; col < model->columnCount(); ++col) {
                if (view->isColumnHidden(col))
                    continue;
                const QString text = model->index(row, col).data().toString();
                report(view, text, view->fontMetrics().horizontalAdvance(text) + cellMargins(view),
                       view->columnWidth(col));
            }
        }
    }

    // A plot's axis titles fit along their axes, and its tick labels stand
    // apart from each other.
    void plotCaptions(QCustomPlot* plot)
    {
        plot->replot(); // lays the plot out and labels its ticks as shown
        // Texts drawn inside an axis rect (a lane's title) fit inside it.
        for (int i = 0; i < plot->itemCount(); ++i) {
            // Skips items that are not texts, hidden texts and texts not bound to an axis rect, as
            // those have no rectangle to be held against.
            auto* text = qobject_cast<QCPItemText*>(plot->item(i));
            if (!text || !text->visible() || !text->clipAxisRect())
                continue;
            const QRect rect = text->clipAxisRect()->rect();
            const QMargins pad = text->padding();
            // Measured as a rectangle and not by its advance, so line breaks in the text count for
            // the height. The padding on both sides is added before comparing.
            const QRect box =
                QFontMetrics(text->font()).boundingRect(QRect(), Qt::AlignLeft, text->text());
            report(plot, text->text(), box.width() + pad.left() + pad.right(), rect.width());
            report(plot, text->text() + QStringLiteral(" (height)"),
                   box.height() + pad.top() + pad.bottom(), rect.height());
        }
        for (QCPAxisRect* rect : plot->axisRects()) {
            for (QCPAxis* axis : rect->axes()) {
                if (!axis->visible())
                    continue;
                // For a horizontal axis, lengths along it are widths. A vertical axis turns this
                // round: its title is drawn rotated, so the title's text width is held against the
                // height of the axis rect.
                const bool across = axis->orientation() == Qt::Horizontal;
                const int along = across ? rect->width() : rect->height();
                if (!axis->label().isEmpty())
                    report(plot, axis->label(),
                           QFontMetrics(axis->labelFont()).horizontalAdvance(axis->label()), along);
                if (!axis->tickLabels())
                    continue;
                const QFontMetrics fm(axis->tickLabelFont());
                // The two lists run in parallel: label i belongs to tick i. Both are those of the
                // replot() above, so without it they could belong to an earlier size or range.
                const QVector<double> ticks = axis->tickVector();
                const QVector<QString> labels = axis->tickVectorLabels();
                // The labels stand inside the part of the plot that shows.
                const QRect shown = plot->visibleRegion().boundingRect();
                // The distance from the axis rect to the near edge of the tick labels: the axis
                // offset, the part of the tick that points outwards and the gap before the text.
                const int out = axis->offset() + axis->tickLengthOut() + axis->tickLabelPadding();
                // How far the largest label reaches away from the axis: its height under a
                // horizontal axis, its width beside a vertical one.
                int deepest = 0;
                for (const QString& label : labels) {
                    const QRect box = fm.boundingRect(QRect(), Qt::AlignCenter, label);
                    deepest = std::max(deepest, across ? box.height() : box.width());
                }
                // These two calls compare positions, not widths. At the bottom, an axis rect
                // ending at 400 with 5 px out and labels 14 px high needs the shown part to reach
                // 419. At the left, 10 px out and labels 35 px wide need the lane to begin at 45
                // or further right when the shown part starts at 0. Axes at the top and right are
                // not checked this way.
                if (axis->axisType() == QCPAxis::atBottom)
                    report(plot, QStringLiteral("time labels under the lowest lane"),
                           rect->bottom() + out + deepest, shown.bottom());
                else if (axis->axisType() == QCPAxis::atLeft)
                    report(plot, QStringLiteral("value labels left of a lane"),
                           shown.left() + out + deepest, rect->left());
                // The last label drawn so far; an empty text means that there is no neighbour to
                // compare with yet.
                int lastPixel = 0, lastExtent = 0;
                QString lastLabel;
                for (int i = 0; i < ticks.size() && i < labels.size(); ++i) {
                    // A skipped tick leaves the remembered label as it is, so the next comparison
                    // is still between two labels that follow each other on the screen.
                    if (!axis->range().contains(ticks[i]) || labels[i].isEmpty())
                        continue;
                    const int pixel = int(std::lround(axis->coordToPixel(ticks[i])));
                    // Half the label's extent along the axis, a gap of a few pixels.
                    const QRect box = fm.boundingRect(QRect(), Qt::AlignCenter, labels[i]);
                    // Labels are centred on their ticks, so two of them stay apart if the distance
                    // of the ticks covers half of each plus the gap: extents of 30 and 40 px need
                    // (30 + 40) / 2 + 4 = 39 px. The distance is taken as absolute because pixels
                    // run downwards while values on a vertical axis usually run upwards.
                    const int extent = across ? box.width() : box.height();
                    if (!lastLabel.isEmpty())
                        report(plot, lastLabel + QStringLiteral(" | ") + labels[i],
                               (lastExtent + extent) / 2 + 4, std::abs(pixel - lastPixel));
                    lastPixel = pixel;
                    lastExtent = extent;
                    lastLabel = labels[i];
                }
            }
        }
    }

    void treeItems(QTreeWidget* tree)
    {
        // The iterator visits every item, also the children of a collapsed one, so nobody has to
        // open the branches first.
        for (QTreeWidgetItemIterator it(tree); *it; ++it) {
            QTreeWidgetItem* item = *it;
            // The number of parents above the item, 0 at the top level; each one moves the text
            // right by one indentation.
            int depth = 0;
            for (QTreeWidgetItem* p = item->parent(); p; p = p->parent())
                ++depth;
            // A spanned item draws its first text across all columns, so it has the whole viewport
            // as room and its other columns are not looked at.
            if (item->isFirstColumnSpanned()) {
                report(tree, item->text(0),
                       (depth + 1) * tree->indentation() +
                           QFontMetrics(item->font(0)).horizontalAdvance(item->text(0)) +
                           cellMargins(tree),
                       tree->viewport()->width());
                continue;
            }
            for (int col = 0; col < tree->columnCount(); ++col) {
                // Only the first column is indented. Decorated roots add a step for the branch
                // arrow: with 20 px of indentation, a child of a top-level item starts at (1 + 1)
                // * 20 = 40 px, or at 20 px without the decoration.
                const int indent =
                    col == 0 ? (depth + (tree->rootIsDecorated() ? 1 : 0)) * tree->indentation()
                             : 0;
                report(tree, item->text(col),
                       indent + QFontMetrics(item->font(col)).horizontalAdvance(item->text(col)) +
                           cellMargins(tree),
                       tree->columnWidth(col));
            }
        }
    }
};

// Shows the window and lets pending layout and resize events run, since sizes read earlier would
// not be the final ones. It returns nothing because ASSERT_TRUE needs a void function; a failure
// there is recorded and leaves this function only, not its caller.
void settle(QWidget* w)
{
    w->show();
    ASSERT_TRUE(waitFor([&] { return w->isVisible(); }));
    QApplication::processEvents();
}

// Opens the windows one after another, brings each into the states that show its texts and
// measures it there. A step that fails or never finishes returns a single line naming it in place
// of the list, so the test fails with that reason and not with an empty result.
QStringList misfitsOfEveryWindow()
{
    FitCheck check;
    // The folder and the dialogs are declared before the windows that use them, so they are
    // destroyed after them. Keep this order when adding a window.
    QTemporaryDir dir;
    testing_fakes::FakeDialogs dialogs;

    ui::AppContext ctx;
    ctx.dialogs = &dialogs;
    ctx.configPath = dir.filePath(QStringLiteral("config.ini"));
    TForm1 form(ctx);
    settle(&form);
    // Only the page in front counts as visible, hence one check for each page. Widgets outside the
    // pages are measured each time, so a misfit among them is listed once per page.
    for (int page = 0; page < form.PageControl1->count(); ++page) {
        form.PageControl1->setCurrentIndex(page);
        QApplication::processEvents();
        check.window(&form);
    }

    TForm2 about;
    settle(&about);
    check.window(&about);

    // The bus must outlive the controller, the update window, the meter and the bootloader built
    // on it, so it is declared ahead of them all.
    hid::SimBus bus;
    auto updateHid = hid::createSimController(bus);
    ctx.updateHid = updateHid.get();
    TForm3 update(ctx);
    settle(&update);
    check.window(&update);

    sim::Meter meter{bus};
    sim::Bootloader bootloader{bus};
    ui::SimulatorWindow simulator(meter, bootloader);
    settle(&simulator);
    check.window(&simulator);

    // A recording, judged and then loaded: both faces of the review window.
    core::MeasurementColumns columns;
    columns.date = columns.time = columns.number = columns.torque = columns.position =
        columns.speed = true;
    QString text;
    const QDateTime start(QDate(2025, 5, 20), QTime(14, 0));
    // 200 lines, 10 ms apart, from 14:00:00.000 to 14:00:01.990. The value i % 50 climbs from 0 to
    // 49 and drops back, four times in all, which gives the cycle search below something to find;
    // the last value falls to -398, so signs and three digits appear too.
    for (int i = 0; i < 200; ++i) {
        const QDateTime t = start.addMSecs(qint64(i) * 10);
        core::appendMeasurementLine(text, columns, t.date(), t.time(), i + 1, float(i % 50),
                                    float(i), float(-2 * i), 2, 1, QLatin1Char(','));
    }
    const QString path = dir.filePath(QStringLiteral("run.csv"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toLatin1()) < 0)
        return {QStringLiteral("cannot write %1").arg(path)};
    // Closed before the review window reads it, so that the buffered text is in the file.
    file.close();
    ui::ReviewWindow review(path, dialogs);
    // The window lives on the stack; were it to delete itself on closing, it would be destroyed a
    // second time at the end of this function.
    review.setAttribute(Qt::WA_DeleteOnClose, false);
    bool judged = false;
    bool loaded = false;
    // Connected before the window is shown, because the signals may come as soon as the event loop
    // runs, and one missed would leave the wait to run into its deadline.
    QObject::connect(&review, &ui::ReviewWindow::inspected, [&] { judged = true; });
    QObject::connect(&review, &ui::ReviewWindow::loadFinished, [&] { loaded = true; });
    settle(&review);
    if (!waitFor([&] { return judged; }))
        return {QStringLiteral("the review window never judged the file")};
    check.window(&review);
    review.startLoad();
    // The signal alone is not enough: the recording must be there and the lanes drawn, or the
    // check would measure captions of an unfinished picture.
    if (!waitFor([&] { return loaded && review.recording() && !review.lanes()->drawPending(); }))
        return {QStringLiteral("the review window never loaded the file")};
    QApplication::processEvents();
    check.window(&review);

    // At its fullest: four lanes, a second file compared, cycles found.
    const QString second = dir.filePath(QStringLiteral("second run.csv"));
    QFile secondFile(second);
    if (!secondFile.open(QIODevice::WriteOnly) || secondFile.write(text.toLatin1()) < 0)
        return {QStringLiteral("cannot write %1").arg(second)};
    // The second file holds the same text as the first, under a longer name with a space in it.
    secondFile.close();
    review.cyclePanel()->setUnits({core::TorqueUnit::Nm, core::PositionUnit::Deg,
                                   core::SpeedBase::PerSec, 0, core::PowerUnit::W});
    bool compared = false;
    QObject::connect(review.compare(), &ui::ReviewCompare::loadFinished, [&] { compared = true; });
    review.compare()->open(second);
    if (!waitFor([&] { return compared && review.compare()->second(); }))
        return {QStringLiteral("the review window never compared the second file")};
    // The fields are found by object name, and findChild gives null for an unknown one, so
    // renaming them in the window means changing the names here. The levels 30 and 5 both lie
    // within the 0 to 49 that the recorded ramp runs through.
    review.findChild<QLineEdit*>(QStringLiteral("Review_StartLevel"))
        ->setText(QStringLiteral("30"));
    review.findChild<QLineEdit*>(QStringLiteral("Review_StopLevel"))->setText(QStringLiteral("5"));
    review.cyclePanel()->findCycles();
    // Three things must hold: the search has ended, the lanes are drawn again and the table has
    // rows. Without the last, an empty table would pass as one whose cells all fit.
    if (!waitFor([&] {
            return !review.cyclePanel()->running() && !review.lanes()->drawPending() &&
                   review.cyclePanel()->model().rowCount() > 0;
        }))
        return {QStringLiteral("the review window never found the cycles")};
    // A cycle chosen, as the user does to see it.
    review.findChild<QTableView*>(QStringLiteral("Review_Cycles"))->selectRow(1);
    // Choosing a row can make the lanes draw anew, so the check waits for that before it measures
    // them.
    if (!waitFor([&] { return !review.lanes()->drawPending(); }))
        return {QStringLiteral("the lanes never drew the cycle chosen")};
    QApplication::processEvents();
    check.window(&review);

    // The saved side has a coefficient of 1.5 while showMeter() below gets default settings, so
    // the comparison window is filled from both sides before it is measured.
    core::SettingsFileData saved;
    saved.firmwareVersion = 1.2f;
    saved.saved = QStringLiteral("2025-05-20 14:00:00");
    saved.settings.AdcCoef = 1.5f;
    ui::SettingsCompare compare(&form, dir.filePath(QStringLiteral("meter.ini")), saved, {});
    compare.showMeter(core::DeviceSettings{}, 1.1f, true);
    settle(&compare);
    check.window(&compare);
    return check.misfits;
}

// The fonts the layout names resolve to ones of the same widths (Arial's).
TEST(CaptionsFit, LayoutFontsHaveArialWidths)
{
    for (const char* family : {"Arial", "MS Sans Serif", "Tahoma"}) {
        QFont f(QString::fromLatin1(family));
        f.setPixelSize(11);
        // QFont keeps the name it was asked for; QFontInfo tells the family really found, after
        // any substitution. Liberation Sans has the same character widths as Arial, so either one
        // makes the measurements of the other test valid.
        const QString found = QFontInfo(f).family();
        EXPECT_TRUE(found == QStringLiteral("Arial") || found == QStringLiteral("Liberation Sans"))
            << family << " is drawn with " << found.toStdString()
            << ": install fonts-liberation2 (scripts/install-deps)";
    }
}

// Every caption, label, check box, group title, list item and field of every
// window, at this process's scale; the first run also runs itself again at
// the other usual scales.
TEST(CaptionsFit, EveryTextOfEveryWindowFitsItsWidget)
{
    const QStringList misfits = misfitsOfEveryWindow();
    EXPECT_TRUE(misfits.isEmpty())
        << "at scale " << qgetenv("QT_SCALE_FACTOR").toStdString() << ":\n"
        << misfits.join(QLatin1Char('\n')).toStdString();
    // Set only for the child runs started below. Without this return each child would start three
    // more of its own, without end.
    if (qEnvironmentVariableIsSet("TQRX4_FIT_SCALE_RUN"))
        return;
    // Qt reads the scale factor when the application object is created, so it cannot change within
    // this process; each scale needs a process of its own.
    for (const char* scale : {"1.25", "1.5", "2"}) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(scale));
        env.insert(QStringLiteral("TQRX4_FIT_SCALE_RUN"), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        // Puts the child's error output into the same stream, so the one readAll() below shows
        // everything it said.
        child.setProcessChannelMode(QProcess::MergedChannels);
        // The filter must follow the name of this test. If it matched nothing, the child would run
        // no test and still end with exit code 0, and the scale would seem to pass.
        child.start(
            QCoreApplication::applicationFilePath(),
            {QStringLiteral("--gtest_filter=CaptionsFit.EveryTextOfEveryWindowFitsItsWidget")});
        // Up to four minutes for each scale. A child that does not end in time stops the whole
        // test, while one that reports misfits only fails the expectation below, and the remaining
        // scales still run.
        ASSERT_TRUE(child.waitForFinished(240000)) << "scale " << scale;
        EXPECT_EQ(child.exitCode(), 0) << "scale " << scale << ":\n"
                                       << child.readAll().toStdString();
    }
}

} // namespace
