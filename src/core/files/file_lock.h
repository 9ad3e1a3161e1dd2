#pragma once

#include <QString>
#include <QtGlobal>

namespace core
{

// The lock a recording holds on its measurement file, so that a second
// recording into the same file (another window, another --record) is
// refused instead of interleaving its lines with the first's.
//
// Advisory, on a descriptor of its own: the recorder closes and reopens the
// file every few seconds, and the lock stays held in between. The system
// drops it when the process ends, however it ends, and it leaves no file
// behind. POSIX: an open-file-description lock where the system has one
// (Linux; it survives the closing of other descriptors of the same file,
// also on NFS), else flock(); Windows: LockFileEx() on one byte far past any
// end of file, so no write of the recording itself ever touches it.
class RecordingLock
{
  public:
    enum class Result {
        Locked,  // held from now on
        Busy,    // another recording holds it
        NotHeld, // nothing to lock: no such file, not a regular file, or no locks there
    };

    RecordingLock() = default;
    ~RecordingLock() { release(); }
    RecordingLock(const RecordingLock&) = delete;
    RecordingLock& operator=(const RecordingLock&) = delete;

    // Locks `path`, giving up a lock held on another file first.
    Result acquire(const QString& path);
    void release();
    bool held() const { return handle_ != kNone; }
    QString path() const { return path_; }

    // A recording holds `path` now.
    static bool busy(const QString& path);
    // Why a file that is busy cannot be written.
    static QString busyText();

  private:
    static constexpr qintptr kNone = -1;
    qintptr handle_ = kNone; // descriptor, or HANDLE on Windows
    QString path_;
};

} // namespace core
