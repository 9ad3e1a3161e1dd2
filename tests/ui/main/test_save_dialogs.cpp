#include "core/files/measurement_file.h"
#include "hid/sim_bus.h"
#include "sim/meter.h"
#include "ui/main/form1.h"
#include "ui/review/review_compare.h"
#include "ui/review/review_window.h"
#include "ui/review/xy_view.h"

#include "support/fakes.h"
#include "support/file_bytes.h"
#include "support/wait.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include <sys/stat.h>

namespace
{

using testing_fakes::FakeDialogs;
using testing_support::storedBytes;
using testing_support::waitFor;

QByteArray measurementLines(int count)
{
    core::MeasurementColumns c;
    c.time = c.torque = true;
    QString text;
    for (int i = 0; i < count; ++i)
        core::appendMeasurementLine(text, c, QDate(), QTime(14, 0).addMSecs(i * 10), 0,
                                    float(i) / 4, 0, 0, 2, 0, QLatin1Char(','));
    return text.toLatin1();
}

void store(const QString& path, const QByteArray& bytes)
{
    ASSERT_TRUE(testing_support::storeBytes(path, bytes));
}

// A review window of a loaded recording, with the given dialogs.
struct LoadedReview {
    QTemporaryDir dir;
    std::unique_ptr<ui::ReviewWindow> window;

    explicit LoadedReview(ui::Dialogs& dialogs)
    {
        const QString path = dir.filePath(QStringLiteral("run.csv"));
        store(path, measurementLines(657));
        window = std::make_unique<ui::ReviewWindow>(path, dialogs);
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->show();
    }
    bool load()
    {
        auto* button = window->findChild<QPushButton*>(QStringLiteral("Review_Load"));
        if (!waitFor([&] { return button->isEnabled(); }))
            return false;
        button->click();
        return waitFor([&] { return window->recording() != nullptr; });
    }
    void click(const char* name)
    {
        window->findChild<QPushButton*>(QString::fromLatin1(name))->click();
    }
    // Torque rises through the whole file: one cycle, open at its end.
    bool findCycles()
    {
        window->findChild<QLineEdit*>(QStringLiteral("Review_StartLevel"))->setText("5");
        window->findChild<QLineEdit*>(QStringLiteral("Review_StopLevel"))->setText("1");
        click("Review_FindCycles");
        return waitFor([&] {
            return window->findChild<QPushButton*>(QStringLiteral("Review_ExportCycles"))
                ->isEnabled();
        });
    }
    QString message() const
    {
        return window->findChild<QLabel*>(QStringLiteral("Review_Message"))->text();
    }
};

// The real file dialog and the real question: the user picks an existing
// file and declines to replace it; nothing is written and the dialog comes
// back; choosing it again and agreeing replaces it and says so.
TEST(SaveDialogs, ExportOntoAnExistingFileDeclinedLeavesItsBytes)
{
    LoadedReview r(ui::standardDialogs());
    ASSERT_TRUE(r.load());
    const QString older = r.dir.filePath(QStringLiteral("older.csv"));
    const QByteArray before = "an older recording;1;2\r\n";
    store(older, before);

    // Each step answers the modal dialog that is open; the last one cancels.
    QStringList seen;
    std::vector<std::function<bool(QWidget*)>> steps;
    const auto choose = [&](bool accept) {
        return [&, accept](QWidget* w) {
            auto* d = qobject_cast<QFileDialog*>(w);
            if (!d)
                return false;
            if (!accept) {
                seen << QStringLiteral("file dialog");
                d->reject();
                return true;
            }
            // Typed into the name field, as a user does: selectFile() leaves
            // the field alone while it has the focus, and OK on an empty
            // field only opens the folder. The step is done once the dialog
            // has closed.
            auto* name = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (!name)
                return false;
            name->setText(older);
            static_cast<QDialog*>(d)->accept(); // QFileDialog::accept, as OK does
            if (d->isVisible())
                return false;
            seen << QStringLiteral("file dialog");
            return true;
        };
    };
    const auto answer = [&](QMessageBox::StandardButton button) {
        return [&, button](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->button(button))
                return false;
            seen << box->text();
            box->button(button)->click();
            return true;
        };
    };
    std::size_t next = 0;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && next < steps.size() && steps[next](modal))
            ++next;
    });
    driver.start(20);

    steps = {choose(true), answer(QMessageBox::Cancel), choose(false)};
    r.click("Review_Export");
    ASSERT_EQ(next, steps.size());
    EXPECT_EQ(storedBytes(older), before);
    ASSERT_EQ(seen.size(), 3);
    EXPECT_TRUE(seen[1].contains(QStringLiteral("older.csv already exists")))
        << seen[1].toStdString();
    EXPECT_EQ(seen[2], QStringLiteral("file dialog")) << "declining asks for another name";

    next = 0;
    seen.clear();
    steps = {choose(true), answer(QMessageBox::Ok)};
    r.click("Review_Export");
    ASSERT_EQ(next, steps.size());
    EXPECT_EQ(storedBytes(older), measurementLines(657));
    const QString said = r.window->findChild<QLabel*>(QStringLiteral("Review_Message"))->text();
    EXPECT_TRUE(said.startsWith(QStringLiteral("657 lines written to "))) << said.toStdString();
}

