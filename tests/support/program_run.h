#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#ifndef TQRX4_PC_BINARY
#error "TQRX4_PC_BINARY must name the built program"
#endif

namespace testing_support
{

struct ProgramRun {
    int status = -1; // -1: crashed or did not end
    QString out;
    QString err;
    QByteArray outBytes;
};

// The built program copied into `folder`, so that the options file beside it
// (config.ini) is the test's own; empty when it could not be copied.
inline QString copyProgramInto(const QString& folder)
{
    // The built program's own name, so a copy keeps its .exe on Windows.
    const QString program =
        QDir(folder).filePath(QFileInfo(QStringLiteral(TQRX4_PC_BINARY)).fileName());
    if (!QFile::copy(QStringLiteral(TQRX4_PC_BINARY), program))
        return QString();
    QFile(program).setPermissions(QFile::permissions(program) | QFileDevice::ExeOwner);
    return program;
}

// Runs the built program (or `program`, a copy of it) without a display, to its end.
inline ProgramRun runProgram(const QStringList& args,
                             const QString& program = QStringLiteral(TQRX4_PC_BINARY))
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY")); // these forms need no display
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    process.setProcessEnvironment(env);
    process.start(program, args);
    ProgramRun run;
    if (!process.waitForFinished(20000))
        return run;
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.outBytes = process.readAllStandardOutput();
    run.out = QString::fromLocal8Bit(run.outBytes);
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

} // namespace testing_support
