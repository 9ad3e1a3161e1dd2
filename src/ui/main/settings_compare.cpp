/*
 * Compares a settings file with the meter's settings and can write the file's values to the meter.
 * A small state machine drives it: readMeter() or a write asks for a report and starts a timer,
 * showMeter() takes in what arrives, and fill() redraws the table and decides the status. A read
 * ends either complete in fill() or in readTimedOut(), after which the verdict is withheld until a
 * new read. showMeter() has to come first, since it alone sets connected_, without which reading
 * and writing do nothing.
 */
#include "ui/main/settings_compare.h"
#include "ui/widgets/colours.h"

#include "core/meter/format.h"

#include <QBrush>
#include <QFileInfo>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace ui
{

namespace
{

QString versionText(float v)
{
    return QLocale().toString(double(v), 'f', 2);
}

} // namespace

SettingsCompare::SettingsCompare(QWidget* parent, const QString& path,
                                 const core::SettingsFileData& file, Link link)
    : QDialog(parent), path_(path), file_(file), link_(std::move(link))
{
    setObjectName(QStringLiteral("SettingsCompare"));
    setWindowTitle(QStringLiteral("Compare device settings with file"));
    // Closing deletes the dialog, so it must be created with new, and a pointer kept elsewhere
    // dangles after the close unless it is guarded.
    setAttribute(Qt::WA_DeleteOnClose);

    auto* layout = new QVBoxLayout(this);
    Label_CompareFile = new QLabel(this);
    Label_CompareFile->setObjectName(QStringLiteral("Label_CompareFile"));
    Label_CompareFile->setWordWrap(true);
    layout->addWidget(Label_CompareFile);

    Tree_Compare = new QTreeWidget(this);
    Tree_Compare->setObjectName(QStringLiteral("Tree_Compare"));
    Tree_Compare->setColumnCount(4);
    Tree_Compare->setHeaderLabels({QStringLiteral("Setting"), QStringLiteral("In the meter"),
                                   QStringLiteral("In the file"), QString()});
    // Titles and settings are all top-level items, so there is nothing to expand; fill() indents
    // the settings with spaces instead.
    Tree_Compare->setRootIsDecorated(false);
    Tree_Compare->setSelectionMode(QAbstractItemView::NoSelection);
    Tree_Compare->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    layout->addWidget(Tree_Compare, 1);

    Label_CompareStatus = new QLabel(this);
    Label_CompareStatus->setObjectName(QStringLiteral("Label_CompareStatus"));
    layout->addWidget(Label_CompareStatus);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    Btn_WriteToMeter = new QPushButton(QStringLiteral("Write to meter"), this);
    Btn_WriteToMeter->setObjectName(QStringLiteral("Btn_WriteToMeter"));
    Btn_WriteToMeter->setToolTip(
        QStringLiteral("Send the file's values of the groups that differ, then read them back"));
    Btn_CompareClose = new QPushButton(QStringLiteral("Close"), this);
    Btn_CompareClose->setObjectName(QStringLiteral("Btn_CompareClose"));
    Btn_ReadAgain = new QPushButton(QStringLiteral("Read again"), this);
    Btn_ReadAgain->setObjectName(QStringLiteral("Btn_ReadAgain"));
    Btn_ReadAgain->setToolTip(QStringLiteral("Ask the meter for its settings again"));
    // Appears only after a read has timed out, as long as a meter is connected.
    Btn_ReadAgain->hide();
    buttons->addWidget(Btn_ReadAgain);
    buttons->addWidget(Btn_WriteToMeter);
    buttons->addWidget(Btn_CompareClose);
    layout->addLayout(buttons);

    connect(Btn_WriteToMeter, &QPushButton::clicked, this, &SettingsCompare::Btn_WriteToMeterClick);
    connect(Btn_CompareClose, &QPushButton::clicked, this, &QDialog::close);
    connect(Btn_ReadAgain, &QPushButton::clicked, this, &SettingsCompare::readMeter);
    readTimer_ = new QTimer(this);
    readTimer_->setObjectName(QStringLiteral("Timer_CompareRead"));
    readTimer_->setSingleShot(true);
    readTimer_->setInterval(kReadTimeoutMs);
    connect(readTimer_, &QTimer::timeout, this, &SettingsCompare::readTimedOut);
    resize(620, 640);
}

// One read normally takes two calls: the settings report comes with `complete` false and sets
// readAnswered_, then the filter length comes with `complete` true and lets fill() end the read.
// Outside a read, the values are simply shown and judged.
void SettingsCompare::showMeter(const core::DeviceSettings& meter, float firmwareVersion,
                                bool connected, bool complete)
{
    meter_ = meter;
    meterFirmware_ = firmwareVersion;
    connected_ = connected;
    if (reading_ != Reading::None && !complete)
        readAnswered_ = true;
    fill(complete);
}

void SettingsCompare::readMeter()
{
    if (!connected_)
        return;
    // The state is set before the request goes out, so an answer that arrives during readBack() is
    // already counted for this read.
    reading_ = Reading::Opening;
    readAnswered_ = false;
    readFailed_ = false;
    Btn_ReadAgain->hide();
    link_.readBack();
    // Starting a running timer restarts it, so each read gets its full time.
    readTimer_->start();
    // Shows the reading status and disables writing straight away, before anything has arrived.
    fill(false);
}

void SettingsCompare::readTimedOut()
{
    // Needed when this is called directly: otherwise the pending timer would still fire later.
    readTimer_->stop();
    if (reading_ == Reading::None)
        return;
    // Whether the settings report came in tells which half of the read was lost.
    const QString missing =
        readAnswered_ ? QStringLiteral("its filter length") : QStringLiteral("its settings");
    const QString what =
        reading_ == Reading::WriteBack
            ? QStringLiteral("The settings were sent, but the meter did not send "
                             "%1 back within %2 s: what it holds now is not known.")
            : QStringLiteral("The meter did not send %1 within %2 s: there is "
                             "nothing to compare yet.");
    reading_ = Reading::None;
    // From here on fill() returns early, so a late report updates the stored values but cannot
    // replace this message or enable writing.
    readFailed_ = true;
    QPalette p = Label_CompareStatus->palette();
    p.setColor(QPalette::WindowText, kErrorColour.darker(160));
    Label_CompareStatus->setPalette(p);
    // %1 becomes the missing part and %2 the seconds: 3000 / 1000 gives "3 s".
    Label_CompareStatus->setText(what.arg(missing).arg(kReadTimeoutMs / 1000) +
                                 QStringLiteral("\nCheck the connection, then press Read again."));
    Btn_WriteToMeter->setEnabled(false);
    Btn_ReadAgain->setVisible(connected_);
}

void SettingsCompare::fill(bool complete)
{
    // After a read that failed, only a new read brings a verdict.
    if (readFailed_) {
        Btn_ReadAgain->setVisible(connected_);
        return;
    }
    rows_ = core::compareSettings(meter_, file_.settings, core::decimalSeparatorOf(QLocale()));
    int differing = 0;
    for (const auto& r : rows_)
        differing += r.differs ? 1 : 0;

    Label_CompareFile->setText(
        QStringLiteral(
            "File: %1\nSaved %2 from a meter with firmware %3. The meter has firmware %4.")
            .arg(QFileInfo(path_).fileName(),
                 file_.saved.isEmpty() ? QStringLiteral("(no date)") : file_.saved,
                 versionText(file_.firmwareVersion), versionText(meterFirmware_)));

    Tree_Compare->clear();
    QTreeWidgetItem* groupItem = nullptr;
    int group = -1;
    QFont bold = Tree_Compare->font();
    bold.setBold(true);
    for (const auto& r : rows_) {
        // A title is added whenever the group changes from one row to the next, so the rows of a
        // group must be adjacent; otherwise its title would appear twice.
        if (int(r.group) != group) {
            group = int(r.group);
            groupItem = new QTreeWidgetItem(Tree_Compare, {core::settingsGroupTitle(r.group)});
            groupItem->setFirstColumnSpanned(true);
            groupItem->setFont(0, bold);
        }
        auto* item =
            new QTreeWidgetItem(Tree_Compare, {QStringLiteral("    ") + r.field, r.meter, r.file,
                                               r.differs ? QStringLiteral("differs") : QString()});
        if (r.differs) {
            for (int c = 0; c < 4; ++c) {
                item->setBackground(c, kErrorColour);
                item->setFont(c, bold);
            }
        }
    }

    QPalette p = Label_CompareStatus->palette();
    // Starts from the dialog's normal text colour, which undoes the error colour left by an
    // earlier failure or refusal.
    p.setColor(QPalette::WindowText, palette().color(QPalette::WindowText));
    QString status;
    // Until a read is complete (the filter length comes last) the view
    // shows the values as they arrive, without a verdict. A filter length
    // that comes before the read's settings report belongs to an earlier
    // read still on its way, and completes nothing.
    const bool readDone = reading_ != Reading::None && complete && readAnswered_;
    // Only a finished read after a write earns the "read back" wording; a finished opening read
    // gets the plain one.
    const bool verdict = reading_ == Reading::WriteBack && readDone;
    if (reading_ == Reading::Opening && !readDone) {
        status = QStringLiteral("Reading the meter's settings...");
    } else if (reading_ == Reading::WriteBack && !readDone) {
        // Keeps the "Sent ... group(s)" text from the click while the answer is pending.
        status = Label_CompareStatus->text();
    } else if (differing == 0) {
        status =
            verdict
                ? QStringLiteral("Written and read back: the meter now holds the file's settings.")
                : QStringLiteral("The meter holds the file's settings.");
    } else {
        // Counts the writes needed, not the rows: three differing rows that need two writes read
        // "3 setting(s) differ, in 2 group(s)."
        const int groups = int(core::settingsWrites(meter_, file_.settings).size());
        status = QStringLiteral("%1 setting(s) differ, in %2 group(s).").arg(differing).arg(groups);
        if (verdict) {
            status = QStringLiteral("Read back after writing: ") + status;
            p.setColor(QPalette::WindowText, kErrorColour.darker(160));
        }
        if (!connected_)
            status += QStringLiteral(" No meter connected: nothing can be written.");
    }
    Label_CompareStatus->setText(status);
    Label_CompareStatus->setPalette(p);
    // Cleared after the status has used reading_ but before the button is set, so that the call
    // completing a read can also enable writing.
    if (readDone) {
        reading_ = Reading::None;
        readTimer_->stop();
    }
    Btn_WriteToMeter->setEnabled(reading_ == Reading::None && connected_ && differing > 0);
}

void SettingsCompare::Btn_WriteToMeterClick()
{
    // Checked again here because this method is public and can be called without the button's
    // enabled state guarding it.
    if (!connected_ || reading_ != Reading::None || readFailed_)
        return;
    const auto writes = core::settingsWrites(meter_, file_.settings);
    if (writes.empty())
        return;
    // Refused as the page refuses such a value: the meter would take it.
    const QString unwritable = core::unwritableValue(meter_, file_.settings);
    if (!unwritable.isEmpty()) {
        QPalette p = Label_CompareStatus->palette();
        p.setColor(QPalette::WindowText, kErrorColour.darker(160));
        Label_CompareStatus->setPalette(p);
        Label_CompareStatus->setText(
            QStringLiteral("Not written: %1. Nothing was sent to the meter.").arg(unwritable));
        return;
    }
    for (const auto& w : writes)
        link_.send(w.message);
    // Asked for after the last write, so that the report can show what the meter made of all of
    // them.
    link_.readBack();
    reading_ = Reading::WriteBack;
    // Demands a new settings report: a filter length arriving first cannot complete this read.
    readAnswered_ = false;
    readTimer_->start();
    // Blocks a second write until fill() has finished this read and still finds differences.
    Btn_WriteToMeter->setEnabled(false);
    Label_CompareStatus->setText(
        QStringLiteral("Sent %1 group(s); reading the settings back...").arg(int(writes.size())));
}

} // namespace ui

#include "moc_settings_compare.cpp"
