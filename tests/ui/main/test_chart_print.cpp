/*
 * Prints the chart of a real main window to PDF files and checks which boxes that brings up. The
 * fixture puts fake dialogs and a config path in a temporary folder into the context before the
 * window is built. Each test then sets up the chart's printer, clicks BtnCharSave and compares the
 * messages the fake has collected with the file on disk. Clearing the fake between clicks keeps
 * one print's messages apart from the next.
 */
#include "ui/main/form1.h"
#include "ui/widgets/chart_view.h"

#include "support/fakes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPrinter>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace
{

// The main window with its boxes answered by `dialogs`.
class ChartPrint : public ::testing::Test
{
  protected:
    // Declared before the window because members are destroyed in reverse order: the window was
    // given a pointer to the fake and has to go first.
    testing_fakes::FakeDialogs dialogs;
    QTemporaryDir dir;
    std::unique_ptr<TForm1> window = [this] {
        ui::AppContext ctx;
        ctx.dialogs = &dialogs;
        ctx.configPath = dir.filePath(QStringLiteral("config.ini"));
        return std::make_unique<TForm1>(ctx);
    }();
    TForm1& form = *window;
};

// Print says so when the printer cannot start, and prints otherwise.
TEST_F(ChartPrint, APrintThatCannotStartShowsAnErrorBox)
{
    QPrinter& printer = form.Chart1->printer();
    printer.setOutputFormat(QPrinter::PdfFormat);

    struct Case {
        const char* name;
        QString file;
        bool fails;
    };
    // The temporary folder exists but its subfolder is not created, so the first path cannot be
    // opened and the second can.
    const Case cases[] = {
        {"folder missing", dir.filePath(QStringLiteral("missing/chart.pdf")), true},
        {"writable", dir.filePath(QStringLiteral("chart.pdf")), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.clear();
        printer.setOutputFileName(c.file);
        form.BtnCharSave->click();
        ASSERT_FALSE(dialogs.messages.empty());
        EXPECT_EQ(dialogs.messages[0].text, QStringLiteral("Print the chart?"));
        if (c.fails) {
            ASSERT_EQ(dialogs.messages.size(), 2u);
            EXPECT_EQ(dialogs.messages[1].icon, ui::Dialogs::Icon::Error);
            EXPECT_TRUE(dialogs.messages[1].text.contains(c.file))
                << dialogs.messages[1].text.toStdString();
        } else {
            EXPECT_EQ(dialogs.messages.size(), 1u);
            EXPECT_GT(QFileInfo(c.file).size(), 0);
        }
    }

    // Cancelled at the question: nothing printed, nothing said.
    dialogs.clear();
    // The queued false answers the question. The path is one that would fail, so a single message
    // also proves that no print was tried: a try would have added the error box.
    dialogs.messageAnswers.push_back(false);
    printer.setOutputFileName(dir.filePath(QStringLiteral("missing/again.pdf")));
    form.BtnCharSave->click();
    EXPECT_EQ(dialogs.messages.size(), 1u);
}

// A print that failed leaves nothing behind: choosing the PDF printer
// afterwards, as the error box advises, prints.
TEST_F(ChartPrint, PrintsAfterAFailedPrintOnceAPrinterIsChosen)
{
    form.show();

    // As on a desktop without a printer set up: a PDF printer without a file.
    if (form.Chart1->printer().outputFormat() != QPrinter::PdfFormat)
        GTEST_SKIP() << "this machine has a printer set up";
    form.BtnCharSave->click();
    ASSERT_EQ(dialogs.messages.size(), 2u);
    EXPECT_EQ(dialogs.messages[1].icon, ui::Dialogs::Icon::Error);

    const QString pdf = dir.filePath(QStringLiteral("chart.pdf"));
    dialogs.onPrinterSetup = [&](QPrinter& printer) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
    };
    form.Btn_CharPrintSetting->click();
    dialogs.clear();
    form.BtnCharSave->click();
    // Just the question this time: chart.pdf does not exist yet, so nothing asks about replacing
    // it.
    ASSERT_EQ(dialogs.messages.size(), 1u) << dialogs.texts().join(QLatin1Char('\n')).toStdString();
    QFile file(pdf);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_TRUE(bytes.startsWith("%PDF"));
    // The \b keeps the page tree's /Pages entry out of the count, so 1 means a single page.
    EXPECT_EQ(
        QString::fromLatin1(bytes).count(QRegularExpression(QStringLiteral("/Type\\s*/Page\\b"))),
        1);
    file.close();

    // The file is there now: printing again asks before replacing it.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("mine");
    file.close();
    // Keeping comes first, since the other round overwrites the marker text.
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "replaced" : "kept");
        dialogs.clear();
        // The first answer accepts the print question, the second goes to the replace question.
        dialogs.messageAnswers = {true, replace};
        form.BtnCharSave->click();
        ASSERT_EQ(dialogs.messages.size(), 2u);
        EXPECT_EQ(dialogs.messages[1].text,
                  QDir::toNativeSeparators(pdf) + QStringLiteral(" already exists. Replace it?"));
        EXPECT_TRUE(dialogs.messages[1].okCancel);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll().startsWith("%PDF"), replace);
        file.close();
    }
}

} // namespace
