/*
 * Shows message boxes and file dialogs through Qt, or answers in the user's place. One
 * implementation opens real dialogs until a file-wide flag is set and from then on answers at
 * once; the other answers at once from the start. The notice queue and the save-path loop are
 * built on the interface alone, so they have to work with both. For the queue this means a box's
 * closing callback may run inside the call that shows it or later from the event loop. For the
 * loop it means an empty file name must end it.
 */
#include "ui/widgets/dialogs.h"

#include "core/files/file_replace.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>

#include <cstdio>
#include <memory>

namespace ui
{
namespace
{

bool g_unattendedEnd = false;

QMessageBox::Icon qtIcon(Dialogs::Icon icon)
{
    // Without a default label the compiler can warn when an enumerator is added but not mapped;
    // the return below the switch serves values outside the enumeration.
    switch (icon) {
    case Dialogs::Icon::Information:
        return QMessageBox::Information;
    case Dialogs::Icon::Warning:
        return QMessageBox::Warning;
    case Dialogs::Icon::Question:
        return QMessageBox::Question;
    case Dialogs::Icon::Error:
        return QMessageBox::Critical;
    }
    return QMessageBox::Information;
}

// Each call reads the flag before it creates a dialog, so a change takes effect from the next call
// on.
class StandardDialogs : public Dialogs
{
  public:
    bool message(QWidget* parent, Icon icon, const QString& caption, const QString& text,
                 bool okCancel) override
    {
        if (g_unattendedEnd) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(caption), qPrintable(text));
            // A plain box counts as acknowledged (true), a question as cancelled (false), so
            // nothing is replaced without consent.
            return !okCancel;
        }
        QMessageBox box(qtIcon(icon), caption, text,
                        okCancel ? (QMessageBox::Ok | QMessageBox::Cancel) : QMessageBox::Ok,
                        parent);
        // Closing a box that has only OK by Escape or its title bar still returns true; only a
        // question can return false.
        return box.exec() == QMessageBox::Ok || !okCancel;
    }
    void notify(QWidget* parent, Icon icon, const QString& caption, const QString& text,
                std::function<void()> closed) override
    {
        // Here the callback runs before notify() returns, so callers must have their state ready
        // before the call.
        if (g_unattendedEnd) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(caption), qPrintable(text));
            if (closed)
                closed();
            return;
        }
        auto* box = new QMessageBox(qtIcon(icon), caption, text, QMessageBox::Ok, parent);
        // The box outlives this call and nobody keeps a pointer to it, so it deletes itself once
        // closed.
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::ApplicationModal);
        if (closed)
            QObject::connect(box, &QMessageBox::finished, box, [closed] { closed(); });
        box->show();
    }
    QString saveFileName(QWidget* parent, const QString& filter,
                         QString* selectedFilter = nullptr) override
    {
        if (g_unattendedEnd)
            return {};
        return QFileDialog::getSaveFileName(parent, QString(), QString(), filter, selectedFilter,
                                            QFileDialog::DontConfirmOverwrite);
    }
    QString openFileName(QWidget* parent, const QString& filter) override
    {
        if (g_unattendedEnd)
            return {};
        return QFileDialog::getOpenFileName(parent, QString(), QString(), filter);
    }
    bool printerSetup(QWidget* parent, QPrinter& printer) override
    {
        if (g_unattendedEnd)
            return false;
        // The print dialog rather than the page setup one: only it lets the
        // user choose the printer; its Properties hold paper and margins,
        // which it takes from the printer and keeps.
        QPrintDialog dlg(&printer, parent);
        dlg.setWindowTitle(QStringLiteral("Printer setup"));
        // setOptions() replaces the whole set, so print ranges and other options not named here
        // are switched off.
        dlg.setOptions(QAbstractPrintDialog::PrintToFile | QAbstractPrintDialog::PrintShowPageSize);
        // It only sets the printer up; printing is the Print button's job.
        if (auto* box = dlg.findChild<QDialogButtonBox*>())
            if (QPushButton* ok = box->button(QDialogButtonBox::Ok))
                ok->setText(QStringLiteral("OK"));
        return dlg.exec() == QDialog::Accepted;
    }
};

