// Loads a recording with a long run of NUL bytes in it (a sparse hole, as a
// power cut or a copy tool leaves) and the same recording with lines in
// place of the hole, to show the hole costs what the same bytes of lines do.
//   load_hole [hole_MB]   (default 256)
// Prints per file: bytes, lines, malformed, load_ms, and the process's peak
// resident memory after that load (the hole is loaded first).
#include "core/analysis/recording_reader.h"

#include "review_bench.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

namespace
{

double peakRssMb()
{
#ifdef Q_OS_UNIX
    struct rusage u = {};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0; // kB on Linux
#else
    return -1;
#endif
}

// `lines` lines, then a hole of `holeBytes`, then `lines` more.
bool writeWithHole(const QString& path, long long lines, qint64 holeBytes)
{
    const QString tail = path + QStringLiteral(".tail");
    if (!bench::writeFile(path, lines) || !bench::writeFile(tail, lines))
        return false;
    QFile f(path), t(tail);
    if (!f.open(QIODevice::ReadWrite) || !t.open(QIODevice::ReadOnly))
        return false;
    if (!f.resize(f.size() + holeBytes) || !f.seek(f.size()))
        return false;
    const QByteArray rest = t.readAll();
    t.remove();
    return f.write(rest) == rest.size() && f.flush();
}

void loadAndPrint(const char* what, const QString& path)
{
    core::MeasurementColumns c;
    c.date = c.time = c.number = c.torque = c.position = c.speed = true;
    QElapsedTimer timer;
    timer.start();
    const core::LoadResult r = core::RecordingLoader::load(path, c);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    std::printf("%s bytes=%lld lines=%zu malformed=%zu load_ms=%.0f peak_rss_MB=%.0f%s%s\n", what,
                QFileInfo(path).size(), r.lines, r.malformed, ms, peakRssMb(),
                r.error.isEmpty() ? "" : " error=", qPrintable(r.error));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const long long holeMb = argc > 1 ? std::atoll(argv[1]) : 256;
    const qint64 holeBytes = qint64(holeMb) << 20;
    constexpr long long kLines = 500000; // each side of the hole
    QTemporaryDir dir;
    const QString holed = dir.filePath(QStringLiteral("hole.csv"));
    const QString full = dir.filePath(QStringLiteral("lines.csv"));
    // About the hole's bytes in lines, at some 45 bytes a line.
    if (!writeWithHole(holed, kLines, holeBytes) ||
        !bench::writeFile(full, 2 * kLines + holeBytes / 45)) {
        std::fprintf(stderr, "cannot write the files\n");
        return 1;
    }
    loadAndPrint("hole", holed);
    loadAndPrint("lines", full);
    return 0;
}
