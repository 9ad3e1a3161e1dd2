#pragma once

#include <QFile>
#include <QLockFile>
#include <QString>

#include <memory>

namespace core
{

// A temporary file that holds the older detail of a chart history. Each
// file has a lock file beside it naming its owner process, so several
// running programs share the folder and a file left by a crashed one is
// recognised and removed.
class ChartSpillFile
{
  public:
    // The user's cache folder for this program.
    static QString defaultDir();

    // Removes the history files in `dir` whose owner process is gone.
    static void removeStale(const QString& dir);
    // The same, once per folder and process.
    static void removeStaleOnce(const QString& dir);

    // A new empty file in `dir` (created if missing), or null if it cannot be
    // made. `limitBytes` >= 0 caps its size: writes beyond fail as on a full disk.
    static std::unique_ptr<ChartSpillFile> create(const QString& dir, qint64 limitBytes = -1);

    ~ChartSpillFile(); // closes and removes the file
    ChartSpillFile(const ChartSpillFile&) = delete;
    ChartSpillFile& operator=(const ChartSpillFile&) = delete;

    // Whole writes and reads at `offset`; false when not all bytes went
    // through. A failed write leaves the file as long as it was before.
    bool write(qint64 offset, const void* data, qint64 bytes);
    bool read(qint64 offset, void* data, qint64 bytes);

    QString fileName() const { return file_.fileName(); }

  private:
    ChartSpillFile(const QString& path, qint64 limitBytes);

    QLockFile lock_;
    QFile file_;
    qint64 limit_;
};

} // namespace core