// Every save dialog but the measurement file's asks before replacing; a
// declined question leaves the file as it was.
TEST(SaveDialogs, EverySaveButTheMeasurementFileAsksBeforeReplacing)
{
    FakeDialogs dialogs;
    LoadedReview review(dialogs);
    ASSERT_TRUE(review.load());
    ASSERT_TRUE(review.findCycles());
    ui::XyView* xy = review.window->openXyView();

    hid::SimBus bus;
    std::unique_ptr<hid::HidController> hid = hid::createSimController(bus);
    sim::Meter meter{bus};
    meter.plug();
    ui::AppContext ctx;
    ctx.mainHid = hid.get();
    ctx.dialogs = &dialogs;
    ctx.configPath = review.dir.filePath(QStringLiteral("config.ini"));
    TForm1 form(ctx);
    ASSERT_TRUE(waitFor([&] { return form.FirmwareVersion > 0.0f; }));

    const struct {
        const char* name;
        std::function<void()> save;
        const char* chosen;   // what the dialog answers
        const char* replaced; // the file that would be replaced
        bool asks;
    } cases[] = {
        {"export", [&] { review.click("Review_Export"); }, "old", "old.csv", true},
        {"review image", [&] { review.click("Review_SaveImage"); }, "view", "view.png", true},
        {"cycle export", [&] { review.click("Review_ExportCycles"); }, "cycles", "cycles.csv",
         true},
        {"XY image",
         [&] { xy->findChild<QPushButton*>(QStringLiteral("Review_XySaveImage"))->click(); }, "xy",
         "xy.png", true},
        {"chart image", [&] { form.Btn_SaveBmpChart->click(); }, "chart", "chart.bmp", true},
        {"settings backup",
         [&] { form.findChild<QPushButton*>(QStringLiteral("Bt_SaveSettingsFile"))->click(); },
         "meter", "meter.ini", true},
        {"measurement file", [&] { form.Button_SaveFilePath->click(); }, "run2.csv", "run2.csv",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString replaced = review.dir.filePath(QString::fromLatin1(c.replaced));
        store(replaced, "keep me");
        dialogs.clear();
        dialogs.saveAnswers = {review.dir.filePath(QString::fromLatin1(c.chosen))};
        dialogs.messageAnswers = {false};
        c.save();
        EXPECT_EQ(storedBytes(replaced), "keep me");
        if (!c.asks) {
            EXPECT_TRUE(dialogs.messages.empty());
            continue;
        }
        ASSERT_EQ(dialogs.messages.size(), 1u);
        EXPECT_TRUE(dialogs.messages[0].okCancel);
        EXPECT_TRUE(dialogs.messages[0].text.contains(QString::fromLatin1(c.replaced)))
            << dialogs.messages[0].text.toStdString();
        EXPECT_EQ(dialogs.fileCalls.size(), 2u) << "declining asks for the name again";

        // Agreed: replaced.
        dialogs.clear();
        dialogs.saveAnswers = {review.dir.filePath(QString::fromLatin1(c.chosen))};
        dialogs.messageAnswers = {true};
        c.save();
        // The backup is written once the meter has answered its settings request.
        EXPECT_TRUE(waitFor([&] { return storedBytes(replaced) != "keep me"; }));
    }
    dialogs.messageAnswers.clear();
}

// What an export wrote is what the message line says, whichever export it
// was: not the count of an earlier one.
TEST(SaveDialogs, MessageLineSaysWhatTheLastExportWrote)
{
    FakeDialogs dialogs;
    LoadedReview review(dialogs);
    ASSERT_TRUE(review.load());
    ASSERT_TRUE(review.findCycles());
    const QString range = review.dir.filePath(QStringLiteral("range.csv"));
    const QString cycles = review.dir.filePath(QStringLiteral("cycles.csv"));
    const QString image = review.dir.filePath(QStringLiteral("view.png"));

    dialogs.saveAnswers = {range};
    review.click("Review_Export");
    EXPECT_EQ(review.message(),
              QStringLiteral("657 lines written to %1").arg(QDir::toNativeSeparators(range)));

    dialogs.saveAnswers = {cycles};
    review.click("Review_ExportCycles");
    const QByteArray report = storedBytes(cycles);
    ASSERT_TRUE(report.startsWith("Statistics")) << report.left(100).toStdString();
    EXPECT_EQ(review.message(), QStringLiteral("%1 lines written to %2")
                                    .arg(report.count('\n'))
                                    .arg(QDir::toNativeSeparators(cycles)));

    dialogs.saveAnswers = {image};
    review.click("Review_SaveImage");
    EXPECT_TRUE(QImage(image).width() > 0);
    EXPECT_EQ(review.message(),
              QStringLiteral("Image written to %1").arg(QDir::toNativeSeparators(image)));
}

// No export of a review window writes into a file the window reads (the
// recording shown or the one compared, under any name), a pipe or a device,
// or a file being recorded into: the user is told why and asked for another
// name, and the file is left as it was.
TEST(SaveDialogs, ExportsRefuseFilesTheyMustNotReplace)
{
    FakeDialogs dialogs;
    LoadedReview review(dialogs);
    ASSERT_TRUE(review.load());
    ASSERT_TRUE(review.findCycles());
    const QString shown = review.dir.filePath(QStringLiteral("run.csv"));
    const QString compared = review.dir.filePath(QStringLiteral("other.csv"));
    store(compared, measurementLines(300));
    dialogs.openAnswers = {compared};
    review.window->findChild<QPushButton*>(QStringLiteral("Review_CompareOpen"))->click();
    ASSERT_TRUE(waitFor([&] { return review.window->compare()->second() != nullptr; }));
    const QString recorded = review.dir.filePath(QStringLiteral("recorded.csv"));
    core::MeasurementFile recording; // another recording, going on meanwhile
    ASSERT_TRUE(recording.append(recorded, "1;\r\n") && recording.close());

    struct Target {
        QString target;
        QString why;
    };
    std::vector<Target> targets = {
        {shown, QStringLiteral("it is the recording shown in this window")},
        {compared, QStringLiteral("it is the recording compared in this window")},
        {recorded, QStringLiteral("another recording is writing into it")},
    };
    std::vector<const char*> exports = {"Review_Export", "Review_ExportCycles"};
#ifdef Q_OS_UNIX
    // A symbolic link to the recording and a named pipe, as POSIX has them;
    // the image's name (it ends in .png) can be the recording only through a link.
    const QString link = review.dir.filePath(QStringLiteral("link.csv"));
    ASSERT_TRUE(QFile::link(shown, link));
    const QString pipe = review.dir.filePath(QStringLiteral("pipe.csv"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    targets.push_back({link, QStringLiteral("it is the recording shown in this window")});
    targets.push_back({pipe, QStringLiteral("it is a stream (a pipe or a device), not a file")});
    exports.push_back("Review_SaveImage");
#endif
    for (const char* button : exports) {
        for (const auto& t : targets) {
            SCOPED_TRACE(std::string(button) + " into " + t.target.toStdString());
            // An image keeps a name that ends in .png: here a link to the target.
            QString chosen = t.target;
            if (QString::fromLatin1(button) == QLatin1String("Review_SaveImage")) {
                chosen += QStringLiteral(".png");
                QFile::link(t.target, chosen);
            }
            const QString before = review.message();
            dialogs.clear();
            dialogs.saveAnswers = {chosen};
            review.click(button);
            ASSERT_EQ(dialogs.messages.size(), 1u);
            EXPECT_EQ(dialogs.messages[0].text,
                      QStringLiteral("%1 cannot be written: %2.\nPlease choose another file.")
                          .arg(QDir::toNativeSeparators(chosen), t.why));
            EXPECT_EQ(dialogs.fileCalls.size(), 2u) << "asked for another name";
            EXPECT_EQ(review.message(), before);
        }
    }
    EXPECT_EQ(storedBytes(shown), measurementLines(657));
    EXPECT_EQ(storedBytes(compared), measurementLines(300));
    EXPECT_EQ(storedBytes(recorded), "1;\r\n");
#ifdef Q_OS_UNIX
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_FALSE(QFileInfo(pipe).isFile());
#endif
}

} // namespace
