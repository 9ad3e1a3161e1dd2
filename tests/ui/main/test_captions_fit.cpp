// Every text of every window must fit its widget with the fonts a Linux
// desktop actually has, at the usual display scales: a clipped caption is
// the first thing a new user sees.
#include "core/files/measurement_file.h"
#include "core/meter/settings_file.h"
#include "hid/sim_bus.h"
#include "sim/bootloader.h"
#include "sim/meter.h"
#include "support/wait.h"
#include "support/fakes.h"
#include "ui/main/form1.h"
#include "ui/main/form2.h"
#include "ui/update/form3.h"
#include "ui/widgets/gradient_header.h"
#include "ui/review/review_window.h"
#include "ui/main/settings_compare.h"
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
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <memory>

namespace
{

using testing_support::waitFor;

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

QString plain(QString text)
{
    text.remove(QLatin1Char('&'));
    return text;
}

// What does not fit, one line per text: where, the text, needed and given width.
class FitCheck
{
  public:
    QStringList misfits;

    void window(QWidget* w)
    {
        for (QWidget* child : w->findChildren<QWidget*>())
            if (child->isVisibleTo(w))
                widget(child);
    }

  private:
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
        return 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1);
    }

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
            if (!b->icon().isNull())
                need += b->iconSize().width() + 4;
            report(b, b->text(), need, room.width());
        } else if (auto* c = qobject_cast<QCheckBox*>(w)) {
            QStyleOptionButton opt;
            opt.initFrom(c);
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
            const QRect field = style->subControlRect(QStyle::CC_SpinBox, &opt,
                                                      QStyle::SC_SpinBoxEditField, spin);
            report(spin, spin->text(), fm.horizontalAdvance(spin->text()), field.width() - 4);
        } else if (auto* tabs = qobject_cast<QTabBar*>(w)) {
            // Tabs too wide together would get scroll arrows or cut captions.
            int need = 0;
            for (int i = 0; i < tabs->count(); ++i)
                need += tabs->tabRect(i).width();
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
            for (int row = 0; row < table->rowCount(); ++row)
                for (int col = 0; col < table->columnCount(); ++col)
                    if (const QTableWidgetItem* item = table->item(row, col))
                        report(table, item->text(),
                               QFontMetrics(item->font()).horizontalAdvance(item->text()) +
                                   cellMargins(table),
                               table->columnWidth(col));
        } else if (auto* list = qobject_cast<QListWidget*>(w)) {
            for (int i = 0; i < list->count(); ++i)
                report(list, list->item(i)->text(),
                       fm.horizontalAdvance(list->item(i)->text()) + cellMargins(list),
                       list->viewport()->width());
        } else if (auto* header = qobject_cast<QHeaderView*>(w)) {
            QAbstractItemModel* model = header->model();
            if (!model)
                return;
            for (int s = 0; s < header->count(); ++s) {
                if (header->isSectionHidden(s))
                    continue;
                const QString text = model->headerData(s, header->orientation()).toString();
                const int size = header->orientation() == Qt::Horizontal
                                     ? header->sectionSize(s)
                                     : header->width();
                report(header, text,
                       fm.horizontalAdvance(text) +
                           2 * style->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header),
                       size);
            }
        } else if (auto* bar = qobject_cast<ui::GradientHeader*>(w)) {
            report(bar, QStringLiteral("header"), bar->sizeHint().width(), bar->width());
        }
    }

    void label(QLabel* l)
    {
        if (l->text().isEmpty() || !l->pixmap().isNull())
            return;
        if (l->wordWrap()) {
            // A wrapped text needs its height.
            const int need = l->heightForWidth(l->width());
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

    void treeItems(QTreeWidget* tree)
    {
        for (QTreeWidgetItemIterator it(tree); *it; ++it) {
            QTreeWidgetItem* item = *it;
            int depth = 0;
            for (QTreeWidgetItem* p = item->parent(); p; p = p->parent())
                ++depth;
            if (item->isFirstColumnSpanned()) {
                report(tree, item->text(0),
                       (depth + 1) * tree->indentation() +
                           QFontMetrics(item->font(0)).horizontalAdvance(item->text(0)) +
                           cellMargins(tree),
                       tree->viewport()->width());
                continue;
            }
            for (int col = 0; col < tree->columnCount(); ++col) {
                const int indent = col == 0 ? (depth + (tree->rootIsDecorated() ? 1 : 0)) *
                                                  tree->indentation()
                                            : 0;
                report(tree, item->text(col),
                       indent + QFontMetrics(item->font(col)).horizontalAdvance(item->text(col)) +
                           cellMargins(tree),
                       tree->columnWidth(col));
            }
        }
    }
};

void settle(QWidget* w)
{
    w->show();
    ASSERT_TRUE(waitFor([&] { return w->isVisible(); }));
    QApplication::processEvents();
}

QStringList misfitsOfEveryWindow()
{
    FitCheck check;
    QTemporaryDir dir;
    testing_fakes::FakeDialogs dialogs;

    ui::AppContext ctx;
    ctx.dialogs = &dialogs;
    ctx.configPath = dir.filePath(QStringLiteral("config.ini"));
    TForm1 form(ctx);
    settle(&form);
    for (int page = 0; page < form.PageControl1->count(); ++page) {
        form.PageControl1->setCurrentIndex(page);
        QApplication::processEvents();
        check.window(&form);
    }

    TForm2 about;
    settle(&about);
    check.window(&about);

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
    for (int i = 0; i < 200; ++i) {
        const QDateTime t = start.addMSecs(qint64(i) * 10);
        core::appendMeasurementLine(text, columns, t.date(), t.time(), i + 1, float(i % 50),
                                    float(i), float(-2 * i), 2, 1, QLatin1Char(','));
    }
    const QString path = dir.filePath(QStringLiteral("run.csv"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toLatin1()) < 0)
        return {QStringLiteral("cannot write %1").arg(path)};
    file.close();
    ui::ReviewWindow review(path, dialogs);
    review.setAttribute(Qt::WA_DeleteOnClose, false);
    bool judged = false;
    bool loaded = false;
    QObject::connect(&review, &ui::ReviewWindow::inspected, [&] { judged = true; });
    QObject::connect(&review, &ui::ReviewWindow::loadFinished, [&] { loaded = true; });
    settle(&review);
    if (!waitFor([&] { return judged; }))
        return {QStringLiteral("the review window never judged the file")};
    check.window(&review);
    review.startLoad();
    if (!waitFor([&] { return loaded && review.recording(); }))
        return {QStringLiteral("the review window never loaded the file")};
    QApplication::processEvents();
    check.window(&review);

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
    EXPECT_TRUE(misfits.isEmpty()) << "at scale " << qgetenv("QT_SCALE_FACTOR").toStdString()
                                   << ":\n"
                                   << misfits.join(QLatin1Char('\n')).toStdString();
    if (qEnvironmentVariableIsSet("TQRX4_FIT_SCALE_RUN"))
        return;
    for (const char* scale : {"1.25", "1.5", "2"}) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(scale));
        env.insert(QStringLiteral("TQRX4_FIT_SCALE_RUN"), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=CaptionsFit.EveryTextOfEveryWindowFitsItsWidget")});
        ASSERT_TRUE(child.waitForFinished(240000)) << "scale " << scale;
        EXPECT_EQ(child.exitCode(), 0) << "scale " << scale << ":\n"
                                       << child.readAll().toStdString();
    }
}

} // namespace
