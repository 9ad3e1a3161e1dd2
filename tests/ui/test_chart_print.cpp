/*
 * Clicks the form's print button with the chart's printer set to write a PDF, and reads from the
 * fake dialogs what the user would have been told. The file path alone decides whether printing
 * can start.
 */
#include "ui/chart_view.h"
#include "ui/form1.h"

#include "ui/fakes.h"

#include <QFileInfo>
#include <QPrinter>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace
{

// Print says so when the printer cannot start, and prints otherwise.
TEST(ChartPrint, APrintThatCannotStartShowsAnErrorBox)
{
    // Declared before the form, so it is destroyed after it; the context holds only a pointer to
    // it.
    testing_fakes::FakeDialogs dialogs;
    QTemporaryDir dir;
    ui::AppContext ctx;
    ctx.dialogs = &dialogs;
    ctx.configPath = dir.filePath(QStringLiteral("config.ini"));
    TForm1 form(ctx);
    // A reference to the chart's own printer, so the settings made here are the ones the button
    // prints with.
    QPrinter& printer = form.Chart1->printer();
    printer.setOutputFormat(QPrinter::PdfFormat);

    struct Case {
        const char* name;
        QString file;
        bool fails;
    };
    const Case cases[] = {
        {"folder missing", dir.filePath(QStringLiteral("missing/chart.pdf")), true},
        {"writable", dir.filePath(QStringLiteral("chart.pdf")), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.clear();
        printer.setOutputFileName(c.file);
        form.BtnCharSave->click();
        // Checked first, because the next line reads element 0.
        ASSERT_FALSE(dialogs.messages.empty());
        EXPECT_EQ(dialogs.messages[0].text, QStringLiteral("Print the chart?"));
        if (c.fails) {
            ASSERT_EQ(dialogs.messages.size(), 2u);
            EXPECT_EQ(dialogs.messages[1].icon, ui::Dialogs::Icon::Error);
            EXPECT_TRUE(dialogs.messages[1].text.contains(c.file)) << dialogs.messages[1].text.toStdString();
        } else {
            EXPECT_EQ(dialogs.messages.size(), 1u);
            // QFileInfo gives size 0 for a file that does not exist, so this covers a missing file
            // as well as an empty one.
            EXPECT_GT(QFileInfo(c.file).size(), 0);
        }
    }

    // Cancelled at the question: nothing printed, nothing said.
    dialogs.clear();
    dialogs.messageAnswers.push_back(false);
    // The folder is missing on purpose: an attempt to print would add an error box, so a single
    // message shows that none was made.
    printer.setOutputFileName(dir.filePath(QStringLiteral("missing/again.pdf")));
    form.BtnCharSave->click();
    EXPECT_EQ(dialogs.messages.size(), 1u);
}

} // namespace
