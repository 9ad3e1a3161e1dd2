/*
 * Lets the user name a recording's units, set a cycle rule and limits, and searches for cycles in
 * timer slices. findCycles() copies the controls into running_ and creates analysis_; step() feeds
 * it until it is done, hands the cycles to the table model and drops it, so a non-null analysis_
 * means a search is under way. A change of units goes through applyUnits(), which renames titles,
 * works out the visible power again and repeats a search that has results or is still running.
 * setRecording() has to come first, as there is nothing to search without a recording.
 */
#include "ui/review/cycle_panel.h"

#include "core/files/options_file.h"
#include "core/files/printable.h"
#include "core/meter/format.h"
#include "ui/review/cycle_table_model.h"
#include "ui/review/visible_power.h"
#include "ui/widgets/colours.h"
#include "ui/widgets/dialogs.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QSplitter>
#include <QTableView>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace ui
{
namespace
{

// The order of `items` carries meaning: units() casts the current index to the enum and setUnits()
// casts it back, so the entries must stand in the enum's order.
QComboBox* unitList(QWidget* parent, const char* name, const QStringList& items)
{
    auto* box = new QComboBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->addItems(items);
    return box;
}

QLineEdit* numberEdit(QWidget* parent, const char* name, const QString& text)
{
    auto* edit = new QLineEdit(text, parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setMaximumWidth(90);
    return edit;
}

// Reads with the separators of the default locale, not with decimalSep_, because this text is
// typed by the user and does not come from the file. Text that is not a number gives an empty
// optional.
std::optional<double> typedNumber(const QString& text)
{
    const QLocale locale;
    return core::parseTypedNumber(text, core::decimalSeparatorOf(locale),
                                  core::groupSeparatorOf(locale));
}

} // namespace

CyclePanel::CyclePanel(Dialogs& dialogs, QWidget* parent) : QWidget(parent), dialogs_(dialogs)
{
    setObjectName(QStringLiteral("Review_CyclePanel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* units = new QHBoxLayout;
    torqueUnit_ =
        unitList(this, "Review_TorqueUnit", {QStringLiteral("Nm"), QStringLiteral("Ncm")});
    positionUnit_ =
        unitList(this, "Review_PositionUnit",
                 {QStringLiteral("counts"), QStringLiteral("revol"), QStringLiteral("deg")});
    speedUnit_ = unitList(this, "Review_SpeedUnit",
                          {QStringLiteral("sec"), QStringLiteral("min"), QStringLiteral("hour")});
    countsPerRevol_ = new QSpinBox(this);
    countsPerRevol_->setObjectName(QStringLiteral("Review_CountsPerRevol"));
    countsPerRevol_->setRange(0, 1000000000);
    // A spin box shows this text in place of its minimum, so the value 0 reads "not known".
    countsPerRevol_->setSpecialValueText(QStringLiteral("not known"));
    powerUnit_ = unitList(this, "Review_PowerUnit", {QStringLiteral("W"), QStringLiteral("kW")});
    // The file carries numbers without units: these boxes say what the
    // numbers are, they do not convert them. Only power, worked out here, is
    // shown in the unit chosen.
    const QString inFile = QStringLiteral(
        "The unit the file's values are in (the meter's unit when it recorded them). "
        "Choosing another one names the same numbers differently; it does not convert them.");
    // Adds to the row in the order of the calls, which is thus the order from left to right.
    // Inside the constructor `units` is this row's layout and hides the method units().
    auto caption = [&](const char* name, const QString& text, QWidget* box, const QString& tip) {
        auto* label = new QLabel(text, this);
        label->setObjectName(QString::fromLatin1(name));
        label->setBuddy(box);
        label->setToolTip(tip);
        box->setToolTip(tip);
        units->addWidget(label);
        units->addWidget(box);
    };
    caption("Review_TorqueUnitCaption", QStringLiteral("Units in the file: torque"), torqueUnit_,
            inFile);
    caption("Review_PositionUnitCaption", QStringLiteral("position"), positionUnit_, inFile);
    caption("Review_SpeedUnitCaption", QStringLiteral("speed per"), speedUnit_, inFile);
    caption("Review_CountsPerRevolCaption", QStringLiteral("counts per revolution"),
            countsPerRevol_,
            QStringLiteral("The meter's counts per revolution when it recorded the file: power "
                           "needs it when the position is in counts."));
    units->addSpacing(12);
    caption("Review_PowerUnitCaption", QStringLiteral("Power shown in"), powerUnit_,
            QStringLiteral("Power is worked out from torque and speed and shown in this unit."));
    units->addStretch(1);
    layout->addLayout(units);
    // Units the options file names wrongly, until the user chooses others.
    unitsNote_ = new QLabel(this);
    unitsNote_->setObjectName(QStringLiteral("Review_UnitsNote"));
    unitsNote_->setWordWrap(true);
    unitsNote_->setStyleSheet(QString::fromLatin1(kErrorTextStyle));
    unitsNote_->hide();
    layout->addWidget(unitsNote_);
    power_ = new VisiblePower(this);
    power_->setObjectName(QStringLiteral("Review_Power"));
    layout->addWidget(power_);

    auto* rule = new QHBoxLayout;
    // Left empty here: updateTitles(), called at the end of the constructor, fills it with titles
    // made for the chosen units.
    channel_ = unitList(this, "Review_CycleChannel", {});
    startLevel_ = numberEdit(this, "Review_StartLevel", QString());
    stopLevel_ = numberEdit(this, "Review_StopLevel", QString());
    minDuration_ = numberEdit(this, "Review_MinDuration", QStringLiteral("0"));
    minDurationUnit_ = new QLabel(QStringLiteral("s"), this);
    find_ = new QPushButton(QStringLiteral("Find cycles"), this);
    find_->setObjectName(QStringLiteral("Review_FindCycles"));
    export_ = new QPushButton(QStringLiteral("Export cycles..."), this);
    export_->setObjectName(QStringLiteral("Review_ExportCycles"));
    // Stays off until step() has finished a search, so that there is something to report.
    export_->setEnabled(false);
    rule->addWidget(new QLabel(QStringLiteral("Cycles on"), this));
    rule->addWidget(channel_);
    rule->addWidget(new QLabel(QStringLiteral("from"), this));
    rule->addWidget(startLevel_);
    rule->addWidget(new QLabel(QStringLiteral("to"), this));
    rule->addWidget(stopLevel_);
    rule->addWidget(new QLabel(QStringLiteral("lasting at least"), this));
    rule->addWidget(minDuration_);
    rule->addWidget(minDurationUnit_);
    rule->addWidget(find_);
    rule->addWidget(export_);
    rule->addStretch(1);
    layout->addLayout(rule);
    counts_ = new QLabel(this);
    counts_->setObjectName(QStringLiteral("Review_CycleCounts"));
    layout->addWidget(counts_);

    auto* split = new QSplitter(Qt::Horizontal, this);
    limits_ = new QTableWidget(core::kCycleColumnCount, 2, split);
    limits_->setObjectName(QStringLiteral("Review_Limits"));
    limits_->setHorizontalHeaderLabels(
        {QStringLiteral("Lower limit"), QStringLiteral("Upper limit")});
    // The two share the table's width, which is never less than their captions need.
    limits_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // Each cell gets its item now, because QTableWidget returns null for a cell that was never
    // given one, and readSetup() and limitsEdited() read the text of every cell.
    for (int r = 0; r < core::kCycleColumnCount; ++r)
        for (int c = 0; c < 2; ++c)
            limits_->setItem(r, c, new QTableWidgetItem);
    table_ = new QTableView(split);
    table_->setObjectName(QStringLiteral("Review_Cycles"));
    model_ = new CycleTableModel(table_);
    table_->setModel(model_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Widths from the rows in view, not from thousands of cycles.
    table_->horizontalHeader()->setResizeContentsPrecision(0);
    limits_->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    split->setSizes({420, 840});
    layout->addWidget(split, 1);

    // Connected only after the boxes are filled: adding the first items moves a combo box from
    // index -1 to 0, which would run unitsEdited() while the labels and tables it touches do not
    // exist yet.
    for (QComboBox* box : {torqueUnit_, positionUnit_, speedUnit_, powerUnit_})
        connect(box, &QComboBox::currentIndexChanged, this, &CyclePanel::unitsEdited);
    connect(countsPerRevol_, &QSpinBox::valueChanged, this, &CyclePanel::unitsEdited);
    connect(limits_, &QTableWidget::itemChanged, this, &CyclePanel::limitsEdited);
    connect(find_, &QPushButton::clicked, this, &CyclePanel::findCycles);
    connect(export_, &QPushButton::clicked, this, &CyclePanel::exportRequested);
    // A view gets a new selection model from setModel(), so this connection has to come after that
    // call.
    connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                if (!current.isValid())
                    return;
                // The model keeps its rows in the order of cycles(), so the row number is the
                // index: row 3 is cycles()[3]. A sorting proxy in between would break this.
                const core::Cycle& c = model_->cycles()[std::size_t(current.row())];
                emit cycleChosen(c.begin, c.end);
            });
    // With an interval of 0 the timer fires when the event loop has dealt with what was waiting,
    // so clicks and repaints get their turn between two calls of step().
    slices_.setInterval(0);
    connect(&slices_, &QTimer::timeout, this, &CyclePanel::step);
    updateTitles();
}

CyclePanel::~CyclePanel() = default;

void CyclePanel::setOptionsPath(const QString& path, const std::optional<core::ChannelUnits>& start)
{
    // The units a window starts from are not the user's choice: not kept.
    optionsPath_.clear();
    // An empty path leaves the boxes as they stand, and unitsEdited() then has no file to write
    // to.
    if (!path.isEmpty()) {
        QStringList notUnderstood;
        // Read even when `start` is given and wins over it, because the reading is also what
        // collects the lines for the note.
        const core::ChannelUnits chosen =
            core::readChannelUnits(core::IniFile(path), &notUnderstood);
        setUnits(start ? *start : chosen);
        unitsNote_->setText(notUnderstood.join(QLatin1Char('\n')));
        unitsNote_->setVisible(!notUnderstood.isEmpty());
        // Also where a script or the user's terminal sees it.
        for (const QString& line : notUnderstood)
            core::sayOnStandardError(line);
    }
    // Set last: from here on a change made by the user is written to this file.
    optionsPath_ = path;
}

// The boxes themselves hold the chosen units, so each call reads them afresh. The copy that a
// search takes into running_ can therefore differ from what this returns.
core::ChannelUnits CyclePanel::units() const
{
    core::ChannelUnits u;
    u.torque = core::TorqueUnit(torqueUnit_->currentIndex());
    u.position = core::PositionUnit(positionUnit_->currentIndex());
    u.speed = core::SpeedBase(speedUnit_->currentIndex());
    u.countsPerRevol = countsPerRevol_->value();
    u.power = core::PowerUnit(powerUnit_->currentIndex());
    return u;
}

void CyclePanel::setUnits(const core::ChannelUnits& u)
{
    // Without the blockers each change would reach unitsEdited(), which writes the options file
    // and would do so with units half set. applyUnits() then runs once for all of them and still
    // emits unitsChanged(), as the panel itself is not blocked.
    const QSignalBlocker b1(torqueUnit_), b2(positionUnit_), b3(speedUnit_), b4(countsPerRevol_),
        b5(powerUnit_);
    torqueUnit_->setCurrentIndex(int(u.torque));
    positionUnit_->setCurrentIndex(int(u.position));
    speedUnit_->setCurrentIndex(int(u.speed));
    countsPerRevol_->setValue(u.countsPerRevol);
    powerUnit_->setCurrentIndex(int(u.power));
    applyUnits();
}

void CyclePanel::setRecording(const core::Recording* recording,
                              const core::MeasurementColumns& columns, QChar decimalSep)
{
    // The search in progress was made on the old recording, so the timer and the analysis go
    // before the pointer changes.
    slices_.stop();
    analysis_.reset();
    recording_ = recording;
    power_->setRecording(recording, columns);
    columns_ = columns;
    decimalSep_ = decimalSep;
    // A null recording makes the model an empty table; step() passes the real one along with the
    // cycles.
    model_->setCycles(nullptr, core::AnalysisSetup{}, {});
    export_->setEnabled(false);
    counts_->clear();
    find_->setEnabled(recording != nullptr);
    minDurationUnit_->setText(recording ? core::axisUnitText(*recording) : QStringLiteral("s"));
    updateTitles();
}

// The titles contain units, so the channel list, the row captions of the limits and the width that
// those captions need are made anew together.
void CyclePanel::updateTitles()
{
    const core::ChannelUnits u = units();
    // clear() below loses the selection, so it is saved first and put back. On the first call the
    // list is empty and the index is -1, which becomes 0, the first channel.
    const int channel = std::max(0, channel_->currentIndex());
    {
        const QSignalBlocker block(channel_);
        channel_->clear();
        for (int c = 0; c < core::kChannelCount; ++c)
            channel_->addItem(core::channelTitle(c, u));
        channel_->setCurrentIndex(channel);
    }
    const QString axisUnit = recording_ ? core::axisUnitText(*recording_) : QStringLiteral("s");
    QStringList titles;
    for (int k = 0; k < core::kCycleColumnCount; ++k)
        titles << core::cycleColumnTitle(core::CycleColumn(k), u, axisUnit);
    limits_->setVerticalHeaderLabels(titles);
    // Both limits in view beside the longest caption: the table never
    // scrolls sideways, whatever the splitter is given.
    int column = 0;
    // Stretched columns are equally wide, so the wider caption counts for both: hints of 80 and 84
    // ask for 2 * 84 = 168.
    for (int c = 0; c < limits_->columnCount(); ++c)
        column = std::max(column, limits_->horizontalHeader()->sectionSizeHint(c));
    // The scroll bar's width is always included, so the columns keep their room when it appears.
    limits_->setMinimumWidth(limits_->verticalHeader()->sizeHint().width() +
                             limits_->columnCount() * column + 2 * limits_->frameWidth() +
                             limits_->verticalScrollBar()->sizeHint().width());
}

void CyclePanel::unitsEdited()
{
    // Only the user's choice is kept: opening a file writes nothing.
    if (!optionsPath_.isEmpty()) {
        core::IniFile ini(optionsPath_);
        // A choice that cannot be kept still applies to this window.
        (void)core::writeChannelUnits(ini, units());
    }
    unitsNote_->hide();
    applyUnits();
}

// Brings all that depends on the units up to date. Found cycles are searched for again and not
// merely relabelled, since the power factor is handed to the analysis when it is created.
void CyclePanel::applyUnits()
{
    updateTitles();
    // Passes the stored range back in, so that the same points are worked out with the new units.
    showVisibleRange(visibleBegin_, visibleEnd_);
    // Power and energy of found cycles follow the units.
    if (recording_ && (model_->rowCount() > 0 || running()))
        findCycles();
    emit unitsChanged();
}

// On false `setup` may be partly filled, so a caller must not use it. `error` may be null when the
// reason is of no interest.
bool CyclePanel::readSetup(core::AnalysisSetup& setup, QString* error) const
{
    setup.columns = columns_;
    setup.units = units();
    setup.decimalSep = decimalSep_;
    setup.rule.channel = channel_->currentIndex();
    const std::optional<double> start = typedNumber(startLevel_->text());
    const std::optional<double> stop = typedNumber(stopLevel_->text());
    const std::optional<double> minimum = typedNumber(minDuration_->text());
    // A minimum of 0 is allowed and is what the box starts with; the levels may have either sign.
    if (!start || !stop || !minimum || *minimum < 0) {
        if (error)
            *error = QStringLiteral("The start and stop levels and the minimum duration must be "
                                    "numbers.");
        return false;
    }
    setup.rule.startLevel = *start;
    setup.rule.stopLevel = *stop;
    setup.rule.minDuration = *minimum;
    // The caller's setup may hold limits already; those in the table replace them.
    setup.limits.clear();
    for (int r = 0; r < core::kCycleColumnCount; ++r) {
        core::CycleLimit l;
        l.column = core::CycleColumn(r);
        bool any = false;
        for (int c = 0; c < 2; ++c) {
            const QString text = limits_->item(r, c)->text().trimmed();
            // An empty cell means no limit on that side. A row with "1.5" as lower limit and
            // nothing as upper sets l.lower alone, and a row with both cells empty adds no entry
            // at all.
            if (text.isEmpty())
                continue;
            const std::optional<double> v = typedNumber(text);
            if (!v) {
                if (error)
                    *error = QStringLiteral("The limit \"%1\" is not a number.").arg(text);
                return false;
            }
            (c == 0 ? l.lower : l.upper) = *v;
            any = true;
        }
        if (any)
            setup.limits.push_back(l);
    }
    return true;
}

// Marks the cells that do not read as numbers, then judges the cycles in the table again without a
// new search. No dialog is shown while limits are being edited: the marked cell tells enough, and
// the earlier verdicts stay until all entries can be read.
void CyclePanel::limitsEdited()
{
    core::AnalysisSetup setup;
    QString error;
    for (int r = 0; r < core::kCycleColumnCount; ++r)
        for (int c = 0; c < 2; ++c) {
            QTableWidgetItem* item = limits_->item(r, c);
            const bool bad = !item->text().trimmed().isEmpty() && !typedNumber(item->text());
            // Setting the background changes the item, and itemChanged would call this method
            // again without end. The table's inner model is not blocked, so the cell is still
            // repainted.
            const QSignalBlocker block(limits_);
            item->setBackground(bad ? QBrush(QColor(253, 124, 102)) : QBrush());
        }
    if (!readSetup(setup, &error) || running() || model_->rowCount() == 0)
        return;
    // Only the limits are taken over. The rule and the units in running_ remain those the cycles
    // were found with, even if other levels have been typed since.
    running_.limits = setup.limits;
    model_->setSetup(running_);
    updateCounts();
}

void CyclePanel::findCycles()
{
    if (!recording_)
        return;
    core::AnalysisSetup setup;
    QString error;
    if (!readSetup(setup, &error)) {
        dialogs_.message(this, Dialogs::Icon::Warning, QStringLiteral("Cycles"), error);
        return;
    }
    const core::PowerFactor power = core::powerFactor(setup.units, setup.columns);
    // A missing power factor matters only when the cycles are sought on power; for other channels
    // the search goes on without it.
    if (setup.rule.channel == core::kPowerChannel && !power.ok()) {
        dialogs_.message(this, Dialogs::Icon::Warning, QStringLiteral("Cycles"), power.reason);
        return;
    }
    // A copy, because the controls can be edited between two slices and the result has to be shown
    // with the setup it was found with.
    running_ = setup;
    // Replaces an analysis still in progress, so a second call begins again from the first point.
    // The table keeps its earlier cycles until step() delivers new ones, which is why export is
    // off meanwhile.
    analysis_ = std::make_unique<core::CycleAnalysis>(*recording_, setup.rule, power);
    export_->setEnabled(false);
    counts_->setText(QStringLiteral("Finding cycles ..."));
    slices_.start();
}

void CyclePanel::step()
{
    if (!analysis_) {
        slices_.stop();
        return;
    }
    QElapsedTimer slice;
    slice.start();
    bool done = false;
    // The clock is looked at between portions of kStepPoints, so a slice can run over kSliceNs by
    // up to one portion. A larger portion makes the window react more slowly.
    while (!done && slice.nsecsElapsed() < kSliceNs)
        done = analysis_->feed(kStepPoints);
    if (!done) {
        // The fraction is cut, not rounded: 0.427 shows as 42.
        counts_->setText(
            QStringLiteral("Finding cycles ... %1 %").arg(int(analysis_->progress() * 100)));
        return;
    }
    slices_.stop();
    // The power summary and the cycles both have to be fetched before reset() destroys the
    // analysis.
    filePower_ = analysis_->power();
    model_->setCycles(recording_, running_, analysis_->takeCycles());
    // Dropped before the signal below, so that running() is already false for whoever handles
    // analysisFinished().
    analysis_.reset();
    export_->setEnabled(true);
    updateCounts();
    emit analysisFinished();
}

void CyclePanel::updateCounts()
{
    // Counts with running_.limits, so these must be the limits the model has; both callers update
    // the model first.
    const core::CycleCounts n = core::countResults(model_->cycles(), running_.limits);
    counts_->setText(
        QStringLiteral("%1 cycles: %2 passed, %3 failed, %4 open at the end of the file.")
            .arg(model_->rowCount())
            .arg(n.passed)
            .arg(n.failed)
            .arg(n.open));
}

void CyclePanel::showVisibleRange(std::size_t begin, std::size_t end)
{
    // Remembered for applyUnits(), which shows the same range again after a change of units.
    visibleBegin_ = begin;
    visibleEnd_ = end;
    power_->showRange(units(), begin, end);
}

void CyclePanel::addBesidePower(QWidget* widget)
{
    // The cast holds because the constructor installs a QVBoxLayout. Each widget goes directly
    // below power_, so one added later stands above those added earlier; the layout makes it a
    // child of the panel.
    auto* box = static_cast<QVBoxLayout*>(layout());
    box->insertWidget(box->indexOf(power_) + 1, widget);
}

QString CyclePanel::report() const
{
    if (!recording_)
        return QString();
    core::AnalysisResult result;
    result.cycles = model_->cycles();
    // Cycles, setup and power are those of the finished search, not what the controls say now, so
    // the report agrees with the table.
    result.power = filePower_;
    return core::analysisReport(*recording_, model_->setup(), result);
}

} // namespace ui

#include "moc_cycle_panel.cpp"
