#include "core/files/stream_writer.h"

#include "support/wait.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace
{

#ifndef _WIN32
QByteArray numberedLine(int i)
{
    return QByteArray::number(i) + ";12.35;1500.0;-3.2;\r\n";
}

// A pipe whose reader the test plays: stalled first, then as each case says.
struct Pipe {
    Pipe()
    {
        EXPECT_EQ(::pipe(fds), 0);
        ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    }
    ~Pipe()
    {
        closeReader();
        ::close(fds[1]);
    }
    void closeReader()
    {
        if (fds[0] >= 0)
            ::close(fds[0]);
        fds[0] = -1;
    }
    // Reads what is there now; false once nothing more came.
    bool readSome()
    {
        char buffer[65536];
        const ssize_t n = fds[0] >= 0 ? ::read(fds[0], buffer, sizeof buffer) : -1;
        if (n > 0)
            got.append(buffer, n);
        return n > 0;
    }
    int fds[2] = {-1, -1};
    QByteArray got;
};
#endif

// The writer never holds up the one who writes, however the reader behaves,
// and every line is either read or counted as lost.
TEST(StreamWriter, ReaderThatStallsFillsOrGoesAway)
{
#ifdef _WIN32
    GTEST_SKIP() << "a Windows pipe cannot be made non-blocking (fcntl); a blocked write there "
                    "cannot be woken";
#else
    enum class Then { ReadAll, GiveUp, CloseReader };
    struct Case {
        const char* name;
        qsizetype queueBytes;
        Then then;
        bool allRead;
        bool fails;
    };
    const Case cases[] = {
        {"stalled, then reading", core::StreamWriter::kQueueBytes, Then::ReadAll, true, false},
        {"stalled past the queue", 20000, Then::ReadAll, false, false},
        {"given up while stalled", core::StreamWriter::kQueueBytes, Then::GiveUp, false, false},
        {"reader gone", core::StreamWriter::kQueueBytes, Then::CloseReader, false, true},
    };
    // Several times what a pipe holds.
    const int total = 20000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pipe pipe;
        core::StreamWriter writer(pipe.fds[1], c.queueBytes);
        QByteArray sent;
        int taken = 0;
        for (int i = 1; i <= total; ++i) {
            const QByteArray line = numberedLine(i);
            if (writer.write(line)) {
                sent += line;
                ++taken;
            }
        }
        EXPECT_EQ(c.queueBytes == core::StreamWriter::kQueueBytes, taken == total);
        switch (c.then) {
        case Then::ReadAll:
            ASSERT_TRUE(testing_support::waitPolling([&] {
                while (pipe.readSome()) {
                }
                return writer.idle() && !pipe.readSome();
            }));
            break;
        case Then::GiveUp:
            // Some of it is in the pipe by now, the rest waits for room.
            ASSERT_TRUE(testing_support::waitPolling([&] { return writer.linesWritten() > 0; }));
            writer.giveUp();
            ASSERT_TRUE(testing_support::waitPolling([&] { return writer.idle(); }));
            while (pipe.readSome()) {
            }
            break;
        case Then::CloseReader:
            ASSERT_TRUE(testing_support::waitPolling([&] { return writer.linesWritten() > 0; }));
            pipe.closeReader();
            ASSERT_TRUE(testing_support::waitPolling([&] { return writer.idle(); }));
            break;
        }
        EXPECT_EQ(writer.failed(), c.fails);
        if (c.fails) {
            EXPECT_EQ(writer.errorString(), QString::fromLocal8Bit(std::strerror(EPIPE)));
        }
        EXPECT_EQ(writer.linesQueued(), 0);
        EXPECT_EQ(writer.linesWritten() + writer.linesLost(), total);
        EXPECT_EQ(writer.linesLost() == 0, c.allRead);
        if (c.then != Then::CloseReader) {
            // What was read is the first lines taken, in order, none cut.
            EXPECT_EQ(pipe.got.count('\n'), writer.linesWritten());
            EXPECT_TRUE(sent.startsWith(pipe.got));
        }
        // Nothing is taken once the stream failed or was given up.
        if (c.then != Then::ReadAll) {
            const qint64 lost = writer.linesLost();
            EXPECT_FALSE(writer.write(numberedLine(0)));
            EXPECT_EQ(writer.linesLost(), lost + 1);
        }
    }
#endif
}

} // namespace