// Unlike the standard dialogs at an unattended end, this answers questions with OK too.
class SilentDialogs : public Dialogs
{
  public:
    bool message(QWidget*, Icon, const QString&, const QString&, bool) override { return true; }
    void notify(QWidget*, Icon, const QString&, const QString&,
                std::function<void()> closed) override
    {
        if (closed)
            closed();
    }
    QString saveFileName(QWidget*, const QString&, QString* = nullptr) override { return {}; }
    QString openFileName(QWidget*, const QString&) override { return {}; }
    bool printerSetup(QWidget*, QPrinter&) override { return false; }
};

} // namespace

void NoticeQueue::show(QWidget* parent, Dialogs::Icon icon, const QString& caption,
                       const QString& text, std::function<void()> closed)
{
    waiting_.push_back({parent, icon, caption, text, std::move(closed)});
    if (!showing_)
        showNext();
}

void NoticeQueue::showNext()
{
    // A box that closes at once (no user to ask) shows the next in this loop.
    while (!waiting_.empty()) {
        Notice n = std::move(waiting_.front());
        waiting_.pop_front();
        showing_ = true;
        // Shared flags, because the callback may run after this function has returned. Closed
        // during notify(): `returned` is still false, so `closedAtOnce` is set and the loop goes
        // on, without recursion however many notices wait. Closed later: `returned` is true, the
        // loop has already ended, and the callback itself calls showNext().
        const auto returned = std::make_shared<bool>(false);
        const auto closedAtOnce = std::make_shared<bool>(false);
        // The callback holds `this`, so the queue must outlive an open box. `showing_` stays true
        // while `after` runs: a notice it adds through show() is only queued, and is opened once
        // `after` is done.
        dialogs_.notify(n.parent, n.icon, n.caption, n.text,
                        [this, after = std::move(n.closed), returned, closedAtOnce] {
                            if (after)
                                after();
                            showing_ = false;
                            if (*returned)
                                showNext();
                            else
                                *closedAtOnce = true;
                        });
        *returned = true;
        if (!*closedAtOnce)
            return;
    }
}

QString saveFileNameAskingToReplace(Dialogs& dialogs, QWidget* parent, const QString& filter,
                                    const std::function<QString(const QString&)>& complete,
                                    const std::function<QString(const QString&)>& refuse,
                                    QString* selectedFilter)
{
    for (;;) {
        const QString chosen = dialogs.saveFileName(parent, filter, selectedFilter);
        if (chosen.isEmpty())
            return {};
        // Asked here rather than by the file dialog: the completed name is
        // the one that would be replaced.
        const QString path = complete(chosen);
        QString why = refuse ? refuse(path) : QString();
        // A reason from `refuse` skips the second check and so is the one shown.
        if (!why.isEmpty() || !core::replaceable(path, &why)) {
            // Both texts go into one arg() call, so a "%2" within the path is not taken for a
            // placeholder.
            dialogs.message(parent, Dialogs::Icon::Warning, QStringLiteral("Save file"),
                            QStringLiteral("%1 cannot be written: %2.\nPlease choose another file.")
                                .arg(QDir::toNativeSeparators(path), why));
            continue;
        }
        if (!QFileInfo::exists(path))
            return path;
        // Declining goes round to the file dialog again. At an unattended end the question returns
        // false and the next file name is empty, which ends the loop.
        if (dialogs.message(parent, Dialogs::Icon::Question, QStringLiteral("Replace file"),
                            QStringLiteral("%1 already exists.\nDo you want to replace it?")
                                .arg(QDir::toNativeSeparators(path)),
                            true))
            return path;
    }
}

std::function<QString(const QString&)> addingSuffixIfNone(const QString& suffix)
{
    // The suffix is captured by value because the function is used after this call. With ".csv",
    // "run" becomes "run.csv", while "run.txt" and "run.1" stay as they are.
    return [suffix](const QString& chosen) {
        return QFileInfo(chosen).suffix().isEmpty() ? chosen + suffix : chosen;
    };
}

void setUnattendedEnd(bool ending)
{
    // A box already open stays open and still waits for its user.
    g_unattendedEnd = ending;
}

bool unattendedEnd()
{
    return g_unattendedEnd;
}

Dialogs& silentDialogs()
{
    // Built on the first call and kept until the program exits, so callers may hold the reference.
    static SilentDialogs d;
    return d;
}

Dialogs& standardDialogs()
{
    static StandardDialogs d;
    return d;
}

} // namespace ui
