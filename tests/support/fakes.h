#pragma once

#include "ui/widgets/dialogs.h"

#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <vector>

class QPrinter;
class QWidget;

namespace testing_fakes
{

// Answers every box and file dialog without a user and records what was asked.
// Scripted answers are used in order; when a queue is empty the default
// answer applies (OK for boxes, "" = cancelled for file dialogs, accepted for
// the printer setup).
class FakeDialogs : public ui::Dialogs
{
  public:
    struct Message {
        Icon icon;
        QString caption;
        QString text;
        bool okCancel;
    };
    struct FileCall {
        bool save; // saveFileName() or openFileName()
        QString filter;
    };

    std::vector<Message> messages;
    std::vector<FileCall> fileCalls;
    int printerSetups = 0;

    std::deque<bool> messageAnswers; // for okCancel boxes
    std::deque<QString> saveAnswers;
    // The filter chosen with each saved name; the first of the list when none is queued.
    std::deque<QString> saveFilterAnswers;
    std::deque<QString> openAnswers;
    std::deque<bool> printerAnswers;
    bool defaultMessageAnswer = true;
    bool defaultPrinterAnswer = true;

    // Runs inside message() after it is recorded, e.g. a nested event loop to
    // stand for a box the user leaves open for a while.
    std::function<void(const Message&)> onMessage;
    // Runs inside printerSetup(), as the user's choices in the dialog.
    std::function<void(QPrinter&)> onPrinterSetup;

    // Boxes that do not wait (notify()) are recorded with the others and,
    // unless kept open, closed at once. Kept open, they wait here for
    // closeNotice().
    bool keepNoticesOpen = false;
    std::deque<std::function<void()>> openNotices;
    void notify(QWidget*, Icon icon, const QString& caption, const QString& text,
                std::function<void()> closed) override
    {
        messages.push_back({icon, caption, text, false});
        if (onMessage)
            onMessage(messages.back());
        if (keepNoticesOpen)
            openNotices.push_back(std::move(closed));
        else if (closed)
            closed();
    }
    void closeNotice()
    {
        std::function<void()> closed = std::move(openNotices.front());
        openNotices.pop_front();
        if (closed)
            closed();
    }

    bool message(QWidget*, Icon icon, const QString& caption, const QString& text,
                 bool okCancel = false) override
    {
        messages.push_back({icon, caption, text, okCancel});
        if (onMessage)
            onMessage(messages.back());
        if (!okCancel)
            return true;
        return take(messageAnswers, defaultMessageAnswer);
    }
    QString saveFileName(QWidget*, const QString& filter,
                         QString* selectedFilter = nullptr) override
    {
        fileCalls.push_back({true, filter});
        const QString first = filter.section(QStringLiteral(";;"), 0, 0);
        const QString chosenFilter = take(saveFilterAnswers, first);
        if (selectedFilter)
            *selectedFilter = chosenFilter;
        return take(saveAnswers, QString());
    }
    QString openFileName(QWidget*, const QString& filter) override
    {
        fileCalls.push_back({false, filter});
        return take(openAnswers, QString());
    }
    bool printerSetup(QWidget*, QPrinter& printer) override
    {
        ++printerSetups;
        if (onPrinterSetup)
            onPrinterSetup(printer);
        return take(printerAnswers, defaultPrinterAnswer);
    }

    QStringList texts() const
    {
        QStringList out;
        for (const Message& m : messages)
            out << m.text;
        return out;
    }
    const Message* last() const { return messages.empty() ? nullptr : &messages.back(); }
    void clear()
    {
        messages.clear();
        fileCalls.clear();
        printerSetups = 0;
    }

  private:
    template <typename T> static T take(std::deque<T>& q, const T& fallback)
    {
        if (q.empty())
            return fallback;
        T v = q.front();
        q.pop_front();
        return v;
    }
};

} // namespace testing_fakes
