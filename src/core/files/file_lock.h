#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

namespace core
{

// The lock a recording holds on its measurement file, so that a second
// recording into the same file (another window, another --record) is
// refused instead of interleaving its lines with the first's.
//
// Advisory, on a descriptor of its own: the recorder closes and reopens the
// file every few seconds, and the lock stays held in between. The system
// drops it when the process ends, however it ends, and it leaves no file
// behind. A file a recording creates is held from the moment it appears
// (create()). POSIX: an open-file-description lock where the system has one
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
        Exists,  // create(): the name was taken first; acquire() it
    };

    RecordingLock() = default;
    ~RecordingLock() { release(); }
    RecordingLock(const RecordingLock&) = delete;
    RecordingLock& operator=(const RecordingLock&) = delete;

    // Locks `path`, giving up a lock held on another file first.
    [[nodiscard]] Result acquire(const QString& path);
    // Creates the file `path` names (for a link, the file the link points to)
    // and holds it from the moment it appears under its name: no other
    // recording can take it in between, or find it unlocked. Locked: made
    // now and held, created() set. Exists: there was a file (or a link to
    // one) first. Busy: made, but another recording took it first (only
    // where the system cannot make a file that is locked as it appears).
    // NotHeld: not made, or made where files cannot be locked; neither is
    // created().
    [[nodiscard]] Result create(const QString& path);
    void release();
    bool held() const { return handle_ != kNone; }
    QString path() const { return path_; }

    // The held file was made by create(), at createdPath() (a link's target).
    bool created() const { return held() && !createdPath_.isEmpty(); }
    QString createdPath() const { return createdPath_; }
    // Removes the file create() made, by the name it was made as, if it is
    // still that file and still empty; never a file another run made or one
    // that holds anything. True when it was removed.
    bool removeIfCreatedAndEmpty();

    // Tests stand for another recording at the two moments of create():
    // Missing (no file yet, about to make one) and Appeared (the file made
    // has just appeared under its name).
    enum class CreationStep { Missing, Appeared };
    using CreationHook = std::function<void(CreationStep)>;
    void setCreationHook(CreationHook hook) { hook_ = std::move(hook); }

    // A recording holds `path` now.
    static bool busy(const QString& path);
    // Why a file that is busy cannot be written.
    static QString busyText();

  private:
    static constexpr qintptr kNone = -1;
    qintptr handle_ = kNone; // descriptor, or HANDLE on Windows
    QString path_;
    QString createdPath_;
    CreationHook hook_;
};

} // namespace core
