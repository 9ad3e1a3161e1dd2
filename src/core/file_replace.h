#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace core
{

// Moves `from` over `to` in one step, replacing `to`; false with `error` set
// when the system refused.
bool renameOver(const QString& from, const QString& to, QString* error);

using RenameFunction = std::function<bool(const QString& from, const QString& to, QString* error)>;

// Replaces the file at `path` with `bytes` so that it holds either its old
// bytes or all of the new ones, never a part: the bytes go to a new file
// beside it, which must take every write, the flush to disk and a size check
// before it is renamed over the old one. On any failure the new file is
// removed, the old one is untouched, and false is returned with `error` set.
// A symbolic link is followed, so the link stays a link.
bool replaceFile(const QString& path, const QByteArray& bytes, QString* error,
                 const RenameFunction& rename = renameOver);

} // namespace core
