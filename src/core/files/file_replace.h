#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

class QFileDevice;

namespace core
{

// Moves `from` over `to` in one step, replacing `to`; false with `error` set
// when the system refused.
[[nodiscard]] bool renameOver(const QString& from, const QString& to, QString* error);
// Puts what was written to `file` on the disk; false with `error` set when
// the system refused.
[[nodiscard]] bool syncToDisk(QFileDevice& file, QString* error);
// The same through `systemSync` (fsync, or _commit on Windows: 0 or -1 with
// errno set), so that tests can make it fail as a full disk would.
[[nodiscard]] bool syncToDiskWith(QFileDevice& file, QString* error, int (*systemSync)(int fd));

using RenameFunction = std::function<bool(const QString& from, const QString& to, QString* error)>;
using SyncFunction = std::function<bool(QFileDevice& file, QString* error)>;

// The system calls a replacement depends on; tests make them fail.
struct ReplaceSteps {
    RenameFunction rename = renameOver;
    SyncFunction sync = syncToDisk;
};

// Writes the new file's bytes into `out`; returns the number of bytes it
// wrote, or -1 with `error` set to give up.
using FillFunction = std::function<qint64(QFileDevice& out, QString* error)>;

// Whether the program may put a file of its own at `path`; when not,
// `why` says why: a folder; a pipe, a device or a socket, which a rename would replace
// and a write could wait on for ever; a file a recording is going into,
// whose lines would from then on go to the replaced file; a file the user
// may not write (readOnlyText()). Every file the user names for the program
// to write whole is judged by this.
[[nodiscard]] bool replaceable(const QString& path, QString* why);
QString readOnlyText();

// `a` and `b` name the same file, through a link or not. False when either
// does not exist.
bool sameFile(const QString& a, const QString& b);

// Replaces the file at `path` so that it holds either its old bytes or all of
// the new ones, never a part (a `path` replaceable() refuses is left
// alone, with its reason in `error`): the bytes go to a new file beside it, which
// must take every write, the flush to disk and a size check before it is
// renamed over the old one. On any failure the new file is removed, the old
// one is untouched, and false is returned with `error` set. A replaced file
// keeps its permissions; a new one gets those of any new file (the umask
// applies). Symbolic links are followed to the file at the end of the chain,
// so every link stays a link.
[[nodiscard]] bool replaceFileWith(const QString& path, const FillFunction& fill, QString* error,
                                   const ReplaceSteps& steps = {});
[[nodiscard]] bool replaceFile(const QString& path, const QByteArray& bytes, QString* error,
                               const ReplaceSteps& steps = {});

} // namespace core
